// Arithmetic of the expression evaluator. Integer and decimal results are computed in a
// 128-bit intermediate and range-checked against the result type before they are stored, so that
// SmallInt, Integer and BigInt overflow raises code 1011 instead of wrapping. Decimals are counts of
// 1/10000; products and quotients are rounded back to four places, halves away from zero.
#include <cmath>
#include <limits>
#include <string>

#include "frame/kdbdatetime.h"
#include "sql/kdbevalfuncs.h"
#include "types/kdbvalueconv.h"

namespace kdb {

namespace {

// Valid day numbers run from 1 to this value, and StoreDayNumber and StoreTimestamp both check
// against it.
constexpr int32_t kMaxDayNumber = 3652059;  // 9999-12-31

bool IsTemporal(int32_t data_type) {
  return data_type == TypeDate || data_type == TypeTime || data_type == TypeTimestamp;
}

// Digits are taken from value % 10 while value stays negative, and each digit's sign is flipped
// instead of negating the whole value. Negating the smallest wide value could overflow. Tracing
// -42: -42 % 10 is -2, giving '2', then -4 gives '4', so the result is "-42".
std::string WideText(TKDBWideInt value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  std::string digits;
  while (value != 0) {
    const int digit = static_cast<int>(value % 10);
    digits.insert(digits.begin(), static_cast<char>('0' + (digit < 0 ? -digit : digit)));
    value /= 10;
  }
  return negative ? "-" + digits : digits;
}

// Never returns: raises the result's out-of-range error, giving `text` and the name of the
// result's type and subtype.
[[noreturn]] void RaiseRange(const TKDBValue& result, const std::string& text) {
  result.RaiseOutOfRange(text, GetDataTypeName(result.DataType(), result.Subtype()));
}

// `value` as T, raising the out-of-range error of the result (naming `shown`) when it does not fit.
template <typename T>
T Fitted(const TKDBValue& result, TKDBWideInt value, TKDBWideInt shown) {
  // The range test runs on the wide value before narrowing. `shown` is separate so that interval
  // callers can check a count already scaled by its unit while reporting the unscaled count.
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
    RaiseRange(result, WideText(shown));
  }
  return static_cast<T>(value);
}

void StoreDayNumber(TKDBValue& result, int64_t day) {
  // The test runs in 64 bits, so a shifted day outside int32 is caught before the cast.
  if (day < 1 || day > kMaxDayNumber) RaiseRange(result, WideText(day));
  result.SetInteger(static_cast<int32_t>(day));
}

void StoreTimestamp(TKDBValue& result, TKDBWideInt timestamp) {
  // The upper bound is exclusive: the first millisecond after the last valid day.
  if (timestamp < kMillisecondsPerDay || timestamp >= TKDBWideInt{kMaxDayNumber + 1} * kMillisecondsPerDay) {
    RaiseRange(result, WideText(timestamp));
  }
  result.SetBigInt(static_cast<int64_t>(timestamp));
}

// Adds `months` to a timestamp's date part, keeping its time of day.
int64_t AddMonthsToTimestamp(const TKDBValue& result, int64_t timestamp, int64_t months) {
  // Floor division keeps `time` in [0, milliseconds per day) even for a negative timestamp, so the
  // time of day is put back unchanged.
  const int64_t day = FloorDivide(timestamp, kMillisecondsPerDay);
  const int64_t time = timestamp - day * kMillisecondsPerDay;
  int32_t shifted = 0;
  // The month count must fit int32 before it is narrowed, and a failed AddMonthsToDayNumber also
  // raises. Both errors show the month count.
  if (months < std::numeric_limits<int32_t>::min() || months > std::numeric_limits<int32_t>::max() ||
      AddMonthsToDayNumber(static_cast<int32_t>(day), static_cast<int32_t>(months), shifted) != ctOk) {
    RaiseRange(result, WideText(months));
  }
  return int64_t{shifted} * kMillisecondsPerDay + time;
}

// Temporal value plus or minus an interval (sign +1 or -1), into a Date, Time or Timestamp result.
void ShiftTemporal(const TKDBValue& temporal, const TKDBValue& interval, int sign, TKDBValue& result) {
  // The interval's encoding carries its sign, so subtraction only flips it here. `months` decides
  // whether the amount is a month count or a time span.
  const int64_t amount = IntervalEncoding(interval) * sign;
  const bool months = interval.DataType() == TypeYearMonthInterval;
  switch (result.DataType()) {
    case TypeDate: {
      const int64_t day = temporal.GetInteger();
      if (months) {
        int32_t shifted = 0;
        if (AddMonthsToDayNumber(static_cast<int32_t>(day), static_cast<int32_t>(amount), shifted) != ctOk) {
          RaiseRange(result, WideText(amount));
        }
        result.SetInteger(shifted);
      } else {
        // A day-time amount is cut to whole days with truncation toward zero, so -1.5 days moves
        // the date back one day.
        StoreDayNumber(result, day + amount / kMillisecondsPerDay);
      }
      return;
    }
    case TypeTime: {
      // A time wraps within the day.
      int64_t time = (int64_t{temporal.GetInteger()} + amount % kMillisecondsPerDay) % kMillisecondsPerDay;
      if (time < 0) time += kMillisecondsPerDay;
      result.SetInteger(static_cast<int32_t>(time));
      return;
    }
    default: {
      // The sum is formed in the wide type, so StoreTimestamp sees an overflowing result and
      // raises instead of wrapping.
      const int64_t base = TimestampOf(temporal);
      if (months) {
        StoreTimestamp(result, AddMonthsToTimestamp(result, base, amount));
      } else {
        StoreTimestamp(result, TKDBWideInt{base} + amount);
      }
      return;
    }
  }
}

// Concatenates the characters or bytes of both operands.
void Concatenate(const TKDBValue& left, const TKDBValue& right, TKDBValue& result) {
  // This buffer is kept per thread and reused, so its capacity grows once rather than being
  // allocated for each concatenation.
  thread_local std::string joined;
  const std::span<const uint8_t> a = left.GetBytesBuffer();
  const std::span<const uint8_t> b = right.GetBytesBuffer();
  // The combined length is checked before anything is copied. Exceeding kMaxBuiltText raises a
  // truncation error.
  if (a.size() + b.size() > kMaxBuiltText) result.RaiseTruncation(GetDataTypeName(result.DataType(), 0));
  joined.assign(reinterpret_cast<const char*>(a.data()), a.size());
  joined.append(reinterpret_cast<const char*>(b.data()), b.size());
  result.SetBytes({reinterpret_cast<const uint8_t*>(joined.data()), joined.size()});
}

// Dispatch is on the result type chosen by the caller, not on the operand types. `sign` is +1 for
// addition and -1 for subtraction.
void AddOrSubtract(const TKDBValue& left, const TKDBValue& right, TKDBValue& result, int sign) {
  const int32_t lt = left.DataType();
  const int32_t rt = right.DataType();
  switch (result.DataType()) {
    case TypeCharacter:
    case TypeBinary:
    case TypeLob:
      Concatenate(left, right, result);
      return;
    case TypeFloat:
      StoreFloat(result, sign > 0 ? left.AsFloat() + right.AsFloat() : left.AsFloat() - right.AsFloat());
      return;
    case TypeDecimal: {
      const TKDBWideInt a = left.AsDecimal();
      const TKDBWideInt b = right.AsDecimal();
      StoreDecimal(result, sign > 0 ? a + b : a - b);
      return;
    }
    case TypeDate:
    case TypeTime:
    case TypeTimestamp:
      // When the right operand is an interval, the left one is the temporal value. Otherwise the
      // operands are swapped for the interval + temporal form.
      if (IsIntervalType(rt)) {
        ShiftTemporal(left, right, sign, result);
      } else {
        ShiftTemporal(right, left, sign, result);  // interval + temporal
      }
      return;
    case TypeYearMonthInterval:
    case TypeDayTimeInterval: {
      TKDBWideInt value = 0;
      // Two temporal operands give a difference. A year-month result goes through calendar fields
      // in IntervalDifference, while a day-time result is the raw timestamp difference. Otherwise
      // a plain number is scaled by the other operand's interval unit.
      if (IsTemporal(lt) && IsTemporal(rt)) {
        if (result.DataType() == TypeYearMonthInterval) {
          IntervalDifference(left, right, result);
          return;
        }
        value = TKDBWideInt{TimestampOf(left)} - TimestampOf(right);
      } else {
        const TKDBWideInt a = IsIntervalType(lt) ? TKDBWideInt{IntervalEncoding(left)}
                                                 : CountOf(left) * IntervalUnit(right);
        const TKDBWideInt b = IsIntervalType(rt) ? TKDBWideInt{IntervalEncoding(right)}
                                                 : CountOf(right) * IntervalUnit(left);
        value = sign > 0 ? a + b : a - b;
      }
      // The range is symmetric, so the smallest int32 or int64 is refused as a result.
      const TKDBWideInt limit = result.DataType() == TypeYearMonthInterval
                                    ? TKDBWideInt{std::numeric_limits<int32_t>::max()}
                                    : TKDBWideInt{std::numeric_limits<int64_t>::max()};
      if (value > limit || value < -limit) RaiseRange(result, WideText(value));
      if (result.DataType() == TypeYearMonthInterval) {
        result.SetInteger(static_cast<int32_t>(value));
      } else {
        result.SetBigInt(static_cast<int64_t>(value));
      }
      return;
    }
    default: {
      // Integral results are summed in the wide type, and StoreIntegral then raises out of range.
      // For a SmallInt, 32767 + 1 gives 32768 and raises.
      const TKDBWideInt a = CountOf(left);
      const TKDBWideInt b = CountOf(right);
      StoreIntegral(result, sign > 0 ? a + b : a - b);
      return;
    }
  }
}

// Zero is tested according to each operand type. DivideValues uses this to turn division by zero
// into null.
bool IsZero(const TKDBValue& value) {
  switch (value.DataType()) {
    case TypeFloat:
      return value.GetFloat() == 0.0;
    case TypeDecimal:
      return value.GetDecimal() == 0;
    case TypeYearMonthInterval:
    case TypeDayTimeInterval:
      return CountOf(value) == 0;
    default:
      return value.AsBigInt() == 0;
  }
}

// a / b rounded half away from zero.
TKDBWideInt RoundedQuotient(TKDBWideInt a, TKDBWideInt b) {
  // Half the divisor is added to the magnitude and the quotient is truncated, which rounds halves
  // away from zero. For example, 7/2 gives (7+1)/2 = 4, -7/2 gives -4, and 5/4 gives 1. The
  // divisor must not be zero.
  const bool negative = (a < 0) != (b < 0);
  const TKDBWideInt ua = a < 0 ? -a : a;
  const TKDBWideInt ub = b < 0 ? -b : b;
  const TKDBWideInt q = (ua + ub / 2) / ub;
  return negative ? -q : q;
}

}  // namespace

