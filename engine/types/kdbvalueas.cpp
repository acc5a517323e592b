// The conversion accessors of TKDBValue: reading a value as a requested type, and the assignment that
// converts another value into this value's own type. Writers (SetAs*) wrap the native value in a
// temporary value of the source type and assign it, so both directions share one conversion table.
#include <cmath>
#include <limits>

#include "frame/kdbdatetime.h"
#include "types/kdbvalue.h"
#include "types/kdbvalueconv.h"

namespace kdb {

namespace {

// Every reader below parses a text source from its characters instead of decoding native bytes.
bool IsText(const TKDBValue& value) { return IsTextType(value.DataType(), value.Subtype()); }

// Qualifier 0 is passed, giving the plain type name used in out-of-range reasons.
std::string TypeName(int32_t data_type) { return GetDataTypeName(data_type, 0); }

// A single-field day-time or year-month qualifier's unit, 0 when the qualifier has several fields.
int64_t SingleFieldUnit(int32_t data_type, int32_t qualifier) {
  // Year-month units are counted in months: MONTH is 1 and YEAR is 12, and any other qualifier
  // gives 0 so that plain numbers are refused.
  if (data_type == TypeYearMonthInterval) {
    if (qualifier == kIntervalMonth) return 1;
    if (qualifier == kIntervalYear) return 12;
    return 0;
  }
  // A day-time qualifier counts as single-field when its unit equals its leading unit; that unit
  // scales a plain number into milliseconds.
  const int64_t unit = DayTimeUnit(qualifier);
  return unit != 0 && unit == DayTimeLeadUnit(qualifier) ? unit : 0;
}

}  // namespace

// The error is raised through reporter, so an assignment names the target holder while quoting the
// source's text form.
void TKDBValue::RaiseNoConversion(const TKDBValue& reporter) const { reporter.RaiseConversionError(AsString()); }

// Accepts only a binary source of exactly size bytes, read little-endian. For example, bytes FE FF
// with size 2 give raw 0xFFFE; its top bit is set, so the upper bits are filled and the result is
// -2.
bool TKDBValue::FixedBinary(size_t size, int64_t& value) const {
  if (DataType() != TypeBinary) return false;
  const std::span<const uint8_t> bytes = GetBytesBuffer();
  if (bytes.size() != size) return false;
  uint64_t raw = 0;
  for (size_t i = 0; i < size; ++i) raw |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  // Sign-extend from the byte count.
  if (size < 8 && (raw >> (8 * size - 1)) != 0) raw |= ~uint64_t{0} << (8 * size);
  value = static_cast<int64_t>(raw);
  return true;
}

void TKDBValue::CheckDeclaredLength(size_t length, const std::string& text) const {
  // A declared length of 0 or less means no limit. With a declared length of 5, a 6-byte text
  // raises the truncation error.
  if (HasDeclaredLength() && Type().Length() > 0 && length > static_cast<size_t>(Type().Length())) {
    RaiseTruncation(text);
  }
}

// --- Reading ---

std::string TKDBValue::AsString() const {
  switch (DataType()) {
    case TypeCharacter:
      return GetString();
    case TypeLob:
      // CLOB is shown as its characters; BLOB and binary are shown as hexadecimal.
      return Subtype() == SubtypeClob ? GetString() : FormatHex(GetBytesBuffer());
    case TypeBinary:
      return FormatHex(GetBytesBuffer());
    case TypeBoolean:
      return FormatBoolean(GetBoolean());
    case TypeSmallInt:
      return FormatInteger(GetSmallInt());
    case TypeInteger:
      return FormatInteger(GetInteger());
    case TypeBigInt:
      return FormatInteger(GetBigInt());
    case TypeFloat:
      return FormatFloat(GetFloat());
    case TypeDecimal:
      return FormatDecimal(GetDecimal(), Scale());
    case TypeDate:
      return FormatDate(GetInteger());
    case TypeTime:
      return FormatTime(GetInteger());
    case TypeTimestamp:
      return FormatTimestamp(GetBigInt());
    case TypeYearMonthInterval:
      return FormatYearMonthInterval(GetInteger(), Subtype());
    case TypeDayTimeInterval:
      return FormatDayTimeInterval(GetBigInt(), Subtype());
    default:
      return std::string();
  }
}

std::vector<uint8_t> TKDBValue::AsBytes() const {
  // Other types return their raw native bytes; an Integer, for instance, gives its 4 bytes.
  if (DataType() == TypeUnknown) return {};
  return GetBytes();
}

TKDBMemoryStream& TKDBValue::AsStream() {
  if (DataType() != TypeLob) RaiseNoConversion(*this);
  return GetStream();
}

bool TKDBValue::ReadBoolean(const TKDBValue& reporter) const {
  if (IsText(*this)) {
    bool value = false;
    if (ParseBoolean(GetStringBuffer(), value) != ctOk) RaiseNoConversion(reporter);
    return value;
  }
  int64_t raw = 0;
  // A one-byte binary is read as a flag, where any non-zero byte is TRUE.
  if (FixedBinary(1, raw)) return raw != 0;
  switch (DataType()) {
    case TypeBoolean:
      return GetBoolean();
    case TypeSmallInt:
    case TypeInteger:
    case TypeBigInt:
      // All integer widths go through ReadBigInt, so they are compared with 0 the same way.
      return ReadBigInt(reporter) != 0;
    case TypeFloat:
      return GetFloat() != 0;
    case TypeDecimal:
      return GetDecimal() != 0;
    default:
      RaiseNoConversion(reporter);
  }
}

// Shared by the three integer targets. Text is parsed against the target's own limits. A binary of
// exactly size bytes is taken as it is and already fits. Every other source is widened to int64
// and then range-checked.
int64_t TKDBValue::ReadIntegral(int32_t size, int64_t minimum, int64_t maximum, int32_t target_type,
                                const TKDBValue& reporter) const {
  if (IsText(*this)) {
    int64_t value = 0;
    const TKDBConvStatus status = ParseInteger(GetStringBuffer(), minimum, maximum, value);
    // Out-of-range is tested first, so it raises its specific reason instead of the general
    // conversion error.
    if (status == ctOutOfRange) reporter.RaiseOutOfRange(GetString(), TypeName(target_type));
    if (status != ctOk) RaiseNoConversion(reporter);
    return value;
  }
  int64_t value = 0;
  if (FixedBinary(static_cast<size_t>(size), value)) return value;
  switch (DataType()) {
    case TypeBoolean:
      value = GetBoolean() ? 1 : 0;
      break;
    case TypeSmallInt:
      value = GetSmallInt();
      break;
    case TypeInteger:
      value = GetInteger();
      break;
    case TypeBigInt:
      value = GetBigInt();
      break;
    case TypeDecimal:
      // Integer division drops the fraction toward zero: 127000 (12.7) gives 12 and -127000 gives
      // -12.
      value = GetDecimal() / kDecimalFactor;
      break;
    case TypeFloat: {
      // The fraction is cut before the range test, so 32767.9 read as SmallInt gives 32767.
      const double truncated = std::trunc(GetFloat());
      // Both limits as doubles: -2^63 is exact, 2^63 is the first value beyond the range.
      if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
        reporter.RaiseOutOfRange(AsString(), TypeName(target_type));
      }
      // The cast is only reached inside the tested range; NaN never reaches it, because every
      // comparison with NaN is false.
      value = static_cast<int64_t>(truncated);
      break;
    }
    default:
      RaiseNoConversion(reporter);
  }
  // For example, Integer 40000 read as SmallInt exceeds 32767 and is refused, naming the source's
  // text.
  if (value < minimum || value > maximum) reporter.RaiseOutOfRange(AsString(), TypeName(target_type));
  return value;
}

