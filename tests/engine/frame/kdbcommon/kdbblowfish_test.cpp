/*
 * Checks TKDBBlowfish: its raw block cipher against known key, plain and cipher triples, and its
 * CBC chaining against the nettle library's Blowfish in nettle's own CBC mode. It then checks the
 * CBC encryption that TKDBMemoryStream applies to its bytes. Each Encrypt or Decrypt call on the
 * stream is one region, chained from an all-zero vector. A region covers whole 8-byte blocks from
 * the current position and advances the position past them, and any trailing partial block stays
 * unchanged.
 */
#include "frame/kdbcommon/kdbblowfish.h"

#include <gtest/gtest.h>
#include <nettle/blowfish.h>
#include <nettle/cbc.h>

#include <array>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/kdbcommon/kdbdigest.h"
#include "frame/kdbcommon/kdbmemorystream.h"

namespace kdb {
namespace {

// Turns each pair of hex digits into one byte, so "F0" gives {0xF0}. A trailing odd digit is
// ignored.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Keeps the low 8 bits of each mt19937 output, so the same seed always gives the same bytes.
std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

// Adapts nettle's blowfish_encrypt to the cipher-function signature that cbc_encrypt expects. The
// context is a blowfish_ctx.
void BlowfishEncipher(const void* context, size_t length, uint8_t* target, const uint8_t* source) {
  blowfish_encrypt(static_cast<const blowfish_ctx*>(context), length, target, source);
}

// Standard CBC over one region with the library's own mode, as the reference for ours.
std::vector<uint8_t> ReferenceCbc(const TKDBDigest& key, const std::vector<uint8_t>& plain) {
  blowfish_ctx context;
  blowfish_set_key(&context, TKDBDigest::kSize, key.Data());
  uint8_t iv[8] = {};
  std::vector<uint8_t> cipher(plain.size());
  cbc_encrypt(&context, BlowfishEncipher, 8, iv, plain.size(), cipher.data(), plain.data());
  return cipher;
}

TEST(TKDBBlowfishTest, CoreGivesPublishedVectors) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      // Keys of other lengths, taken cyclically (variable key length vectors).
      {"F0", "FEDCBA9876543210", "F9AD597C49DB005E"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F", "FEDCBA9876543210", "93142887EE3BE15C"},
      {"F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677", "FEDCBA9876543210", "05044B62FA52D080"},
  };
  // EncipherBlock is the bare block cipher with no chaining. DecipherBlock must restore the plain
  // block.
  for (const Case& c : cases) {
    const std::vector<uint8_t> key = FromHex(c.key);
    std::vector<uint8_t> block = FromHex(c.plain);
    TKDBBlowfish cipher;
    cipher.SetKey(key.data(), static_cast<int32_t>(key.size()));
    cipher.EncipherBlock(block.data());
    EXPECT_EQ(block, FromHex(c.cipher)) << "key " << c.key;
    cipher.DecipherBlock(block.data());
    EXPECT_EQ(block, FromHex(c.plain)) << "key " << c.key;
  }
}

// SetKey throws std::invalid_argument for a zero length or a null key, and then no key is set.
// nettle's blowfish_set_key returns 0 for the digest used here, yet TKDBBlowfish must still accept
// that key and match nettle's CBC output.
TEST(TKDBBlowfishTest, RefusesEmptyKeyOnly) {
  TKDBBlowfish cipher;
  const uint8_t key[1] = {0};
  EXPECT_THROW(cipher.SetKey(key, 0), std::invalid_argument);
  EXPECT_THROW(cipher.SetKey(nullptr, 8), std::invalid_argument);
  EXPECT_FALSE(cipher.HasKey());
  // The digest of this password is one of the library's "weak" keys: the schedule is still right.
  const TKDBDigest weak = TKDBDigest::Of("password30222");
  blowfish_ctx probe;
  ASSERT_EQ(blowfish_set_key(&probe, TKDBDigest::kSize, weak.Data()), 0) << "not a weak key any more";
  cipher.SetKey(weak);
  EXPECT_TRUE(cipher.HasKey());
  const std::vector<uint8_t> plain = RandomBytes(64, 3);
  std::vector<uint8_t> data = plain;
  // The count is in blocks: 8 blocks are the 64 bytes. Reset returns the chain to its starting
  // vector, which decryption needs.
  cipher.EncryptBlocks(data.data(), 8);
  EXPECT_EQ(data, ReferenceCbc(weak, plain));
  cipher.Reset();
  cipher.DecryptBlocks(data.data(), 8);
  EXPECT_EQ(data, plain);
}

// With a vector given to SetKey, the first EncryptBlock equals the bare cipher applied to the
// block XOR the vector.
TEST(TKDBBlowfishTest, ChainingWithInitialisationVectorAndReset) {
  const std::vector<uint8_t> key = FromHex("0123456789ABCDEF");
  const std::vector<uint8_t> iv = FromHex("FEDCBA9876543210");
  TKDBBlowfish chained;
  chained.SetKey(key.data(), 8, iv.data());
  TKDBBlowfish core;
  core.SetKey(key.data(), 8);

  std::array<uint8_t, 8> block{1, 2, 3, 4, 5, 6, 7, 8};
  std::array<uint8_t, 8> expected = block;
  for (int i = 0; i < 8; ++i) expected[i] ^= iv[i];
  core.EncipherBlock(expected.data());
  chained.EncryptBlock(block.data());
  EXPECT_EQ(block, expected);

  // The same plain block again continues the chain; after Reset it starts from the vector again.
  std::array<uint8_t, 8> second{1, 2, 3, 4, 5, 6, 7, 8};
  chained.EncryptBlock(second.data());
  EXPECT_NE(second, expected);
  chained.Reset();
  std::array<uint8_t, 8> again{1, 2, 3, 4, 5, 6, 7, 8};
  chained.EncryptBlock(again.data());
  EXPECT_EQ(again, expected);
}

// DecryptBlocks on all 200 blocks must equal 200 single DecryptBlock calls. Each pass starts with
// Reset.
TEST(TKDBBlowfishTest, BatchedDecryptEqualsBlockByBlock) {
  // 200 blocks cross several internal batches.
  const TKDBDigest key = TKDBDigest::Of("secret");
  const std::vector<uint8_t> plain = RandomBytes(200 * 8, 11);
  std::vector<uint8_t> data = plain;
  TKDBBlowfish cipher;
  cipher.SetKey(key);
  cipher.EncryptBlocks(data.data(), 200);
  EXPECT_EQ(data, ReferenceCbc(key, plain));

  std::vector<uint8_t> one_by_one = data;
  cipher.Reset();
  cipher.DecryptBlocks(data.data(), 200);
  EXPECT_EQ(data, plain);
  cipher.Reset();
  for (size_t i = 0; i < 200; ++i) cipher.DecryptBlock(one_by_one.data() + i * 8);
  EXPECT_EQ(one_by_one, plain);
}

// The stream is keyed in SetUp. Fill replaces the whole content and rewinds, and Content copies
// the bytes up to GetSize().
class MemoryStreamCipherTest : public ::testing::Test {
 protected:
  void SetUp() override { stream_.SetKey(key_); }

