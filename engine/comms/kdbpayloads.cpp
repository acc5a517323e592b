/*
 * Encodes and decodes the session message payloads on a TKDBMemoryStream at its current position.
 * Most functions forward to WritePayload and ReadPayload, which walk a payload type's Fields
 * template in wire order, so one field list drives both writing and reading. Messages of a single
 * value wrap it in TKDBSingleValue or TKDBTextPayload for writing and unwrap it after reading.
 * Error replies and start-transaction requests depend on the peer's release, which the caller
 * passes in. The start-transaction request is written and read field by field instead of through a
 * Fields template.
 */
#include "comms/kdbpayloads.h"

#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"

namespace kdb {

namespace {

// The payload of an error reply: the bare message, then line and column for peers of release 1.09 or
// later.
struct TKDBErrorReplyFields {
  std::string message;
  int32_t line = 0;
  int32_t column = 0;

  // io.PeerRelease() is the release handed to WritePayload or ReadPayload; for an older peer only
  // the message travels, and line and column are neither written nor read.
  template <class Io>
  void Fields(Io& io) {
    io(message);
    if (io.PeerRelease() >= kReleaseErrorPosition) io(line, column);
  }
};

}  // namespace

// Serves as the over-length callback of both bounded login texts; the single argument fills the
// error's message.
void RefuseLoginText() { RaiseError(emLoginFailed, {kLoginNotAllowedText}); }

void WriteHandshakeRequest(TKDBMemoryStream& stream, const TKDBHandshakeRequest& request) {
  WritePayload(stream, request);
}
TKDBHandshakeRequest ReadHandshakeRequest(TKDBMemoryStream& stream) {
  return ReadPayload<TKDBHandshakeRequest>(stream);
}

void WriteHandshakeReply(TKDBMemoryStream& stream, const TKDBHandshakeReply& reply) { WritePayload(stream, reply); }
TKDBHandshakeReply ReadHandshakeReply(TKDBMemoryStream& stream) { return ReadPayload<TKDBHandshakeReply>(stream); }

void WriteReconnectRequest(TKDBMemoryStream& stream, const TKDBReconnectRequest& request) {
  WritePayload(stream, request);
}
TKDBReconnectRequest ReadReconnectRequest(TKDBMemoryStream& stream) {
  return ReadPayload<TKDBReconnectRequest>(stream);
}

void WriteLoginRequest(TKDBMemoryStream& stream, const TKDBLoginRequest& request) { WritePayload(stream, request); }
TKDBLoginRequest ReadLoginRequest(TKDBMemoryStream& stream) { return ReadPayload<TKDBLoginRequest>(stream); }

void WriteLoginPrompt(TKDBMemoryStream& stream, const TKDBLoginPrompt& prompt) { WritePayload(stream, prompt); }
TKDBLoginPrompt ReadLoginPrompt(TKDBMemoryStream& stream) { return ReadPayload<TKDBLoginPrompt>(stream); }

void WriteLoginResponse(TKDBMemoryStream& stream, const TKDBLoginResponse& response) {
  WritePayload(stream, response);
}
TKDBLoginResponse ReadLoginResponse(TKDBMemoryStream& stream) { return ReadPayload<TKDBLoginResponse>(stream); }

void WriteDebugNotify(TKDBMemoryStream& stream, const TKDBDebugNotify& notify) { WritePayload(stream, notify); }
TKDBDebugNotify ReadDebugNotify(TKDBMemoryStream& stream) { return ReadPayload<TKDBDebugNotify>(stream); }

// The percent is not range-checked here; any int32 round-trips unchanged.
void WriteProgress(TKDBMemoryStream& stream, int32_t percent) {
  WritePayload(stream, TKDBSingleValue<int32_t>{percent});
}
int32_t ReadProgress(TKDBMemoryStream& stream) { return ReadPayload<TKDBSingleValue<int32_t>>(stream).value; }

// The view is copied because TKDBTextPayload holds a std::string.
void WriteCallbackText(TKDBMemoryStream& stream, std::string_view text) {
  WritePayload(stream, TKDBTextPayload{std::string(text)});
}
std::string ReadCallbackText(TKDBMemoryStream& stream) { return ReadPayload<TKDBTextPayload>(stream).value; }

void WriteDebugState(TKDBMemoryStream& stream, bool state) { WritePayload(stream, TKDBSingleValue<bool>{state}); }
bool ReadDebugState(TKDBMemoryStream& stream) { return ReadPayload<TKDBSingleValue<bool>>(stream).value; }

// Same wire shape as the debug state, a single bool, so only the message code tells the two apart.
void WriteGeneralResponse(TKDBMemoryStream& stream, bool value) {
  WritePayload(stream, TKDBSingleValue<bool>{value});
}
bool ReadGeneralResponse(TKDBMemoryStream& stream) { return ReadPayload<TKDBSingleValue<bool>>(stream).value; }

// Starts from the non-engine case: kNonEngineErrorCode, the what() text, and line and column 0. An
// EKDBException replaces the code and all three fields. The code is returned rather than written
// because it goes in the reply header, not the payload.
int32_t WriteErrorReply(TKDBMemoryStream& stream, const std::exception& error, int64_t peer_release) {
  int32_t code = kNonEngineErrorCode;
  TKDBErrorReplyFields reply{error.what()};
  if (const auto* engine_error = dynamic_cast<const EKDBException*>(&error)) {
    code = engine_error->ErrorCode();
    reply = {engine_error->ErrorMessage(), engine_error->ErrorLine(), engine_error->ErrorColumn()};
  }
  // peer_release decides whether line and column follow the message.
  WritePayload(stream, reply, peer_release);
  return code;
}

// `code` comes from the reply header; an older peer's reply yields line and column 0.
EKDBException ReadErrorReply(TKDBMemoryStream& stream, int32_t code, int64_t peer_release) {
  const auto reply = ReadPayload<TKDBErrorReplyFields>(stream, peer_release);
  return EKDBException(code, reply.line, reply.column, reply.message);
}

void WriteStartTransactionRequest(TKDBMemoryStream& stream, const TKDBStartTransactionRequest& request,
                                  int64_t peer_release) {
  // Wire order: database, table count, each table name, then the timeout only for peers at
  // kReleaseSessionFlag or later.
  stream.WriteInt32(request.database);
  stream.WriteInt32(static_cast<int32_t>(request.tables.size()));
  for (const std::string& table : request.tables) stream.WriteString(table);
  if (peer_release >= kReleaseSessionFlag) stream.WriteInt32(request.timeout);
}

TKDBStartTransactionRequest ReadStartTransactionRequest(TKDBMemoryStream& stream, int64_t peer_release) {
  TKDBStartTransactionRequest request;
  request.database = stream.ReadInt32();
  const int32_t count = stream.ReadInt32();
  // Every name takes at least its four length bytes: a count beyond that is not a request.
  if (count < 0 || count > (stream.GetSize() - stream.GetPosition()) / 4) RaiseError(emInvalidRequest, {});
  // Reached only after the check, so the reservation is bounded by the bytes left: with 10 bytes
  // left, a count of 2 passes and 3 raises emInvalidRequest.
  request.tables.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) request.tables.push_back(stream.ReadString());
  // An older peer sends no timeout, so it becomes -1, which means no timeout.
  request.timeout = peer_release >= kReleaseSessionFlag ? stream.ReadInt32() : -1;
  return request;
}

}  // namespace kdb
