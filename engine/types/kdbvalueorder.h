// The order of values. Comparison operators in expressions, sorting and index keys all compare two
// values through TKDBValue::Compare or CompareOperands, which apply the one rule below, so that a
// condition selects the same rows whether a scan or an index answers it.
//
// Values of one type compare by that type's own order: texts under a collation with trailing blanks
// ignored, binary data byte by byte and then by length, FALSE before TRUE, numbers, dates, times and
// intervals by value. Values of different types:
//  - numbers by their value: SmallInt, Integer, BigInt and Decimal exactly against each other; an
//    integer against a Float exactly, neither rounded (a BigInt beyond 2^53 is not taken for its
//    nearest Float); a Decimal against a Float as Floats, the decimal rounded to the nearest double
//    (so DECIMAL 0.1 equals the literal 0.1, which is a Float);
//  - a text against a CLOB as texts;
//  - a Boolean against an integer as 0 or 1;
//  - a Date against a Timestamp as timestamps (a date is its midnight);
//  - two intervals of one kind by their months or milliseconds whatever their fields; an interval
//    against an integer as a count of the interval's smallest field;
//  - any other pair (for example a text against a number): the right value converted to the left
//    value's type, raising code 1011 when it does not convert.
// NULL is not a value of the order: TKDBValue::Compare puts it before everything else (and equal to
// NULL), CompareOperands makes the result unknown under standard NULL behaviour.
#pragma once

#include <cstdint>
#include <optional>

#include "types/kdbvalue.h"

namespace kdb {

// Wide intermediate for integer and decimal arithmetic and comparison, so that no sum, product or
// decimal rescaling overflows before it is checked.
__extension__ typedef __int128 TKDBWideInt;

// -1, 0 or 1 as `a` orders before, with or after `b`.
template <typename T>
int ThreeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The order of two values of which at least one is NULL: NULL equals NULL and precedes every value.
inline int NullOrder(bool left_null, bool right_null) {
  return left_null == right_null ? 0 : (left_null ? -1 : 1);
}

// Compares two values, neither NULL, by the rule above; texts under `collation`, `case_insensitive`
// folding case whatever the collation says, a `partial_length` above 0 limiting both texts to that
// many characters.
int CompareNonNullValues(const TKDBValue& left, const TKDBValue& right, int32_t collation, bool case_insensitive,
                         int32_t partial_length);

// Compares two operands for a comparison operator under the left operand's collation. With standard
// NULL behaviour a NULL operand makes the result unknown (empty); without it NULL takes part as a value
// that equals NULL and is smaller than every other value.
std::optional<int> CompareOperands(const TKDBValue& left, const TKDBValue& right, bool standard_null_behavior,
                                   bool case_insensitive = false);

// --- Readings the order and the arithmetic share ---
// The unit (in months or milliseconds) of an interval's smallest field.
int64_t IntervalUnit(const TKDBValue& value);
// The raw encoding of an interval: months or milliseconds.
int64_t IntervalEncoding(const TKDBValue& value);
// An integral or Boolean value as a count (TRUE is 1), an interval as a count of its smallest field;
// other types converted to BigInt.
TKDBWideInt CountOf(const TKDBValue& value);
// A Date, Time or Timestamp as milliseconds on the timestamp scale (a Time has day number 0); other
// types converted to Timestamp.
int64_t TimestampOf(const TKDBValue& value);

}  // namespace kdb