// --- Storing ---

void StoreIntegral(TKDBValue& result, TKDBWideInt value) {
  // A decimal result gets the count multiplied by kDecimalFactor. An interval result gets the
  // count multiplied by its unit, and the error reports the unscaled count.
  switch (result.DataType()) {
    case TypeSmallInt:
      result.SetSmallInt(Fitted<int16_t>(result, value, value));
      return;
    case TypeInteger:
      result.SetInteger(Fitted<int32_t>(result, value, value));
      return;
    case TypeBigInt:
      result.SetBigInt(Fitted<int64_t>(result, value, value));
      return;
    case TypeFloat:
      result.SetFloat(static_cast<double>(value));
      return;
    case TypeDecimal:
      StoreDecimal(result, value * kDecimalFactor);
      return;
    case TypeBoolean:
      result.SetBoolean(value != 0);
      return;
    case TypeYearMonthInterval:
      result.SetInteger(Fitted<int32_t>(result, value * IntervalUnit(result), value));
      return;
    case TypeDayTimeInterval:
      result.SetBigInt(Fitted<int64_t>(result, value * IntervalUnit(result), value));
      return;
    default:
      result.SetAsBigInt(Fitted<int64_t>(result, value, value));
      return;
  }
}

void StoreFloat(TKDBValue& result, double value) {
  // Infinity and NaN raise before any type is considered.
  if (!std::isfinite(value)) RaiseRange(result, FormatFloat(value));
  switch (result.DataType()) {
    case TypeFloat:
      result.SetFloat(value);
      return;
    case TypeDecimal: {
      int64_t scaled = 0;
      if (DecimalFromFloat(value, scaled) != ctOk) RaiseRange(result, FormatFloat(value));
      result.SetDecimal(RoundDecimal(scaled, result.Scale()));
      return;
    }
    default: {
      const double truncated = std::trunc(value);
      // These bounds are -2^63 and 2^63 as doubles. The upper bound is excluded because 2^63 does
      // not fit int64. Fractions are truncated toward zero first.
      if (truncated < -9.2233720368547758e18 || truncated >= 9.2233720368547758e18) {
        RaiseRange(result, FormatFloat(value));
      }
      StoreIntegral(result, static_cast<int64_t>(truncated));
      return;
    }
  }
}

