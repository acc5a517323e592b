// Running the kdbsql program in tests.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "engine/files/files_test_util.h"

namespace kdb::testing {

struct TRun {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};

// Runs kdbsql in `folder` with the arguments (a shell word list) and `input` on standard input.
// `environment` holds NAME=VALUE words for the program; HOME is the folder, and KDBSQL_PASSWORD is
// unset unless `environment` sets it.
inline TRun RunKdbsql(const TempFolder& folder, const std::string& arguments, const std::string& input = "",
                      const std::string& environment = "") {
  const std::string input_file = folder.File("stdin.txt");
  WriteWholeFile(input_file, input);
  const std::string command = std::string("cd '") + folder.Path() + "' && env -u KDBSQL_PASSWORD HOME='" +
                              folder.Path() + "' " + environment + " '" + KDB_KDBSQL_PROGRAM + "' " + arguments +
                              " < stdin.txt 2>&1";
  TRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t count = 0;
  while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, count);
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace kdb::testing
