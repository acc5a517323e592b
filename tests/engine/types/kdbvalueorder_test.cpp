// The order of values: sorting and keys (TKDBValue::Compare) and comparison operators
// (CompareOperands) give the same order for the same pair, mixed types included.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/types/types_test_util.h"
#include "types/kdbvalue.h"
#include "types/kdbvalueorder.h"

namespace kdb::testing {
namespace {

const TKDBTypeDescriptor kSmall = MakeType(TypeSmallInt);
const TKDBTypeDescriptor kInt = MakeType(TypeInteger);
const TKDBTypeDescriptor kBig = MakeType(TypeBigInt);
const TKDBTypeDescriptor kFloat = MakeType(TypeFloat);
const TKDBTypeDescriptor kDec = MakeType(TypeDecimal, 0, 0, 4);
const TKDBTypeDescriptor kDec0 = MakeType(TypeDecimal, 0, 0, 0);
const TKDBTypeDescriptor kBool = MakeType(TypeBoolean);
const TKDBTypeDescriptor kDate = MakeType(TypeDate);
const TKDBTypeDescriptor kStamp = MakeType(TypeTimestamp);
const TKDBTypeDescriptor kDays = MakeType(TypeDayTimeInterval, kIntervalDay);
const TKDBTypeDescriptor kHours = MakeType(TypeDayTimeInterval, kIntervalHour);
const TKDBTypeDescriptor kYears = MakeType(TypeYearMonthInterval, kIntervalYear);
const TKDBTypeDescriptor kVarChar = MakeType(TypeCharacter, SubtypeVarying, 20);
const TKDBTypeDescriptor kClob = MakeType(TypeLob, SubtypeClob);

struct TOrderCase {
  TKDBTypeDescriptor left_type;
  const char* left;  // nullptr: NULL
  TKDBTypeDescriptor right_type;
  const char* right;
  int order;  // with NULL: as NULL orders in sorting (before everything, equal to NULL)
};

std::unique_ptr<TKDBValue> Make(const TKDBTypeDescriptor& type, const char* text) {
  auto value = std::make_unique<TKDBContainedValue>(type);
  if (text != nullptr) value->SetAsString(text);
  return value;
}

TEST(ValueOrderTest, SortingAndOperatorsGiveOneOrder) {
  const std::vector<TOrderCase> cases = {
      // An integer against a Float: exact, the Float is not cut to the integer's type.
      {kInt, "3", kFloat, "3.5", -1},
      {kInt, "4", kFloat, "3.5", 1},
      {kInt, "-3", kFloat, "-3.5", 1},
      {kInt, "3", kFloat, "3", 0},
      {kInt, "2147483647", kFloat, "1e300", -1},
      {kSmall, "-1", kFloat, "-1e300", 1},
      // Beyond 2^53 a BigInt is not rounded to its nearest Float.
      {kBig, "9007199254740993", kFloat, "9007199254740992", 1},
      {kBig, "9007199254740991", kFloat, "9007199254740992", -1},
      {kBig, "9223372036854775807", kFloat, "9223372036854775807", -1},  // the Float is 2^63
      {kBig, "-9223372036854775808", kFloat, "-9223372036854775808", 0},
      // A Decimal against a Float as Floats: DECIMAL 0.1 equals the Float literal 0.1.
      {kDec, "0.1", kFloat, "0.1", 0},
      {kDec, "2", kFloat, "2.001", -1},
      {kDec, "-0.4999", kFloat, "-0.5", 1},
      // Integers and Decimals exactly, whatever the left's type or scale can hold.
      {kSmall, "7", kBig, "7", 0},
      {kSmall, "-32768", kBig, "100000", -1},
      {kInt, "3", kDec, "3.0001", -1},
      {kDec0, "3", kDec, "3.0001", -1},
      {kBig, "9223372036854775807", kDec, "1", 1},
      {kBool, "TRUE", kInt, "1", 0},
      {kBool, "FALSE", kInt, "2", -1},
      // A Date is its midnight against a Timestamp.
      {kDate, "2024-03-07", kStamp, "2024-03-07 00:00:01", -1},
      {kDate, "2024-03-07", kStamp, "2024-03-07 00:00", 0},
      // Intervals by their milliseconds or months; an integer as a count of the smallest field.
      {kDays, "1", kHours, "24", 0},
      {kDays, "-1", kHours, "-23", -1},
      {kInt, "2", kDays, "2", 0},
      {kYears, "1", kInt, "2", -1},
      {kVarChar, "abc", kClob, "abc  ", 0},
      {kVarChar, "abd", kClob, "abc", 1},
      // NULL: first in sorting; unknown for operators under standard NULL behaviour.
      {kInt, nullptr, kFloat, "-1e300", -1},
      {kFloat, nullptr, kBig, nullptr, 0},
  };
  for (const TOrderCase& c : cases) {
    const std::unique_ptr<TKDBValue> left_value = Make(c.left_type, c.left);
    const std::unique_ptr<TKDBValue> right_value = Make(c.right_type, c.right);
    const TKDBValue& left = *left_value;
    const TKDBValue& right = *right_value;
    const std::string shown = std::string(c.left ? c.left : "NULL") + " (" + left.Type().Name() + ") vs " +
                              (c.right ? c.right : "NULL") + " (" + right.Type().Name() + ")";
    EXPECT_EQ(left.Compare(right, 0, left.Collation(), false), c.order) << shown;
    EXPECT_EQ(right.Compare(left, 0, right.Collation(), false), -c.order) << shown << ", swapped";
    EXPECT_EQ(CompareOperands(left, right, false), c.order) << shown;
    EXPECT_EQ(CompareOperands(right, left, false), -c.order) << shown << ", swapped";
    const bool has_null = c.left == nullptr || c.right == nullptr;
    EXPECT_EQ(CompareOperands(left, right, true), has_null ? std::nullopt : std::optional<int>(c.order)) << shown;
  }
}

}  // namespace
}  // namespace kdb::testing
