// The files of a store folder as a listing shows them: plain files, and backup and update files
// recognised by their extension and described from their headers.
//
// Stream form of a store file (little-endian; a string is an int32 length and its bytes):
//   int32 kind, string name;
//   kind 0 (plain): int64 created on, int64 size, int64 modified on;
//   kinds 1 (backup) and 2 (update): string database name, string database path, int64 created on,
//   string created by, int32 compression level, int64 size, int64 modified on; a backup then adds
//   byte includes catalog (0 or 1) and int64 catalog version; both end with int32 count and that many
//   table strings.
// The description is not part of the stream form. A list is an int32 count and that many files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kdb {

class TKDBEngineManagerSettings;
class TKDBFileManager;
class TKDBMemoryStream;

enum TKDBStoreFileKind : int32_t { sfPlain = 0, sfBackup = 1, sfUpdate = 2 };

struct TKDBStoreFile {
  int32_t kind = sfPlain;
  std::string name;  // without folder
  std::string description;
  std::string database_name;
  std::string database_path;
  int64_t created_on = 0;  // plain files: the file's creation time; others: from the header
  // The header's configuration-name slot: the configuration whose engine wrote the file.
  std::string created_by;
  int32_t compression_level = 0;
  int64_t size = 0;
  int64_t modified_on = 0;
  bool includes_catalog = false;
  int64_t catalog_version = 0;  // 1/10,000 units
  // One entry per table: the name, a tab and the total size of its data in the file.
  std::vector<std::string> tables;

  void WriteTo(TKDBMemoryStream& stream) const;
  // False when the stream ends early, the kind is unknown or a count exceeds what is left.
  bool ReadFrom(TKDBMemoryStream& stream);

  bool operator==(const TKDBStoreFile&) const = default;
};

void WriteStoreFileList(TKDBMemoryStream& stream, const std::vector<TKDBStoreFile>& files);
// False when a file of the list does not read or the count exceeds what is left.
bool ReadStoreFileList(TKDBMemoryStream& stream, std::vector<TKDBStoreFile>& files);

// The file `name` of `folder` (ending with '/') classified: a backup or update file (by the
// settings' extensions, ignoring case) whose header reads whole and carries this engine's signature
// is described from its header; anything else, damaged and foreign ones included, is a plain file.
TKDBStoreFile DescribeStoreFile(TKDBFileManager& files, const std::string& folder, const std::string& name,
                                const TKDBEngineManagerSettings& settings);
// Every file of `folder` matching `mask` ('*' and '?'), sorted by name ignoring case; a file that
// cannot be opened is left out.
std::vector<TKDBStoreFile> ListStoreFolder(TKDBFileManager& files, const std::string& folder, const std::string& mask,
                                           const TKDBEngineManagerSettings& settings);

}  // namespace kdb
