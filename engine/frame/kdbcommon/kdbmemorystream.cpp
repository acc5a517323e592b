/*
 * Implements the in-memory stream over one buffer managed with std::realloc and std::free. The
 * buffer is tracked by four values: the content size, the capacity (a multiple of the
 * granularity), the real allocation (grown geometrically), and the position. Byte writes go
 * through PutBytes, which grows the size through SetSize and SetCapacity. Direct producers call
 * ReserveWrite and then CommitWrite, which checks against the recorded reserved end. Reads copy
 * from the position through TakeBytes or ReadLittleEndian and never move past the size. Encrypt
 * and Decrypt need a prior SetKey and run the Blowfish cipher in place, resetting its chain
 * afterwards.
 */
#include "frame/kdbcommon/kdbmemorystream.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "frame/kdbcommon/kdbblowfish.h"
#include "frame/kdbcommon/kdbdigest.h"
#include "frame/kdbcommon/kdbplainerror.h"

namespace kdb {

namespace {

constexpr char kNotOwnedMessage[] = "Cannot reallocate memory stream when stream does not own memory";

// Only throws; callers that find position + count would pass kMaxSize pass kMaxSize + 1 here to
// raise the same length_error without computing the overflowing sum.
void CheckSizeLimit(int64_t size) {
  if (size > TKDBMemoryStream::kMaxSize) throw std::length_error("Memory stream size limit exceeded");
}

// Resets a cipher's chain when the scope ends, also when enciphering raises.
class ChainResetter {
 public:
  // Holds a reference, so the cipher must outlive the resetter; Crypt builds it before checking
  // the block count, so the chain is reset even when nothing is enciphered.
  explicit ChainResetter(TKDBBlowfish& cipher) : cipher_(cipher) {}
  ~ChainResetter() { cipher_.Reset(); }
  ChainResetter(const ChainResetter&) = delete;
  ChainResetter& operator=(const ChainResetter&) = delete;

