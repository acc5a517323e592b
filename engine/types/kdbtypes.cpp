/*
 * Implements type names, SQL texts, sizes and the normalising setters of TKDBTypeDescriptor from
 * two constant tables: names and fixed sizes indexed by type code, and interval qualifiers keyed
 * by subtype. An interval subtype is the sum of its field bits, and each qualifier entry also
 * gives its smallest and largest field in milliseconds or months. Every descriptor setter
 * validates against the current data type and ends in UpdateDataSize where it changes a size, so
 * SetDataType must come before the attributes it governs.
 */
#include "types/kdbtypes.h"

#include <array>

#include "frame/kdbstring.h"

namespace kdb {

namespace {

struct QualifierEntry {
  int32_t subtype;
  const char* name;
  int64_t unit;       // milliseconds of the smallest field (day-time) or months (year-month)
  int64_t lead_unit;  // milliseconds or months of the largest field
};

// The subtype is the sum of the field bits: Year To Month is 4 + 2 = 6, with a unit of 1 month and
// a lead unit of 12 months.
constexpr std::array kYearMonthQualifiers{
    QualifierEntry{2, "Month", 1, 1},
    QualifierEntry{4, "Year", 12, 12},
    QualifierEntry{6, "Year To Month", 1, 12},
};

constexpr int64_t kDay = 86400000;
// Day To Second is 128 + 64 + 32 + 16 = 240; its unit is 1000 ms (one second) and its lead unit is
// one day.
constexpr std::array kDayTimeQualifiers{
    QualifierEntry{8, "MSecond", 1, 1},
    QualifierEntry{16, "Second", 1000, 1000},
    QualifierEntry{24, "Second To MSecond", 1, 1000},
    QualifierEntry{32, "Minute", 60000, 60000},
    QualifierEntry{48, "Minute To Second", 1000, 60000},
    QualifierEntry{56, "Minute To MSecond", 1, 60000},
    QualifierEntry{64, "Hour", 3600000, 3600000},
    QualifierEntry{96, "Hour To Minute", 60000, 3600000},
    QualifierEntry{112, "Hour To Second", 1000, 3600000},
    QualifierEntry{120, "Hour To MSecond", 1, 3600000},
    QualifierEntry{128, "Day", kDay, kDay},
    QualifierEntry{192, "Day To Hour", 3600000, kDay},
    QualifierEntry{224, "Day To Minute", 60000, kDay},
    QualifierEntry{240, "Day To Second", 1000, kDay},
    QualifierEntry{248, "Day To MSecond", 1, kDay},
};

// Linear search; any subtype not listed, 0 included, gives null, and so does every other data
// type.
const QualifierEntry* FindQualifier(int32_t data_type, int32_t subtype) {
  if (data_type == TypeYearMonthInterval) {
    for (const QualifierEntry& entry : kYearMonthQualifiers) {
      if (entry.subtype == subtype) return &entry;
    }
  } else if (data_type == TypeDayTimeInterval) {
    for (const QualifierEntry& entry : kDayTimeQualifiers) {
      if (entry.subtype == subtype) return &entry;
    }
  }
  return nullptr;
}

// Entries must stay in enum order because the table is indexed by type code; the two Interval
// entries give the year-month size (4 bytes) and the day-time size (8 bytes).
struct TypeEntry {
  const char* name;
  int32_t size;
};

// Indexed by type code; character, binary, LOB and interval names depend on the subtype.
constexpr std::array<TypeEntry, kMaxDataType + 1> kTypes{{
    {"Unknown", 0},
    {"VarChar", 0},
    {"VarByte", 0},
    {"BLOB", 0},
    {"Boolean", 1},
    {"SmallInt", 2},
    {"Integer", 4},
    {"BigInt", 8},
    {"Float", 8},
    {"Decimal", 8},
    {"Date", 4},
    {"Time", 4},
    {"Timestamp", 8},
    {"Interval", 4},
    {"Interval", 8},
}};

bool ValidCode(int32_t data_type) { return data_type >= 0 && data_type <= kMaxDataType; }

// LOB counts as having a length here, so GetDataTypeSize returns its length, but SetLength refuses
// a LOB and UpdateDataSize sets a LOB's size to 0.
bool HasLength(int32_t data_type) {
  return data_type == TypeCharacter || data_type == TypeBinary || data_type == TypeLob;
}

}  // namespace

bool IsIntervalType(int32_t data_type) {
  return data_type == TypeYearMonthInterval || data_type == TypeDayTimeInterval;
}

bool IsSingleFieldInterval(int32_t data_type, int32_t subtype) {
  if (data_type == TypeYearMonthInterval) return subtype == kIntervalYear || subtype == kIntervalMonth;
  if (data_type != TypeDayTimeInterval) return false;
  return subtype == kIntervalDay || subtype == kIntervalHour || subtype == kIntervalMinute ||
         subtype == kIntervalSecond || subtype == kIntervalMSecond;
}

bool HasCollation(int32_t data_type, int32_t subtype) {
  return data_type == TypeCharacter || (data_type == TypeLob && subtype == SubtypeClob);
}

bool IsValidSubtype(int32_t data_type, int32_t subtype) {
  // Subtype 0 passes for every type, so an interval with no qualifier is accepted and named plain
  // "Interval".
  if (subtype == 0) return true;
  switch (data_type) {
    case TypeCharacter:
    case TypeBinary:
      return subtype == SubtypeFixed || subtype == SubtypeGuid;
    case TypeLob:
      return subtype == SubtypeClob;
    case TypeYearMonthInterval:
    case TypeDayTimeInterval:
      return FindQualifier(data_type, subtype) != nullptr;
    default:
      return false;
  }
}

std::string GetIntervalQualifierName(int32_t data_type, int32_t subtype) {
  const QualifierEntry* entry = FindQualifier(data_type, subtype);
  return entry == nullptr ? std::string() : std::string(entry->name);
}

std::string GetDataTypeName(int32_t data_type, int32_t subtype) {
  // Out-of-range codes read as Unknown; this check must come before the table is indexed.
  if (!ValidCode(data_type)) return kTypes[TypeUnknown].name;
  switch (data_type) {
    case TypeCharacter:
    case TypeBinary: {
      const bool text = data_type == TypeCharacter;
      // Fixed gives Char or Byte, GUID gives the same name for both families, and any other
      // subtype gives the varying name from the table.
      if (subtype == SubtypeFixed) return text ? "Char" : "Byte";
      if (subtype == SubtypeGuid) return "GUID";
      return kTypes[data_type].name;
    }
    case TypeLob:
      // Any LOB subtype other than CLOB, 0 included, is named BLOB.
      return subtype == SubtypeClob ? "CLOB" : "BLOB";
    case TypeYearMonthInterval:
    case TypeDayTimeInterval: {
      const std::string qualifier = GetIntervalQualifierName(data_type, subtype);
      return qualifier.empty() ? std::string("Interval") : "Interval " + qualifier;
    }
    default:
      return kTypes[data_type].name;
  }
}

std::string GetDataTypeSQL(int32_t data_type, int32_t subtype, int32_t length, int32_t scale) {
  std::string text = GetDataTypeName(data_type, subtype);
  // A GUID never prints a length, and a length of 0 prints no parentheses; VarChar with length 40
  // gives VARCHAR(40).
  const bool sized = (data_type == TypeCharacter || data_type == TypeBinary) && subtype != SubtypeGuid;
  if (sized && length > 0) {
    text += "(" + std::to_string(length) + ")";
  } else if (data_type == TypeDecimal && scale > 0) {
    text += "(" + std::to_string(kDecimalPrecision) + "," + std::to_string(scale) + ")";
  }
  return UpperText(text);
}

int32_t GetDataTypeSize(int32_t data_type, int32_t length) {
  if (HasLength(data_type)) return length;
  // Invalid codes give size 0 rather than indexing the table.
  return ValidCode(data_type) ? kTypes[data_type].size : 0;
}

int64_t DayTimeUnit(int32_t qualifier) {
  const QualifierEntry* entry = FindQualifier(TypeDayTimeInterval, qualifier);
  return entry == nullptr ? 0 : entry->unit;
}

int64_t DayTimeLeadUnit(int32_t qualifier) {
  const QualifierEntry* entry = FindQualifier(TypeDayTimeInterval, qualifier);
  return entry == nullptr ? 0 : entry->lead_unit;
}

void TKDBTypeDescriptor::SetDataType(int32_t data_type) {
  data_type_ = ValidCode(data_type) ? data_type : TypeUnknown;
  // The old subtype is checked against the new type: Char Fixed (130) switched to Binary stays
  // Fixed, but switched to LOB it becomes 0.
  if (!IsValidSubtype(data_type_, subtype_)) subtype_ = 0;
  // A LOB drops its length even though HasLength includes LOB.
  if (!HasLength(data_type_) || data_type_ == TypeLob) length_ = 0;
  if (data_type_ != TypeDecimal) scale_ = 0;
  // Checked after the subtype is normalised, so a CLOB switched to character keeps its collation
  // and one switched to binary loses it.
  if (!HasCollation(data_type_, subtype_)) collation_ = 0;
  // A GUID kept across the switch takes the length of its new family: a character GUID switched to
  // binary gets length 16.
  if (subtype_ == SubtypeGuid) length_ = data_type_ == TypeCharacter ? kGuidTextLength : kGuidBytesLength;
  UpdateDataSize();
}

void TKDBTypeDescriptor::SetSubtype(int32_t subtype) {
  // An invalid subtype leaves the whole descriptor unchanged.
  if (!IsValidSubtype(data_type_, subtype)) return;
  subtype_ = subtype;
  // Leaving GUID keeps the forced length until SetLength changes it.
  if (subtype_ == SubtypeGuid) length_ = data_type_ == TypeCharacter ? kGuidTextLength : kGuidBytesLength;
  if (!HasCollation(data_type_, subtype_)) collation_ = 0;
  UpdateDataSize();
}

void TKDBTypeDescriptor::SetLength(int32_t length) {
  // While the subtype is GUID, the forced length cannot be changed.
  if (!HasLength(data_type_) || data_type_ == TypeLob || length < 0 || subtype_ == SubtypeGuid) return;
  length_ = length;
  UpdateDataSize();
}

void TKDBTypeDescriptor::SetScale(int32_t scale) {
  // Out-of-range scales such as 5 or -1 leave the previous scale in place.
  if (data_type_ == TypeDecimal && scale >= 0 && scale <= kMaxDecimalScale) scale_ = scale;
}

void TKDBTypeDescriptor::SetCollation(int32_t collation) {
  // Ignored unless the current type and subtype take collation, so collation must be set after
  // them.
  if (HasCollation(data_type_, subtype_)) collation_ = collation;
}

void TKDBTypeDescriptor::UpdateDataSize() {
  if (data_type_ == TypeCharacter || data_type_ == TypeBinary) {
    // Only the varying subtype (0) adds the 4-byte prefix: VarChar(40) is 44, Char(40) is 40 and a
    // character GUID is 38.
    data_size_ = subtype_ == SubtypeVarying ? length_ + 4 : length_;
  } else {
    data_size_ = GetDataTypeSize(data_type_, length_);
    // A LOB's size is 0 whatever GetDataTypeSize returned for it.
    if (data_type_ == TypeLob) data_size_ = 0;
  }
}

}  // namespace kdb
