// The socket layer: blocking TCP/IPv4 sockets over the POSIX interface, with `poll` for waits.
//
// TKDBSocketWrapper is the base of every socket object: one handle, the IPv4 address and port it was
// bound or connected to (both in network byte order), optional state and error callbacks, the last
// error number and a critical section that serialises send, receive, wait and close on the handle.
//
// Closing from another thread: Close first shuts the connection down (which wakes a thread blocked in
// a wait, a receive or an accept on the handle at once) and only then takes the section and releases
// the handle, so closing never waits for a peer and never releases a handle that another call still
// uses. Connected and accepted sockets send without Nagle's delay (TCP_NODELAY): every message goes
// out in one send and waits for its answer, so holding back a small segment only adds latency.
// Sends never raise SIGPIPE (MSG_NOSIGNAL): a vanished peer is an ordinary send error.
//
// Every failure is an EKDBSocketException with one of the texts below; "Socket error: %s (%s), on API
// '%s'" carries the system's message for the error number, the number and the failing call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "frame/kdbcommon/kdbsections.h"

namespace kdb {

class TKDBMemoryStream;

inline constexpr std::string_view kSocketErrorText = "Socket error: %s (%s), on API '%s'";
inline constexpr std::string_view kNoSocketAddressText = "No socket address specified";
inline constexpr std::string_view kCannotListenOpenText = "Cannot listen on an open socket";
inline constexpr std::string_view kCannotCreateSocketText = "Cannot create new socket";
inline constexpr std::string_view kSocketAlreadyOpenText = "Socket already open";
inline constexpr std::string_view kSocketOpenText = "Cannot perform this operation when the socket is open";

// Raises EKDBSocketException "Socket error: ..." for a system error number and the call that failed.
[[noreturn]] void RaiseSocketError(int32_t error_number, std::string_view api);
// Raises EKDBSocketException with one of the plain texts above.
[[noreturn]] void RaiseSocketText(std::string_view text);

// States reported through the state callback.
enum TKDBSocketState : int32_t {
  ssLookingUp = 0,     // before connect
  ssConnected = 1,
  ssDisconnecting = 2,
  ssListening = 3,
  ssAccepted = 4,
};

// What failed, as reported through the error callback.
enum TKDBSocketErrorKind : int32_t { ekSend = 1, ekReceive = 2 };

// Where a socket binds or connects. Resolution order: a host name (its first IPv4 address, 0.0.0.0
// when it cannot be resolved), else a numeric address, else none. A service name, when set, replaces
// the port by its "tcp" entry in the service table (0 when there is none).
struct TKDBSocketEndpoint {
  std::string host;
  std::string address;
  uint16_t port = 0;  // host byte order
  std::string service;
};

class TKDBSocketWrapper {
 public:
  using StateCallback = std::function<void(TKDBSocketWrapper& socket, TKDBSocketState state)>;
  using ErrorCallback =
      std::function<void(TKDBSocketWrapper& socket, TKDBSocketErrorKind kind, int32_t error_number)>;

  TKDBSocketWrapper();
  // Closes the handle when open. Derived classes that react to Close must close in their own
  // destructor.
  virtual ~TKDBSocketWrapper();
  TKDBSocketWrapper(const TKDBSocketWrapper&) = delete;
  TKDBSocketWrapper& operator=(const TKDBSocketWrapper&) = delete;

  int Handle() const { return handle_.load(); }
  bool IsOpen() const { return open_.load(); }
  int32_t LastError() const { return last_error_.load(); }

  // Callbacks are set before the socket is used from several threads.
  void SetOnStateChange(StateCallback callback) { on_state_ = std::move(callback); }
  void SetOnError(ErrorCallback callback) { on_error_ = std::move(callback); }

  // The IPv4 address and port of the last bind or connect, in network byte order (0 when closed).
  uint32_t SocketAddress() const { return address_.load(); }
  uint16_t SocketPort() const { return port_.load(); }

