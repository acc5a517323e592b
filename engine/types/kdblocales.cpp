/*
 * Builds the process-wide locale list from the code table and orders Windows-1252 texts with ICU
 * collators. Byte text becomes UTF-16 through a 256-entry table that the windows-1252 converter
 * fills once, and display names go back through the same converter. BuildLocales and CollatorFor
 * both turn a Windows identifier into an ICU locale name through LocaleNameOf, so a locale is
 * listed only when it has the name that CollatorFor opens. Collators are cached by identifier and
 * sensitivity behind one mutex, and the list is a function-local static, so pointers returned by
 * the lookups stay valid for the whole process.
 */
#include "types/kdblocales.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "frame/kdbstring.h"
#include "types/kdblocaletable.h"

namespace kdb {

namespace {

// The identifier after which the phone-book entry is inserted into the list.
constexpr int32_t kGermanGermany = 0x0407;
constexpr const char* kPhoneBookLocale = "de_DE@collation=phonebook";
constexpr std::string_view kAnsiCode = "ANSI";

// The UTF-16 unit of every Windows-1252 byte, asked of the converter once.
const std::array<UChar, 256>& CodePageTable() {
  // Built once under the thread-safe initialisation of a function-local static. It starts as the
  // identity map, so if the converter fails to open, or a byte does not convert to exactly one
  // unit, the byte maps to the code point of the same number (byte 0x41 gives U+0041).
  static const std::array<UChar, 256> table = [] {
    std::array<UChar, 256> units{};
    for (int c = 0; c < 256; ++c) units[c] = static_cast<UChar>(c);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("windows-1252", &status);
    if (U_FAILURE(status)) return units;
    for (int c = 0; c < 256; ++c) {
      const char byte = static_cast<char>(c);
      UChar out[4];
      // Reset for each byte, because ICU calls return at once on a failed status, so one bad byte
      // would otherwise stop every later byte from converting.
      status = U_ZERO_ERROR;
      const int32_t count = ucnv_toUChars(converter, out, 4, &byte, 1, &status);
      if (U_SUCCESS(status) && count == 1) units[c] = out[0];
    }
    ucnv_close(converter);
    return units;
  }();
  return table;
}

// Each byte gives exactly one UTF-16 unit, so the result has the input's length: "ab" becomes two
// units.
std::u16string ToUtf16(std::string_view text) {
  const std::array<UChar, 256>& table = CodePageTable();
  std::u16string units(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) units[i] = table[static_cast<unsigned char>(text[i])];
  return units;
}

// UTF-16 to Windows-1252, '?' for what the code page lacks.
std::string FromUtf16(const UChar* units, int32_t count) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open("windows-1252", &status);
  if (U_FAILURE(status)) return std::string();
  ucnv_setSubstChars(converter, "?", 1, &status);
  // Twice the unit count plus one, which is more than a single-byte code page needs: 10 units get
  // 21 bytes, then the string is cut to the bytes written.
  std::string text(static_cast<size_t>(count) * 2 + 1, '\0');
  status = U_ZERO_ERROR;
  const int32_t length =
      ucnv_fromUChars(converter, text.data(), static_cast<int32_t>(text.size()), units, count, &status);
  ucnv_close(converter);
  // A failed conversion yields an empty name rather than a partial one.
  text.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return text;
}

// The collation library's locale name of a Windows identifier; empty when it has none.
std::string LocaleNameOf(int32_t identifier) {
  // The phone-book identifier is answered directly with its ICU name, which carries the collation
  // keyword, instead of being looked up through uloc_getLocaleForLCID.
  if (identifier == kGermanPhoneBookLocale) return kPhoneBookLocale;
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_getLocaleForLCID(static_cast<uint32_t>(identifier), name, sizeof(name), &status);
  // A failure and an empty answer both count as no locale; callers test for the empty string.
  if (U_FAILURE(status) || length <= 0) return std::string();
  return std::string(name, static_cast<size_t>(length));
}

std::string DisplayNameOf(const std::string& locale) {
  UChar units[256];
  UErrorCode status = U_ZERO_ERROR;
  // English display names keep the list the same whatever the process locale. A name longer than
  // 256 units fails the call, and the ICU locale name is used instead.
  const int32_t count = uloc_getDisplayName(locale.c_str(), "en", units, 256, &status);
  if (U_FAILURE(status)) return locale;
  return FromUtf16(units, count);
}

std::vector<TKDBLocale> BuildLocales() {
  std::vector<TKDBLocale> locales;
  // Added unconditionally and always first; identifier 0 goes through no ICU lookup here.
  locales.push_back({0, "ANSI (Binary)", std::string(kAnsiCode)});
  for (const TKDBLocaleCode& entry : LocaleCodeTable()) {
    const std::string name = LocaleNameOf(entry.identifier);
    if (name.empty()) continue;  // the collation library cannot order it
    std::string code(entry.code);
    // The suffixes keep codes unique for the identifier pairs that share a code in the table;
    // which identifier gets which suffix is fixed here, not in the table.
    if (entry.identifier == 1068 || entry.identifier == 1091) code += 'L';
    if (entry.identifier == 2092 || entry.identifier == 2115) code += 'C';
    locales.push_back({entry.identifier, DisplayNameOf(name), code});
    // The phone-book sort is not in the code table, so it is added here, directly after the German
    // entry.
    if (entry.identifier == kGermanGermany) {
      locales.push_back({kGermanPhoneBookLocale, "German (German Phone Book)", "DEP"});
    }
  }
  return locales;
}

struct CollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};

