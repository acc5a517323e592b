/*
 * Implements the row file: TKDBRowsetRow reads and writes the status, version and update counter
 * of one slot, and TKDBRowsetManager keeps the header counters in memory, loading them in
 * ParseHeader and writing them in SerialiseHeader. Insert, Update and Delete reach slots by row
 * number through the block cache, change the slot, raise the counters and mark the header
 * modified. ReadRow and CheckRow compare a slot's version and update counter with a remembered
 * stamp to tell whether a row is unchanged, changed or gone.
 */
#include "storage/kdbrowset.h"

#include <algorithm>
#include <stdexcept>

#include "files/kdbfilemgr.h"
#include "frame/kdbdatetime.h"
#include "frame/kdberror.h"
#include "storage/kdbrowvalues.h"
#include "storage/kdbstoragebytes.h"

namespace kdb {

namespace {

// Offsets inside the header record; each field follows the one before, e.g. the 4-byte row count
// at 54 puts the last row ID at 58.
constexpr int32_t kRowCountOffset = 54;
constexpr int32_t kLastRowIdOffset = 58;
constexpr int32_t kLastVersionOffset = 62;
constexpr int32_t kReservedOffset = 66;
constexpr int32_t kHeaderTimeOffset = 67;
constexpr int32_t kIdentityOffset = 75;

// Offsets inside a row slot; bytes 0 to 3 hold the free-list link.
constexpr int32_t kStatusOffset = 4;
constexpr int32_t kVersionOffset = 5;
constexpr int32_t kUpdateCounterOffset = 9;
constexpr int32_t kSlotReservedOffset = 13;

// The counters of the row file continue at 1 after the largest 32-bit value.
int32_t NextOf(int32_t value) { return value >= TKDBTableFileManager::kMaxCounter || value < 0 ? 1 : value + 1; }

}  // namespace

// --- TKDBRowsetRow ---

void TKDBRowsetRow::Reset() {
  // The status is read first because the slot's fields are rewritten after; a free slot comes back
  // as kTaken so Insert can tell it held a row and carry its BLOB chains on.
  const bool was_free = Status() == kFree;
  TKDBTableFileBuffer::Reset();
  SetVersion(0);
  SetUpdateCounter(0);
  storagebytes::Store<int32_t>(Data() + kSlotReservedOffset, 0);
  SetStatus(was_free ? kTaken : kLive);
}

void TKDBRowsetRow::SetStatus(uint8_t status) {
  Data()[kStatusOffset] = status;
  MarkModified();
}

int32_t TKDBRowsetRow::Version() const { return storagebytes::Load<int32_t>(Data() + kVersionOffset); }

void TKDBRowsetRow::SetVersion(int32_t version) {
  storagebytes::Store<int32_t>(Data() + kVersionOffset, version);
  MarkModified();
}

int32_t TKDBRowsetRow::UpdateCounter() const { return storagebytes::Load<int32_t>(Data() + kUpdateCounterOffset); }

void TKDBRowsetRow::SetUpdateCounter(int32_t counter) {
  storagebytes::Store<int32_t>(Data() + kUpdateCounterOffset, counter);
  MarkModified();
}

void TKDBRowsetRow::CountUpdate() { SetUpdateCounter(NextOf(UpdateCounter())); }

// --- TKDBRowsetManager ---

TKDBRowsetManager::TKDBRowsetManager(TKDBTableStorage& table)
    : TKDBTableFileManager(table, tfRows), row_size_(RowSizeOf(table.layout.columns)) {
  const std::vector<TKDBStoredColumn>& columns = table.layout.columns;
  // TakeMaxima reads column 0 as an integer row ID, so a computed or non-Integer first column is
  // refused.
  if (columns.empty() || columns.front().computed || columns.front().type.DataType() != TypeInteger) {
    throw std::invalid_argument("A row file needs the Integer row ID as its first column");
  }
  // One identity value per column, identity or not, so the header layout depends only on the
  // column count.
  identity_.assign(columns.size(), 0);
}

int32_t TKDBRowsetManager::CacheSize() const {
  // A 1,000,000-byte buffer limit with 100-byte rows gives 10,000 cached slots; with 10,000-byte
  // rows it gives 100, raised to 256.
  return std::max(table_.layout.max_row_buffer_size / row_size_, kMinCacheSize);
}

int32_t TKDBRowsetManager::HeaderRecordSize() const {
  // Rounded up to a multiple of 8: with 3 columns, 75 + 12 = 87 becomes 88.
  return (kIdentityOffset + 4 * static_cast<int32_t>(identity_.size()) + 7) / 8 * 8;
}

int64_t TKDBRowsetManager::FileSizeLimit() const { return table_.files->MaxRowFileSize(); }

std::unique_ptr<TKDBTableFileBuffer> TKDBRowsetManager::NewBuffer() {
  return std::make_unique<TKDBRowsetRow>(row_size_);
}

bool TKDBRowsetManager::IsFreeBlock(const TKDBTableFileBuffer& buffer) const {
  return static_cast<const TKDBRowsetRow&>(buffer).Status() == TKDBRowsetRow::kFree;
}

void TKDBRowsetManager::InitialiseHeader(bool emptying) {
  row_count_ = 0;
  last_row_id_ = 0;
  if (!emptying) last_version_ = 0;  // an emptied file keeps its last version: old versions never return
  const std::vector<TKDBStoredColumn>& columns = table_.layout.columns;
  for (size_t column = 0; column < identity_.size(); ++column) identity_[column] = columns[column].identity_seed;
}

void TKDBRowsetManager::ParseHeader(const uint8_t* record) {
  using storagebytes::Load;
  row_count_ = Load<int32_t>(record + kRowCountOffset);
  last_row_id_ = Load<int32_t>(record + kLastRowIdOffset);
  last_version_ = Load<int32_t>(record + kLastVersionOffset);
  header_time_ = Load<int64_t>(record + kHeaderTimeOffset);
  for (size_t column = 0; column < identity_.size(); ++column) {
    identity_[column] = Load<int32_t>(record + kIdentityOffset + 4 * column);
  }
}

void TKDBRowsetManager::SerialiseHeader(uint8_t* record) const {
  using storagebytes::Store;
  Store<int32_t>(record + kRowCountOffset, row_count_);
  Store<int32_t>(record + kLastRowIdOffset, last_row_id_);
  Store<int32_t>(record + kLastVersionOffset, last_version_);
  record[kReservedOffset] = 0;
  // The write time is stored, not header_time_, which keeps what ParseHeader read.
  Store<int64_t>(record + kHeaderTimeOffset, NowTimestamp());
  for (size_t column = 0; column < identity_.size(); ++column) {
    Store<int32_t>(record + kIdentityOffset + 4 * column, identity_[column]);
  }
}

int32_t TKDBRowsetManager::LastIdentityValue(int32_t column) const {
  return column >= 0 && column < static_cast<int32_t>(identity_.size()) ? identity_[static_cast<size_t>(column)] : 0;
}

int32_t TKDBRowsetManager::NextRowID() {
  // Recorded in the header at once, so the next call gives another ID whether or not a row is
  // stored with this one.
  last_row_id_ = NextOf(last_row_id_);
  MarkHeaderModified();
  return last_row_id_;
}

// Unlike NextRowID this records nothing; Insert records the version it is given.
int32_t TKDBRowsetManager::NextVersion() const { return NextOf(last_version_); }

int32_t TKDBRowsetManager::NextIdentityValue(int32_t column) const {
  const int32_t increment = table_.layout.columns.at(static_cast<size_t>(column)).identity_increment;
  const int64_t next = static_cast<int64_t>(LastIdentityValue(column)) + increment;
  // Summed in 64 bits so it cannot overflow: with increment 10 and a last value within 10 of
  // kMaxCounter, the result is 10.
  return next > kMaxCounter || next < -kMaxCounter - 1 ? increment : static_cast<int32_t>(next);
}

// Row locks lie on bytes past the row file's size limit, so row 5's lock is that limit + 5.
int64_t TKDBRowsetManager::RowLockOffset(int32_t row) const { return table_.files->MaxRowFileSize() + row; }

// --- Rows ---

TKDBBlockUse<TKDBRowsetRow> TKDBRowsetManager::LiveRow(int32_t row) {
  TKDBBlockUse<TKDBRowsetRow> slot = Use<TKDBRowsetRow>(row);
  // A free or just-taken slot raises emRowDeleted with the table's kind and name.
  if (!slot->IsLive()) RaiseError(emRowDeleted, {TableKind(), TableName()});
  return slot;
}

void TKDBRowsetManager::SetCounters(int32_t last_row_id, int32_t last_version, const std::vector<int32_t>& identity) {
  if (identity.size() != identity_.size()) throw std::invalid_argument("One identity value per column is needed");
  last_row_id_ = last_row_id;
  last_version_ = last_version;
  identity_ = identity;
  MarkHeaderModified();
}

void TKDBRowsetManager::TakeMaxima(const TKDBRowsetRowValues& values) {
  // Only raises the counter: a row with a lower row ID leaves it as is.
  last_row_id_ = std::max(last_row_id_, values.Value(kRowIdColumn).GetInteger());
  const std::vector<TKDBStoredColumn>& columns = table_.layout.columns;
  for (size_t column = 0; column < columns.size(); ++column) {
    const TKDBValue& value = values.Value(static_cast<int32_t>(column));
    if (!columns[column].identity || value.GetIsNull()) continue;
    const int64_t issued = value.AsBigInt();
    // Only values above the current last value and within the 32-bit counter range are taken.
    if (issued > identity_[column] && issued <= kMaxCounter) identity_[column] = static_cast<int32_t>(issued);
  }
}

TKDBRowStamp TKDBRowsetManager::Insert(int32_t version, TKDBRowsetRowValues& values) {
  TKDBBlockUse<TKDBRowsetRow> slot = UseNew<TKDBRowsetRow>();
  slot->SetVersion(version);
  // Counted on the slot's old counter, so a stamp remembered of an earlier row in this slot no
  // longer matches.
  slot->CountUpdate();
  // Reset gives kTaken only to a slot that was free, so only a reused slot has old BLOB references
  // to carry on.
  const bool reused = slot->Status() == TKDBRowsetRow::kTaken;
  for (int32_t column = 0; column < values.Count(); ++column) {
    TKDBStaticRowValue* value = values.Stored(column);
    if (value == nullptr || value->DataType() != TypeLob) continue;
    // A reused slot hands its BLOB chain on to the new row, which overwrites it in place.
    const uint8_t* old_reference = slot->Data() + value->Offset() + 1;
    // The BLOB reference is read just past the column's presence byte.
    value->SetLobFirstBlock(reused ? storagebytes::Load<int32_t>(old_reference) : 0);
  }
  slot->SetStatus(TKDBRowsetRow::kLive);
  values.StoreInto(slot->Data());
  TakeMaxima(values);
  last_version_ = version;
  ++row_count_;
  MarkHeaderModified();
  const TKDBRowStamp stamp{slot->Number(), version, slot->UpdateCounter()};
  // Stamping the values as this row lets a following ReadRow of the slot skip the copy.
  values.SetStamp(stamp);
  return stamp;
}

int32_t TKDBRowsetManager::Update(int32_t row, const TKDBRowsetRowValues& values) {
  TKDBBlockUse<TKDBRowsetRow> slot = LiveRow(row);
  // Raised before the store, so the returned counter differs from any stamp taken before the
  // update.
  slot->CountUpdate();
  values.StoreInto(slot->Data());
  TakeMaxima(values);
  MarkHeaderModified();
  return slot->UpdateCounter();
}

void TKDBRowsetManager::Delete(int32_t row) {
  TKDBBlockUse<TKDBRowsetRow> slot = LiveRow(row);
  // The columns are not cleared, so the slot keeps its BLOB references for the Insert that reuses
  // it.
  slot->SetStatus(TKDBRowsetRow::kFree);
  slot->CountUpdate();
  FreeBlock(*slot);
  --row_count_;
  MarkHeaderModified();
}

bool TKDBRowsetManager::ReadRow(int32_t row, TKDBRowsetRowValues& values, bool sequential, int32_t direction) {
  TKDBBlockUse<TKDBRowsetRow> slot = Use<TKDBRowsetRow>(row, sequential, ReadAheadCount(), direction);
  if (!slot->IsLive()) return false;
  const TKDBRowStamp stamp{row, slot->Version(), slot->UpdateCounter()};
  const TKDBRowStamp& held = values.Stamp();
  // The copy is skipped only when the values hold this slot, version and counter and have no
  // unsaved edits, which a reread would otherwise keep.
  if (held.row == stamp.row && held.version == stamp.version && held.update_counter == stamp.update_counter &&
      !values.IsModified()) {
    return true;
  }
  values.LoadFrom(slot->Data(), stamp);
  return true;
}

TKDBRowChange TKDBRowsetManager::CheckRow(const TKDBRowStamp& remembered) {
  // Row numbers outside the slots ever allocated count as deleted without a read.
  if (remembered.row <= 0 || remembered.row >= NextBlockNumber()) return rcDeleted;
  TKDBBlockUse<TKDBRowsetRow> slot = Use<TKDBRowsetRow>(remembered.row);
  // Another version in the slot means the remembered row was deleted and the slot reused.
  if (!slot->IsLive() || slot->Version() != remembered.version) return rcDeleted;
  return slot->UpdateCounter() == remembered.update_counter ? rcUnchanged : rcModified;
}

}  // namespace kdb
