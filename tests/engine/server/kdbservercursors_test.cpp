// Cursors over the wire: a remote table cursor navigates, reads, filters and changes the rows of a
// server table; a scan costs one request per block of rows; a statement's result cursor comes back
// as a remote cursor; bad handles and malformed payloads are answered with errors while the session
// goes on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "comms/kdbcursorpayloads.h"
#include "comms/kdbrequests.h"
#include "comms/kdbstmtpayloads.h"
#include "engine/server/server_test_util.h"
#include "engine/test_errors.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbcursor.h"
#include "manager/kdbstatementmgr.h"
#include "remote/kdbremotecursor.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::ServerFixture;

// People's column positions. Position 0 is "__RowID", as the first test asserts.
constexpr int32_t kID = 1;
constexpr int32_t kName = 2;
constexpr int32_t kQty = 3;

// The exact code and text that ErrorOf yields for a request the server refuses. The cases compare
// against the whole pair.
const std::pair<int32_t, std::string> kInvalidRequest{1103, "An invalid or unknown request was sent to the server"};

class ServerCursorTest : public ServerFixture {
 protected:
  // The statement is freed whether Execute throws or not. On failure the exception is rethrown
  // after freeing.
  static void Run(TKDBSessionManager& session, TKDBDatabaseManager& database, const std::string& sql) {
    TKDBStatementManager* statement = database.PrepareStatement(sql);
    try {
      statement->Execute();
    } catch (...) {
      session.FreeStatement(statement);
      throw;
    }
    session.FreeStatement(statement);
  }

  // The database Sales with People(ID primary key, Name, Qty) and the index ByName on the server, and
  // `rows` people inserted through a remote cursor: ID i, Name "P<i>" (NULL for ID 3), Qty i * 10.
  TKDBDatabaseManager& Sales(TKDBRemoteSessionManager& session, int32_t rows) {
    // The Sales database is created from the Configuration database, which is closed again before
    // Sales is opened.
    TKDBDatabaseManager* configuration = session.OpenDatabase("Configuration", false);
    Run(session, *configuration, "CREATE DATABASE Sales PATH 'sales'");
    session.CloseDatabase(configuration);
    TKDBDatabaseManager& sales = *session.OpenDatabase("Sales", false);
    Run(session, sales, "CREATE TABLE People (ID INTEGER, Name VARCHAR(20), Qty INTEGER, PRIMARY KEY (ID))");
    Run(session, sales, "CREATE INDEX ByName ON People (Name)");
    TKDBCursor* cursor = sales.OpenTableCursor("People", false);
    // With rows = 5 this writes IDs 1 to 5, Names P1, P2, NULL, P4 and P5, and Qty 10 to 50.
    for (int32_t id = 1; id <= rows; ++id) {
      cursor->InitializeRow();
      cursor->Value(kID).SetInteger(id);
      if (id != 3) cursor->Value(kName).SetString("P" + std::to_string(id));
      cursor->Value(kQty).SetInteger(id * 10);
      cursor->InsertRow();
    }
    session.FreeCursor(cursor);
    return sales;
  }

  // Finds the position of the index in the cursor's description, which SetActiveIndex expects. If
  // the name is absent, it records a test failure and returns -1.
  static int32_t IndexNamed(const TKDBRemoteCursor& cursor, const std::string& name) {
    const auto& indexes = cursor.Description().indexes;
    for (size_t i = 0; i < indexes.size(); ++i) {
      if (indexes[i].name == name) return static_cast<int32_t>(i);
    }
    ADD_FAILURE() << "no index " << name;
    return -1;
  }

  static std::vector<int32_t> IDs(TKDBCursor& cursor) {
    std::vector<int32_t> ids;
    for (bool on = cursor.First(); on; on = cursor.Next()) ids.push_back(cursor.Value(kID).GetInteger());
    return ids;
  }

  // The cursors the server session of `client` holds.
  int32_t ServerCursorCount(TKDBRemoteSessionManager& client) {
    // The session is looked up with true, and the Unlock after reading the count releases it
    // again.
    TKDBEngineSessionManager* session = server_.FindSession(client.ServerSessionID(), true);
    const int32_t count = session->Cursors().Count();
    server_.Sessions().Unlock(session);
    return count;
  }
};

