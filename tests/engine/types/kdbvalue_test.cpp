/*
 * Checks TKDBContainedValue and its relatives: nulls, conversions through the setters and As
 * accessors, the stream form, and ordering through Compare and CompareOperands. A failed
 * conversion raises error 1011, with the value and a reason in the message, and leaves the old
 * content in place. Decimals are held as integers scaled by 10^4 and rounded to the type's scale.
 * Timestamps and day-time intervals count milliseconds, and year-month intervals count months.
 * Nulls order below every value, unless the standard operand mode makes the result unknown.
 */
#include "types/kdbvalue.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "frame/kdbdatetime.h"
#include "frame/kdberror.h"
#include "types/kdbcollation.h"
#include "types/kdbvalueorder.h"

#include "engine/test_errors.h"
#include "engine/types/types_test_util.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::MakeType;

// A new value starts null and reads as its type's empty form: 0 or "0" for a number, "" for text,
// with a data size of 0. Clear differs from null: it leaves a non-null empty value, which a
// boolean shows as FALSE.
TEST(ValueTest, NullReadsAsTheEmptyValueOfItsType) {
  TKDBContainedValue value(MakeType(TypeInteger));
  EXPECT_TRUE(value.GetIsNull());
  EXPECT_EQ(value.AsInteger(), 0);
  value.SetAsInteger(42);
  EXPECT_FALSE(value.GetIsNull());
  value.SetIsNull(true);
  EXPECT_EQ(value.AsInteger(), 0);
  EXPECT_EQ(value.AsString(), "0");
  EXPECT_EQ(value.GetDataSize(), 0);

  TKDBContainedValue text(MakeType(TypeCharacter, 0, 10));
  text.SetAsString("abc");
  text.SetIsNull(true);
  EXPECT_EQ(text.AsString(), "");
  text.Clear();
  EXPECT_FALSE(text.GetIsNull());
  EXPECT_EQ(text.AsString(), "");

  TKDBContainedValue flag(MakeType(TypeBoolean));
  flag.Clear();
  EXPECT_FALSE(flag.GetIsNull());
  EXPECT_EQ(flag.AsString(), "FALSE");
}

// Assign converts the source text into the target type. Assigning a null makes the target null but
// keeps the target's own type.
TEST(ValueTest, AssignCopiesNullAndConverts) {
  TKDBContainedValue source(MakeType(TypeCharacter));
  source.SetAsString("123");
  TKDBContainedValue target(MakeType(TypeBigInt));
  target.Assign(source);
  EXPECT_EQ(target.GetBigInt(), 123);
  source.SetIsNull(true);
  target.Assign(source);
  EXPECT_TRUE(target.GetIsNull());
  EXPECT_EQ(target.DataType(), TypeBigInt);
}

