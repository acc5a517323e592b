// What the files of one open table share: the table's layout, the engine settings they need, the
// session they report to, the file manager and folder they live in, and the table's state flags.
//
// The table manager owns one TKDBTableStorage per open table and hands it to the table's file managers
// (rows, indexes, BLOBs, published updates); it must outlive them. Storage reaches the engine and the
// session only through TKDBStorageSettings and TKDBStorageSession, never through their classes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "frame/kdbcommon/kdbdigest.h"
#include "storage/kdbtablelayout.h"

namespace kdb {

class TKDBEngineManagerSettings;
class TKDBFileManager;

// The four files a table can have, in the order the engine keeps them.
enum TKDBTableFileKind : int32_t {
  tfRows = 0,
  tfIndexes = 1,
  tfBlobs = 2,
  tfPublishedUpdates = 3,
};

// The engine settings that table files use, copied when a table is opened. A default-made one holds
// the engine's built-in signature, password and extensions.
struct TKDBStorageSettings {
  TKDBStorageSettings();

  TKDBDigest signature;          // digest of the current signature
  TKDBDigest default_signature;  // digest of the built-in signature (also accepted)
  TKDBDigest password;           // digest of the current encryption password: the key of new files
  TKDBDigest default_password;   // digest of the built-in encryption password (also accepted)
  std::array<std::string, 4> extensions{".KDBTbl", ".KDBIdx", ".KDBBlb", ".KDBPbl"};  // by file kind
  int32_t max_lob_size;          // bytes a LOB value, and its stored form, may hold
};

// The settings of an engine (or of a session's copy of them).
TKDBStorageSettings StorageSettingsOf(const TKDBEngineManagerSettings& settings);

// The session that works on a table: progress and status of long operations, and warnings for the
// engine log. Every method may be called from inside storage operations and must not call back into
// the table's files.
class TKDBStorageSession {
 public:
  virtual ~TKDBStorageSession() = default;
  // The step a long operation is at ("Verifying rows (structure-only)") or one line it reports.
  virtual void Status(const std::string& text) = 0;
  // Progress of the current step, 0..100; false asks the operation to stop.
  virtual bool Progress(int32_t percent) = 0;
  // A warning for the engine log.
  virtual void LogWarning(const std::string& text) = 0;
};

struct TKDBTableStorage {
  TKDBTableStorageLayout layout;
  TKDBStorageSettings settings;
  TKDBFileManager* files = nullptr;         // required
  TKDBStorageSession* session = nullptr;    // optional: without one nothing is reported or stopped
  std::string folder;                       // the files' folder, ending in '/' (or empty)
  // State kept by the table manager while the table is open:
  bool held_exclusive = false;  // the table is locked exclusively: its files cache in exclusive mode
  bool in_transaction = false;  // a transaction includes the table
  bool repairing = false;       // being repaired or altered: interrupted writes and the structure
                                // number are not refused when the header is read
  bool read_only = false;       // set when the table or one of its files cannot be written

  // The file of `kind`: folder + table name + the kind's extension.
  std::string FileName(TKDBTableFileKind kind) const { return FileName(kind, layout.table_name); }
  // The same for the table under another name.
  std::string FileName(TKDBTableFileKind kind, const std::string& table_name) const;
};

}  // namespace kdb