TEST_F(ServerCursorTest, ARemoteTableCursorNavigatesReadsAndChangesRows) {
  StartServer();
  TKDBRemoteSessionManager& session = LoggedIn();
  TKDBDatabaseManager& sales = Sales(session, 5);
  auto& cursor = dynamic_cast<TKDBRemoteCursor&>(*sales.OpenTableCursor("People", false));
  EXPECT_EQ(cursor.Name(), "People");
  // Four columns: the "__RowID" column plus the table's three.
  ASSERT_EQ(cursor.ColumnCount(), 4);
  EXPECT_EQ(cursor.ColumnName(0), "__RowID");
  EXPECT_EQ(cursor.ColumnName(kName), "Name");
  EXPECT_EQ(cursor.Value(kName).DataType(), TypeCharacter);
  EXPECT_TRUE(cursor.Bof());

  // Natural order both ways, with the values and a NULL.
  EXPECT_EQ(IDs(cursor), (std::vector<int32_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(cursor.Eof());
  ASSERT_TRUE(cursor.Last());
  std::vector<int32_t> backwards;
  for (bool on = true; on; on = cursor.Prior()) backwards.push_back(cursor.Value(kID).GetInteger());
  EXPECT_EQ(backwards, (std::vector<int32_t>{5, 4, 3, 2, 1}));
  EXPECT_TRUE(cursor.Bof());
  // In natural order, sequence 3 is ID 3, the row with the NULL name and Qty 30.
  ASSERT_TRUE(cursor.SetToSequenceNumber(3));
  EXPECT_TRUE(cursor.Value(kName).GetIsNull());
  EXPECT_EQ(cursor.Value(kQty).GetInteger(), 30);
  // Only 5 rows exist, so sequence 9 fails and leaves the cursor at Eof.
  EXPECT_FALSE(cursor.SetToSequenceNumber(9));
  EXPECT_TRUE(cursor.Eof());

  // Index order, keys, bookmarks and ranges.
  const int32_t by_name = IndexNamed(cursor, "ByName");
  cursor.SetActiveIndex(by_name);
  EXPECT_EQ(cursor.State().active_index, by_name);
  EXPECT_EQ(IDs(cursor), (std::vector<int32_t>{3, 1, 2, 4, 5}));  // NULL sorts first
  TKDBContainedValue key(cursor.Value(kName).Type());
  key.SetString("P4");
  ASSERT_TRUE(cursor.FindRowByKey({&key}, false));
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 4);
  const TKDBCursorBookmark bookmark = cursor.Bookmark();
  // "P35" sorts after "P2" and before "P4", so no exact match exists. The nearest-key search
  // therefore lands on P4, which is ID 4.
  key.SetString("P35");
  EXPECT_FALSE(cursor.FindRowByKey({&key}, false));
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 4);  // not found: the cursor stays
  ASSERT_TRUE(cursor.FindRowByKey({&key}, true));
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 4);  // the nearest key after P35
  cursor.First();
  ASSERT_TRUE(cursor.SetToRowBookmark(bookmark));
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 4);
  TKDBContainedValue low(cursor.Value(kName).Type());
  TKDBContainedValue high(cursor.Value(kName).Type());
  low.SetString("P2");
  high.SetString("P4");
  // The bounds are inclusive, so P2 and P4 are kept. ID 3's NULL, P1 and P5 fall outside, while
  // total_row_count still counts all 5.
  cursor.SetRange({&low}, {&high});
  EXPECT_EQ(IDs(cursor), (std::vector<int32_t>{2, 4}));
  EXPECT_TRUE(cursor.State().filtered);
  EXPECT_EQ(cursor.RowCount(), 2);
  EXPECT_EQ(cursor.State().total_row_count, 5);
  cursor.CancelRange();
  EXPECT_FALSE(cursor.State().filtered);
  TKDBContainedValue qty(cursor.Value(kQty).Type());
  qty.SetInteger(20);
  // LocateRow works on any column with no index. Qty 20 belongs to ID 2.
  ASSERT_TRUE(cursor.LocateRow({kQty}, {&qty}, {}));
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 2);
  // An index of -1 returns the cursor to natural order.
  cursor.SetActiveIndex(-1);

  // Filters, kept by their handles.
  const int32_t filter = cursor.CreateFilter("Qty > 25", {});
  cursor.ActivateFilter(filter);
  EXPECT_EQ(IDs(cursor), (std::vector<int32_t>{3, 4, 5}));
  EXPECT_EQ(cursor.RowCount(), 3);
  cursor.DeactivateFilter(filter);
  EXPECT_EQ(cursor.RowCount(), 5);
  cursor.DropFilter(filter);
  EXPECT_EQ(ErrorOf([&] { cursor.ActivateFilter(filter); }), std::make_pair(1001, std::string("A filter error occurred (Filter not found)")));
  EXPECT_EQ(ErrorOf([&] { cursor.CreateFilter("Qty >", {}); }).first, 1001);

  // Changes through the cursor, seen by another cursor.
  ASSERT_TRUE(cursor.SetToSequenceNumber(2));
  // The bookmark's row number, taken at ID 2, leads SetToRowNumber back to the same row after
  // First.
  const int32_t row = cursor.Bookmark().row;
  cursor.First();
  ASSERT_TRUE(cursor.SetToRowNumber(row));
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 2);
  cursor.Value(kName).SetString("Two");
  cursor.UpdateRow();
  EXPECT_EQ(cursor.Value(kName).GetString(), "Two");
  // CancelRow drops the unsaved name, so P1 is back before DeleteRow removes ID 1 and moves to the
  // following row, ID 2.
  ASSERT_TRUE(cursor.SetToSequenceNumber(1));
  cursor.Value(kName).SetString("Changed and cancelled");
  cursor.CancelRow();
  EXPECT_EQ(cursor.Value(kName).GetString(), "P1");
  cursor.DeleteRow();
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 2);  // the next row
  // The second cursor is opened read-only. It sees both the update and the delete made through the
  // first one.
  TKDBCursor* other = sales.OpenTableCursor("People", true);
  EXPECT_EQ(IDs(*other), (std::vector<int32_t>{2, 3, 4, 5}));
  ASSERT_TRUE(other->First());
  EXPECT_EQ(other->Value(kName).GetString(), "Two");
  // A read-only cursor refuses changes; a key that exists already is refused by the table.
  other->Value(kName).SetString("Nope");
  EXPECT_EQ(ErrorOf([&] { other->UpdateRow(); }).first, 1000);
  cursor.InitializeRow();
  // ID 4 exists already, so the insert is refused. The same row buffer then goes in once its ID is
  // changed to 6, leaving 4 old rows plus 1 new one.
  cursor.Value(kID).SetInteger(4);
  EXPECT_NE(ErrorOf([&] { cursor.InsertRow(); }).first, 0);
  cursor.Value(kID).SetInteger(6);
  cursor.InsertRow();  // the refused row was kept and mended
  EXPECT_EQ(cursor.Value(kID).GetInteger(), 6);
  EXPECT_EQ(cursor.RowCount(), 5);
  EXPECT_EQ(ErrorOf([&] { cursor.SequenceNumber(); }).first, 1000);

  // Both cursors go from both sides.
  session.FreeCursor(other);
  TKDBCursor* freed = &cursor;
  session.FreeCursor(freed);
  EXPECT_EQ(ServerCursorCount(session), 0);
  EXPECT_EQ(session.Cursors().Count(), 0);
}

