// The one-line form of multi-line texts and string lists in INI values.
//
// An INI value holds one line, so every line break of a text is written as the literal "<#CR#><#LF#>"
// and turned back into a carriage return and line feed when read. A string list is its lines, each
// followed by a carriage return and line feed, encoded the same way ("*" is stored as "*<#CR#><#LF#>").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kdb {

inline constexpr std::string_view kEncodedLineBreak = "<#CR#><#LF#>";

// Replaces every line break (CR LF, a lone LF or a lone CR) by kEncodedLineBreak.
std::string EncodeLineBreaks(std::string_view text);
// Replaces every kEncodedLineBreak by CR LF.
std::string DecodeLineBreaks(std::string_view text);

// The encoded form of a list (each line followed by a line break).
std::string EncodeList(const std::vector<std::string>& lines);
// The lines of an encoded list: line breaks of any form separate lines; a final break does not start
// another line, so "" is no line and "a<#CR#><#LF#>" is one.
std::vector<std::string> DecodeList(std::string_view text);

}  // namespace kdb
