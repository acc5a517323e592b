/*
 * Tests TKDBCompressionManager, which compresses a whole source stream in zlib format and
 * decompresses from the source's current position under an output limit given by the caller.
 * SampleData builds text-like input, StreamOf and Content move bytes between vectors and memory
 * streams, and DecompressFailure runs a decompression and checks that a failure leaves both
 * streams untouched before returning the zlib detail text. The tests cover every level, empty and
 * back-to-back streams, byte-for-byte agreement with zlib's own functions, refused levels with
 * error 1200, and error 1201 with its detail text for damaged, truncated, random and over-limit
 * input. Last come output growth and fixed external target memory.
 */
#include "frame/kdbcompressmgr.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/test_errors.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"

namespace kdb {
namespace {

// Text-like data: words from a small vocabulary with numbers, so deflate has real work at every level.
std::vector<uint8_t> SampleData(size_t count, uint32_t seed) {
  // Twelve entries; the modulo 12 below must match this count.
  static const char* const kWords[] = {"SELECT ", "Customers ", "ID ", "WHERE ", "= ", "AND ", "Name ",
                                       "'Quillon' ", "\r\n", "ORDER BY ", "Amount ", "NULL "};
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < count) {
    text += kWords[random() % 12];
    // Numbers are added one time in four, so the text is not only repeated words.
    if (random() % 4 == 0) text += std::to_string(random() % 100000) + " ";
  }
  // The loop overshoots by up to one word and number, so the text is cut to exactly count bytes.
  return {text.begin(), text.begin() + static_cast<std::ptrdiff_t>(count)};
}

TKDBMemoryStream StreamOf(const std::vector<uint8_t>& bytes) {
  TKDBMemoryStream stream;
  stream.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Rewound because Decompress reads from the current position.
  stream.SetPosition(0);
  return stream;
}

// Copies from `from` to the end whatever the stream's position is.
std::vector<uint8_t> Content(const TKDBMemoryStream& stream, int64_t from = 0) {
  return {stream.Data() + from, stream.Data() + stream.GetSize()};
}

// Decompresses `compressed` and returns the engine error's detail text, or "" when it succeeded.
std::string DecompressFailure(TKDBCompressionManager& manager, const std::vector<uint8_t>& compressed) {
  TKDBMemoryStream source = StreamOf(compressed);
  TKDBMemoryStream target;
  // Four bytes already in the target let a failure be checked for leaving earlier content and
  // position alone.
  target.Write("keep", 4);
  try {
    // A 1 GiB limit keeps the limit from being the cause of any failure here.
    manager.Decompress(source, target, int64_t{1} << 30);
    return "";
  } catch (const EKDBException& e) {
    EXPECT_EQ(e.ErrorCode(), 1201);
    EXPECT_EQ(target.GetSize(), 4);
    EXPECT_EQ(target.GetPosition(), 4);
    // A failed decompression consumes no source bytes.
    EXPECT_EQ(source.GetPosition(), 0);
    const std::string prefix = "An error occurred while uncompressing data (";
    EXPECT_EQ(e.ErrorMessage().substr(0, prefix.size()), prefix);
    // Strips the prefix and the closing parenthesis: a message ending in "(Buffer error)" gives
    // "Buffer error".
    return e.ErrorMessage().substr(prefix.size(), e.ErrorMessage().size() - prefix.size() - 1);
  }
}

TEST(TKDBCompressionManagerTest, RoundTripAtEveryLevel) {
  const std::vector<uint8_t> data = SampleData(300000, 1);
  TKDBCompressionManager manager;
  // The default level is 6; every level from 0 to 9 must round-trip.
  EXPECT_EQ(manager.Level(), 6);
  for (int32_t level = 0; level <= 9; ++level) {
    manager.SetLevel(level);
    TKDBMemoryStream source = StreamOf(data);
    source.SetPosition(1234);  // the whole source is compressed whatever its position
    TKDBMemoryStream compressed;
    compressed.Write("hdr", 3);  // written at the target's position
    manager.Compress(source, compressed);
    // The source position is restored after the whole-stream read.
    EXPECT_EQ(source.GetPosition(), 1234);
    EXPECT_EQ(compressed.GetPosition(), compressed.GetSize());
    // The compressed data starts at offset 3, right after "hdr", and begins with the same zlib
    // header byte at every level.
    EXPECT_EQ(compressed.Data()[3], 0x78) << level;
    // Level 0 stores without compressing, so framing makes the output larger than the input; any
    // other level must at least halve this text.
    if (level == 0) {
      EXPECT_GT(compressed.GetSize(), static_cast<int64_t>(data.size()));
    } else {
      EXPECT_LT(compressed.GetSize(), static_cast<int64_t>(data.size()) / 2) << level;
    }

    // Decompression starts at the current position, so position 3 skips "hdr".
    compressed.SetPosition(3);
    TKDBMemoryStream restored;
    manager.Decompress(compressed, restored, static_cast<int64_t>(data.size()));
    EXPECT_EQ(Content(restored), data) << level;
    // Decompression consumes exactly the zlib stream and no more.
    EXPECT_EQ(compressed.GetPosition(), compressed.GetSize());
  }
}

// An empty source still yields a complete stream. Two streams written back to back are
// decompressed one per call, each call stopping at its stream's end.
TEST(TKDBCompressionManagerTest, EmptyAndConsecutiveStreams) {
  TKDBCompressionManager manager;
  TKDBMemoryStream empty;
  TKDBMemoryStream both;
  manager.Compress(empty, both);
  const int64_t first_end = both.GetSize();
  TKDBMemoryStream text = StreamOf(SampleData(5000, 2));
  manager.Compress(text, both);
  both.WriteByte(0xEE);  // trailing bytes after the second stream

  both.SetPosition(0);
  TKDBMemoryStream out;
  manager.Decompress(both, out, 5000);
  EXPECT_EQ(out.GetSize(), 0);
  // The first call stops right after the empty stream's bytes, ready for the second.
  EXPECT_EQ(both.GetPosition(), first_end);
  manager.Decompress(both, out, 5000);
  EXPECT_EQ(Content(out), SampleData(5000, 2));
  // The trailing 0xEE byte is left unread.
  EXPECT_EQ(both.GetPosition(), both.GetSize() - 1);
}

TEST(TKDBCompressionManagerTest, InteroperatesWithPlainZlib) {
  const std::vector<uint8_t> data = SampleData(100000, 3);
  TKDBCompressionManager manager;

  TKDBMemoryStream source = StreamOf(data);
  TKDBMemoryStream ours;
  manager.Compress(source, ours);
  std::vector<uint8_t> inflated(data.size());
  uLongf inflated_size = static_cast<uLongf>(inflated.size());
  // Content starts at offset 0, so plain zlib receives exactly the manager's output.
  ASSERT_EQ(uncompress(inflated.data(), &inflated_size, ours.Data(), static_cast<uLong>(ours.GetSize())), Z_OK);
  EXPECT_EQ(inflated_size, data.size());
  EXPECT_EQ(inflated, data);

  std::vector<uint8_t> theirs(compressBound(static_cast<uLong>(data.size())));
  uLongf theirs_size = static_cast<uLongf>(theirs.size());
  ASSERT_EQ(compress2(theirs.data(), &theirs_size, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
  theirs.resize(theirs_size);
  // Same parameters as zlib's defaults at level 6: the same bytes.
  EXPECT_EQ(Content(ours), theirs);
  TKDBMemoryStream their_stream = StreamOf(theirs);
  TKDBMemoryStream restored;
  // The manager also accepts zlib's own output.
  manager.Decompress(their_stream, restored, static_cast<int64_t>(data.size()));
  EXPECT_EQ(Content(restored), data);
}

TEST(TKDBCompressionManagerTest, InvalidLevelIsRefused) {
  TKDBCompressionManager manager;
  manager.SetLevel(3);
  // 10 and -1 lie just outside the range 0 to 9.
  for (int32_t level : {10, -1}) {
    try {
      manager.SetLevel(level);
      FAIL() << "no exception for " << level;
    } catch (const EKDBException& e) {
      EXPECT_EQ(e.ErrorCode(), 1200);
      EXPECT_STREQ(e.what(), "KestrelDB Error #1200 An error occurred while compressing data (Invalid compression level)");
    }
  }
  // A refused level leaves the previous level 3 in place.
  EXPECT_EQ(manager.Level(), 3);
}

// Each zlib failure becomes error 1201 with its own detail text.
TEST(TKDBCompressionManagerTest, DamagedDataGivesTheZlibCondition) {
  TKDBCompressionManager manager;
  TKDBMemoryStream source = StreamOf(SampleData(20000, 4));
  TKDBMemoryStream compressed;
  manager.Compress(source, compressed);
  const std::vector<uint8_t> good = Content(compressed);

  std::vector<uint8_t> bad_check = good;
  // The last four bytes of a zlib stream hold the Adler-32 checksum; flipping them leaves the
  // deflate data intact so that only the final check fails.
  for (size_t i = bad_check.size() - 4; i < bad_check.size(); ++i) bad_check[i] ^= 0x5A;

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* detail;
  };
  // Each entry is a short hand-built stream aimed at one zlib check, named after the detail it
  // must produce.
  const Case cases[] = {
      {"adler-32 corrupted", bad_check, "Incorrect data check"},
      {"header check", {0x78, 0x00, 0x01, 0x02}, "Incorrect header check"},
      {"method 9", {0x79, 0x18, 0x01, 0x02}, "Unknown compression method"},
      {"window 2^16", {0x88, 0x1C, 0x01, 0x02}, "Invalid window size"},
      {"preset dictionary", {0x78, 0x20, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00}, "Missing dictionary"},
      {"block type 3", {0x78, 0x9C, 0x07, 0x00}, "Invalid block type"},
      {"stored lengths", {0x78, 0x9C, 0x01, 0x05, 0x00, 0x00, 0x00, 0x41}, "Invalid stored block lengths"},
      // A match before any output: zlib's "invalid distance too far back" has no text of its own.
      {"distance too far back", {0x78, 0x9C, 0x03, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01}, "Data error"},
  };
  // DecompressFailure also checks the error code and the untouched streams for every case.
  for (const Case& c : cases) {
    EXPECT_EQ(DecompressFailure(manager, c.bytes), c.detail) << c.name;
  }
  // The manager is still usable after failures.
  EXPECT_EQ(DecompressFailure(manager, good), "");
}

// Any prefix of a valid stream, from empty through a partial header to a stream one byte short,
// fails as "Buffer error" rather than succeeding or giving another text.
TEST(TKDBCompressionManagerTest, TruncatedDataFailsWithBufferError) {
  TKDBCompressionManager manager;
  TKDBMemoryStream source = StreamOf(SampleData(50000, 5));
  TKDBMemoryStream compressed;
  manager.Compress(source, compressed);
  const std::vector<uint8_t> good = Content(compressed);
  for (size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, good.size() / 2, good.size() - 4, good.size() - 1}) {
    EXPECT_EQ(DecompressFailure(manager, std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length))),
              "Buffer error")
        << "length " << length;
  }
}

