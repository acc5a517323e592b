/*
 * Computes MD5 digests with nettle's md5 functions and moves the 16 bytes to and from streams and
 * lower-case hex text. Of builds each digest in a fresh context, and Compute, ReadFrom and
 * SetBytes overwrite the stored bytes.
 */
#include "frame/kdbcommon/kdbdigest.h"

#include <nettle/md5.h>

#include <cstring>

#include "frame/kdbcommon/kdbstream.h"

namespace kdb {

static_assert(TKDBDigest::kSize == MD5_DIGEST_SIZE);

TKDBDigest TKDBDigest::Of(std::string_view text) { return Of(text.data(), text.size()); }

TKDBDigest TKDBDigest::Of(const void* data, size_t length) {
  md5_ctx context;
  md5_init(&context);
  // An empty input skips the update, so a null pointer is never passed to nettle.
  if (length > 0) md5_update(&context, length, static_cast<const uint8_t*>(data));
  TKDBDigest result;
  md5_digest(&context, MD5_DIGEST_SIZE, result.bytes_.data());
  return result;
}

void TKDBDigest::Compute(std::string_view text) { Assign(Of(text)); }

void TKDBDigest::WriteTo(TKDBStream& stream) const { stream.Write(bytes_.data(), kSize); }

bool TKDBDigest::ReadFrom(TKDBStream& stream) {
  // Zeroing first leaves zeros in any bytes a short read did not fill.
  bytes_.fill(0);
  return stream.Read(bytes_.data(), kSize) == kSize;
}

void TKDBDigest::SetBytes(const uint8_t* bytes) { std::memcpy(bytes_.data(), bytes, kSize); }

std::string TKDBDigest::ToHex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * kSize);
  for (uint8_t byte : bytes_) {
    // The high nibble comes first, so byte 0x3A becomes "3a".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace kdb
