/*
 * Serializes and parses the headers of backup files and update files, and lists which of a table's
 * files a backup covers. TBytesOut appends little-endian integers and length-prefixed texts, and
 * TBytesIn reads them back, checking each read against the bytes left. Write puts the encoded
 * header after a 4-byte length. Both header readers go through ReadHeaderBytes, which bounds that
 * length before it reads the body. They then decode the fields in the order Encode writes them and
 * require every byte to be consumed.
 */
#include "storage/kdbbackupfile.h"

#include "files/kdbfilemgr.h"
#include "frame/kdbcommon/kdbstream.h"
#include "storage/kdbblob.h"
#include "storage/kdbindex.h"
#include "storage/kdbrowset.h"
#include "storage/kdbtablestorage.h"

namespace kdb {

namespace {

class TBytesOut {
 public:
  explicit TBytesOut(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // Writes the value low byte first in width bytes; for example, Unsigned(0x0102, 4) appends 02 01
  // 00 00.
  void Unsigned(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void Raw(const uint8_t* data, size_t count) { bytes_.insert(bytes_.end(), data, data + count); }
  // A text is a 4-byte length followed by its raw bytes, with no terminator.
  void Text(const std::string& text) {
    Unsigned(static_cast<uint32_t>(text.size()), 4);
    Raw(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

 private:
  std::vector<uint8_t>& bytes_;
};

// Reads from the header bytes; every read is checked against what is left.
class TBytesIn {
 public:
  explicit TBytesIn(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  // When too few bytes are left, the read fails before at_ moves.
  bool Unsigned(uint64_t& value, int width) {
    if (Left() < static_cast<size_t>(width)) return false;
    value = 0;
    for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes_[at_++]) << (8 * i);
    return true;
  }
  bool Int32(int32_t& value) {
    uint64_t raw = 0;
    if (!Unsigned(raw, 4)) return false;
    // The low 32 bits are reinterpreted as signed, so the bytes FF FF FF FF read as -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(raw));
    return true;
  }
  bool Int64(int64_t& value) {
    uint64_t raw = 0;
    if (!Unsigned(raw, 8)) return false;
    value = static_cast<int64_t>(raw);
    return true;
  }
  bool Raw(uint8_t* data, size_t count) {
    if (Left() < count) return false;
    for (size_t i = 0; i < count; ++i) data[i] = bytes_[at_++];
    return true;
  }
  bool Bytes(std::vector<uint8_t>& data) {
    int32_t length = 0;
    // A negative length fails, and so does a length longer than what is left; both are rejected
    // before any copying.
    if (!Int32(length) || length < 0 || static_cast<size_t>(length) > Left()) return false;
    const auto from = bytes_.begin() + static_cast<std::ptrdiff_t>(at_);
    data.assign(from, from + length);
    at_ += static_cast<size_t>(length);
    return true;
  }
  bool Text(std::string& text) {
    std::vector<uint8_t> data;
    if (!Bytes(data)) return false;
    text.assign(data.begin(), data.end());
    return true;
  }
  size_t Left() const { return bytes_.size() - at_; }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t at_ = 0;
};

}  // namespace

// The rowset and index managers are always listed; the blob manager is listed only when the
// table's blob file exists.
std::vector<std::unique_ptr<TKDBTableFileManager>> BackupTableFiles(TKDBTableStorage& storage) {
  std::vector<std::unique_ptr<TKDBTableFileManager>> files;
  files.push_back(std::make_unique<TKDBRowsetManager>(storage));
  files.push_back(std::make_unique<TKDBIndexManager>(storage));
  if (storage.files->FileExists(storage.FileName(tfBlobs))) files.push_back(std::make_unique<TKDBBlobManager>(storage));
  return files;
}

int64_t BackupTableFilesSize(const TKDBTableStorage& storage) {
  int64_t total = 0;
  // Adds the sizes of whichever of the rows, indexes and blobs files exist; a missing file adds
  // nothing.
  for (TKDBTableFileKind kind : {tfRows, tfIndexes, tfBlobs}) {
    if (storage.files->FileExists(storage.FileName(kind))) total += storage.files->FileSize(storage.FileName(kind));
  }
  return total;
}

// The field order here must match TKDBBackupHeader::Read: signature, description, database name,
// database path, 8-byte created_on, config name, 4-byte compression level, 1-byte catalog flag,
// length-prefixed catalog, table count, then for each table its name, structure number, offset and
// size.
std::vector<uint8_t> TKDBBackupHeader::Encode() const {
  std::vector<uint8_t> bytes;
  TBytesOut out(bytes);
  out.Raw(signature.Bytes().data(), TKDBDigest::kSize);
  out.Text(description);
  out.Text(database_name);
  out.Text(database_path);
  out.Unsigned(static_cast<uint64_t>(created_on), 8);
  out.Text(config_name);
  out.Unsigned(static_cast<uint32_t>(compression_level), 4);
  out.Unsigned(includes_catalog ? 1 : 0, 1);
  out.Unsigned(static_cast<uint32_t>(catalog.size()), 4);
  out.Raw(catalog.data(), catalog.size());
  out.Unsigned(static_cast<uint32_t>(tables.size()), 4);
  for (const TKDBBackupTableEntry& table : tables) {
    out.Text(table.name);
    out.Unsigned(static_cast<uint32_t>(table.structure_number), 4);
    out.Unsigned(static_cast<uint64_t>(table.offset), 8);
    out.Unsigned(static_cast<uint64_t>(table.size), 8);
  }
  return bytes;
}

// The whole header is encoded just to measure it, plus the 4-byte length that Write puts in front.
int64_t TKDBBackupHeader::WrittenSize() const { return 4 + static_cast<int64_t>(Encode().size()); }

bool TKDBBackupHeader::Write(TKDBStream& target) const {
  const std::vector<uint8_t> bytes = Encode();
  std::vector<uint8_t> length;
  TBytesOut(length).Unsigned(static_cast<uint32_t>(bytes.size()), 4);
  const int32_t count = static_cast<int32_t>(bytes.size());
  // The result is true only when both the length and the body are written in full.
  return target.Write(length.data(), 4) == 4 && target.Write(bytes.data(), count) == count;
}

namespace {

// The header bytes after their int32 length; false when the length is out of range or the stream
// holds fewer bytes. The announced length must fit the file before it sizes the buffer.
bool ReadHeaderBytes(TKDBStream& source, std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> length_bytes(4);
  if (source.Read(length_bytes.data(), 4) != 4) return false;
  int32_t length = 0;
  TBytesIn(length_bytes).Int32(length);
  // The length must be at most kMaxHeaderLength and at most the bytes left in the stream, so a
  // corrupt length fails before it can size the buffer.
  if (length < 0 || length > TKDBBackupHeader::kMaxHeaderLength || length > source.GetSize() - source.GetPosition()) {
    return false;
  }
  bytes.resize(static_cast<size_t>(length));
  return source.Read(bytes.data(), length) == length;
}

}  // namespace

// Returns false on any short read or out-of-range field. Fields decoded before the failure keep
// their new values.
bool TKDBBackupHeader::Read(TKDBStream& source) {
  std::vector<uint8_t> bytes;
  if (!ReadHeaderBytes(source, bytes)) return false;
  TBytesIn in(bytes);
  uint8_t digest[TKDBDigest::kSize];
  if (!in.Raw(digest, sizeof digest)) return false;
  signature.SetBytes(digest);
  uint64_t flag = 0;
  int32_t table_count = 0;
  if (!in.Text(description) || !in.Text(database_name) || !in.Text(database_path) || !in.Int64(created_on) ||
      !in.Text(config_name) || !in.Int32(compression_level) || !in.Unsigned(flag, 1) || flag > 1 ||
      !in.Bytes(catalog) || !in.Int32(table_count)) {
    return false;
  }
  includes_catalog = flag == 1;
  // The compression level must be 0 to 9, and the table count must be 0 to kMaxTables.
  if (compression_level < 0 || compression_level > 9 || table_count < 0 || table_count > kMaxTables) return false;
  tables.clear();
  for (int32_t i = 0; i < table_count; ++i) {
    TKDBBackupTableEntry entry;
    if (!in.Text(entry.name) || !in.Int32(entry.structure_number) || !in.Int64(entry.offset) || !in.Int64(entry.size)) {
      return false;
    }
    if (entry.offset < 0 || entry.size < 0) return false;
    tables.push_back(std::move(entry));
  }
  // Leftover bytes after the last table entry make the header invalid.
  return in.Left() == 0;
}

// Uses the same length framing and leading fields. After config_name it has an int32 flags field
// instead of compression and catalog, and its table entries carry no structure number.
bool TKDBUpdateFileHeader::Read(TKDBStream& source) {
  std::vector<uint8_t> bytes;
  if (!ReadHeaderBytes(source, bytes)) return false;
  TBytesIn in(bytes);
  uint8_t digest[TKDBDigest::kSize];
  if (!in.Raw(digest, sizeof digest)) return false;
  signature.SetBytes(digest);
  int32_t table_count = 0;
  if (!in.Text(description) || !in.Text(database_name) || !in.Text(database_path) || !in.Int64(created_on) ||
      !in.Text(config_name) || !in.Int32(flags) || !in.Int32(table_count)) {
    return false;
  }
  if (table_count < 0 || table_count > TKDBBackupHeader::kMaxTables) return false;
  tables.clear();
  for (int32_t i = 0; i < table_count; ++i) {
    TKDBBackupTableEntry entry;
    if (!in.Text(entry.name) || !in.Int64(entry.offset) || !in.Int64(entry.size)) return false;
    if (entry.offset < 0 || entry.size < 0) return false;
    tables.push_back(std::move(entry));
  }
  return in.Left() == 0;
}

}  // namespace kdb
