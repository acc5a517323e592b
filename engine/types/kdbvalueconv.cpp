/*
 * Formats SQL values as text and parses text back into them, with calendar helpers over day
 * numbers where day 1 is 0001-01-01. Decimals travel as 64-bit integers scaled by kDecimalFactor
 * and are rounded through RoundDecimal, with 128-bit intermediates so that overflow is checked
 * before narrowing. Day-time intervals are both formatted and parsed by walking kDayTimeFields and
 * picking the fields whose bits the qualifier holds. Each parser returns a status and writes its
 * output argument only when it returns ctOk.
 */
#include "types/kdbvalueconv.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "frame/kdbdatetime.h"
#include "frame/kdbstring.h"
#include "types/kdbtypes.h"

namespace kdb {

namespace {

__extension__ typedef __int128 Int128;  // exact room for scaled decimal and interval sums

// Upper year bound shared by ParseDate and AddMonthsToDayNumber; year 1 is the lower bound in
// both.
constexpr int32_t kMaxYear = 9999;
constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An empty field fails here, so callers reject texts such as "2024--05" or a bare "-".
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

// Reads an unsigned run of digits; false when empty, not all digits or above `maximum`.
bool ReadNumber(std::string_view text, int64_t maximum, int64_t& value) {
  // Leading zeros are accepted, so "007" reads 7; no sign is allowed.
  if (!AllDigits(text)) return false;
  value = 0;
  for (char c : text) {
    value = value * 10 + (c - '0');
    // The check after each digit stops the read as soon as the running value passes maximum, e.g.
    // "13" against 12 fails at the second digit.
    if (value > maximum) return false;
  }
  return true;
}

// A fraction of a second of 1 to 3 digits as milliseconds (".5" is 500).
bool ReadMilliseconds(std::string_view text, int64_t& value) {
  if (text.size() > 3 || !ReadNumber(text, 999, value)) return false;
  // Scales by ten once per missing digit: ".5" reads 5 and becomes 500, ".05" becomes 50, ".123"
  // stays 123.
  for (size_t i = text.size(); i < 3; ++i) value *= 10;
  return true;
}

// Zeros go on the left only up to width and a longer number is written whole, so (7, 2) gives "07"
// and (123, 2) gives "123"; width 0 never pads.
void AppendPadded(std::string& text, int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) text.append(width - digits.size(), '0');
  text += digits;
}

// Day-time fields from the largest: unit, separator written before the field, width of a non-first
// field (hours are never padded).
struct DayTimeField {
  int32_t bit;
  int64_t unit;
  char separator;
  int width;
};
// Entries run from the largest unit to the smallest: formatting peels fields off the remainder in
// this order and parsing looks ahead for the next held field's separator, so both depend on it. A
// held day field is always first, so its separator is never written or read.
constexpr std::array kDayTimeFields{
    DayTimeField{kIntervalDay, 86400000, ' ', 0},
    DayTimeField{kIntervalHour, kMillisecondsPerHour, ' ', 0},
    DayTimeField{kIntervalMinute, kMillisecondsPerMinute, ':', 2},
    DayTimeField{kIntervalSecond, kMillisecondsPerSecond, ':', 2},
    DayTimeField{kIntervalMSecond, 1, '.', 3},
};

// Splits off the text up to the first `separator` (all of it when absent).
std::string_view TakeUntil(std::string_view& rest, char separator, bool& found) {
  // Example: "2024-05-06" split at '-' returns "2024" and leaves "05-06"; with no separator the
  // whole text is returned, rest becomes empty and found is false.
  const size_t at = rest.find(separator);
  found = at != std::string_view::npos;
  std::string_view head = rest.substr(0, at);
  rest = found ? rest.substr(at + 1) : std::string_view();
  return head;
}

}  // namespace

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int32_t DaysInMonth(int32_t year, int32_t month) {
  static constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Months outside 1..12 give 0 days, which no day can fit under.
  if (month < 1 || month > 12) return 0;
  return kDays[month - 1] + (month == 2 && IsLeapYear(year) ? 1 : 0);
}