  // Sends up to `count` bytes from the stream's position with one system call that does not wait and
  // advances the position by what was sent; returns that count (0 when the socket is not open or can
  // take nothing now: see WaitForWrite). A failure notes the error, reports ekSend, closes the socket
  // and raises "Socket error ... 'send'".
  int32_t Send(TKDBMemoryStream& stream, int32_t count);
  // Receives up to `count` bytes into the stream at its position (the stream grows by what arrives,
  // never by more) and advances; returns the count, 0 when the peer closed the connection (no error)
  // or the socket is not open. A failure reports ekReceive, closes the socket and raises "... 'recv'".
  int32_t Receive(TKDBMemoryStream& stream, int32_t count);
  // Receives like Receive but never waits: returns -1 when no data is pending now (the stream is then
  // unchanged), so a caller can try the transfer first and wait only when it would block.
  int32_t ReceiveNow(TKDBMemoryStream& stream, int32_t count);
  // Waits up to `timeout_ms` (negative: without limit) until data, a close by the peer or a failure is
  // pending. False on timeout or when the socket is not open.
  bool WaitForData(int32_t timeout_ms);
  // Waits up to `timeout_ms` until a send would not block. False on timeout or when not open.
  bool WaitForWrite(int32_t timeout_ms);

  // Closes the current handle (nothing when closed): reports ssDisconnecting, releases the handle,
  // resets the address. A failure of the system's close raises "... 'closesocket'".
  void CloseSocket() { Close(handle_.load()); }

  // Dotted IPv4 text of the peer of an open socket ("" when closed); raises "... 'getpeername'".
  // Safe from any thread, also while another one waits on the socket.
  std::string PeerAddress();
  // The local port the socket is bound to, host byte order (0 when closed); how a caller that bound
  // port 0 learns the port the system chose.
  uint16_t LocalPort() const;

 protected:
  virtual void NotifyState(TKDBSocketState state);
  virtual void NotifyError(TKDBSocketErrorKind kind, int32_t error_number);
  // One pass of accepting on a listening handle; nothing in the base.
  virtual void Accept(int listening_handle);
  // Closes `handle` when it is the current one (see CloseSocket).
  virtual void Close(int handle);

  // Takes a handle that is already connected (an accepted connection): open, address of the peer.
  void AdoptHandle(int handle);
  // Creates a stream socket; raises "Cannot create new socket".
  int CreateHandle();
  // Resolves the endpoint into the stored address (requires: a handle). `for_connect`: a missing
  // address raises "No socket address specified"; otherwise it means all local addresses.
  void ResolveEndpoint(const TKDBSocketEndpoint& endpoint, bool for_connect);
  void SetHandle(int handle) { handle_.store(handle); }
  void SetOpen(bool open) { open_.store(open); }
  TKDBCriticalSection& Section() { return section_; }

  // Notes `error_number`, reports it, closes the socket and raises for `api` when it is non-zero.
  void FailTransfer(TKDBSocketErrorKind kind, int32_t error_number, std::string_view api);

 private:
  bool Poll(short events, int32_t timeout_ms);
  // Receive's body; `flags` go to recv. -1 when MSG_DONTWAIT found nothing.
  int32_t ReceiveWith(TKDBMemoryStream& stream, int32_t count, int flags);

  std::atomic<int> handle_{-1};
  std::atomic<bool> open_{false};
  std::atomic<uint32_t> address_{0};
  std::atomic<uint16_t> port_{0};
  StateCallback on_state_;
  ErrorCallback on_error_;
  std::atomic<int32_t> last_error_{0};
  TKDBCriticalSection section_;  // send, receive, waits and close on the handle
  mutable std::mutex handle_mutex_;  // orders the early shutdown of Close against the release of the handle
};

// A socket that connects to a server.
class TKDBClientSocketWrapper : public TKDBSocketWrapper {
 public:
  ~TKDBClientSocketWrapper() override;

  // Raises "Socket already open" or "Cannot create new socket"; otherwise creates the socket, resolves
  // the endpoint (an address is required), reports ssLookingUp, connects, reports ssConnected. On any
  // failure the socket is closed and the exception passes on.
  void Connect(const TKDBSocketEndpoint& endpoint);
};

}  // namespace kdb
