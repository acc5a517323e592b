// TKDBCommsManager: builds, sends, receives and decodes the frames of one connection (see
// comms/kdbmessage.h for the frame itself), for either side.
//
// Sending: Begin(code), write the payload into Outgoing(), then SendMessage() (Finish: compress,
// header, encrypt; then transmit in chunks of 64 KiB, waiting only when the socket can take no more).
// Receiving: Receive() reads the header and the rest of the frame, waiting only when no bytes are
// pending (the timeout hook decides whether to go on waiting), and decodes it; the payload is then
// read from Incoming() at position 32.
//
// Failures: a bad header, a short header, a short transfer, a socket failure or a peer that stops
// mid-frame go to the error hook (DoError), which closes the connection and raises the owner's
// connection error: 1102 "The client connection has been lost (%s)" here, 1100/1101 on the client
// side (TKDBClientCommsManager). A payload that cannot be decompressed raises 1201.
//
// Limits on what a peer can make a receiver allocate: the stored size is checked against the limit
// (MaxMessageSize, at most the protocol's 2,147,483,615 bytes) before anything else is read, and the
// frame buffer grows only as bytes really arrive (at most one 64 KiB chunk ahead), so a length field
// alone never reserves memory. A compressed payload inflates behind the header and is stopped as soon
// as the whole message would pass the limit (1201 "Buffer error"), so a small frame cannot inflate
// into more than the limit either. The owner sets the limit to what the peer may send at the time
// (the server: little before a login, see TKDBServerThread).
//
// One connection, one thread at a time: the manager is not thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "comms/kdbmessage.h"
#include "frame/kdbcompressmgr.h"

namespace kdb {

class TKDBEngineManagerSettings;
class TKDBSocketWrapper;

enum TKDBCommsDirection : int32_t { cdBuilding = 0, cdReading = 1 };

class TKDBCommsManager {
 public:
  // Bytes moved so far, bytes of the whole frame, and percent done.
  using ProgressCallback = std::function<void(int64_t done, int64_t total, int32_t percent)>;

  static constexpr int32_t kDefaultReceiveTimeout = 180;  // seconds

  // The settings give the signature and the encryption password; they must outlive the manager.
  explicit TKDBCommsManager(const TKDBEngineManagerSettings& settings);
  virtual ~TKDBCommsManager();
  TKDBCommsManager(const TKDBCommsManager&) = delete;
  TKDBCommsManager& operator=(const TKDBCommsManager&) = delete;

  // --- Connection ---
  // The socket is not owned; it must stay alive while attached.
  void AttachSocket(TKDBSocketWrapper* socket) { socket_ = socket; }
  void DetachSocket() { socket_ = nullptr; }
  TKDBSocketWrapper* Socket() const { return socket_; }
  bool Attached() const { return socket_ != nullptr; }

  // --- Options ---
  // While connecting (handshake, reconnect) nothing is enciphered in either direction.
  bool Connecting() const { return connecting_; }
  void SetConnecting(bool connecting) { connecting_ = connecting; }
  bool EncryptAll() const { return encrypt_all_; }
  void SetEncryptAll(bool encrypt_all) { encrypt_all_ = encrypt_all; }
  int32_t CompressionLevel() const { return compression_level_; }
  // 0..9; other values raise 1200 "Invalid compression level".
  void SetCompressionLevel(int32_t level);
  // On the server: take the peer's configured level from each message received.
  bool AdoptPeerLevel() const { return adopt_peer_level_; }
  void SetAdoptPeerLevel(bool adopt) { adopt_peer_level_ = adopt; }
  int32_t ReceiveTimeout() const { return receive_timeout_; }
  void SetReceiveTimeout(int32_t seconds) { receive_timeout_ = seconds; }
  int64_t MaxMessageSize() const { return max_message_size_; }
  // Clamped to 32..kMaxStoredMessageSize. Applies to received frames and to inflated messages.
  void SetMaxMessageSize(int64_t size);
  // Bytes the message buffers hold now (capacity of the incoming, outgoing, scratch and saved streams).
  int64_t BufferBytes() const;
  void SetOnSendProgress(ProgressCallback callback) { on_send_progress_ = std::move(callback); }
  void SetOnReceiveProgress(ProgressCallback callback) { on_receive_progress_ = std::move(callback); }

