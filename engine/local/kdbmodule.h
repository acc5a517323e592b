// Module libraries: shared objects that provide external routines, text filters, word generators or
// migrators, loaded with dlopen and checked through entry points looked up by name.
//
// Calling convention of this engine (C linkage):
//   int32_t ValidateKDBModule(void)              the module type (TKDBModuleType)
//   int32_t ValidateKDBModuleCharacterSet(void)  0 = ANSI (single-byte), 1 = Unicode
// The other entry points of the module's type must be present; they are looked up only here and
// called by the layers that use them.
#pragma once

#include <cstdint>
#include <string>

namespace kdb {

class TKDBConfig;
class TKDBModule;

enum TKDBModuleType : int32_t {
  mtExternalRoutines = 0,
  mtTextFilter = 1,
  mtWordGenerator = 2,
  mtMigrator = 3,
};

// "external routines", "text filter", "word generator", "migrator".
std::string ModuleTypeWord(TKDBModuleType type);

// Loads the library of `module`, validates it (any type, or `expected` when given) and unloads it.
// Failures raise error 202 "An error occurred with the module <name> (<reason>)" where the reason is
// "The module could not be loaded (OS Error: ...)", "An error occurred with the module call <entry>
// (OS Error: ...)", "The module is not a <type> module" or "The module is not compiled to use the
// ANSI character set".
void CheckModuleLibrary(const TKDBModule& module, int32_t expected = -1);

// Error 201 "The module <name> cannot be <operation> because it is still referenced by the <kind>
// <name>" when a text filter, word generator or migrator of `config` names `module`.
void CheckModuleNotReferenced(TKDBConfig& config, const TKDBModule& module, const std::string& operation);

}  // namespace kdb
