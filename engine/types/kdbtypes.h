// SQL data types: the closed set of type codes shared by the catalog, rows, the wire and expressions,
// their subtypes, display names and SQL texts, and the rules that keep a type descriptor consistent.
//
// A type is described by five int32 attributes: data type code, subtype, length, scale and collation.
// Whatever changes one of them goes through TKDBTypeDescriptor, which normalises the others so that a
// descriptor never holds an attribute that its type does not use (see the Set* contracts below).
#pragma once

#include <cstdint>
#include <string>

namespace kdb {

enum TKDBDataType : int32_t {
  TypeUnknown = 0,
  TypeCharacter = 1,
  TypeBinary = 2,
  TypeLob = 3,
  TypeBoolean = 4,
  TypeSmallInt = 5,
  TypeInteger = 6,
  TypeBigInt = 7,
  TypeFloat = 8,
  TypeDecimal = 9,
  TypeDate = 10,
  TypeTime = 11,
  TypeTimestamp = 12,
  TypeYearMonthInterval = 13,
  TypeDayTimeInterval = 14,
};
inline constexpr int32_t kMaxDataType = TypeDayTimeInterval;

// Subtypes of character, binary and LOB types.
inline constexpr int32_t SubtypeVarying = 0;
inline constexpr int32_t SubtypeFixed = 130;
inline constexpr int32_t SubtypeGuid = 140;
inline constexpr int32_t SubtypeClob = 150;

// Interval qualifier bits: the subtype of an interval is the set of fields it holds.
inline constexpr int32_t kIntervalYear = 4;
inline constexpr int32_t kIntervalMonth = 2;
inline constexpr int32_t kIntervalDay = 128;
inline constexpr int32_t kIntervalHour = 64;
inline constexpr int32_t kIntervalMinute = 32;
inline constexpr int32_t kIntervalSecond = 16;
inline constexpr int32_t kIntervalMSecond = 8;

// GUIDs are held as 38 characters ("{...}") or 16 bytes.
inline constexpr int32_t kGuidTextLength = 38;
inline constexpr int32_t kGuidBytesLength = 16;
// Decimals: 19 digits, held as a count of 1/10000 units; the scale is 0..4.
inline constexpr int32_t kDecimalPrecision = 19;
inline constexpr int32_t kMaxDecimalScale = 4;
inline constexpr int64_t kDecimalFactor = 10000;

// Milliseconds of each day-time field.
inline constexpr int64_t kMillisecondsPerSecond = 1000;
inline constexpr int64_t kMillisecondsPerMinute = 60000;
inline constexpr int64_t kMillisecondsPerHour = 3600000;

bool IsIntervalType(int32_t data_type);
// Families of type codes ("numbers" are SmallInt to Decimal, "integer types" SmallInt to BigInt).
inline bool IsTextType(int32_t data_type, int32_t subtype) {  // character or CLOB
  return data_type == TypeCharacter || (data_type == TypeLob && subtype == SubtypeClob);
}
inline bool IsBinaryType(int32_t data_type, int32_t subtype) {  // binary or BLOB
  return data_type == TypeBinary || (data_type == TypeLob && subtype != SubtypeClob);
}
inline bool IsIntegerType(int32_t data_type) {
  return data_type == TypeSmallInt || data_type == TypeInteger || data_type == TypeBigInt;
}
inline bool IsNumberType(int32_t data_type) { return data_type >= TypeSmallInt && data_type <= TypeDecimal; }
// An interval with one field: YEAR, MONTH, DAY, HOUR, MINUTE, SECOND or MSECOND.
bool IsSingleFieldInterval(int32_t data_type, int32_t subtype);
// True for the types whose text takes part in collation: character and CLOB.
bool HasCollation(int32_t data_type, int32_t subtype);
// True for a subtype the type accepts (0 is valid for every type).
bool IsValidSubtype(int32_t data_type, int32_t subtype);

// Display name: "VarChar", "Char", "GUID", ..., "Interval Day To Second"; "Unknown" for bad codes.
std::string GetDataTypeName(int32_t data_type, int32_t subtype);
// The interval qualifier text ("Year To Month", "Day To MSecond"); empty for other types or an
// invalid qualifier.
std::string GetIntervalQualifierName(int32_t data_type, int32_t subtype);
// The upper-case SQL type text: VARCHAR(40), DECIMAL(19,2), INTERVAL DAY TO SECOND.
std::string GetDataTypeSQL(int32_t data_type, int32_t subtype, int32_t length, int32_t scale);
// Fixed size in bytes of a type; the length for character, binary and LOB types.
int32_t GetDataTypeSize(int32_t data_type, int32_t length);

// The milliseconds of the smallest field of a day-time qualifier (1 for MSECOND ... 86400000 for DAY);
// 0 for an invalid qualifier.
int64_t DayTimeUnit(int32_t qualifier);
// The milliseconds of the largest field of a day-time qualifier; 0 for an invalid qualifier.
int64_t DayTimeLeadUnit(int32_t qualifier);

// The five attributes of a type plus the data size they imply, kept normalised.
class TKDBTypeDescriptor {
 public:
  int32_t DataType() const { return data_type_; }
  int32_t Subtype() const { return subtype_; }
  int32_t Length() const { return length_; }
  int32_t Scale() const { return scale_; }
  int32_t Collation() const { return collation_; }
  int32_t DataSize() const { return data_size_; }

  // Changes the type and normalises the other attributes for it: subtypes invalid for the type
  // become 0, fixed-size types drop length, scale and collation, LOBs keep only a CLOB's collation,
  // binary drops scale and collation, character drops scale.
  void SetDataType(int32_t data_type);
  // Ignored when invalid for the type. GUID forces the length to 38 (character) or 16 (binary).
  void SetSubtype(int32_t subtype);
  // Kept only for character, binary and LOB types; ignored otherwise and when negative.
  void SetLength(int32_t length);
  // Kept only for Decimal and 0..4; other values are ignored.
  void SetScale(int32_t scale);
  // Kept only for character types and CLOB.
  void SetCollation(int32_t collation);

  std::string Name() const { return GetDataTypeName(data_type_, subtype_); }
  std::string SQL() const { return GetDataTypeSQL(data_type_, subtype_, length_, scale_); }

  bool operator==(const TKDBTypeDescriptor&) const = default;

 private:
  void UpdateDataSize();

  int32_t data_type_ = TypeUnknown;
  int32_t subtype_ = 0;
  int32_t length_ = 0;
  int32_t scale_ = 0;
  int32_t collation_ = 0;
  int32_t data_size_ = 0;  // varying: length + 4-byte prefix; fixed: length; others: fixed size
};

}  // namespace kdb
