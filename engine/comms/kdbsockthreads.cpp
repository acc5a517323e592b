/*
 * Implements the server side. Listen binds and listens, then starts an accept thread whose loop
 * calls Accept. Accept polls the listening handle in 250 ms passes, wraps each new connection, and
 * gives it to an idle listed thread or to a new one from GetThread or CreateThread. Each
 * connection thread waits on its event and runs ClientExecute for its client. ThreadDone then
 * frees the client and decides under the list lock whether the thread stays or terminates. Close
 * runs in order: cache size 0, stop accepting, end and free the threads, free leftover clients,
 * close the handle, restore the cache size.
 */
#include "comms/kdbsockthreads.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "frame/kdberror.h"

namespace kdb {

namespace {

// Lists grow in steps of this many entries.
constexpr size_t kListStep = 64;
// How long one accept pass waits before it looks at the terminated flag again.
constexpr int kAcceptPollMs = 250;
// Pause after a failed accept (out of descriptors, for example) so that the loop does not spin.
constexpr auto kAcceptFailurePause = std::chrono::milliseconds(20);

// The largest listen backlog the system grants: net.core.somaxconn, else the C library's SOMAXCONN.
int ListenBacklog() {
  // Starts at SOMAXCONN and only ever raises it, so a missing or unreadable file or a smaller
  // system value leaves SOMAXCONN.
  int backlog = SOMAXCONN;
  if (std::FILE* file = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    int value = 0;
    if (std::fscanf(file, "%d", &value) == 1 && value > backlog) backlog = value;
    std::fclose(file);
  }
  return backlog;
}

template <typename T>
void AddStepped(std::vector<T*>& list, T* item) {
  // Grows by kListStep instead of the vector's own growth: a full list of 64 reserves 128 before
  // the push.
  if (list.size() == list.capacity()) list.reserve(list.capacity() + kListStep);
  list.push_back(item);
}

template <typename T>
void RemoveFrom(std::vector<T*>& list, T* item) {
  // Removes only the first match; a pointer that is not listed is ignored.
  const auto found = std::find(list.begin(), list.end(), item);
  if (found != list.end()) list.erase(found);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TKDBServerClientSocketWrapper

TKDBServerClientSocketWrapper::TKDBServerClientSocketWrapper(TKDBServerSocketWrapper& server, int handle)
    : server_(server) {
  AdoptHandle(handle);
  // AddClient takes the list lock, and being listed lets Close find and free this wrapper even if
  // no thread ever takes it.
  server_.AddClient(this);
  NotifyState(ssConnected);
}

TKDBServerClientSocketWrapper::~TKDBServerClientSocketWrapper() {
  try {
    CloseSocket();
  } catch (const EKDBSocketException&) {
    // The handle is released all the same.
  }
  // This is also reached while ThreadDone, the thread destructor and Accept's failure path already
  // hold the list lock, so the same thread takes that lock twice.
  server_.RemoveClient(this);
}

// ---------------------------------------------------------------------------------------------------
// TKDBServerAcceptThread

void TKDBServerAcceptThread::Execute() {
  while (!Terminated()) server_.Accept(server_.Handle());
}

// ---------------------------------------------------------------------------------------------------
// TKDBServerClientThread

TKDBServerClientThread::TKDBServerClientThread(TKDBServerSocketWrapper& server,
                                               TKDBServerClientSocketWrapper* first_client)
    : client_(first_client), server_(server) {
  // An ended thread deletes itself; EndThreads and StartThread's failure path turn this off before
  // deleting a thread themselves.
  SetFreeOnTerminate(true);
}

TKDBServerClientThread::~TKDBServerClientThread() {
  // Waits for Execute to finish before client_ is read below.
  TerminateAndWait();
  // A thread that ended normally has no client left; one that never ran still owns its first one. The
  // server is touched only then, since a thread freeing itself may outlive its server wrapper.
  if (client_ != nullptr) {
    std::lock_guard<TKDBCriticalSection> lock(server_.list_lock_);
    delete client_;
    client_ = nullptr;
  }
}

bool TKDBServerClientThread::Cached() const {
  std::lock_guard<TKDBCriticalSection> lock(server_.list_lock_);
  return cached_;
}

void TKDBServerClientThread::ClientExecute() {}

void TKDBServerClientThread::ClientStateChanged(TKDBSocketState /*state*/) {
  // Callbacks that arrive after ThreadDone find client_ null and are dropped.
  if (client_ != nullptr) server_.ClientStateChanged(*client_);
}

void TKDBServerClientThread::ClientError(TKDBSocketErrorKind kind, int32_t error_number) {
  if (client_ == nullptr) return;
  // The detail call comes first, so the error hook sees kind and number before the plain
  // ClientError override runs.
  server_.ClientErrorDetail(*client_, kind, error_number);
  server_.ClientError(*client_);
}

void TKDBServerClientThread::Execute() {
  // Reported once per thread, not once per client; ThreadEnded below pairs with it.
  server_.ThreadStarted(*this);
  bool leave = false;
  while (!leave) {
    // Returns on Wake: StartThread signals before Resume for the first client, AssignIdleThread
    // for later ones, and EndThreads to let the thread leave.
    event_.Wait(TKDBEvent::kInfinite);
    try {
      // A terminated thread skips ClientExecute but still passes through ThreadDone, which frees
      // its client.
      if (!Terminated() && client_ != nullptr) ClientExecute();
    } catch (...) {
      // A failed client ends the thread; the connection is freed below either way.
      std::lock_guard<TKDBCriticalSection> lock(server_.list_lock_);
      // With cached_ false, ThreadDone ends the thread.
      cached_ = false;
    }
    // False loops back to the wait for the next client; true means the thread is terminated and
    // gets no further client.
    leave = server_.ThreadDone(*this);
  }
  server_.ThreadEnded(*this);
  // Unlisting comes last; once unlisted, EndThreads no longer sees the thread and its
  // free-on-terminate setting decides who deletes it.
  server_.RemoveThread(*this);
}

// ---------------------------------------------------------------------------------------------------
// TKDBServerSocketWrapper

TKDBServerSocketWrapper::TKDBServerSocketWrapper() {
  // One step is reserved up front, so the first 64 entries never reallocate.
  clients_.reserve(kListStep);
  threads_.reserve(kListStep);
}

TKDBServerSocketWrapper::~TKDBServerSocketWrapper() {
  try {
    CloseSocket();
  } catch (const EKDBSocketException&) {
    // Destruction goes on; the handle is gone.
  }
}

void TKDBServerSocketWrapper::Listen(const TKDBSocketEndpoint& endpoint) {
  // A wrapper that is open, or still holds a handle, cannot listen again.
  if (IsOpen() || Handle() >= 0) RaiseSocketText(kCannotListenOpenText);
  // Created outside the try so that the catch can close it.
  const int handle = CreateHandle();
  try {
    ResolveEndpoint(endpoint, false);
    // A restarted server must be able to bind its port while old connections linger in TIME_WAIT.
    const int reuse = 1;
    ::setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    sockaddr_in local{};
    // The bound address is IPv4 only and takes the address and port that ResolveEndpoint stored.
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = SocketAddress();
    local.sin_port = SocketPort();
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
      RaiseSocketError(errno, "bind");
    }
    // ssListening is reported between bind and listen, so a listen failure can follow the
    // listening notice.
    NotifyState(ssListening);
    if (::listen(handle, ListenBacklog()) != 0) RaiseSocketError(errno, "listen");
    // Marked open before the accept thread exists; a failure creating or resuming the thread still
    // closes the handle through the catch.
    SetOpen(true);
    accept_thread_ = std::make_unique<TKDBServerAcceptThread>(*this);
    accept_thread_->Resume();
  } catch (...) {
    try {
      // This is the override, so threads and clients are taken back before the base closes the
      // handle.
      Close(handle);
    } catch (const EKDBSocketException&) {
      // The first failure is the one to report.
    }
    throw;
  }
}

int32_t TKDBServerSocketWrapper::ThreadCacheSize() const {
  std::lock_guard<TKDBCriticalSection> lock(list_lock_);
  return thread_cache_size_;
}

void TKDBServerSocketWrapper::SetThreadCacheSize(int32_t size) {
  std::lock_guard<TKDBCriticalSection> lock(list_lock_);
  const int32_t keep = std::min(size, thread_cache_size_);
  // Example: lowering from 10 to 3 keeps threads 0-2 cached while the rest end after their current
  // client; raising from 10 to 20 keeps 0-9 and caches no existing thread beyond them.
  for (size_t i = 0; i < threads_.size(); ++i) threads_[i]->cached_ = static_cast<int32_t>(i) < keep;
  thread_cache_size_ = size;
}

int32_t TKDBServerSocketWrapper::ThreadCount() {
  std::lock_guard<TKDBCriticalSection> lock(list_lock_);
  return static_cast<int32_t>(threads_.size());
}

int32_t TKDBServerSocketWrapper::IdleThreadCount() {
  std::lock_guard<TKDBCriticalSection> lock(list_lock_);
  return static_cast<int32_t>(
      std::count_if(threads_.begin(), threads_.end(), [](const TKDBServerClientThread* thread) {
        // This is the same idle test that AssignIdleThread applies.
        return thread->client_ == nullptr && !thread->Terminated();
      }));
}

TKDBConnectionThreadState TKDBServerSocketWrapper::ConnectionThreadState() {
  std::lock_guard<TKDBCriticalSection> lock(list_lock_);
  TKDBConnectionThreadState state;
  state.threads = static_cast<int32_t>(threads_.size());
  for (const TKDBServerClientThread* thread : threads_) {
    // Without a client (set and cleared under this lock) the thread is between connections.
    if (thread->client_ != nullptr || thread->Terminated()) continue;
    ++state.idle;
    // Read under the lock while the thread has no client, as BufferBytes requires.
    state.idle_buffer_bytes += thread->BufferBytes();
  }
  return state;
}

int32_t TKDBServerSocketWrapper::ClientCount() {
  std::lock_guard<TKDBCriticalSection> lock(list_lock_);
  return static_cast<int32_t>(clients_.size());
}

void TKDBServerSocketWrapper::ThreadStarted(TKDBServerClientThread& thread) {
  // Runs on the connection thread, outside the list lock.
  if (on_thread_started_) on_thread_started_(*this, thread);
}

void TKDBServerSocketWrapper::ThreadEnded(TKDBServerClientThread& thread) {
  if (on_thread_ended_) on_thread_ended_(*this, thread);
}

void TKDBServerSocketWrapper::ClientStateChanged(TKDBServerClientSocketWrapper& /*client*/) {}

void TKDBServerSocketWrapper::ClientError(TKDBServerClientSocketWrapper& /*client*/) {}

void TKDBServerSocketWrapper::ClientErrorDetail(TKDBServerClientSocketWrapper& client, TKDBSocketErrorKind kind,
                                                int32_t error_number) {
  if (on_client_error_) on_client_error_(*this, client, kind, error_number);
}

TKDBServerClientThread* TKDBServerSocketWrapper::CreateThread(TKDBServerClientSocketWrapper* client) {
  return new TKDBServerClientThread(*this, client);
}

TKDBServerClientSocketWrapper* TKDBServerSocketWrapper::CreateClientWrapper(int handle) {
  if (on_create_client_wrapper_) {
    // A null from the hook falls back to the default wrapper, which lists itself in clients_.
    if (TKDBServerClientSocketWrapper* supplied = on_create_client_wrapper_(*this, handle)) return supplied;
  }
  return new TKDBServerClientSocketWrapper(*this, handle);
}

TKDBServerClientThread* TKDBServerSocketWrapper::GetThread(TKDBServerClientSocketWrapper* client) {
  // With no hook, returns null and Accept falls back to CreateThread.
  return on_get_thread_ ? on_get_thread_(*this, client) : nullptr;
}

void TKDBServerSocketWrapper::Accept(int listening_handle) {
  // A negative handle ends the pass at once; the accept loop keeps calling until terminated.
  if (listening_handle < 0) return;
  pollfd entry{listening_handle, POLLIN, 0};
  // A timeout (0) or poll error ends the pass, so Terminated is checked again within about 250 ms.
  if (::poll(&entry, 1, kAcceptPollMs) <= 0) return;
  // SOCK_CLOEXEC keeps the accepted handle out of programs started with exec; the peer address is
  // not collected.
  const int handle = ::accept4(listening_handle, nullptr, nullptr, SOCK_CLOEXEC);
  if (handle < 0) {
    // Interrupted, aborted or would-block accepts retry at once; any other error pauses 20 ms
    // first.
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) std::this_thread::sleep_for(kAcceptFailurePause);
    return;
  }
  TKDBServerClientSocketWrapper* client = nullptr;
  try {
    // If making the wrapper throws, nothing owns the handle yet, so it is closed here.
    client = CreateClientWrapper(handle);
  } catch (...) {
    ::close(handle);
    return;
  }
  try {
    // The accept hook runs on the accept thread before the lock is taken.
    if (on_accept_) on_accept_(*this, *client);
    std::lock_guard<TKDBCriticalSection> lock(list_lock_);
    // Holding the lock across the hand-over keeps ThreadDone from terminating the chosen thread in
    // between.
    if (AssignIdleThread(client)) return;
    TKDBServerClientThread* thread = GetThread(client);
    if (thread == nullptr) thread = CreateThread(client);
    StartThread(thread, client);
  } catch (...) {
    // No thread could take the connection: it is dropped and the accept loop goes on.
    std::lock_guard<TKDBCriticalSection> lock(list_lock_);
    // The client is deleted only while it is still listed and no thread holds it; after
    // StartThread's own cleanup, client_ is null, so the client is deleted here.
    if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) {
      const bool owned_by_thread = std::any_of(threads_.begin(), threads_.end(),
                                               [client](const TKDBServerClientThread* t) { return t->client_ == client; });
      if (!owned_by_thread) delete client;
    }
  }
}

