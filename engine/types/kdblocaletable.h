// The locales a collation can name: Windows locale identifiers with their abbreviated language names
// (the three-letter codes collations are written with: "ENU", "DEU", "FRA"). The table is data: the
// codes are the same on every platform, the collation library only supplies the order and the
// display names (types/kdblocales.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kdb {

struct TKDBLocaleCode {
  int32_t identifier;     // Windows locale identifier
  std::string_view code;  // abbreviated language name, before the L/C rule of the locale list
};

// Every entry, in ascending identifier order; identifiers are unique. Codes are unique except for
// the Latin and Cyrillic forms of Azeri and Uzbek, which the locale list tells apart by a suffix.
std::span<const TKDBLocaleCode> LocaleCodeTable();

}  // namespace kdb
