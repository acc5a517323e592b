// The callbacks of a running statement: progress (9001), status (9002) and log (9003) texts reach the
// client only when it asked for them, progress answers travel back, and the result fields and output
// parameters of the run come back in the reply. The statement is a scripted one registered straight in
// the server session, so that every kind of callback can be produced on demand.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "comms/kdbrequests.h"
#include "comms/kdbstmtpayloads.h"
#include "engine/server/server_test_util.h"
#include "engine/types/types_test_util.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "manager/kdbstatementmgr.h"
#include "server/kdbserversession.h"

namespace kdb {
namespace {

using testing::MakeType;
using testing::ServerFixture;

// A statement whose run is a script of session calls.
class ScriptedStatement : public TKDBStatementManager {
 public:
  ScriptedStatement(TKDBSessionManager& session, std::function<void(TKDBSessionManager&)> body)
      : session_(session), body_(std::move(body)) {
    // Execute reads Params()[0] and writes Params()[1], so "In" must stay first and "Out" second;
    // the first test relies on this when it checks that two parameters come back and the second
    // reads "got 7".
    Params().Add(pkInput, "In", MakeType(TypeInteger));
    Params().Add(pkOutput, "Out", MakeType(TypeCharacter, 0, 20));
  }
  const std::string& SQL() const override { return sql_; }
  void Prepare(const std::string& sql) override { sql_ = sql; }
  bool Prepared() const override { return true; }
  void Unprepare() override {}
  // The output parameter is set before the script runs, so it is already filled while the
  // callbacks travel. There is no cursor, and the reply carries only the result fields.
  TKDBCursor* Execute() override {
    Params()[1].SetAsString("got " + Params()[0].AsString());
    body_(session_);
    return nullptr;
  }
  // These fixed values are what the first test finds in the reply as rows affected 3 and execution
  // time 12.
  int64_t RowsAffected() const override { return 3; }
  int64_t ExecutionTime() const override { return 12; }
  bool StatementResult() const override { return true; }
  // The test expects "the plan" back, so the request it sends must turn RequestPlan on.
  std::string PlanText() const override { return RequestPlan ? "the plan" : ""; }

 private:
  TKDBSessionManager& session_;
  std::function<void(TKDBSessionManager&)> body_;
  std::string sql_;
};

class ServerStatementCallbacksTest : public ServerFixture {
 protected:
  // Registers a scripted statement in the server session of `client`; returns its handle.
  int32_t Register(TKDBRemoteSessionManager& client, std::function<void(TKDBSessionManager&)> body) {
    // The session looked up with true is handed back through Sessions().Unlock once the statement
    // is added.
    TKDBEngineSessionManager* session = server_.FindSession(client.ServerSessionID(), true);
    EXPECT_NE(session, nullptr);
    // The session takes ownership of the statement. The returned handle is what the client names
    // in its execute and free requests.
    const int32_t handle =
        session->Statements().Add(std::make_unique<ScriptedStatement>(*session, std::move(body)), false);
    server_.Sessions().Unlock(session);
    return handle;
  }
  // The reply reader fills the output parameters in place and returns the result fields, reading
  // the layout of the server's release.
  TKDBStatementResultFields Execute(TKDBRemoteSessionManager& client, const TKDBExecuteStatementRequest& request,
                                    TKDBParamValues& params) {
    TKDBStatementResultFields result;
    client.Request(
        rcExecuteStatement, [&](TKDBMemoryStream& out) { WriteExecuteStatementRequest(out, request, params); },
        [&](TKDBMemoryStream& in) { result = ReadExecuteStatementReply(in, params, client.ServerRelease()); });
    return result;
  }
};

TEST_F(ServerStatementCallbacksTest, CallbacksTravelOnlyWhenAskedFor) {
  StartServer();
  TKDBRemoteSessionManager& client = LoggedIn();
  std::vector<std::string> seen;
  client.Events().OnProgress = [&](TKDBSessionManager&, int32_t percent, bool& go_on) {
    seen.push_back("progress " + std::to_string(percent));
    // Progress 10 answers true and progress 50 answers false. With progress events on, the script
    // therefore records {true, false}.
    go_on = percent < 50;
  };
  client.Events().OnStatusMessage = [&](TKDBSessionManager&, const std::string& text) {
    seen.push_back("status " + text);
  };
  client.Events().OnLogMessage = [&](TKDBSessionManager&, const std::string& text) { seen.push_back("log " + text); };
  std::vector<bool> answers;
  const int32_t handle = Register(client, [&](TKDBSessionManager& session) {
    answers.push_back(session.ForceProgress(10));
    session.ProgressStatus("Working...", false);
    answers.push_back(session.ForceProgress(50));
    session.ProgressLog("a log line");
  });

  struct Case {
    bool progress, status, log;
    std::vector<std::string> seen;
    std::vector<bool> answers;  // without progress events, progress only checks the connection
  };
  // Each case sets the last three request flags for progress, status and log. Only the texts asked
  // for arrive. Without progress, both ForceProgress calls return true, because then they only
  // check the connection.
  const Case cases[] = {
      {true, true, true, {"progress 10", "status Working...", "progress 50", "log a log line"}, {true, false}},
      {false, true, false, {"status Working..."}, {true, true}},
      {true, false, true, {"progress 10", "progress 50", "log a log line"}, {true, false}},
      {false, false, false, {}, {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.progress << c.status << c.log);
    seen.clear();
    answers.clear();
    TKDBParamValues params;
    // Only the input is sent. The output comes back from the server, which is why params grows to
    // two entries.
    params.Add(pkInput, "In", MakeType(TypeInteger)).SetAsInteger(7);
    const TKDBExecuteStatementRequest request{handle, true, false, true, 0, c.progress, c.status, c.log};
    const TKDBStatementResultFields result = Execute(client, request, params);
    EXPECT_EQ(seen, c.seen);
    EXPECT_EQ(answers, c.answers);
    EXPECT_EQ(result, (TKDBStatementResultFields{false, "the plan", 3, 12, true, 0}));
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params[1].AsString(), "got 7");
  }
}

TEST_F(ServerStatementCallbacksTest, ClientRequestsInsideACallbackAreServedButCannotPullTheRunAway) {
  StartServer();
  TKDBRemoteSessionManager& client = LoggedIn();
  int32_t handle = 0;
  std::vector<std::string> nested;
  // This runs on the client while the server still waits inside the run. A nested GetServerName is
  // answered, but freeing the running statement is refused with code 202.
  client.Events().OnStatusMessage = [&](TKDBSessionManager&, const std::string&) {
    nested.push_back(client.GetServerName());
    try {
      client.Request(rcFreeStatement, [&](TKDBMemoryStream& out) { out.WriteInt32(handle); }, nullptr);
      nested.push_back("freed");
    } catch (const EKDBException& error) {
      nested.push_back(std::to_string(error.ErrorCode()));
    }
  };
  // The callback captures handle by reference, so it frees this statement's handle once it is
  // assigned here.
  handle = Register(client, [](TKDBSessionManager& session) { session.ProgressStatus("Working...", false); });
  TKDBParamValues params;
  Execute(client, TKDBExecuteStatementRequest{handle, true, false, false, 0, false, true, false}, params);
  // The expected list holds the server name, then the refusal code, not "freed". The run still
  // finished normally.
  EXPECT_EQ(nested, (std::vector<std::string>{"KDBSrvr", "202"}));
  // Once the run is over the statement can be freed.
  client.Request(rcFreeStatement, [&](TKDBMemoryStream& out) { out.WriteInt32(handle); }, nullptr);
}

}  // namespace
}  // namespace kdb
