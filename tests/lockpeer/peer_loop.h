// The side of a peer program that talks to its test: one command per line of standard input, one
// answer line on standard output each; an engine error is answered "err <code> <message>", any other
// error "err 0 <text>". End of input ends the loop.
#pragma once

#include <exception>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include "frame/kdberror.h"

namespace kdb::testing {

inline int AnswerLines(const std::function<std::string(const std::string& line)>& handle) {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string answer;
    try {
      answer = handle(line);
    } catch (const EKDBException& error) {
      answer = "err " + std::to_string(error.ErrorCode()) + " " + error.ErrorMessage();
    } catch (const std::exception& error) {
      answer = std::string("err 0 ") + error.what();
    }
    std::cout << answer << std::endl;
  }
  return 0;
}

// The rest of a command line after the words read so far, without its leading blanks.
inline std::string RestOf(std::istringstream& in) {
  std::string rest;
  std::getline(in >> std::ws, rest);
  return rest;
}

}  // namespace kdb::testing