// Counts n days from 0001-01-01 through 400-year cycles of 146097 days, centuries of 36524, 4-year
// cycles of 1461 and years of 365, then walks the months. Example: day number 366 gives n 365, one
// year of 365 days, n 0, so 0002-01-01.
void DecodeDayNumber(int32_t day_number, int32_t& year, int32_t& month, int32_t& day) {
  if (day_number < 1) {
    year = month = day = 0;
    return;
  }
  int32_t n = day_number - 1;
  const int32_t cycles400 = n / 146097;
  n %= 146097;
  int32_t cycles100 = n / 36524;
  // Only the last day of a 400-year cycle (n 146096) gives 4; clamping to 3 keeps it as December
  // 31 of the leap fourth century.
  if (cycles100 == 4) cycles100 = 3;
  n -= cycles100 * 36524;
  const int32_t cycles4 = n / 1461;
  n %= 1461;
  int32_t years = n / 365;
  // Likewise the last day of a leap year gives 4 years; clamping places it at n 365 of the fourth
  // year.
  if (years == 4) years = 3;
  n -= years * 365;
  year = cycles400 * 400 + cycles100 * 100 + cycles4 * 4 + years + 1;
  month = 1;
  // n is now the zero-based day of the year; whole months are taken off until n falls inside the
  // current one.
  while (n >= DaysInMonth(year, month)) {
    n -= DaysInMonth(year, month);
    ++month;
  }
  day = n + 1;
}

// Works on the month index year * 12 + month - 1 so that months carry into years in both
// directions. Example: 2024-01-31 plus 1 gives index 24289, year 2024 month 2, and day 31 clips to
// the 29th.
TKDBConvStatus AddMonthsToDayNumber(int32_t day_number, int32_t months, int32_t& result) {
  int32_t year = 0, month = 0, day = 0;
  DecodeDayNumber(day_number, year, month, day);
  const int64_t index = int64_t{year} * 12 + (month - 1) + months;
  // An index below 12 means year 0 and one at or above 120000 means year 10000, both outside
  // 1..9999.
  if (index < 12 || index >= int64_t{kMaxYear + 1} * 12) return ctOutOfRange;
  const int32_t new_year = static_cast<int32_t>(index / 12);
  const int32_t new_month = static_cast<int32_t>(index % 12) + 1;
  const int32_t last = DaysInMonth(new_year, new_month);
  result = EncodeDayNumber(new_year, new_month, day > last ? last : day);
  return ctOk;
}

std::string FormatBoolean(bool value) { return value ? "TRUE" : "FALSE"; }

std::string FormatInteger(int64_t value) { return std::to_string(value); }

// std::to_chars without a format writes the shortest text that reads back to the same double;
// result.ptr marks its end since the buffer is not terminated.
std::string FormatFloat(double value) {
  std::array<char, 64> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  return std::string(buffer.data(), result.ptr);
}

// Scales outside 0..kMaxDecimalScale are clamped first. Example: scaled 12345 (1.2345) at scale 2
// rounds to 12300, giving whole part 1 and fraction "2300" cut to "1.23".
std::string FormatDecimal(int64_t scaled, int32_t scale) {
  if (scale < 0) scale = 0;
  if (scale > kMaxDecimalScale) scale = kMaxDecimalScale;
  const int64_t rounded = RoundDecimal(scaled, scale);
  // Magnitudes as unsigned so that the most negative value has one.
  const uint64_t magnitude = rounded < 0 ? 0 - static_cast<uint64_t>(rounded) : static_cast<uint64_t>(rounded);
  // The sign is written apart because the whole part of -0.0005 (scaled -5) is 0, which has no
  // sign of its own.
  std::string text = rounded < 0 ? "-" : "";
  text += std::to_string(magnitude / kDecimalFactor);
  if (scale > 0) {
    std::string fraction = std::to_string(magnitude % kDecimalFactor);
    // Left-pads the remainder to four digits, so 5 becomes "0005" before it is cut to scale.
    fraction.insert(0, 4 - fraction.size(), '0');
    text += "." + fraction.substr(0, scale);
  }
  return text;
}

// A day number below 1 decodes to zeros and formats as "0000-00-00".
std::string FormatDate(int32_t day_number) {
  int32_t year = 0, month = 0, day = 0;
  DecodeDayNumber(day_number, year, month, day);
  std::string text;
  AppendPadded(text, year, 4);
  text += '-';
  AppendPadded(text, month, 2);
  text += '-';
  AppendPadded(text, day, 2);
  return text;
}

