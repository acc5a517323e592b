// Payloads of the session messages: handshake (2), login (3), logout (4, empty), reconnect (5),
// keep-alive (800, empty), the callbacks 9000..9005 with their answers 9998 and 9999, and error
// replies. Each payload is written at the stream's position and read from it; the field order is the
// wire order, every number little-endian.
//
// Reading is safe on any bytes: a field missing at the end of the payload reads as 0, false or an
// empty text, and a text never takes more bytes than the payload has left. Release-dependent fields
// are written or read only for peers of that release or later.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace kdb {

class EKDBException;
class TKDBMemoryStream;

inline constexpr std::string_view kProductIdentifier = "KDBVCLCSSRC";
// Peer releases (fixed point, four decimals) from which a field travels.
inline constexpr int64_t kReleaseCursorFlag = 10600;       // 1.06
inline constexpr int64_t kReleaseErrorPosition = 10900;    // 1.09
inline constexpr int64_t kReleaseSessionOption = 20100;    // 2.01
inline constexpr int64_t kReleaseDebuggerFlag = 20200;     // 2.02
inline constexpr int64_t kReleaseSessionFlag = 20300;      // 2.03
inline constexpr int64_t kReleaseStatementFlag = 20800;    // 2.08
// Longest user name and password a login may carry.
inline constexpr int32_t kMaxLoginTextLength = 40;
inline constexpr std::string_view kLoginNotAllowedText = "Login not allowed";
inline constexpr std::string_view kLoginIncorrectText = "The user name or password is incorrect";

// Handshake request (code 2).
struct TKDBHandshakeRequest {
  int64_t release = 0;
  int32_t build = 0;
  std::string product;
  bool encrypted = false;
  std::string process_name;  // computer name, ":" and process id
  std::string session_name;
  std::string session_description;
  int32_t thread_id = 0;
  bool keep_tables_open = false;
  uint8_t record_lock_protocol = 0;
  int32_t record_lock_retry_count = 0;
  int32_t record_lock_wait_time = 0;
  bool record_change_detection = false;
  bool force_buffer_flush = false;
  int32_t progress_time_interval = 0;  // milliseconds
  int32_t session_option = 0;          // read from clients of release 2.01 or later
  bool reserved = false;               // written false; read from 2.03 on and ignored

  bool operator==(const TKDBHandshakeRequest&) const = default;
};
// Writes every field (a client of this release writes the option and the reserved flag).
void WriteHandshakeRequest(TKDBMemoryStream& stream, const TKDBHandshakeRequest& request);
// Reads the option only when the request's release is 2.01 or later and the flag from 2.03 on.
TKDBHandshakeRequest ReadHandshakeRequest(TKDBMemoryStream& stream);

// Handshake reply (code 0).
struct TKDBHandshakeReply {
  int64_t release = 0;
  int32_t build = 0;
  std::string product;
  int32_t session_id = 0;

  bool operator==(const TKDBHandshakeReply&) const = default;
};
void WriteHandshakeReply(TKDBMemoryStream& stream, const TKDBHandshakeReply& reply);
TKDBHandshakeReply ReadHandshakeReply(TKDBMemoryStream& stream);

// Reconnect request (code 5).
struct TKDBReconnectRequest {
  int64_t release = 0;
  int32_t build = 0;
  std::string product;
  bool encrypted = false;
  std::string process_name;
  std::string session_name;
  int32_t thread_id = 0;
  int32_t session_id = 0;

  bool operator==(const TKDBReconnectRequest&) const = default;
};
void WriteReconnectRequest(TKDBMemoryStream& stream, const TKDBReconnectRequest& request);
TKDBReconnectRequest ReadReconnectRequest(TKDBMemoryStream& stream);

// Login request (code 3). The password is a secret: never log or show it.
struct TKDBLoginRequest {
  std::string user_name;
  std::string password;

  bool operator==(const TKDBLoginRequest&) const = default;
};
void WriteLoginRequest(TKDBMemoryStream& stream, const TKDBLoginRequest& request);
// Raises 501 "Login failed (Login not allowed)" when a length field is outside 0..40 (checked before
// the text is read, so an oversized field never becomes a text).
TKDBLoginRequest ReadLoginRequest(TKDBMemoryStream& stream);

// Login prompt (callback 9000) and its answer (9998).
struct TKDBLoginPrompt {
  std::string user_name;
  std::string password;
  bool continue_login = false;

  bool operator==(const TKDBLoginPrompt&) const = default;
};
void WriteLoginPrompt(TKDBMemoryStream& stream, const TKDBLoginPrompt& prompt);
TKDBLoginPrompt ReadLoginPrompt(TKDBMemoryStream& stream);

struct TKDBLoginResponse {
  bool result = false;
  std::string user_name;
  std::string password;
  bool continue_login = false;

  bool operator==(const TKDBLoginResponse&) const = default;
};
void WriteLoginResponse(TKDBMemoryStream& stream, const TKDBLoginResponse& response);
TKDBLoginResponse ReadLoginResponse(TKDBMemoryStream& stream);

// Debugger notification (callback 9004): the position and, when the code is not 0, the error.
struct TKDBDebugNotify {
  int32_t position = 0;
  int32_t error_code = 0;
  std::string error_message;
  int32_t error_line = 0;
  int32_t error_column = 0;

  bool operator==(const TKDBDebugNotify&) const = default;
};
void WriteDebugNotify(TKDBMemoryStream& stream, const TKDBDebugNotify& notify);
TKDBDebugNotify ReadDebugNotify(TKDBMemoryStream& stream);

// The single-value callbacks: 9001 (i32 percent), 9002 and 9003 (str text), 9005 (bool state); and
// the general answer 9999 (bool: continue for 9001, true for the others).
void WriteProgress(TKDBMemoryStream& stream, int32_t percent);
int32_t ReadProgress(TKDBMemoryStream& stream);
void WriteCallbackText(TKDBMemoryStream& stream, std::string_view text);
std::string ReadCallbackText(TKDBMemoryStream& stream);
void WriteDebugState(TKDBMemoryStream& stream, bool state);
bool ReadDebugState(TKDBMemoryStream& stream);
void WriteGeneralResponse(TKDBMemoryStream& stream, bool value);
bool ReadGeneralResponse(TKDBMemoryStream& stream);

// Error replies: the reply code is the error code; the payload is the bare message, then line and
// column for peers of release 1.09 or later. Any exception that is not an engine exception travels as
// 9999 with its text. Returns the reply code to send.
int32_t WriteErrorReply(TKDBMemoryStream& stream, const std::exception& error, int64_t peer_release);
// Builds the engine exception for a received error reply with `code`.
EKDBException ReadErrorReply(TKDBMemoryStream& stream, int32_t code, int64_t peer_release);

}  // namespace kdb