// Collators by locale identifier and sensitivity, opened on first use and kept for the process.
UCollator* CollatorFor(int32_t locale, bool case_insensitive, bool accent_insensitive) {
  static std::mutex mutex;
  static std::map<int64_t, std::unique_ptr<UCollator, CollatorCloser>> collators;
  // The two low bits hold the sensitivities and the rest holds the identifier: 0x0407,
  // case-insensitive and accent-sensitive, gives 0x101C | 1 = 0x101D. The int64 keeps the shift
  // from overflowing for large identifiers.
  const int64_t key = (int64_t{locale} << 2) | (case_insensitive ? 1 : 0) | (accent_insensitive ? 2 : 0);
  std::lock_guard<std::mutex> lock(mutex);
  auto found = collators.find(key);
  // Collators are returned and used after the lock is released; once stored, one is never changed
  // or closed until the map is destroyed at exit.
  if (found != collators.end()) return found->second.get();
  UCollator* collator = nullptr;
  const std::string name = LocaleNameOf(locale);
  if (!name.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    collator = ucol_open(name.c_str(), &status);
    if (U_FAILURE(status)) {
      ucol_close(collator);
      collator = nullptr;
    }
  }
  if (collator != nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    // Spaces and punctuation weigh at the primary level instead of being skipped, so "a-b" and
    // "ab" differ.
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    // Primary strength drops both accents and case, and the case level restores case alone:
    // accent-insensitive and case-sensitive makes "é" equal "e" but keeps "E" apart from "e".
    if (accent_insensitive) {
      ucol_setStrength(collator, UCOL_PRIMARY);
      if (!case_insensitive) ucol_setAttribute(collator, UCOL_CASE_LEVEL, UCOL_ON, &status);
    } else {
      // Secondary strength keeps accents and drops case; tertiary keeps both.
      ucol_setStrength(collator, case_insensitive ? UCOL_SECONDARY : UCOL_TERTIARY);
    }
  }
  // A null result is cached too, so an identifier that cannot be opened is not retried; unique_ptr
  // does not call the closer for null.
  collators.emplace(key, std::unique_ptr<UCollator, CollatorCloser>(collator));
  return collator;
}

}  // namespace

const std::vector<TKDBLocale>& AvailableLocales() {
  static const std::vector<TKDBLocale> locales = BuildLocales();
  return locales;
}

// Linear scan in list order; the first entry whose code matches is returned.
const TKDBLocale* FindLocaleByCode(std::string_view code) {
  for (const TKDBLocale& locale : AvailableLocales()) {
    if (SameText(locale.code, code)) return &locale;
  }
  return nullptr;
}

const TKDBLocale* FindLocaleByIdentifier(int32_t identifier) {
  for (const TKDBLocale& locale : AvailableLocales()) {
    if (locale.identifier == identifier) return &locale;
  }
  return nullptr;
}

bool CompareLocaleTexts(std::string_view a, std::string_view b, int32_t locale, bool case_insensitive,
                        bool accent_insensitive, int& order) {
  const UCollator* collator = CollatorFor(locale, case_insensitive, accent_insensitive);
  if (collator == nullptr) return false;
  // Both texts keep their byte lengths, so the sizes passed below are exact, and a zero byte is
  // compared as a character rather than ending the text.
  const std::u16string x = ToUtf16(a);
  const std::u16string y = ToUtf16(b);
  const UCollationResult result = ucol_strcoll(collator, x.data(), static_cast<int32_t>(x.size()), y.data(),
                                               static_cast<int32_t>(y.size()));
  // The three ICU results map onto -1, 0 and 1; order is written only on this path.
  order = result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
  return true;
}

}  // namespace kdb