TEST_F(ServerCursorTest, ChangeDetectionRefusesARowChangedSinceTheClientReadIt) {
  StartServer();
  // The false pass must run first, because only it creates Sales and the two People rows. The true
  // pass reopens the same database on a new session. RecordChangeDetection is set before Connect
  // in both passes.
  for (const bool detect : {false, true}) {
    SCOPED_TRACE(detect);
    TKDBRemoteSessionManager& session = NewRemote();
    session.Options().RecordChangeDetection = detect;
    session.Connect("client:1", "detect", "");
    session.Login("Administrator", std::string(kDefaultAdministratorPassword));
    TKDBDatabaseManager& sales = detect ? *session.OpenDatabase("Sales", false) : Sales(session, 2);
    TKDBCursor* reader = sales.OpenTableCursor("People", false);
    TKDBCursor* writer = sales.OpenTableCursor("People", false);
    ASSERT_TRUE(reader->First());
    ASSERT_TRUE(writer->First());
    writer->Value(kQty).SetInteger(7);
    writer->UpdateRow();
    reader->Value(kName).SetString("Late");
    if (detect) {
      // The reader's cached copy predates the writer's update, so with detection on its update is
      // refused with 1008. GetCurrentRow then re-reads the row and shows the writer's Qty of 7.
      EXPECT_EQ(ErrorOf([&] { reader->UpdateRow(); }),
                std::make_pair(1008, std::string("The row has been modified since last cached for the table People")));
      EXPECT_TRUE(reader->GetCurrentRow());
      EXPECT_EQ(reader->Value(kQty).GetInteger(), 7);
    } else {
      reader->UpdateRow();  // the last writer wins
      EXPECT_EQ(reader->Value(kName).GetString(), "Late");
    }
    session.FreeCursor(reader);
    session.FreeCursor(writer);
  }
}

