/*
 * Implements the byte-level half of TKDBValue and the storage of TKDBContainedValue. Every typed
 * getter and setter funnels through the two virtual primitives GetBytesBuffer and SetBytes, so a
 * subclass only decides where the bytes live. The stream form dispatches on this value's own data
 * type and reuses those same getters and setters. The error raisers fill the 1011 message from
 * HolderNoun and HolderName. Changing the data type calls ResetData, so bytes written under the
 * old type are dropped.
 */
#include "types/kdbvalue.h"

#include <algorithm>
#include <cstring>

#include "frame/kdberror.h"
#include "types/kdbvalueconv.h"

namespace kdb {

namespace {

// Fixed reasons for the third field of the message; the out-of-range reason is built per call
// because it names the target type.
constexpr std::string_view kReasonTruncation = "The value would result in truncation";
constexpr std::string_view kReasonConversion = "A conversion error occurred";

// Reads a T from the start of the data in native byte order and ignores any bytes beyond
// sizeof(T); a shorter buffer, such as the empty data of a NULL value, yields the zero value
// instead of reading past its end, e.g. an empty buffer read as int32_t gives 0.
template <typename T>
T DecodeNative(std::span<const uint8_t> bytes) {
  T value{};
  if (bytes.size() >= sizeof(T)) std::memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

// The span points into value itself, so it is only valid while value lives; each caller passes it
// straight to SetBytes, which copies it.
template <typename T>
std::span<const uint8_t> NativeBytes(const T& value) {
  return {reinterpret_cast<const uint8_t*>(&value), sizeof(T)};
}

}  // namespace

// --- Errors ---

void TKDBValue::RaiseTruncation(const std::string& text) const {
  // The holder's name is used when it has one, otherwise the offending text, so an unnamed plain
  // value reports the content that failed.
  const std::string name = HolderName();
  RaiseError(emValue, {HolderNoun(), name.empty() ? text : name, kReasonTruncation});
}

void TKDBValue::RaiseOutOfRange(const std::string& text, const std::string& type_name) const {
  const std::string name = HolderName();
  const std::string reason = "The value is out of the range of permissible values for the " + type_name + " type";
  RaiseError(emValue, {HolderNoun(), name.empty() ? text : name, reason});
}

void TKDBValue::RaiseConversionError(const std::string& text) const {
  const std::string name = HolderName();
  RaiseError(emValue, {HolderNoun(), name.empty() ? text : name, kReasonConversion});
}

// --- Attributes ---

void TKDBValue::SetDataType(int32_t data_type) {
  // The stored type is compared after setting it, so a call that leaves the normalised type
  // unchanged keeps the data; the NULL flag is not touched either way.
  const int32_t old_type = type_.DataType();
  type_.SetDataType(data_type);
  if (type_.DataType() != old_type) ResetData();
}

void TKDBValue::SetSubtype(int32_t subtype) { type_.SetSubtype(subtype); }
void TKDBValue::SetScale(int32_t scale) { type_.SetScale(scale); }
void TKDBValue::SetCollation(int32_t collation) { type_.SetCollation(collation); }
void TKDBValue::SetLength(int32_t length) { type_.SetLength(length); }

void TKDBValue::SetType(const TKDBTypeDescriptor& type) {
  // The data type goes first so any ResetData happens before the other attributes; the base
  // setters for those never touch the data.
  SetDataType(type.DataType());
  SetSubtype(type.Subtype());
  SetLength(type.Length());
  SetScale(type.Scale());
  SetCollation(type.Collation());
}

// --- Data slots ---

int64_t TKDBValue::GetLength() const {
  // Only the variable-length types report a length, and it is the stored byte count.
  switch (DataType()) {
    case TypeCharacter:
    case TypeBinary:
    case TypeLob:
      return GetDataSize();
    default:
      return 0;
  }
}

std::vector<uint8_t> TKDBValue::GetBytes() const {
  const std::span<const uint8_t> bytes = GetBytesBuffer();
  return {bytes.begin(), bytes.end()};
}

// Only the first byte is read; any non-zero byte counts as TRUE.
bool TKDBValue::GetBoolean() const { return DecodeNative<uint8_t>(GetBytesBuffer()) != 0; }
int16_t TKDBValue::GetSmallInt() const { return DecodeNative<int16_t>(GetBytesBuffer()); }
int32_t TKDBValue::GetInteger() const { return DecodeNative<int32_t>(GetBytesBuffer()); }
int64_t TKDBValue::GetBigInt() const { return DecodeNative<int64_t>(GetBytesBuffer()); }
// Decimal shares the int64 slot with BigInt; 12.5 is stored as 125000.
int64_t TKDBValue::GetDecimal() const { return DecodeNative<int64_t>(GetBytesBuffer()); }
double TKDBValue::GetFloat() const { return DecodeNative<double>(GetBytesBuffer()); }

void TKDBValue::SetString(std::string_view text) {
  SetBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Reads at most size bytes in a single Read call and keeps only what came back: a negative size
// asks for nothing, and size 10 with 6 bytes available stores 6 bytes.
void TKDBValue::LoadFromStream(TKDBStream& stream, int64_t size) {
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(size, 0)));
  const int32_t got = stream.Read(bytes.data(), static_cast<int32_t>(bytes.size()));
  bytes.resize(static_cast<size_t>(std::max(got, 0)));
  SetBytes(bytes);
}

// TRUE is normalised to byte 1, so the stored flag is always 0 or 1.
void TKDBValue::SetBoolean(bool value) { SetBytes(NativeBytes(static_cast<uint8_t>(value ? 1 : 0))); }
void TKDBValue::SetSmallInt(int16_t value) { SetBytes(NativeBytes(value)); }
void TKDBValue::SetInteger(int32_t value) { SetBytes(NativeBytes(value)); }
void TKDBValue::SetBigInt(int64_t value) { SetBytes(NativeBytes(value)); }
void TKDBValue::SetDecimal(int64_t scaled) { SetBytes(NativeBytes(scaled)); }
void TKDBValue::SetFloat(double value) { SetBytes(NativeBytes(value)); }

void TKDBValue::Clear() {
  // Zero-fills the type's fixed size, so the numeric slots read 0 or FALSE; SetBytes also clears
  // the NULL flag.
  const int32_t size = GetDataTypeSize(DataType(), 0);
  const std::vector<uint8_t> zeros(static_cast<size_t>(size), 0);
  SetBytes(zeros);
}

// --- Assignment ---

void TKDBValue::Assign(const TKDBValue& other) {
  if (&other == this) return;
  // A NULL source only sets the flag and keeps this value's type, so AssignConverted is only
  // reached with data to convert.
  if (other.GetIsNull()) {
    SetIsNull(true);
    return;
  }
  AssignConverted(other);
}

// --- Stream form ---

void TKDBValue::WriteToStream(TKDBMemoryStream& stream) const {
  const bool is_null = GetIsNull();
  stream.WriteByte(is_null ? 1 : 0);
  // A NULL writes only the flag byte, so a reader must test it before any payload.
  if (is_null) return;
  switch (DataType()) {
    case TypeCharacter:
      stream.WriteString(GetStringBuffer());
      break;
    case TypeBinary:
      stream.WriteBytes(GetBytesBuffer());
      break;
    case TypeLob: {
      const std::span<const uint8_t> bytes = GetBytesBuffer();
      // The explicit int32 size is what ReadFromStream hands on to LoadFromStream.
      stream.WriteInt32(static_cast<int32_t>(bytes.size()));
      stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
      break;
    }
    case TypeBoolean:
      stream.WriteByte(GetBoolean() ? 1 : 0);
      break;
    case TypeSmallInt:
      stream.WriteInt16(GetSmallInt());
      break;
    case TypeInteger:
    case TypeDate:
    case TypeTime:
    case TypeYearMonthInterval:
      stream.WriteInt32(GetInteger());
      break;
    case TypeBigInt:
    case TypeTimestamp:
    case TypeDayTimeInterval:
    case TypeDecimal:
      // Decimal shares the 8-byte case; GetDecimal writes the scaled int64 exactly as stored.
      stream.WriteInt64(DataType() == TypeDecimal ? GetDecimal() : GetBigInt());
      break;
    case TypeFloat:
      stream.WriteDouble(GetFloat());
      break;
    default:
      break;
  }
}

void TKDBValue::ReadFromStream(TKDBMemoryStream& stream) {
  // Any non-zero flag means NULL; the payload is decoded by this value's own type, so it must
  // match the writer's.
  if (stream.ReadByte() != 0) {
    SetIsNull(true);
    return;
  }
  switch (DataType()) {
    case TypeCharacter:
      SetString(stream.ReadString());
      break;
    case TypeBinary:
      SetBytes(stream.ReadBytes());
      break;
    case TypeLob:
      LoadFromStream(stream, stream.ReadInt32());
      break;
    case TypeBoolean:
      SetBoolean(stream.ReadByte() != 0);
      break;
    case TypeSmallInt:
      SetSmallInt(stream.ReadInt16());
      break;
    case TypeInteger:
    case TypeDate:
    case TypeTime:
    case TypeYearMonthInterval:
      SetInteger(stream.ReadInt32());
      break;
    case TypeBigInt:
    case TypeTimestamp:
    case TypeDayTimeInterval:
      SetBigInt(stream.ReadInt64());
      break;
    case TypeDecimal:
      // The received scaled int64 is rounded to this value's own scale, so a value written with
      // more decimals is fitted to the receiver.
      SetDecimal(RoundDecimal(stream.ReadInt64(), Scale()));
      break;
    case TypeFloat:
      SetFloat(stream.ReadDouble());
      break;
    default:
      SetIsNull(false);
      break;
  }
}

// --- TKDBContainedValue ---

void TKDBContainedValue::SetIsNull(bool is_null) {
  // Going NULL empties the stream; clearing the flag leaves the existing data as it is.
  if (is_null) data_.SetSize(0);
  is_null_ = is_null;
}

TKDBMemoryStream& TKDBContainedValue::GetStream() {
  // Only a LOB exposes its stream, and it is the live storage, so writes through it change the
  // value directly.
  if (DataType() != TypeLob) RaiseConversionError(AsString());
  return data_;
}

std::string_view TKDBContainedValue::GetStringBuffer() const {
  // The view aliases the stream's buffer and is invalidated by the next store.
  return {reinterpret_cast<const char*>(data_.Data()), static_cast<size_t>(data_.GetSize())};
}

std::span<const uint8_t> TKDBContainedValue::GetBytesBuffer() const {
  return {data_.Data(), static_cast<size_t>(data_.GetSize())};
}

void TKDBContainedValue::SetBytes(std::span<const uint8_t> bytes) {
  // Size and position are reset so the new bytes replace the old content instead of being
  // appended; the final rewind leaves the stream positioned for reading.
  data_.SetSize(0);
  data_.SetPosition(0);
  data_.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  data_.SetPosition(0);
  is_null_ = false;
}

void TKDBContainedValue::LoadFromStream(TKDBStream& stream, int64_t size) {
  data_.SetSize(0);
  data_.SetPosition(0);
  // Copies from the source's current position; a size of 0 or less leaves empty, non-NULL data.
  if (size > 0) data_.CopyFrom(stream, size);
  data_.SetPosition(0);
  is_null_ = false;
}

int64_t TKDBContainedValue::GetMemorySize() const {
  // Counts the stream's capacity rather than its size, so reserved space is included in cache
  // accounting.
  return static_cast<int64_t>(sizeof(*this)) + data_.GetCapacity();
}

void TKDBContainedValue::ResetData() { data_.SetSize(0); }

}  // namespace kdb
