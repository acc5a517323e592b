/*
 * Checks the in-memory byte stream: little-endian typed values and length-prefixed or fixed-width
 * texts and bytes, the rules for position, size and capacity, and failures on bad or huge counts.
 * It also covers streams over caller-owned memory that may not be resized, zero filling, a CRC-32
 * style checksum compared with the base stream's chunked version, copying between streams, writing
 * straight into a reserved buffer, and moving a stream.
 */
#include "frame/kdbcommon/kdbmemorystream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace kdb {
namespace {

// Copies exactly the bytes up to the size, ignoring any unused capacity.
std::vector<uint8_t> Content(const TKDBMemoryStream& stream) {
  return {stream.Data(), stream.Data() + stream.GetSize()};
}

TEST(TKDBMemoryStreamTest, TypedValuesAreLittleEndianAndRoundTrip) {
  TKDBMemoryStream stream;
  stream.WriteByte(0xFE);
  stream.WriteBoolean(true);
  stream.WriteInt16(-2);
  stream.WriteUInt16(0x1234);
  stream.WriteInt32(-123456789);
  stream.WriteUInt32(0xDEADBEEF);
  stream.WriteInt64(-9007199254740993LL);
  stream.WriteDouble(-1.5);
  stream.WriteInt64(std::numeric_limits<int64_t>::max());
  const std::vector<uint8_t> head(stream.Data(), stream.Data() + 14);
  // The head is 1 byte, 1 boolean byte, 2 + 2 sixteen-bit values and 4 + 4 thirty-two-bit values,
  // 14 bytes in all; 0x1234 appears low byte first as 0x34, 0x12.
  EXPECT_EQ(head, (std::vector<uint8_t>{0xFE, 0x01, 0xFE, 0xFF, 0x34, 0x12, 0xEB, 0x32, 0xA4, 0xF8, 0xEF, 0xBE, 0xAD, 0xDE}));
  // -1.5 is 0xBFF8000000000000.
  EXPECT_EQ(stream.Data()[29], 0xBF);
  EXPECT_EQ(stream.Data()[28], 0xF8);

  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadByte(), 0xFE);
  EXPECT_TRUE(stream.ReadBoolean());
  EXPECT_EQ(stream.ReadInt16(), -2);
  EXPECT_EQ(stream.ReadUInt16(), 0x1234);
  EXPECT_EQ(stream.ReadInt32(), -123456789);
  EXPECT_EQ(stream.ReadUInt32(), 0xDEADBEEFu);
  EXPECT_EQ(stream.ReadInt64(), -9007199254740993LL);
  EXPECT_EQ(stream.ReadDouble(), -1.5);
  // Exact as an extended float, although a double could not hold it.
  EXPECT_EQ(stream.ReadInt64AsExtended(), static_cast<long double>(std::numeric_limits<int64_t>::max()));
  // The reads consume all 38 bytes written: 14 head bytes, two int64, one double.
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());

  // Any non-zero byte reads as true.
  TKDBMemoryStream flags;
  flags.WriteByte(0x80);
  flags.WriteByte(0);
  flags.SetPosition(0);
  EXPECT_TRUE(flags.ReadBoolean());
  EXPECT_FALSE(flags.ReadBoolean());
}

