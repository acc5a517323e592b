#include "frame/kdbcommon/kdbstream.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

namespace kdb {

namespace {

// Puts a stream back at a position when the scope ends, also when a read raises.
class PositionRestorer {
 public:
  explicit PositionRestorer(TKDBStream& stream) : stream_(stream), position_(stream.GetPosition()) {}
  ~PositionRestorer() { stream_.SetPosition(position_); }
  PositionRestorer(const PositionRestorer&) = delete;
  PositionRestorer& operator=(const PositionRestorer&) = delete;

 private:
  TKDBStream& stream_;
  int64_t position_;
};

// Reads exactly four bytes, or nothing: with fewer than four left (or a short read) the position is
// where it was and false is returned.
bool ReadFour(TKDBStream& stream, int64_t remaining, std::array<uint8_t, 4>& bytes) {
  if (remaining < 4) return false;
  const int64_t position = stream.GetPosition();
  if (stream.Read(bytes.data(), 4) == 4) return true;
  stream.SetPosition(position);
  return false;
}

uint32_t DecodeUInt32(const std::array<uint8_t, 4>& bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

uint32_t TKDBStream::Checksum(int64_t count) {
  const int64_t wanted = count == 0 ? GetSize() : std::max<int64_t>(count, 0);
  PositionRestorer restorer(*this);
  SetPosition(0);
  std::vector<uint8_t> chunk(kCopyChunkSize);
  // zlib's crc32 applies the final inversion; the engine's CRC does not, so the running value is
  // kept in zlib's form and inverted once at the end.
  uLong crc = crc32(0L, Z_NULL, 0);
  int64_t done = 0;
  while (done < wanted) {
    const int32_t ask = static_cast<int32_t>(std::min<int64_t>(kCopyChunkSize, wanted - done));
    const int32_t got = Read(chunk.data(), ask);
    if (got <= 0) break;
    crc = crc32(crc, chunk.data(), static_cast<uInt>(got));
    done += got;
  }
  return ~static_cast<uint32_t>(crc);
}

int32_t TKDBStream::ReadInt32() { return static_cast<int32_t>(ReadUInt32()); }

uint32_t TKDBStream::ReadUInt32() {
  std::array<uint8_t, 4> bytes;
  return ReadFour(*this, Remaining(), bytes) ? DecodeUInt32(bytes) : 0;
}

void TKDBStream::WriteInt32(int32_t value) { WriteUInt32(static_cast<uint32_t>(value)); }

void TKDBStream::WriteUInt32(uint32_t value) {
  const std::array<uint8_t, 4> bytes{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                     static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  Write(bytes.data(), 4);
}

int64_t TKDBStream::CopyFrom(TKDBStream& source, int64_t count) {
  if (count < 0) return 0;
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(kCopyChunkSize, std::max<int64_t>(count, 1))));
  int64_t written = 0;
  while (written < count) {
    const int32_t ask = static_cast<int32_t>(std::min<int64_t>(kCopyChunkSize, count - written));
    const int32_t got = source.Read(chunk.data(), ask);
    if (got <= 0) break;
    written += Write(chunk.data(), got);
  }
  return written;
}

int64_t TKDBStream::Remaining() const {
  const int64_t position = GetPosition();
  const int64_t size = GetSize();
  // A position before the start (Seek does not clamp) has nothing to read either.
  return position < 0 || position >= size ? 0 : size - position;
}

}  // namespace kdb
