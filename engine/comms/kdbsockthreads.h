// The listening side of the socket layer: the listening wrapper, its accept thread, the wrapper of one
// accepted connection and the connection threads with their cache.
//
// One accept thread per listening socket accepts connections and hands each to a connection thread:
// an idle thread of the cache when there is one, else one from the get-thread hook or GetThread, else
// a plain TKDBServerClientThread from CreateThread. A connection thread serves one client at a time
// (ClientExecute), frees the client's wrapper (closing the connection) and then waits for the next
// client when it is cached, or ends. A thread is cached when, at the time it joined the thread list,
// the list held at most ThreadCacheSize threads.
//
// Ownership: the server wrapper owns nothing it lists while it listens: a connection thread owns its
// current client wrapper and frees itself when it ends. Closing the listening socket takes them all
// back: it stops the accept thread, ends every listed thread (closing its client's connection so that
// no thread waits on a silent peer) and frees them, then frees any client wrapper still listed.
//
// Locking: the list lock guards both lists, the client field of every listed thread and the cached
// flags. Assigning a client to an idle thread, a thread leaving the list and Close all run under it,
// so a client is never given to a thread that is about to end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "comms/kdbsocket.h"
#include "frame/kdbcommon/kdbsections.h"
#include "frame/kdbcommon/kdbthread.h"

namespace kdb {

class TKDBServerSocketWrapper;
class TKDBServerClientThread;

// The wrapper of one accepted connection. Lists itself in its server wrapper while it exists.
class TKDBServerClientSocketWrapper : public TKDBSocketWrapper {
 public:
  // Takes the connected `handle` (which it closes when destroyed) and reports ssConnected.
  TKDBServerClientSocketWrapper(TKDBServerSocketWrapper& server, int handle);
  ~TKDBServerClientSocketWrapper() override;

  TKDBServerSocketWrapper& Server() const { return server_; }

 private:
  TKDBServerSocketWrapper& server_;
};

// The accept loop of one listening wrapper.
class TKDBServerAcceptThread : public TKDBThread {
 public:
  explicit TKDBServerAcceptThread(TKDBServerSocketWrapper& server) : server_(server) {}
  ~TKDBServerAcceptThread() override { TerminateAndWait(); }

 protected:
  void Execute() override;

 private:
  TKDBServerSocketWrapper& server_;
};

// A thread that serves one accepted connection at a time. Created suspended; the server wrapper gives
// it its first client, lists it and starts it. It frees itself when it ends, unless the server wrapper
// takes it back while closing.
class TKDBServerClientThread : public TKDBThread {
 public:
  TKDBServerClientThread(TKDBServerSocketWrapper& server, TKDBServerClientSocketWrapper* first_client);
  ~TKDBServerClientThread() override;

  // The connection being served, or null while idle. Valid on this thread during ClientExecute.
  TKDBServerClientSocketWrapper* Client() const { return client_; }
  TKDBServerSocketWrapper& Server() const { return server_; }
  bool Cached() const;
  // Wakes the thread: for a new client, or to let a terminated thread leave its wait.
  void Wake() { event_.Signal(); }
  // Bytes its connection buffers hold (none here). The server wrapper asks only while the thread is
  // idle, under its list lock, so the answer never races with the thread's own work.
  virtual int64_t BufferBytes() const { return 0; }

  // Hooks of the connection's socket while this thread serves it (the wrapper's callbacks are routed
  // here). The defaults pass them to the server wrapper.
  virtual void ClientStateChanged(TKDBSocketState state);
  virtual void ClientError(TKDBSocketErrorKind kind, int32_t error_number);

 protected:
  // The work for one client; nothing here (the server's request loop overrides it). An exception
  // ends the thread after the client has been freed.
  virtual void ClientExecute();
  void Execute() override;

 private:
  friend class TKDBServerSocketWrapper;

  TKDBServerClientSocketWrapper* client_;  // owned while set; guarded by the server's list lock
  TKDBServerSocketWrapper& server_;
  TKDBEvent event_;
  bool cached_ = false;                    // guarded by the server's list lock
};

// A snapshot of the connection threads, taken at one moment.
struct TKDBConnectionThreadState {
  int32_t threads = 0;            // listed connection threads
  int32_t idle = 0;               // of these, waiting for a client
  int64_t idle_buffer_bytes = 0;  // what the idle ones still hold in connection buffers
};

// The listening socket with its accept thread and connection-thread cache.
//
// The listen backlog is the system's maximum (net.core.somaxconn): connections that arrive together
// wait in the kernel until the accept thread takes them, instead of being refused or reset when a few
// hundred clients connect at once.
class TKDBServerSocketWrapper : public TKDBSocketWrapper {
 public:
  static constexpr int32_t kDefaultThreadCacheSize = 10;

