/*
 * Describes the files of a store folder as plain, backup or update files and serializes those
 * descriptions. ListStoreFolder finds the names that match a mask, and DescribeStoreFile reads
 * each backup or update header, chosen by extension. It falls back to a plain entry when the
 * header does not read or carries another signature. WriteTo and ReadFrom give each description a
 * layout that depends on its kind, and the list functions prefix the descriptions with a count.
 * ReadFrom checks the remaining length before each field, so a short stream fails instead of
 * yielding defaults.
 */
#include "storage/kdbstorefile.h"

#include <algorithm>
#include <memory>

#include "files/kdbfilemgr.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "manager/kdbsettings.h"
#include "storage/kdbbackupfile.h"

namespace kdb {

namespace {

// Whether `name` ends with the extension `extension` (".KDBBkp"), ignoring case.
bool HasExtension(const std::string& name, const std::string& extension) {
  // The name must be longer than the extension, so a file named just the extension does not match.
  return !extension.empty() && name.size() > extension.size() &&
         SameText(name.substr(name.size() - extension.size()), extension);
}

std::vector<std::string> TableEntries(const std::vector<TKDBBackupTableEntry>& tables) {
  std::vector<std::string> entries;
  // Each table becomes "name<TAB>size".
  for (const TKDBBackupTableEntry& table : tables) entries.push_back(table.name + "\t" + std::to_string(table.size));
  return entries;
}

// Fills `file` from a backup header; false when the header does not read or was written by an engine
// with another signature.
bool DescribeBackup(TKDBFileStream& stream, const TKDBEngineManagerSettings& settings, TKDBStoreFile& file) {
  TKDBBackupHeader header;
  // A mismatched signature is treated like an unreadable header, so the file is listed as plain.
  if (!header.Read(stream) || !(header.signature == settings.SignatureDigest())) return false;
  file.kind = sfBackup;
  file.description = header.description;
  file.database_name = header.database_name;
  file.database_path = header.database_path;
  file.created_on = header.created_on;
  file.created_by = header.config_name;
  file.compression_level = header.compression_level;
  file.includes_catalog = header.includes_catalog;
  // The catalog's streamed form begins with its format version.
  if (header.includes_catalog && header.catalog.size() >= sizeof(int64_t)) {
    TKDBMemoryStream catalog;
    catalog.Write(header.catalog.data(), sizeof(int64_t));
    catalog.SetPosition(0);
    file.catalog_version = catalog.ReadInt64();
  }
  file.tables = TableEntries(header.tables);
  return true;
}

// Works like DescribeBackup but fills no compression level or catalog fields.
bool DescribeUpdate(TKDBFileStream& stream, const TKDBEngineManagerSettings& settings, TKDBStoreFile& file) {
  TKDBUpdateFileHeader header;
  if (!header.Read(stream) || !(header.signature == settings.SignatureDigest())) return false;
  file.kind = sfUpdate;
  file.description = header.description;
  file.database_name = header.database_name;
  file.database_path = header.database_path;
  file.created_on = header.created_on;
  file.created_by = header.config_name;
  file.tables = TableEntries(header.tables);
  return true;
}

}  // namespace

void TKDBStoreFile::WriteTo(TKDBMemoryStream& stream) const {
  // Plain files write only kind, name, created, size and modified. Other kinds add database,
  // creator and compression, backups add the catalog fields, and both end with the table entries.
  // ReadFrom must follow the same order.
  stream.WriteInt32(kind);
  stream.WriteString(name);
  if (kind == sfPlain) {
    stream.WriteInt64(created_on);
    stream.WriteInt64(size);
    stream.WriteInt64(modified_on);
    return;
  }
  stream.WriteString(database_name);
  stream.WriteString(database_path);
  stream.WriteInt64(created_on);
  stream.WriteString(created_by);
  stream.WriteInt32(compression_level);
  stream.WriteInt64(size);
  stream.WriteInt64(modified_on);
  if (kind == sfBackup) {
    stream.WriteBoolean(includes_catalog);
    stream.WriteInt64(catalog_version);
  }
  stream.WriteInt32(static_cast<int32_t>(tables.size()));
  for (const std::string& table : tables) stream.WriteString(table);
}

bool TKDBStoreFile::ReadFrom(TKDBMemoryStream& stream) {
  // Every field is checked against what is left, so that a short stream never reads as zeros.
  const auto left = [&](int64_t bytes) { return stream.GetSize() - stream.GetPosition() >= bytes; };
  // Peeks at the 32-bit length and seeks back so that ReadString sees it again. A length of 10
  // needs 14 bytes left, and a negative length fails.
  const auto text = [&](std::string& value) {
    if (!left(4)) return false;
    const int32_t length = stream.ReadInt32();
    stream.Seek(-4, soCurrent);
    if (length < 0 || !left(4 + int64_t{length})) return false;
    value = stream.ReadString();
    return true;
  };
  *this = TKDBStoreFile();
  if (!left(4)) return false;
  kind = stream.ReadInt32();
  // An unknown kind fails before anything else is read.
  if (kind < sfPlain || kind > sfUpdate || !text(name)) return false;
  if (kind == sfPlain) {
    if (!left(24)) return false;
    created_on = stream.ReadInt64();
    size = stream.ReadInt64();
    modified_on = stream.ReadInt64();
    return true;
  }
  if (!text(database_name) || !text(database_path) || !left(8)) return false;
  created_on = stream.ReadInt64();
  // The 20 bytes are the 4-byte compression level plus two 8-byte times.
  if (!text(created_by) || !left(4 + 16)) return false;
  compression_level = stream.ReadInt32();
  size = stream.ReadInt64();
  modified_on = stream.ReadInt64();
  if (kind == sfBackup) {
    // The 9 bytes are the boolean byte plus the 8-byte catalog version.
    if (!left(9)) return false;
    includes_catalog = stream.ReadBoolean();
    catalog_version = stream.ReadInt64();
  }
  if (!left(4)) return false;
  const int32_t count = stream.ReadInt32();
  // Every entry takes at least its length: the count is checked before it sizes anything.
  if (count < 0 || !left(int64_t{count} * 4)) return false;
  tables.resize(static_cast<size_t>(count));
  for (std::string& table : tables) {
    if (!text(table)) return false;
  }
  return true;
}

void WriteStoreFileList(TKDBMemoryStream& stream, const std::vector<TKDBStoreFile>& files) {
  stream.WriteInt32(static_cast<int32_t>(files.size()));
  for (const TKDBStoreFile& file : files) file.WriteTo(stream);
}

bool ReadStoreFileList(TKDBMemoryStream& stream, std::vector<TKDBStoreFile>& files) {
  files.clear();
  if (stream.GetSize() - stream.GetPosition() < 4) return false;
  const int32_t count = stream.ReadInt32();
  // The smallest file takes 4 + 4 + 24 bytes.
  if (count < 0 || int64_t{count} * 32 > stream.GetSize() - stream.GetPosition()) return false;
  files.resize(static_cast<size_t>(count));
  // all_of stops at the first entry that fails to read, and the call returns false.
  return std::all_of(files.begin(), files.end(), [&](TKDBStoreFile& file) { return file.ReadFrom(stream); });
}

TKDBStoreFile DescribeStoreFile(TKDBFileManager& files, const std::string& folder, const std::string& name,
                                const TKDBEngineManagerSettings& settings) {
  const std::string path = folder + name;
  std::unique_ptr<TKDBFileStream> stream = files.OpenFile(path, false, false, true);
  TKDBStoreFile file;
  file.name = name;
  // The size and modified time are taken before the header is parsed, so they stay valid even when
  // the file falls back to plain.
  file.size = stream->GetSize();
  file.modified_on = files.FileModifiedAt(path);
  bool described = false;
  try {
    // Only names with the backup or update extension are parsed; all others stay plain.
    if (HasExtension(name, settings.BackupExtension())) {
      described = DescribeBackup(*stream, settings, file);
    } else if (HasExtension(name, settings.UpdateExtension())) {
      described = DescribeUpdate(*stream, settings, file);
    }
  } catch (const EKDBException&) {
    // A header that cannot be read lists the file as a plain one.
  }
  if (described) return file;
  // A fresh plain entry discards anything a partly read header filled in and takes its creation
  // time from the file system.
  TKDBStoreFile plain;
  plain.name = name;
  plain.size = file.size;
  plain.modified_on = file.modified_on;
  plain.created_on = files.FileCreatedAt(path);
  return plain;
}

std::vector<TKDBStoreFile> ListStoreFolder(TKDBFileManager& files, const std::string& folder, const std::string& mask,
                                           const TKDBEngineManagerSettings& settings) {
  std::vector<std::string> names;
  files.FindFiles(folder + mask, true, names);
  std::vector<TKDBStoreFile> listed;
  for (const std::string& name : names) {
    try {
      // DescribeStoreFile may throw while opening a file; such a file is skipped rather than
      // ending the listing.
      listed.push_back(DescribeStoreFile(files, folder, name, settings));
    } catch (const EKDBException&) {
      // A file that cannot be opened (gone meanwhile, no access) is left out.
    }
  }
  return listed;
}

}  // namespace kdb
