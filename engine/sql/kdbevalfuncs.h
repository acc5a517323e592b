// The function library behind the expression evaluator (sql/kdbevaluator.h): operators, comparisons,
// LIKE, text, number, date and format routines as plain functions on values and texts, so that each
// can be used and tested without a tree.
//
// Conventions: a `result` value keeps its own type; routines store into it with the raw setters of
// that type and raise code 1011 through it (noun "value") when the result does not fit its type.
// Operands are read as the types they are. NULL handling is the caller's: these routines treat a
// NULL operand as the empty value of its type.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sql/kdbexprcodes.h"
#include "types/kdbvalue.h"
#include "types/kdbvalueorder.h"

namespace kdb {

// --- Small shared helpers ---
// Division rounding toward negative infinity (the day of a timestamp before day 0 is negative).
inline int64_t FloorDivide(int64_t a, int64_t b) {
  return a / b - ((a % b != 0 && ((a < 0) != (b < 0))) ? 1 : 0);
}

// Whether a three-way comparison result (-1, 0, 1) satisfies the comparison operator `code`.
inline bool HoldsOrder(uint8_t code, int order) {
  switch (code) {
    case opEqual:
      return order == 0;
    case opNotEqual:
      return order != 0;
    case opLess:
      return order < 0;
    case opLessOrEqual:
      return order <= 0;
    case opGreater:
      return order > 0;
    default:  // opGreaterOrEqual
      return order >= 0;
  }
}

// --- Storing numbers into a result of any numeric or interval type ---
// Stores an integral count: integer types range-checked (1011 out of range), Float and Decimal
// converted; an interval result takes the count in its single field's unit.
void StoreIntegral(TKDBValue& result, TKDBWideInt value);
// Stores a double: integer types truncated toward zero and range-checked; Decimal rounded to four
// places; NaN and infinities raise the out-of-range error of the result type.
void StoreFloat(TKDBValue& result, double value);
// Stores a decimal scaled by 10000 (range-checked for the result type, rounded to its scale).
void StoreDecimal(TKDBValue& result, TKDBWideInt scaled);

// Copies `source` into `result` (NULL flag included): a raw copy when both have the same type, else
// converted by TKDBValue::Assign.
void CopyValue(const TKDBValue& source, TKDBValue& result);

// --- Arithmetic (result types as validation gave them) ---
void AddValues(const TKDBValue& left, const TKDBValue& right, TKDBValue& result);
void SubtractValues(const TKDBValue& left, const TKDBValue& right, TKDBValue& result);
void MultiplyValues(const TKDBValue& left, const TKDBValue& right, TKDBValue& result);
// A zero divisor sets the result NULL.
void DivideValues(const TKDBValue& left, const TKDBValue& right, TKDBValue& result);
// Remainder with the dividend's sign; intervals by the counts of their single field. A zero divisor
// sets the result NULL.
void ModValues(const TKDBValue& left, const TKDBValue& right, TKDBValue& result);
void NegateValue(const TKDBValue& operand, TKDBValue& result);
// (a - b) with an interval qualifier: the difference of two dates, times or timestamps in the
// result's interval type (year-month: difference of year * 12 + month; day-time: milliseconds).
void IntervalDifference(const TKDBValue& left, const TKDBValue& right, TKDBValue& result);

// --- LIKE ---
// Matches the whole value against the pattern: "%" any run (also empty), "_" exactly one character,
// the escape character (when not empty) makes the next pattern character literal. Characters are
// compared under the collation (case-insensitive collations match case-insensitively).
bool LikeMatch(std::string_view value, std::string_view pattern, std::optional<char> escape, int32_t collation);

// --- Texts (byte characters, 1-based positions) ---
// The characters of a text value without copying; any other value's text form, built in `scratch`.
std::string_view TextView(const TKDBValue& value, std::string& scratch);
// Start <= 0 counts as 1; a missing count takes the rest; a negative count gives ''.
std::string_view SubstringOf(std::string_view text, int64_t start, std::optional<int64_t> count);
std::string_view LeftOf(std::string_view text, int64_t count);   // negative: ''
std::string_view RightOf(std::string_view text, int64_t count);  // negative: ''
// 1-based position of the first occurrence, 0 when absent (case-sensitive); '' is found at 1.
int64_t PositionOf(std::string_view sub, std::string_view text);
// Non-overlapping occurrences; 0 for an empty `sub`.
int64_t OccurrencesOf(std::string_view sub, std::string_view text);
// Longest text a function builds (REPEAT, REPLACE, concatenation); longer results raise the
// truncation error instead of exhausting memory.
inline constexpr size_t kMaxBuiltText = size_t{64} << 20;
// Every occurrence of `old_text` in `text` replaced (an empty `old_text` replaces nothing).
// Returns false when the result would exceed kMaxBuiltText.
bool ReplaceAllInto(std::string_view text, std::string_view old_text, std::string_view new_text,
                    std::string& out);
// `text` repeated `count` times (count <= 0: ''); false when longer than kMaxBuiltText.
bool RepeatInto(std::string_view text, int64_t count, std::string& out);
std::string_view TrimOf(std::string_view text, char c, bool leading, bool trailing);
void UpperInto(std::string_view text, std::string& out);  // Windows-1252 upper case
void LowerInto(std::string_view text, std::string& out);  // Windows-1252 lower case
void QuoteInto(std::string_view text, char quote, std::string& out);

// --- Numbers ---
// Rounds (halves away from zero) or truncates to `places` decimals (negative places round to tens,
// hundreds, ...).
double RoundFloatTo(double value, int64_t places, bool truncate);
TKDBWideInt RoundDecimalTo(int64_t scaled, int64_t places, bool truncate);

// --- Dates and times ---
// EXTRACT part codes 52..61: YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND,
// MSECOND. Raises the conversion error through `reporter` when the value has no such part.
int32_t ExtractPart(const TKDBValue& value, int32_t part_code, const TKDBValue& reporter);

// --- CAST format options ---
// Raise code 1400 "Error in the format string %s (%s)" with the reason when the format is invalid.
void CheckDateFormat(std::string_view format);
void CheckTimeFormat(std::string_view format);
// Date components D/DD, M/MM, YY/YYY/YYYY (any case); other characters are copied.
std::string FormatDateWith(int32_t day_number, std::string_view format);
// Time components H/HH, M/MM, S/SS, Z/ZZZ and the 12-hour marker A (written once, any case), where
// the AM or PM literal goes; with the marker hours run 12, 1 .. 11.
std::string FormatTimeWith(int32_t milliseconds, std::string_view format, std::string_view am, std::string_view pm);

}  // namespace kdb
