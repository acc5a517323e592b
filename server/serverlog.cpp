/*
 * Writes each line and flushes it under a mutex, so lines never interleave.
 */
#include "server/serverlog.h"

namespace kdb {

void TServerLog::Line(const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  out_ << text << '\n';
  out_.flush();
}

}  // namespace kdb