// Every type through the stream form and back into a fresh value of the same type.
TEST(ValueTest, StreamFormRoundTripsEveryType) {
  // Variable-length types write a 4-byte length and then their bytes, so the 12-byte text gives 4
  // + 12. Fixed types write 1 to 8 bytes. A null writes only its flag byte, hence the expected
  // size 1 + bytes + 1 for the two values.
  struct Case {
    TKDBTypeDescriptor type;
    std::function<void(TKDBValue&)> fill;
    int64_t bytes;  // stream bytes after the NULL flag
  };
  // The blob includes 0 and 0xFF, so raw bytes must survive unchanged.
  const std::vector<uint8_t> blob{0, 1, 2, 0xFF};
  const Case cases[] = {
      {MakeType(TypeCharacter, 0, 20), [](TKDBValue& v) { v.SetAsString("caf\xE9 au lait"); }, 4 + 12},
      {MakeType(TypeBinary, 0, 8), [&](TKDBValue& v) { v.SetBytes(blob); }, 4 + 4},
      {MakeType(TypeLob), [&](TKDBValue& v) { v.SetBytes(blob); }, 4 + 4},
      {MakeType(TypeLob, SubtypeClob), [](TKDBValue& v) { v.SetAsString("long text"); }, 4 + 9},
      {MakeType(TypeBoolean), [](TKDBValue& v) { v.SetAsBoolean(true); }, 1},
      {MakeType(TypeSmallInt), [](TKDBValue& v) { v.SetAsSmallInt(-32768); }, 2},
      {MakeType(TypeInteger), [](TKDBValue& v) { v.SetAsInteger(-7); }, 4},
      {MakeType(TypeBigInt), [](TKDBValue& v) { v.SetAsBigInt(std::numeric_limits<int64_t>::min()); }, 8},
      {MakeType(TypeFloat), [](TKDBValue& v) { v.SetAsFloat(-0.1); }, 8},
      {MakeType(TypeDecimal, 0, 0, 4), [](TKDBValue& v) { v.SetAsString("-12.3456"); }, 8},
      {MakeType(TypeDate), [](TKDBValue& v) { v.SetAsString("2024-02-29"); }, 4},
      {MakeType(TypeTime), [](TKDBValue& v) { v.SetAsString("23:59:59.999"); }, 4},
      {MakeType(TypeTimestamp), [](TKDBValue& v) { v.SetAsString("2024-02-29 10:00:05.500"); }, 8},
      {MakeType(TypeYearMonthInterval, 6), [](TKDBValue& v) { v.SetAsString("-1-02"); }, 4},
      {MakeType(TypeDayTimeInterval, 248), [](TKDBValue& v) { v.SetAsString("3 4:05:06.007"); }, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type.Name());
    TKDBContainedValue original(c.type);
    c.fill(original);
    TKDBContainedValue null_value(c.type);
    TKDBMemoryStream stream;
    original.WriteToStream(stream);
    null_value.WriteToStream(stream);
    EXPECT_EQ(stream.GetSize(), 1 + c.bytes + 1);

    stream.SetPosition(0);
    TKDBContainedValue back(c.type);
    TKDBContainedValue back_null(c.type);
    // Clear makes back_null non-null first, so its null state can only come from the stream.
    back_null.Clear();
    back.ReadFromStream(stream);
    back_null.ReadFromStream(stream);
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
    EXPECT_FALSE(back.GetIsNull());
    EXPECT_EQ(back.Compare(original, 0, 0, false), 0);
    EXPECT_EQ(back.AsString(), original.AsString());
    EXPECT_TRUE(back_null.GetIsNull());
  }
}

// The flag byte is 0 for a value and 1 for null. The value 0x01020304 follows it in little-endian
// order: 4, 3, 2, 1.
TEST(ValueTest, StreamBytesAreLittleEndianAfterTheFlag) {
  TKDBContainedValue value(MakeType(TypeInteger));
  value.SetAsInteger(0x01020304);
  TKDBMemoryStream stream;
  value.WriteToStream(stream);
  value.SetIsNull(true);
  value.WriteToStream(stream);
  const std::vector<uint8_t> expected{0, 4, 3, 2, 1, 1};
  EXPECT_EQ(std::vector<uint8_t>(stream.Data(), stream.Data() + stream.GetSize()), expected);
}

// The stream carries the sender's value, and the receiver rounds it to its own scale. 1.2350 at
// scale 2 becomes 1.24, held scaled by 10^4 as 12400.
TEST(ValueTest, DecimalStreamRoundsToTheReceiversScale) {
  TKDBContainedValue sender(MakeType(TypeDecimal, 0, 0, 4));
  sender.SetAsString("1.2350");
  TKDBMemoryStream stream;
  sender.WriteToStream(stream);
  stream.SetPosition(0);
  TKDBContainedValue receiver(MakeType(TypeDecimal, 0, 0, 2));
  receiver.ReadFromStream(stream);
  EXPECT_EQ(receiver.GetDecimal(), 12400);
  EXPECT_EQ(receiver.AsString(), "1.24");
}