bool TKDBServerSocketWrapper::AssignIdleThread(TKDBServerClientSocketWrapper* client) {
  for (TKDBServerClientThread* thread : threads_) {
    // An uncached idle thread still takes a client; it ends after serving it.
    if (thread->client_ != nullptr || thread->Terminated()) continue;
    // Set under the caller's lock before Wake, so the thread sees its client when its wait
    // returns.
    thread->client_ = client;
    RouteClient(*thread, *client);
    thread->Wake();
    return true;
  }
  return false;
}

void TKDBServerSocketWrapper::StartThread(TKDBServerClientThread* thread, TKDBServerClientSocketWrapper* client) {
  thread->client_ = client;
  AddStepped(threads_, thread);
  // Decided once, from the list size after adding: with cache size 10, the 10th listed thread is
  // cached and the 11th is not.
  thread->cached_ = static_cast<int32_t>(threads_.size()) <= thread_cache_size_;
  RouteClient(*thread, *client);
  thread->Wake();
  try {
    // If Resume throws, the thread is unlisted and deleted here with free-on-terminate off;
    // client_ is cleared so that Accept, not the destructor, frees the client.
    thread->Resume();
  } catch (...) {
    RemoveFrom(threads_, thread);
    thread->client_ = nullptr;
    thread->SetFreeOnTerminate(false);
    delete thread;
    throw;
  }
}

