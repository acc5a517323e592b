// The header of a database backup file and its byte form.
//
// A backup file (little-endian; a string is a 32-bit length followed by its bytes):
//   int32 n, then n header bytes:
//     16 bytes  MD5 digest of the signature of the engine that wrote it
//     string    description
//     string    database name
//     string    database path (empty for a database without a disk path)
//     int64     time of the backup (engine timestamp)
//     string    configuration name
//     int32     compression level of the chunks (0 = stored as they are)
//     byte      catalog included (0 or 1)
//     int32 c   catalog length, then c bytes of the catalog's streamed form
//     int32 t   table count, then t times: string name, int32 structure number, int64 offset of the
//               table's data in the file, int64 total size of the table's files
//   then each table's data at its offset: per file of the table (rows, indexes, BLOBs when the table
//   has LOB columns) the file's chunk sequence (int32 length + bytes, compressed when the level is
//   above 0, ending with an int32 0).
// The header is written first with offsets 0 and again at the end with the real ones: both forms have
// the same length.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "frame/kdbcommon/kdbdigest.h"

namespace kdb {

class TKDBStream;
class TKDBTableFileManager;
struct TKDBTableStorage;

// The file managers (not yet open) of a table's files in the order a backup holds them: rows,
// indexes, and BLOBs when the table has a BLOB file.
std::vector<std::unique_ptr<TKDBTableFileManager>> BackupTableFiles(TKDBTableStorage& storage);
// Bytes of the files BackupTableFiles names.
int64_t BackupTableFilesSize(const TKDBTableStorage& storage);

struct TKDBBackupTableEntry {
  std::string name;
  int32_t structure_number = 0;
  int64_t offset = 0;
  int64_t size = 0;
};

struct TKDBBackupHeader {
  // Limits a reader holds a file to before it sizes anything from it.
  static constexpr int32_t kMaxTables = 4096;
  static constexpr int32_t kMaxHeaderLength = 256 * 1024 * 1024;

  TKDBDigest signature;
  std::string description;
  std::string database_name;
  std::string database_path;
  int64_t created_on = 0;
  std::string config_name;
  int32_t compression_level = 0;
  bool includes_catalog = false;
  std::vector<uint8_t> catalog;
  std::vector<TKDBBackupTableEntry> tables;

  // The header bytes without the leading length.
  std::vector<uint8_t> Encode() const;
  // Writes the length and the header at the stream's position; false when the stream took less.
  bool Write(TKDBStream& target) const;
  // Reads the length and the header at the stream's position. False when the stream ends early or a
  // length or count in it is out of range; the header is then unspecified.
  bool Read(TKDBStream& source);
  // Bytes Write puts in a file: the length and the header.
  int64_t WrittenSize() const;
};

// The header of an update file, as far as a store listing reads it (little-endian, strings as in a
// backup): int32 n, then n header bytes: 16 bytes signature digest, string description, string
// database name, string database path, int64 time, string configuration name, int32 flags, int32 t
// table count, then t times: string name, int64 offset of the table's data, int64 its size.
struct TKDBUpdateFileHeader {
  TKDBDigest signature;
  std::string description;
  std::string database_name;
  std::string database_path;
  int64_t created_on = 0;
  std::string config_name;
  int32_t flags = 0;
  std::vector<TKDBBackupTableEntry> tables;  // name, offset and size

  // As TKDBBackupHeader::Read, with the same limits.
  bool Read(TKDBStream& source);
};

}  // namespace kdb
