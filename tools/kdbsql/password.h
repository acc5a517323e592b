// Where kdbsql gets the login password from.
//
// Never from the command line, where every user of the machine can read it in the process list.
// The environment variable KDBSQL_PASSWORD comes first (scripts and tests, also in a terminal); without
// it, a terminal on standard input is asked with echo turned off. The variable is removed from the
// environment once read, so that programs the shell might start do not inherit it.
#pragma once

#include <optional>
#include <string>

namespace kdb::tools {

inline constexpr const char* kPasswordVariable = "KDBSQL_PASSWORD";
inline constexpr const char* kEncryptionPasswordVariable = "KDBSQL_ENCRYPTION_PASSWORD";

// The password for `user`: the environment's, else typed at the terminal without echo (the prompt
// goes to standard error). Empty when neither is available or the terminal ended the input.
std::optional<std::string> ObtainPassword(const std::string& user);

// The value of an environment variable, removed from the environment; empty when unset.
std::optional<std::string> TakeEnvironmentValue(const char* name);

}  // namespace kdb::tools
