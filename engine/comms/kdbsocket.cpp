/*
 * Implements the POSIX socket wrapper: a base class that owns one IPv4 stream handle held in
 * atomics, and a client subclass that creates, resolves and connects. Send, receive, the waits and
 * the second half of Close hold the critical section. handle_mutex_ orders Close's early shutdown
 * against the release of the handle and lets PeerAddress and LocalPort read the handle without
 * waiting for the section. Failed transfers go through FailTransfer, which records the error
 * number, reports it, closes the socket and raises. Connect requires a closed wrapper and, on any
 * failure, closes the handle it created before the exception passes on.
 */
#include "comms/kdbsocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdbcommon/kdbplainerror.h"
#include "frame/kdberror.h"

namespace kdb {

namespace {

// The returned pointer is copied into the std::string before buffer leaves scope.
std::string SystemMessage(int error_number) {
  char buffer[256];
  // The GNU form returns the text (which may or may not be the buffer).
  return strerror_r(error_number, buffer, sizeof(buffer));
}

// The "tcp" port of a service name in network byte order, 0 when the service is unknown.
uint16_t ServicePort(const std::string& service) {
  // The reentrant lookup keeps the entry's strings in this buffer; a buffer too small for the
  // entry also ends in 0. s_port is already in network byte order, so it is only narrowed.
  servent entry{};
  servent* found = nullptr;
  std::vector<char> buffer(4096);
  if (getservbyname_r(service.c_str(), "tcp", &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return 0;
  }
  return static_cast<uint16_t>(found->s_port);
}

// The first IPv4 address of a host name in network byte order, 0 (0.0.0.0) when it cannot be resolved.
uint32_t HostAddress(const std::string& host) {
  // The hints ask for IPv4 stream entries only, and the loop still checks each family; the list is
  // freed after the address is copied out.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return 0;
  uint32_t address = 0;
  for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
      address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
      break;
    }
  }
  freeaddrinfo(result);
  return address;
}

// Turns off Nagle's delay; a failure only costs latency, so it is ignored.
void DisableDelay(int handle) {
  const int on = 1;
  (void)::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

}  // namespace

// The text is built from kSocketErrorText with three arguments: the system's message, the number
// and the failing call's name.
void RaiseSocketError(int32_t error_number, std::string_view api) {
  throw EKDBSocketException(FormatPlainText(kSocketErrorText, {SystemMessage(error_number), error_number, api}));
}

void RaiseSocketText(std::string_view text) { throw EKDBSocketException(std::string(text)); }

// ---------------------------------------------------------------------------------------------------
// TKDBSocketWrapper

TKDBSocketWrapper::TKDBSocketWrapper() = default;

// Shuts down and closes directly instead of through Close, so no state callback runs and nothing
// is thrown from the destructor.
TKDBSocketWrapper::~TKDBSocketWrapper() {
  const int handle = handle_.load();
  if (handle >= 0) {
    ::shutdown(handle, SHUT_RDWR);
    ::close(handle);
  }
}

void TKDBSocketWrapper::NotifyState(TKDBSocketState state) {
  if (on_state_) on_state_(*this, state);
}

void TKDBSocketWrapper::NotifyError(TKDBSocketErrorKind kind, int32_t error_number) {
  if (on_error_) on_error_(*this, kind, error_number);
}

void TKDBSocketWrapper::Accept(int /*listening_handle*/) {}

int TKDBSocketWrapper::CreateHandle() {
  // SOCK_CLOEXEC keeps the handle from being inherited across exec.
  const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (handle < 0) {
    // errno is recorded before raising because the plain text carries no error number.
    last_error_.store(errno);
    RaiseSocketText(kCannotCreateSocketText);
  }
  handle_.store(handle);
  return handle;
}

// If getpeername fails, the address and port keep their previous values, and the socket is still
// marked open.
void TKDBSocketWrapper::AdoptHandle(int handle) {
  handle_.store(handle);
  DisableDelay(handle);
  sockaddr_in peer{};
  socklen_t length = sizeof(peer);
  if (::getpeername(handle, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
    address_.store(peer.sin_addr.s_addr);
    port_.store(peer.sin_port);
  }
  open_.store(true);
}

// A host name takes precedence over a numeric address. Without either, connecting raises, while
// binding takes every local interface.
void TKDBSocketWrapper::ResolveEndpoint(const TKDBSocketEndpoint& endpoint, bool for_connect) {
  uint32_t address = 0;
  if (!endpoint.host.empty()) {
    address = HostAddress(endpoint.host);
  } else if (!endpoint.address.empty()) {
    in_addr parsed{};
    // A text that is no dotted address gives the "none" address, which neither binds nor connects.
    address = inet_pton(AF_INET, endpoint.address.c_str(), &parsed) == 1 ? parsed.s_addr : INADDR_NONE;
  } else if (for_connect) {
    RaiseSocketText(kNoSocketAddressText);
  } else {
    address = htonl(INADDR_ANY);
  }
  uint16_t port = htons(endpoint.port);
  // A service replaces any explicit port: an unknown service with port 5000 set still yields port
  // 0.
  if (!endpoint.service.empty()) port = ServicePort(endpoint.service);
  address_.store(address);
  port_.store(port);
}

// The section is held for the whole wait, so a send or receive on another thread waits until poll
// returns. Close still gets through because it shuts the handle down before taking the section. A
// hang-up or error on the handle is reported by poll even when not asked for, so the wait also
// ends on those.
bool TKDBSocketWrapper::Poll(short events, int32_t timeout_ms) {
  std::lock_guard<TKDBCriticalSection> lock(section_);
  const int handle = handle_.load();
  if (!open_.load() || handle < 0) return false;
  pollfd entry{handle, events, 0};
  while (true) {
    const int result = ::poll(&entry, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (result >= 0) return result > 0;
    if (errno != EINTR) return true;  // let the following transfer report the failure
  }
}

bool TKDBSocketWrapper::WaitForData(int32_t timeout_ms) { return Poll(POLLIN, timeout_ms); }

bool TKDBSocketWrapper::WaitForWrite(int32_t timeout_ms) { return Poll(POLLOUT, timeout_ms); }

void TKDBSocketWrapper::FailTransfer(TKDBSocketErrorKind kind, int32_t error_number, std::string_view api) {
  last_error_.store(error_number);
  NotifyError(kind, error_number);
  CloseSocket();
  if (error_number != 0) RaiseSocketError(error_number, api);
}

int32_t TKDBSocketWrapper::Send(TKDBMemoryStream& stream, int32_t count) {
  std::lock_guard<TKDBCriticalSection> lock(section_);
  if (!open_.load() || count <= 0) return 0;
  const int64_t position = stream.GetPosition();
  const int64_t available = stream.GetSize() - position;
  if (position < 0 || available <= 0) return 0;
  // The count is clipped to the bytes between position and size: with size 100, position 90 and
  // count 50, at most 10 bytes go out.
  const size_t wanted = static_cast<size_t>(std::min<int64_t>(count, available));
  while (true) {
    // Never blocks: a peer that stops reading must not hold the caller beyond its own timeout.
    const ssize_t sent = ::send(handle_.load(), stream.Data() + position, wanted, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      // Only what was actually sent advances the position, so after a partial send the rest waits
      // for the next call.
      stream.SetPosition(position + sent);
      return static_cast<int32_t>(sent);
    }
    if (errno == EINTR) continue;
    // Position is unchanged here; the caller is expected to wait with WaitForWrite and call again.
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    FailTransfer(ekSend, errno, "send");
    return 0;
  }
}

int32_t TKDBSocketWrapper::Receive(TKDBMemoryStream& stream, int32_t count) {
  return ReceiveWith(stream, count, 0);
}

int32_t TKDBSocketWrapper::ReceiveNow(TKDBMemoryStream& stream, int32_t count) {
  return ReceiveWith(stream, count, MSG_DONTWAIT);
}

int32_t TKDBSocketWrapper::ReceiveWith(TKDBMemoryStream& stream, int32_t count, int flags) {
  std::lock_guard<TKDBCriticalSection> lock(section_);
  if (!open_.load() || count <= 0) return 0;
  // Room for count bytes is reserved at the position, and CommitWrite keeps only what arrived. A
  // result of 0 means the peer closed the connection.
  uint8_t* room = stream.ReserveWrite(count);
  while (true) {
    const ssize_t received = ::recv(handle_.load(), room, static_cast<size_t>(count), flags);
    if (received >= 0) {
      stream.CommitWrite(received);
      return static_cast<int32_t>(received);
    }
    if (errno == EINTR) continue;
    if ((flags & MSG_DONTWAIT) != 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Committing 0 drops the reservation, so the stream is left as it was.
      stream.CommitWrite(0);
      return -1;
    }
    FailTransfer(ekReceive, errno, "recv");
    return 0;
  }
}

void TKDBSocketWrapper::Close(int handle) {
  if (handle < 0) return;
  {
    // Wake whoever waits on the handle before taking the section they hold.
    std::lock_guard<std::mutex> guard(handle_mutex_);
    // A handle that is no longer current has already been closed or replaced, so a repeated close
    // does nothing.
    if (handle_.load() != handle) return;
    ::shutdown(handle, SHUT_RDWR);
  }
  std::lock_guard<TKDBCriticalSection> lock(section_);
  // Checked again because another thread may have closed the handle between the shutdown and
  // taking the section.
  if (handle_.load() != handle) return;
  NotifyState(ssDisconnecting);
  int result;
  {
    // Releasing under handle_mutex_ keeps PeerAddress and LocalPort from using the handle number
    // after it has been released.
    std::lock_guard<std::mutex> guard(handle_mutex_);
    result = ::close(handle);
    handle_.store(-1);
  }
  const int error_number = errno;
  // Address, port and the open flag are reset before any raise, so the wrapper reads as closed
  // even when close fails.
  address_.store(0);
  port_.store(0);
  open_.store(false);
  if (result != 0 && error_number != EINTR) RaiseSocketError(error_number, "closesocket");
}

std::string TKDBSocketWrapper::PeerAddress() {
  // Not under the section: a wait on another thread may hold it for long. The handle mutex keeps the
  // handle from being released meanwhile.
  std::lock_guard<std::mutex> guard(handle_mutex_);
  if (!open_.load() || handle_.load() < 0) return std::string();
  sockaddr_in peer{};
  socklen_t length = sizeof(peer);
  if (::getpeername(handle_.load(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
    RaiseSocketError(errno, "getpeername");
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
  return text;
}

// Does not look at the open flag, so a handle that is bound but not connected still reports its
// port. A failed getsockname gives 0. Unlike SocketPort, the result is in host byte order.
uint16_t TKDBSocketWrapper::LocalPort() const {
  std::lock_guard<std::mutex> guard(handle_mutex_);
  const int handle = handle_.load();
  if (handle < 0) return 0;
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (::getsockname(handle, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

// ---------------------------------------------------------------------------------------------------
// TKDBClientSocketWrapper

TKDBClientSocketWrapper::~TKDBClientSocketWrapper() {
  // Closing here rather than only in the base destructor lets the ssDisconnecting report reach
  // this class's NotifyState while virtual calls still dispatch to it.
  try {
    CloseSocket();
  } catch (const EKDBSocketException&) {
    // A handle that fails to close is gone all the same.
  }
}

void TKDBClientSocketWrapper::Connect(const TKDBSocketEndpoint& endpoint) {
  // A handle that was created but never opened also counts, so a half-finished Connect has to be
  // closed first.
  if (IsOpen() || Handle() >= 0) RaiseSocketText(kSocketAlreadyOpenText);
  // CreateHandle stores the handle before anything can fail, so the catch block below can close
  // it.
  const int handle = CreateHandle();
  try {
    ResolveEndpoint(endpoint, true);
    NotifyState(ssLookingUp);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = SocketAddress();
    target.sin_port = SocketPort();
    int result;
    do {
      result = ::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    } while (result != 0 && errno == EINTR);
    if (result != 0) RaiseSocketError(errno, "connect");
    DisableDelay(handle);
    // Marked open only after connect succeeds, so transfers and waits before this point treat the
    // socket as closed.
    SetOpen(true);
    NotifyState(ssConnected);
  } catch (...) {
    try {
      Close(handle);
    } catch (const EKDBSocketException&) {
      // The first failure is the one to report.
    }
    throw;
  }
}

}  // namespace kdb
