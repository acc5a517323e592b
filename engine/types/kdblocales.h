// The locale list and the locale-aware text order behind collations other than "ANSI".
//
// The list is built once per process from the locales the collation library offers that have a
// Windows locale identifier: entry 0 is "ANSI (Binary)" with code "ANSI"; the others follow in
// ascending identifier order, each named with its English display name and coded with its locale
// name upper-cased without separators ("ENUS", "DEDE"). Identifiers 1068 and 1091 get "L" appended
// to the code and 2092 and 2115 get "C"; right after 0x0407 comes the German phone-book sort 0x10407,
// "German (German Phone Book)", code "DEP". Names are Windows-1252 ('?' for characters it lacks).
//
// Comparison converts the Windows-1252 texts to UTF-16 and compares them with a collator of the
// locale: case-insensitive compares at secondary strength, accent-insensitive at primary strength
// (with a case level unless also case-insensitive), otherwise at tertiary strength; punctuation is
// never ignored. Windows-1252 holds no kana and no width variants, so the kana- and
// width-insensitive flags are kept in the value but change no order. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdb {

struct TKDBLocale {
  int32_t identifier = 0;
  std::string name;
  std::string code;
};

inline constexpr int32_t kGermanPhoneBookLocale = 0x10407;

// The locale list, built on first use.
const std::vector<TKDBLocale>& AvailableLocales();
// Looks a locale up by code (ignoring ASCII case) or by identifier; null when absent.
const TKDBLocale* FindLocaleByCode(std::string_view code);
const TKDBLocale* FindLocaleByIdentifier(int32_t identifier);

// The collation value of a collation name (locale identifier plus flag bits); empty when the locale
// code is unknown.
std::optional<int32_t> ResolveCollationName(std::string_view name);
// The name of a collation value: the locale's code followed by "_CI", "_AI", "_KI", "_WI" for the
// flags set; empty when the identifier is not in the list.
std::string GetCollationName(int32_t collation);

// Orders two Windows-1252 texts under a locale identifier and flag bits; sets `order` to -1, 0 or 1.
// False (order untouched) when the identifier names no locale the collation library can open.
bool CompareLocaleTexts(std::string_view a, std::string_view b, int32_t locale, int32_t flags, int& order);

}  // namespace kdb
