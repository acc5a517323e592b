// TKDBMemoryStream: the growable in-memory stream in which records, file blocks and messages are built.
//
// Layout: one buffer of `capacity` bytes holds `size` bytes of content. The capacity is the size
// rounded up to the growth granularity (default 8 bytes); when shrinking is not allowed (the default)
// a smaller size keeps the capacity. Every byte between the size and the end of the allocation is
// zero, so growing the size always exposes zero bytes, never old content.
//
// A stream either owns its buffer or wraps memory that belongs to someone else. A wrapping stream can
// read and overwrite the foreign bytes but never resize them: any size change raises
// std::runtime_error("Cannot reallocate memory stream when stream does not own memory").
//
// Positions: SetPosition clamps to 0..size; Seek does not clamp. Reads at a position at or past the
// end, or before the start, copy nothing. Writes past the end grow the size (the gap reads as zero);
// a write before the start raises std::out_of_range. Typed reads return 0 (or an empty text) and leave
// the position where it was when fewer bytes remain than the value needs. Negative counts copy,
// fill, check or encipher nothing; only a count of exactly 0 means "up to the size" where an
// operation documents it. Every number is little-endian.
//
// Not thread-safe: one owner at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/kdbcommon/kdbstream.h"

namespace kdb {

class TKDBBlowfish;
class TKDBDigest;

class TKDBMemoryStream : public TKDBStream {
 public:
  static constexpr int32_t kDefaultGranularity = 8;
  // Largest size a stream may take; larger requests raise std::length_error.
  static constexpr int64_t kMaxSize = int64_t{1} << 62;
  // Longest text or byte array the 16-bit length form can hold.
  static constexpr int64_t kMaxShortLength = 65535;

  // An empty stream that owns its memory.
  explicit TKDBMemoryStream(int32_t granularity = kDefaultGranularity);
  // Wraps `size` bytes at `memory` without owning them (size and capacity are `size`). The memory
  // must outlive the stream.
  TKDBMemoryStream(void* memory, int64_t size);
  ~TKDBMemoryStream() override;

  TKDBMemoryStream(const TKDBMemoryStream&) = delete;
  TKDBMemoryStream& operator=(const TKDBMemoryStream&) = delete;
  TKDBMemoryStream(TKDBMemoryStream&& other) noexcept;
  TKDBMemoryStream& operator=(TKDBMemoryStream&& other) noexcept;

  // --- TKDBStream ---
  int64_t GetPosition() const override { return position_; }
  void SetPosition(int64_t position) override;
  int64_t GetSize() const override { return size_; }
  // Sets the size (negative: 0); the capacity follows; a position past the new size moves to it.
  void SetSize(int64_t size) override;
  // CRC-32 over the first `count` bytes of the buffer (0: the whole size; more than the size: the
  // size). The position does not move.
  uint32_t Checksum(int64_t count = 0) override;
  // Throws std::invalid_argument for an unknown origin; saturates instead of overflowing.
  int64_t Seek(int64_t offset, TKDBSeekOrigin origin) override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int32_t ReadInt32() override;
  uint32_t ReadUInt32() override;
  void WriteInt32(int32_t value) override;
  void WriteUInt32(uint32_t value) override;
  int64_t CopyFrom(TKDBStream& source, int64_t count = 0) override;

  // --- Memory management ---
  int64_t GetCapacity() const { return capacity_; }
  // Capacity becomes `capacity` rounded up to the granularity: 0 frees the buffer (size 0); more
  // reallocates with zero-filled new bytes; less reallocates only when shrinking is allowed. A size
  // larger than `capacity` is cut to it.
  void SetCapacity(int64_t capacity);
  // Grows the capacity to at least `capacity`; never shrinks.
  void EnsureCapacity(int64_t capacity);
  int32_t Granularity() const { return granularity_; }
  // Granularity for later capacity changes; values below 1 become 1.
  void SetGranularity(int32_t granularity);
  bool ShrinkAllowed() const { return shrink_allowed_; }
  void SetShrinkAllowed(bool allowed) { shrink_allowed_ = allowed; }
  bool OwnsMemory() const { return owns_memory_; }

  // The content: GetSize() bytes at Data(). The pointer is valid until the next call that may
  // change the capacity; null while the capacity is 0.
  uint8_t* Data() { return buffer_; }
  const uint8_t* Data() const { return buffer_; }

