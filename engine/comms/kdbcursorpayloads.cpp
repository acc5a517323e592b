/*
 * Encodes and decodes the cursor payloads: the description sent when a table or a result cursor
 * opens, key value blocks, single cursor rows and row blocks. Each writer has a reader that must
 * be called with the same peer_release, because the cursor column list and Open Table's read-only
 * flag appear only for newer peers, and a skipped field shifts every later one. Readers bound
 * every list by the bytes left and stop when an entry consumes nothing; only row block framing
 * raises the cursor-stream error. Row values are decoded into values made beforehand by
 * RowValuesOf from the column types, so the cursor column list must be known before rows are read.
 */
#include "comms/kdbcursorpayloads.h"

#include <algorithm>

#include "comms/kdbpayloads.h"
#include "comms/kdbstmtpayloads.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"
#include "types/kdbparams.h"

namespace kdb {

namespace {

// Text of the cursor-stream error raised when a row block's framing or entries cannot be decoded.
constexpr std::string_view kStreamInvalidText = "The stream data is truncated or invalid";
// Bytes of a cursor row's position record, and of a block entry without its values.
constexpr int64_t kPositionRecordSize = 17;
// 21 bytes: the i32 row number that leads each block entry, plus the 17-byte position record (i32
// row, byte status, then i32 version, update counter and ordinal).
constexpr int64_t kEntryHeaderSize = 4 + kPositionRecordSize;

// Bytes between the position and the end.
int64_t Left(const TKDBMemoryStream& stream) { return std::max<int64_t>(stream.GetSize() - stream.GetPosition(), 0); }

// Raises emCursorStream with kStreamInvalidText; being noreturn, callers need no value after it.
[[noreturn]] void RaiseInvalidStream() { RaiseError(emCursorStream, {kStreamInvalidText}); }

// Field order must match ReadColumns: the count narrowed to i32, then per column the name and five
// i32 type numbers.
void WriteColumns(TKDBMemoryStream& stream, const std::vector<TKDBColumnInfo>& columns) {
  stream.WriteInt32(static_cast<int32_t>(columns.size()));
  for (const TKDBColumnInfo& column : columns) {
    stream.WriteString(column.name);
    stream.WriteInt32(column.type.DataType());
    stream.WriteInt32(column.type.Subtype());
    stream.WriteInt32(column.type.Length());
    stream.WriteInt32(column.type.Scale());
    stream.WriteInt32(column.type.Collation());
  }
}

// The list grows column by column while the payload has bytes: the count never sizes it.
std::vector<TKDBColumnInfo> ReadColumns(TKDBMemoryStream& stream) {
  std::vector<TKDBColumnInfo> columns;
  const int32_t count = stream.ReadInt32();
  // The loop ends at the count or at the end of the payload, whichever comes first, so a count of
  // 1,000,000 over a short payload stops once no bytes are left.
  for (int32_t i = 0; i < count && Left(stream) > 0; ++i) {
    const int64_t start = stream.GetPosition();
    TKDBColumnInfo column;
    column.name = stream.ReadString();
    column.type.SetDataType(stream.ReadInt32());
    column.type.SetSubtype(stream.ReadInt32());
    column.type.SetLength(stream.ReadInt32());
    column.type.SetScale(stream.ReadInt32());
    column.type.SetCollation(stream.ReadInt32());
    // Fewer bytes than a number are left: they are no column.
    if (stream.GetPosition() == start) break;
    columns.push_back(std::move(column));
  }
  return columns;
}

// Same order ReadIndexes expects: name, unique, text, key column count, then an i32 column number
// and a bool per key column.
void WriteIndexes(TKDBMemoryStream& stream, const std::vector<TKDBIndexInfo>& indexes) {
  stream.WriteInt32(static_cast<int32_t>(indexes.size()));
  for (const TKDBIndexInfo& index : indexes) {
    stream.WriteString(index.name);
    stream.WriteBoolean(index.unique);
    stream.WriteBoolean(index.text);
    stream.WriteInt32(static_cast<int32_t>(index.columns.size()));
    for (const TKDBIndexColumnInfo& column : index.columns) {
      stream.WriteInt32(column.column);
      stream.WriteBoolean(column.descending);
    }
  }
}

std::vector<TKDBIndexInfo> ReadIndexes(TKDBMemoryStream& stream) {
  std::vector<TKDBIndexInfo> indexes;
  const int32_t count = stream.ReadInt32();
  for (int32_t i = 0; i < count && Left(stream) > 0; ++i) {
    const int64_t start = stream.GetPosition();
    TKDBIndexInfo index;
    index.name = stream.ReadString();
    index.unique = stream.ReadBoolean();
    index.text = stream.ReadBoolean();
    const int32_t columns = stream.ReadInt32();
    // Each key column needs 5 bytes (i32 plus bool), so a key column count larger than the bytes
    // allow stops early instead of appending zero-filled entries.
    for (int32_t c = 0; c < columns && Left(stream) >= 5; ++c) {
      TKDBIndexColumnInfo column;
      column.column = stream.ReadInt32();
      column.descending = stream.ReadBoolean();
      index.columns.push_back(column);
    }
    // An index that took no bytes means the payload is exhausted; it is dropped rather than added
    // empty.
    if (stream.GetPosition() == start) break;
    indexes.push_back(std::move(index));
  }
  return indexes;
}

// The column lists, the index list and the state: the common tail of 123's and 251's descriptions.
void WriteLayout(TKDBMemoryStream& stream, const TKDBCursorDescription& description, const TKDBCursorState& state,
                 int64_t peer_release) {
  WriteColumns(stream, description.columns);
  // The cursor column list is written only for peers at kReleaseSessionFlag or later; ReadLayout
  // must see the same release or every later field shifts.
  if (peer_release >= kReleaseSessionFlag) WriteColumns(stream, description.cursor_columns);
  WriteIndexes(stream, description.indexes);
  // The state goes last, in the field order of TKDBStatePayload::Fields.
  WritePayload(stream, StatePayloadOf(state), peer_release);
}

void ReadLayout(TKDBMemoryStream& stream, TKDBCursorDescription& description, TKDBCursorState& state,
                int64_t peer_release) {
  description.columns = ReadColumns(stream);
  if (peer_release >= kReleaseSessionFlag) {
    description.cursor_columns = ReadColumns(stream);
  } else {
    // An older server sends no cursor columns: the row ID comes first, then the table's columns.
    TKDBColumnInfo row_id{"__RowID", {}};
    row_id.type.SetDataType(TypeInteger);
    // Example: columns {Name, Price} become cursor columns {__RowID (Integer), Name, Price}, the
    // order a row's values travel in.
    description.cursor_columns = {row_id};
    description.cursor_columns.insert(description.cursor_columns.end(), description.columns.begin(),
                                      description.columns.end());
  }
  description.indexes = ReadIndexes(stream);
  state = CursorStateOf(ReadPayload<TKDBStatePayload>(stream, peer_release));
}

}  // namespace

TKDBStatePayload StatePayloadOf(const TKDBCursorState& state) {
  // The counts go through ClampToInt32 because the state block carries them as i32.
  return {state.active_index, state.filtered, state.statistic, state.client_side, ClampToInt32(state.row_count),
          ClampToInt32(state.total_row_count)};
}

TKDBCursorState CursorStateOf(const TKDBStatePayload& payload) {
  return {payload.active_index, payload.filtered, payload.statistic, payload.client_side, payload.row_count,
          payload.total_row_count};
}

void WriteOpenTableReply(TKDBMemoryStream& stream, int32_t cursor, const TKDBCursorDescription& description,
                         const TKDBCursorState& state, int64_t peer_release) {
  stream.WriteInt32(cursor);
  if (peer_release >= kReleaseCursorFlag) stream.WriteBoolean(description.read_only);
  WriteLayout(stream, description, state, peer_release);
}

int32_t ReadOpenTableReply(TKDBMemoryStream& stream, TKDBCursorDescription& description, TKDBCursorState& state,
                           int64_t peer_release) {
  const int32_t cursor = stream.ReadInt32();
  // For peers before kReleaseCursorFlag the flag is absent and description.read_only keeps
  // whatever the caller set.
  if (peer_release >= kReleaseCursorFlag) description.read_only = stream.ReadBoolean();
  ReadLayout(stream, description, state, peer_release);
  return cursor;
}

void WriteResultCursor(TKDBMemoryStream& stream, const TKDBCursorDescription& description,
                       const TKDBCursorState& state, int64_t peer_release) {
  // Unlike the Open Table reply, the name and both flags are sent whatever the peer's release;
  // only the layout depends on it.
  stream.WriteString(description.name);
  stream.WriteBoolean(description.read_only);
  stream.WriteBoolean(description.sensitive);
  WriteLayout(stream, description, state, peer_release);
}

void ReadResultCursor(TKDBMemoryStream& stream, TKDBCursorDescription& description, TKDBCursorState& state,
                      int64_t peer_release) {
  description.name = stream.ReadString();
  description.read_only = stream.ReadBoolean();
  description.sensitive = stream.ReadBoolean();
  ReadLayout(stream, description, state, peer_release);
}

void WriteKeyBlock(TKDBMemoryStream& stream, const TKDBParamValues& keys) { keys.WriteToStream(stream); }

void ReadKeyBlock(TKDBMemoryStream& stream, TKDBParamValues& keys) {
  // Cleared first, so keys holds nothing from an earlier block even when the count is refused.
  keys.Clear();
  const int32_t count = stream.ReadInt32();
  // Checked before any value is read; a count of 0 leaves keys empty.
  if (count < 0 || count > kMaxKeyValues) RaiseError(emInvalidRequest, {});
  for (int32_t i = 0; i < count && Left(stream) > 0; ++i) {
    const int64_t start = stream.GetPosition();
    keys.Add(pkUnknown, "", {}).ReadParameter(stream);
    // A parameter that consumed no bytes ends the loop.
    if (stream.GetPosition() == start) break;
  }
}

TKDBRowValues RowValuesOf(const std::vector<TKDBColumnInfo>& columns) {
  TKDBRowValues values;
  // One value per column, in column order, each typed by its column: ReadCursorRow fills them by
  // position, so pass the cursor column list to match a row's value count.
  values.reserve(columns.size());
  for (const TKDBColumnInfo& column : columns) values.push_back(std::make_unique<TKDBContainedValue>(column.type));
  return values;
}

void WriteCursorRow(TKDBMemoryStream& stream, const TKDBCursorPosition& position, int32_t column_count,
                    const std::function<const TKDBValue&(int32_t)>& value) {
  stream.WriteInt32(position.row);
  stream.WriteByte(position.status);
  stream.WriteInt32(position.version);
  stream.WriteInt32(position.update_counter);
  stream.WriteInt32(position.ordinal);
  // value is called for columns 0 to column_count - 1; the row carries no count, so the reader
  // must have prepared exactly column_count values.
  for (int32_t column = 0; column < column_count; ++column) value(column).WriteToStream(stream);
}

bool ReadCursorRow(TKDBMemoryStream& stream, TKDBCursorPosition& position, TKDBRowValues& values) {
  // The whole position record must be present before any field is read; with fewer than 17 bytes
  // left, position is unchanged and false is returned.
  if (Left(stream) < kPositionRecordSize) return false;
  position.row = stream.ReadInt32();
  position.status = stream.ReadByte();
  position.version = stream.ReadInt32();
  position.update_counter = stream.ReadInt32();
  position.ordinal = stream.ReadInt32();
  for (auto& value : values) {
    // Every value has at least its NULL byte.
    if (Left(stream) <= 0) return false;
    value->ReadFromStream(stream);
  }
  return true;
}

void WriteRowBlock(TKDBMemoryStream& stream, bool bof, bool eof, const TKDBMemoryStream& entries,
                   int32_t current_offset) {
  stream.WriteBoolean(bof);
  stream.WriteBoolean(eof);
  // The size goes before the bytes so the reader can bound the entries and find the offset field
  // after them.
  stream.WriteInt32(static_cast<int32_t>(entries.GetSize()));
  stream.Write(entries.Data(), static_cast<int32_t>(entries.GetSize()));
  // current_offset is measured from the start of entries, not of the message.
  stream.WriteInt32(current_offset);
}

TKDBRowBlock ReadRowBlock(TKDBMemoryStream& stream, const std::vector<TKDBColumnInfo>& columns) {
  TKDBRowBlock block;
  block.bof = stream.ReadBoolean();
  block.eof = stream.ReadBoolean();
  const int32_t size = stream.ReadInt32();
  // A negative size, or one past the bytes left, is refused before any entry is read.
  if (size < 0 || size > Left(stream)) RaiseInvalidStream();
  // The entries are decoded where they lie in the payload.
  TKDBMemoryStream entries(stream.Data() + stream.GetPosition(), size);
  // Skipping the block in the outer stream leaves it on the trailing offset field.
  stream.Seek(size, soCurrent);
  const int32_t current_offset = stream.ReadInt32();
  while (Left(entries) > 0) {
    // A partial entry of fewer than 21 bytes is an error, not a silent stop.
    if (Left(entries) < kEntryHeaderSize) RaiseInvalidStream();
    const int64_t start = entries.GetPosition();
    entries.ReadInt32();  // the row number again: the position record carries it
    TKDBBlockRow row;
    row.values = RowValuesOf(columns);
    if (!ReadCursorRow(entries, row.position, row.values)) RaiseInvalidStream();
    // Example: entries of 40 bytes each with current_offset 80 make the third entry (index 2)
    // current; an offset inside an entry matches none.
    if (start == current_offset) block.current = static_cast<int32_t>(block.rows.size());
    block.rows.push_back(std::move(row));
  }
  // An empty block may keep current at -1; a non-empty one must name one of its entries.
  if (!block.rows.empty() && block.current < 0) RaiseInvalidStream();
  return block;
}

}  // namespace kdb