TEST_F(ServerCursorTest, AScanCostsOneRequestPerBlockOfRows) {
  StartServer();
  TKDBRemoteSessionManager& session = NewRemote();
  // Only traces carrying a reply (ReplyCode is not -1) are recorded, one entry per request.
  std::vector<int32_t> requests;  // codes of the replies received
  session.SetRemoteTrace(true);
  session.SetOnTrace([&](TKDBRemoteSessionManager&, const TKDBRemoteTrace& trace) {
    if (trace.ReplyCode != -1) requests.push_back(trace.RequestCode);
  });
  session.Connect("client:1", "scan", "");
  session.Login("Administrator", std::string(kDefaultAdministratorPassword));
  TKDBDatabaseManager& sales = Sales(session, 25);
  auto& cursor = dynamic_cast<TKDBRemoteCursor&>(*sales.OpenTableCursor("People", true));
  cursor.SetRowBufferSize(10);
  // Clearing here leaves out the requests of setup, so only the scan is counted.
  requests.clear();
  std::vector<int32_t> ids = IDs(cursor);
  ASSERT_EQ(ids.size(), 25U);
  EXPECT_EQ(ids.front(), 1);
  EXPECT_EQ(ids.back(), 25);
  // First brings rows 1-10, two Next requests 11-20 and 21-25, the last one finds the end.
  EXPECT_EQ(requests, (std::vector<int32_t>{rcFirstRow, rcNextRow, rcNextRow, rcNextRow}));

  requests.clear();
  ids.clear();
  for (bool on = cursor.Last(); on; on = cursor.Prior()) ids.push_back(cursor.Value(kID).GetInteger());
  ASSERT_EQ(ids.size(), 25U);
  EXPECT_EQ(ids.front(), 25);
  EXPECT_EQ(ids.back(), 1);
  // Backwards works the same way: Last brings 16-25, two Prior requests bring 6-15 and 1-5, and a
  // third finds the beginning.
  EXPECT_EQ(requests, (std::vector<int32_t>{rcLastRow, rcPriorRow, rcPriorRow, rcPriorRow}));
}

// A statement whose run opens a table cursor of the server session's database and returns it.
class CursorStatement : public TKDBStatementManager {
 public:
  explicit CursorStatement(TKDBDatabaseManager& database) : database_(database) {}
  const std::string& SQL() const override { return sql_; }
  void Prepare(const std::string& sql) override { sql_ = sql; }
  bool Prepared() const override { return true; }
  void Unprepare() override {}
  // This runs on the server side, so the result is a read-only table cursor on People. The reply's
  // description therefore reports read_only and sensitive as true.
  TKDBCursor* Execute() override { return database_.OpenTableCursor("People", true); }
  bool ResultIsSensitive() const override { return true; }
  int64_t RowsAffected() const override { return 0; }
  int64_t ExecutionTime() const override { return 1; }
  bool StatementResult() const override { return false; }

 private:
  TKDBDatabaseManager& database_;
  std::string sql_;
};

