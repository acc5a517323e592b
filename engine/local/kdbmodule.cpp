/*
 * Validates a module's shared library by loading it, resolving its entry points by name and
 * calling its two query entry points, then unloading it. CheckModuleLibrary opens the file through
 * a small owning holder, so every failure, raised through one shared fail helper, still closes the
 * library. It resolves the common entries first, asks the library for its type and character set,
 * checks them against the expected type and ANSI, and then resolves the entries that type needs.
 * ModuleTypeWord gives the type word used in the error texts.
 */
#include "local/kdbmodule.h"

#include <dlfcn.h>

#include <vector>

#include "config/kdbconfigobjects.h"
#include "frame/kdberror.h"

namespace kdb {

namespace {

constexpr int32_t kAnsiCharacterSet = 0;

using TKDBModuleQuery = int32_t (*)();

// The entry points every module has, then those of each type.
const std::vector<const char*> kCommonEntries{"ValidateKDBModule", "ValidateKDBModuleCharacterSet",
                                               "SetKDBModuleCallbackFunction", "OpenKDBModule",
                                               "GetKDBModuleErrorMsg", "CloseKDBModule"};

std::vector<const char*> EntriesOf(TKDBModuleType type) {
  switch (type) {
    case mtExternalRoutines: return {"CallKDBRoutine", "GetKDBOutputParams"};
    case mtTextFilter: return {"CallKDBTextFilter", "GetKDBOutputText"};
    case mtWordGenerator: return {"CallKDBWordGenerator"};
    case mtMigrator:
      return {"GetKDBParams", "SetKDBParams", "GetKDBTableNames", "GetKDBCreateTableStatement", "GetKDBIndexNames",
              "GetKDBCreateIndexStatement", "GetKDBTriggerNames", "GetKDBCreateTriggerStatement", "GetKDBViewNames",
              "GetKDBCreateViewStatement", "GetKDBFunctionNames", "GetKDBCreateFunctionStatement",
              "GetKDBProcedureNames", "GetKDBCreateProcedureStatement", "GetKDBRowsToInsert",
              "GetKDBInsertStatement"};
  }
  // A value outside the enum has no type entries; the only caller passes a type already checked to
  // be in range.
  return {};
}

std::string LastLoaderError() {
  const char* text = dlerror();
  // dlerror gives null when nothing failed since its last call, hence the fallback; callers clear
  // it before each dlopen and dlsym so the text belongs to that call.
  return text ? text : "unknown error";
}

// Owns one dlopen handle and closes it once; copying is deleted so no second dlclose can happen.
class TKDBLibrary {
 public:
  explicit TKDBLibrary(void* handle) : handle_(handle) {}
  ~TKDBLibrary() {
    if (handle_) dlclose(handle_);
  }
  TKDBLibrary(const TKDBLibrary&) = delete;
  TKDBLibrary& operator=(const TKDBLibrary&) = delete;
  void* Handle() const { return handle_; }

 private:
  void* handle_;
};

}  // namespace

std::string ModuleTypeWord(TKDBModuleType type) {
  switch (type) {
    case mtExternalRoutines: return "external routines";
    case mtTextFilter: return "text filter";
    case mtWordGenerator: return "word generator";
    case mtMigrator: return "migrator";
  }
  return "unknown";
}

void CheckModuleLibrary(const TKDBModule& module, int32_t expected) {
  const auto fail = [&](const std::string& reason) {
    RaiseError(emObject, {module.KindName(), module.Name(), reason});
  };
  dlerror();
  // An empty path is reported as "no file path" without calling dlopen; RTLD_NOW resolves every
  // symbol at load time, so a library with unresolved dependencies fails here.
  TKDBLibrary library(module.FilePath().empty() ? nullptr : dlopen(module.FilePath().c_str(), RTLD_NOW | RTLD_LOCAL));
  if (library.Handle() == nullptr) {
    fail("The module could not be loaded (OS Error: " +
         (module.FilePath().empty() ? std::string("no file path") : LastLoaderError()) + ")");
  }
  const auto entry = [&](const char* name) {
    dlerror();
    void* address = dlsym(library.Handle(), name);
    // A symbol that resolves to null is treated as missing.
    if (address == nullptr) fail(std::string("An error occurred with the module call ") + name + " (OS Error: " +
                                 LastLoaderError() + ")");
    return address;
  };
  // Every common entry must resolve before either query entry is called.
  for (const char* name : kCommonEntries) entry(name);
  const auto type = reinterpret_cast<TKDBModuleQuery>(entry("ValidateKDBModule"))();
  const auto character_set = reinterpret_cast<TKDBModuleQuery>(entry("ValidateKDBModuleCharacterSet"))();
  // Example: expected 1 (text filter) and a library reporting 2 fails with "The module is not a
  // text filter module"; with no expected type, a library reporting 5 gives the word "unknown".
  if (type < mtExternalRoutines || type > mtMigrator || (expected >= 0 && type != expected)) {
    fail("The module is not a " + ModuleTypeWord(static_cast<TKDBModuleType>(expected >= 0 ? expected : type)) +
         " module");
  }
  if (character_set != kAnsiCharacterSet) fail("The module is not compiled to use the ANSI character set");
  // Only after type and character set pass are the type's own entries resolved, all sixteen for a
  // migrator.
  for (const char* name : EntriesOf(static_cast<TKDBModuleType>(type))) entry(name);
}

}  // namespace kdb
