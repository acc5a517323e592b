// The abstract byte stream that every file and wire format of the engine is built in.
//
// Numbers are little-endian. Positions and sizes are 64-bit. Reads never fail: a read past the end
// copies what is there and reports how many bytes it copied; typed reads return 0 and leave the
// position where it was when fewer bytes remain than the value needs.
#pragma once

#include <cstdint>

namespace kdb {

enum TKDBSeekOrigin : int32_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TKDBStream {
 public:
  // Chunk size of the base checksum and of stream-to-stream copies.
  static constexpr int32_t kCopyChunkSize = 65536;

  virtual ~TKDBStream() = default;

  virtual int64_t GetPosition() const = 0;
  virtual void SetPosition(int64_t position) = 0;
  virtual int64_t GetSize() const = 0;
  virtual void SetSize(int64_t size) = 0;

  // CRC-32 (reflected IEEE 802.3 table, start value all ones, no final inversion) over the first
  // `count` bytes (0: the whole size; negative: none). The base reads the content from the start in
  // chunks and then restores the position.
  virtual uint32_t Checksum(int64_t count = 0);

  // Moves the position relative to the origin without clamping; returns the new position.
  virtual int64_t Seek(int64_t offset, TKDBSeekOrigin origin) = 0;

  // Copies up to `count` bytes at the position into `buffer` and advances; returns the bytes copied.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  // Writes `count` bytes at the position, extending the size as needed; returns the bytes written.
  virtual int32_t Write(const void* buffer, int32_t count) = 0;

  virtual int32_t ReadInt32();
  virtual uint32_t ReadUInt32();
  virtual void WriteInt32(int32_t value);
  virtual void WriteUInt32(uint32_t value);

  // Copies `count` bytes of `source` from its position (count 0: the whole source from its start) in
  // chunks; stops early when the source gives nothing. Returns the number of bytes written.
  virtual int64_t CopyFrom(TKDBStream& source, int64_t count = 0);

 protected:
  // Bytes left between the position and the end.
  int64_t Remaining() const;
};

}  // namespace kdb
