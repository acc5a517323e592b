// A module library for the tests of module loading: every entry point the engine looks up, with the
// module type and character set chosen at compile time (KDB_MODULE_TYPE, KDB_MODULE_CHARSET).
#include <cstdint>

extern "C" {

int32_t ValidateKDBModule() { return KDB_MODULE_TYPE; }
int32_t ValidateKDBModuleCharacterSet() { return KDB_MODULE_CHARSET; }
void SetKDBModuleCallbackFunction() {}
void OpenKDBModule() {}
void GetKDBModuleErrorMsg() {}
void CloseKDBModule() {}
// Word generators.
void CallKDBWordGenerator() {}
// Text filters.
void CallKDBTextFilter() {}
void GetKDBOutputText() {}

}  // extern "C"
