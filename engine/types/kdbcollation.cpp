/*
 * Implements collation names and text comparison. A name is parsed by repeatedly peeling the four
 * insensitivity suffixes off its end, ignoring case, until none matches; the rest is the locale
 * code looked up in the locale list. A value maps back to a name as the locale's code plus
 * suffixes in the fixed order of the suffix table, so a name comes back in that spelling, not
 * necessarily its input's. Comparisons try the locale's rules when the value has a locale and
 * otherwise use unsigned byte order through a compile-time upper-case table.
 */
#include "types/kdbcollation.h"

#include <array>
#include <cstring>

#include "types/kdblocales.h"

namespace kdb {

namespace {

struct Suffix {
  std::string_view text;
  int32_t flag;
};
// This order fixes both the order in which parsing tests suffixes and the order in which names are
// written.
constexpr std::array kSuffixes{
    Suffix{"_CI", kCollationCaseInsensitive},
    Suffix{"_AI", kCollationAccentInsensitive},
    Suffix{"_KI", kCollationKanaInsensitive},
    Suffix{"_WI", kCollationWidthInsensitive},
};

// Evaluated at compile time: identity first, then the upper-case entries overwrite theirs. It is
// indexed by the byte as unsigned char, so bytes above 127 never index negatively.
constexpr std::array<unsigned char, 256> MakeFoldTable() {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(c);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<unsigned char>(c - 32);
  for (int c = 224; c <= 246; ++c) table[c] = static_cast<unsigned char>(c - 32);
  for (int c = 248; c <= 254; ++c) table[c] = static_cast<unsigned char>(c - 32);
  table[154] = 138;
  table[156] = 140;
  table[158] = 142;
  table[255] = 159;
  return table;
}
constexpr std::array<unsigned char, 256> kFoldTable = MakeFoldTable();

// Only the text's bytes are folded; the suffixes are already upper case, so "_ci" or "_Ci" match
// "_CI".
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (FoldAnsiChar(tail[i]) != suffix[i]) return false;
  }
  return true;
}

// Only spaces count as blanks; an all-blank or empty text gives an empty view.
std::string_view TrimTrailingBlanks(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace

TKDBCollationName ParseCollationName(std::string_view name) {
  TKDBCollationName result;
  // Repeats until a pass strips nothing, so suffixes in any order are accepted. Example:
  // "ABC_ai_CI" strips "_CI", then "_AI" in the same pass, leaving code "ABC" with both flags; a
  // repeated suffix just sets its flag again.
  bool stripped = true;
  while (stripped) {
    stripped = false;
    for (const Suffix& suffix : kSuffixes) {
      if (EndsWithNoCase(name, suffix.text)) {
        result.flags |= suffix.flag;
        name.remove_suffix(suffix.text.size());
        stripped = true;
      }
    }
  }
  result.locale_code = std::string(name);
  return result;
}

std::optional<int32_t> ResolveCollationName(std::string_view name) {
  const TKDBCollationName parsed = ParseCollationName(name);
  const TKDBLocale* locale = FindLocaleByCode(parsed.locale_code);
  // An unknown code yields empty; the parsed flags are then discarded.
  if (locale == nullptr) return std::nullopt;
  return locale->identifier | parsed.flags;
}

std::string GetCollationName(int32_t collation) {
  // Flag bits are masked off before the lookup, so every flag combination names the same locale.
  const TKDBLocale* locale = FindLocaleByIdentifier(collation & kCollationLocaleMask);
  if (locale == nullptr) return std::string();
  std::string name = locale->code;
  for (const Suffix& suffix : kSuffixes) {
    if ((collation & suffix.flag) != 0) name += suffix.text;
  }
  return name;
}

char FoldAnsiChar(char c) { return static_cast<char>(kFoldTable[static_cast<unsigned char>(c)]); }

std::string FoldAnsiText(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = FoldAnsiChar(c);
  return folded;
}

// Example: "AB  " equals "AB", and "AB" sorts before "ABC" since it is shorter after an equal
// common part; case-insensitively "ab" equals "AB".
int CompareAnsi(std::string_view a, std::string_view b, bool case_insensitive) {
  a = TrimTrailingBlanks(a);
  b = TrimTrailingBlanks(b);
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < common; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (case_insensitive) {
      x = kFoldTable[x];
      y = kFoldTable[y];
    }
    // Unsigned bytes, so bytes above 127 sort after ASCII.
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int CompareCollated(std::string_view a, std::string_view b, int32_t collation, bool case_insensitive,
                    int32_t partial_length) {
  // The cut counts bytes and happens before trimming. Example: with 3, "ABCD" and "ABCX" compare
  // equal.
  if (partial_length > 0) {
    a = a.substr(0, static_cast<size_t>(partial_length));
    b = b.substr(0, static_cast<size_t>(partial_length));
  }
  int32_t flags = collation & kCollationFlagsMask;
  if (case_insensitive) flags |= kCollationCaseInsensitive;
  const int32_t locale = collation & kCollationLocaleMask;
  // Locale 0 goes straight to byte order. When CompareLocaleTexts returns false, the byte order is
  // used as well, with the case flag kept and the accent flag having no effect.
  if (locale != 0) {
    int order = 0;
    if (CompareLocaleTexts(TrimTrailingBlanks(a), TrimTrailingBlanks(b), locale,
                           (flags & kCollationCaseInsensitive) != 0, (flags & kCollationAccentInsensitive) != 0,
                           order)) {
      return order;
    }
  }
  return CompareAnsi(a, b, (flags & kCollationCaseInsensitive) != 0);
}

}  // namespace kdb