// Example: 3723500 ms gives "01:02:03.500"; 3600000 ms gives "01:00", since seconds are written
// only when nonzero.
std::string FormatTime(int32_t milliseconds) {
  const int64_t ms = milliseconds;
  std::string text;
  AppendPadded(text, ms / kMillisecondsPerHour, 2);
  text += ':';
  AppendPadded(text, ms / kMillisecondsPerMinute % 60, 2);
  const int64_t seconds = ms / kMillisecondsPerSecond % 60;
  const int64_t fraction = ms % kMillisecondsPerSecond;
  if (seconds != 0) {
    text += ':';
    AppendPadded(text, seconds, 2);
    if (fraction != 0) {
      text += '.';
      AppendPadded(text, fraction, 3);
    }
  }
  return text;
}

std::string FormatTimestamp(int64_t timestamp) {
  // Integer division splits the timestamp into a day number and the milliseconds within that day.
  const auto day_number = static_cast<int32_t>(timestamp / kMillisecondsPerDay);
  const auto milliseconds = static_cast<int32_t>(timestamp % kMillisecondsPerDay);
  return FormatDate(day_number) + " " + FormatTime(milliseconds);
}

// YEAR writes whole years, dividing toward zero; YEAR TO MONTH writes sign, years, "-" and
// two-digit months, so -14 months gives "-1-02"; any other qualifier writes the raw month count.
std::string FormatYearMonthInterval(int32_t months, int32_t qualifier) {
  switch (qualifier) {
    case kIntervalYear:
      return std::to_string(months / 12);
    case kIntervalYear | kIntervalMonth: {
      // Widened before negating so that the smallest int32 has a magnitude.
      const int64_t magnitude = months < 0 ? -int64_t{months} : months;
      std::string text = months < 0 ? "-" : "";
      text += std::to_string(magnitude / 12) + "-";
      AppendPadded(text, magnitude % 12, 2);
      return text;
    }
    default:
      return std::to_string(months);
  }
}

// The first held field is written unpadded and unbounded, the rest after their separator and
// padded, and any remainder below the smallest held field is dropped. Example: 93784005 ms with
// the day, hour, minute and second bits gives "1 2:03:04".
std::string FormatDayTimeInterval(int64_t milliseconds, int32_t qualifier) {
  const uint64_t magnitude =
      milliseconds < 0 ? 0 - static_cast<uint64_t>(milliseconds) : static_cast<uint64_t>(milliseconds);
  std::string text = milliseconds < 0 ? "-" : "";
  uint64_t rest = magnitude;
  bool first = true;
  for (const DayTimeField& field : kDayTimeFields) {
    if ((qualifier & field.bit) == 0) continue;
    const uint64_t count = rest / static_cast<uint64_t>(field.unit);
    rest %= static_cast<uint64_t>(field.unit);
    if (first) {
      text += std::to_string(count);
      first = false;
    } else {
      text += field.separator;
      AppendPadded(text, static_cast<int64_t>(count), field.width);
    }
  }
  // With no day-time bit in the qualifier nothing was written, so the raw milliseconds are
  // returned.
  return first ? std::to_string(milliseconds) : text;
}

// High nibble first: the byte 0x3A gives "3A"; an empty span gives an empty text.
std::string FormatHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

TKDBConvStatus ParseBoolean(std::string_view text, bool& value) {
  if (SameText(text, "TRUE")) {
    value = true;
  } else if (SameText(text, "FALSE")) {
    value = false;
  } else {
    return ctConversion;
  }
  return ctOk;
}

// The digit check runs first so that only an optional '-' and digits reach from_chars; "-" and ""
// are conversion errors, while a digit run beyond 64 bits such as "99999999999999999999" is
// ctOutOfRange.
TKDBConvStatus ParseInteger(std::string_view text, int64_t minimum, int64_t maximum, int64_t& value) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = negative ? text.substr(1) : text;
  if (!AllDigits(digits)) return ctConversion;
  int64_t parsed = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (result.ec == std::errc::result_out_of_range) return ctOutOfRange;
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return ctConversion;
  if (parsed < minimum || parsed > maximum) return ctOutOfRange;
  value = parsed;
  return ctOk;
}

