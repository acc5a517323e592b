// Payloads of the session messages: handshake (2), login (3), logout (4, empty), reconnect (5),
// keep-alive (800, empty), the callbacks 9000..9005 with their answers 9998 and 9999, error replies,
// and the small requests on databases, stores and the server (33, 34, 38, 39, 300..304). Each payload
// lists its fields once, in wire order (comms/kdbpayloadio.h); the Write and Read functions here write
// it at the stream's position and read it from there.
//
// Reading is safe on any bytes: a field missing at the end of the payload reads as 0, false or an
// empty text, and a text never takes more bytes than the payload has left. Release-dependent fields
// are written or read only for peers of that release or later.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "comms/kdbpayloadio.h"

namespace kdb {

class EKDBException;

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

// What a client says about itself at the start of a handshake (2) and of a reconnect (5).
struct TKDBClientIdentity {
  int64_t release = 0;
  int32_t build = 0;
  std::string product;
  bool encrypted = false;
  std::string process_name;  // computer name, ":" and process id
  std::string session_name;

  template <class Io>
  void Fields(Io& io) {
    io(release, build, product, encrypted, process_name, session_name);
  }
  bool operator==(const TKDBClientIdentity&) const = default;
};

// Handshake request (code 2). The session option travels from release 2.01 on and the reserved flag
// from 2.03 on (the request's own release decides on both sides).
struct TKDBHandshakeRequest : TKDBClientIdentity {
  std::string session_description;
  int32_t thread_id = 0;
  bool keep_tables_open = false;
  uint8_t record_lock_protocol = 0;
  int32_t record_lock_retry_count = 0;
  int32_t record_lock_wait_time = 0;
  bool record_change_detection = false;
  bool force_buffer_flush = false;
  int32_t progress_time_interval = 0;  // milliseconds
  int32_t session_option = 0;
  bool reserved = false;               // written false; read and ignored

  template <class Io>
  void Fields(Io& io) {
    TKDBClientIdentity::Fields(io);
    io(session_description, thread_id, keep_tables_open, record_lock_protocol, record_lock_retry_count,
       record_lock_wait_time, record_change_detection, force_buffer_flush, progress_time_interval);
    if (release >= kReleaseSessionOption) io(session_option);
    if (release >= kReleaseSessionFlag) io(reserved);
  }
  bool operator==(const TKDBHandshakeRequest&) const = default;
};
void WriteHandshakeRequest(TKDBMemoryStream& stream, const TKDBHandshakeRequest& request);
TKDBHandshakeRequest ReadHandshakeRequest(TKDBMemoryStream& stream);

// Handshake reply (code 0).
struct TKDBHandshakeReply {
  int64_t release = 0;
  int32_t build = 0;
  std::string product;
  int32_t session_id = 0;

  template <class Io>
  void Fields(Io& io) {
    io(release, build, product, session_id);
  }
  bool operator==(const TKDBHandshakeReply&) const = default;
};
void WriteHandshakeReply(TKDBMemoryStream& stream, const TKDBHandshakeReply& reply);
TKDBHandshakeReply ReadHandshakeReply(TKDBMemoryStream& stream);

// Reconnect request (code 5).
struct TKDBReconnectRequest : TKDBClientIdentity {
  int32_t thread_id = 0;
  int32_t session_id = 0;

  template <class Io>
  void Fields(Io& io) {
    TKDBClientIdentity::Fields(io);
    io(thread_id, session_id);
  }
  bool operator==(const TKDBReconnectRequest&) const = default;
};
void WriteReconnectRequest(TKDBMemoryStream& stream, const TKDBReconnectRequest& request);
TKDBReconnectRequest ReadReconnectRequest(TKDBMemoryStream& stream);

// Raises 501 "Login failed (Login not allowed)": a login text outside 0..kMaxLoginTextLength.
[[noreturn]] void RefuseLoginText();

// Login request (code 3). The password is a secret: never log or show it. Reading raises 501 "Login
// failed (Login not allowed)" when a length field is outside 0..40 (checked before the text is read,
// so an oversized field never becomes a text).
struct TKDBLoginRequest {
  std::string user_name;
  std::string password;

  template <class Io>
  void Fields(Io& io) {
    io(TKDBBoundedText{user_name, kMaxLoginTextLength, RefuseLoginText},
       TKDBBoundedText{password, kMaxLoginTextLength, RefuseLoginText});
  }
  bool operator==(const TKDBLoginRequest&) const = default;
};
void WriteLoginRequest(TKDBMemoryStream& stream, const TKDBLoginRequest& request);
TKDBLoginRequest ReadLoginRequest(TKDBMemoryStream& stream);

// Login prompt (callback 9000) and its answer (9998).
struct TKDBLoginPrompt {
  std::string user_name;
  std::string password;
  bool continue_login = false;

