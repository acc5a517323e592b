// Payloads of the statement requests: Prepare Statement (250), Execute Statement (251) and Free
// Statement (252). Each payload lists its fields once, in wire order (comms/kdbpayloadio.h); reading is
// safe on any bytes (a missing field reads as 0, false or an empty text, as in comms/kdbpayloads.h).
//
// Prepare (250): i32 database handle, str SQL. Reply: i32 statement handle, then the statement
// description block, which is the statement's parameter list in its stream form (sql/kdbparams.h:
// i32 count, then each parameter with kind, name, type attributes and value), so that the client
// knows the "?" parameters, their inferred types and their order before it executes.
//
// Execute (251): i32 statement handle; bool request sensitive, bool constrained, bool request plan;
// i32 reserved (0); bool want progress, bool want status, bool want log; the parameter block (the
// parameter list with the client's values, same stream form). Reply: the parameter block with the
// values after the run (only to peers of release 1.06 or later); the result fields bool result is
// sensitive, str plan text, i32 rows affected, i32 execution time in milliseconds; bool statement
// result (only to peers of release 2.08 or later); i32 result cursor handle, 0 when none. A non-zero
// cursor handle is followed by the cursor's own description, which the cursor layer reads.
//
// Free (252): i32 statement handle; empty reply.
#pragma once

#include <cstdint>
#include <string>

#include "comms/kdbpayloads.h"

namespace kdb {

struct TKDBPrepareStatementRequest {
  int32_t database = 0;  // the server's database handle
  std::string sql;

  template <class Io>
  void Fields(Io& io) {
    io(database, sql);
  }
  bool operator==(const TKDBPrepareStatementRequest&) const = default;
};
void WritePrepareStatementRequest(TKDBMemoryStream& stream, const TKDBPrepareStatementRequest& request);
TKDBPrepareStatementRequest ReadPrepareStatementRequest(TKDBMemoryStream& stream);

// The reply of 250: the statement handle and the description block (the parameter list).
void WritePrepareStatementReply(TKDBMemoryStream& stream, int32_t statement, const TKDBParamValues& params);
// Replaces `params` with the described parameters and returns the statement handle.
int32_t ReadPrepareStatementReply(TKDBMemoryStream& stream, TKDBParamValues& params);

// The fixed fields of 251 before the parameter block.
struct TKDBExecuteStatementRequest {
  int32_t statement = 0;  // the server's statement handle
  bool request_sensitive = true;
  bool constrained = false;
  bool request_plan = false;
  int32_t reserved = 0;  // always 0
  bool want_progress = false;
  bool want_status = false;
  bool want_log = false;

  template <class Io>
  void Fields(Io& io) {
    io(statement, request_sensitive, constrained, request_plan, reserved, want_progress, want_status, want_log);
  }
  bool operator==(const TKDBExecuteStatementRequest&) const = default;
};
void WriteExecuteStatementRequest(TKDBMemoryStream& stream, const TKDBExecuteStatementRequest& request,
                                  const TKDBParamValues& params);
// Reads the fixed fields and replaces `params` with the parameter block.
TKDBExecuteStatementRequest ReadExecuteStatementRequest(TKDBMemoryStream& stream, TKDBParamValues& params);

// The result fields of 251 (and of the procedure and script runs that share them).
struct TKDBStatementResultFields {
  bool result_is_sensitive = false;
  std::string plan_text;
  int32_t rows_affected = 0;
  int32_t execution_time = 0;  // milliseconds
  bool statement_result = false;
  int32_t cursor_handle = 0;   // 0: no result cursor

  template <class Io>
  void Fields(Io& io) {
    io(result_is_sensitive, plan_text, rows_affected, execution_time);
    if (io.PeerRelease() >= kReleaseStatementFlag) io(statement_result);
    io(cursor_handle);
  }
  bool operator==(const TKDBStatementResultFields&) const = default;
};
// Counts beyond the i32 range travel as the nearest i32 value.
int32_t ClampToInt32(int64_t value);

// Writes the reply of 251 for a peer of `peer_release`: the parameter block (1.06 on), the result
// fields, the statement result flag (2.08 on) and the cursor handle.
void WriteExecuteStatementReply(TKDBMemoryStream& stream, const TKDBParamValues& params,
                                const TKDBStatementResultFields& result, int64_t peer_release);
// Reads the reply of a server of `peer_release`. The parameter block (when present) is read into
// `params` (replacing it); the stream is left after the cursor handle.
TKDBStatementResultFields ReadExecuteStatementReply(TKDBMemoryStream& stream, TKDBParamValues& params,
                                                    int64_t peer_release);

// Copies the values of `source` into `target` by position: a parameter without a value becomes NULL,
// a parameter whose type is still unknown first takes the type of its value. Raises the value error
// (1011, naming the parameter) when a value does not convert. `only_outputs` copies only output,
// input/output and result parameters (the values a run hands back).
void AssignParamValues(TKDBParamValues& target, const TKDBParamValues& source, bool only_outputs);

}  // namespace kdb
