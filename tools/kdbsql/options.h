// The command line of kdbsql.
//
//   kdbsql --help
//   kdbsql --check [FILE...]
//   kdbsql (--local FOLDER | --host HOST [--port N] [--encrypt] [--compress 0-9])
//          [--user NAME] [--database NAME] [--csv] [--plan] [-e SQL]... | [-f FILE]
//
// The password is never an argument: it comes from a prompt or the environment (password.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kdb::tools {

enum TShellMode : uint8_t { smHelp, smCheck, smLocal, smRemote };

inline constexpr int32_t kDefaultShellPort = 12010;
inline constexpr const char* kDefaultShellUser = "Administrator";
inline constexpr const char* kDefaultShellDatabase = "Configuration";

struct TShellOptions {
  TShellMode mode = smHelp;
  std::string local_folder;              // --local: the configuration folder
  std::string host;                      // --host: a name or an address
  int32_t port = kDefaultShellPort;      // --port
  bool encrypt = false;                  // --encrypt
  int32_t compression = 0;               // --compress (0 = none, 1..9 = zlib level)
  std::string user = kDefaultShellUser;  // --user
  std::string database = kDefaultShellDatabase;
  bool csv = false;                      // --csv: result rows as CSV
  bool plan = false;                     // --plan: print each statement's plan
  std::vector<std::string> commands;     // -e, in order; each may hold several statements
  std::string script;                    // -f; "-" is standard input
  std::vector<std::string> check_files;  // --check's files
};

// Reads the arguments (argv[1..argc-1]). Returns false with a one-line reason in *error when they do
// not form a command: an unknown option, a missing or malformed value, both or neither of --local and
// --host, remote options in local mode, or -e together with -f.
bool ParseShellOptions(int argc, char** argv, TShellOptions* options, std::string* error);

// The text of `kdbsql --help`.
const char* ShellHelpText();

}  // namespace kdb::tools