TEST_F(ServerCursorTest, AStatementsResultCursorComesBackAsARemoteCursor) {
  StartServer();
  TKDBRemoteSessionManager& client = LoggedIn();
  Sales(client, 3);
  TKDBEngineSessionManager* session = server_.FindSession(client.ServerSessionID(), true);
  TKDBDatabaseManager* database = nullptr;
  // The loop keeps the last database found in the server session. Sales() closed Configuration, so
  // Sales is the only one still open.
  for (int32_t handle = session->Databases().NextHandle(0); handle != 0; handle = session->Databases().NextHandle(handle)) {
    database = dynamic_cast<TKDBDatabaseManager*>(session->Databases().Find(handle));
  }
  ASSERT_NE(database, nullptr);
  // The statement is added straight to the server session's statements, and its handle goes into
  // the raw request. The session is unlocked before the client sends.
  const int32_t statement = session->Statements().Add(std::make_unique<CursorStatement>(*database), false);
  server_.Sessions().Unlock(session);

  TKDBExecuteStatementRequest request;
  request.statement = statement;
  TKDBParamValues params;
  TKDBStatementResultFields result;
  TKDBCursorDescription description;
  TKDBCursorState state;
  client.Request(
      rcExecuteStatement, [&](TKDBMemoryStream& out) { WriteExecuteStatementRequest(out, request, params); },
      [&](TKDBMemoryStream& in) {
        // The reply holds the statement result fields first. Only when a cursor handle came back
        // do the cursor's description and state follow.
        result = ReadExecuteStatementReply(in, params, client.ServerRelease());
        if (result.cursor_handle != 0) ReadResultCursor(in, description, state, client.ServerRelease());
      });
  ASSERT_NE(result.cursor_handle, 0);
  EXPECT_EQ(description.name, "People");
  EXPECT_TRUE(description.read_only);
  EXPECT_TRUE(description.sensitive);
  // cursor_columns includes "__RowID", while columns lists only the table's three.
  ASSERT_EQ(description.cursor_columns.size(), 4U);
  EXPECT_EQ(description.columns.size(), 3U);
  EXPECT_EQ(description.columns[0].name, "ID");
  EXPECT_EQ(state.row_count, 3);
  // The server keeps the result cursor open until the client frees it.
  EXPECT_EQ(ServerCursorCount(client), 1);
  // The client's remote cursor reads the rows on that handle and frees it on the server.
  auto& sales = dynamic_cast<TKDBRemoteDatabaseManager&>(*static_cast<TKDBDatabaseManager*>(client.Databases().Next(0)));
  // The remote cursor is built around the handle from the reply, so its reads and its free go to
  // that server cursor.
  TKDBCursor* cursor = sales.AddCursor(result.cursor_handle, description.name, description, state);
  EXPECT_EQ(IDs(*cursor), (std::vector<int32_t>{1, 2, 3}));
  client.FreeCursor(cursor);
  EXPECT_EQ(ServerCursorCount(client), 0);
}

