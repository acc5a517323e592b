/*
 * Implements the per-column value objects that read and write a row's slot bytes in place, and the
 * row container that builds them. TKDBRowsetRowValues lays out each stored column after the slot
 * header as a presence byte followed by ColumnDataSize bytes. Computed columns get no slot bytes.
 * Every setter writes into the shared slot_, sets the presence byte and marks the row modified. A
 * LOB value keeps its content in a private stream that LoadLob fills once through the row's
 * loader, and LoadFrom and Clear drop that cache so the next row's content is fetched again.
 */
#include "storage/kdbrowvalues.h"

#include <algorithm>
#include <cstring>

#include "frame/kdberror.h"
#include "storage/kdbstoragebytes.h"

namespace kdb {

namespace {

// Size of the uint16 length prefix of a varying area; the capacity for characters or bytes is
// data_size_ minus this.
constexpr int32_t kLengthSize = 2;

// Used only to put the rejected value into the truncation error's text.
std::string TextOf(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

// --- TKDBStaticRowValue ---

TKDBStaticRowValue::TKDBStaticRowValue(TKDBRowsetRowValues& row, const TKDBStoredColumn& column, int32_t offset)
    : row_(row),
      column_(column),
      offset_(offset),
      data_size_(ColumnDataSize(column.type)),
      varying_(IsVaryingColumn(column.type)),
      lob_(column.type.DataType() == TypeLob) {
  SetType(column.type);
}

uint8_t* TKDBStaticRowValue::Presence() const {
  // Casts away the const of the row's slot so that const readers such as GetIsNull and the setters
  // share one address; the data follows at Area().
  return const_cast<uint8_t*>(row_.Slot()) + offset_;
}

// Only varying columns report a declared length, and only while the row enforces truncation
// checks.
bool TKDBStaticRowValue::HasDeclaredLength() const { return varying_ && row_.TruncationCheck(); }

bool TKDBStaticRowValue::GetIsNull() const { return *Presence() == 0; }

void TKDBStaticRowValue::SetIsNull(bool is_null) {
  *Presence() = is_null ? 0 : 1;
  // For a LOB, NULL also empties the cached content and marks it loaded and modified, so a later
  // read does not call the loader and LobModified reports the change.
  if (lob_ && is_null) {
    lob_content_.SetSize(0);
    lob_loaded_ = true;
    lob_modified_ = true;
  }
  row_.SetModified(true);
}

int64_t TKDBStaticRowValue::GetDataSize() const {
  if (GetIsNull()) return 0;
  if (lob_) return GetBytesBuffer().size();
  // The size is the stored length clamped to the capacity: in a 12-byte area, a stored length of
  // 50 reads as 10.
  if (varying_) return GetBytesBuffer().size();
  return data_size_;
}

void TKDBStaticRowValue::LoadLob() const {
  // The content is loaded once per row; lob_loaded_ stays true until ForgetLob. A NULL value or a
  // missing loader leaves the content empty.
  if (lob_loaded_) return;
  lob_content_.SetSize(0);
  lob_content_.SetPosition(0);
  if (!GetIsNull() && row_.LobLoader()) row_.LobLoader()(*this, lob_content_);
  // Rewinds after the loader has written, so readers start at the first byte.
  lob_content_.SetPosition(0);
  lob_loaded_ = true;
}

TKDBMemoryStream& TKDBStaticRowValue::GetStream() {
  // Only LOB columns expose a stream; any other column raises a conversion error carrying its
  // text.
  if (!lob_) RaiseConversionError(AsString());
  LoadLob();
  return lob_content_;
}

std::span<const uint8_t> TKDBStaticRowValue::GetBytesBuffer() const {
  if (GetIsNull()) return {};
  if (lob_) {
    LoadLob();
    return {lob_content_.Data(), static_cast<size_t>(lob_content_.GetSize())};
  }
  if (!varying_) return {Area(), static_cast<size_t>(data_size_)};
  const int32_t declared = data_size_ - kLengthSize;
  // A damaged length is clamped: with data_size_ 12 the capacity is 10, so a stored length of 300
  // yields 10 bytes starting after the prefix.
  const int32_t length = std::min<int32_t>(storagebytes::Load<uint16_t>(Area()), declared);
  return {Area() + kLengthSize, static_cast<size_t>(length)};
}

std::string_view TKDBStaticRowValue::GetStringBuffer() const {
  const std::span<const uint8_t> bytes = GetBytesBuffer();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

template <typename T>
T TKDBStaticRowValue::Native() const {
  // A NULL value, or a column narrower than T, reads as zero; GetBigInt on a 4-byte column returns
  // 0 instead of reading past its area.
  if (GetIsNull() || data_size_ < static_cast<int32_t>(sizeof(T))) return T{};
  return storagebytes::Load<T>(Area());
}

bool TKDBStaticRowValue::GetBoolean() const { return Native<uint8_t>() != 0; }
int16_t TKDBStaticRowValue::GetSmallInt() const { return Native<int16_t>(); }
int32_t TKDBStaticRowValue::GetInteger() const { return Native<int32_t>(); }
int64_t TKDBStaticRowValue::GetBigInt() const { return Native<int64_t>(); }
int64_t TKDBStaticRowValue::GetDecimal() const { return Native<int64_t>(); }
double TKDBStaticRowValue::GetFloat() const { return Native<double>(); }

void TKDBStaticRowValue::SetBytes(std::span<const uint8_t> bytes) {
  if (lob_) {
    lob_content_.SetSize(0);
    lob_content_.SetPosition(0);
    lob_content_.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    lob_content_.SetPosition(0);
    lob_loaded_ = true;
    lob_modified_ = true;
  } else if (varying_) {
    const size_t declared = static_cast<size_t>(data_size_ - kLengthSize);
    // The error is raised before anything is written, and only when truncation checks are on;
    // otherwise the value is cut to the capacity.
    if (bytes.size() > declared && row_.TruncationCheck()) RaiseTruncation(TextOf(bytes));
    const size_t length = std::min(bytes.size(), declared);
    storagebytes::Store<uint16_t>(Area(), static_cast<uint16_t>(length));
    if (length > 0) std::memcpy(Area() + kLengthSize, bytes.data(), length);
    // Zeroes the unused tail, so the area depends only on the value: with capacity 10 and 3 bytes
    // written, 7 zero bytes follow.
    std::memset(Area() + kLengthSize + length, 0, declared - length);
  } else {
    const size_t size = static_cast<size_t>(data_size_);
    // A fixed column keeps at most data_size_ bytes, and a shorter input is padded.
    const size_t length = std::min(bytes.size(), size);
    if (length > 0) std::memcpy(Area(), bytes.data(), length);
    // Fixed text pads with spaces, everything else with zero bytes.
    const uint8_t pad = column_.type.DataType() == TypeCharacter ? ' ' : 0;
    std::memset(Area() + length, pad, size - length);
  }
  *Presence() = 1;
  row_.SetModified(true);
}

// A non-LOB column uses the base conversion. A LOB copies size bytes from the stream's position
// into its own content and is marked loaded and modified.
void TKDBStaticRowValue::LoadFromStream(TKDBStream& stream, int64_t size) {
  if (!lob_) {
    TKDBValue::LoadFromStream(stream, size);
    return;
  }
  lob_content_.SetSize(0);
  lob_content_.SetPosition(0);
  if (size > 0) lob_content_.CopyFrom(stream, size);
  lob_content_.SetPosition(0);
  lob_loaded_ = true;
  lob_modified_ = true;
  *Presence() = 1;
  row_.SetModified(true);
}

// Numbers go through SetBytes as native little-endian bytes. A fixed column narrower than the
// value keeps only the low bytes, and a wider one is zero-padded.
void TKDBStaticRowValue::SetNative(const void* bytes, size_t size) {
  SetBytes({static_cast<const uint8_t*>(bytes), size});
}

void TKDBStaticRowValue::SetBoolean(bool value) {
  const uint8_t byte = value ? 1 : 0;
  SetNative(&byte, sizeof byte);
}
void TKDBStaticRowValue::SetSmallInt(int16_t value) { SetNative(&value, sizeof value); }
void TKDBStaticRowValue::SetInteger(int32_t value) { SetNative(&value, sizeof value); }
void TKDBStaticRowValue::SetBigInt(int64_t value) { SetNative(&value, sizeof value); }
void TKDBStaticRowValue::SetDecimal(int64_t scaled) { SetNative(&scaled, sizeof scaled); }
void TKDBStaticRowValue::SetFloat(double value) { SetNative(&value, sizeof value); }

// Counts the LOB stream's capacity rather than its size, since that is the memory the stream
// holds.
int64_t TKDBStaticRowValue::GetMemorySize() const {
  return static_cast<int64_t>(sizeof(*this)) + lob_content_.GetCapacity();
}

// A LOB area holds the first block at offset 0 and the stored size at offset 4.
int32_t TKDBStaticRowValue::LobFirstBlock() const { return storagebytes::Load<int32_t>(Area()); }
void TKDBStaticRowValue::SetLobFirstBlock(int32_t block) { storagebytes::Store<int32_t>(Area(), block); }
int32_t TKDBStaticRowValue::LobStoredSize() const { return storagebytes::Load<int32_t>(Area() + 4); }
void TKDBStaticRowValue::SetLobStoredSize(int32_t size) { storagebytes::Store<int32_t>(Area() + 4, size); }

// Leaves lob_modified_ false, so a row that was just read does not report its content as changed.
void TKDBStaticRowValue::ForgetLob() {
  lob_content_.SetSize(0);
  lob_loaded_ = false;
  lob_modified_ = false;
}

// --- TKDBRowsetRowValues ---

TKDBRowsetRowValues::TKDBRowsetRowValues(const TKDBTableStorageLayout& layout)
    : layout_(layout), slot_(static_cast<size_t>(RowSizeOf(layout.columns)), 0) {
  // Stored columns start after the slot header, each taking a presence byte plus its data size. An
  // Integer then a SmallInt have presence bytes at header offsets h and h+5.
  int32_t offset = TKDBRowsetRow::kHeaderSize;
  for (const TKDBStoredColumn& column : layout.columns) {
    // A computed column owns a contained value and takes no slot bytes. stored_ gets a null at its
    // index so that both vectors stay indexed by column.
    if (column.computed) {
      values_.push_back(std::make_unique<TKDBComputedRowValue>(column));
      stored_.push_back(nullptr);
      continue;
    }
    auto value = std::make_unique<TKDBStaticRowValue>(*this, column, offset);
    stored_.push_back(value.get());
    values_.push_back(std::move(value));
    offset += 1 + ColumnDataSize(column.type);
  }
}

void TKDBRowsetRowValues::Clear() {
  // Zeroing the slot makes every stored value NULL. Stored values then only drop their LOB cache,
  // while computed values are set NULL explicitly.
  std::fill(slot_.begin(), slot_.end(), 0);
  for (size_t column = 0; column < values_.size(); ++column) {
    if (stored_[column] != nullptr) {
      stored_[column]->ForgetLob();
    } else {
      values_[column]->SetIsNull(true);
    }
  }
  stamp_ = TKDBRowStamp();
  modified_ = false;
}

void TKDBRowsetRowValues::LoadFrom(const uint8_t* slot, const TKDBRowStamp& stamp) {
  // Copies the whole slot, header included. Only LOB values need resetting, because the others
  // read the bytes directly.
  std::memcpy(slot_.data(), slot, slot_.size());
  for (TKDBStaticRowValue* value : stored_) {
    if (value != nullptr && value->DataType() == TypeLob) value->ForgetLob();
  }
  stamp_ = stamp;
  modified_ = false;
}

void TKDBRowsetRowValues::StoreInto(uint8_t* slot) const {
  // Leaves the destination's header untouched and copies only the column bytes.
  std::memcpy(slot + TKDBRowsetRow::kHeaderSize, slot_.data() + TKDBRowsetRow::kHeaderSize,
              slot_.size() - TKDBRowsetRow::kHeaderSize);
}

}  // namespace kdb
