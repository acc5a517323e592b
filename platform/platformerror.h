// Failures of the platform layer: files of the key store and INI files that cannot be read or written,
// values of the wrong type, names that the file formats cannot hold.
//
// These are not engine errors (they carry no engine code): a program reports them and ends start-up.
#pragma once

#include <stdexcept>
#include <string>

namespace kdb {

class EPlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises EPlatformError "<action> <path> (<system text of error_number>)".
[[noreturn]] void RaisePlatformError(const std::string& action, const std::string& path, int error_number);

}  // namespace kdb