// The scan checks the grammar itself because std::from_chars also takes forms such as "inf" and
// "nan". Accepted: "1.", ".5", "-2.5e-3"; rejected: ".", "+1", "1e", "1e+".
TKDBConvStatus ParseFloat(std::string_view text, double& value) {
  size_t at = 0;
  if (at < text.size() && text[at] == '-') ++at;
  size_t digits = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    if (IsDigit(text[at])) {
      ++digits;
    } else if (text[at] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // A mantissa without a digit, such as "." or "-", fails before any exponent is looked at.
  if (digits == 0) return ctConversion;
  if (at < text.size()) {
    if (text[at] != 'E' && text[at] != 'e') return ctConversion;
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    // The exponent needs at least one digit; AllDigits fails on an empty tail.
    if (!AllDigits(text.substr(at))) return ctConversion;
  }
  double parsed = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (result.ec == std::errc::result_out_of_range) return ctOutOfRange;
  if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return ctConversion;
  value = parsed;
  return ctOk;
}

// Plain digit texts are read exactly in 128-bit arithmetic; anything else, such as an exponent
// form, goes through ParseFloat and DecimalFromFloat and so through a double.
TKDBConvStatus ParseDecimal(std::string_view text, int64_t& scaled) {
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view rest = negative ? text.substr(1) : text;
  bool found = false;
  const std::string_view whole = TakeUntil(rest, '.', found);
  const std::string_view fraction = rest;
  // Either side of the point may be empty but not both: "5.", ".5" and "5" are plain, while "."
  // and "-" fall to ParseFloat, which rejects them; "1e3" reads as 1000 through the float path.
  const bool plain = (whole.empty() || AllDigits(whole)) && (fraction.empty() || AllDigits(fraction)) &&
                     !(whole.empty() && fraction.empty());
  if (!plain) {
    double value = 0;
    const TKDBConvStatus status = ParseFloat(text, value);
    return status == ctOk ? DecimalFromFloat(value, scaled) : status;
  }
  constexpr Int128 kLimit = std::numeric_limits<int64_t>::max();
  Int128 magnitude = 0;
  for (char c : whole) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kLimit) return ctOutOfRange;
  }
  // Appends exactly four fraction digits, padding with zeros: "1.5" gives 15000 and "2" gives
  // 20000.
  for (size_t i = 0; i < 4; ++i) magnitude = magnitude * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  // Only the fifth digit decides and the sign is applied afterwards, so halves go away from zero:
  // "0.00005" gives 1, "-0.00005" gives -1, "0.000049" gives 0.
  if (fraction.size() > 4 && fraction[4] >= '5') ++magnitude;
  // The bound is the largest int64 for both signs, so negating below cannot overflow.
  if (magnitude > kLimit) return ctOutOfRange;
  scaled = static_cast<int64_t>(negative ? -magnitude : magnitude);
  return ctOk;
}

// Fields split at the first two '-' and may have any digit count, so "2024-2-9" is accepted, while
// a third '-' leaves non-digits in the day field and fails.
TKDBConvStatus ParseDate(std::string_view text, int32_t& day_number) {
  std::string_view rest = text;
  bool found = false;
  int64_t year = 0, month = 0, day = 0;
  const std::string_view year_text = TakeUntil(rest, '-', found);
  if (!found) return ctConversion;
  const std::string_view month_text = TakeUntil(rest, '-', found);
  if (!found) return ctConversion;
  if (!ReadNumber(year_text, kMaxYear, year) || !ReadNumber(month_text, 12, month) ||
      !ReadNumber(rest, 31, day)) {
    return ctConversion;
  }
  // Year 0 and a day past the month's length fail: 2023-02-29 is rejected, 2024-02-29 accepted.
  if (year < 1 || month < 1 || day < 1 || day > DaysInMonth(static_cast<int32_t>(year), static_cast<int32_t>(month))) {
    return ctConversion;
  }
  day_number = EncodeDayNumber(static_cast<int32_t>(year), static_cast<int32_t>(month), static_cast<int32_t>(day));
  return ctOk;
}