// Each message reads "An error occurred with the value X (reason)". The cases refuse a leading
// plus, a fraction for an integer, a day that does not exist, "yes" for a boolean and
// non-hexadecimal text for a binary.
TEST(ValueTest, ConversionFailuresRaise1011WithTheirReason) {
  struct Case {
    TKDBTypeDescriptor type;
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {MakeType(TypeSmallInt), "40000",
       "An error occurred with the value 40000 (The value is out of the range of permissible values for "
       "the SmallInt type)"},
      {MakeType(TypeInteger), "+5", "An error occurred with the value +5 (A conversion error occurred)"},
      {MakeType(TypeInteger), "1.5", "An error occurred with the value 1.5 (A conversion error occurred)"},
      {MakeType(TypeDate), "2024-02-30",
       "An error occurred with the value 2024-02-30 (A conversion error occurred)"},
      {MakeType(TypeBoolean), "yes", "An error occurred with the value yes (A conversion error occurred)"},
      {MakeType(TypeBinary), "ABC", "An error occurred with the value ABC (A conversion error occurred)"},
      {MakeType(TypeDayTimeInterval, 192), "5",
       "An error occurred with the value 5 (A conversion error occurred)"},
  };
  for (const Case& c : cases) {
    TKDBContainedValue value(c.type);
    // Clear makes the value non-null, so the check that a failure keeps the content has something
    // to compare.
    value.Clear();
    const std::string before = value.AsString();
    EXPECT_EQ(ErrorOf([&] { value.SetAsString(c.text); }), std::make_pair(1011, std::string(c.message)))
        << c.text;
    EXPECT_EQ(value.AsString(), before) << "a failed assignment keeps the old content";
  }
  // Numeric setters raise the same code as text does: 40000 overflows SmallInt, and a number does
  // not become a date.
  TKDBContainedValue smallint(MakeType(TypeSmallInt));
  EXPECT_EQ(ErrorOf([&] { smallint.SetAsInteger(40000); }).first, 1011);
  TKDBContainedValue date(MakeType(TypeDate));
  EXPECT_EQ(ErrorOf([&] { date.SetAsInteger(5); }).second,
            "An error occurred with the value 5 (A conversion error occurred)");
}

// Floats and decimals truncate toward zero. 3.9 gives 3, and -3.9999, raw -39999, gives -3. A true
// boolean gives 1.
TEST(ValueTest, NumbersConvertTowardZeroAndCheckTheirRange) {
  TKDBContainedValue integer(MakeType(TypeInteger));
  integer.SetAsFloat(3.9);
  EXPECT_EQ(integer.GetInteger(), 3);
  integer.SetAsFloat(-3.9);
  EXPECT_EQ(integer.GetInteger(), -3);
  integer.SetAsDecimal(-39999);  // -3.9999
  EXPECT_EQ(integer.GetInteger(), -3);
  integer.SetAsString("-0");
  EXPECT_EQ(integer.GetInteger(), 0);
  integer.SetAsBoolean(true);
  EXPECT_EQ(integer.GetInteger(), 1);
  // 1e10 is above the Integer range and NaN has no integer value. Both fail and leave the earlier
  // 1.
  EXPECT_EQ(ErrorOf([&] { integer.SetAsFloat(1e10); }).first, 1011);
  EXPECT_EQ(ErrorOf([&] { integer.SetAsFloat(std::numeric_limits<double>::quiet_NaN()); }).first, 1011);
  EXPECT_EQ(integer.GetInteger(), 1);

  TKDBContainedValue big(MakeType(TypeBigInt));
  // 9.3e18 exceeds the largest int64, about 9.22e18, while the smallest int64 still parses from
  // text.
  EXPECT_EQ(ErrorOf([&] { big.SetAsFloat(9.3e18); }).first, 1011);
  big.SetAsString("-9223372036854775808");
  EXPECT_EQ(big.GetBigInt(), std::numeric_limits<int64_t>::min());

  // Fixed binary of exactly the target's size holds the native bytes.
  TKDBContainedValue bytes(MakeType(TypeBinary, SubtypeFixed, 2));
  // The bytes are read little-endian: 0xFE 0xFF becomes 0xFFFE, which is -2. Reading the same two
  // bytes as a 4-byte integer fails.
  bytes.SetBytes(std::vector<uint8_t>{0xFE, 0xFF});
  EXPECT_EQ(bytes.AsSmallInt(), -2);
  EXPECT_EQ(ErrorOf([&] { (void)bytes.AsInteger(); }).first, 1011);
}

