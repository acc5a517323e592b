// The server's request table: every code of the request catalogue, the kind of object its handle
// names, what it needs before it runs, and its handler. An entry without a handler is a request of the
// catalogue that this server does not serve yet; it is answered with 1103 like a code outside the
// table. Read BLOB (190) has none because BLOBs travel whole in the rows of a row block; the cursor
// streams (240, 241) and cached updates (243) are not served yet. Keep the table ascending by code.
#include <algorithm>
#include <array>

#include "server/kdbserverthread.h"

namespace kdb {

// Returns a view of one function-local static table, so the span and every entry pointer taken
// from it stay valid for the whole run of the program; FindRequest hands such pointers to
// Dispatch.
std::span<const TKDBServerRequest> TKDBServerThread::Requests() {
  using T = TKDBServerThread;
  // Each entry holds four things in order. First the request code. Then the handle kind whose
  // object ServeRequest looks up from the payload's first field before the handler runs, with
  // hkNone for none. Then what must hold first: rnConnection runs straight from Dispatch with no
  // session, rnSession needs the connection's session and rnLogin a logged-in one. Last the member
  // handler. Several cursor codes share ServeCursor, and its context carries the code that tells
  // them apart.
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
      {rcOpenTable, hkDatabase, rnLogin, &T::ServeOpenTable},
      {rcRefreshCursor, hkCursor, rnLogin, &T::ServeCursor},
      {rcFlushCursor, hkCursor, rnLogin, &T::ServeCursor},
      {rcEmptyCursor, hkCursor, rnLogin, &T::ServeCursor},
      {rcFreeCursor, hkCursor, rnLogin, &T::ServeFreeCursor},
      {rcReadBlob, hkCursor, rnLogin, nullptr},
      {rcSetActiveIndex, hkCursor, rnLogin, &T::ServeCursor},
      {rcFirstRow, hkCursor, rnLogin, &T::ServeCursor},
      {rcLastRow, hkCursor, rnLogin, &T::ServeCursor},
      {rcNextRow, hkCursor, rnLogin, &T::ServeCursor},
      {rcPriorRow, hkCursor, rnLogin, &T::ServeCursor},
      {rcSetToSequence, hkCursor, rnLogin, &T::ServeCursor},
      {rcSetToRow, hkCursor, rnLogin, &T::ServeCursor},
      {rcSetToRowValues, hkCursor, rnLogin, &T::ServeCursor},
      {rcSetToRowBookmark, hkCursor, rnLogin, &T::ServeCursor},
      {rcLocateRow, hkCursor, rnLogin, &T::ServeCursor},
      {rcFindRowByKey, hkCursor, rnLogin, &T::ServeCursor},
      {rcSetRange, hkCursor, rnLogin, &T::ServeCursor},
      {rcCancelRange, hkCursor, rnLogin, &T::ServeCursor},
      {rcCreateFilter, hkCursor, rnLogin, &T::ServeCursor},
      {rcDropFilter, hkCursor, rnLogin, &T::ServeCursor},
      {rcActivateFilter, hkCursor, rnLogin, &T::ServeCursor},
      {rcDeactivateFilter, hkCursor, rnLogin, &T::ServeCursor},
      {rcLockRow, hkCursor, rnLogin, &T::ServeCursor},
      {rcUnlockRow, hkCursor, rnLogin, &T::ServeCursor},
      {rcUnlockAllRows, hkCursor, rnLogin, &T::ServeCursor},
      {rcInitializeRow, hkCursor, rnLogin, &T::ServeCursor},
      {rcGetCurrentRow, hkCursor, rnLogin, &T::ServeCursor},
      {rcInsertRow, hkCursor, rnLogin, &T::ServeCursor},
      {rcUpdateRow, hkCursor, rnLogin, &T::ServeCursor},
      {rcDeleteRow, hkCursor, rnLogin, &T::ServeCursor},
      {rcCancelRow, hkCursor, rnLogin, &T::ServeCursor},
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
  // Checked while compiling, so an entry put out of order fails the build instead of making
  // FindRequest's binary search miss codes at run time. The comparison is strict, so two entries
  // with one code pass this check, and the search would only ever return the first of them.
  static_assert(std::is_sorted(kRequests.begin(), kRequests.end(),
                               [](const TKDBServerRequest& a, const TKDBServerRequest& b) { return a.code < b.code; }));
  // The std::array converts to the span without copying; the data stays in the static.
  return kRequests;
}

// Looks a code up by binary search. A null result means the code is not in the table, and Dispatch
// answers that the same way as an entry whose handler is nullptr.
const TKDBServerRequest* TKDBServerThread::FindRequest(int32_t code) {
  const std::span<const TKDBServerRequest> requests = Requests();
  // lower_bound yields the first entry whose code is not less than the wanted one. For a code
  // absent from the table it lands on the next higher code, or on end() for a code past the last
  // entry.
  const auto found = std::lower_bound(requests.begin(), requests.end(), code,
                                      [](const TKDBServerRequest& entry, int32_t wanted) { return entry.code < wanted; });
  // Only an exact match is returned: a code falling between two table codes finds the higher
  // entry, fails the equality test and gives nullptr. end() is tested first, so it is never
  // dereferenced.
  return found != requests.end() && found->code == code ? &*found : nullptr;
}

}  // namespace kdb
