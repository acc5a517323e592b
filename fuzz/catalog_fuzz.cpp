// Feeds arbitrary bytes to the catalog reader. The first byte picks the road: as a whole catalog file
// (header checks, deciphering, body, views compiled again), or as a plain body read straight into a
// catalog that already holds a table and a view (record layouts of every stored version, merging into
// the members in memory, the derived state brought up to date). Any outcome but a clean read or the
// errors a damaged catalog is reported with is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "catalog/kdbcatalogfile.h"
#include "config/kdbconfig.h"
#include "files/kdblockmgr.h"
#include "files/kdbmemfilemgr.h"
#include "frame/kdberror.h"
#include "manager/kdbsettings.h"

namespace {

constexpr char kFolder[] = "/db";
constexpr char kFileName[] = "/db/KDBDatabase.KDBCat";

void ReadAsFile(const uint8_t* data, size_t size) {
  kdb::TKDBMemoryFileManager files;
  kdb::TKDBEngineManagerSettings settings(nullptr);
  {
    auto stream = files.CreateFile(kFileName, false, false, false);
    stream->Write(data, static_cast<int32_t>(size));
  }
  kdb::TKDBConfig config("KDBConfig");
  kdb::TKDBNamedLockable database("database", "Sales", kdb::LockRegionsOf(kdb::ltDatabase));
  kdb::TKDBDatabaseLockManager locks(database, files, {kFolder, "KDBDatabase", ".KDBLck", ""}, nullptr);
  locks.Connect();
  kdb::TKDBDatabaseCatalog catalog(&config, {"Sales", kFolder, (size & 1) != 0, false}, locks, files, settings);
  catalog.Open();
}

void ReadAsBody(const uint8_t* data, size_t size) {
  kdb::TKDBConfig config("KDBConfig");
  kdb::TKDBCatalog catalog(&config, "Sales");
  catalog.DefaultSchema().CreateTable("Items", [](kdb::TKDBBaseTable& table) {
    table.AddColumn("Name", kdb::TypeCharacter, 0, 40);
  });
  catalog.DefaultSchema().CreateView("ItemNames", "SELECT Name FROM Items");
  kdb::TKDBMemoryStream body(const_cast<uint8_t*>(data), static_cast<int64_t>(size));
  catalog.ReadFromStream(body);
  catalog.Validate();
  kdb::TKDBMemoryStream again;
  catalog.WriteToStream(again, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  try {
    if (data[0] & 1) {
      ReadAsFile(data + 1, size - 1);
    } else {
      ReadAsBody(data + 1, size - 1);
    }
  } catch (const kdb::EKDBException& error) {
    // Damaged metadata; an invalid name, a duplicate or a missing member found while a plain body is
    // merged and validated. Anything else is a finding.
    const int32_t code = error.ErrorCode();
    if (code != 100 && code != 400 && code != 401 && code != 406) std::abort();
  }
  return 0;
}