  // For a producer that writes straight into the buffer (compression, sockets): makes room for
  // `count` bytes at the position and returns where they go. Size and position are unchanged.
  // Requires: position >= 0. The producer must leave bytes past what it commits untouched.
  uint8_t* ReserveWrite(int64_t count);
  // Takes `count` bytes written at the position into the content: the size grows to cover them and
  // the position advances. Requires: 0 <= count <= the room made by ReserveWrite.
  void CommitWrite(int64_t count);

  // --- Typed values ---
  uint8_t ReadByte();
  bool ReadBoolean();  // any non-zero byte is true
  int16_t ReadInt16();
  uint16_t ReadUInt16();
  int64_t ReadInt64();
  double ReadDouble();
  // A 64-bit integer delivered as an extended float (exact for every 64-bit integer on x86-64).
  long double ReadInt64AsExtended();

  void WriteByte(uint8_t value);
  void WriteBoolean(bool value);  // one byte, 1 or 0
  void WriteInt16(int16_t value);
  void WriteUInt16(uint16_t value);
  void WriteInt64(int64_t value);
  void WriteDouble(double value);

  // --- Texts (single-byte characters) and byte arrays ---
  // Short form: 16-bit length then the bytes; longer than kMaxShortLength raises std::length_error.
  // Long form: signed 32-bit length then the bytes. Reading takes min(length, remaining) bytes; a
  // missing length reads as empty without moving, a negative length as 0.
  std::string ReadShortString();
  std::string ReadString();
  void WriteShortString(std::string_view text);
  void WriteString(std::string_view text);
  // Fixed width: exactly `width` bytes, the text cut to the width or padded with spaces (0x20).
  // Reading returns min(width, remaining) bytes as stored, padding included.
  std::string ReadFixedString(int32_t width);
  void WriteFixedString(std::string_view text, int32_t width);

  std::vector<uint8_t> ReadShortBytes();
  std::vector<uint8_t> ReadBytes();
  void WriteShortBytes(std::span<const uint8_t> bytes);
  void WriteBytes(std::span<const uint8_t> bytes);
  // Fixed width for byte arrays pads with zero bytes.
  std::vector<uint8_t> ReadFixedBytes(int32_t width);
  void WriteFixedBytes(std::span<const uint8_t> bytes, int32_t width);

  // Writes `count` zero bytes at the position (0: up to the size) and advances.
  void ZeroFill(int64_t count = 0);

  // --- Encryption ---
  // Keys the stream's cipher with the digest's 16 bytes and a zero initialisation vector.
  void SetKey(const TKDBDigest& digest);
  // Enciphers / deciphers in place the region of `count` bytes from the position (0: up to the size;
  // more than remains: what remains), rounded down to whole 8-byte blocks, as one CBC sequence; the
  // position advances past the blocks and the chain is reset afterwards. Fewer than 8 bytes are left
  // as they are. Throws std::logic_error when no key was set.
  void Encrypt(int64_t count = 0);
  void Decrypt(int64_t count = 0);

 private:
  template <typename T>
  T ReadLittleEndian();
  template <typename T>
  void WriteLittleEndian(T value);

  // Copies `count` bytes in at the position, growing the size as needed, and advances.
  void PutBytes(const void* bytes, int64_t count);
  // Appends min(count, remaining) bytes at the position to `target` and advances.
  template <typename Container>
  void TakeBytes(Container& target, int64_t count);
  void WriteFixed(const void* bytes, int64_t length, int32_t width, uint8_t pad);
  void Crypt(int64_t count, bool encrypt);

  // Moves the allocation to `bytes` bytes; new bytes are zero.
  void Reallocate(int64_t bytes);
  [[noreturn]] static void RaiseNotOwned();

  uint8_t* buffer_ = nullptr;
  bool owns_memory_ = true;
  int32_t granularity_ = kDefaultGranularity;
  int64_t size_ = 0;
  int64_t position_ = 0;
  int64_t reserved_end_ = 0;  // end of the room made by the last ReserveWrite
  int64_t capacity_ = 0;      // as callers see it: a multiple of the granularity (or the wrapped size)
  int64_t allocated_ = 0;     // bytes really allocated (>= capacity_), grown geometrically so that
                              // many small appends do not reallocate on every granule
  bool shrink_allowed_ = false;
  std::unique_ptr<TKDBBlowfish> cipher_;  // made by the first SetKey
};

}  // namespace kdb