TEST(TKDBCompressionManagerTest, RandomBytesFailWithAKnownCondition) {
  // All fifteen texts the manager may give; any other detail fails the test.
  const std::set<std::string> known = {"Data error", "Memory error", "Buffer error", "Stream error",
                                       "Invalid block type", "Invalid stored block lengths",
                                       "Too many length or distance symbols", "Invalid bit length repeat",
                                       "Invalid literal/length code", "Invalid distance code",
                                       "Unknown compression method", "Invalid window size",
                                       "Incorrect header check", "Missing dictionary", "Incorrect data check"};
  TKDBCompressionManager manager;
  std::mt19937 random(6);
  std::set<std::string> seen;
  for (int32_t i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 299 bytes.
    std::vector<uint8_t> bytes(random() % 300);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
    // Most inputs get a valid header so that the deflate decoder itself sees the noise.
    if (bytes.size() >= 2 && i % 4 != 0) {
      bytes[0] = 0x78;
      bytes[1] = 0x9C;
    }
    const std::string detail = DecompressFailure(manager, bytes);
    // Random bytes that happen to decode successfully give an empty detail and are skipped.
    if (detail.empty()) continue;
    EXPECT_TRUE(known.count(detail) == 1) << detail;
    seen.insert(detail);
  }
  // The noise reached the decoder's own checks, not only the header, and each became its own text.
  EXPECT_GE(seen.size(), 8u);
  EXPECT_EQ(seen.count("Invalid block type"), 1u);
}