int16_t TKDBValue::ReadSmallInt(const TKDBValue& reporter) const {
  // The narrowing cast keeps the value, because ReadIntegral has already enforced the int16
  // limits.
  return static_cast<int16_t>(ReadIntegral(2, std::numeric_limits<int16_t>::min(),
                                         std::numeric_limits<int16_t>::max(), TypeSmallInt, reporter));
}

int32_t TKDBValue::ReadInteger(const TKDBValue& reporter) const {
  return static_cast<int32_t>(ReadIntegral(4, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max(), TypeInteger, reporter));
}

int64_t TKDBValue::ReadBigInt(const TKDBValue& reporter) const {
  return ReadIntegral(8, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), TypeBigInt,
                      reporter);
}

double TKDBValue::ReadFloat(const TKDBValue& reporter) const {
  if (IsText(*this)) {
    double value = 0;
    const TKDBConvStatus status = ParseFloat(GetStringBuffer(), value);
    if (status == ctOutOfRange) reporter.RaiseOutOfRange(GetString(), TypeName(TypeFloat));
    if (status != ctOk) RaiseNoConversion(reporter);
    return value;
  }
  // Unlike the integer readers, Boolean and binary sources are refused here.
  switch (DataType()) {
    case TypeSmallInt:
      return GetSmallInt();
    case TypeInteger:
      return GetInteger();
    case TypeBigInt:
      return static_cast<double>(GetBigInt());
    case TypeFloat:
      return GetFloat();
    case TypeDecimal:
      // The division is done in floating point, so 125000 gives 12.5.
      return static_cast<double>(GetDecimal()) / static_cast<double>(kDecimalFactor);
    default:
      RaiseNoConversion(reporter);
  }
}

