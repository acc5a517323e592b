// Collations: how the engine orders and equates texts.
//
// A collation value is an int32: the low 20 bits are a Windows locale identifier (0 is the built-in
// "ANSI" collation, a byte order) and bits 20..23 are the case-, accent-, kana- and width-insensitive
// flags. A collation name is a locale code ("ANSI" or a code of the locale list, types/kdblocales.h)
// followed by any of the suffixes "_CI", "_AI", "_KI", "_WI" in any order and any case. The stored
// form of a collation is always the value, never the name.
//
// Texts are Windows-1252. Every comparison ignores trailing blanks on both sides. Windows-1252 holds
// no kana and no width variants, so the kana- and width-insensitive flags are kept in the value but
// change no order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kdb {

inline constexpr int32_t kCollationCaseInsensitive = 1 << 20;
inline constexpr int32_t kCollationAccentInsensitive = 1 << 21;
inline constexpr int32_t kCollationKanaInsensitive = 1 << 22;
inline constexpr int32_t kCollationWidthInsensitive = 1 << 23;
inline constexpr int32_t kCollationFlagsMask = 0xF << 20;
inline constexpr int32_t kCollationLocaleMask = (1 << 20) - 1;

// A collation name split into its locale code and flag bits (kCollation*Insensitive).
struct TKDBCollationName {
  std::string locale_code;
  int32_t flags = 0;
};
TKDBCollationName ParseCollationName(std::string_view name);
// The collation value of a collation name (locale identifier plus flag bits); empty when the locale
// code is not in the locale list.
std::optional<int32_t> ResolveCollationName(std::string_view name);
// The name of a collation value: the locale's code followed by "_CI", "_AI", "_KI", "_WI" for the
// flags set; empty when the identifier is not in the list.
std::string GetCollationName(int32_t collation);

// Windows-1252 upper case: a-z, 224-246 and 248-254 minus 32; 154->138, 156->140, 158->142,
// 255->159. Every other byte is its own upper case.
char FoldAnsiChar(char c);
std::string FoldAnsiText(std::string_view text);

// The "ANSI" order: unsigned bytes over the common length (folded first when case-insensitive),
// then the shorter text is smaller. Trailing blanks are ignored. Returns -1, 0 or 1.
int CompareAnsi(std::string_view a, std::string_view b, bool case_insensitive);

// Compares under a collation value; `case_insensitive` adds the case-insensitive flag. A partial
// length above 0 limits each side to its first that many characters. Locale collations are ordered
// by the locale's rules (types/kdblocales.h); an identifier without a locale orders as "ANSI".
// Returns -1, 0 or 1.
int CompareCollated(std::string_view a, std::string_view b, int32_t collation, bool case_insensitive,
                    int32_t partial_length = 0);

}  // namespace kdb