void TKDBServerSocketWrapper::RouteClient(TKDBServerClientThread& thread, TKDBServerClientSocketWrapper& client) {
  // The lambdas keep a reference to the thread, not a copy.
  client.SetOnStateChange([&thread](TKDBSocketWrapper&, TKDBSocketState state) { thread.ClientStateChanged(state); });
  client.SetOnError([&thread](TKDBSocketWrapper&, TKDBSocketErrorKind kind, int32_t error_number) {
    thread.ClientError(kind, error_number);
  });
}

void TKDBServerSocketWrapper::AddClient(TKDBServerClientSocketWrapper* client) {
  std::lock_guard<TKDBCriticalSection> lock(list_lock_);
  AddStepped(clients_, client);
}

void TKDBServerSocketWrapper::RemoveClient(TKDBServerClientSocketWrapper* client) {
  std::lock_guard<TKDBCriticalSection> lock(list_lock_);
  RemoveFrom(clients_, client);
}

bool TKDBServerSocketWrapper::ThreadDone(TKDBServerClientThread& thread) {
  std::lock_guard<TKDBCriticalSection> lock(list_lock_);
  // Deleting closes the connection and, through the client's destructor, unlists it from clients_.
  delete thread.client_;
  thread.client_ = nullptr;
  // A cached thread that is not terminated stays listed and returns to its wait.
  if (!thread.Terminated() && thread.cached_) return false;
  // Leaving: AssignIdleThread skips terminated threads, so no client is given to it from here on.
  thread.Terminate();
  return true;
}