 private:
  TKDBBlowfish& cipher_;
};

}  // namespace

TKDBMemoryStream::TKDBMemoryStream(int32_t granularity) { SetGranularity(granularity); }

// A negative size becomes 0; capacity and allocation equal the wrapped size, and owns_memory_
// false keeps the destructor from freeing and SetCapacity from reallocating foreign memory.
TKDBMemoryStream::TKDBMemoryStream(void* memory, int64_t size)
    : buffer_(static_cast<uint8_t*>(memory)),
      owns_memory_(false),
      size_(std::max<int64_t>(size, 0)),
      capacity_(size_),
      allocated_(size_) {}

TKDBMemoryStream::~TKDBMemoryStream() {
  if (owns_memory_) std::free(buffer_);
}

// The source is left empty but owning with a null buffer, so its destructor frees nothing and it
// can grow again; its granularity and shrink flag are copied, not reset.
TKDBMemoryStream::TKDBMemoryStream(TKDBMemoryStream&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)),
      owns_memory_(std::exchange(other.owns_memory_, true)),
      granularity_(other.granularity_),
      size_(std::exchange(other.size_, 0)),
      position_(std::exchange(other.position_, 0)),
      reserved_end_(std::exchange(other.reserved_end_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      allocated_(std::exchange(other.allocated_, 0)),
      shrink_allowed_(other.shrink_allowed_),
      cipher_(std::move(other.cipher_)) {}

TKDBMemoryStream& TKDBMemoryStream::operator=(TKDBMemoryStream&& other) noexcept {
  if (this != &other) {
    // Moving other into a temporary and swapping hands this stream's old buffer to the temporary,
    // whose destructor frees it when owned.
    TKDBMemoryStream moved(std::move(other));
    std::swap(buffer_, moved.buffer_);
    std::swap(owns_memory_, moved.owns_memory_);
    std::swap(granularity_, moved.granularity_);
    std::swap(size_, moved.size_);
    std::swap(position_, moved.position_);
    std::swap(reserved_end_, moved.reserved_end_);
    std::swap(capacity_, moved.capacity_);
    std::swap(allocated_, moved.allocated_);
    std::swap(shrink_allowed_, moved.shrink_allowed_);
    std::swap(cipher_, moved.cipher_);
  }
  return *this;
}

void TKDBMemoryStream::RaiseNotOwned() { RaisePlainError(kNotOwnedMessage, {}); }

// ---------------------------------------------------------------------------------------------------
// Memory management

void TKDBMemoryStream::Reallocate(int64_t bytes) {
  if (bytes == allocated_) return;
  // Zero bytes frees the buffer outright instead of calling realloc with size 0.
  if (bytes == 0) {
    std::free(buffer_);
    buffer_ = nullptr;
    allocated_ = 0;
    return;
  }
  // Guards the narrowing to size_t on platforms where size_t is smaller than 64 bits.
  if (static_cast<uint64_t>(bytes) > SIZE_MAX) throw std::bad_alloc();
  void* moved = std::realloc(buffer_, static_cast<size_t>(bytes));
  // buffer_ is replaced only on success, so a failed realloc leaves the old buffer and all
  // counters intact.
  if (moved == nullptr) throw std::bad_alloc();
  buffer_ = static_cast<uint8_t*>(moved);
  // Zeroing the new tail keeps the rule that every byte past the size is zero.
  if (bytes > allocated_) std::memset(buffer_ + allocated_, 0, static_cast<size_t>(bytes - allocated_));
  allocated_ = bytes;
}

void TKDBMemoryStream::SetCapacity(int64_t capacity) {
  const int64_t wanted = std::max<int64_t>(capacity, 0);
  CheckSizeLimit(wanted);
  if (!owns_memory_) {
    // A wrapping stream accepts only its own capacity; any other value raises, and an equal one is
    // a no-op.
    if (wanted != capacity_) RaiseNotOwned();
    return;
  }
  // Rounds up to the granularity: with granularity 8, 13 becomes (13 + 7) / 8 * 8 = 16, and 16
  // stays 16.
  const int64_t rounded = (wanted + granularity_ - 1) / granularity_ * granularity_;
  if (wanted < size_) {
    // Keep the bytes past the size zero, so that growing again never exposes old content.
    std::memset(buffer_ + wanted, 0, static_cast<size_t>(size_ - wanted));
    size_ = wanted;
  }
  // Only a wanted capacity of 0 rounds to 0, which frees the buffer and empties the stream.
  if (rounded == 0) {
    Reallocate(0);
    capacity_ = 0;
    size_ = 0;
  } else if (rounded > capacity_) {
    // Growth reserves at least half again the current allocation: allocated 1000 and rounded 1008
    // give max(1008, min(kMaxSize, 1500)) = 1500 bytes allocated, while the capacity reported is
    // 1008.
    if (rounded > allocated_) Reallocate(std::max(rounded, std::min(kMaxSize, allocated_ + allocated_ / 2)));
    capacity_ = rounded;
  } else if (rounded < capacity_ && shrink_allowed_) {
    Reallocate(rounded);
    capacity_ = rounded;
  }
}

void TKDBMemoryStream::EnsureCapacity(int64_t capacity) {
  if (capacity > capacity_) SetCapacity(capacity);
}

void TKDBMemoryStream::SetGranularity(int32_t granularity) { granularity_ = std::max<int32_t>(granularity, 1); }

void TKDBMemoryStream::SetSize(int64_t size) {
  const int64_t wanted = std::max<int64_t>(size, 0);
  // An unchanged size returns before the ownership check, so a wrapping stream may set its own
  // size.
  if (wanted == size_) return;
  if (!owns_memory_) RaiseNotOwned();
  if (wanted < size_ && !shrink_allowed_) {
    // A smaller size keeps the capacity, also at 0 (where SetCapacity would free the buffer); the
    // bytes cut off are zeroed so that growing again exposes zeros.
    std::memset(buffer_ + wanted, 0, static_cast<size_t>(size_ - wanted));
  } else {
    // Covers growth, and shrinking when allowed; growth within the capacity reallocates nothing
    // and exposes bytes already kept zero.
    SetCapacity(wanted);
  }
  size_ = wanted;
  // Keeps the position within the new size after shrinking.
  if (position_ > wanted) position_ = wanted;
}

uint8_t* TKDBMemoryStream::ReserveWrite(int64_t count) {
  if (position_ < 0) throw std::out_of_range("Cannot write before the start of a memory stream");
  count = std::max<int64_t>(count, 0);
  // Same as position + count > kMaxSize, tested without overflowing.
  if (count > kMaxSize - position_) CheckSizeLimit(kMaxSize + 1);
  reserved_end_ = position_ + count;
  // reserved_end_ is recorded even when no growth is needed, so CommitWrite can always check
  // against it; only the capacity grows here, not the size.
  if (reserved_end_ > capacity_) {
    if (!owns_memory_) RaiseNotOwned();
    SetCapacity(reserved_end_);
  }
  return buffer_ + position_;
}

void TKDBMemoryStream::CommitWrite(int64_t count) {
  // With ReserveWrite(10) at position 4 the reserved end is 14: CommitWrite(10) passes,
  // CommitWrite(11) throws.
  if (count < 0 || position_ < 0 || count > reserved_end_ - position_) {
    throw std::logic_error("Memory stream write committed beyond its reserved room");
  }
  position_ += count;
  // The size only grows, so committing inside existing content leaves the size unchanged.
  size_ = std::max(size_, position_);
}

// ---------------------------------------------------------------------------------------------------
// Position, raw reads and writes

void TKDBMemoryStream::SetPosition(int64_t position) { position_ = std::clamp<int64_t>(position, 0, size_); }

int64_t TKDBMemoryStream::Seek(int64_t offset, TKDBSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case soBeginning:
      base = 0;
      break;
    case soCurrent:
      base = position_;
      break;
    case soEnd:
      base = size_;
      break;
    default:
      throw std::invalid_argument("Unknown seek origin");
  }
  int64_t target = 0;
  // Instead of wrapping around, an overflowing sum saturates at INT64_MAX or INT64_MIN, so the
  // position may end up far outside 0..size.
  if (__builtin_add_overflow(base, offset, &target)) {
    target = offset > 0 ? INT64_MAX : INT64_MIN;
  }
  position_ = target;
  return position_;
}

int32_t TKDBMemoryStream::Read(void* buffer, int32_t count) {
  const int64_t remaining = Remaining();
  if (count <= 0 || remaining <= 0) return 0;
  // The result fits int32_t because it never exceeds count.
  const int32_t taken = static_cast<int32_t>(std::min<int64_t>(count, remaining));
  std::memcpy(buffer, buffer_ + position_, static_cast<size_t>(taken));
  position_ += taken;
  return taken;
}

void TKDBMemoryStream::PutBytes(const void* bytes, int64_t count) {
  if (count <= 0) return;
  if (position_ < 0) throw std::out_of_range("Cannot write before the start of a memory stream");
  if (count > kMaxSize - position_) CheckSizeLimit(kMaxSize + 1);
  const int64_t end = position_ + count;
  // Growing via SetSize makes any gap between the old size and the position read as zero; within
  // the existing size nothing is resized, which lets a wrapping stream overwrite its bytes.
  if (end > size_) SetSize(end);
  std::memcpy(buffer_ + position_, bytes, static_cast<size_t>(count));
  position_ = end;
}

int32_t TKDBMemoryStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  PutBytes(buffer, count);
  return count;
}

