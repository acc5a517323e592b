/*
 * Implements the value order: same-type pairs go to CompareSameType, mixed numbers to
 * CompareNumbers, and CompareNonNullValues tries each cross-type rule in turn before converting
 * the right value to the left value's type. TKDBValue::Compare and CompareOperands settle NULL
 * first and pass non-NULL pairs on, Compare with the caller's collation and CompareOperands with
 * the left value's. IntervalUnit, IntervalEncoding, CountOf and TimestampOf turn intervals,
 * Booleans and dates into the integers those cross-type rules compare.
 */
#include "types/kdbvalueorder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "frame/kdbdatetime.h"
#include "types/kdbcollation.h"

namespace kdb {

namespace {

bool IsText(const TKDBValue& value) { return IsTextType(value.DataType(), value.Subtype()); }

// Two values of one data type (and, for LOBs, one subtype) by the type's own order.
int CompareSameType(const TKDBValue& left, const TKDBValue& right, int32_t collation, bool case_insensitive,
                    int32_t partial_length) {
  // The caller has already matched data types, and for LOBs subtypes, so both sides are read with
  // the same getter.
  switch (left.DataType()) {
    case TypeCharacter:
      return CompareCollated(left.GetStringBuffer(), right.GetStringBuffer(), collation, case_insensitive,
                             partial_length);
    case TypeLob:
      if (left.Subtype() == SubtypeClob) {
        return CompareCollated(left.GetStringBuffer(), right.GetStringBuffer(), collation, case_insensitive,
                               partial_length);
      }
      // LOBs other than CLOB fall through to the byte comparison of binary data.
      [[fallthrough]];
    case TypeBinary: {
      const std::span<const uint8_t> a = left.GetBytesBuffer();
      const std::span<const uint8_t> b = right.GetBytesBuffer();
      const size_t common = std::min(a.size(), b.size());
      // memcmp is skipped when a side is empty, since its span may hold no data pointer; on a tied
      // common prefix the shorter value comes first, so "AB" orders before "ABC".
      const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
      if (order != 0) return order < 0 ? -1 : 1;
      return ThreeWay(a.size(), b.size());
    }
    case TypeBoolean:
      return ThreeWay(left.GetBoolean(), right.GetBoolean());
    case TypeSmallInt:
      return ThreeWay(left.GetSmallInt(), right.GetSmallInt());
    case TypeInteger:
    case TypeDate:
    case TypeTime:
    case TypeYearMonthInterval:  // months, whatever the fields
      return ThreeWay(left.GetInteger(), right.GetInteger());
    case TypeBigInt:
    case TypeTimestamp:
    case TypeDayTimeInterval:  // milliseconds, whatever the fields
      return ThreeWay(left.GetBigInt(), right.GetBigInt());
    case TypeFloat:
      return ThreeWay(left.GetFloat(), right.GetFloat());
    case TypeDecimal:
      return ThreeWay(left.GetDecimal(), right.GetDecimal());
    default:
      return 0;
  }
}

int64_t IntegerOf(const TKDBValue& value) {
  switch (value.DataType()) {
    case TypeSmallInt:
      return value.GetSmallInt();
    case TypeInteger:
      return value.GetInteger();
    default:
      return value.GetBigInt();
  }
}

// An integer or Decimal on the decimal scale (count of 1/10000).
TKDBWideInt ScaledOf(const TKDBValue& value) {
  if (value.DataType() == TypeDecimal) return value.GetDecimal();
  // Multiplied in the wide type so the largest BigInt cannot overflow; the integer 3 becomes 30000
  // and equals DECIMAL 3.0000.
  return TKDBWideInt{IntegerOf(value)} * kDecimalFactor;
}

// The exact order of an integer and a double. NaN orders like it does against another double: equal.
int CompareIntegerWithFloat(int64_t integer, double number) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // Doubles at or above 2^63 exceed every int64 and those below -2^63 fall under all; -2^63 itself
  // converts exactly below.
  if (std::isnan(number)) return 0;
  if (number >= kTwoTo63) return -1;
  if (number < -kTwoTo63) return 1;
  // The whole part lies in [-2^63, 2^63) and converts exactly; the fraction decides a tie.
  const double whole = std::trunc(number);
  const int64_t whole_integer = static_cast<int64_t>(whole);
  if (integer != whole_integer) return integer < whole_integer ? -1 : 1;
  // When the integer equals the whole part, a positive fraction puts it first: 5 against 5.5 gives
  // -1, while -5 against -5.5 sees -0.5 and gives 1.
  return ThreeWay(0.0, number - whole);
}

// Two numbers of different types.
int CompareNumbers(const TKDBValue& left, const TKDBValue& right) {
  const int32_t lt = left.DataType();
  const int32_t rt = right.DataType();
  if (lt == TypeFloat || rt == TypeFloat) {
    // Float is tested first, so a Decimal meets a Float as two doubles through AsFloat.
    if (lt == TypeDecimal || rt == TypeDecimal) return ThreeWay(left.AsFloat(), right.AsFloat());
    // The operands are swapped for the call, so the result is negated.
    if (lt == TypeFloat) return -CompareIntegerWithFloat(IntegerOf(right), left.GetFloat());
    return CompareIntegerWithFloat(IntegerOf(left), right.GetFloat());
  }
  if (lt == TypeDecimal || rt == TypeDecimal) return ThreeWay(ScaledOf(left), ScaledOf(right));
  return ThreeWay(IntegerOf(left), IntegerOf(right));
}

bool IsDateOrTimestamp(int32_t data_type) { return data_type == TypeDate || data_type == TypeTimestamp; }

}  // namespace

