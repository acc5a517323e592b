/*
 * Checks data type descriptors: the display names and SQL texts of type and subtype pairs, which
 * interval qualifiers are valid, and how TKDBTypeDescriptor adjusts its other attributes when one
 * changes. A setter that gets a value the type cannot take leaves the attribute as it was instead
 * of failing. Changing the data type resets the attributes the new type does not support.
 */
#include "types/kdbtypes.h"

#include <gtest/gtest.h>

#include <set>

namespace kdb {
namespace {

TEST(DataTypesTest, NamesAndSQLTexts) {
  struct Case {
    int32_t type, subtype, length, scale;
    const char* name;
    const char* sql;
  };
  // A length appears in parentheses only when it is nonzero, and GUID never shows one. A Decimal
  // shows the fixed precision 19 only when its scale is nonzero. The unknown type 15 falls back to
  // Unknown.
  const Case cases[] = {
      {TypeUnknown, 0, 0, 0, "Unknown", "UNKNOWN"},
      {TypeCharacter, SubtypeVarying, 40, 0, "VarChar", "VARCHAR(40)"},
      {TypeCharacter, SubtypeFixed, 0, 0, "Char", "CHAR"},
      {TypeCharacter, SubtypeGuid, 38, 0, "GUID", "GUID"},
      {TypeBinary, SubtypeFixed, 8, 0, "Byte", "BYTE(8)"},
      {TypeBinary, SubtypeVarying, 0, 0, "VarByte", "VARBYTE"},
      {TypeLob, 0, 0, 0, "BLOB", "BLOB"},
      {TypeLob, SubtypeClob, 0, 0, "CLOB", "CLOB"},
      {TypeBoolean, 0, 0, 0, "Boolean", "BOOLEAN"},
      {TypeDecimal, 0, 0, 2, "Decimal", "DECIMAL(19,2)"},
      {TypeDecimal, 0, 0, 0, "Decimal", "DECIMAL"},
      {TypeTimestamp, 0, 0, 0, "Timestamp", "TIMESTAMP"},
      {TypeYearMonthInterval, 6, 0, 0, "Interval Year To Month", "INTERVAL YEAR TO MONTH"},
      {TypeDayTimeInterval, 240, 0, 0, "Interval Day To Second", "INTERVAL DAY TO SECOND"},
      {TypeDayTimeInterval, 8, 0, 0, "Interval MSecond", "INTERVAL MSECOND"},
      {15, 0, 0, 0, "Unknown", "UNKNOWN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetDataTypeName(c.type, c.subtype), c.name) << c.type << "/" << c.subtype;
    EXPECT_EQ(GetDataTypeSQL(c.type, c.subtype, c.length, c.scale), c.sql) << c.type << "/" << c.subtype;
  }
}

// Day-time qualifiers are bit sets, and only runs of adjacent bits from 8 up to 128 are valid. 240
// is 16+32+64+128, while 100 is 4+32+64, which has a gap and a bit outside that range.
TEST(DataTypesTest, OnlyContiguousDayTimeQualifiersAreValid) {
  std::set<int32_t> valid;
  for (int32_t subtype = 1; subtype < 256; ++subtype) {
    if (IsValidSubtype(TypeDayTimeInterval, subtype)) valid.insert(subtype);
  }
  EXPECT_EQ(valid, (std::set<int32_t>{8, 16, 24, 32, 48, 56, 64, 96, 112, 120, 128, 192, 224, 240, 248}));
  for (int32_t subtype : {2, 4, 6}) EXPECT_TRUE(IsValidSubtype(TypeYearMonthInterval, subtype));
  for (int32_t subtype : {1, 3, 5, 8}) EXPECT_FALSE(IsValidSubtype(TypeYearMonthInterval, subtype));
  // For 240, DAY TO SECOND in the name table, the last field's unit is 1000 and the leading
  // field's is 86400000, both in milliseconds. An invalid qualifier gives 0.
  EXPECT_EQ(DayTimeUnit(240), 1000);
  EXPECT_EQ(DayTimeLeadUnit(240), 86400000);
  EXPECT_EQ(DayTimeUnit(100), 0);
}

TEST(DataTypesTest, ChangingTheTypeNormalisesTheOtherAttributes) {
  TKDBTypeDescriptor type;
  type.SetDataType(TypeCharacter);
  type.SetLength(40);
  type.SetCollation(1033);
  type.SetScale(2);  // not a Decimal: ignored
  EXPECT_EQ(type.Scale(), 0);
  EXPECT_EQ(type.DataSize(), 44);  // varying: length plus the length prefix
  type.SetSubtype(SubtypeFixed);
  EXPECT_EQ(type.DataSize(), 40);
  type.SetSubtype(SubtypeClob);  // invalid for characters: ignored
  EXPECT_EQ(type.Subtype(), SubtypeFixed);

  type.SetDataType(TypeBinary);  // keeps the length and subtype, drops the collation
  EXPECT_EQ(type.Length(), 40);
  EXPECT_EQ(type.Subtype(), SubtypeFixed);
  EXPECT_EQ(type.Collation(), 0);

  // An integer has no subtype or length, refuses a new length and takes 4 bytes.
  type.SetDataType(TypeInteger);
  EXPECT_EQ(type.Subtype(), 0);
  EXPECT_EQ(type.Length(), 0);
  EXPECT_EQ(type.DataSize(), 4);
  type.SetLength(10);
  EXPECT_EQ(type.Length(), 0);

  // A decimal refuses scale 5 but takes 2. Switching to Float resets the scale and sets the size
  // to 8 bytes.
  type.SetDataType(TypeDecimal);
  type.SetScale(5);
  EXPECT_EQ(type.Scale(), 0);
  type.SetScale(2);
  EXPECT_EQ(type.Scale(), 2);
  type.SetDataType(TypeFloat);
  EXPECT_EQ(type.Scale(), 0);
  EXPECT_EQ(type.DataSize(), 8);
}

// The GUID subtype forces a character length of 38 and ignores later lengths. Switching to binary
// keeps the subtype with length 16, and the SQL text stays GUID.
TEST(DataTypesTest, GuidForcesItsLength) {
  TKDBTypeDescriptor type;
  type.SetDataType(TypeCharacter);
  type.SetLength(10);
  type.SetSubtype(SubtypeGuid);
  EXPECT_EQ(type.Length(), 38);
  type.SetLength(12);
  EXPECT_EQ(type.Length(), 38);
  type.SetDataType(TypeBinary);
  EXPECT_EQ(type.Length(), 16);
  EXPECT_EQ(type.SQL(), "GUID");
}

// A BLOB drops the collation, length and data size, and only the CLOB subtype takes a collation
// again. Switching to a day-time interval clears both the subtype and the collation.
TEST(DataTypesTest, LobsKeepOnlyAClobCollation) {
  TKDBTypeDescriptor type;
  type.SetDataType(TypeCharacter);
  type.SetLength(20);
  type.SetCollation(1033);
  type.SetDataType(TypeLob);  // a BLOB: no collation, no length
  EXPECT_EQ(type.Collation(), 0);
  EXPECT_EQ(type.Length(), 0);
  EXPECT_EQ(type.DataSize(), 0);
  type.SetSubtype(SubtypeClob);
  type.SetCollation(1033);
  EXPECT_EQ(type.Collation(), 1033);
  type.SetDataType(TypeDayTimeInterval);
  EXPECT_EQ(type.Subtype(), 0);  // 150 is no day-time qualifier
  EXPECT_EQ(type.Collation(), 0);
  type.SetSubtype(96);
  EXPECT_EQ(type.Subtype(), 96);
  // A qualifier with a gap is refused, and the last valid one stays.
  type.SetSubtype(100);
  EXPECT_EQ(type.Subtype(), 96);
}

}  // namespace
}  // namespace kdb