int64_t TKDBValue::ReadDecimal(const TKDBValue& reporter) const {
  int64_t scaled = 0;
  TKDBConvStatus status = ctOk;
  if (IsText(*this)) {
    status = ParseDecimal(GetStringBuffer(), scaled);
  } else {
    switch (DataType()) {
      case TypeSmallInt:
      case TypeInteger:
      case TypeBigInt: {
        const int64_t whole = ReadBigInt(reporter);
        // Whole numbers are scaled up with an overflow check; anything beyond about 9.2e14 in
        // magnitude reports out of range.
        if (__builtin_mul_overflow(whole, kDecimalFactor, &scaled)) status = ctOutOfRange;
        break;
      }
      case TypeFloat:
        status = DecimalFromFloat(GetFloat(), scaled);
        break;
      case TypeDecimal:
        // A Decimal source is returned unscaled and unrounded; the assignment then rounds it to
        // the target's scale.
        return GetDecimal();
      default:
        RaiseNoConversion(reporter);
    }
  }
  // Both branches end in these checks, so text and numeric failures raise the same way.
  if (status == ctOutOfRange) reporter.RaiseOutOfRange(AsString(), TypeName(TypeDecimal));
  if (status != ctOk) RaiseNoConversion(reporter);
  return scaled;
}

int32_t TKDBValue::ReadDate(const TKDBValue& reporter) const {
  if (IsText(*this)) {
    int32_t day_number = 0;
    if (ParseDate(GetStringBuffer(), day_number) != ctOk) RaiseNoConversion(reporter);
    return day_number;
  }
  int64_t raw = 0;
  if (FixedBinary(4, raw)) return static_cast<int32_t>(raw);
  if (DataType() == TypeDate) return GetInteger();
  // Integer division by the milliseconds per day gives the day number and drops the time of day.
  if (DataType() == TypeTimestamp) return static_cast<int32_t>(GetBigInt() / kMillisecondsPerDay);
  RaiseNoConversion(reporter);
}

int32_t TKDBValue::ReadTime(const TKDBValue& reporter) const {
  if (IsText(*this)) {
    int32_t milliseconds = 0;
    if (ParseTime(GetStringBuffer(), milliseconds) != ctOk) RaiseNoConversion(reporter);
    return milliseconds;
  }
  int64_t raw = 0;
  if (FixedBinary(4, raw)) return static_cast<int32_t>(raw);
  if (DataType() == TypeTime) return GetInteger();
  // The remainder keeps only the time of day.
  if (DataType() == TypeTimestamp) return static_cast<int32_t>(GetBigInt() % kMillisecondsPerDay);
  RaiseNoConversion(reporter);
}

int64_t TKDBValue::ReadTimestamp(const TKDBValue& reporter) const {
  if (IsText(*this)) {
    int64_t timestamp = 0;
    if (ParseTimestamp(GetStringBuffer(), timestamp) != ctOk) RaiseNoConversion(reporter);
    return timestamp;
  }
  int64_t raw = 0;
  if (FixedBinary(8, raw)) return raw;
  // A date becomes midnight of that day, and a bare time becomes that offset from timestamp 0.
  if (DataType() == TypeDate) return GetInteger() * kMillisecondsPerDay;
  if (DataType() == TypeTime) return GetInteger();
  if (DataType() == TypeTimestamp) return GetBigInt();
  RaiseNoConversion(reporter);
}