void StoreDecimal(TKDBValue& result, TKDBWideInt scaled) {
  switch (result.DataType()) {
    case TypeDecimal:
      // The scaled value must fit int64 before rounding to the result's scale. The error shows its
      // whole part.
      if (scaled < std::numeric_limits<int64_t>::min() || scaled > std::numeric_limits<int64_t>::max()) {
        RaiseRange(result, WideText(scaled / kDecimalFactor));
      }
      result.SetDecimal(RoundDecimal(static_cast<int64_t>(scaled), result.Scale()));
      return;
    case TypeFloat:
      result.SetFloat(static_cast<double>(scaled) / kDecimalFactor);
      return;
    default:
      // Integer division drops the fraction toward zero, so 2.5 becomes 2 and -2.5 becomes -2.
      StoreIntegral(result, scaled / kDecimalFactor);
      return;
  }
}

// --- Arithmetic ---

void AddValues(const TKDBValue& left, const TKDBValue& right, TKDBValue& result) {
  AddOrSubtract(left, right, result, 1);
}

void SubtractValues(const TKDBValue& left, const TKDBValue& right, TKDBValue& result) {
  AddOrSubtract(left, right, result, -1);
}

void MultiplyValues(const TKDBValue& left, const TKDBValue& right, TKDBValue& result) {
  switch (result.DataType()) {
    case TypeFloat:
      StoreFloat(result, left.AsFloat() * right.AsFloat());
      return;
    case TypeDecimal:
      StoreDecimal(result,
                   RoundedQuotient(TKDBWideInt{left.AsDecimal()} * TKDBWideInt{right.AsDecimal()}, kDecimalFactor));
      return;
    default:
      StoreIntegral(result, CountOf(left) * CountOf(right));
      return;
  }
}

