// Text helpers shared by every layer. Engine text is single-byte; case folding here is that of the
// ASCII letters, which is what names, extensions and keywords use.
#pragma once

#include <string>
#include <string_view>

namespace kdb {

char UpperChar(char c);
std::string UpperText(std::string_view text);
// Equality ignoring the case of ASCII letters.
bool SameText(std::string_view a, std::string_view b);
// <0, 0 or >0 comparing ignoring the case of ASCII letters, byte order otherwise.
int CompareText(std::string_view a, std::string_view b);

}  // namespace kdb
