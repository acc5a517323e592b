// Owner-facing socket objects: the endpoint properties, the active flag and the events, over one
// socket wrapper each. The endpoint (Address, Host, Port, Service) can change only while the socket is
// not active; a change while active raises EKDBSocketException "Cannot perform this operation when the
// socket is open".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "comms/kdbsocket.h"
#include "comms/kdbsockthreads.h"

namespace kdb {

class TKDBCustomSocket {
 public:
  virtual ~TKDBCustomSocket() = default;

  const std::string& Address() const { return endpoint_.address; }
  void SetAddress(const std::string& value);
  const std::string& Host() const { return endpoint_.host; }
  void SetHost(const std::string& value);
  uint16_t Port() const { return endpoint_.port; }
  void SetPort(uint16_t value);
  const std::string& Service() const { return endpoint_.service; }
  void SetService(const std::string& value);
  const TKDBSocketEndpoint& Endpoint() const { return endpoint_; }

  // Events; set while the socket is not active.
  void SetOnStateChange(TKDBSocketWrapper::StateCallback callback);
  void SetOnError(TKDBSocketWrapper::ErrorCallback callback);

  bool Active() const { return Wrapper().IsOpen(); }
  // true opens (connect or listen), false closes.
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  virtual TKDBSocketWrapper& Wrapper() const = 0;

 protected:
  virtual void DoOpen() = 0;

 private:
  void CheckInactive() const;

  TKDBSocketEndpoint endpoint_;
};

class TKDBClientSocket : public TKDBCustomSocket {
 public:
  TKDBClientSocket();
  ~TKDBClientSocket() override;

  TKDBClientSocketWrapper& Wrapper() const override { return *wrapper_; }

 protected:
  void DoOpen() override;

 private:
  std::unique_ptr<TKDBClientSocketWrapper> wrapper_;
};

class TKDBServerSocket : public TKDBCustomSocket {
 public:
  TKDBServerSocket();
  ~TKDBServerSocket() override;

  int32_t ThreadCacheSize() const { return wrapper_->ThreadCacheSize(); }
  void SetThreadCacheSize(int32_t size) { wrapper_->SetThreadCacheSize(size); }
  void SetOnGetThread(TKDBServerSocketWrapper::GetThreadHook hook) { wrapper_->SetOnGetThread(std::move(hook)); }
  // The port the socket listens on (the system's choice when Port is 0); 0 while not active.
  uint16_t BoundPort() const { return wrapper_->LocalPort(); }

  TKDBServerSocketWrapper& Wrapper() const override { return *wrapper_; }

 protected:
  void DoOpen() override;

 private:
  std::unique_ptr<TKDBServerSocketWrapper> wrapper_;
};

}  // namespace kdb
