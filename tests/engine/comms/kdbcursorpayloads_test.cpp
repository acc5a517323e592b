// The cursor payloads: a cursor description and a row block travel both ways unchanged, and damaged
// row blocks are refused with the cursor stream error instead of being read past their bytes.
#include "comms/kdbcursorpayloads.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comms/kdbpayloads.h"
#include "engine/test_errors.h"
#include "frame/kdbcommon/kdbmemorystream.h"

namespace kdb {
namespace {

using testing::ErrorOf;

std::vector<TKDBColumnInfo> Columns() {
  // Cursor columns used both to write the entries and to read the block back: the integer row ID
  // first, then Name as a varying character of length 20.
  TKDBColumnInfo row_id{"__RowID", {}};
  row_id.type.SetDataType(TypeInteger);
  TKDBColumnInfo name{"Name", {}};
  name.type.SetDataType(TypeCharacter);
  name.type.SetSubtype(SubtypeVarying);
  name.type.SetLength(20);
  return {row_id, name};
}

// Block entries for rows 7 ("Ann") and 9 (NULL name); `second` receives where the second begins.
TKDBMemoryStream Entries(int32_t* second = nullptr) {
  TKDBMemoryStream entries;
  TKDBRowValues values = RowValuesOf(Columns());
  for (const int32_t row : {7, 9}) {
    values[0]->SetInteger(row * 100);
    if (row == 7) {
      values[1]->SetString("Ann");
    } else {
      values[1]->SetIsNull(true);
    }
    // The offset is taken before row 9's entry is written, so it marks where that entry begins.
    // WriteRowBlock receives it as the current entry, which makes block.current 1.
    if (row == 9 && second != nullptr) *second = static_cast<int32_t>(entries.GetPosition());
    // Each entry is the row number followed by the cursor row, which is written with 2 column
    // values taken by index from `values`.
    entries.WriteInt32(row);
    WriteCursorRow(entries, {row, rsOnRow, 1, 2, row * 100}, 2,
                   [&](int32_t column) -> const TKDBValue& { return *values[static_cast<size_t>(column)]; });
  }
  return entries;
}

TEST(CursorPayloads, DescriptionsAndRowBlocksTravelUnchanged) {
  TKDBCursorDescription description;
  description.read_only = true;
  description.cursor_columns = Columns();
  description.columns = {Columns()[1]};
  description.indexes = {{"ByName", false, false, {{1, true}}}};
  // The reply is written and read at two older releases and at the current one, to show which
  // fields survive each release.
  for (const int64_t release : {int64_t{10500}, int64_t{20200}, kEngineRelease}) {
    SCOPED_TRACE(release);
    TKDBMemoryStream stream;
    // The 12 and the state values {…, 40, 50} are written here so the reads below can check that
    // they come back unchanged.
    WriteOpenTableReply(stream, 12, description, {1, true, 0, false, 40, 50}, release);
    stream.SetPosition(0);
    TKDBCursorDescription read;
    TKDBCursorState state;
    EXPECT_EQ(ReadOpenTableReply(stream, read, state, release), 12);
    // read_only was written as true, yet it reads back true only from kReleaseCursorFlag onward.
    // At older releases the flag is not carried.
    EXPECT_EQ(read.read_only, release >= kReleaseCursorFlag);
    // Without the cursor column list the row ID and the columns make it up.
    ASSERT_EQ(read.cursor_columns.size(), 2U);
    EXPECT_EQ(read.cursor_columns[0].name, "__RowID");
    EXPECT_EQ(read.cursor_columns[1].type.Length(), 20);
    ASSERT_EQ(read.indexes.size(), 1U);
    EXPECT_EQ(read.indexes[0].columns[0].column, 1);
    EXPECT_TRUE(read.indexes[0].columns[0].descending);
    EXPECT_EQ(state.active_index, 1);
    EXPECT_EQ(state.row_count, 40);
    EXPECT_EQ(state.total_row_count, 50);
    // The whole reply is consumed, so no field was left unread at any release.
    EXPECT_EQ(stream.GetPosition(), stream.GetSize());
  }

  int32_t second = 0;
  const TKDBMemoryStream entries = Entries(&second);
  TKDBMemoryStream stream;
  // The two false flags and the offset of the second entry are written before and after the
  // entries.
  WriteRowBlock(stream, false, false, entries, second);
  stream.SetPosition(0);
  const TKDBRowBlock block = ReadRowBlock(stream, Columns());
  ASSERT_EQ(block.rows.size(), 2U);
  EXPECT_EQ(block.current, 1);
  EXPECT_EQ(block.rows[0].values[1]->GetString(), "Ann");
  EXPECT_EQ(block.rows[1].position.ordinal, 900);
  EXPECT_TRUE(block.rows[1].values[1]->GetIsNull());
}

TEST(CursorPayloads, DamagedRowBlocksAreRefused) {
  const TKDBMemoryStream entries = Entries();
  const int32_t size = static_cast<int32_t>(entries.GetSize());
  // Every damaged layout must end in this one error and none may be read anyway: code 1003 with
  // the truncated-or-invalid text.
  const std::pair<int32_t, std::string> damaged{1003,
                                                "An error occurred in the cursor stream (The stream data is truncated or invalid)"};
  struct Case {
    const char* what;
    std::function<void(TKDBMemoryStream&)> write;
  };
  // Each case follows the two leading flags with a size, entry bytes and a current offset, and
  // damages one of them. Size + 1 claims a byte that never comes, -4 is negative, size - 3 cuts
  // the last entry short, and offset 5 falls inside the first entry, which begins with a 4-byte
  // row number.
  const std::vector<Case> cases{
      {"size beyond the payload", [&](TKDBMemoryStream& out) { out.WriteInt32(size + 1); out.Write(entries.Data(), size); }},
      {"negative size", [&](TKDBMemoryStream& out) { out.WriteInt32(-4); }},
      {"entry cut short", [&](TKDBMemoryStream& out) { out.WriteInt32(size - 3); out.Write(entries.Data(), size - 3); out.WriteInt32(0); }},
      {"offset inside an entry", [&](TKDBMemoryStream& out) { out.WriteInt32(size); out.Write(entries.Data(), size); out.WriteInt32(5); }},
  };
  for (const Case& c : cases) {
    TKDBMemoryStream stream;
    stream.WriteBoolean(false);
    stream.WriteBoolean(false);
    c.write(stream);
    stream.SetPosition(0);
    EXPECT_EQ(ErrorOf([&] { ReadRowBlock(stream, Columns()); }), damaged) << c.what;
  }
}

}  // namespace
}  // namespace kdb