int CompareNonNullValues(const TKDBValue& left, const TKDBValue& right, int32_t collation, bool case_insensitive,
                         int32_t partial_length) {
  const int32_t lt = left.DataType();
  const int32_t rt = right.DataType();
  // A CLOB and a BLOB share TypeLob but not a subtype, so they skip the same-type path.
  if (lt == rt && (lt != TypeLob || left.Subtype() == right.Subtype())) {
    return CompareSameType(left, right, collation, case_insensitive, partial_length);
  }
  // The rules are tried in this order and the first that fits decides.
  if (IsNumberType(lt) && IsNumberType(rt)) return CompareNumbers(left, right);
  if (IsText(left) && IsText(right)) {
    return CompareCollated(left.GetStringBuffer(), right.GetStringBuffer(), collation, case_insensitive,
                           partial_length);
  }
  if ((lt == TypeBoolean && IsIntegerType(rt)) || (IsIntegerType(lt) && rt == TypeBoolean)) {
    // TRUE counts as 1, so TRUE equals the integer 1 and FALSE equals 0.
    return ThreeWay(CountOf(left), CountOf(right));
  }
  if (IsDateOrTimestamp(lt) && IsDateOrTimestamp(rt)) return ThreeWay(TimestampOf(left), TimestampOf(right));
  if (IsIntervalType(lt) && IsIntegerType(rt)) {
    // Example: an interval holding 172800000 ms with an IntervalUnit of 86400000 equals the
    // integer 2; the product is taken in the wide type.
    return ThreeWay(TKDBWideInt{IntervalEncoding(left)}, CountOf(right) * IntervalUnit(left));
  }
  if (IsIntegerType(lt) && IsIntervalType(rt)) {
    return ThreeWay(CountOf(left) * IntervalUnit(right), TKDBWideInt{IntervalEncoding(right)});
  }
  // The converted copy keeps all four decimal places: comparison does not round to the left's scale.
  TKDBTypeDescriptor type = left.Type();
  type.SetScale(kMaxDecimalScale);
  // The copy holds the right value in the left value's type, so CompareSameType can read both
  // sides alike.
  TKDBContainedValue converted(type);
  converted.Assign(right);
  return CompareSameType(left, converted, collation, case_insensitive, partial_length);
}

int TKDBValue::Compare(const TKDBValue& other, int32_t partial_length, int32_t collation,
                       bool case_insensitive) const {
  const bool this_null = GetIsNull();
  const bool other_null = other.GetIsNull();
  // NullOrder puts NULL before any value and equal to NULL, whatever the other side's type.
  if (this_null || other_null) return NullOrder(this_null, other_null);
  return CompareNonNullValues(*this, other, collation, case_insensitive, partial_length);
}

std::optional<int> CompareOperands(const TKDBValue& left, const TKDBValue& right, bool standard_null_behavior,
                                   bool case_insensitive) {
  const bool left_null = left.GetIsNull();
  const bool right_null = right.GetIsNull();
  if (left_null || right_null) {
    if (standard_null_behavior) return std::nullopt;
    return NullOrder(left_null, right_null);
  }
  // partial_length 0 sets no limit, so operators compare whole texts.
  return CompareNonNullValues(left, right, left.Collation(), case_insensitive, 0);
}

// --- Readings ---

int64_t IntervalUnit(const TKDBValue& value) {
  // A YEAR-only interval counts years, a unit of 12 months; any other year-month interval counts
  // months.
  if (value.DataType() == TypeYearMonthInterval) return value.Subtype() == kIntervalYear ? 12 : 1;
  const int64_t unit = DayTimeUnit(value.Subtype());
  // A unit of 0 falls back to 1, so CountOf never divides by zero.
  return unit == 0 ? 1 : unit;
}

int64_t IntervalEncoding(const TKDBValue& value) {
  return value.DataType() == TypeYearMonthInterval ? value.GetInteger() : value.GetBigInt();
}

TKDBWideInt CountOf(const TKDBValue& value) {
  switch (value.DataType()) {
    case TypeYearMonthInterval:
    case TypeDayTimeInterval:
      // Division truncates toward zero: 90000000 ms over a unit of 86400000 counts as 1.
      return IntervalEncoding(value) / IntervalUnit(value);
    case TypeBoolean:
      return value.GetBoolean() ? 1 : 0;
    case TypeSmallInt:
      return value.GetSmallInt();
    case TypeInteger:
      return value.GetInteger();
    case TypeBigInt:
      return value.GetBigInt();
    default:
      return value.AsBigInt();
  }
}

int64_t TimestampOf(const TKDBValue& value) {
  switch (value.DataType()) {
    case TypeDate:
      // Widened before multiplying by the day length; day number 1 gives 86400000.
      return int64_t{value.GetInteger()} * kMillisecondsPerDay;
    case TypeTime:
      return value.GetInteger();
    default:
      return value.AsTimestamp();
  }
}

}  // namespace kdb
