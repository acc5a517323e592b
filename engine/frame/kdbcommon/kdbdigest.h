// TKDBDigest: a 16-byte MD5 fingerprint (RFC 1321).
//
// The engine fingerprints its signature and its encryption password with it: file headers store the
// 16 bytes and compare them, and the cipher is keyed with the password's 16 bytes. A default-made
// digest holds 16 zero bytes (it is not the digest of anything).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kdb {

class TKDBStream;

class TKDBDigest {
 public:
  static constexpr int32_t kSize = 16;

  TKDBDigest() = default;

  // The MD5 digest of a text's bytes as stored (single-byte characters, no terminator).
  static TKDBDigest Of(std::string_view text);
  // The MD5 digest of `length` bytes at `data` (`data` may be null when `length` is 0).
  static TKDBDigest Of(const void* data, size_t length);

  // Replaces the 16 bytes with the digest of `text`.
  void Compute(std::string_view text);

  void Assign(const TKDBDigest& other) { bytes_ = other.bytes_; }
  bool Equal(const TKDBDigest& other) const { return bytes_ == other.bytes_; }
  bool operator==(const TKDBDigest& other) const { return Equal(other); }

  // Writes the 16 bytes at the stream's position.
  void WriteTo(TKDBStream& stream) const;
  // Reads 16 bytes from the stream's position. Returns false when fewer than 16 bytes were there;
  // the bytes that were not there are then zero, so the digest matches no real one by accident.
  bool ReadFrom(TKDBStream& stream);

  const std::array<uint8_t, kSize>& Bytes() const { return bytes_; }
  const uint8_t* Data() const { return bytes_.data(); }
  // Sets the 16 bytes from `bytes`, which must hold at least kSize bytes.
  void SetBytes(const uint8_t* bytes);

  // The 32 lower-case hexadecimal digits (for logs and tests).
  std::string ToHex() const;

 private:
  std::array<uint8_t, kSize> bytes_{};
};

}  // namespace kdb
