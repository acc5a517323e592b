// The message frame of the client/server protocol.
//
// Every message in either direction is one frame: a 32-byte header, then the payload of typed values
// (little-endian, written with the memory stream's typed operations), then zero bytes up to a multiple
// of 8. Header, at offset 0:
//
//   offset  width  field
//        0     16  signature digest: MD5 of the sender's Signature setting
//       16      4  i32 stored size: header + payload + padding, a multiple of 8
//       20      4  i32 actual size: header + payload
//       24      4  i32 compression field (below)
//       28      4  i32 code: request code, reply code (0 success, else an error code) or callback code
//
// Compression field: the level the payload was compressed with ("used") and the level the sender is
// configured for. When they are equal the field is that level; otherwise it is used + 10 x configured
// (a 17-byte payload with level 6 configured travels at level 1 with the field 61). Payloads of 16
// bytes or less are never compressed and payloads up to 1024 bytes at most at level 1. A compressed
// payload is one zlib stream; the sizes in the header are those of the compressed frame.
//
// Encryption: Blowfish in CBC mode over the bytes from offset 32 to the stored size (the padding
// included), keyed with the MD5 of the EncryptionPassword setting, one chain per message. Applied when
// encrypt-all is on for the connection, and always for the codes that carry passwords (3, 9000, 9998),
// except while connecting (the handshake and reconnect messages travel in the clear).
//
// A receiver accepts a header when its digest is its own signature's or the built-in default
// signature's, and 32 <= actual size <= stored size < 2,147,483,616 (and stored size within the
// receiver's own limit).
#pragma once

#include <cstdint>
#include <string_view>

#include "frame/kdbcommon/kdbdigest.h"
#include "frame/kdbcommon/kdbmemorystream.h"

namespace kdb {

class TKDBEngineManagerSettings;

inline constexpr int32_t kMessageHeaderSize = 32;
inline constexpr int32_t kMessageGranularity = 8192;
// Transfers move in chunks of at most this many bytes, with progress after each.
inline constexpr int32_t kMessageChunkSize = 65536;
// The largest stored size the protocol allows (it must stay below 2,147,483,616).
inline constexpr int64_t kMaxStoredMessageSize = 2147483615;
// Payload sizes that decide the compression level actually used.
inline constexpr int64_t kUncompressedPayloadMax = 16;
inline constexpr int64_t kLevelOnePayloadMax = 1024;

// Reasons handed to the connection error of the owner (code 1100, 1101 or 1102).
inline constexpr std::string_view kSignatureNotReceivedText = "The stream signature was not received";
inline constexpr std::string_view kSignatureInvalidText = "The stream signature received is invalid";
inline constexpr std::string_view kSizeInvalidText = "The stream size received is invalid";
inline constexpr std::string_view kSendErrorText = "There was an error while sending the stream";
inline constexpr std::string_view kReceiveErrorText = "There was an error while receiving the stream";
inline constexpr std::string_view kTimedOutText = "Timed out while receiving stream";

// The compression level used for a payload of `payload_size` bytes when `configured` is set.
int32_t UsedCompressionLevel(int64_t payload_size, int32_t configured);
// The header field for a used and a configured level.
int32_t CompressionField(int32_t used, int32_t configured);
// The two levels of a received field; -1 when the field names no valid level (negative, or a level
// above 9).
int32_t UsedLevelOfField(int32_t field);
int32_t PeerLevelOfField(int32_t field);
// Whether a message with this code is enciphered (outside the connecting phase).
bool MessageEncrypted(int32_t code, bool encrypt_all);

// One direction's message buffer: a memory stream with growth granularity 8192, the sender's signature
// digest, a cipher keyed with the encryption password's digest, and the four header integers.
// The settings must outlive the stream.
class TKDBCommsMemoryStream : public TKDBMemoryStream {
 public:
  explicit TKDBCommsMemoryStream(const TKDBEngineManagerSettings& settings);

  const TKDBEngineManagerSettings& Settings() const { return settings_; }
  const TKDBDigest& SignatureDigest() const { return signature_digest_; }

  int32_t StoredSize() const { return stored_size_; }
  int32_t ActualSize() const { return actual_size_; }
  int32_t CompressionValue() const { return compression_; }
  void SetCompressionValue(int32_t value) { compression_ = value; }
  int32_t Code() const { return code_; }
  void SetCode(int32_t code) { code_ = code; }

  // Empties the stream to the header space: size 32, position 32, compression field 0, `code`.
  void Reset(int32_t code);
  // Sets actual size := size, stored size := size rounded up to 8, extends the stream with zero bytes
  // to the stored size and writes the digest and the four integers at offset 0. Position ends at 0.
  // Raises EKDBSocketException with kSendErrorText when the frame would exceed the protocol's size.
  void WriteHeader();
  // Reads the four integers and the digest from the first 32 bytes and checks them; returns "" when
  // acceptable, else the failure text. Requires: at least 32 bytes.
  std::string_view ReadHeader(int64_t max_stored_size);
  // Enciphers / deciphers the bytes from offset 32 to the stored size (whole 8-byte blocks).
  void EncryptPayload();
  void DecryptPayload();

 private:
  const TKDBEngineManagerSettings& settings_;
  TKDBDigest signature_digest_;  // working copy of the settings' signature digest
  int32_t stored_size_ = 0;
  int32_t actual_size_ = 0;
  int32_t compression_ = 0;
  int32_t code_ = 0;
};

}  // namespace kdb