  // Hooks; each is optional and set before Listen.
  // Supplies the wrapper for an accepted handle (it must take the handle), or null for the default.
  using CreateClientWrapperHook =
      std::function<TKDBServerClientSocketWrapper*(TKDBServerSocketWrapper& server, int handle)>;
  // Supplies a connection thread for a client, created suspended and not started (the server wrapper
  // lists and starts it), or null to let CreateThread make a plain one.
  using GetThreadHook = std::function<TKDBServerClientThread*(TKDBServerSocketWrapper& server,
                                                              TKDBServerClientSocketWrapper* client)>;
  using ThreadHook = std::function<void(TKDBServerSocketWrapper& server, TKDBServerClientThread& thread)>;
  using ClientHook = std::function<void(TKDBServerSocketWrapper& server, TKDBServerClientSocketWrapper& client)>;
  using ClientErrorHook = std::function<void(TKDBServerSocketWrapper& server, TKDBServerClientSocketWrapper& client,
                                             TKDBSocketErrorKind kind, int32_t error_number)>;

  TKDBServerSocketWrapper();
  // Closes the listening socket (ending every connection thread) when open.
  ~TKDBServerSocketWrapper() override;

  // Raises "Cannot listen on an open socket" or "Cannot create new socket"; otherwise creates the
  // socket, resolves the endpoint (no address: all local addresses), binds, reports ssListening,
  // listens and starts the accept thread. On any failure the socket is closed and the exception
  // passes on. Port 0 binds an ephemeral port (see LocalPort).
  void Listen(const TKDBSocketEndpoint& endpoint);

  int32_t ThreadCacheSize() const;
  // Thread i of the list (0-based) stays cached when i < min(size, old size).
  void SetThreadCacheSize(int32_t size);

  // Snapshot counts for monitoring and tests.
  int32_t ThreadCount();
  int32_t IdleThreadCount();
  int32_t ClientCount();
  TKDBConnectionThreadState ConnectionThreadState();

  void SetOnCreateClientWrapper(CreateClientWrapperHook hook) { on_create_client_wrapper_ = std::move(hook); }
  void SetOnGetThread(GetThreadHook hook) { on_get_thread_ = std::move(hook); }
  void SetOnThreadStarted(ThreadHook hook) { on_thread_started_ = std::move(hook); }
  void SetOnThreadEnded(ThreadHook hook) { on_thread_ended_ = std::move(hook); }
  void SetOnAccept(ClientHook hook) { on_accept_ = std::move(hook); }
  void SetOnClientError(ClientErrorHook hook) { on_client_error_ = std::move(hook); }

  // Operations the connection threads call; the defaults run the hooks.
  virtual void ThreadStarted(TKDBServerClientThread& thread);
  virtual void ThreadEnded(TKDBServerClientThread& thread);
  virtual void ClientStateChanged(TKDBServerClientSocketWrapper& client);
  virtual void ClientError(TKDBServerClientSocketWrapper& client);
  virtual void ClientErrorDetail(TKDBServerClientSocketWrapper& client, TKDBSocketErrorKind kind,
                                 int32_t error_number);

 protected:
  // One accept pass: a failed accept ends the pass quietly.
  void Accept(int listening_handle) override;
  // Closing the listening handle ends the accept thread and every connection thread first.
  void Close(int handle) override;

  virtual TKDBServerClientThread* CreateThread(TKDBServerClientSocketWrapper* client);
  virtual TKDBServerClientSocketWrapper* CreateClientWrapper(int handle);
  virtual TKDBServerClientThread* GetThread(TKDBServerClientSocketWrapper* client);

 private:
  friend class TKDBServerClientSocketWrapper;
  friend class TKDBServerClientThread;
  friend class TKDBServerAcceptThread;

  // Under the list lock: gives the client to the first idle thread; false when none is idle.
  bool AssignIdleThread(TKDBServerClientSocketWrapper* client);
  // Under the list lock: lists a new suspended thread with its client and starts it.
  void StartThread(TKDBServerClientThread* thread, TKDBServerClientSocketWrapper* client);
  // Routes the client's socket callbacks to the thread.
  void RouteClient(TKDBServerClientThread& thread, TKDBServerClientSocketWrapper& client);
  void AddClient(TKDBServerClientSocketWrapper* client);
  void RemoveClient(TKDBServerClientSocketWrapper* client);
  // Called by a connection thread after its client is freed: true when it is to end (and then it is
  // no longer listed).
  bool ThreadDone(TKDBServerClientThread& thread);
  void RemoveThread(TKDBServerClientThread& thread);
  void StopAcceptThread(int listening_handle);
  void EndThreads();

  std::vector<TKDBServerClientSocketWrapper*> clients_;  // grown in steps of 64 entries
  std::vector<TKDBServerClientThread*> threads_;         // grown in steps of 64 entries
  int32_t thread_cache_size_ = kDefaultThreadCacheSize;
  mutable TKDBCriticalSection list_lock_;
  std::unique_ptr<TKDBServerAcceptThread> accept_thread_;
  CreateClientWrapperHook on_create_client_wrapper_;
  GetThreadHook on_get_thread_;
  ThreadHook on_thread_started_;
  ThreadHook on_thread_ended_;
  ClientHook on_accept_;
  ClientErrorHook on_client_error_;
};

}  // namespace kdb
