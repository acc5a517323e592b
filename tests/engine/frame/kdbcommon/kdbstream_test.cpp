#include "frame/kdbcommon/kdbstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "frame/kdbcommon/kdbmemorystream.h"

namespace kdb {
namespace {

// A stream that implements only what the base class requires, so that the base's own checksum,
// 32-bit values and copies are what gets tested. It hands out at most `read_limit_` bytes per read,
// as a file or socket stream may.
class VectorStream : public TKDBStream {
 public:
  explicit VectorStream(std::vector<uint8_t> bytes = {}, int32_t read_limit = 1 << 30)
      : bytes_(std::move(bytes)), read_limit_(read_limit) {}

  int64_t GetPosition() const override { return position_; }
  void SetPosition(int64_t position) override { position_ = std::clamp<int64_t>(position, 0, GetSize()); }
  int64_t GetSize() const override { return static_cast<int64_t>(bytes_.size()); }
  void SetSize(int64_t size) override { bytes_.resize(static_cast<size_t>(size)); }
  int64_t Seek(int64_t offset, TKDBSeekOrigin origin) override {
    position_ = (origin == soBeginning ? 0 : origin == soCurrent ? position_ : GetSize()) + offset;
    return position_;
  }
  int32_t Read(void* buffer, int32_t count) override {
    const int64_t taken = std::min<int64_t>({count, Remaining(), read_limit_});
    if (taken <= 0) return 0;
    std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(taken));
    position_ += taken;
    return static_cast<int32_t>(taken);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (position_ + count > GetSize()) bytes_.resize(static_cast<size_t>(position_ + count));
    std::memcpy(bytes_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
  }

  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int32_t read_limit_;
  int64_t position_ = 0;
};

std::vector<uint8_t> Pattern(size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + i / 251);
  return bytes;
}

TEST(TKDBStreamTest, ChecksumReadsFromTheStartAndRestoresPosition) {
  VectorStream stream({'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  stream.SetPosition(5);
  EXPECT_EQ(stream.Checksum(), ~0xCBF43926u);
  EXPECT_EQ(stream.GetPosition(), 5);

  // Over several chunks and with short reads the result equals the one-pass CRC of the buffer.
  const std::vector<uint8_t> bytes = Pattern(200000);
  TKDBMemoryStream reference;
  reference.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  VectorStream chunked(bytes, 1000);
  chunked.SetPosition(77);
  EXPECT_EQ(chunked.Checksum(), reference.Checksum());
  EXPECT_EQ(chunked.Checksum(65537), reference.Checksum(65537));
  EXPECT_EQ(chunked.Checksum(-1), 0xFFFFFFFFu);
  EXPECT_EQ(chunked.GetPosition(), 77);
}

TEST(TKDBStreamTest, Int32ValuesNeedFourBytes) {
  VectorStream stream;
  stream.WriteInt32(-2);
  stream.WriteUInt32(0x01020304);
  EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01}));
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadInt32(), -2);
  EXPECT_EQ(stream.ReadUInt32(), 0x01020304u);
  stream.SetPosition(5);
  EXPECT_EQ(stream.ReadInt32(), 0);
  EXPECT_EQ(stream.ReadUInt32(), 0u);
  EXPECT_EQ(stream.GetPosition(), 5);
  // A source that hands out fewer bytes than asked gives nothing rather than half a value.
  VectorStream trickle({1, 2, 3, 4}, 3);
  EXPECT_EQ(trickle.ReadUInt32(), 0u);
  EXPECT_EQ(trickle.GetPosition(), 0);
}

TEST(TKDBStreamTest, CopyFromInChunks) {
  const std::vector<uint8_t> bytes = Pattern(150000);
  VectorStream source(bytes, 40000);
  source.SetPosition(1000);
  VectorStream target;
  EXPECT_EQ(target.CopyFrom(source, 0), 150000);  // 0: the whole source from its start
  EXPECT_EQ(target.Bytes(), bytes);

  source.SetPosition(149990);
  EXPECT_EQ(target.CopyFrom(source, 50), 10);  // stops when the source gives nothing
  EXPECT_EQ(target.GetSize(), 150010);
  EXPECT_EQ(target.CopyFrom(source, -5), 0);

  // A memory stream copies from any stream the same way.
  TKDBMemoryStream memory;
  EXPECT_EQ(memory.CopyFrom(source, 0), 150000);
  EXPECT_EQ(std::vector<uint8_t>(memory.Data(), memory.Data() + memory.GetSize()), bytes);
}

}  // namespace
}  // namespace kdb