TEST(TKDBCompressionManagerTest, OutputRoomGrowsWithTheOutput) {
  // 16 MiB of zeros deflate to about 16 KiB; the target must not be sized from a guess far beyond
  // the real output, and a truncated copy must not make it grow without limit.
  TKDBCompressionManager manager;
  TKDBMemoryStream zeros;
  // 16 MiB of zeros compress to well under 20000 bytes, a ratio near 1000 to 1.
  zeros.ZeroFill(int64_t{16} << 20);
  TKDBMemoryStream compressed;
  manager.Compress(zeros, compressed);
  EXPECT_LT(compressed.GetSize(), 20000);

  compressed.SetPosition(0);
  TKDBMemoryStream restored;
  // A limit of exactly the original size is enough.
  manager.Decompress(compressed, restored, int64_t{16} << 20);
  EXPECT_EQ(restored.GetSize(), int64_t{16} << 20);
  EXPECT_EQ(restored.Checksum(), zeros.Checksum());
  // Capacity at most twice the size shows the target grew with the real output.
  EXPECT_LE(restored.GetCapacity(), 2 * restored.GetSize());

  // A 1000-byte prefix fails as truncated, and DecompressFailure checks that the target still
  // holds only its four bytes.
  std::vector<uint8_t> head(compressed.Data(), compressed.Data() + 1000);
  EXPECT_EQ(DecompressFailure(manager, head), "Buffer error");
}