TEST(TKDBMemoryStreamTest, ShortTypedReadsReturnZeroWithoutMoving) {
  struct Case {
    const char* name;
    int32_t needs;
    std::function<bool(TKDBMemoryStream&)> read_is_zero;
  };
  const Case cases[] = {
      {"Byte", 1, [](TKDBMemoryStream& s) { return s.ReadByte() == 0; }},
      {"Boolean", 1, [](TKDBMemoryStream& s) { return !s.ReadBoolean(); }},
      {"Int16", 2, [](TKDBMemoryStream& s) { return s.ReadInt16() == 0; }},
      {"UInt16", 2, [](TKDBMemoryStream& s) { return s.ReadUInt16() == 0; }},
      {"Int32", 4, [](TKDBMemoryStream& s) { return s.ReadInt32() == 0; }},
      {"UInt32", 4, [](TKDBMemoryStream& s) { return s.ReadUInt32() == 0; }},
      {"Int64", 8, [](TKDBMemoryStream& s) { return s.ReadInt64() == 0; }},
      {"Double", 8, [](TKDBMemoryStream& s) { return s.ReadDouble() == 0.0; }},
      {"Extended", 8, [](TKDBMemoryStream& s) { return s.ReadInt64AsExtended() == 0; }},
      {"ShortString", 2, [](TKDBMemoryStream& s) { return s.ReadShortString().empty(); }},
      {"String", 4, [](TKDBMemoryStream& s) { return s.ReadString().empty(); }},
      {"ShortBytes", 2, [](TKDBMemoryStream& s) { return s.ReadShortBytes().empty(); }},
      {"Bytes", 4, [](TKDBMemoryStream& s) { return s.ReadBytes().empty(); }},
  };
  for (const Case& c : cases) {
    TKDBMemoryStream stream;
    const std::vector<uint8_t> filler(10, 0xFF);
    stream.Write(filler.data(), 10);
    // One byte fewer than the value needs.
    stream.SetPosition(10 - (c.needs - 1));
    EXPECT_TRUE(c.read_is_zero(stream)) << c.name;
    EXPECT_EQ(stream.GetPosition(), 10 - (c.needs - 1)) << c.name;
    // Before the start (Seek does not clamp) nothing is read either.
    stream.Seek(-3, soBeginning);
    EXPECT_TRUE(c.read_is_zero(stream)) << c.name;
    // A failed read at a negative position leaves the position at -3.
    EXPECT_EQ(stream.GetPosition(), -3) << c.name;
  }
}

TEST(TKDBMemoryStreamTest, LengthPrefixedTextsAndBytes) {
  TKDBMemoryStream stream;
  stream.WriteShortString("abc");
  stream.WriteString(std::string("x\0y", 3));
  stream.WriteShortBytes(std::vector<uint8_t>{1, 2});
  stream.WriteBytes(std::vector<uint8_t>{});
  // Short forms use a two-byte length and the others a four-byte one; the zero inside "x\0y" is
  // stored, and an empty array still writes its zero length, giving 5 + 7 + 4 + 4 = 20 bytes.
  EXPECT_EQ(Content(stream), (std::vector<uint8_t>{3, 0, 'a', 'b', 'c', 3, 0, 0, 0, 'x', 0, 'y', 2, 0, 1, 2, 0, 0, 0, 0}));
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadShortString(), "abc");
  EXPECT_EQ(stream.ReadString(), std::string("x\0y", 3));
  EXPECT_EQ(stream.ReadShortBytes(), (std::vector<uint8_t>{1, 2}));
  EXPECT_TRUE(stream.ReadBytes().empty());

  // A length beyond the end takes what is there; a negative length takes nothing.
  TKDBMemoryStream cut;
  cut.WriteInt32(100);
  cut.Write("hello", 5);
  cut.WriteInt32(-7);
  cut.Write("z", 1);
  cut.SetPosition(0);
  // The prefix asks for 100 bytes but only 10 follow it, so the result is "hello", the four
  // little-endian bytes of -7 and "z".
  EXPECT_EQ(cut.ReadString(), std::string("hello\xF9\xFF\xFF\xFFz", 10));
  cut.SetPosition(9);
  // At offset 9 the prefix reads -7, which yields an empty string while the prefix itself is still
  // consumed, moving the position to 13.
  EXPECT_EQ(cut.ReadString(), "");
  EXPECT_EQ(cut.GetPosition(), 13);

  TKDBMemoryStream too_long;
  // 65536 does not fit the two-byte length, so the write throws before anything is stored.
  EXPECT_THROW(too_long.WriteShortString(std::string(65536, 'a')), std::length_error);
  EXPECT_EQ(too_long.GetSize(), 0);
  too_long.WriteShortString(std::string(65535, 'a'));
  // Two length bytes plus 65535 characters.
  EXPECT_EQ(too_long.GetSize(), 65537);
}

