/*
 * Checks the MD5 digest type: hashing text and raw bytes, the hex form, assignment and comparison,
 * and the 16-byte binary form that is written to a memory stream and read back, including a read
 * that runs out of data.
 */
#include "frame/kdbcommon/kdbdigest.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/kdbcommon/kdbmemorystream.h"

namespace kdb {
namespace {

TEST(TKDBDigestTest, Rfc1321TestSuite) {
  struct Case {
    const char* text;
    const char* md5;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  // Each failing case prints its quoted input, so the empty text still shows up as "".
  for (const Case& c : cases) {
    EXPECT_EQ(TKDBDigest::Of(c.text).ToHex(), c.md5) << '"' << c.text << '"';
  }
}

TEST(TKDBDigestTest, TextIsDigestedAsStoredSingleBytes) {
  // Characters above 0x7F are single bytes of the engine's code page, and an embedded zero is data.
  const std::string text("caf\xE9\0x", 6);
  const uint8_t bytes[] = {'c', 'a', 'f', 0xE9, 0x00, 'x'};
  EXPECT_EQ(TKDBDigest::Of(text), TKDBDigest::Of(bytes, sizeof(bytes)));
  // The four-byte prefix differs from the six-byte string only by the zero and the 'x', so a
  // different digest shows that neither is dropped.
  EXPECT_NE(TKDBDigest::Of(text), TKDBDigest::Of("caf\xE9"));
}

TEST(TKDBDigestTest, AssignEqualAndCompute) {
  TKDBDigest digest;
  // A default-constructed digest prints as 32 zero digits, two hex digits for each of its 16
  // bytes.
  EXPECT_EQ(digest.ToHex(), std::string(32, '0'));
  const TKDBDigest signature = TKDBDigest::Of("kdb_signature");
  EXPECT_FALSE(digest.Equal(signature));
  digest.Assign(signature);
  EXPECT_TRUE(digest.Equal(signature));
  digest.Compute("other");
  EXPECT_FALSE(digest == signature);
  EXPECT_EQ(digest, TKDBDigest::Of("other"));
}

TEST(TKDBDigestTest, StreamRoundTripAndShortRead) {
  const TKDBDigest written = TKDBDigest::Of("abc");
  TKDBMemoryStream stream;
  // The marker byte pushes the digest to offset 1, which shows that WriteTo writes at the current
  // position and not at the start.
  stream.WriteByte(0x55);
  written.WriteTo(stream);
  // One marker byte plus 16 digest bytes.
  ASSERT_EQ(stream.GetSize(), 17);
  // 0x90 and 0x72 are the first and last hex pairs of the "abc" digest in the table above, so the
  // bytes are written in the order ToHex prints them.
  EXPECT_EQ(stream.Data()[1], 0x90);
  EXPECT_EQ(stream.Data()[16], 0x72);

  stream.SetPosition(1);
  TKDBDigest read;
  EXPECT_TRUE(read.ReadFrom(stream));
  EXPECT_EQ(read, written);
  EXPECT_EQ(stream.GetPosition(), 17);

  // Only 10 bytes left: the digest is incomplete, its missing bytes are zero and it matches nothing.
  stream.SetPosition(7);
  EXPECT_FALSE(read.ReadFrom(stream));
  EXPECT_NE(read, written);
  // From offset 7 the read gets stream bytes 7 to 16, which are written bytes 6 to 15, so its byte
  // 9 is written byte 15 and its bytes 10 to 15 stay zero.
  EXPECT_EQ(read.Bytes()[9], written.Bytes()[15]);
  EXPECT_EQ(read.Bytes()[10], 0);
}

}  // namespace
}  // namespace kdb