void TKDBServerSocketWrapper::RemoveThread(TKDBServerClientThread& thread) {
  std::lock_guard<TKDBCriticalSection> lock(list_lock_);
  RemoveFrom(threads_, &thread);
}

void TKDBServerSocketWrapper::StopAcceptThread(int listening_handle) {
  if (accept_thread_ == nullptr) return;
  // The flag is set before the shutdown, so any accept pass after the shutdown finds it set before
  // WaitFor returns.
  accept_thread_->Terminate();
  ::shutdown(listening_handle, SHUT_RDWR);
  accept_thread_->WaitFor();
  accept_thread_.reset();
}

void TKDBServerSocketWrapper::EndThreads() {
  std::vector<TKDBServerClientThread*> taken;
  {
    std::lock_guard<TKDBCriticalSection> lock(list_lock_);
    // Reverse order, so the newest threads are ended first.
    taken.assign(threads_.rbegin(), threads_.rend());
    for (TKDBServerClientThread* thread : taken) {
      // Still listed means still inside Execute: the flag is read only after Execute returns.
      thread->SetFreeOnTerminate(false);
      thread->Terminate();
      thread->Wake();
      // Closing the connection first keeps WaitFor from blocking on a peer that sends nothing.
      if (thread->client_ != nullptr && thread->client_->IsOpen()) {
        try {
          thread->client_->CloseSocket();
        } catch (const EKDBSocketException&) {
          // The connection is gone either way.
        }
      }
    }
  }
  // Waiting and deleting happen outside the lock, because each thread's Execute still takes it in
  // ThreadDone and RemoveThread.
  for (TKDBServerClientThread* thread : taken) {
    thread->WaitFor();
    delete thread;
  }
}

