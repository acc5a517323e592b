#include "types/kdblocales.h"

#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>

#include "frame/kdbstring.h"
#include "types/kdbcollation.h"

namespace kdb {

namespace {

constexpr int32_t kGermanGermany = 0x0407;
constexpr const char* kPhoneBookLocale = "de_DE@collation=phonebook";

// The UTF-16 unit of every Windows-1252 byte, asked of the converter once.
const std::array<UChar, 256>& CodePageTable() {
  static const std::array<UChar, 256> table = [] {
    std::array<UChar, 256> units{};
    for (int c = 0; c < 256; ++c) units[c] = static_cast<UChar>(c);
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("windows-1252", &status);
    if (U_FAILURE(status)) return units;
    for (int c = 0; c < 256; ++c) {
      const char byte = static_cast<char>(c);
      UChar out[4];
      status = U_ZERO_ERROR;
      const int32_t count = ucnv_toUChars(converter, out, 4, &byte, 1, &status);
      if (U_SUCCESS(status) && count == 1) units[c] = out[0];
    }
    ucnv_close(converter);
    return units;
  }();
  return table;
}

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
  std::string text(static_cast<size_t>(count) * 2 + 1, '\0');
  status = U_ZERO_ERROR;
  const int32_t length =
      ucnv_fromUChars(converter, text.data(), static_cast<int32_t>(text.size()), units, count, &status);
  ucnv_close(converter);
  text.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
  return text;
}

// The collation library's locale name of a Windows identifier; empty when it has none.
std::string LocaleNameOf(int32_t identifier) {
  if (identifier == kGermanPhoneBookLocale) return kPhoneBookLocale;
  char name[ULOC_FULLNAME_CAPACITY];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = uloc_getLocaleForLCID(static_cast<uint32_t>(identifier), name, sizeof(name), &status);
  if (U_FAILURE(status) || length <= 0) return std::string();
  return std::string(name, static_cast<size_t>(length));
}

std::string DisplayNameOf(const std::string& locale) {
  UChar units[256];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t count = uloc_getDisplayName(locale.c_str(), "en", units, 256, &status);
  if (U_FAILURE(status)) return locale;
  return FromUtf16(units, count);
}

// "en_US" -> "ENUS": the locale name without keywords and separators, upper-cased.
std::string CodeOf(const std::string& locale) {
  std::string code;
  for (char c : locale.substr(0, locale.find('@'))) {
    if (c != '_') code += UpperChar(c);
  }
  return code;
}

std::vector<TKDBLocale> BuildLocales() {
  std::map<int32_t, std::string> names;  // identifier -> locale name, ascending
  const int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t lcid = uloc_getLCID(uloc_getAvailable(i));
    // Only specific locales (a sublanguage above the 10 language bits), as Windows lists them.
    if (lcid == 0 || (lcid >> 10) == 0 || lcid > static_cast<uint32_t>(kCollationLocaleMask)) continue;
    const auto identifier = static_cast<int32_t>(lcid);
    if (names.count(identifier) != 0) continue;
    const std::string name = LocaleNameOf(identifier);
    if (!name.empty()) names.emplace(identifier, name);
  }
  std::vector<TKDBLocale> locales;
  locales.push_back({0, "ANSI (Binary)", std::string(kAnsiCollationCode)});
  std::map<std::string, bool> codes;
  for (const auto& [identifier, name] : names) {
    std::string code = CodeOf(name);
    if (identifier == 1068 || identifier == 1091) code += 'L';
    if (identifier == 2092 || identifier == 2115) code += 'C';
    if (!codes.emplace(code, true).second) continue;  // keep codes unique for look-ups
    locales.push_back({identifier, DisplayNameOf(name), code});
    if (identifier == kGermanGermany) {
      locales.push_back({kGermanPhoneBookLocale, "German (German Phone Book)", "DEP"});
    }
  }
  return locales;
}

struct CollatorCloser {
  void operator()(UCollator* collator) const { ucol_close(collator); }
};

// Collators by locale identifier and flags, opened on first use and kept for the process.
UCollator* CollatorFor(int32_t locale, int32_t flags) {
  static std::mutex mutex;
  static std::map<int64_t, std::unique_ptr<UCollator, CollatorCloser>> collators;
  const int64_t key = (int64_t{locale} << 32) | static_cast<uint32_t>(flags);
  std::lock_guard<std::mutex> lock(mutex);
  auto found = collators.find(key);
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
    ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    if ((flags & kCollationAccentInsensitive) != 0) {
      ucol_setStrength(collator, UCOL_PRIMARY);
      if ((flags & kCollationCaseInsensitive) == 0) ucol_setAttribute(collator, UCOL_CASE_LEVEL, UCOL_ON, &status);
    } else {
      ucol_setStrength(collator, (flags & kCollationCaseInsensitive) != 0 ? UCOL_SECONDARY : UCOL_TERTIARY);
    }
  }
  collators.emplace(key, std::unique_ptr<UCollator, CollatorCloser>(collator));
  return collator;
}

}  // namespace

const std::vector<TKDBLocale>& AvailableLocales() {
  static const std::vector<TKDBLocale> locales = BuildLocales();
  return locales;
}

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

std::optional<int32_t> ResolveCollationName(std::string_view name) {
  const TKDBCollationName parsed = ParseCollationName(name);
  const TKDBLocale* locale = FindLocaleByCode(parsed.locale_code);
  if (locale == nullptr) return std::nullopt;
  return locale->identifier | parsed.flags;
}

std::string GetCollationName(int32_t collation) {
  const TKDBLocale* locale = FindLocaleByIdentifier(collation & kCollationLocaleMask);
  if (locale == nullptr) return std::string();
  std::string name = locale->code;
  if ((collation & kCollationCaseInsensitive) != 0) name += "_CI";
  if ((collation & kCollationAccentInsensitive) != 0) name += "_AI";
  if ((collation & kCollationKanaInsensitive) != 0) name += "_KI";
  if ((collation & kCollationWidthInsensitive) != 0) name += "_WI";
  return name;
}

bool CompareLocaleTexts(std::string_view a, std::string_view b, int32_t locale, int32_t flags, int& order) {
  const UCollator* collator = CollatorFor(locale, flags & kCollationFlagsMask);
  if (collator == nullptr) return false;
  const std::u16string x = ToUtf16(a);
  const std::u16string y = ToUtf16(b);
  const UCollationResult result = ucol_strcoll(collator, x.data(), static_cast<int32_t>(x.size()), y.data(),
                                               static_cast<int32_t>(y.size()));
  order = result == UCOL_LESS ? -1 : (result == UCOL_GREATER ? 1 : 0);
  return true;
}

}  // namespace kdb