int32_t TKDBValue::ReadYearMonthInterval(int32_t qualifier, const TKDBValue& reporter) const {
  // The name includes the qualifier, so range errors name the exact interval type.
  const std::string target = GetDataTypeName(TypeYearMonthInterval, qualifier);
  if (IsText(*this)) {
    int32_t months = 0;
    const TKDBConvStatus status = ParseYearMonthInterval(GetStringBuffer(), qualifier, months);
    if (status == ctOutOfRange) reporter.RaiseOutOfRange(GetString(), target);
    if (status != ctOk) RaiseNoConversion(reporter);
    return months;
  }
  int64_t raw = 0;
  if (FixedBinary(4, raw)) return static_cast<int32_t>(raw);
  if (DataType() == TypeYearMonthInterval) {
    const int32_t months = GetInteger();
    // A YEAR target drops the months below a whole year: 27 months become 24.
    return qualifier == kIntervalYear ? months / 12 * 12 : months;
  }
  const int64_t unit = SingleFieldUnit(TypeYearMonthInterval, qualifier);
  // Numbers and Booleans are accepted only for a single-field qualifier and are read as a count of
  // that field, so 3 into YEAR stores 36 months.
  if ((IsNumberType(DataType()) || DataType() == TypeBoolean) && unit != 0) {
    int64_t months = 0;
    // The bound is INT32_MAX in magnitude on both sides, so INT32_MIN itself is refused.
    if (__builtin_mul_overflow(ReadBigInt(reporter), unit, &months) || months < -std::numeric_limits<int32_t>::max() ||
        months > std::numeric_limits<int32_t>::max()) {
      reporter.RaiseOutOfRange(AsString(), target);
    }
    return static_cast<int32_t>(months);
  }
  RaiseNoConversion(reporter);
}

int64_t TKDBValue::ReadDayTimeInterval(int32_t qualifier, const TKDBValue& reporter) const {
  const std::string target = GetDataTypeName(TypeDayTimeInterval, qualifier);
  if (IsText(*this)) {
    int64_t milliseconds = 0;
    const TKDBConvStatus status = ParseDayTimeInterval(GetStringBuffer(), qualifier, milliseconds);
    if (status == ctOutOfRange) reporter.RaiseOutOfRange(GetString(), target);
    if (status != ctOk) RaiseNoConversion(reporter);
    return milliseconds;
  }
  int64_t raw = 0;
  if (FixedBinary(8, raw)) return raw;
  if (DataType() == TypeDayTimeInterval) {
    // The stored milliseconds are cut down to a multiple of the target's unit; with a unit of
    // 1000, 2500 becomes 2000. A unit of 0 is refused.
    const int64_t unit = DayTimeUnit(qualifier);
    if (unit == 0) RaiseNoConversion(reporter);
    return GetBigInt() / unit * unit;
  }
  const int64_t unit = SingleFieldUnit(TypeDayTimeInterval, qualifier);
  if ((IsNumberType(DataType()) || DataType() == TypeBoolean) && unit != 0) {
    int64_t milliseconds = 0;
    // Only int64 overflow is checked here; there is no narrower bound as there is for year-month.
    if (__builtin_mul_overflow(ReadBigInt(reporter), unit, &milliseconds)) reporter.RaiseOutOfRange(AsString(), target);
    return milliseconds;
  }
  RaiseNoConversion(reporter);
}

// --- Assignment ---

void TKDBValue::AssignConverted(const TKDBValue& other) {
  // Dispatches on this value's own type and reads other with this value as reporter, so errors
  // name the target. Each store happens only after its read has succeeded, which is why a failed
  // conversion leaves the old content in place.
  switch (DataType()) {
    case TypeCharacter: {
      const std::string text = other.AsString();
      // The byte count of the converted text is checked before storing, so a refused value changes
      // nothing.
      CheckDeclaredLength(text.size(), text);
      SetString(text);
      break;
    }
    case TypeBinary:
    case TypeLob: {
      // A CLOB target takes the text form of any source and has no length check.
      const bool clob = DataType() == TypeLob && Subtype() == SubtypeClob;
      if (clob) {
        SetString(other.AsString());
        break;
      }
      std::vector<uint8_t> bytes;
      if (IsText(other)) {
        // A text becomes bytes through its text form: two hexadecimal digits per byte.
        if (ParseHex(other.GetStringBuffer(), bytes) != ctOk) RaiseConversionError(other.GetString());
      } else {
        // A non-text source contributes its raw native bytes.
        bytes = other.AsBytes();
      }
      // Only binary checks the declared length, quoting the hexadecimal form; a BLOB has no limit.
      if (DataType() == TypeBinary) CheckDeclaredLength(bytes.size(), FormatHex(bytes));
      SetBytes(bytes);
      break;
    }
    case TypeBoolean:
      SetBoolean(other.ReadBoolean(*this));
      break;
    case TypeSmallInt:
      SetSmallInt(other.ReadSmallInt(*this));
      break;
    case TypeInteger:
      SetInteger(other.ReadInteger(*this));
      break;
    case TypeBigInt:
      SetBigInt(other.ReadBigInt(*this));
      break;
    case TypeFloat:
      SetFloat(other.ReadFloat(*this));
      break;
    case TypeDecimal:
      // The value is rounded to this value's scale after it is read.
      SetDecimal(RoundDecimal(other.ReadDecimal(*this), Scale()));
      break;
    case TypeDate:
      SetInteger(other.ReadDate(*this));
      break;
    case TypeTime:
      SetInteger(other.ReadTime(*this));
      break;
    case TypeTimestamp:
      SetBigInt(other.ReadTimestamp(*this));
      break;
    case TypeYearMonthInterval:
      // This value's subtype is the qualifier, so the source is truncated or scaled to fit it.
      SetInteger(other.ReadYearMonthInterval(Subtype(), *this));
      break;
    case TypeDayTimeInterval:
      SetBigInt(other.ReadDayTimeInterval(Subtype(), *this));
      break;
    default:
      // An Unknown target stores nothing but becomes non-NULL.
      SetIsNull(false);
      break;
  }
}