TKDBConvStatus ParseTime(std::string_view text, int32_t& milliseconds) {
  std::string_view clock = text;
  int meridian = 0;  // 1 AM, 2 PM
  // Everything after the first space must be exactly AM or PM, so "10:30 " and "10:30 XM" fail.
  const size_t space = text.find(' ');
  if (space != std::string_view::npos) {
    const std::string_view suffix = text.substr(space + 1);
    if (SameText(suffix, "AM")) {
      meridian = 1;
    } else if (SameText(suffix, "PM")) {
      meridian = 2;
    } else {
      return ctConversion;
    }
    clock = text.substr(0, space);
  }
  bool found = false;
  int64_t hour = 0, minute = 0, second = 0, fraction = 0;
  // The hour is read against 23 even in the 12-hour form and narrowed below; a text without ':' is
  // a whole hour, so "7" is 07:00.
  if (!ReadNumber(TakeUntil(clock, ':', found), 23, hour)) return ctConversion;
  if (found && !ReadNumber(TakeUntil(clock, ':', found), 59, minute)) return ctConversion;
  if (found) {
    std::string_view seconds_text = TakeUntil(clock, '.', found);
    if (!ReadNumber(seconds_text, 59, second)) return ctConversion;
    // A fraction after the seconds is read by ReadMilliseconds, so "1:02:03.5" adds 500 ms.
    if (found && !ReadMilliseconds(clock, fraction)) return ctConversion;
  }
  if (meridian != 0) {
    // 12 AM becomes hour 0, 12 PM stays 12 and 1 PM becomes 13; hours 0 and 13 to 23 fail with a
    // suffix.
    if (hour < 1 || hour > 12) return ctConversion;
    if (hour == 12) hour = 0;
    if (meridian == 2) hour += 12;
  }
  milliseconds = static_cast<int32_t>(hour * kMillisecondsPerHour + minute * kMillisecondsPerMinute +
                                      second * kMillisecondsPerSecond + fraction);
  return ctOk;
}

// The date is everything before the first space and the time everything after it, so the time may
// carry its own " PM"; a text without a space is a date at midnight.
TKDBConvStatus ParseTimestamp(std::string_view text, int64_t& timestamp) {
  const size_t space = text.find(' ');
  int32_t day_number = 0, milliseconds = 0;
  if (ParseDate(text.substr(0, space), day_number) != ctOk) return ctConversion;
  if (space != std::string_view::npos && ParseTime(text.substr(space + 1), milliseconds) != ctOk) {
    return ctConversion;
  }
  timestamp = day_number * kMillisecondsPerDay + milliseconds;
  return ctOk;
}

// YEAR or MONTH alone reads a signed count, years times 12: "5" under YEAR gives 60. The bound is
// the largest int32 either way, so "200000000" under YEAR parses but its 2400000000 months are
// ctOutOfRange.
TKDBConvStatus ParseYearMonthInterval(std::string_view text, int32_t qualifier, int32_t& months) {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (qualifier == kIntervalYear || qualifier == kIntervalMonth) {
    int64_t count = 0;
    const TKDBConvStatus status = ParseInteger(text, -kMax, kMax, count);
    if (status != ctOk) return status;
    if (qualifier == kIntervalYear) count *= 12;
    if (count > kMax || count < -kMax) return ctOutOfRange;
    months = static_cast<int32_t>(count);
    return ctOk;
  }
  if (qualifier != (kIntervalYear | kIntervalMonth)) return ctConversion;
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view rest = negative ? text.substr(1) : text;
  bool found = false;
  int64_t years = 0, month_count = 0;
  // Needs "Y-M" with months 0..11, so "1-13" fails. Years are bounded by 178956970, the largest
  // int32 over 12, yet that many years plus 11 months is 2147483651 months, which the check below
  // rejects.
  if (!ReadNumber(TakeUntil(rest, '-', found), kMax / 12, years) || !found ||
      !ReadNumber(rest, 11, month_count)) {
    return ctConversion;
  }
  const int64_t total = years * 12 + month_count;
  if (total > kMax) return ctOutOfRange;
  months = static_cast<int32_t>(negative ? -total : total);
  return ctOk;
}