TEST(TKDBMemoryStreamTest, FixedWidthCutsOrPads) {
  TKDBMemoryStream stream;
  stream.WriteFixedString("abc", 10);
  stream.WriteFixedString("abcdefghijkl", 10);
  stream.WriteFixedBytes(std::vector<uint8_t>{7, 7}, 4);
  stream.WriteFixedString("ignored", 0);
  // 10 + 10 + 4 + 0 bytes: short texts are padded with spaces, long ones cut to the width, byte
  // arrays padded with zeros, and width 0 writes nothing.
  EXPECT_EQ(stream.GetSize(), 24);
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadFixedString(10), "abc       ");
  EXPECT_EQ(stream.ReadFixedString(10), "abcdefghij");
  EXPECT_EQ(stream.ReadFixedBytes(4), (std::vector<uint8_t>{7, 7, 0, 0}));
  // Overwriting in the middle keeps the size.
  stream.SetPosition(2);
  stream.WriteFixedString("Z", 2);
  EXPECT_EQ(stream.GetSize(), 24);
  stream.SetPosition(0);
  // "Z" padded to width 2 covers offsets 2 and 3, turning "abc  " into "abZ  ".
  EXPECT_EQ(stream.ReadFixedString(5), "abZ  ");
  // A width beyond the end takes what remains.
  stream.SetPosition(20);
  // From offset 20 of a 24-byte stream only 4 bytes remain, and a huge width does not overflow.
  EXPECT_EQ(stream.ReadFixedString(std::numeric_limits<int32_t>::max()).size(), 4u);
}