  template <class Io>
  void Fields(Io& io) {
    io(user_name, password, continue_login);
  }
  bool operator==(const TKDBLoginPrompt&) const = default;
};
void WriteLoginPrompt(TKDBMemoryStream& stream, const TKDBLoginPrompt& prompt);
TKDBLoginPrompt ReadLoginPrompt(TKDBMemoryStream& stream);

struct TKDBLoginResponse {
  bool result = false;
  std::string user_name;
  std::string password;
  bool continue_login = false;

  template <class Io>
  void Fields(Io& io) {
    io(result, user_name, password, continue_login);
  }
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

  template <class Io>
  void Fields(Io& io) {
    io(position, error_code);
    if (error_code != 0) io(error_message, error_line, error_column);
  }
  bool operator==(const TKDBDebugNotify&) const = default;
};
void WriteDebugNotify(TKDBMemoryStream& stream, const TKDBDebugNotify& notify);
TKDBDebugNotify ReadDebugNotify(TKDBMemoryStream& stream);

// A payload of one value: the callbacks 9001 (i32 percent), 9002 and 9003 (str text), 9005 (bool
// state) and the general answer 9999 (bool: continue for 9001, true for the others); the requests
// that name one object by its handle (34, 39, 252: i32) and the replies of one value (33 and 38: i32
// handle; 300 and 301: str; 303 and 304: f64).
template <class Value>
struct TKDBSingleValue {
  Value value{};

  template <class Io>
  void Fields(Io& io) {
    io(value);
  }
  bool operator==(const TKDBSingleValue&) const = default;
};
using TKDBHandlePayload = TKDBSingleValue<int32_t>;
using TKDBTextPayload = TKDBSingleValue<std::string>;
using TKDBDateTimePayload = TKDBSingleValue<double>;

void WriteProgress(TKDBMemoryStream& stream, int32_t percent);
int32_t ReadProgress(TKDBMemoryStream& stream);
void WriteCallbackText(TKDBMemoryStream& stream, std::string_view text);
std::string ReadCallbackText(TKDBMemoryStream& stream);
void WriteDebugState(TKDBMemoryStream& stream, bool state);
bool ReadDebugState(TKDBMemoryStream& stream);
void WriteGeneralResponse(TKDBMemoryStream& stream, bool value);
bool ReadGeneralResponse(TKDBMemoryStream& stream);

// Open Database (33) and Open Store (38): the name and the exclusive flag; the reply is the new
// object's handle (TKDBHandlePayload).
struct TKDBOpenRequest {
  std::string name;
  bool exclusive = false;

  template <class Io>
  void Fields(Io& io) {
    io(name, exclusive);
  }
  bool operator==(const TKDBOpenRequest&) const = default;
};

// Start Transaction (40): the database, the tables (none: every table) and, for peers of release
// 2.03 or later, the timeout in milliseconds (-1: none). The count is checked against the bytes left
// before it sizes the list.
struct TKDBStartTransactionRequest {
  int32_t database = 0;
  std::vector<std::string> tables;
  int32_t timeout = -1;
};
void WriteStartTransactionRequest(TKDBMemoryStream& stream, const TKDBStartTransactionRequest& request,
                                  int64_t peer_release = kEngineRelease);
TKDBStartTransactionRequest ReadStartTransactionRequest(TKDBMemoryStream& stream,
                                                        int64_t peer_release = kEngineRelease);

// Commit Transaction (41): the database and two flags, flush and a second one the server ignores.
struct TKDBCommitRequest {
  int32_t database = 0;
  bool flush = true;
  bool unused = false;

  template <class Io>
  void Fields(Io& io) {
    io(database, flush, unused);
  }
  bool operator==(const TKDBCommitRequest&) const = default;
};

// Error replies: the reply code is the error code; the payload is the bare message, then line and
// column for peers of release 1.09 or later. Any exception that is not an engine exception travels as
// 9999 with its text. Returns the reply code to send.
int32_t WriteErrorReply(TKDBMemoryStream& stream, const std::exception& error, int64_t peer_release);
// Builds the engine exception for a received error reply with `code`.
EKDBException ReadErrorReply(TKDBMemoryStream& stream, int32_t code, int64_t peer_release);

}  // namespace kdb
