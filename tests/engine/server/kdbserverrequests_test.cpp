// The server's request table against the protocol's catalogue.
#include <gtest/gtest.h>

#include "comms/kdbrequests.h"
#include "server/kdbserverthread.h"

namespace kdb {
namespace {

TEST(RequestTable, HoldsExactlyTheCatalogueWithTheHandleKindsOfItsCodes) {
  for (int32_t code = -1; code <= 10001; ++code) {
    const TKDBServerRequest* entry = TKDBServerThread::FindRequest(code);
    // The keep-alive has no reply and never reaches the table.
    EXPECT_EQ(entry != nullptr, IsServedRequest(code) && code != rcPingServer) << code;
    if (entry == nullptr) continue;
    EXPECT_EQ(entry->code, code);
    TKDBHandleKind kind = hkNone;
    if (code == rcCloseDatabase || code == rcStartTransaction || code == rcCommitTransaction ||
        code == rcRollbackTransaction || code == rcOpenTable || code == rcPrepareStatement ||
        code == rcPrepareProcedure || code == rcPrepareScript) {
      kind = hkDatabase;
    } else if (code == rcCloseStore || (code >= rcListStoreFiles && code <= rcDeleteFile)) {
      kind = hkStore;
    } else if (code >= rcRefreshCursor && code <= rcApplyCachedUpdates) {
      kind = hkCursor;
    } else if (code == rcExecuteStatement || code == rcFreeStatement) {
      kind = hkStatement;
    } else if (code == rcExecuteProcedure || code == rcFreeProcedure) {
      kind = hkProcedure;
    } else if (code > rcPrepareScript && code <= rcGetScriptVariableData) {
      kind = hkScript;
    }
    EXPECT_EQ(entry->handle, kind) << code;
    // Only the handshake and the reconnect go without a session; the session requests and the
    // server information go without a login.
    const bool connection = code == rcConnectSession || code == rcReconnectSession;
    const bool session = code == rcLoginSession || code == rcLogoutSession ||
                         (code >= rcGetServerName && code <= rcGetServerUTCDateTime);
    EXPECT_EQ(entry->needs, connection ? rnConnection : session ? rnSession : rnLogin) << code;
  }
}

}  // namespace
}  // namespace kdb