TEST(TKDBMemoryStreamTest, CapacityFollowsGranularityAndGrowthIsZeroFilled) {
  TKDBMemoryStream stream;
  stream.SetSize(5);
  // Capacity rounds up to the default granularity: 5 becomes 8, 9 becomes 16.
  EXPECT_EQ(stream.GetCapacity(), 8);
  stream.SetSize(9);
  EXPECT_EQ(stream.GetCapacity(), 16);
  EXPECT_EQ(Content(stream), std::vector<uint8_t>(9, 0));

  // Shrinking keeps the capacity, but the bytes cut off do not come back.
  const std::vector<uint8_t> ones(9, 1);
  stream.SetPosition(0);
  stream.Write(ones.data(), 9);
  stream.SetSize(2);
  EXPECT_EQ(stream.GetCapacity(), 16);
  // The position was 9 after the write and is pulled back to the new size.
  EXPECT_EQ(stream.GetPosition(), 2);
  stream.SetSize(12);
  // Bytes 2 to 8 held ones before the shrink, yet come back as zeros when the size grows again.
  EXPECT_EQ(Content(stream), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  // Emptying keeps the buffer too (a value stored over and over does not reallocate), and growing
  // again still exposes zeros.
  const uint8_t* buffer = stream.Data();
  stream.SetSize(0);
  EXPECT_EQ(stream.GetCapacity(), 16);
  EXPECT_EQ(stream.Data(), buffer);
  stream.SetSize(4);
  EXPECT_EQ(Content(stream), std::vector<uint8_t>(4, 0));

  stream.SetShrinkAllowed(true);
  stream.SetSize(3);
  // With shrinking allowed the capacity follows the size down: 3 rounds up to 8, and 0 releases
  // the buffer.
  EXPECT_EQ(stream.GetCapacity(), 8);
  stream.SetSize(0);
  EXPECT_EQ(stream.GetCapacity(), 0);
  EXPECT_EQ(stream.Data(), nullptr);

  // A granularity of 100 rounds every capacity up to a multiple of 100, so 1 byte takes 100 and
  // 150 takes 200.
  TKDBMemoryStream coarse(100);
  coarse.WriteByte(1);
  EXPECT_EQ(coarse.GetCapacity(), 100);
  coarse.SetCapacity(150);
  EXPECT_EQ(coarse.GetCapacity(), 200);
  coarse.SetCapacity(0);
  // Dropping the capacity to 0 also cuts the size to 0.
  EXPECT_EQ(coarse.GetSize(), 0);
  EXPECT_EQ(coarse.GetCapacity(), 0);
}

TEST(TKDBMemoryStreamTest, PositionReadAndWriteRules) {
  TKDBMemoryStream stream;
  stream.Write("abcdef", 6);
  stream.SetPosition(100);
  // SetPosition clamps to the range 0 to size, unlike Seek.
  EXPECT_EQ(stream.GetPosition(), 6);
  stream.SetPosition(-5);
  EXPECT_EQ(stream.GetPosition(), 0);

  EXPECT_EQ(stream.Seek(2, soCurrent), 2);
  EXPECT_EQ(stream.Seek(-1, soEnd), 5);
  // soEnd counts from the size of 6, so -1 gives 5 and 10 gives 16.
  EXPECT_EQ(stream.Seek(10, soEnd), 16);  // not clamped
  char buffer[8] = {};
  // Reading from beyond the end returns 0 bytes.
  EXPECT_EQ(stream.Read(buffer, 8), 0);
  // Adding the int64 maximum to position 16 would overflow; the result stops at the maximum
  // instead of wrapping.
  EXPECT_EQ(stream.Seek(std::numeric_limits<int64_t>::max(), soCurrent), std::numeric_limits<int64_t>::max());

  // A write past the end fills the gap with zeros.
  stream.Seek(8, soBeginning);
  EXPECT_EQ(stream.Write("xy", 2), 2);
  // Writing at 8 into 6 bytes zero-fills offsets 6 and 7 first.
  EXPECT_EQ(Content(stream), (std::vector<uint8_t>{'a', 'b', 'c', 'd', 'e', 'f', 0, 0, 'x', 'y'}));

  stream.SetPosition(7);
  // From offset 7 only 3 of the 10 bytes remain.
  EXPECT_EQ(stream.Read(buffer, 8), 3);
  EXPECT_EQ(stream.GetPosition(), 10);
  stream.SetPosition(0);
  EXPECT_EQ(stream.Read(buffer, 0), 0);
  // Negative counts read and write nothing and leave the position alone.
  EXPECT_EQ(stream.Read(buffer, -4), 0);
  EXPECT_EQ(stream.Write(buffer, -4), 0);
  EXPECT_EQ(stream.GetPosition(), 0);

  stream.Seek(-1, soBeginning);
  // A write at a negative position throws and leaves the size at 10.
  EXPECT_THROW(stream.Write("q", 1), std::out_of_range);
  EXPECT_EQ(stream.GetSize(), 10);
  // An origin value outside the enumeration throws.
  EXPECT_THROW(stream.Seek(0, static_cast<TKDBSeekOrigin>(7)), std::invalid_argument);
}

TEST(TKDBMemoryStreamTest, HugeCountsFailCleanly) {
  TKDBMemoryStream stream;
  stream.Write("abc", 3);
  stream.Seek(std::numeric_limits<int64_t>::max() - 2, soBeginning);
  // Position max - 2 plus 8 bytes would overflow the int64 end offset.
  EXPECT_THROW(stream.Write("abcdefgh", 8), std::length_error);
  EXPECT_THROW(stream.SetSize(std::numeric_limits<int64_t>::max()), std::length_error);
  EXPECT_THROW(stream.ZeroFill(std::numeric_limits<int64_t>::max()), std::length_error);
  // None of the three failures changed the size.
  EXPECT_EQ(stream.GetSize(), 3);
  stream.SetPosition(0);
  EXPECT_EQ(stream.ReadShortString(), "c");  // length 0x6261, but only one byte is left after it
  // The two prefix bytes and the one byte after them consume the whole 3-byte stream.
  EXPECT_EQ(stream.GetPosition(), 3);
}

TEST(TKDBMemoryStreamTest, ForeignMemoryIsUsedButNeverResized) {
  uint8_t memory[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  {
    TKDBMemoryStream stream(memory, sizeof(memory));
    EXPECT_FALSE(stream.OwnsMemory());
    EXPECT_EQ(stream.GetSize(), 8);
    // The four bytes 1, 2, 3, 4 read little-endian give 0x04030201.
    EXPECT_EQ(stream.ReadUInt32(), 0x04030201u);
    stream.WriteUInt32(0xAABBCCDD);
    // The value went in at position 4, low byte first, straight into the caller's memory.
    EXPECT_EQ(memory[4], 0xDD);
    stream.SetPosition(6);
    try {
      // Three bytes from offset 6 would need a size of 9, which needs a reallocation the stream
      // may not do.
      stream.Write("xyz", 3);
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Cannot reallocate memory stream when stream does not own memory");
    }
    EXPECT_THROW(stream.SetSize(4), std::runtime_error);
    EXPECT_THROW(stream.SetCapacity(16), std::runtime_error);
    stream.SetSize(8);  // no change is no reallocation
    stream.SetPosition(0);
    // Zero-filling inside the existing 8 bytes needs no resize, so it works on caller-owned
    // memory.
    stream.ZeroFill(2);
    EXPECT_EQ(stream.GetSize(), 8);
  }
  // The stream is gone; the memory is still ours and holds what was written.
  EXPECT_EQ(memory[0], 0);
  // memory[0] was zeroed by ZeroFill; memory[7] holds 0xAA, the top byte of the value written at
  // offsets 4 to 7.
  EXPECT_EQ(memory[7], 0xAA);
}

TEST(TKDBMemoryStreamTest, ZeroFillFromPosition) {
  TKDBMemoryStream stream;
  const std::vector<uint8_t> ones(6, 1);
  stream.Write(ones.data(), 6);
  stream.SetPosition(2);
  // Zeroes offsets 2 and 3 and advances the position past them.
  stream.ZeroFill(2);
  EXPECT_EQ(stream.GetPosition(), 4);
  // A negative count changes nothing.
  stream.ZeroFill(-3);
  EXPECT_EQ(Content(stream), (std::vector<uint8_t>{1, 1, 0, 0, 1, 1}));
  stream.ZeroFill();  // up to the size
  EXPECT_EQ(Content(stream), (std::vector<uint8_t>{1, 1, 0, 0, 0, 0}));
  stream.ZeroFill(3);  // past the end grows
  // Three zeros from position 6 grow the 6-byte stream to 9.
  EXPECT_EQ(stream.GetSize(), 9);
  EXPECT_EQ(stream.GetPosition(), 9);
}

TEST(TKDBMemoryStreamTest, ChecksumIsCrc32WithoutFinalInversion) {
  TKDBMemoryStream stream;
  // With no data the result is the all-ones starting value, since no final inversion is applied.
  EXPECT_EQ(stream.Checksum(), 0xFFFFFFFFu);
  stream.Write("123456789", 9);
  stream.SetPosition(4);
  // The checksum covers the stream from its start, not from the position; the expected value is
  // the bitwise complement of the standard CRC-32 of "123456789".
  EXPECT_EQ(stream.Checksum(), ~0xCBF43926u);
  // A count past the end is cut to the size; a negative count covers nothing.
  EXPECT_EQ(stream.Checksum(1000), ~0xCBF43926u);
  EXPECT_EQ(stream.Checksum(-1), 0xFFFFFFFFu);
  EXPECT_EQ(stream.GetPosition(), 4);
  TKDBMemoryStream prefix;
  prefix.Write("1234", 4);
  // A count covers that many bytes from the start, so 4 matches a stream holding just "1234".
  EXPECT_EQ(stream.Checksum(4), prefix.Checksum());

  // The chunked computation of the base class gives the same over more than one chunk.
  TKDBMemoryStream large;
  // 50000 four-byte values make 200000 bytes, enough to span several chunks of the base class
  // computation.
  for (int32_t i = 0; i < 50000; ++i) large.WriteInt32(i * 7919);
  large.SetPosition(123);
  EXPECT_EQ(large.Checksum(), large.TKDBStream::Checksum());
  EXPECT_EQ(large.Checksum(70000), large.TKDBStream::Checksum(70000));
  EXPECT_EQ(large.GetPosition(), 123);
}

TEST(TKDBMemoryStreamTest, CopyFromWholeSourceOrCount) {
  TKDBMemoryStream source;
  source.Write("0123456789", 10);
  source.SetPosition(7);
  TKDBMemoryStream target;
  target.Write("ab", 2);
  // Count 0 copies the whole source from its start, despite the source position of 7, appending
  // after "ab" and leaving the source at its end.
  EXPECT_EQ(target.CopyFrom(source, 0), 10);
  EXPECT_EQ(source.GetPosition(), 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Data()), 12), "ab0123456789");

  source.SetPosition(4);
  target.SetPosition(0);
  // A positive count copies from the source's current position: "456" overwrites target offsets 0
  // to 2.
  EXPECT_EQ(target.CopyFrom(source, 3), 3);
  EXPECT_EQ(source.GetPosition(), 7);
  // Only "789" remains after source offset 7, so 3 bytes land at target offsets 3 to 5.
  EXPECT_EQ(target.CopyFrom(source, 100), 3);  // stops where the source ends
  EXPECT_EQ(target.CopyFrom(source, -1), 0);
  // The tail, offsets 6 to 11, still holds "456789" from the first copy.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Data()), 12), "456789456789");

  // A stream copied into itself (whole) doubles.
  EXPECT_EQ(target.CopyFrom(target, 0), 12);
  // A size of 24 with the old content repeated in the second half shows the whole-copy of itself
  // appends its 12 bytes instead of overwriting them.
  EXPECT_EQ(target.GetSize(), 24);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Data()) + 12, 12), "456789456789");
}