template <typename Container>
void TKDBMemoryStream::TakeBytes(Container& target, int64_t count) {
  // A negative count takes nothing, and so does a position at or past the end.
  const int64_t taken = std::min(std::max<int64_t>(count, 0), Remaining());
  if (taken <= 0) return;
  target.insert(target.end(), buffer_ + position_, buffer_ + position_ + taken);
  position_ += taken;
}

// ---------------------------------------------------------------------------------------------------
// Typed values

template <typename T>
T TKDBMemoryStream::ReadLittleEndian() {
  static_assert(std::is_integral_v<T>);
  // Too few bytes left returns 0 and leaves the position unchanged.
  if (Remaining() < static_cast<int64_t>(sizeof(T))) return 0;
  using Unsigned = std::make_unsigned_t<T>;
  Unsigned value = 0;
  const uint8_t* bytes = buffer_ + position_;
  // Assembles least significant byte first: bytes 0x34 0x12 give 0x1234 for a 16-bit value.
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<Unsigned>(static_cast<Unsigned>(bytes[i]) << (8 * i));
  position_ += static_cast<int64_t>(sizeof(T));
  return static_cast<T>(value);
}

template <typename T>
void TKDBMemoryStream::WriteLittleEndian(T value) {
  static_assert(std::is_integral_v<T>);
  using Unsigned = std::make_unsigned_t<T>;
  const Unsigned bits = static_cast<Unsigned>(value);
  uint8_t bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  // Bytes are built in a local array and written with one PutBytes, so the stream grows at most
  // once per value.
  PutBytes(bytes, sizeof(T));
}