TEST_F(ServerCursorTest, ASelectsRowsAreReadInBlocksBothWays) {
  StartServer();
  TKDBRemoteSessionManager& session = LoggedIn();
  TKDBDatabaseManager& sales = Sales(session, 12);
  for (const bool sensitive : {true, false}) {
    SCOPED_TRACE(sensitive);
    // Qty > 25 keeps IDs 3 to 12 (Qty 30 to 120), 10 rows. With a buffer of 4 rows, each direction
    // needs several block requests.
    TKDBStatementManager* statement = sales.PrepareStatement("SELECT ID, Name FROM People WHERE Qty > 25 ORDER BY ID");
    statement->RequestSensitive = sensitive;
    TKDBCursor* cursor = statement->Execute();
    ASSERT_NE(cursor, nullptr);
    dynamic_cast<TKDBRemoteCursor&>(*cursor).SetRowBufferSize(4);
    std::vector<int32_t> ids;
    // The ID column is at 1 when the result leads with "__RowID", and at 0 otherwise.
    const int32_t id = cursor->ColumnName(0) == "__RowID" ? 1 : 0;
    for (bool on = cursor->First(); on; on = cursor->Next()) ids.push_back(cursor->Value(id).GetInteger());
    EXPECT_EQ(ids, (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    ids.clear();
    for (bool on = cursor->Last(); on; on = cursor->Prior()) ids.push_back(cursor->Value(id).GetInteger());
    EXPECT_EQ(ids, (std::vector<int32_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3}));
    EXPECT_EQ(cursor->RowCount(), 10);
    session.FreeCursor(cursor);
    session.FreeStatement(statement);
  }
  EXPECT_EQ(ServerCursorCount(session), 0);
}

TEST_F(ServerCursorTest, BadHandlesAndMalformedPayloadsAreAnsweredWithErrors) {
  StartServer();
  TKDBRemoteSessionManager& session = LoggedIn();
  TKDBDatabaseManager& sales = Sales(session, 3);
  auto& cursor = dynamic_cast<TKDBRemoteCursor&>(*sales.OpenTableCursor("People", false));
  const int32_t handle = cursor.ServerHandle();
  auto send = [&](int32_t code, const std::function<void(TKDBMemoryStream&)>& payload) {
    // No reply reader is passed. ErrorOf gives code 0 when the request succeeds, which the
    // clamping cases below expect.
    return ErrorOf([&] { session.Request(code, payload, nullptr); });
  };
  // After the handle, this writes a bookmark value count, -1, two false flags and the number of
  // rows wanted. The cases vary only the count and the rows.
  const auto position = [](TKDBMemoryStream& out, int32_t bookmark_count, int32_t rows_wanted) {
    out.WriteInt32(bookmark_count);
    out.WriteInt32(-1);
    out.WriteBoolean(false);
    out.WriteBoolean(false);
    out.WriteInt32(rows_wanted);
  };
  struct Case {
    const char* what;
    int32_t code;
    std::function<void(TKDBMemoryStream&)> payload;
  };
  const std::vector<Case> refused{
      {"unknown handle", rcFirstRow, [&](TKDBMemoryStream& out) { out.WriteInt32(handle + 50); }},
      {"negative handle", rcFirstRow, [&](TKDBMemoryStream& out) { out.WriteInt32(-7); }},
      {"bookmark of 7 values", rcNextRow, [&](TKDBMemoryStream& out) { out.WriteInt32(handle); position(out, 7, 1); }},
      {"bookmark block of 5 values", rcSetToRowBookmark, [&](TKDBMemoryStream& out) { out.WriteInt32(handle); out.WriteInt32(5); }},
      {"row cut short", rcInsertRow, [&](TKDBMemoryStream& out) { out.WriteInt32(handle); out.WriteInt32(1); }},
      {"sequence range", rcSetSequenceRange, [&](TKDBMemoryStream& out) { out.WriteInt32(handle); }},
      {"cancel sequence range", rcCancelSequenceRange, [&](TKDBMemoryStream& out) { out.WriteInt32(handle); }},
      {"read BLOB", rcReadBlob, [&](TKDBMemoryStream& out) { out.WriteInt32(handle); }},
      {"2^30 key values", rcSetToRowValues, [&](TKDBMemoryStream& out) { out.WriteInt32(handle); out.WriteInt32(1 << 30); }},
  };
  // Each payload, from unknown or negative handles to counts the server will not accept and
  // payloads ending early, gets exactly kInvalidRequest.
  for (const Case& c : refused) EXPECT_EQ(send(c.code, c.payload), kInvalidRequest) << c.what;
  // Rows wanted out of range are clamped; key values cut short are read as far as they go (none here,
  // which Set to Row Values refuses without an active index); a locate column without a name is
  // refused by Locate Row.
  EXPECT_EQ(send(rcNextRow, [&](TKDBMemoryStream& out) { out.WriteInt32(handle); position(out, 0, -5); }).first, 0);
  EXPECT_EQ(send(rcFirstRow, [&](TKDBMemoryStream& out) { out.WriteInt32(handle); out.WriteInt32(2147483647); }).first, 0);
  // kMaxKeyValues values are announced but only one 16-bit value follows. The request still
  // reaches Set to Row Values, which answers 1000.
  EXPECT_EQ(send(rcSetToRowValues,
                 [&](TKDBMemoryStream& out) {
                   out.WriteInt32(handle);
                   out.WriteInt32(kMaxKeyValues);
                   out.WriteInt16(7);
                 }).first,
            1000);
  // Column 17 lies beyond People's four columns.
  EXPECT_EQ(ErrorOf([&] { cursor.LocateRow({17}, {&cursor.Value(kID)}, {}); }).first, 1002);

  // A freed cursor's handle names nothing; the session and the other cursors go on.
  TKDBCursor* second = sales.OpenTableCursor("People", true);
  const int32_t freed = dynamic_cast<TKDBRemoteCursor&>(*second).ServerHandle();
  session.FreeCursor(second);
  // Once freed, the handle is refused both for reading and for a second free.
  EXPECT_EQ(send(rcFirstRow, [&](TKDBMemoryStream& out) { out.WriteInt32(freed); out.WriteInt32(1); }), kInvalidRequest);
  EXPECT_EQ(send(rcFreeCursor, [&](TKDBMemoryStream& out) { out.WriteInt32(freed); }), kInvalidRequest);
  EXPECT_EQ(IDs(cursor), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(ErrorOf([&] { sales.OpenTableCursor("Missing", false); }).first, 401);

  // Closing the database frees its cursors and statements on both sides.
  sales.PrepareStatement("CREATE INDEX ByQty ON People (Qty)");
  TKDBDatabaseManager* closing = &sales;
  session.CloseDatabase(closing);
  EXPECT_EQ(session.Cursors().Count(), 0);
  EXPECT_EQ(session.Statements().Count(), 0);
  EXPECT_EQ(ServerCursorCount(session), 0);
  // The session still answers requests after its database is closed.
  EXPECT_EQ(session.GetServerName(), "KDBSrvr");
}

}  // namespace
}  // namespace kdb
