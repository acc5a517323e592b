// TKDBFile (the parts shared by disk and memory files) and TKDBFileStream.
#include <limits>
#include <mutex>

#include "files/kdbfilemgr.h"

namespace kdb {

TKDBFile::TKDBFile(TKDBFileManager& manager) : manager_(manager) {}

TKDBFile::~TKDBFile() = default;

void TKDBFile::Close() {
  std::lock_guard guard(section_);
  // The guard keeps the count from going below zero when Close is called more often than streams
  // were opened.
  if (open_count_ > 0) --open_count_;
}

bool TKDBFile::LockRange(int64_t offset, int64_t length) {
  std::lock_guard guard(section_);
  // Add refuses a range that overlaps one already locked, and this returns false.
  return locks_.Add(offset, length);
}

bool TKDBFile::UnlockRange(int64_t offset, int64_t /*length*/) {
  std::lock_guard guard(section_);
  // A lock is identified by its start alone; the length is not checked. The result is false when
  // no lock starts at `offset`.
  return locks_.Remove(offset).has_value();
}

std::vector<TKDBFileLock> TKDBFile::Locks() {
  std::lock_guard guard(section_);
  // The caller gets a copy taken under the section, so it stays valid after later locks and
  // unlocks.
  return locks_.Locks();
}

std::unique_ptr<TKDBFileStream> TKDBFile::NewStream(bool read_only) {
  std::lock_guard guard(section_);
  // The stream is read-only when the caller asks for it or when the file itself is read-only.
  std::unique_ptr<TKDBFileStream> stream = manager_.CreateFileStream(*this, read_only || read_only_);
  // Each stream counts as one open. Its destructor hands the file back to ReleaseFile, which
  // undoes this.
  ++open_count_;
  return stream;
}

void TKDBFile::SetFlags(bool exclusive, bool hidden, bool temporary, TKDBFilePrivacy privacy) {
  exclusive_ = exclusive;
  hidden_ = hidden;
  temporary_ = temporary;
  privacy_ = privacy;
}

TKDBFileStream::TKDBFileStream(TKDBFile& file, bool read_only)
    : file_(file), exclusive_(file.IsExclusive()), read_only_(read_only) {}

// The manager decrements the file's open count and, on the last close, may delete a temporary file
// or unlist the object.
TKDBFileStream::~TKDBFileStream() { file_.Manager().ReleaseFile(file_); }

int64_t TKDBFileStream::GetSize() const { return file_.GetSize(); }

void TKDBFileStream::SetSize(int64_t size) {
  CheckWritable();
  file_.SetSize(size);
}

int64_t TKDBFileStream::Seek(int64_t offset, TKDBSeekOrigin origin) {
  int64_t base = 0;
  if (origin == soCurrent) base = position_;
  if (origin == soEnd) base = file_.GetSize();
  int64_t result = 0;
  // The sum saturates instead of wrapping. For example, soEnd on a file of 10 bytes with offset
  // INT64_MAX gives INT64_MAX.
  if (__builtin_add_overflow(base, offset, &result)) {
    result = offset > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  position_ = result;
  return position_;
}

int32_t TKDBFileStream::Read(void* buffer, int32_t count) {
  const int32_t done = file_.Read(position_, buffer, count);
  // A count of zero or below from the file counts as nothing read, and the position stays where it
  // was.
  if (done <= 0) return 0;
  position_ += done;
  return done;
}

int32_t TKDBFileStream::Write(const void* buffer, int32_t count) {
  CheckWritable();
  const int32_t done = file_.Write(position_, buffer, count);
  if (done <= 0) return 0;
  position_ += done;
  return done;
}

void TKDBFileStream::Flush() { file_.Flush(); }

void TKDBFileStream::CheckWritable() const {
  // The manager's raise helpers all end in Fail, which always throws, so no write follows on a
  // read-only stream.
  if (read_only_) file_.Manager().RaiseAccessDenied(file_.Name());
}

}  // namespace kdb
