/*
 * Encodes and decodes the Prepare and Execute Statement payloads. Each payload's field order is
 * written once, in a template that takes an Io callable. The Write functions run it with
 * TKDBPayloadWriter and the Read functions with TKDBPayloadReader, so both directions share one
 * field list. The Execute reply also takes a peer release, which decides its release-gated fields.
 * AssignParamValues merges a decoded parameter list into the caller's list by position.
 */
#include "comms/kdbstmtpayloads.h"

#include <limits>

#include "frame/kdbcommon/kdbmemorystream.h"
#include "types/kdbparams.h"

namespace kdb {

namespace {

// The reply of 250: the statement handle and the description block.
template <class Io, class Params>
void PrepareReplyFields(Io& io, int32_t& statement, Params& params) {
  // The argument order is the wire order for both writing and reading, so swapping the arguments
  // changes the bytes on both sides at once.
  io(statement, params);
}

// The request of 251: the fixed fields, then the parameter block.
template <class Io, class Request, class Params>
void ExecuteRequestFields(Io& io, Request& request, Params& params) {
  io(request, params);
}

// The reply of 251: the parameter block (from release 1.06 on), then the result fields.
template <class Io, class Params, class Result>
void ExecuteReplyFields(Io& io, Params& params, Result& result) {
  // A peer below kReleaseCursorFlag neither sends nor expects the parameter block; when reading,
  // `params` is then left as the caller passed it.
  if (io.PeerRelease() >= kReleaseCursorFlag) io(params);
  io(result);
}

}  // namespace

void WritePrepareStatementRequest(TKDBMemoryStream& stream, const TKDBPrepareStatementRequest& request) {
  WritePayload(stream, request);
}

TKDBPrepareStatementRequest ReadPrepareStatementRequest(TKDBMemoryStream& stream) {
  return ReadPayload<TKDBPrepareStatementRequest>(stream);
}

void WritePrepareStatementReply(TKDBMemoryStream& stream, int32_t statement, const TKDBParamValues& params) {
  // No release is given because no Prepare reply field depends on the peer's release.
  TKDBPayloadWriter writer(stream);
  PrepareReplyFields(writer, statement, params);
}

int32_t ReadPrepareStatementReply(TKDBMemoryStream& stream, TKDBParamValues& params) {
  int32_t statement = 0;
  TKDBPayloadReader reader(stream);
  PrepareReplyFields(reader, statement, params);
  return statement;
}

void WriteExecuteStatementRequest(TKDBMemoryStream& stream, const TKDBExecuteStatementRequest& request,
                                  const TKDBParamValues& params) {
  TKDBPayloadWriter writer(stream);
  ExecuteRequestFields(writer, request, params);
}

TKDBExecuteStatementRequest ReadExecuteStatementRequest(TKDBMemoryStream& stream, TKDBParamValues& params) {
  TKDBExecuteStatementRequest request;
  TKDBPayloadReader reader(stream);
  ExecuteRequestFields(reader, request, params);
  return request;
}

// Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647, -3,000,000,000 becomes
// -2,147,483,648, and in-range values pass unchanged.
int32_t ClampToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

void WriteExecuteStatementReply(TKDBMemoryStream& stream, const TKDBParamValues& params,
                                const TKDBStatementResultFields& result, int64_t peer_release) {
  // The same `peer_release` gates both the parameter block and the statement result flag inside
  // TKDBStatementResultFields::Fields, so writer and reader must agree on it.
  TKDBPayloadWriter writer(stream, peer_release);
  ExecuteReplyFields(writer, params, result);
}

TKDBStatementResultFields ReadExecuteStatementReply(TKDBMemoryStream& stream, TKDBParamValues& params,
                                                    int64_t peer_release) {
  TKDBStatementResultFields result;
  TKDBPayloadReader reader(stream, peer_release);
  ExecuteReplyFields(reader, params, result);
  return result;
}

void AssignParamValues(TKDBParamValues& target, const TKDBParamValues& source, bool only_outputs) {
  // Only `target`'s positions are walked; extra entries in `source` are ignored.
  for (int32_t i = 0; i < target.Count(); ++i) {
    TKDBParamValue& param = target[i];
    const bool is_output = param.Kind() == pkOutput || param.Kind() == pkInputOutput || param.Kind() == pkResult;
    if (only_outputs && !is_output) continue;
    // A position past the end of `source` becomes NULL in a full copy; with `only_outputs` it
    // keeps its current value.
    if (i >= source.Count()) {
      if (!only_outputs) param.SetIsNull(true);
      continue;
    }
    const TKDBParamValue& value = source[i];
    // An untyped parameter first adopts the value's type, so Assign stores the value in that type.
    if (param.DataType() == TypeUnknown) param.SetType(value.Type());
    param.Assign(value);
  }
}

}  // namespace kdb