// A qualifier for which DayTimeUnit gives 0 has no day-time field to read.
TKDBConvStatus ParseDayTimeInterval(std::string_view text, int32_t qualifier, int64_t& milliseconds) {
  if (DayTimeUnit(qualifier) == 0) return ctConversion;
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view rest = negative ? text.substr(1) : text;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  Int128 total = 0;
  bool first = true;
  for (size_t i = 0; i < kDayTimeFields.size(); ++i) {
    const DayTimeField& field = kDayTimeFields[i];
    if ((qualifier & field.bit) == 0) continue;
    // The separator that ends this field is the one the next held field starts with.
    char next_separator = 0;
    // The last held field has no following separator and takes the rest of the text.
    for (size_t j = i + 1; j < kDayTimeFields.size(); ++j) {
      if ((qualifier & kDayTimeFields[j].bit) != 0) {
        next_separator = kDayTimeFields[j].separator;
        break;
      }
    }
    bool found = false;
    const std::string_view part = next_separator == 0 ? rest : TakeUntil(rest, next_separator, found);
    // A missing separator means a held field is absent: with the day, hour and minute bits, "3 04"
    // fails for lack of ':'.
    if (next_separator != 0 && !found) return ctConversion;
    int64_t count = 0;
    if (first) {
      // Only the first field is unbounded in width; digits beyond the largest int64 over the unit
      // are out of range, not malformed. Example: with the hour, minute and second bits,
      // "26:05:09" gives 93909000 ms.
      if (!AllDigits(part)) return ctConversion;
      if (!ReadNumber(part, kMax / field.unit, count)) return ctOutOfRange;
      first = false;
    } else if (field.bit == kIntervalMSecond) {
      if (!ReadMilliseconds(part, count)) return ctConversion;
    } else {
      // Later fields take at most two digits, hours up to 23 and minutes and seconds up to 59; the
      // day field, being largest, is never a later one.
      const int64_t limit = field.bit == kIntervalHour ? 23 : 59;
      if (part.size() > 2 || !ReadNumber(part, limit, count)) return ctConversion;
    }
    total += static_cast<Int128>(count) * field.unit;
    // The 128-bit running total is checked after each field, so negating it below cannot overflow.
    if (total > kMax) return ctOutOfRange;
  }
  milliseconds = static_cast<int64_t>(negative ? -total : total);
  return ctOk;
}

// Odd lengths fail before any byte is read; an empty text gives an empty vector and ctOk. The
// end-pointer check rejects a pair that stops after one hex digit, such as "3G".
TKDBConvStatus ParseHex(std::string_view text, std::vector<uint8_t>& bytes) {
  if (text.size() % 2 != 0) return ctConversion;
  std::vector<uint8_t> parsed(text.size() / 2);
  for (size_t i = 0; i < parsed.size(); ++i) {
    const auto result = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, parsed[i], 16);
    if (result.ec != std::errc() || result.ptr != text.data() + 2 * i + 2) return ctConversion;
  }
  bytes = std::move(parsed);
  return ctOk;
}

int64_t RoundDecimal(int64_t scaled, int32_t scale) {
  // A scale of kMaxDecimalScale or more, or a negative one, drops no digits and returns the value
  // unchanged.
  if (scale >= kMaxDecimalScale || scale < 0) return scaled;
  int64_t factor = 1;
  for (int32_t i = scale; i < kMaxDecimalScale; ++i) factor *= 10;
  Int128 quotient = scaled / factor;
  // Division truncates toward zero, so the remainder takes the sign of scaled and the two tests
  // round halves away from zero. With factor 100: 12350 gives 12400, -12350 gives -12400, 12345
  // gives 12300.
  const int64_t remainder = scaled % factor;
  if (remainder * 2 >= factor) ++quotient;
  if (remainder * 2 <= -factor) --quotient;
  const Int128 result = quotient * factor;
  // Only happens near the ends of the range, e.g. the largest int64 at scale 0, whose remainder
  // 5807 would round up past it.
  if (result > std::numeric_limits<int64_t>::max() || result < std::numeric_limits<int64_t>::min()) {
    return static_cast<int64_t>((scaled / factor) * factor);  // no room to round away: toward zero
  }
  return static_cast<int64_t>(result);
}

TKDBConvStatus DecimalFromFloat(double value, int64_t& scaled) {
  // std::round takes halves away from zero: 0.1 gives 1000 and 2.5 gives 25000.
  const double product = std::round(value * static_cast<double>(kDecimalFactor));
  // 2^63 is the first double beyond the int64 range.
  if (!(product > -9223372036854775808.0 && product < 9223372036854775808.0)) return ctOutOfRange;
  scaled = static_cast<int64_t>(product);
  return ctOk;
}

}  // namespace kdb
