// Memory files: files that live only in this process, kept by a memory file manager.
//
// A memory file's content is a list of 16,384-byte chunks. Every chunk up to the logical size is
// allocated, so the allocated size is the logical size rounded up to whole chunks (a write at 20,000 of
// 10 bytes into an empty file gives size 20,010 and 32,768 bytes allocated). Bytes between the logical
// size and the end of the last chunk are kept zero, so a file extended by a write past its end or by
// SetSize reads zeros in the gap.
// Memory files stay listed after their last stream is released (the list is the storage); a name that
// is not listed does not exist. Locks use the in-process lock list only.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "files/kdbfilemgr.h"

namespace kdb {

class TKDBMemoryFile : public TKDBFile {
 public:
  static constexpr int32_t kChunkSize = 16384;

  explicit TKDBMemoryFile(TKDBFileManager& manager);

  int64_t GetSize() override;
  // Raises error 600 for a negative size or one beyond the manager's largest file size.
  void SetSize(int64_t size) override;
  int64_t CreatedAt() override;
  int64_t ModifiedAt() override;
  std::unique_ptr<TKDBFileStream> Create() override;
  std::unique_ptr<TKDBFileStream> Open(bool read_only) override;
  void Rename(const std::string& new_name) override;
  void Delete() override;
  void Flush() override {}
  int32_t Read(int64_t position, void* buffer, int32_t count) override;
  // Returns -1, changing nothing visible, when the end would pass the manager's largest file size or
  // memory runs out.
  int32_t Write(int64_t position, const void* buffer, int32_t count) override;

  // Bytes held by the chunks: always a multiple of kChunkSize.
  int64_t AllocatedSize();

 private:
  using Chunk = std::unique_ptr<uint8_t[]>;

  // Largest size the file may reach: the larger of the manager's two limits.
  int64_t SizeLimit() const;
  // requires: section held. Allocates zeroed chunks until `size` bytes are covered.
  void Reserve(int64_t size);
  // requires: section held. Zeroes bytes size..end of its chunk and frees the chunks past it.
  void Cut(int64_t size);
  void Touch();

  std::vector<Chunk> chunks_;
  int64_t size_ = 0;  // logical size
  struct timespec created_ {};
  struct timespec modified_ {};
};

class TKDBMemoryFileManager : public TKDBFileManager {
 public:
  std::unique_ptr<TKDBFile> CreateFileObject() override;
};

}  // namespace kdb
