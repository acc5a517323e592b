// TKDBBlowfish: the Blowfish block cipher in CBC mode with a chain that callers reset per region.
//
// The engine enciphers independent regions (a table file header, one table block, one message): each
// region is a CBC sequence that starts from the initialisation vector, so after a region the caller
// calls Reset. The engine keys the cipher with the 16 bytes of the MD5 digest of its encryption
// password and an all-zero initialisation vector.
//
// Blocks are 8 bytes; the cipher core reads the two halves of a block as big-endian 32-bit words, so
// results are bit-exact with the published test vectors of the algorithm. Every key of 1 or more bytes
// is accepted, including the rare "weak" keys: their schedule is complete and correct.
#pragma once

#include <nettle/blowfish.h>

#include <array>
#include <cstddef>
#include <cstdint>

namespace kdb {

class TKDBDigest;

class TKDBBlowfish {
 public:
  static constexpr int32_t kBlockSize = 8;
  // The key schedule uses at most this many key bytes (18 words); further bytes change nothing.
  static constexpr int32_t kMaxUsedKeyLength = 72;

  TKDBBlowfish();

  // Standard key schedule over `key` (`length` >= 1 bytes, taken cyclically). The initialisation
  // vector is the 8 bytes at `iv`, or 8 zero bytes when `iv` is null; the chain starts from it.
  // Throws std::invalid_argument when `length` < 1 or `key` is null.
  void SetKey(const uint8_t* key, int32_t length, const uint8_t* iv = nullptr);
  // Keys with the digest's 16 bytes and a zero initialisation vector (the engine's only use).
  void SetKey(const TKDBDigest& digest);
  bool HasKey() const { return has_key_; }

  // CBC over one 8-byte block in place, continuing the chain. Requires: a key was set.
  void EncryptBlock(uint8_t* block);
  void DecryptBlock(uint8_t* block);
  // CBC over `block_count` consecutive blocks in place, continuing the chain; the same as calling
  // EncryptBlock / DecryptBlock for each block in order.
  void EncryptBlocks(uint8_t* data, size_t block_count);
  void DecryptBlocks(uint8_t* data, size_t block_count);

  // The chain starts again from the initialisation vector.
  void Reset() { chain_ = iv_; }

  // The bare cipher core on one 8-byte block (no chaining). Requires: a key was set.
  void EncipherBlock(uint8_t* block) const;
  void DecipherBlock(uint8_t* block) const;

 private:
  blowfish_ctx context_;                  // P-array and S-boxes after key setup
  std::array<uint8_t, kBlockSize> iv_{};
  std::array<uint8_t, kBlockSize> chain_{};  // the chaining value: the last cipher block
  bool has_key_ = false;
};

}  // namespace kdb