uint8_t TKDBMemoryStream::ReadByte() { return ReadLittleEndian<uint8_t>(); }
bool TKDBMemoryStream::ReadBoolean() { return ReadLittleEndian<uint8_t>() != 0; }
int16_t TKDBMemoryStream::ReadInt16() { return ReadLittleEndian<int16_t>(); }
uint16_t TKDBMemoryStream::ReadUInt16() { return ReadLittleEndian<uint16_t>(); }
int32_t TKDBMemoryStream::ReadInt32() { return ReadLittleEndian<int32_t>(); }
uint32_t TKDBMemoryStream::ReadUInt32() { return ReadLittleEndian<uint32_t>(); }
int64_t TKDBMemoryStream::ReadInt64() { return ReadLittleEndian<int64_t>(); }
// Reinterprets the eight little-endian bytes as the IEEE double bit pattern.
double TKDBMemoryStream::ReadDouble() { return std::bit_cast<double>(ReadLittleEndian<uint64_t>()); }
long double TKDBMemoryStream::ReadInt64AsExtended() { return static_cast<long double>(ReadInt64()); }

void TKDBMemoryStream::WriteByte(uint8_t value) { WriteLittleEndian(value); }
void TKDBMemoryStream::WriteBoolean(bool value) { WriteLittleEndian<uint8_t>(value ? 1 : 0); }
void TKDBMemoryStream::WriteInt16(int16_t value) { WriteLittleEndian(value); }
void TKDBMemoryStream::WriteUInt16(uint16_t value) { WriteLittleEndian(value); }
void TKDBMemoryStream::WriteInt32(int32_t value) { WriteLittleEndian(value); }
void TKDBMemoryStream::WriteUInt32(uint32_t value) { WriteLittleEndian(value); }
void TKDBMemoryStream::WriteInt64(int64_t value) { WriteLittleEndian(value); }
void TKDBMemoryStream::WriteDouble(double value) { WriteLittleEndian(std::bit_cast<uint64_t>(value)); }

// ---------------------------------------------------------------------------------------------------
// Texts and byte arrays

std::string TKDBMemoryStream::ReadShortString() {
  if (Remaining() < 2) return {};
  std::string text;
  // ReadUInt16 moves past the length before TakeBytes, which then takes at most what remains.
  TakeBytes(text, ReadUInt16());
  return text;
}

std::string TKDBMemoryStream::ReadString() {
  if (Remaining() < 4) return {};
  std::string text;
  // The 32-bit length is consumed even when negative; TakeBytes then takes nothing.
  TakeBytes(text, ReadInt32());
  return text;
}

