#include "comms/kdbpayloads.h"

#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"

namespace kdb {

namespace {

// A login text: its length must be 0..kMaxLoginTextLength, checked before any byte is taken.
std::string ReadLoginText(TKDBMemoryStream& stream) {
  const int32_t length = stream.ReadInt32();
  if (length < 0 || length > kMaxLoginTextLength) RaiseError(emLoginFailed, {kLoginNotAllowedText});
  return stream.ReadFixedString(length);
}

}  // namespace

// --- Handshake --------------------------------------------------------------------------------------

void WriteHandshakeRequest(TKDBMemoryStream& stream, const TKDBHandshakeRequest& request) {
  stream.WriteInt64(request.release);
  stream.WriteInt32(request.build);
  stream.WriteString(request.product);
  stream.WriteBoolean(request.encrypted);
  stream.WriteString(request.process_name);
  stream.WriteString(request.session_name);
  stream.WriteString(request.session_description);
  stream.WriteInt32(request.thread_id);
  stream.WriteBoolean(request.keep_tables_open);
  stream.WriteByte(request.record_lock_protocol);
  stream.WriteInt32(request.record_lock_retry_count);
  stream.WriteInt32(request.record_lock_wait_time);
  stream.WriteBoolean(request.record_change_detection);
  stream.WriteBoolean(request.force_buffer_flush);
  stream.WriteInt32(request.progress_time_interval);
  stream.WriteInt32(request.session_option);
  stream.WriteBoolean(request.reserved);
}

TKDBHandshakeRequest ReadHandshakeRequest(TKDBMemoryStream& stream) {
  TKDBHandshakeRequest request;
  request.release = stream.ReadInt64();
  request.build = stream.ReadInt32();
  request.product = stream.ReadString();
  request.encrypted = stream.ReadBoolean();
  request.process_name = stream.ReadString();
  request.session_name = stream.ReadString();
  request.session_description = stream.ReadString();
  request.thread_id = stream.ReadInt32();
  request.keep_tables_open = stream.ReadBoolean();
  request.record_lock_protocol = stream.ReadByte();
  request.record_lock_retry_count = stream.ReadInt32();
  request.record_lock_wait_time = stream.ReadInt32();
  request.record_change_detection = stream.ReadBoolean();
  request.force_buffer_flush = stream.ReadBoolean();
  request.progress_time_interval = stream.ReadInt32();
  if (request.release >= kReleaseSessionOption) request.session_option = stream.ReadInt32();
  if (request.release >= kReleaseSessionFlag) request.reserved = stream.ReadBoolean();
  return request;
}

void WriteHandshakeReply(TKDBMemoryStream& stream, const TKDBHandshakeReply& reply) {
  stream.WriteInt64(reply.release);
  stream.WriteInt32(reply.build);
  stream.WriteString(reply.product);
  stream.WriteInt32(reply.session_id);
}

TKDBHandshakeReply ReadHandshakeReply(TKDBMemoryStream& stream) {
  TKDBHandshakeReply reply;
  reply.release = stream.ReadInt64();
  reply.build = stream.ReadInt32();
  reply.product = stream.ReadString();
  reply.session_id = stream.ReadInt32();
  return reply;
}

// --- Reconnect --------------------------------------------------------------------------------------

void WriteReconnectRequest(TKDBMemoryStream& stream, const TKDBReconnectRequest& request) {
  stream.WriteInt64(request.release);
  stream.WriteInt32(request.build);
  stream.WriteString(request.product);
  stream.WriteBoolean(request.encrypted);
  stream.WriteString(request.process_name);
  stream.WriteString(request.session_name);
  stream.WriteInt32(request.thread_id);
  stream.WriteInt32(request.session_id);
}

TKDBReconnectRequest ReadReconnectRequest(TKDBMemoryStream& stream) {
  TKDBReconnectRequest request;
  request.release = stream.ReadInt64();
  request.build = stream.ReadInt32();
  request.product = stream.ReadString();
  request.encrypted = stream.ReadBoolean();
  request.process_name = stream.ReadString();
  request.session_name = stream.ReadString();
  request.thread_id = stream.ReadInt32();
  request.session_id = stream.ReadInt32();
  return request;
}

// --- Login ------------------------------------------------------------------------------------------

void WriteLoginRequest(TKDBMemoryStream& stream, const TKDBLoginRequest& request) {
  stream.WriteString(request.user_name);
  stream.WriteString(request.password);
}

TKDBLoginRequest ReadLoginRequest(TKDBMemoryStream& stream) {
  TKDBLoginRequest request;
  request.user_name = ReadLoginText(stream);
  request.password = ReadLoginText(stream);
  return request;
}

void WriteLoginPrompt(TKDBMemoryStream& stream, const TKDBLoginPrompt& prompt) {
  stream.WriteString(prompt.user_name);
  stream.WriteString(prompt.password);
  stream.WriteBoolean(prompt.continue_login);
}

TKDBLoginPrompt ReadLoginPrompt(TKDBMemoryStream& stream) {
  TKDBLoginPrompt prompt;
  prompt.user_name = stream.ReadString();
  prompt.password = stream.ReadString();
  prompt.continue_login = stream.ReadBoolean();
  return prompt;
}

void WriteLoginResponse(TKDBMemoryStream& stream, const TKDBLoginResponse& response) {
  stream.WriteBoolean(response.result);
  stream.WriteString(response.user_name);
  stream.WriteString(response.password);
  stream.WriteBoolean(response.continue_login);
}

TKDBLoginResponse ReadLoginResponse(TKDBMemoryStream& stream) {
  TKDBLoginResponse response;
  response.result = stream.ReadBoolean();
  response.user_name = stream.ReadString();
  response.password = stream.ReadString();
  response.continue_login = stream.ReadBoolean();
  return response;
}

// --- Callbacks --------------------------------------------------------------------------------------

void WriteDebugNotify(TKDBMemoryStream& stream, const TKDBDebugNotify& notify) {
  stream.WriteInt32(notify.position);
  stream.WriteInt32(notify.error_code);
  if (notify.error_code == 0) return;
  stream.WriteString(notify.error_message);
  stream.WriteInt32(notify.error_line);
  stream.WriteInt32(notify.error_column);
}

TKDBDebugNotify ReadDebugNotify(TKDBMemoryStream& stream) {
  TKDBDebugNotify notify;
  notify.position = stream.ReadInt32();
  notify.error_code = stream.ReadInt32();
  if (notify.error_code == 0) return notify;
  notify.error_message = stream.ReadString();
  notify.error_line = stream.ReadInt32();
  notify.error_column = stream.ReadInt32();
  return notify;
}

void WriteProgress(TKDBMemoryStream& stream, int32_t percent) { stream.WriteInt32(percent); }
int32_t ReadProgress(TKDBMemoryStream& stream) { return stream.ReadInt32(); }
void WriteCallbackText(TKDBMemoryStream& stream, std::string_view text) { stream.WriteString(text); }
std::string ReadCallbackText(TKDBMemoryStream& stream) { return stream.ReadString(); }
void WriteDebugState(TKDBMemoryStream& stream, bool state) { stream.WriteBoolean(state); }
bool ReadDebugState(TKDBMemoryStream& stream) { return stream.ReadBoolean(); }
void WriteGeneralResponse(TKDBMemoryStream& stream, bool value) { stream.WriteBoolean(value); }
bool ReadGeneralResponse(TKDBMemoryStream& stream) { return stream.ReadBoolean(); }

// --- Error replies ----------------------------------------------------------------------------------

int32_t WriteErrorReply(TKDBMemoryStream& stream, const std::exception& error, int64_t peer_release) {
  int32_t code = kNonEngineErrorCode;
  std::string message = error.what();
  int32_t line = 0;
  int32_t column = 0;
  if (const auto* engine_error = dynamic_cast<const EKDBException*>(&error)) {
    code = engine_error->ErrorCode();
    message = engine_error->ErrorMessage();
    line = engine_error->ErrorLine();
    column = engine_error->ErrorColumn();
  }
  stream.WriteString(message);
  if (peer_release >= kReleaseErrorPosition) {
    stream.WriteInt32(line);
    stream.WriteInt32(column);
  }
  return code;
}

EKDBException ReadErrorReply(TKDBMemoryStream& stream, int32_t code, int64_t peer_release) {
  const std::string message = stream.ReadString();
  int32_t line = 0;
  int32_t column = 0;
  if (peer_release >= kReleaseErrorPosition) {
    line = stream.ReadInt32();
    column = stream.ReadInt32();
  }
  return EKDBException(code, line, column, message);
}

}  // namespace kdb