void TKDBServerSocketWrapper::Close(int handle) {
  // Only the current listening handle is handled; a negative or different handle returns without
  // closing anything.
  if (handle < 0 || handle != Handle()) return;
  int32_t saved_cache_size;
  {
    std::lock_guard<TKDBCriticalSection> lock(list_lock_);
    saved_cache_size = thread_cache_size_;
  }
  // Cache size 0 clears every cached flag, so threads that finish during the close end instead of
  // waiting again.
  SetThreadCacheSize(0);
  // The accept thread stops first so that no connection arrives while the threads are ended.
  StopAcceptThread(handle);
  EndThreads();
  std::vector<TKDBServerClientSocketWrapper*> remaining;
  {
    std::lock_guard<TKDBCriticalSection> lock(list_lock_);
    remaining = clients_;
  }
  // The copy is iterated, because each destructor removes its client from clients_ under the lock.
  for (TKDBServerClientSocketWrapper* client : remaining) delete client;
  try {
    TKDBSocketWrapper::Close(handle);
  } catch (...) {
    std::lock_guard<TKDBCriticalSection> lock(list_lock_);
    // The cache size is restored on both paths, so a later Listen starts with the old value.
    thread_cache_size_ = saved_cache_size;
    throw;
  }
  std::lock_guard<TKDBCriticalSection> lock(list_lock_);
  thread_cache_size_ = saved_cache_size;
}

}  // namespace kdb
