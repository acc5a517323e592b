/*
 * Keeps a file's content in process memory as a list of zero-filled chunks behind one mutex,
 * section_, which every public method other than the constructor, Open and Flush takes. Write and
 * SetSize grow the list through Reserve and SetSize shrinks it through Cut; both keep the bytes
 * past the logical size zero, so a later growth reads zeros. Create and Delete drop every chunk,
 * and Create also restarts the creation time. Streams come from the base class's NewStream and
 * reach the data through Read and Write at explicit positions.
 */
#include "files/kdbmemfilemgr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "files/kdbfilenames.h"
#include "frame/kdbdatetime.h"

namespace kdb {

namespace {

// Converts to an engine timestamp at millisecond precision: 123,456,789 ns becomes 123 ms.
int64_t TimestampOf(const struct timespec& time) {
  return LocalTimestampFromUnix(time.tv_sec, static_cast<int32_t>(time.tv_nsec / 1000000));
}

}  // namespace

TKDBMemoryFile::TKDBMemoryFile(TKDBFileManager& manager) : TKDBFile(manager) {
  Touch();
  created_ = modified_;
}

int64_t TKDBMemoryFile::GetSize() {
  std::lock_guard guard(section_);
  return size_;
}

void TKDBMemoryFile::SetSize(int64_t size) {
  std::lock_guard guard(section_);
  if (size < 0 || size > SizeLimit()) {
    manager_.RaiseFileManagerError("Cannot set the size of the file " + name_ + " to " + std::to_string(size) +
                                   " (OS Error: " + OSErrorText(size < 0 ? EINVAL : EFBIG) + ")");
  }
  if (size > size_) {
    try {
      // Only the chunks up to the new size are added, already zeroed, so the gap between the old
      // and new size reads zeros.
      Reserve(size);
    } catch (const std::bad_alloc&) {
      manager_.RaiseFileManagerError("Cannot set the size of the file " + name_ + " to " + std::to_string(size) +
                                     " (OS Error: " + OSErrorText(ENOMEM) + ")");
    }
  } else {
    // An unchanged size also lands here; Cut then re-zeroes a tail that is already zero and frees
    // nothing.
    Cut(size);
  }
  size_ = size;
  Touch();
}

int64_t TKDBMemoryFile::CreatedAt() {
  std::lock_guard guard(section_);
  return TimestampOf(created_);
}

int64_t TKDBMemoryFile::ModifiedAt() {
  std::lock_guard guard(section_);
  return TimestampOf(modified_);
}

std::unique_ptr<TKDBFileStream> TKDBMemoryFile::Create() {
  {
    std::lock_guard guard(section_);
    chunks_.clear();
    chunks_.shrink_to_fit();
    size_ = 0;
    Touch();
    created_ = modified_;
  }
  return NewStream(false);
}

std::unique_ptr<TKDBFileStream> TKDBMemoryFile::Open(bool read_only) { return NewStream(read_only); }

void TKDBMemoryFile::Rename(const std::string& new_name) {
  std::lock_guard guard(section_);
  name_ = new_name;
}

void TKDBMemoryFile::Delete() {
  std::lock_guard guard(section_);
  chunks_.clear();
  chunks_.shrink_to_fit();
  size_ = 0;
}

// Copies chunk by chunk, clamped to the logical size: with size 20,010, reading 100 bytes at
// 20,000 gives total 10, taken as one piece at offset 3,616 of chunk 1. A position at or past the
// end returns 0.
int32_t TKDBMemoryFile::Read(int64_t position, void* buffer, int32_t count) {
  std::lock_guard guard(section_);
  if (position < 0 || count <= 0 || position >= size_) return 0;
  const int64_t total = std::min<int64_t>(count, size_ - position);
  auto* target = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  while (done < total) {
    const int64_t at = position + done;
    const int64_t offset = at % kChunkSize;
    const int64_t piece = std::min<int64_t>(kChunkSize - offset, total - done);
    std::memcpy(target + done, chunks_[static_cast<size_t>(at / kChunkSize)].get() + offset,
                static_cast<size_t>(piece));
    done += piece;
  }
  return static_cast<int32_t>(total);
}

int32_t TKDBMemoryFile::Write(int64_t position, const void* buffer, int32_t count) {
  std::lock_guard guard(section_);
  if (position < 0 || count <= 0) return 0;
  // Written as a subtraction so that position + count cannot overflow; an end exactly at SizeLimit
  // is allowed.
  if (position > SizeLimit() - count) return -1;
  const int64_t end = position + count;
  try {
    // Every chunk exists before any byte is copied; on bad_alloc size_ is unchanged, and any
    // chunks already added lie zeroed past the end, so reads see no difference.
    Reserve(end);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  const auto* source = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count) {
    const int64_t at = position + done;
    const int64_t offset = at % kChunkSize;
    const int64_t piece = std::min<int64_t>(kChunkSize - offset, count - done);
    std::memcpy(chunks_[static_cast<size_t>(at / kChunkSize)].get() + offset, source + done,
                static_cast<size_t>(piece));
    done += piece;
  }
  // A write inside the file leaves size_ alone; one past its end extends size_ to the write's end.
  size_ = std::max(size_, end);
  Touch();
  return count;
}

int64_t TKDBMemoryFile::AllocatedSize() {
  std::lock_guard guard(section_);
  return static_cast<int64_t>(chunks_.size()) * kChunkSize;
}

int64_t TKDBMemoryFile::SizeLimit() const {
  return std::max(manager_.MaxRowFileSize(), manager_.MaxFileSize());
}

void TKDBMemoryFile::Reserve(int64_t size) {
  // Rounds up to whole chunks: 20,010 bytes need (20,010 + 16,383) / 16,384 = 2 chunks.
  const auto needed = static_cast<size_t>((size + kChunkSize - 1) / kChunkSize);
  if (needed <= chunks_.size()) return;
  chunks_.reserve(needed);
  while (chunks_.size() < needed) chunks_.push_back(std::make_unique<uint8_t[]>(kChunkSize));  // zeroed
}

void TKDBMemoryFile::Cut(int64_t size) {
  const auto kept = static_cast<size_t>((size + kChunkSize - 1) / kChunkSize);
  // The tail of the last kept chunk must read as zeros when the file grows again.
  const int64_t offset = size % kChunkSize;
  // Cutting to 20,010 keeps 2 chunks and zeroes bytes 3,626 to 16,383 of chunk 1; the kept <= size
  // check skips the zeroing when that chunk was never allocated.
  if (offset != 0 && kept <= chunks_.size()) {
    std::memset(chunks_[kept - 1].get() + offset, 0, static_cast<size_t>(kChunkSize - offset));
  }
  if (kept < chunks_.size()) chunks_.resize(kept);
}

// A coarse real-time clock: cheaper to read, but only as fine as the kernel tick.
void TKDBMemoryFile::Touch() { clock_gettime(CLOCK_REALTIME_COARSE, &modified_); }

std::unique_ptr<TKDBFile> TKDBMemoryFileManager::CreateFileObject() {
  return std::make_unique<TKDBMemoryFile>(*this);
}

}  // namespace kdb
