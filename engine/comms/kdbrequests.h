// The operation numbering: request codes on the wire, operation names in remote traces and the kinds
// of server log entries, all from one table.
//
// Every operation has a code and a name. Codes 20..173, 400, 413, 414 and 420..423 name definition and
// maintenance operations that run as SQL and never travel as requests; the others are requests (or,
// for 0, 1, 6, 7, 94 and 305..307, operations of the server itself). Callback codes 9000..9005 travel
// from server to client and have no operation name. The engine log stores an operation as the index of
// its name in the log's own list of 188 names; LogFunctionOfOperation converts.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kdb {

enum TKDBRequestCode : int32_t {
  rcNone = 0,
  rcOpenSession = 1,
  rcConnectSession = 2,
  rcLoginSession = 3,
  rcLogoutSession = 4,
  rcReconnectSession = 5,
  rcDisconnectSession = 6,
  rcCloseSession = 7,
  rcOpenDatabase = 33,
  rcCloseDatabase = 34,
  rcOpenStore = 38,
  rcCloseStore = 39,
  rcStartTransaction = 40,
  rcCommitTransaction = 41,
  rcRollbackTransaction = 42,
  rcExecuteJob = 94,
  rcOpenTable = 123,
  rcRefreshCursor = 180,
  rcFlushCursor = 181,
  rcEmptyCursor = 183,
  rcFreeCursor = 184,
  rcReadBlob = 190,
  rcSetActiveIndex = 200,
  rcFirstRow = 210,
  rcLastRow = 211,
  rcNextRow = 212,
  rcPriorRow = 213,
  rcSetToSequence = 214,
  rcSetToRow = 215,
  rcSetToRowValues = 216,
  rcSetToRowBookmark = 217,
  rcLocateRow = 218,
  rcFindRowByKey = 219,
  rcSetRange = 220,
  rcCancelRange = 221,
  rcCreateFilter = 222,
  rcDropFilter = 223,
  rcActivateFilter = 224,
  rcDeactivateFilter = 225,
  rcSetSequenceRange = 226,
  rcCancelSequenceRange = 227,
  rcLockRow = 230,
  rcUnlockRow = 231,
  rcUnlockAllRows = 232,
  rcInitializeRow = 233,
  rcGetCurrentRow = 234,
  rcInsertRow = 235,
  rcUpdateRow = 236,
  rcDeleteRow = 237,
  rcCancelRow = 238,
  rcLoadFromStream = 240,
  rcSaveToStream = 241,
  rcApplyCachedUpdates = 243,
  rcPrepareStatement = 250,
  rcExecuteStatement = 251,
  rcFreeStatement = 252,
  rcPrepareProcedure = 260,
  rcExecuteProcedure = 261,
  rcFreeProcedure = 262,
  rcGetServerName = 300,
  rcGetServerDescription = 301,
  rcGetServerDateTime = 303,
  rcGetServerUTCDateTime = 304,
  rcStartServer = 305,
  rcStopServer = 306,
  rcCheckDeadSessions = 307,
  rcPrepareScript = 360,
  rcExecuteScript = 361,
  rcFreeScript = 362,
  rcDebugScript = 363,
  rcGetScriptCursor = 364,
  rcSetScriptBreakpoint = 365,
  rcScriptBreakpoint = 366,
  rcRemoveScriptBreakpoint = 367,
  rcPauseScript = 368,
  rcStepOverScript = 369,
  rcStepIntoScript = 370,
  rcResumeScript = 371,
  rcStopScript = 372,
  rcGetScriptVariableNames = 373,
  rcGetScriptVariableData = 374,
  rcListStoreFiles = 401,
  rcBeginReadingFile = 402,
  rcReadFile = 403,
  rcCancelReadingFile = 404,
  rcEndReadingFile = 405,
  rcBeginWritingFile = 406,
  rcWriteFile = 407,
  rcCancelWritingFile = 408,
  rcEndWritingFile = 409,
  rcCopyFile = 410,
  rcRenameFile = 411,
  rcDeleteFile = 412,
  rcPingServer = 800,
  rcLoginPrompt = 9000,      // callback: credentials wanted
  rcProgress = 9001,         // callback: percent done
  rcStatusMessage = 9002,    // callback: status text
  rcLogMessage = 9003,       // callback: log text
  rcDebugNotify = 9004,      // callback: debugger position and error
  rcDebugState = 9005,       // callback: debugger state
  rcLoginResponse = 9998,    // the client's answer to 9000
  rcGeneralResponse = 9999,  // the client's answer to 9001..9005
  rcUserDefined = 10000,
};

// The kind of object a request's first field names by its handle (the i32 number the server returned
// when it made the object); hkNone for requests that name none.
enum TKDBHandleKind : uint8_t {
  hkNone = 0,
  hkDatabase = 1,
  hkStore = 2,
  hkStatement = 3,
  hkProcedure = 4,
  hkScript = 5,
  hkCursor = 6,
};

// One operation of the numbering.
struct TKDBOperation {
  int32_t code;
  std::string_view name;
};

// Every named operation in ascending code order.
std::span<const TKDBOperation> Operations();
// The name of an operation code; "" for a code without a name (callbacks, unknown codes).
std::string_view OperationName(int32_t code);
// The code of a name, ignoring the case of ASCII letters; -1 when no operation has that name.
int32_t OperationCode(std::string_view name);
// The engine log's function number for an operation code: the index of its name in the log's list;
// 0 ("None") for a code without a name.
int32_t LogFunctionOfOperation(int32_t code);

// Whether a request code is served by the server (a code of the request catalogue, including the
// session requests 2..5 and 800). 226 and 227 are sent by clients but not served.
bool IsServedRequest(int32_t code);
// Whether a request travels without the session lock held by the client (2, 3, 4, 5 and 800).
bool IsUnlockedRequest(int32_t code);
// Whether a callback code (9000..9005) is one the server sends while a request runs.
bool IsCallback(int32_t code);
// Messages with these codes are enciphered even when encryption is off, since they carry passwords.
bool IsAlwaysEncrypted(int32_t code);

}  // namespace kdb