TEST(TKDBMemoryStreamTest, ReserveAndCommitWriteStraightIntoTheBuffer) {
  TKDBMemoryStream stream;
  stream.Write("ab", 2);
  // The returned pointer gives room for 100 bytes at the position without changing the size.
  uint8_t* room = stream.ReserveWrite(100);
  EXPECT_EQ(stream.GetSize(), 2);
  room[0] = 'c';
  room[1] = 'd';
  stream.CommitWrite(2);
  EXPECT_EQ(stream.GetSize(), 4);
  EXPECT_EQ(stream.GetPosition(), 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Data()), 4), "abcd");
  // Committing 99 after 2 of the 100 reserved bytes were committed throws.
  EXPECT_THROW(stream.CommitWrite(99), std::logic_error);
}

TEST(TKDBMemoryStreamTest, ManySmallAppendsKeepTheContent) {
  TKDBMemoryStream stream;
  for (int32_t i = 0; i < 100000; ++i) stream.WriteUInt16(static_cast<uint16_t>(i));
  EXPECT_EQ(stream.GetSize(), 200000);
  // The capacity ends equal to the size, 200000.
  EXPECT_EQ(stream.GetCapacity(), 200000);
  // Value i sits at byte 2 * i.
  stream.SetPosition(2 * 54321);
  EXPECT_EQ(stream.ReadUInt16(), 54321);

  TKDBMemoryStream moved(std::move(stream));
  EXPECT_EQ(moved.GetSize(), 200000);
  // The moved stream keeps the position left by the read, and the source ends empty.
  EXPECT_EQ(moved.GetPosition(), 2 * 54322);
  EXPECT_EQ(stream.GetSize(), 0);
}

}  // namespace
}  // namespace kdb
