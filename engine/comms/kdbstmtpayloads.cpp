#include "comms/kdbstmtpayloads.h"

#include <limits>

#include "comms/kdbpayloads.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "types/kdbparams.h"

namespace kdb {

void WritePrepareStatementRequest(TKDBMemoryStream& stream, const TKDBPrepareStatementRequest& request) {
  stream.WriteInt32(request.database);
  stream.WriteString(request.sql);
}

TKDBPrepareStatementRequest ReadPrepareStatementRequest(TKDBMemoryStream& stream) {
  TKDBPrepareStatementRequest request;
  request.database = stream.ReadInt32();
  request.sql = stream.ReadString();
  return request;
}

void WritePrepareStatementReply(TKDBMemoryStream& stream, int32_t statement, const TKDBParamValues& params) {
  stream.WriteInt32(statement);
  params.WriteToStream(stream);
}

int32_t ReadPrepareStatementReply(TKDBMemoryStream& stream, TKDBParamValues& params) {
  const int32_t statement = stream.ReadInt32();
  params.ReadFromStream(stream);
  return statement;
}

void WriteExecuteStatementRequest(TKDBMemoryStream& stream, const TKDBExecuteStatementRequest& request,
                                  const TKDBParamValues& params) {
  stream.WriteInt32(request.statement);
  stream.WriteBoolean(request.request_sensitive);
  stream.WriteBoolean(request.constrained);
  stream.WriteBoolean(request.request_plan);
  stream.WriteInt32(request.reserved);
  stream.WriteBoolean(request.want_progress);
  stream.WriteBoolean(request.want_status);
  stream.WriteBoolean(request.want_log);
  params.WriteToStream(stream);
}

TKDBExecuteStatementRequest ReadExecuteStatementRequest(TKDBMemoryStream& stream, TKDBParamValues& params) {
  TKDBExecuteStatementRequest request;
  request.statement = stream.ReadInt32();
  request.request_sensitive = stream.ReadBoolean();
  request.constrained = stream.ReadBoolean();
  request.request_plan = stream.ReadBoolean();
  request.reserved = stream.ReadInt32();
  request.want_progress = stream.ReadBoolean();
  request.want_status = stream.ReadBoolean();
  request.want_log = stream.ReadBoolean();
  params.ReadFromStream(stream);
  return request;
}

int32_t ClampToInt32(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

void WriteExecuteStatementReply(TKDBMemoryStream& stream, const TKDBParamValues& params,
                                const TKDBStatementResultFields& result, int64_t peer_release) {
  if (peer_release >= kReleaseCursorFlag) params.WriteToStream(stream);
  stream.WriteBoolean(result.result_is_sensitive);
  stream.WriteString(result.plan_text);
  stream.WriteInt32(result.rows_affected);
  stream.WriteInt32(result.execution_time);
  if (peer_release >= kReleaseStatementFlag) stream.WriteBoolean(result.statement_result);
  stream.WriteInt32(result.cursor_handle);
}

TKDBStatementResultFields ReadExecuteStatementReply(TKDBMemoryStream& stream, TKDBParamValues& params,
                                                    int64_t peer_release) {
  TKDBStatementResultFields result;
  if (peer_release >= kReleaseCursorFlag) params.ReadFromStream(stream);
  result.result_is_sensitive = stream.ReadBoolean();
  result.plan_text = stream.ReadString();
  result.rows_affected = stream.ReadInt32();
  result.execution_time = stream.ReadInt32();
  if (peer_release >= kReleaseStatementFlag) result.statement_result = stream.ReadBoolean();
  result.cursor_handle = stream.ReadInt32();
  return result;
}

void AssignParamValues(TKDBParamValues& target, const TKDBParamValues& source, bool only_outputs) {
  for (int32_t i = 0; i < target.Count(); ++i) {
    TKDBParamValue& param = target[i];
    const bool is_output = param.Kind() == pkOutput || param.Kind() == pkInputOutput || param.Kind() == pkResult;
    if (only_outputs && !is_output) continue;
    if (i >= source.Count()) {
      if (!only_outputs) param.SetIsNull(true);
      continue;
    }
    const TKDBParamValue& value = source[i];
    if (param.DataType() == TypeUnknown) param.SetType(value.Type());
    param.Assign(value);
  }
}

}  // namespace kdb
