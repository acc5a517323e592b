// Feeds arbitrary bytes to the configuration file reader. The first byte picks the road: as a whole
// configuration file (header checks, deciphering, body), or as a plain body read straight into a tree
// (record layouts of every stored version, collection merging into a tree that already has members).
// Any outcome but an engine error 100 (or a clean read) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "config/kdbconfig.h"
#include "config/kdbconfigfile.h"
#include "files/kdblockmgr.h"
#include "files/kdbmemfilemgr.h"
#include "frame/kdberror.h"
#include "manager/kdbsettings.h"

namespace {

constexpr char kFileName[] = "/cfg/KDBConfig.KDBCfg";

void ReadAsFile(const uint8_t* data, size_t size) {
  kdb::TKDBMemoryFileManager files;
  kdb::TKDBEngineManagerSettings settings(nullptr);
  settings.SetConfigPath("/cfg");
  {
    auto stream = files.CreateFile(kFileName, false, false, false);
    stream->Write(data, static_cast<int32_t>(size));
  }
  kdb::TKDBConfig config("KDBConfig");
  kdb::TKDBConfigLockManager locks(config, files, {"/cfg", "KDBConfig", ".KDBLck", ""});
  locks.Connect();
  kdb::TKDBConfigManager manager(config, locks, files, settings);
  manager.Open();
}

void ReadAsBody(const uint8_t* data, size_t size) {
  kdb::TKDBConfig config("KDBConfig");
  config.Jobs().Create([](kdb::TKDBJob& job) { job.SetName("Existing"); });
  kdb::TKDBMemoryStream body(const_cast<uint8_t*>(data), static_cast<int64_t>(size));
  config.ReadFromStream(body);
  config.Validate();
  kdb::TKDBMemoryStream again;
  config.WriteToStream(again, false);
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
    // Bad input must be reported as damaged metadata, or as an invalid name or duplicate found while
    // validating a plain body; anything else is a finding.
    const int32_t code = error.ErrorCode();
    if (code != 100 && code != 400 && code != 406) std::abort();
  }
  return 0;
}