  void Fill(const std::vector<uint8_t>& bytes) {
    stream_.SetSize(0);
    stream_.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream_.SetPosition(0);
  }
  std::vector<uint8_t> Content() const { return {stream_.Data(), stream_.Data() + stream_.GetSize()}; }

  TKDBDigest key_ = TKDBDigest::Of("encryption password");
  TKDBMemoryStream stream_;
};

// Encrypt without a count covers everything from the position to the end, leaves the position at
// 4096 and gives standard CBC from a zero vector.
TEST_F(MemoryStreamCipherTest, RegionIsStandardCbcFromZeroVector) {
  const std::vector<uint8_t> plain = RandomBytes(4096, 5);
  Fill(plain);
  stream_.Encrypt();
  EXPECT_EQ(stream_.GetPosition(), 4096);
  EXPECT_EQ(Content(), ReferenceCbc(key_, plain));
  stream_.SetPosition(0);
  stream_.Decrypt();
  EXPECT_EQ(Content(), plain);
}

// The two identical plain blocks encrypt differently because of chaining. Encrypting the same
// region again gives the same bytes, because every region restarts from the zero vector.
TEST_F(MemoryStreamCipherTest, EveryRegionRestartsTheChain) {
  const std::vector<uint8_t> plain(16, 0xAB);  // two identical blocks
  Fill(plain);
  stream_.Encrypt(16);
  const std::vector<uint8_t> first = Content();
  EXPECT_NE(std::memcmp(first.data(), first.data() + 8, 8), 0);

  Fill(plain);
  stream_.Encrypt(16);
  EXPECT_EQ(Content(), first);

  // Two regions in one stream: the second starts from the zero vector as well.
  Fill(std::vector<uint8_t>(32, 0xAB));
  stream_.Encrypt(16);
  stream_.Encrypt(16);
  const std::vector<uint8_t> both = Content();
  // Bytes 16 to 31 equal the first result, so the second region did not continue the chain of the
  // first.
  EXPECT_EQ(std::vector<uint8_t>(both.begin() + 16, both.end()), first);
  stream_.SetPosition(16);
  stream_.Decrypt(16);
  stream_.SetPosition(0);
  stream_.Decrypt(16);
  EXPECT_EQ(Content(), std::vector<uint8_t>(32, 0xAB));
}

// The 20 bytes hold two whole blocks. Bytes 0 to 15 are encrypted, the position stops at 16, and
// the last 4 bytes stay plain.
TEST_F(MemoryStreamCipherTest, PartialBlocksStayInTheClear) {
  const std::vector<uint8_t> plain = RandomBytes(20, 9);
  Fill(plain);
  stream_.Encrypt(20);
  EXPECT_EQ(stream_.GetPosition(), 16);
  std::vector<uint8_t> content = Content();
  EXPECT_EQ(std::vector<uint8_t>(content.begin() + 16, content.end()), std::vector<uint8_t>(plain.begin() + 16, plain.end()));
  EXPECT_NE(std::vector<uint8_t>(content.begin(), content.begin() + 16), std::vector<uint8_t>(plain.begin(), plain.begin() + 16));

  // From position 13 only 7 bytes remain: nothing changes and the position stays.
  stream_.SetPosition(13);
  stream_.Encrypt();
  EXPECT_EQ(stream_.GetPosition(), 13);
  EXPECT_EQ(Content(), content);
  // A count beyond the end covers what remains; negative counts do nothing.
  stream_.SetPosition(0);
  stream_.Encrypt(-8);
  EXPECT_EQ(Content(), content);
  // Decrypt(1000) from position 0 covers the same 16 bytes, which brings back the original plain
  // content.
  stream_.Decrypt(1000);
  EXPECT_EQ(Content(), plain);
}

// Encrypt and Decrypt on a stream without a key throw std::logic_error.
TEST(MemoryStreamCipherNoKeyTest, EncryptWithoutKeyRaises) {
  TKDBMemoryStream stream;
  stream.ZeroFill(16);
  stream.SetPosition(0);
  EXPECT_THROW(stream.Encrypt(), std::logic_error);
  EXPECT_THROW(stream.Decrypt(), std::logic_error);
}

}  // namespace
}  // namespace kdb
