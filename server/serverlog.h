// What the server tells the person or service manager watching it: plain lines on one stream (standard
// output for the program), written whole and flushed at once so that each line shows as it happens.
#pragma once

#include <mutex>
#include <ostream>
#include <string>

namespace kdb {

class TServerLog {
 public:
  explicit TServerLog(std::ostream& out) : out_(out) {}
  void Line(const std::string& text);

 private:
  std::mutex lock_;
  std::ostream& out_;
};

}  // namespace kdb
