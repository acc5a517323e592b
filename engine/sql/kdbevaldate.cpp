// Date and time functions of the expression evaluator: EXTRACT, the clock functions and CURRENT_GUID.
// Date and timestamp arithmetic lives with the other operators (kdbevalarith.cpp).
#include <chrono>
#include <cstdio>

#include "frame/kdbdatetime.h"
#include "sql/kdbevalfuncs.h"
#include "sql/kdbevaluator.h"
#include "types/kdbvalueconv.h"

namespace kdb {

namespace {

// Part codes come from node.Code(). ExtractPart treats exactly the range kYear to kDayOfYear as
// date parts.
constexpr int32_t kYear = 52, kMonth = 53, kWeek = 54, kDay = 55, kDayOfWeek = 56, kDayOfYear = 57;
constexpr int32_t kHour = 58, kMinute = 59, kSecond = 60;
constexpr int32_t kCurrentDate = 39, kCurrentTime = 41;

// 0 = Sunday ... 6 = Saturday; day number 1 (0001-01-01) is a Monday.
int32_t WeekdayOf(int32_t day_number) { return static_cast<int32_t>(((day_number % 7) + 7) % 7); }

int32_t DatePart(int32_t day_number, int32_t part) {
  int32_t year = 0, month = 0, day = 0;
  DecodeDayNumber(day_number, year, month, day);
  const int32_t day_of_year = day_number - EncodeDayNumber(year, 1, 1) + 1;
  switch (part) {
    case kYear:
      return year;
    case kMonth:
      return month;
    case kDay:
      return day;
    case kDayOfWeek:
      // Gives 1 for Sunday through 7 for Saturday.
      return WeekdayOf(day_number) + 1;
    case kDayOfYear:
      return day_of_year;
    default:  // kWeek: weeks start on Sunday; week 1 holds January 1
      // Example: if January 1 is a Wednesday (weekday 3), January 5 has day_of_year 5 and gives (4
      // + 3) / 7 + 1 = 2, since that Sunday starts week 2.
      return (day_of_year - 1 + WeekdayOf(EncodeDayNumber(year, 1, 1))) / 7 + 1;
  }
}

int32_t TimePart(int64_t milliseconds, int32_t part) {
  switch (part) {
    case kHour:
      // Hours are not reduced modulo 24; both callers pass a time of day.
      return static_cast<int32_t>(milliseconds / kMillisecondsPerHour);
    case kMinute:
      return static_cast<int32_t>(milliseconds / kMillisecondsPerMinute % 60);
    case kSecond:
      return static_cast<int32_t>(milliseconds / kMillisecondsPerSecond % 60);
    default:  // kMSecond
      return static_cast<int32_t>(milliseconds % 1000);
  }
}

// Unit and the next larger field's unit of a day-time part.
int64_t PartUnit(int32_t part) {
  switch (part) {
    case kDay:
      return kMillisecondsPerDay;
    case kHour:
      return kMillisecondsPerHour;
    case kMinute:
      return kMillisecondsPerMinute;
    case kSecond:
      return kMillisecondsPerSecond;
    default:
      return 1;
  }
}

int32_t IntervalPart(const TKDBValue& value, int32_t part, const TKDBValue& reporter) {
  // A year-month interval holds a month count. YEAR is months / 12. MONTH is months % 12 when the
  // subtype has the year field, otherwise the whole count. Any other part raises a conversion
  // error.
  if (value.DataType() == TypeYearMonthInterval) {
    const int32_t months = value.GetInteger();
    if (part == kYear) return months / 12;
    if (part == kMonth) return (value.Subtype() & kIntervalYear) != 0 ? months % 12 : months;
    reporter.RaiseConversionError(value.AsString());
  }
  // Day-time intervals accept only DAY and the time parts. YEAR, MONTH and WEEK (all below kDay),
  // DAY OF WEEK and DAY OF YEAR raise.
  if (part < kDay || part == kDayOfWeek || part == kDayOfYear) reporter.RaiseConversionError(value.AsString());
  const int64_t ms = value.GetBigInt();
  // The part is computed on the magnitude and the sign is restored afterwards, so negative
  // intervals truncate toward zero.
  const int64_t magnitude = ms < 0 ? -ms : ms;
  const int64_t unit = PartUnit(part);
  int64_t count = magnitude / unit;
  // Below the qualifier's largest field a part is bounded by the next larger field.
  if (unit < DayTimeLeadUnit(value.Subtype())) {
    const int64_t modulus = part == kHour ? 24 : (part == kMinute || part == kSecond) ? 60 : 1000;
    count %= modulus;
  }
  return static_cast<int32_t>(ms < 0 ? -count : count);
}

}  // namespace

int32_t ExtractPart(const TKDBValue& value, int32_t part, const TKDBValue& reporter) {
  const bool date_part = part >= kYear && part <= kDayOfYear;
  switch (value.DataType()) {
    case TypeDate:
      // A time part of a Date, or a date part of a Time, breaks out to the conversion error below.
      if (!date_part) break;
      return DatePart(value.GetInteger(), part);
    case TypeTime:
      if (date_part) break;
      return TimePart(value.GetInteger(), part);
    case TypeTimestamp: {
      const int64_t timestamp = value.GetBigInt();
      // FloorDivide keeps the time of day non-negative before day 0. For example, -1 ms gives day
      // -1 and 86399999 ms, which is hour 23.
      const int64_t day = FloorDivide(timestamp, kMillisecondsPerDay);
      if (date_part) return DatePart(static_cast<int32_t>(day), part);
      return TimePart(timestamp - day * kMillisecondsPerDay, part);
    }
    case TypeYearMonthInterval:
    case TypeDayTimeInterval:
      return IntervalPart(value, part, reporter);
    default:
      break;
  }
  reporter.RaiseConversionError(value.AsString());
}

void TKDBExprEvaluator::FnExtract(TKDBExprToken& node) {
  const TKDBValue* x = Arg(node, 0);
  if (NullResult(node, x)) return;
  // node.Code() names the part, and the result value reports any conversion error.
  StoreIntegral(*node.Value(), ExtractPart(*x, node.Code(), *node.Value()));
}

void TKDBExprEvaluator::FnClock(TKDBExprToken& node) {
  int64_t now = 0;
  // Text UTC reads the system clock and shifts the Unix-epoch milliseconds by kUnixEpochDayNumber
  // days onto the engine's day numbering. Otherwise NowTimestamp supplies the value.
  if (node.Text() == "UTC") {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    now = int64_t{kUnixEpochDayNumber} * kMillisecondsPerDay + since_epoch.count();
  } else {
    now = NowTimestamp();
  }
  const int64_t day = FloorDivide(now, kMillisecondsPerDay);
  TKDBValue& result = *node.Value();
  // Any code other than kCurrentDate and kCurrentTime stores the full timestamp.
  if (node.Code() == kCurrentDate) {
    result.SetAsDate(static_cast<int32_t>(day));
  } else if (node.Code() == kCurrentTime) {
    result.SetAsTime(static_cast<int32_t>(now - day * kMillisecondsPerDay));
  } else {
    result.SetAsTimestamp(now);
  }
}

void TKDBExprEvaluator::FnGuid(TKDBExprToken& node) {
  uint8_t bytes[16];
  // Two 64-bit draws fill the 16 bytes, least significant byte first.
  for (size_t i = 0; i < sizeof(bytes); i += 8) {
    const uint64_t bits = random_();
    for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(bits >> (8 * j));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // variant 1
  char text[40];
  // The text is upper-case hex in braces, grouped as 4-2-2-2-6 bytes. Its 38 characters plus the
  // terminator fit in 40.
  std::snprintf(text, sizeof(text), "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  node.Value()->SetAsString(text);
}

}  // namespace kdb