// Text rounds to the scale: "1.23456" becomes 1.23, raw 12300. An integer shows every scale digit,
// so 7 reads "7.00". At scale 0, "2.5" rounds up to 3. The largest int64 overflows once it is
// scaled by 10^4.
TEST(ValueTest, DecimalsKeepTheirScale) {
  TKDBContainedValue money(MakeType(TypeDecimal, 0, 0, 2));
  money.SetAsString("1.23456");
  EXPECT_EQ(money.GetDecimal(), 12300);
  EXPECT_EQ(money.AsString(), "1.23");
  money.SetAsFloat(-2.675);  // held a hair closer to zero; rounded to four places first, then two
  EXPECT_EQ(money.AsString(), "-2.68");
  money.SetAsInteger(7);
  EXPECT_EQ(money.AsString(), "7.00");
  EXPECT_DOUBLE_EQ(money.AsFloat(), 7.0);
  TKDBContainedValue whole(MakeType(TypeDecimal));
  whole.SetAsString("2.5");
  EXPECT_EQ(whole.AsString(), "3");
  EXPECT_EQ(ErrorOf([&] { whole.SetAsBigInt(std::numeric_limits<int64_t>::max()); }).first, 1011);
}

// Only TKDBCastContainedValue enforces the declared length. A 4-byte text against length 3 fails
// with the truncation reason, and "abc" stays.
TEST(ValueTest, DeclaredLengthsRefuseLongerTexts) {
  TKDBCastContainedValue cast(MakeType(TypeCharacter, 0, 3));
  cast.SetAsString("abc");
  EXPECT_EQ(ErrorOf([&] { cast.SetAsString("abcd"); }),
            std::make_pair(1011, std::string("An error occurred with the value abcd (The value would result "
                                             "in truncation)")));
  EXPECT_EQ(cast.AsString(), "abc");
  TKDBCastContainedValue byte(MakeType(TypeBinary, 0, 1));
  EXPECT_EQ(ErrorOf([&] { byte.SetAsBytes(std::vector<uint8_t>{1, 2}); }).first, 1011);

  TKDBContainedValue plain(MakeType(TypeCharacter, 0, 3));
  plain.SetAsString("abcdef");  // a plain value has no declared length
  EXPECT_EQ(plain.AsString(), "abcdef");

  // The GUID subtype replaces the declared length 5 with 38, the length of the braced form.
  TKDBCastContainedValue guid(MakeType(TypeCharacter, SubtypeGuid, 5));
  EXPECT_EQ(guid.Type().Length(), 38);
  guid.SetAsString("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(guid.GetLength(), 38);
}

// A timestamp splits into its date and its time, and the time keeps its milliseconds. A date
// becomes a timestamp at midnight. A time becomes one on a zero date, so the raw value is 10 h
// plus 5.5 s, which is 36005500 ms. A date has no integer form and no time form.
TEST(ValueTest, TemporalConversions) {
  TKDBContainedValue stamp(MakeType(TypeTimestamp));
  stamp.SetAsString("2024-02-29 10:00:05.5");
  TKDBContainedValue date(MakeType(TypeDate));
  date.Assign(stamp);
  EXPECT_EQ(date.AsString(), "2024-02-29");
  TKDBContainedValue time(MakeType(TypeTime));
  time.Assign(stamp);
  EXPECT_EQ(time.AsString(), "10:00:05.500");
  stamp.Assign(date);
  EXPECT_EQ(stamp.AsString(), "2024-02-29 00:00");
  stamp.Assign(time);
  EXPECT_EQ(stamp.GetBigInt(), 36005500);
  TKDBContainedValue text(MakeType(TypeCharacter));
  text.Assign(date);
  EXPECT_EQ(text.GetString(), "2024-02-29");
  EXPECT_EQ(ErrorOf([&] { (void)date.AsInteger(); }).first, 1011);
  EXPECT_EQ(ErrorOf([&] { time.Assign(date); }).first, 1011);
}

// Year-month values hold months. Assigning 14 months to the year qualifier keeps whole years, 12
// months, shown as "1".
TEST(ValueTest, IntervalsReexpressInTheTargetQualifier) {
  TKDBContainedValue months(MakeType(TypeYearMonthInterval, kIntervalMonth));
  months.SetAsInteger(14);
  EXPECT_EQ(months.GetInteger(), 14);
  TKDBContainedValue years(MakeType(TypeYearMonthInterval, kIntervalYear));
  years.Assign(months);
  EXPECT_EQ(years.GetInteger(), 12);
  EXPECT_EQ(years.AsString(), "1");
  years.SetAsSmallInt(3);  // a number counts the single field: years
  EXPECT_EQ(years.GetInteger(), 36);
  // Qualifier 6 is YEAR TO MONTH, two fields, so a bare number is refused.
  TKDBContainedValue both(MakeType(TypeYearMonthInterval, 6));
  EXPECT_EQ(ErrorOf([&] { both.SetAsInteger(3); }).first, 1011);

  // Day-time values hold milliseconds, so 5 hours is 18000000. Assigning hour-minute "26:30" to an
  // hour qualifier drops the minutes and keeps 26 hours without carrying into days. The raw form
  // is 8 bytes.
  TKDBContainedValue hours(MakeType(TypeDayTimeInterval, kIntervalHour));
  hours.SetAsInteger(5);
  EXPECT_EQ(hours.GetBigInt(), 5 * 3600000LL);
  TKDBContainedValue minutes(MakeType(TypeDayTimeInterval, kIntervalHour | kIntervalMinute));
  minutes.SetAsString("26:30");
  hours.Assign(minutes);
  EXPECT_EQ(hours.AsString(), "26");
  EXPECT_EQ(minutes.AsBytes().size(), 8u);
}

// Boolean text is read without regard to case, and any nonzero number is true. Only a single byte
// converts, so two bytes fail.
TEST(ValueTest, BooleansAndBytes) {
  TKDBContainedValue flag(MakeType(TypeBoolean));
  flag.SetAsString("tRuE");
  EXPECT_TRUE(flag.GetBoolean());
  flag.SetAsInteger(2);
  EXPECT_TRUE(flag.GetBoolean());
  flag.SetAsDecimal(0);
  EXPECT_FALSE(flag.GetBoolean());
  flag.SetAsBytes(std::vector<uint8_t>{1});
  EXPECT_TRUE(flag.GetBoolean());
  EXPECT_EQ(ErrorOf([&] { flag.SetAsBytes(std::vector<uint8_t>{1, 0}); }).first, 1011);

  // A binary value shows as upper-case hexadecimal. A smallint gives its bytes little-endian and
  // text gives its own bytes. Only a LOB gives a stream, so asking text for one raises 1011.
  TKDBContainedValue bytes(MakeType(TypeBinary));
  bytes.SetAsString("00ff10");  // text becomes bytes through the hexadecimal text form
  EXPECT_EQ(bytes.GetBytes(), (std::vector<uint8_t>{0x00, 0xFF, 0x10}));
  EXPECT_EQ(bytes.AsString(), "00FF10");
  TKDBContainedValue smallint(MakeType(TypeSmallInt));
  smallint.SetAsSmallInt(0x0102);
  EXPECT_EQ(smallint.AsBytes(), (std::vector<uint8_t>{0x02, 0x01}));
  TKDBContainedValue text(MakeType(TypeCharacter));
  text.SetAsString("AB");
  EXPECT_EQ(text.AsBytes(), (std::vector<uint8_t>{'A', 'B'}));
  TKDBContainedValue blob(MakeType(TypeLob));
  blob.SetAsBytes(std::vector<uint8_t>{0xAB});
  EXPECT_EQ(blob.AsString(), "AB");
  EXPECT_EQ(blob.AsStream().GetSize(), 1);
  EXPECT_EQ(ErrorOf([&] { (void)text.AsStream(); }).first, 1011);
}

// A null sorts below every value, even the smallest int32. Two nulls are equal whatever their
// types.
TEST(ValueTest, NullsCompareSmallest) {
  TKDBContainedValue null_a(MakeType(TypeInteger));
  TKDBContainedValue null_b(MakeType(TypeCharacter));
  TKDBContainedValue number(MakeType(TypeInteger));
  number.SetAsInteger(std::numeric_limits<int32_t>::min());
  EXPECT_EQ(null_a.Compare(null_b, 0, 0, false), 0);
  EXPECT_EQ(null_a.Compare(number, 0, 0, false), -1);
  EXPECT_EQ(number.Compare(null_a, 0, 0, false), 1);
}

// With true, the standard mode, any null makes the result nullopt, meaning unknown. With false,
// nulls compare as they do in Compare.
TEST(ValueTest, OperandComparisonInBothNullModes) {
  TKDBContainedValue null_value(MakeType(TypeInteger));
  TKDBContainedValue other_null(MakeType(TypeCharacter));
  TKDBContainedValue zero(MakeType(TypeInteger));
  zero.SetAsInteger(0);
  struct Case {
    const TKDBValue* left;
    const TKDBValue* right;
    std::optional<int> standard, lenient;
  };
  const Case cases[] = {
      {&null_value, &other_null, std::nullopt, 0},
      {&null_value, &zero, std::nullopt, -1},
      {&zero, &null_value, std::nullopt, 1},
      {&zero, &zero, 0, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(CompareOperands(*cases[i].left, *cases[i].right, true), cases[i].standard) << "case " << i;
    EXPECT_EQ(CompareOperands(*cases[i].left, *cases[i].right, false), cases[i].lenient) << "case " << i;
  }
}

// The left operand's collation decides. A case-insensitive left makes the two equal, with trailing
// spaces ignored. A binary left compares bytes, and 0xC9 sorts before 0xE9, unless the fourth
// argument asks for case-insensitive order.
TEST(ValueTest, OperandsCompareUnderTheLeftCollation) {
  TKDBContainedValue folded(MakeType(TypeCharacter, 0, 10, 0, kCollationCaseInsensitive));
  TKDBContainedValue binary(MakeType(TypeCharacter, 0, 10));
  folded.SetAsString("\xE9t\xE9");
  binary.SetAsString("\xC9T\xC9   ");
  EXPECT_EQ(CompareOperands(folded, binary, true), 0);
  EXPECT_EQ(CompareOperands(binary, folded, true), -1);
  EXPECT_EQ(CompareOperands(binary, folded, true, true), 0);
}

// The left operand's type decides. Integer 10 against text "9" compares numbers, but text "10"
// against 9 compares text, where "1" sorts before "9". Binary values compare unsigned bytes, with
// a prefix first. Mixed numeric types compare exact values, so 2.00 is below 2.001. A date
// compares as midnight of its day. Intervals with different qualifiers compare amounts, so -1
// under 128 is below -23 under 64.
TEST(ValueTest, ComparisonOfTextsBinariesAndMixedTypes) {
  struct Case {
    TKDBTypeDescriptor left_type;
    std::function<void(TKDBValue&)> left;
    TKDBTypeDescriptor right_type;
    std::function<void(TKDBValue&)> right;
    int order;
  };
  const TKDBTypeDescriptor text = MakeType(TypeCharacter, 0, 10);
  const TKDBTypeDescriptor integer = MakeType(TypeInteger);
  const Case cases[] = {
      {integer, [](TKDBValue& v) { v.SetAsInteger(5); }, text, [](TKDBValue& v) { v.SetAsString("5"); }, 0},
      {integer, [](TKDBValue& v) { v.SetAsInteger(10); }, text, [](TKDBValue& v) { v.SetAsString("9"); }, 1},
      // The text orders as text: "10" < "9".
      {text, [](TKDBValue& v) { v.SetAsString("10"); }, integer, [](TKDBValue& v) { v.SetAsInteger(9); }, -1},
      {text, [](TKDBValue& v) { v.SetAsString("abc"); }, text, [](TKDBValue& v) { v.SetAsString("abc   "); }, 0},
      {text, [](TKDBValue& v) { v.SetAsString("B"); }, text, [](TKDBValue& v) { v.SetAsString("a"); }, -1},
      {MakeType(TypeBinary), [](TKDBValue& v) { v.SetBytes(std::vector<uint8_t>{1, 2}); }, MakeType(TypeBinary),
       [](TKDBValue& v) { v.SetBytes(std::vector<uint8_t>{1, 2, 0}); }, -1},
      {MakeType(TypeBinary), [](TKDBValue& v) { v.SetBytes(std::vector<uint8_t>{0x80}); }, MakeType(TypeBinary),
       [](TKDBValue& v) { v.SetBytes(std::vector<uint8_t>{0x7F, 0xFF}); }, 1},
      {MakeType(TypeBoolean), [](TKDBValue& v) { v.SetAsBoolean(false); }, MakeType(TypeBoolean),
       [](TKDBValue& v) { v.SetAsBoolean(true); }, -1},
      {MakeType(TypeFloat), [](TKDBValue& v) { v.SetAsFloat(-0.5); }, MakeType(TypeDecimal),
       [](TKDBValue& v) { v.SetAsDecimal(-4999); }, -1},
      {MakeType(TypeDecimal), [](TKDBValue& v) { v.SetAsString("-2"); }, integer,
       [](TKDBValue& v) { v.SetAsInteger(-3); }, 1},
      {MakeType(TypeDecimal, 0, 0, 2), [](TKDBValue& v) { v.SetAsString("2"); }, MakeType(TypeFloat),
       [](TKDBValue& v) { v.SetAsFloat(2.001); }, -1},
      {MakeType(TypeDate), [](TKDBValue& v) { v.SetAsString("2024-01-01"); }, MakeType(TypeTimestamp),
       [](TKDBValue& v) { v.SetAsString("2024-01-01 23:00"); }, -1},
      {MakeType(TypeDayTimeInterval, 128), [](TKDBValue& v) { v.SetAsString("-1"); },
       MakeType(TypeDayTimeInterval, 64), [](TKDBValue& v) { v.SetAsString("-23"); }, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    TKDBContainedValue left(c.left_type);
    TKDBContainedValue right(c.right_type);
    c.left(left);
    c.right(right);
    EXPECT_EQ(left.Compare(right, 0, left.Collation(), false), c.order) << "case " << i;
  }
}

// The second argument limits how many characters count, so "abcX" and "abcY" match on 3. Against
// "ab", length 2 matches, but length 3 makes the longer text larger. Case is ignored when the last
// argument is true or the collation has the CI flag.
TEST(ValueTest, PartialLengthAndCaseFlagInTextComparison) {
  TKDBContainedValue a(MakeType(TypeCharacter));
  TKDBContainedValue b(MakeType(TypeCharacter));
  a.SetAsString("abcX");
  b.SetAsString("abcY");
  EXPECT_EQ(a.Compare(b, 3, 0, false), 0);
  EXPECT_EQ(a.Compare(b, 4, 0, false), -1);
  b.SetAsString("ab");
  EXPECT_EQ(a.Compare(b, 2, 0, false), 0);
  EXPECT_EQ(a.Compare(b, 3, 0, false), 1);
  b.SetAsString("ABCX");
  EXPECT_EQ(a.Compare(b, 0, 0, false), 1);
  EXPECT_EQ(a.Compare(b, 0, 0, true), 0);
  EXPECT_EQ(a.Compare(b, 0, kCollationCaseInsensitive, false), 0);
  TKDBContainedValue number(MakeType(TypeInteger));
  number.SetAsInteger(1);
  // Comparing an integer with "abcX" needs the text as an integer, which fails with 1011.
  EXPECT_EQ(ErrorOf([&] { (void)number.Compare(a, 0, 0, false); }).first, 1011);
}

}  // namespace
}  // namespace kdb