TEST(TKDBCompressionManagerTest, InflationStopsAtTheCallersLimit) {
  // 16 MiB of zeros in about 16 KiB: with a limit of 64 KiB the output stops there, and the target
  // never holds more than the limit, whatever the data claims.
  TKDBCompressionManager manager;
  TKDBMemoryStream zeros;
  zeros.ZeroFill(int64_t{16} << 20);
  TKDBMemoryStream compressed;
  manager.Compress(zeros, compressed);
  // A limit of 0, 64 KiB or one byte short of the real 16 MiB must each fail.
  for (const int64_t limit : {int64_t{0}, int64_t{65536}, (int64_t{16} << 20) - 1}) {
    SCOPED_TRACE(limit);
    compressed.SetPosition(0);
    TKDBMemoryStream target;
    // ErrorOf captures the error code and message of the engine error thrown by the call.
    const auto [code, message] = testing::ErrorOf([&] { manager.Decompress(compressed, target, limit); });
    EXPECT_EQ(code, 1201);
    EXPECT_EQ(message, "An error occurred while uncompressing data (Buffer error)");
    EXPECT_EQ(target.GetSize(), 0);
    // After failure the target is empty and its capacity never went more than 8 bytes past the
    // limit.
    EXPECT_LE(target.GetCapacity(), limit + 8);
    // No source bytes are consumed on failure.
    EXPECT_EQ(compressed.GetPosition(), 0);
  }
  // Exactly the limit is enough.
  compressed.SetPosition(0);
  TKDBMemoryStream target;
  manager.Decompress(compressed, target, int64_t{16} << 20);
  EXPECT_EQ(target.GetSize(), int64_t{16} << 20);
}

TEST(TKDBCompressionManagerTest, DecompressIntoForeignMemory) {
  const std::vector<uint8_t> data = SampleData(4096, 7);
  TKDBCompressionManager manager;
  TKDBMemoryStream source = StreamOf(data);
  TKDBMemoryStream compressed;
  manager.Compress(source, compressed);

  // A wrapped block of exactly the right size is filled in place.
  std::vector<uint8_t> block(data.size());
  // The memory stream wraps the vector's storage, so decompressed bytes land directly in block.
  TKDBMemoryStream exact(block.data(), static_cast<int64_t>(block.size()));
  compressed.SetPosition(0);
  manager.Decompress(compressed, exact, 4096);
  EXPECT_EQ(block, data);
  // The position ends at 4096, the end of the wrapped block.
  EXPECT_EQ(exact.GetPosition(), 4096);

  // One that is too small cannot grow: the stream's own failure comes through, nothing is consumed.
  std::vector<uint8_t> small(100, 0x11);
  TKDBMemoryStream too_small(small.data(), static_cast<int64_t>(small.size()));
  compressed.SetPosition(0);
  // The failure comes from the fixed-size target stream, not from zlib, so it is checked only as a
  // std::runtime_error.
  EXPECT_THROW(manager.Decompress(compressed, too_small, 4096), std::runtime_error);
  EXPECT_EQ(compressed.GetPosition(), 0);
  // Neither stream moves: the source is not consumed and nothing is written to the too-small
  // block.
  EXPECT_EQ(too_small.GetPosition(), 0);
}

}  // namespace
}  // namespace kdb