void TKDBMemoryStream::WriteShortString(std::string_view text) {
  WriteShortBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

void TKDBMemoryStream::WriteString(std::string_view text) {
  WriteBytes({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

std::string TKDBMemoryStream::ReadFixedString(int32_t width) {
  std::string text;
  TakeBytes(text, width);
  return text;
}

void TKDBMemoryStream::WriteFixedString(std::string_view text, int32_t width) {
  WriteFixed(text.data(), static_cast<int64_t>(text.size()), width, ' ');
}

std::vector<uint8_t> TKDBMemoryStream::ReadShortBytes() {
  if (Remaining() < 2) return {};
  std::vector<uint8_t> bytes;
  TakeBytes(bytes, ReadUInt16());
  return bytes;
}

std::vector<uint8_t> TKDBMemoryStream::ReadBytes() {
  if (Remaining() < 4) return {};
  std::vector<uint8_t> bytes;
  TakeBytes(bytes, ReadInt32());
  return bytes;
}

void TKDBMemoryStream::WriteShortBytes(std::span<const uint8_t> bytes) {
  // The length check comes before any write, so an overlong value leaves the stream untouched.
  if (bytes.size() > static_cast<size_t>(kMaxShortLength)) {
    throw std::length_error("Value too long for a 16-bit length");
  }
  WriteUInt16(static_cast<uint16_t>(bytes.size()));
  PutBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TKDBMemoryStream::WriteBytes(std::span<const uint8_t> bytes) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw std::length_error("Value too long for a 32-bit length");
  WriteInt32(static_cast<int32_t>(bytes.size()));
  PutBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
}

std::vector<uint8_t> TKDBMemoryStream::ReadFixedBytes(int32_t width) {
  std::vector<uint8_t> bytes;
  TakeBytes(bytes, width);
  return bytes;
}

void TKDBMemoryStream::WriteFixedBytes(std::span<const uint8_t> bytes, int32_t width) {
  WriteFixed(bytes.data(), static_cast<int64_t>(bytes.size()), width, 0);
}

void TKDBMemoryStream::WriteFixed(const void* bytes, int64_t length, int32_t width, uint8_t pad) {
  if (width <= 0) return;
  // Text "abc" with width 5 copies 3 bytes and pads 2, giving "abc" followed by two pad bytes; a
  // longer text is cut to the width.
  const int64_t kept = std::min<int64_t>(length, width);
  // One reservation and one commit over the whole width grow the size at most once.
  uint8_t* target = ReserveWrite(width);
  if (kept > 0) std::memcpy(target, bytes, static_cast<size_t>(kept));
  std::memset(target + kept, pad, static_cast<size_t>(width - kept));
  CommitWrite(width);
}

void TKDBMemoryStream::ZeroFill(int64_t count) {
  if (count < 0) return;
  // A count of 0 means up to the size: size 100 and position 40 zero 60 bytes; at or past the size
  // nothing is written.
  if (count == 0) count = size_ - position_;
  if (count <= 0) return;
  std::memset(ReserveWrite(count), 0, static_cast<size_t>(count));
  CommitWrite(count);
}

// ---------------------------------------------------------------------------------------------------
// Checksum and copies

uint32_t TKDBMemoryStream::Checksum(int64_t count) {
  // The range always starts at byte 0, not at the position.
  const int64_t covered = count == 0 ? size_ : std::clamp<int64_t>(count, 0, size_);
  // zlib's crc32 ends with an inversion that the engine's CRC does not have: undo it.
  const uLong crc = covered > 0 ? crc32_z(0L, buffer_, static_cast<z_size_t>(covered)) : crc32(0L, Z_NULL, 0);
  return ~static_cast<uint32_t>(crc);
}

int64_t TKDBMemoryStream::CopyFrom(TKDBStream& source, int64_t count) {
  auto* memory = dynamic_cast<TKDBMemoryStream*>(&source);
  // Copying a stream into itself may move the buffer under the source: take the chunked road.
  if (memory == nullptr || memory == this) return TKDBStream::CopyFrom(source, count);
  if (count < 0) return 0;
  // A count of 0 rewinds the source and copies its whole content.
  if (count == 0) {
    memory->SetPosition(0);
    count = memory->size_;
  }
  const int64_t copied = std::min(count, memory->Remaining());
  if (copied <= 0) return 0;
  // The source buffer is read directly; it is a different stream from this one, so growing this
  // buffer cannot move the source bytes.
  PutBytes(memory->buffer_ + memory->position_, copied);
  // The source advances only by the bytes actually copied.
  memory->position_ += copied;
  return copied;
}

// ---------------------------------------------------------------------------------------------------
// Encryption

void TKDBMemoryStream::SetKey(const TKDBDigest& digest) {
  // The cipher is made on the first SetKey; later calls rekey the same cipher.
  if (cipher_ == nullptr) cipher_ = std::make_unique<TKDBBlowfish>();
  cipher_->SetKey(digest);
}

void TKDBMemoryStream::Encrypt(int64_t count) { Crypt(count, true); }

void TKDBMemoryStream::Decrypt(int64_t count) { Crypt(count, false); }

void TKDBMemoryStream::Crypt(int64_t count, bool encrypt) {
  // The key check comes first, so even a negative count raises when no key is set.
  if (cipher_ == nullptr || !cipher_->HasKey()) throw std::logic_error("Memory stream cipher has no key");
  if (count < 0) return;
  const int64_t remaining = Remaining();
  // With 20 bytes remaining and count 0 the region is 20, giving 2 blocks: 16 bytes are
  // enciphered, 4 stay as they are, and the position advances by 16.
  const int64_t region = count == 0 ? remaining : std::min(count, remaining);
  const int64_t blocks = region / TKDBBlowfish::kBlockSize;
  ChainResetter resetter(*cipher_);
  if (blocks <= 0) return;
  uint8_t* start = buffer_ + position_;
  if (encrypt) {
    cipher_->EncryptBlocks(start, static_cast<size_t>(blocks));
  } else {
    cipher_->DecryptBlocks(start, static_cast<size_t>(blocks));
  }
  position_ += blocks * TKDBBlowfish::kBlockSize;
}

}  // namespace kdb
