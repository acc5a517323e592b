/*
 * Runs one connection's message traffic over an attached socket, holding the logic shared by
 * client and server. Outgoing frames are built in one stream. Finish compresses through a scratch
 * stream, writes the header and enciphers, and Send moves the frame out in chunks. Receive appends
 * into the incoming stream, checks the header against the size limit before reading the body, then
 * Decode deciphers and inflates through the same scratch stream. Transport failures go through
 * Fail to the DoError hook, and timed-out waits ask the DoTimeout hook; the client side overrides
 * both.
 */
#include "comms/kdbcommsmgr.h"

#include <algorithm>
#include <cstring>

#include "comms/kdbsocket.h"
#include "frame/kdberror.h"
#include "manager/kdbsettings.h"

namespace kdb {

namespace {

constexpr int32_t kMillisecondsPerSecond = 1000;

int32_t Percent(int64_t done, int64_t total) {
  // A total of zero or less counts as finished. Otherwise 65536 of 200000 bytes gives 6553600 /
  // 200000 = 32 percent, truncated.
  return total <= 0 ? 100 : static_cast<int32_t>(done * 100 / total);
}

int32_t TimeoutMs(int32_t seconds) {
  // A negative timeout becomes 0, and 180 seconds gives 180000 ms. 3000000 seconds would give 3e9,
  // which is clamped to INT32_MAX.
  if (seconds < 0) return 0;
  return static_cast<int32_t>(std::min<int64_t>(int64_t{seconds} * kMillisecondsPerSecond, INT32_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// TKDBCommsManager

TKDBCommsManager::TKDBCommsManager(const TKDBEngineManagerSettings& settings)
    : settings_(settings),
      compression_(std::make_unique<TKDBCompressionManager>()),
      outgoing_(std::make_unique<TKDBCommsMemoryStream>(settings)),
      incoming_(std::make_unique<TKDBCommsMemoryStream>(settings)),
      scratch_(std::make_unique<TKDBMemoryStream>(kMessageGranularity)) {}

TKDBCommsManager::~TKDBCommsManager() = default;

void TKDBCommsManager::SetCompressionLevel(int32_t level) {
  if (level < 0 || level > TKDBCompressionManager::kMaxLevel) RaiseError(emCompress, {"Invalid compression level"});
  compression_level_ = level;
}

void TKDBCommsManager::SetMaxMessageSize(int64_t size) {
  // A size below the header, such as 10, becomes the header size; one above the stored maximum
  // becomes that maximum.
  max_message_size_ = std::clamp<int64_t>(size, kMessageHeaderSize, kMaxStoredMessageSize);
}

void TKDBCommsManager::DoError(const std::string& reason) {
  if (socket_ != nullptr) {
    try {
      socket_->CloseSocket();
    } catch (const EKDBSocketException&) {
      // The connection is lost either way; the reason below is the one to report.
    }
  }
  // The base side always reports the lost client connection with the given reason.
  RaiseError(emClientConnectionLost, {reason});
}

// With no override, the first timeout ends the wait: Receive returns false, or Send fails.
bool TKDBCommsManager::DoTimeout() { return false; }

void TKDBCommsManager::Fail(std::string_view reason) {
  DoError(std::string(reason));
  // Reached only if an override of DoError returns; it keeps Fail from ever returning.
  RaiseError(emClientConnectionLost, {reason});
}

// ---------------------------------------------------------------------------------------------------
// Building and sending

void TKDBCommsManager::Begin(int32_t code) {
  direction_ = cdBuilding;
  outgoing_->Reset(code);
}

void TKDBCommsManager::Finish() {
  TKDBCommsMemoryStream& out = *outgoing_;
  const int64_t payload = out.GetSize() - kMessageHeaderSize;
  int32_t field = 0;
  if (compression_level_ > 0) {
    // The used level is derived from the payload size and may be 0, which leaves the payload as
    // written. The field packs both the used and the configured level for the peer's Decode.
    const int32_t used = UsedCompressionLevel(payload, compression_level_);
    field = CompressionField(used, compression_level_);
    if (used > 0) {
      TKDBMemoryStream source(out.Data() + kMessageHeaderSize, payload);
      scratch_->SetSize(0);
      compression_->SetLevel(used);
      compression_->Compress(source, *scratch_);
      // The stream is cut back to the header, and the compressed bytes are copied after it.
      // Scratch is emptied so it holds no payload between messages.
      out.SetSize(kMessageHeaderSize);
      out.SetPosition(kMessageHeaderSize);
      out.CopyFrom(*scratch_);
      scratch_->SetSize(0);
    }
  }
  // The header is written after compression so it records the final size, and enciphering follows
  // it. Nothing is enciphered while connecting.
  out.SetCompressionValue(field);
  out.WriteHeader();
  if (!connecting_ && MessageEncrypted(out.Code(), encrypt_all_)) out.EncryptPayload();
  out.SetPosition(0);
}

void TKDBCommsManager::Send() {
  TKDBCommsMemoryStream& out = *outgoing_;
  const int64_t total = out.GetSize();
  int64_t sent = 0;
  out.SetPosition(0);
  try {
    while (sent < total && socket_ != nullptr && socket_->IsOpen()) {
      // Each pass sends at most one chunk, and progress is reported only once that chunk is
      // complete.
      const int64_t chunk_end = sent + std::min<int64_t>(kMessageChunkSize, total - sent);
      while (sent < chunk_end && socket_->IsOpen()) {
        // Send first and wait only when the socket can take nothing now: the usual message leaves
        // with one system call, and a peer that stops reading still meets the timeout below.
        const int32_t moved = socket_->Send(out, static_cast<int32_t>(chunk_end - sent));
        if (moved > 0) {
          sent += moved;
          continue;
        }
        // A stop from the timeout hook, or a socket that closes, leaves sent below total and ends
        // in Fail with the send error.
        if (!WaitReady(true)) break;
      }
      if (sent < chunk_end) break;
      if (on_send_progress_) on_send_progress_(sent, total, Percent(sent, total));
    }
  } catch (const EKDBSocketException& failure) {
    // Socket exceptions become a connection error carrying the exception text.
    Fail(failure.what());
  }
  if (sent < total) Fail(kSendErrorText);
}

void TKDBCommsManager::SendMessage() {
  Finish();
  Send();
}

// ---------------------------------------------------------------------------------------------------
// Receiving

bool TKDBCommsManager::WaitReady(bool for_write) {
  while (true) {
    if (socket_ == nullptr || !socket_->IsOpen()) return true;  // the transfer reports the loss
    const int32_t timeout_ms = TimeoutMs(receive_timeout_);
    const bool ready = for_write ? socket_->WaitForWrite(timeout_ms) : socket_->WaitForData(timeout_ms);
    if (ready) return true;
    if (!socket_->IsOpen()) return true;
    // A true answer from the hook repeats the wait with a fresh timeout.
    if (!DoTimeout()) return false;
  }
}

TKDBCommsManager::TKDBReadResult TKDBCommsManager::ReadBytes(int64_t count, bool report_progress,
                                                              int64_t total) {
  TKDBCommsMemoryStream& in = *incoming_;
  // The count is relative: bytes are appended after what the stream already holds, so the body
  // read continues after the header.
  const int64_t end = in.GetSize() + count;
  while (in.GetSize() < end) {
    if (socket_ == nullptr || !socket_->IsOpen()) return rrLost;
    // At most one chunk is requested per call, so the stream grows only by bytes that really
    // arrive.
    const int64_t wanted = std::min<int64_t>(end - in.GetSize(), kMessageChunkSize);
    in.SetPosition(in.GetSize());
    // Read first and wait only when nothing is there: bytes already queued cost one system call.
    const int32_t received = socket_->ReceiveNow(in, static_cast<int32_t>(wanted));
    // A negative count means nothing was pending, so the read waits; 0 means the peer closed.
    if (received < 0) {
      if (!WaitReady(false)) return rrTimedOut;
      continue;
    }
    if (received == 0) return rrLost;
    if (report_progress && on_receive_progress_) {
      on_receive_progress_(in.GetSize(), total, Percent(in.GetSize(), total));
    }
  }
  return rrDone;
}

bool TKDBCommsManager::Receive() {
  TKDBCommsMemoryStream& in = *incoming_;
  in.SetSize(0);
  in.SetPosition(0);
  try {
    if (socket_ == nullptr || !socket_->IsOpen()) Fail(kSignatureNotReceivedText);
    const TKDBReadResult header = ReadBytes(kMessageHeaderSize, false, kMessageHeaderSize);
    // A wait that ends before the first byte is no failure: the timeout hook said to stop.
    if (header == rrTimedOut && in.GetSize() == 0) return false;
    // A partial header at timeout, a lost socket or a closed peer all fail with the signature
    // error.
    if (header != rrDone) Fail(kSignatureNotReceivedText);
    CheckHeader();
    // The body length comes from the already-checked stored size, so the limit holds before these
    // bytes are read.
    if (ReadBytes(in.StoredSize() - kMessageHeaderSize, true, in.StoredSize()) != rrDone) {
      Fail(kReceiveErrorText);
    }
  } catch (const EKDBSocketException& failure) {
    Fail(failure.what());
  }
  // Decoding runs outside the try, so its errors are not turned into connection errors here.
  Decode();
  return true;
}

void TKDBCommsManager::DecodeFrame(const uint8_t* data, size_t size) {
  TKDBCommsMemoryStream& in = *incoming_;
  in.SetSize(0);
  in.SetPosition(0);
  // A frame must hold a full header and exactly the stored size. A header claiming 100 bytes with
  // 99 given fails.
  if (size < static_cast<size_t>(kMessageHeaderSize)) Fail(kSignatureNotReceivedText);
  in.Write(data, kMessageHeaderSize);
  CheckHeader();
  if (size != static_cast<size_t>(in.StoredSize())) Fail(kReceiveErrorText);
  in.SetPosition(kMessageHeaderSize);
  in.Write(data + kMessageHeaderSize, in.StoredSize() - kMessageHeaderSize);
  Decode();
}

void TKDBCommsManager::CheckHeader() {
  // An empty reason means the header passed; any other text is the failure reason.
  const std::string_view failure = incoming_->ReadHeader(max_message_size_);
  if (!failure.empty()) Fail(failure);
  incoming_->SetPosition(kMessageHeaderSize);
}

void TKDBCommsManager::Decode() {
  TKDBCommsMemoryStream& in = *incoming_;
  direction_ = cdReading;
  // Steps run in the reverse order of Finish: decipher, then read the compression field, then
  // inflate.
  if (!connecting_ && MessageEncrypted(in.Code(), encrypt_all_)) in.DecryptPayload();
  in.SetSize(in.ActualSize());
  const int32_t used = UsedLevelOfField(in.CompressionValue());
  const int32_t peer = PeerLevelOfField(in.CompressionValue());
  if (used < 0 || peer < 0) RaiseError(emUncompress, {"Invalid compression level"});
  // The server copies the client's configured level, so its replies use that level.
  if (adopt_peer_level_) compression_level_ = peer;
  if (used != 0) Decompress();
  in.SetPosition(kMessageHeaderSize);
}

void TKDBCommsManager::Decompress() {
  TKDBCommsMemoryStream& in = *incoming_;
  // The compressed payload moves aside (it is the small part) and inflates straight behind the
  // header, stopping at the limit: no more than the limit is ever held for one message.
  scratch_->SetSize(0);
  scratch_->Write(in.Data() + kMessageHeaderSize, static_cast<int32_t>(in.GetSize() - kMessageHeaderSize));
  scratch_->SetPosition(0);
  in.SetSize(kMessageHeaderSize);
  in.SetPosition(kMessageHeaderSize);
  try {
    compression_->Decompress(*scratch_, in, max_message_size_ - kMessageHeaderSize);
  } catch (...) {
    scratch_->SetSize(0);
    throw;
  }
  scratch_->SetSize(0);
}

int64_t TKDBCommsManager::BufferBytes() const {
  int64_t bytes = incoming_->GetCapacity() + outgoing_->GetCapacity() + scratch_->GetCapacity();
  // The saved copy counts only while a request is saved.
  if (saved_outgoing_ != nullptr) bytes += saved_outgoing_->GetCapacity();
  return bytes;
}

// ---------------------------------------------------------------------------------------------------
// Reconnect

void TKDBCommsManager::SaveRequest() {
  saved_direction_ = direction_;
  // The copy lives in its own stream, so later messages can reuse the outgoing one.
  saved_outgoing_ = std::make_unique<TKDBMemoryStream>(kMessageGranularity);
  saved_outgoing_->CopyFrom(*outgoing_);
}

void TKDBCommsManager::RestoreRequest() {
  // Without a saved request this does nothing. Otherwise the copy is put back at position 0, ready
  // to send again, and then freed.
  if (saved_outgoing_ == nullptr) return;
  direction_ = saved_direction_;
  outgoing_->SetSize(0);
  outgoing_->SetPosition(0);
  outgoing_->CopyFrom(*saved_outgoing_);
  outgoing_->SetPosition(0);
  saved_outgoing_.reset();
}

// ---------------------------------------------------------------------------------------------------
// The two sides

TKDBServerCommsManager::TKDBServerCommsManager(const TKDBEngineManagerSettings& settings)
    : TKDBCommsManager(settings) {
  SetAdoptPeerLevel(true);
}

TKDBClientCommsManager::TKDBClientCommsManager(const TKDBEngineManagerSettings& settings, std::string server_text)
    : TKDBCommsManager(settings), server_text_(std::move(server_text)) {}

void TKDBClientCommsManager::DoError(const std::string& reason) {
  if (Socket() != nullptr) {
    try {
      Socket()->CloseSocket();
    } catch (const EKDBSocketException&) {
      // The connection is lost either way.
    }
  }
  // Closes the socket as the base does, but the error names the server, and its code depends on
  // the connecting flag.
  RaiseError(Connecting() ? emCannotConnect : emConnectionLost, {server_text_, reason});
}

bool TKDBClientCommsManager::DoTimeout() {
  // While connecting the application is not asked.
  if (Connecting() || !on_timeout_) return false;
  return on_timeout_();
}

}  // namespace kdb