// --- Writing: a temporary of the source type, then the assignment table ---

namespace {

TKDBTypeDescriptor SourceType(int32_t data_type, int32_t subtype = 0) {
  TKDBTypeDescriptor type;
  type.SetDataType(data_type);
  type.SetSubtype(subtype);
  // The maximum scale keeps every decimal in the temporary's text form, which is what a character
  // target stores and what error texts quote.
  type.SetScale(kMaxDecimalScale);
  return type;
}

}  // namespace

void TKDBValue::SetAsString(std::string_view text) {
  // Wrapping the text as a character source applies the text rules, such as hex parsing for binary
  // targets.
  TKDBContainedValue source(SourceType(TypeCharacter));
  source.SetString(text);
  AssignConverted(source);
}

void TKDBValue::SetAsBytes(std::span<const uint8_t> bytes) {
  TKDBContainedValue source(SourceType(TypeBinary));
  source.SetBytes(bytes);
  AssignConverted(source);
}

void TKDBValue::SetAsStream(TKDBStream& stream) {
  // Rewinds so the whole stream is taken. For a text target the temporary becomes a CLOB, so its
  // content is read as characters rather than formatted as hexadecimal.
  stream.SetPosition(0);
  const bool text = DataType() == TypeCharacter || (DataType() == TypeLob && Subtype() == SubtypeClob);
  TKDBContainedValue source(SourceType(TypeLob, text ? SubtypeClob : 0));
  source.LoadFromStream(stream, stream.GetSize());
  AssignConverted(source);
}

// Each generated writer wraps its argument in a temporary of the matching type and runs the
// assignment table, so SetAs* converts exactly as Assign does.
#define KDB_SET_AS(Name, CType, SourceTypeCode, Store)   \
  void TKDBValue::SetAs##Name(CType value) {              \
    TKDBContainedValue source(SourceType(SourceTypeCode)); \
    source.Store(value);                                   \
    AssignConverted(source);                               \
  }

KDB_SET_AS(Boolean, bool, TypeBoolean, SetBoolean)
KDB_SET_AS(SmallInt, int16_t, TypeSmallInt, SetSmallInt)
KDB_SET_AS(Integer, int32_t, TypeInteger, SetInteger)
KDB_SET_AS(BigInt, int64_t, TypeBigInt, SetBigInt)
KDB_SET_AS(Float, double, TypeFloat, SetFloat)
KDB_SET_AS(Decimal, int64_t, TypeDecimal, SetDecimal)
KDB_SET_AS(Date, int32_t, TypeDate, SetInteger)
KDB_SET_AS(Time, int32_t, TypeTime, SetInteger)
KDB_SET_AS(Timestamp, int64_t, TypeTimestamp, SetBigInt)

#undef KDB_SET_AS

void TKDBValue::SetAsYearMonthInterval(int32_t months, int32_t qualifier) {
  // The qualifier becomes the temporary's subtype, so its text form and interval scaling follow
  // the caller's qualifier.
  TKDBContainedValue source(SourceType(TypeYearMonthInterval, qualifier));
  source.SetInteger(months);
  AssignConverted(source);
}

void TKDBValue::SetAsDayTimeInterval(int64_t milliseconds, int32_t qualifier) {
  TKDBContainedValue source(SourceType(TypeDayTimeInterval, qualifier));
  source.SetBigInt(milliseconds);
  AssignConverted(source);
}

}  // namespace kdb
