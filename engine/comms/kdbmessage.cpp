/*
 * Holds the compression-field arithmetic and the per-direction message buffer that frames a
 * message. The four header integers live in the stream object: Reset clears them, WriteHeader sets
 * the sizes from the written payload and stores them at offset 0, and ReadHeader loads and checks
 * them. EncryptPayload and DecryptPayload cover bytes up to the stored size from the latest of
 * these calls, so they belong after WriteHeader or ReadHeader.
 */
#include "comms/kdbmessage.h"

#include <algorithm>

#include "comms/kdbrequests.h"
#include "comms/kdbsocket.h"
#include "frame/kdberror.h"
#include "manager/kdbsettings.h"

namespace kdb {

namespace {

// Largest level a compression field may name for either side.
constexpr int32_t kMaxLevel = 9;
constexpr int32_t kConfiguredFactor = 10;
constexpr int64_t kCipherBlock = 8;

}  // namespace

// Example with configured 6: a 10-byte payload gives 0, a 500-byte one 1, a 5000-byte one 6;
// configured 0 or below always gives 0.
int32_t UsedCompressionLevel(int64_t payload_size, int32_t configured) {
  if (configured <= 0 || payload_size <= kUncompressedPayloadMax) return 0;
  if (payload_size <= kLevelOnePayloadMax) return 1;
  return configured;
}

// Example: used 1, configured 6 gives 61; used 6, configured 6 gives 6, so a field below 10 means
// both levels are equal.
int32_t CompressionField(int32_t used, int32_t configured) {
  return used == configured ? used : used + kConfiguredFactor * configured;
}

// Field 61 gives used 1; a field whose configured part exceeds 9, such as 100, gives -1 through
// PeerLevelOfField.
int32_t UsedLevelOfField(int32_t field) {
  if (field < 0) return -1;
  const int32_t used = field < kConfiguredFactor ? field : field % kConfiguredFactor;
  return PeerLevelOfField(field) < 0 ? -1 : used;
}

// Field 61 gives 6, field 6 gives 6, field 100 gives -1.
int32_t PeerLevelOfField(int32_t field) {
  if (field < 0) return -1;
  const int32_t peer = field < kConfiguredFactor ? field : field / kConfiguredFactor;
  return peer <= kMaxLevel ? peer : -1;
}

bool MessageEncrypted(int32_t code, bool encrypt_all) { return encrypt_all || IsAlwaysEncrypted(code); }

TKDBCommsMemoryStream::TKDBCommsMemoryStream(const TKDBEngineManagerSettings& settings)
    : TKDBMemoryStream(kMessageGranularity), settings_(settings) {
  signature_digest_.Assign(settings.SignatureDigest());
  SetKey(settings.CipherKeyDigest());
}

void TKDBCommsMemoryStream::Reset(int32_t code) {
  SetSize(kMessageHeaderSize);
  SetPosition(kMessageHeaderSize);
  code_ = code;
  compression_ = 0;
  stored_size_ = 0;
  actual_size_ = 0;
}

void TKDBCommsMemoryStream::WriteHeader() {
  const int64_t actual = std::max<int64_t>(GetSize(), kMessageHeaderSize);
  // Rounds up to the 8-byte cipher block: actual 45 gives stored 48, and SetSize below extends the
  // frame by the padding.
  const int64_t stored = (actual + 7) / 8 * 8;
  if (stored > kMaxStoredMessageSize) RaiseSocketText(kSendErrorText);
  actual_size_ = static_cast<int32_t>(actual);
  stored_size_ = static_cast<int32_t>(stored);
  SetSize(stored);
  SetPosition(0);
  signature_digest_.WriteTo(*this);
  WriteInt32(stored_size_);
  WriteInt32(actual_size_);
  WriteInt32(compression_);
  WriteInt32(code_);
  SetPosition(0);
}

std::string_view TKDBCommsMemoryStream::ReadHeader(int64_t max_stored_size) {
  SetPosition(0);
  TKDBDigest received;
  received.ReadFrom(*this);
  stored_size_ = ReadInt32();
  actual_size_ = ReadInt32();
  compression_ = ReadInt32();
  code_ = ReadInt32();
  // The digest is checked first, so a bad signature is reported even when the sizes are also
  // wrong.
  if (!received.Equal(signature_digest_) && !received.Equal(settings_.DefaultSignatureDigest())) {
    return kSignatureInvalidText;
  }
  // The caller's limit can only narrow the protocol's.
  const int64_t limit = std::min(max_stored_size, kMaxStoredMessageSize);
  if (stored_size_ < kMessageHeaderSize || stored_size_ > limit) return kSizeInvalidText;
  // The actual size cannot lie outside the frame: the receiver cuts the frame back to it.
  if (actual_size_ < kMessageHeaderSize || actual_size_ > stored_size_) return kSizeInvalidText;
  return {};
}

void TKDBCommsMemoryStream::EncryptPayload() {
  // After Reset stored_size_ is 0, so the count is negative and nothing is enciphered until
  // WriteHeader sets the size.
  const int64_t count = std::min<int64_t>(stored_size_, GetSize()) - kMessageHeaderSize;
  if (count < kCipherBlock) return;  // a count of 0 would mean "up to the size"
  SetPosition(kMessageHeaderSize);
  Encrypt(count);
}

void TKDBCommsMemoryStream::DecryptPayload() {
  const int64_t count = std::min<int64_t>(stored_size_, GetSize()) - kMessageHeaderSize;
  if (count < kCipherBlock) return;  // a count of 0 would mean "up to the size"
  SetPosition(kMessageHeaderSize);
  Decrypt(count);
}

}  // namespace kdb
