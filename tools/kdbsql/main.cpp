// kdbsql: the SQL shell of KestrelDB, on a local configuration folder or through a server.
// `kdbsql --help` describes the command line; options.h, password.h and shell.h the parts.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "connect.h"
#include "options.h"
#include "output.h"
#include "password.h"
#include "shell.h"
#include "sqlcheck.h"
#include "textcodec.h"

namespace kdb::tools {
namespace {

// Status 1 is for failures at run time, 2 for command-line errors.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Binary mode passes bytes unchanged to the shell, and "-" reads standard input to its end; the
// result is false only when the file cannot be opened.
bool ReadScript(const std::string& name, std::string* text) {
  if (name == "-") {
    text->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream file(name, std::ios::binary);
  if (!file) return false;
  text->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

// Runs what the options ask for on an open connection; returns the exit status.
int RunStatements(const TShellOptions& options, TShellConnection& connection, TShellOutput& output) {
  TShell shell(connection, output);
  // The -e texts run in order and the first failure ends the run; when any -e was given, no other
  // input is read.
  for (const std::string& command : options.commands) {
    if (!shell.RunText("", command)) return kExitFailure;
  }
  if (!options.commands.empty()) return 0;
  std::string script = options.script;
  if (script.empty()) {
    // Without -f, a terminal gets the interactive shell, which always ends with 0; piped input is
    // read as the script "-".
    if (isatty(STDIN_FILENO) != 0) {
      shell.RunInteractive();
      return 0;
    }
    script = "-";
  }
  std::string text;
  if (!ReadScript(script, &text)) {
    output.Complaint("kdbsql: " + script + " cannot be read");
    return kExitFailure;
  }
  return shell.RunText(script, text) ? 0 : kExitFailure;
}

int RunShell(const TShellOptions& options) {
  // --csv wins; otherwise a terminal gets the aligned table and anything else gets tab-separated
  // lines.
  const TRowFormat format = options.csv ? rfCsv : isatty(STDOUT_FILENO) != 0 ? rfTable : rfTabs;
  TShellOutput output(std::cout, std::cerr, format);
  // The script file is checked before the password is asked for.
  if (!options.script.empty() && options.script != "-" && !std::ifstream(options.script)) {
    output.Complaint("kdbsql: " + options.script + " cannot be read");
    return kExitFailure;
  }
  // The password is obtained before connecting; Open receives it and the names already converted
  // to engine text.
  const std::optional<std::string> password = ObtainPassword(options.user);
  if (!password) {
    output.Complaint(std::string("kdbsql: no password: set ") + kPasswordVariable +
                     " or start kdbsql in a terminal to be asked for it");
    return kExitFailure;
  }
  // Engine texts go through output.EngineText while the statements run.
  TShellConnection connection(options, [&output](const std::string& text) { output.EngineText(text); });
  try {
    connection.Open(ToEngineText(options.user), ToEngineText(*password), ToEngineText(options.database));
  } catch (const std::exception& error) {
    output.Failure(error);
    return kExitFailure;
  }
  return RunStatements(options, connection, output);
}

}  // namespace
}  // namespace kdb::tools

int main(int argc, char** argv) {
  using namespace kdb::tools;
  TShellOptions options;
  std::string error;
  // Usage errors end with status 2 before any mode runs.
  if (!ParseShellOptions(argc, argv, &options, &error)) {
    std::cerr << "kdbsql: " << error << "\n" << "kdbsql --help describes the command line\n";
    return kExitUsage;
  }
  switch (options.mode) {
    case smHelp:
      std::cout << ShellHelpText();
      return 0;
    case smCheck: {
      // RunCheck takes an argv-like array whose pointers point into options.check_files, which
      // lives until main returns; no files give a count of 0.
      std::vector<char*> files;
      for (std::string& file : options.check_files) files.push_back(file.data());
      return RunCheck(static_cast<int>(files.size()), files.data(), std::cin, std::cout, std::cerr);
    }
    case smLocal:
    case smRemote:
      return RunShell(options);
  }
  // Reached only when mode holds none of the listed enumerators.
  return kExitUsage;
}
