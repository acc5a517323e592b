/*
 * Converts text between UTF-8 and Windows-1252 with ICU, by way of UTF-16. Convert runs ToUTF16
 * then FromUTF16 and returns its input unchanged when either refuses, which is how invalid UTF-8
 * passes through ToEngineText as Windows-1252.
 */
#include "textcodec.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <vector>

namespace kdb::tools {

namespace {

bool IsPlainASCII(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Converts between the named charset and UTF-16; returns false when ICU refuses.
bool ToUTF16(const char* charset, std::string_view text, std::vector<UChar>* units) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return false;
  // A stop callback makes malformed input an error instead of a substitution.
  ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // Each input byte yields at most one UTF-16 unit for these charsets (a 4-byte UTF-8 sequence
  // gives 2 units), so this size suffices; the extra unit leaves room for ICU's terminating zero.
  units->resize(text.size() + 1);
  const int32_t count = ucnv_toUChars(converter, units->data(), static_cast<int32_t>(units->size()), text.data(),
                                      static_cast<int32_t>(text.size()), &status);
  ucnv_close(converter);
  if (U_FAILURE(status)) return false;
  units->resize(static_cast<size_t>(count));
  return true;
}

bool FromUTF16(const char* charset, const std::vector<UChar>& units, std::string* text) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return false;
  // Characters the target charset lacks become "?" instead of failing the conversion.
  ucnv_setSubstChars(converter, "?", 1, &status);
  // Each UTF-16 unit needs at most 3 UTF-8 bytes (a surrogate pair needs 4 for 2 units), so 4 per
  // unit plus the terminating zero always fits.
  text->resize(units.size() * 4 + 1);
  const int32_t length = ucnv_fromUChars(converter, text->data(), static_cast<int32_t>(text->size()), units.data(),
                                         static_cast<int32_t>(units.size()), &status);
  ucnv_close(converter);
  if (U_FAILURE(status)) return false;
  text->resize(static_cast<size_t>(length));
  return true;
}

std::string Convert(std::string_view text, const char* from, const char* to) {
  // ASCII bytes mean the same in both charsets, so such text is returned without opening a
  // converter.
  if (IsPlainASCII(text)) return std::string(text);
  std::vector<UChar> units;
  std::string result;
  if (!ToUTF16(from, text, &units) || !FromUTF16(to, units, &result)) return std::string(text);
  return result;
}

}  // namespace

// E.g. "é" typed as C3 A9 reaches the engine as the single byte E9.
std::string ToEngineText(std::string_view text) { return Convert(text, "UTF-8", "windows-1252"); }

std::string ToTerminalText(std::string_view text) { return Convert(text, "windows-1252", "UTF-8"); }

}  // namespace kdb::tools
