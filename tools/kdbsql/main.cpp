// kdbsql: the SQL tool of KestrelDB.
//   kdbsql --check [FILE...]   parse every statement of the files (or of standard input) and report
//                              each syntax error as FILE:LINE:COLUMN: message; exit 1 if any failed.
#include <cstring>
#include <iostream>

#include "sqlcheck.h"

namespace {

constexpr const char* kUsage = "usage: kdbsql --check [FILE...]\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--check") == 0) {
    return kdb::tools::RunCheck(argc - 2, argv + 2, std::cin, std::cout, std::cerr);
  }
  std::cerr << kUsage;
  return 2;
}
