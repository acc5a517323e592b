// The text a remote trace shows for a request: the SQL, script or name it carries, with every
// password written in it hidden, since trace handlers log what they get.
#pragma once

#include <string>
#include <string_view>

namespace kdb {

// What stands in a trace where a password literal stood.
inline constexpr std::string_view kMaskedPasswordText = "'********'";

// `text` with each string literal that follows the word PASSWORD (CREATE/ALTER USER ... PASSWORD,
// CREATE/ALTER STORE ... PASSWORD and ENCRYPTED WITH PASSWORD) replaced by kMaskedPasswordText. The
// SQL lexer tells literals, quoted names and comments apart, so a quote inside a comment or a name
// never shifts what is hidden. When the text ends inside a string, comment or quoted name right after
// PASSWORD, everything from there on is hidden. Never raises for malformed text.
std::string MaskPasswordLiterals(std::string_view text);

}  // namespace kdb
