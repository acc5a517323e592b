// Maintenance of a table file: old copies, deleting and renaming, emptying, backup and restore in
// chunks, and verification of the header.
#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "files/kdbfilemgr.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdbcompressmgr.h"
#include "frame/kdberror.h"
#include "manager/kdbsettings.h"
#include "storage/kdbtablefile.h"

namespace kdb {

namespace {

// A compressed chunk is never longer than this: deflate's worst case for 65,536 bytes is 65,569.
constexpr int32_t kMaxCompressedChunk = TKDBTableFileManager::kBackupChunkSize + 1024;

// The failure of a backup or restore step, raised as the operation's error with `text`.
[[noreturn]] void RaiseStep(TKDBErrorTemplate which, const TKDBTableFileManager& file, const std::string& text) {
  // Raises the operation's error (1300 for backup, 1301 for restore) with the table's kind and
  // name and `text` as the reason.
  RaiseError(which, {file.TableKind(), file.TableName(), text});
}

// Runs a backup or restore body: its own failures pass as they are, any other becomes "Unknown error
// occurred with the file %s (%s)".
template <typename Body>
bool RunStep(TKDBErrorTemplate which, const TKDBTableFileManager& file, Body&& body) {
  // Filled by either catch so that one RaiseStep after both can wrap the failure.
  std::string reason;
  try {
    return body();
  } catch (const EKDBException& error) {
    // An error already carrying the operation's own code, such as one from RaiseStep inside the
    // body, is rethrown unchanged; any other engine error (a 601 corruption, say) becomes the
    // reason text of a wrapped 1300 or 1301.
    if (error.ErrorCode() == ErrorCodeOf(which)) throw;
    reason = error.ErrorMessage();
  } catch (const std::exception& error) {
    reason = error.what();
  }
  RaiseStep(which, file, "Unknown error occurred with the file " + file.FileName() + " (" + reason + ")");
}

int32_t Percent(const TKDBBackupProgress& progress) {
  // With nothing to count, progress reads as complete rather than dividing by zero.
  if (progress.total <= 0) return 100;
  // Rounded to the nearest whole percent: 1 of 3 bytes done gives 33.33, so 33.
  const double percent = std::round(static_cast<double>(progress.done) * 100.0 / static_cast<double>(progress.total));
  return static_cast<int32_t>(std::clamp(percent, 0.0, 100.0));
}

}  // namespace

// --- Reporting ---

void TKDBTableFileManager::ReportStatus(const std::string& text) const {
  // Without a session, status text goes nowhere.
  if (table_.session != nullptr) table_.session->Status(text);
}

bool TKDBTableFileManager::ReportProgress(int32_t percent) const {
  // Without a session there is nobody to ask for a stop, so the operation goes on.
  return table_.session == nullptr || table_.session->Progress(percent);
}

void TKDBTableFileManager::ReportFinding(TKDBVerifyResult& result, const std::string& finding, bool fixed) {
  ++result.found;
  if (fixed) ++result.fixed;
  // A finding counts once in `found` and, when `fixed`, once more in `fixed`, then goes to the
  // session as one status line.
  ReportStatus("Verification error for the " + TableKind() + " " + TableName() + " file " + file_name_ + " (" +
               finding + ") - " + (fixed ? "Fixed" : "Not Fixed"));
}

bool TKDBTableFileManager::WalkFreeList(TKDBVerifyResult& result, bool repair, std::vector<int32_t>& owner,
                                        int32_t unvisited, int32_t free_mark) {
  const std::string unit = UnitName();
  // Index 0 of `owner` is unused because block 0 does not exist, so the highest block it can mark
  // is size - 1.
  const auto blocks = static_cast<int32_t>(owner.size()) - 1;
  int32_t current = FreeListHead();
  while (current != 0) {
    const std::string pointer = " pointer (" + std::to_string(current) + ")";
    // A link of 0 ends the loop, so only a negative value or one past the last block lands here.
    if (current < 0 || current > blocks) {
      ReportFinding(result, "Invalid next free " + unit + pointer, repair);
      return false;
    }
    // Any mark other than `unvisited`, whether set earlier in this walk or by the caller, means
    // the list loops back or crosses blocks already accounted for.
    if (owner[static_cast<size_t>(current)] != unvisited) {
      ReportFinding(result, "Recursive next " + unit + pointer, repair);
      return false;
    }
    // The guard pins the block only for this iteration; it is released when the loop body ends,
    // after its link has been read.
    TKDBBlockUse<TKDBTableFileBuffer> block = Use<TKDBTableFileBuffer>(current);
    if (!IsFreeBlock(*block)) {
      ReportFinding(result, "Invalid next free " + unit + pointer, repair);
      return false;
    }
    owner[static_cast<size_t>(current)] = free_mark;
    current = block->Link();
  }
  return true;
}

int32_t TKDBTableFileManager::BlocksOnDisk() const {
  // Integer division drops a partial block at the end: with data start 16,384, block size 4,096
  // and size 26,384, (10,000 / 4,096) gives 2.
  const int64_t blocks = (stream_->GetSize() - DataStart()) / BlockSize();
  // A file shorter than its data start yields 0; the upper bound keeps blocks + 1 within a 32-bit
  // block number.
  return static_cast<int32_t>(std::clamp<int64_t>(blocks, 0, kMaxCounter - 1));
}

// --- Old copies, deleting and renaming ---

std::string TKDBTableFileManager::OldCopyName() const { return file_name_ + std::string(kReplacedFileExtension); }

void TKDBTableFileManager::KeepOldCopy() {
  TKDBFileManager& files = *table_.files;
  const std::string old_copy = OldCopyName();
  // Only one old copy is kept, so an existing one is removed first.
  if (files.FileExists(old_copy)) files.DeleteFile(old_copy);
  if (!IsOpen()) {
    files.RenameFile(file_name_, old_copy);
    return;
  }
  // Pending writes are flushed so the byte copy below holds the table as this manager sees it.
  WriteHeaderAndFlush(false);
  std::unique_ptr<TKDBFileStream> target = files.CreateFile(old_copy, false, false, false);
  stream_->SetPosition(0);
  target->CopyFrom(*stream_, stream_->GetSize());
  target->Flush();
}

void TKDBTableFileManager::RestoreOldCopy() {
  TKDBFileManager& files = *table_.files;
  const std::string old_copy = OldCopyName();
  if (!IsOpen()) {
    // The current file is removed first so the rename does not collide with it.
    if (files.FileExists(file_name_)) files.DeleteFile(file_name_);
    files.RenameFile(old_copy, file_name_);
    return;
  }
  // Cached blocks belong to the content being replaced, so all of them are dropped, dirty ones
  // included, and a pending cut-back from Empty is forgotten.
  DropCache(false);
  truncate_pending_ = false;
  std::unique_ptr<TKDBFileStream> source = files.OpenFile(old_copy, false, false, true);
  stream_->SetPosition(0);
  stream_->CopyFrom(*source, source->GetSize());
  // The file takes the old copy's exact length, losing any blocks it had beyond it.
  stream_->SetSize(source->GetSize());
  std::lock_guard guard(File().Section());
  // The header is read and validated again while the file's section is held, so the manager's
  // figures match the restored bytes.
  ReadHeader(true);
}

void TKDBTableFileManager::DeleteOldCopy() {
  const std::string old_copy = OldCopyName();
  if (table_.files->FileExists(old_copy)) table_.files->DeleteFile(old_copy);
}

void TKDBTableFileManager::DeleteFile() {
  if (table_.files->FileExists(file_name_)) table_.files->DeleteFile(file_name_);
}

void TKDBTableFileManager::RenameFile(const std::string& new_table_name) {
  const std::string new_name = table_.FileName(kind_, new_table_name);
  table_.files->RenameFile(file_name_, new_name);
  // The manager's name changes only after the rename call returns.
  file_name_ = new_name;
}

void TKDBTableFileManager::Empty() {
  DropCache(false);
  StartHeader(true);
  // The file is not shortened here; the next flush cuts it to its data start.
  truncate_pending_ = true;
}

// --- Backup and restore ---

bool TKDBTableFileManager::Backup(TKDBStream& target, TKDBCompressionManager& compression, int32_t level,
                                  TKDBBackupProgress& progress) {
  // Every chunk is read straight from the file, so the flush first puts pending blocks and the
  // header on disk.
  return RunStep(emBackup, *this, [&] {
    WriteHeaderAndFlush(false);
    const std::string read_error = "Error reading the file " + file_name_;
    const std::string write_error = "Error writing the file " + file_name_ + " to the backup";
    const int64_t size = stream_->GetSize();
    std::vector<uint8_t> chunk(static_cast<size_t>(kBackupChunkSize));
    // The level is set once for all chunks; `packed` is reused and emptied per chunk.
    if (level > 0) compression.SetLevel(level);
    TKDBMemoryStream packed;
    for (int64_t offset = 0; offset < size;) {
      // The last chunk is shorter: a 70,000-byte file gives chunks of 65,536 and 4,464 bytes.
      const int32_t wanted = static_cast<int32_t>(std::min<int64_t>(kBackupChunkSize, size - offset));
      stream_->SetPosition(offset);
      if (stream_->Read(chunk.data(), wanted) != wanted) RaiseStep(emBackup, *this, read_error);
      const uint8_t* bytes = chunk.data();
      int32_t length = wanted;
      if (level > 0) {
        TKDBMemoryStream plain(chunk.data(), wanted);
        packed.SetSize(0);
        compression.Compress(plain, packed);
        bytes = packed.Data();
        length = static_cast<int32_t>(packed.GetSize());
      }
      // Each chunk is its 32-bit length followed by that many bytes; without compression the
      // length equals the bytes read.
      if (target.Write(&length, sizeof length) != sizeof length || target.Write(bytes, length) != length) {
        RaiseStep(emBackup, *this, write_error);
      }
      offset += wanted;
      progress.done += wanted;
      // A stop request ends the backup here, before the closing 0 is written.
      if (!ReportProgress(Percent(progress))) return false;
    }
    const int32_t end = 0;
    if (target.Write(&end, sizeof end) != sizeof end) RaiseStep(emBackup, *this, write_error);
    return true;
  });
}

bool TKDBTableFileManager::Restore(TKDBStream& source, TKDBCompressionManager& compression, bool compressed,
                                   TKDBBackupProgress& progress) {
  return RunStep(emRestore, *this, [&] {
    const std::string read_error = "Error reading the file " + file_name_ + " from the backup";
    const std::string write_error = "Error writing the backup to the file " + file_name_;
    // The restored bytes replace everything, so the whole cache goes and no emptying or header
    // write is left to run over them.
    DropCache(false);
    truncate_pending_ = false;
    header_modified_ = false;
    std::vector<uint8_t> raw;
    TKDBMemoryStream unpacked;
    int64_t offset = 0;
    while (true) {
      int32_t length = 0;
      if (source.Read(&length, sizeof length) != sizeof length) RaiseStep(emRestore, *this, read_error);
      if (length == 0) break;
      // A compressed chunk may exceed 65,536 bytes by up to 1,024; plain chunks may not.
      if (length < 0 || length > (compressed ? kMaxCompressedChunk : kBackupChunkSize)) {
        RaiseStep(emRestore, *this, read_error);
      }
      raw.resize(static_cast<size_t>(length));
      if (source.Read(raw.data(), length) != length) RaiseStep(emRestore, *this, read_error);
      const uint8_t* bytes = raw.data();
      int32_t count = length;
      if (compressed) {
        // A chunk inflates to at most a chunk: damaged bytes cannot ask for more.
        TKDBMemoryStream packed(raw.data(), length);
        unpacked.SetSize(0);
        try {
          compression.Decompress(packed, unpacked, kBackupChunkSize);
        } catch (const EKDBException& error) {
          // Only a failed inflate becomes a read error of the restore; other engine errors pass on
          // to RunStep.
          if (error.ErrorCode() != ErrorCodeOf(emUncompress)) throw;
          RaiseStep(emRestore, *this, read_error);
        }
        bytes = unpacked.Data();
        count = static_cast<int32_t>(unpacked.GetSize());
      }
      stream_->SetPosition(offset);
      if (stream_->Write(bytes, count) != count) RaiseStep(emRestore, *this, write_error);
      offset += count;
      progress.done += count;
      if (!ReportProgress(Percent(progress))) return false;
    }
    // The file ends exactly where the last chunk ended, dropping any older tail.
    stream_->SetSize(offset);
    std::lock_guard guard(File().Section());
    ReadHeader(true);
    return true;
  });
}

// --- Verification ---

TKDBVerifyResult TKDBTableFileManager::Verify(bool repair) {
  TKDBVerifyResult result;
  VerifyHeader(repair, result);
  VerifyBlocks(repair, result);
  // The forced flush writes the header that VerifyHeader marked modified, together with any blocks
  // the subclass repaired.
  if (repair && result.fixed > 0) WriteHeaderAndFlush(true);
  return result;
}

void TKDBTableFileManager::VerifyHeader(bool repair, TKDBVerifyResult& result) {
  const std::string unit = UnitName();
  // Both texts are built before any repair, so findings quote the values as found.
  const std::string total_text = "Invalid total " + unit + " count (" + std::to_string(next_block_ - 1) + ")";
  const std::string free_text = "Invalid free " + unit + " list pointer (" + std::to_string(free_head_) + ")";
  bool header_fixed = false;
  if (write_in_progress_) {
    ReportFinding(result, "Write interrupted", repair);
    header_fixed = repair;
  }
  const int64_t size = stream_->GetSize();
  const int64_t start = DataStart();
  int32_t blocks = 0;
  if (size > start) {
    if ((size - start) % BlockSize() != 0) {
      ReportFinding(result, "Invalid " + unit + " boundary detected", repair);
      // The partial block at the end is cut off, rounding the size down to whole blocks.
      if (repair) stream_->SetSize(start + (size - start) / BlockSize() * BlockSize());
    }
    blocks = BlocksOnDisk();
  }
  if (next_block_ - 1 != blocks) {
    ReportFinding(result, total_text, repair);
    // The header's count is made to match the blocks that are really on disk.
    if (repair) next_block_ = blocks + 1;
    header_fixed = header_fixed || repair;
  }
  // 0 means an empty list; checked against next_block_ after a possible repair above.
  if (free_head_ < 0 || free_head_ >= next_block_) {
    ReportFinding(result, free_text, repair);
    if (repair) free_head_ = 0;
    header_fixed = header_fixed || repair;
  }
  // The flag is cleared, and the header is marked to be written and the cache dropped so that no
  // block read under the old figures survives; e.g. three blocks on disk and a header claiming ten
  // gives next block 4 and disk next block 4.
  if (header_fixed) {
    write_in_progress_ = false;
    header_modified_ = true;
    DropCache(false);
    disk_next_block_ = std::min(next_block_, blocks + 1);
  }
}

}  // namespace kdb
