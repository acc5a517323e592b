// Facts about the machine and process that the engine asks for: computer name, folders, process and
// thread identifiers, the operating system's version and a millisecond tick count.
#pragma once

#include <cstdint>
#include <string>

namespace kdb {

// Platform numbers reported by the environment (Windows 9x, NT, CE, other); this system is "other".
enum TKDBPlatform : int32_t { plOther = 0, plWindows9x = 1, plWindowsNT = 2, plWindowsCE = 3 };

class TKDBEnvironment {
 public:
  TKDBEnvironment();

  // The system's folder for temporary files, without a trailing separator ("$TMPDIR" or "/tmp").
  static std::string SystemTempPath();

  const std::string& ComputerName() const { return computer_name_; }
  // Folder for temporary files, ending without a separator ("$TMPDIR" or "/tmp").
  const std::string& TempPath() const { return temp_path_; }
  int32_t ProcessID() const;
  int32_t ThreadID() const;
  // The last operating-system error number of the calling thread.
  int32_t LastOSError() const;
  // Major version, decimal separator, minor version of the running kernel (e.g. "6.1").
  const std::string& OSVersion() const { return os_version_; }
  TKDBPlatform Platform() const { return plOther; }
  // Milliseconds from a fixed point, wrapping like a 32-bit counter.
  uint32_t TickCount() const;

 private:
  std::string computer_name_;
  std::string temp_path_;
  std::string os_version_;
};

}  // namespace kdb
