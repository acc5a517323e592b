// The server's request table: every code of the request catalogue, the kind of object its handle
// names, what it needs before it runs, and its handler. An entry without a handler is a request of the
// catalogue that this server does not serve yet; it is answered with 1103 like a code outside the
// table. Keep the table ascending by code.
#include <algorithm>
#include <array>

#include "server/kdbserverthread.h"

namespace kdb {

std::span<const TKDBServerRequest> TKDBServerThread::Requests() {
  using T = TKDBServerThread;
  static constexpr std::array kRequests = std::to_array<TKDBServerRequest>({
      {rcConnectSession, hkNone, rnConnection, &T::Handshake},
      {rcLoginSession, hkNone, rnSession, &T::ServeLogin},
      {rcLogoutSession, hkNone, rnSession, &T::ServeLogout},
      {rcReconnectSession, hkNone, rnConnection, &T::Reconnect},
      {rcOpenDatabase, hkNone, rnLogin, &T::ServeOpenDatabase},
      {rcCloseDatabase, hkDatabase, rnLogin, &T::ServeCloseDatabase},
      {rcOpenStore, hkNone, rnLogin, &T::ServeOpenStore},
      {rcCloseStore, hkStore, rnLogin, &T::ServeCloseStore},
      {rcStartTransaction, hkDatabase, rnLogin, &T::ServeStartTransaction},
      {rcCommitTransaction, hkDatabase, rnLogin, &T::ServeCommitTransaction},
      {rcRollbackTransaction, hkDatabase, rnLogin, &T::ServeRollbackTransaction},
      {rcOpenTable, hkDatabase, rnLogin, nullptr},
      {rcRefreshCursor, hkCursor, rnLogin, nullptr},
      {rcFlushCursor, hkCursor, rnLogin, nullptr},
      {rcEmptyCursor, hkCursor, rnLogin, nullptr},
      {rcFreeCursor, hkCursor, rnLogin, nullptr},
      {rcReadBlob, hkCursor, rnLogin, nullptr},
      {rcSetActiveIndex, hkCursor, rnLogin, nullptr},
      {rcFirstRow, hkCursor, rnLogin, nullptr},
      {rcLastRow, hkCursor, rnLogin, nullptr},
      {rcNextRow, hkCursor, rnLogin, nullptr},
      {rcPriorRow, hkCursor, rnLogin, nullptr},
      {rcSetToSequence, hkCursor, rnLogin, nullptr},
      {rcSetToRow, hkCursor, rnLogin, nullptr},
      {rcSetToRowValues, hkCursor, rnLogin, nullptr},
      {rcSetToRowBookmark, hkCursor, rnLogin, nullptr},
      {rcLocateRow, hkCursor, rnLogin, nullptr},
      {rcFindRowByKey, hkCursor, rnLogin, nullptr},
      {rcSetRange, hkCursor, rnLogin, nullptr},
      {rcCancelRange, hkCursor, rnLogin, nullptr},
      {rcCreateFilter, hkCursor, rnLogin, nullptr},
      {rcDropFilter, hkCursor, rnLogin, nullptr},
      {rcActivateFilter, hkCursor, rnLogin, nullptr},
      {rcDeactivateFilter, hkCursor, rnLogin, nullptr},
      {rcLockRow, hkCursor, rnLogin, nullptr},
      {rcUnlockRow, hkCursor, rnLogin, nullptr},
      {rcUnlockAllRows, hkCursor, rnLogin, nullptr},
      {rcInitializeRow, hkCursor, rnLogin, nullptr},
      {rcGetCurrentRow, hkCursor, rnLogin, nullptr},
      {rcInsertRow, hkCursor, rnLogin, nullptr},
      {rcUpdateRow, hkCursor, rnLogin, nullptr},
      {rcDeleteRow, hkCursor, rnLogin, nullptr},
      {rcCancelRow, hkCursor, rnLogin, nullptr},
      {rcLoadFromStream, hkCursor, rnLogin, nullptr},
      {rcSaveToStream, hkCursor, rnLogin, nullptr},
      {rcApplyCachedUpdates, hkCursor, rnLogin, nullptr},
      {rcPrepareStatement, hkDatabase, rnLogin, &T::ServePrepareStatement},
      {rcExecuteStatement, hkStatement, rnLogin, &T::ServeExecuteStatement},
      {rcFreeStatement, hkStatement, rnLogin, &T::ServeFreeStatement},
      {rcPrepareProcedure, hkDatabase, rnLogin, nullptr},
      {rcExecuteProcedure, hkProcedure, rnLogin, nullptr},
      {rcFreeProcedure, hkProcedure, rnLogin, nullptr},
      {rcGetServerName, hkNone, rnSession, &T::ServeServerName},
      {rcGetServerDescription, hkNone, rnSession, &T::ServeServerDescription},
      {rcGetServerDateTime, hkNone, rnSession, &T::ServeServerDateTime},
      {rcGetServerUTCDateTime, hkNone, rnSession, &T::ServeServerUTCDateTime},
      {rcPrepareScript, hkDatabase, rnLogin, nullptr},
      {rcExecuteScript, hkScript, rnLogin, nullptr},
      {rcFreeScript, hkScript, rnLogin, nullptr},
      {rcDebugScript, hkScript, rnLogin, nullptr},
      {rcGetScriptCursor, hkScript, rnLogin, nullptr},
      {rcSetScriptBreakpoint, hkScript, rnLogin, nullptr},
      {rcScriptBreakpoint, hkScript, rnLogin, nullptr},
      {rcRemoveScriptBreakpoint, hkScript, rnLogin, nullptr},
      {rcPauseScript, hkScript, rnLogin, nullptr},
      {rcStepOverScript, hkScript, rnLogin, nullptr},
      {rcStepIntoScript, hkScript, rnLogin, nullptr},
      {rcResumeScript, hkScript, rnLogin, nullptr},
      {rcStopScript, hkScript, rnLogin, nullptr},
      {rcGetScriptVariableNames, hkScript, rnLogin, nullptr},
      {rcGetScriptVariableData, hkScript, rnLogin, nullptr},
      {rcListStoreFiles, hkStore, rnLogin, nullptr},
      {rcBeginReadingFile, hkStore, rnLogin, nullptr},
      {rcReadFile, hkStore, rnLogin, nullptr},
      {rcCancelReadingFile, hkStore, rnLogin, nullptr},
      {rcEndReadingFile, hkStore, rnLogin, nullptr},
      {rcBeginWritingFile, hkStore, rnLogin, nullptr},
      {rcWriteFile, hkStore, rnLogin, nullptr},
      {rcCancelWritingFile, hkStore, rnLogin, nullptr},
      {rcEndWritingFile, hkStore, rnLogin, nullptr},
      {rcCopyFile, hkStore, rnLogin, nullptr},
      {rcRenameFile, hkStore, rnLogin, nullptr},
      {rcDeleteFile, hkStore, rnLogin, nullptr},
      {rcUserDefined, hkNone, rnLogin, nullptr},
  });
  static_assert(std::is_sorted(kRequests.begin(), kRequests.end(),
                               [](const TKDBServerRequest& a, const TKDBServerRequest& b) { return a.code < b.code; }));
  return kRequests;
}

const TKDBServerRequest* TKDBServerThread::FindRequest(int32_t code) {
  const std::span<const TKDBServerRequest> requests = Requests();
  const auto found = std::lower_bound(requests.begin(), requests.end(), code,
                                      [](const TKDBServerRequest& entry, int32_t wanted) { return entry.code < wanted; });
  return found != requests.end() && found->code == code ? &*found : nullptr;
}

}  // namespace kdb
