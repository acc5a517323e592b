/*
 * Implements the owner-facing socket objects. Each setter of the endpoint or the events first
 * calls CheckInactive, which raises the socket-open text while Active, so changes are stored only
 * while the socket is closed. SetActive does nothing when the state already matches. Otherwise it
 * opens through the subclass's DoOpen, where a client connects and a server listens on the stored
 * endpoint, or it closes through the wrapper.
 */
#include "comms/kdbsocketcomps.h"

#include "frame/kdberror.h"

namespace kdb {

// ---------------------------------------------------------------------------------------------------
// TKDBCustomSocket

void TKDBCustomSocket::CheckInactive() const {
  if (Active()) RaiseSocketText(kSocketOpenText);
}

void TKDBCustomSocket::SetAddress(const std::string& value) {
  CheckInactive();
  endpoint_.address = value;
}

void TKDBCustomSocket::SetHost(const std::string& value) {
  CheckInactive();
  endpoint_.host = value;
}

void TKDBCustomSocket::SetPort(uint16_t value) {
  CheckInactive();
  endpoint_.port = value;
}

void TKDBCustomSocket::SetService(const std::string& value) {
  CheckInactive();
  endpoint_.service = value;
}

void TKDBCustomSocket::SetOnStateChange(TKDBSocketWrapper::StateCallback callback) {
  CheckInactive();
  Wrapper().SetOnStateChange(std::move(callback));
}

void TKDBCustomSocket::SetOnError(TKDBSocketWrapper::ErrorCallback callback) {
  CheckInactive();
  Wrapper().SetOnError(std::move(callback));
}

void TKDBCustomSocket::SetActive(bool active) {
  // Opening an open socket or closing a closed one returns here, so neither DoOpen nor CloseSocket
  // runs twice.
  if (active == Active()) return;
  if (active) {
    DoOpen();
  } else {
    Wrapper().CloseSocket();
  }
}

// ---------------------------------------------------------------------------------------------------
// TKDBClientSocket

TKDBClientSocket::TKDBClientSocket() : wrapper_(std::make_unique<TKDBClientSocketWrapper>()) {}

TKDBClientSocket::~TKDBClientSocket() = default;

// The endpoint is read at open time, so only values set before Open take effect.
void TKDBClientSocket::DoOpen() { wrapper_->Connect(Endpoint()); }

// ---------------------------------------------------------------------------------------------------
// TKDBServerSocket

TKDBServerSocket::TKDBServerSocket() : wrapper_(std::make_unique<TKDBServerSocketWrapper>()) {}

TKDBServerSocket::~TKDBServerSocket() = default;

void TKDBServerSocket::DoOpen() { wrapper_->Listen(Endpoint()); }

}  // namespace kdb
