#include "frame/kdbcommon/kdbblowfish.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "frame/kdbcommon/kdbdigest.h"

namespace kdb {

namespace {

// target ^= source over one block, as one 64-bit operation (byte order does not matter for xor).
void XorBlock(uint8_t* target, const uint8_t* source) {
  uint64_t left;
  uint64_t right;
  std::memcpy(&left, target, sizeof(left));
  std::memcpy(&right, source, sizeof(right));
  left ^= right;
  std::memcpy(target, &left, sizeof(left));
}

// Blocks deciphered per call of the core when a run of blocks is deciphered.
constexpr size_t kDecipherBatchBlocks = 64;

}  // namespace

TKDBBlowfish::TKDBBlowfish() { std::memset(&context_, 0, sizeof(context_)); }

void TKDBBlowfish::SetKey(const uint8_t* key, int32_t length, const uint8_t* iv) {
  if (key == nullptr || length < 1) throw std::invalid_argument("Blowfish key must not be empty");
  // The return value only flags "weak" keys; their schedule is complete and correct, so it is not
  // a failure.
  static_cast<void>(blowfish_set_key(&context_, static_cast<size_t>(std::min(length, kMaxUsedKeyLength)), key));
  if (iv != nullptr) {
    std::memcpy(iv_.data(), iv, kBlockSize);
  } else {
    iv_.fill(0);
  }
  chain_ = iv_;
  has_key_ = true;
}

void TKDBBlowfish::SetKey(const TKDBDigest& digest) { SetKey(digest.Data(), TKDBDigest::kSize, nullptr); }

void TKDBBlowfish::EncipherBlock(uint8_t* block) const { blowfish_encrypt(&context_, kBlockSize, block, block); }

void TKDBBlowfish::DecipherBlock(uint8_t* block) const { blowfish_decrypt(&context_, kBlockSize, block, block); }

void TKDBBlowfish::EncryptBlock(uint8_t* block) {
  XorBlock(block, chain_.data());
  EncipherBlock(block);
  std::memcpy(chain_.data(), block, kBlockSize);
}

void TKDBBlowfish::DecryptBlock(uint8_t* block) {
  std::array<uint8_t, kBlockSize> kept;
  std::memcpy(kept.data(), block, kBlockSize);
  DecipherBlock(block);
  XorBlock(block, chain_.data());
  chain_ = kept;
}

void TKDBBlowfish::EncryptBlocks(uint8_t* data, size_t block_count) {
  // Each block depends on the one before, so enciphering cannot be batched; the chain is read from
  // the previous cipher block in place and stored once at the end.
  if (block_count == 0) return;
  const uint8_t* previous = chain_.data();
  for (size_t i = 0; i < block_count; ++i) {
    uint8_t* block = data + i * kBlockSize;
    XorBlock(block, previous);
    EncipherBlock(block);
    previous = block;
  }
  std::memcpy(chain_.data(), previous, kBlockSize);
}

void TKDBBlowfish::DecryptBlocks(uint8_t* data, size_t block_count) {
  // Deciphering does not depend on the chain: decipher a batch in one call of the core, then xor
  // each block with the cipher block before it (kept aside, since the batch is overwritten).
  std::array<uint8_t, kDecipherBatchBlocks * kBlockSize> kept;
  while (block_count > 0) {
    const size_t batch = std::min(block_count, kDecipherBatchBlocks);
    const size_t bytes = batch * kBlockSize;
    std::memcpy(kept.data(), data, bytes);
    blowfish_decrypt(&context_, bytes, data, data);
    XorBlock(data, chain_.data());
    for (size_t i = 1; i < batch; ++i) XorBlock(data + i * kBlockSize, kept.data() + (i - 1) * kBlockSize);
    std::memcpy(chain_.data(), kept.data() + bytes - kBlockSize, kBlockSize);
    data += bytes;
    block_count -= batch;
  }
}

}  // namespace kdb
