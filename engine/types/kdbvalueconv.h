// Text forms of the SQL types and the parsers that read them back, independent of any locale.
//
// Formatting never fails. Parsing returns a status instead of raising, so that the value layer can
// raise the right error with its holder's name: ctConversion for a malformed text, ctOutOfRange for
// a well-formed number that does not fit the target.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kdb {

enum TKDBConvStatus : int32_t { ctOk = 0, ctConversion = 1, ctOutOfRange = 2 };

// --- Calendar helpers over the day numbers of frame/kdbdatetime.h ---
// Splits a day number into year, month, day; 0 (and anything below 1) gives 0, 0, 0.
void DecodeDayNumber(int32_t day_number, int32_t& year, int32_t& month, int32_t& day);
bool IsLeapYear(int32_t year);
int32_t DaysInMonth(int32_t year, int32_t month);
// Adds a signed number of months to a day number, clipping the day to the end of the target month.
// Returns ctOutOfRange when the result leaves years 1..9999.
TKDBConvStatus AddMonthsToDayNumber(int32_t day_number, int32_t months, int32_t& result);

// --- Formatting ---
std::string FormatBoolean(bool value);                          // TRUE / FALSE
std::string FormatInteger(int64_t value);
std::string FormatFloat(double value);                          // shortest text that reads back exactly
std::string FormatDecimal(int64_t scaled, int32_t scale);       // scaled: value * 10000; scale 0..4
std::string FormatDate(int32_t day_number);                     // yyyy-mm-dd
std::string FormatTime(int32_t milliseconds);                   // hh:mm[:ss[.zzz]]
std::string FormatTimestamp(int64_t timestamp);                 // date, space, time
std::string FormatYearMonthInterval(int32_t months, int32_t qualifier);
std::string FormatDayTimeInterval(int64_t milliseconds, int32_t qualifier);
std::string FormatHex(std::span<const uint8_t> bytes);          // two upper-case digits per byte

// --- Parsing: the whole text must match; no blanks are skipped ---
TKDBConvStatus ParseBoolean(std::string_view text, bool& value);     // TRUE / FALSE, any case
// Optional "-" then digits only; checked against [minimum, maximum].
TKDBConvStatus ParseInteger(std::string_view text, int64_t minimum, int64_t maximum, int64_t& value);
// Optional "-", digits with at most one ".", optional exponent E/e with optional sign.
TKDBConvStatus ParseFloat(std::string_view text, double& value);
// Optional "-", digits with at most one "." (or the float form); rounded to 4 decimals, halves away
// from zero, and returned scaled by 10000.
TKDBConvStatus ParseDecimal(std::string_view text, int64_t& scaled);
TKDBConvStatus ParseDate(std::string_view text, int32_t& day_number);
// h[:m[:s[.z]]] optionally followed by " AM" or " PM"; the fraction is a fraction of a second
// (".5" is 500 ms), at most 3 digits.
TKDBConvStatus ParseTime(std::string_view text, int32_t& milliseconds);
TKDBConvStatus ParseTimestamp(std::string_view text, int64_t& timestamp);
TKDBConvStatus ParseYearMonthInterval(std::string_view text, int32_t qualifier, int32_t& months);
TKDBConvStatus ParseDayTimeInterval(std::string_view text, int32_t qualifier, int64_t& milliseconds);
TKDBConvStatus ParseHex(std::string_view text, std::vector<uint8_t>& bytes);

// --- Decimal arithmetic on values scaled by 10000 ---
// Rounds to `scale` decimals (0..4), halves away from zero.
int64_t RoundDecimal(int64_t scaled, int32_t scale);
// A double as a decimal rounded to 4 places; ctOutOfRange when it does not fit 64 bits.
TKDBConvStatus DecimalFromFloat(double value, int64_t& scaled);

}  // namespace kdb
