// The locale list and the locale-aware text order behind collations other than "ANSI".
//
// The list is built once per process: entry 0 is "ANSI (Binary)" with code "ANSI"; the others are the
// locales of the code table (types/kdblocaletable.h) that the collation library can order, in
// ascending identifier order, each named with the library's English display name and coded with its
// abbreviated language name ("ENU", "DEU"). Identifiers 1068 and 1091 get "L" appended to the code and
// 2092 and 2115 get "C" (the Latin and Cyrillic forms of Azeri and Uzbek share a name); right after
// 0x0407 comes the German phone-book sort 0x10407, "German (German Phone Book)", code "DEP". Names are
// Windows-1252 ('?' for characters it lacks).
//
// Comparison converts the Windows-1252 texts to UTF-16 and compares them with a collator of the
// locale: case-insensitive compares at secondary strength, accent-insensitive at primary strength
// (with a case level unless also case-insensitive), otherwise at tertiary strength; punctuation is
// never ignored. All functions are thread-safe.
#pragma once

#include <cstdint>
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

// Orders two Windows-1252 texts under a locale identifier; sets `order` to -1, 0 or 1. False (order
// untouched) when the identifier names no locale the collation library can open.
bool CompareLocaleTexts(std::string_view a, std::string_view b, int32_t locale, bool case_insensitive,
                        bool accent_insensitive, int& order);

}  // namespace kdb