  // --- Building and sending ---
  TKDBCommsDirection Direction() const { return direction_; }
  TKDBCommsMemoryStream& Outgoing() { return *outgoing_; }
  // Starts a message: the outgoing stream holds the header space and the payload goes after it.
  void Begin(int32_t code);
  // Compresses, writes the header and enciphers: the outgoing stream then holds the whole frame.
  void Finish();
  // Transmits the finished frame through the attached socket.
  void Send();
  // Finish, then Send.
  void SendMessage();

  // --- Receiving ---
  TKDBCommsMemoryStream& Incoming() { return *incoming_; }
  // Waits for, reads and decodes one message. False when the wait ended without a message (the
  // timeout hook said to stop); the connection error is raised through DoError on any failure.
  bool Receive();
  // Takes a whole frame from memory (checks the header as Receive does, then decodes). For tests and
  // the fuzzer; failures are raised exactly as for a received frame.
  void DecodeFrame(const uint8_t* data, size_t size);
  // The code of the last message received.
  int32_t ReceivedCode() const { return incoming_->Code(); }

  // --- Reconnect ---
  // Keeps a copy of the outgoing message and the direction; Restore puts them back.
  void SaveRequest();
  void RestoreRequest();

 protected:
  // The connection failed for `reason`. Must raise. Here: closes the socket and raises 1102.
  virtual void DoError(const std::string& reason);
  // Nothing arrived within the timeout: true waits again, false stops the receive. Here: false.
  virtual bool DoTimeout();

 private:
  // DoError, with a fallback should an override return.
  [[noreturn]] void Fail(std::string_view reason);
  // Waits for readability (or writability) under the timeout rule; false when told to stop.
  bool WaitReady(bool for_write);
  enum TKDBReadResult : int32_t { rrDone = 0, rrTimedOut = 1, rrLost = 2 };
  // Reads `count` more bytes into the incoming stream: rrDone, rrTimedOut when the timeout hook said
  // to stop waiting, rrLost when the peer closed or the socket is gone before that.
  TKDBReadResult ReadBytes(int64_t count, bool report_progress, int64_t total);
  void CheckHeader();
  void Decode();
  void Decompress();

  const TKDBEngineManagerSettings& settings_;
  std::unique_ptr<TKDBCompressionManager> compression_;
  TKDBSocketWrapper* socket_ = nullptr;
  bool connecting_ = false;
  TKDBCommsDirection direction_ = cdBuilding;
  int32_t receive_timeout_ = kDefaultReceiveTimeout;
  bool encrypt_all_ = false;
  int32_t compression_level_ = 0;
  bool adopt_peer_level_ = false;
  int64_t max_message_size_ = kMaxStoredMessageSize;
  std::unique_ptr<TKDBCommsMemoryStream> outgoing_;
  std::unique_ptr<TKDBCommsMemoryStream> incoming_;
  std::unique_ptr<TKDBMemoryStream> scratch_;  // compression output
  TKDBCommsDirection saved_direction_ = cdBuilding;
  std::unique_ptr<TKDBMemoryStream> saved_outgoing_;
  ProgressCallback on_send_progress_;
  ProgressCallback on_receive_progress_;
};

// The server side: replies use the level the client asked for.
class TKDBServerCommsManager : public TKDBCommsManager {
 public:
  explicit TKDBServerCommsManager(const TKDBEngineManagerSettings& settings);
};

// The client side: connection errors are 1100 while connecting and 1101 afterwards, naming the server;
// the timeout hook asks the application (no hook: stop waiting).
class TKDBClientCommsManager : public TKDBCommsManager {
 public:
  using TimeoutHook = std::function<bool()>;

  // `server_text`: the host name, or else the address, shown in the connection errors.
  TKDBClientCommsManager(const TKDBEngineManagerSettings& settings, std::string server_text);

  void SetServerText(std::string text) { server_text_ = std::move(text); }
  void SetOnTimeout(TimeoutHook hook) { on_timeout_ = std::move(hook); }

 protected:
  void DoError(const std::string& reason) override;
  bool DoTimeout() override;

 private:
  std::string server_text_;
  TimeoutHook on_timeout_;
};

}  // namespace kdb