void DivideValues(const TKDBValue& left, const TKDBValue& right, TKDBValue& result) {
  // A zero divisor yields null rather than an error, for every result type.
  if (IsZero(right)) {
    result.SetIsNull(true);
    return;
  }
  switch (result.DataType()) {
    case TypeFloat:
      StoreFloat(result, left.AsFloat() / right.AsFloat());
      return;
    case TypeDecimal:
      // The dividend is scaled up first so that the quotient keeps the decimal scale.
      StoreDecimal(result, RoundedQuotient(TKDBWideInt{left.AsDecimal()} * kDecimalFactor, right.AsDecimal()));
      return;
    default:
      // Integer quotients truncate toward zero, so -7 / 2 gives -3.
      StoreIntegral(result, CountOf(left) / CountOf(right));
      return;
  }
}

void ModValues(const TKDBValue& left, const TKDBValue& right, TKDBValue& result) {
  const TKDBWideInt divisor = CountOf(right);
  // As in DivideValues, a zero divisor gives null. For example, -7 mod 3 is -1.
  if (divisor == 0) {
    result.SetIsNull(true);
    return;
  }
  const TKDBWideInt dividend = CountOf(left);
  // Counts fit 64 bits; x % -1 is 0 (and would trap for the smallest BigInt).
  const int64_t remainder =
      divisor == -1 ? 0 : static_cast<int64_t>(dividend) % static_cast<int64_t>(divisor);  // dividend's sign
  StoreIntegral(result, remainder);
}

void NegateValue(const TKDBValue& operand, TKDBValue& result) {
  switch (result.DataType()) {
    case TypeFloat:
      StoreFloat(result, -operand.AsFloat());
      return;
    case TypeDecimal:
      // The negation is done in the wide type, and StoreDecimal then range-checks it.
      StoreDecimal(result, -TKDBWideInt{operand.AsDecimal()});
      return;
    case TypeYearMonthInterval:
      // Interval encodings are negated directly. The smallest value has no positive counterpart,
      // so it raises.
      if (operand.GetInteger() == std::numeric_limits<int32_t>::min()) RaiseRange(result, operand.AsString());
      result.SetInteger(-operand.GetInteger());
      return;
    case TypeDayTimeInterval:
      if (operand.GetBigInt() == std::numeric_limits<int64_t>::min()) RaiseRange(result, operand.AsString());
      result.SetBigInt(-operand.GetBigInt());
      return;
    default:
      StoreIntegral(result, -CountOf(operand));
      return;
  }
}

void IntervalDifference(const TKDBValue& left, const TKDBValue& right, TKDBValue& result) {
  // Only the year and month fields count, and days are ignored, so 2024-01-31 to 2024-02-01 gives
  // 1 month.
  if (result.DataType() == TypeYearMonthInterval) {
    int32_t y1 = 0, m1 = 0, d1 = 0, y2 = 0, m2 = 0, d2 = 0;
    DecodeDayNumber(static_cast<int32_t>(FloorDivide(TimestampOf(left), kMillisecondsPerDay)), y1, m1, d1);
    DecodeDayNumber(static_cast<int32_t>(FloorDivide(TimestampOf(right), kMillisecondsPerDay)), y2, m2, d2);
    const int32_t months = (y1 * 12 + m1) - (y2 * 12 + m2);
    const int32_t unit = static_cast<int32_t>(IntervalUnit(result));
    // Truncates toward zero to a multiple of the result's unit. With a unit of 12, 14 gives 12 and
    // -14 gives -12.
    result.SetInteger(months - months % unit);
    return;
  }
  const int64_t difference = TimestampOf(left) - TimestampOf(right);
  const int64_t unit = IntervalUnit(result);
  // The same truncation is applied to the millisecond difference using the day-time unit.
  result.SetBigInt(difference - difference % unit);
}

}  // namespace kdb
