/*
 * Linux implementation of the environment: the host name, the temp folder and the kernel version
 * are read once in the constructor, while the process and thread IDs, errno and the tick count are
 * queried on each call.
 */
#include "manager/kdbenvironment.h"

#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace kdb {

namespace {

std::string ReadComputerName() {
  char name[256] = {};
  // One byte less than the buffer is passed and the buffer starts zeroed, so the name is
  // terminated even when it is cut short; a failure gives "localhost".
  if (gethostname(name, sizeof(name) - 1) != 0) return "localhost";
  return name;
}

}  // namespace

std::string TKDBEnvironment::SystemTempPath() {
  const char* tmp = std::getenv("TMPDIR");
  std::string path = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

namespace {

// "major.minor" of the kernel release text ("6.1.0-18-amd64" gives "6.1").
std::string ReadOSVersion() {
  struct utsname info {};
  if (uname(&info) != 0) return "0.0";
  const std::string release = info.release;
  const size_t first = release.find('.');
  if (first == std::string::npos) return release;
  // This finds the end of the digits after the first dot: for "6.1.0-18", `first` is 1 and
  // `second` is 3, giving "6.1". When the digits run to the end, npos keeps the whole text.
  const size_t second = release.find_first_not_of("0123456789", first + 1);
  return release.substr(0, second);
}

}  // namespace

TKDBEnvironment::TKDBEnvironment()
    : computer_name_(ReadComputerName()), temp_path_(SystemTempPath()), os_version_(ReadOSVersion()) {}

int32_t TKDBEnvironment::ProcessID() const { return static_cast<int32_t>(getpid()); }

// gettid gives the kernel's ID of the calling thread, which differs between the threads of one
// process.
int32_t TKDBEnvironment::ThreadID() const { return static_cast<int32_t>(syscall(SYS_gettid)); }

int32_t TKDBEnvironment::LastOSError() const { return errno; }

uint32_t TKDBEnvironment::TickCount() const {
  const auto since_boot = std::chrono::steady_clock::now().time_since_epoch();
  // The milliseconds are cut to 32 bits, so the count wraps about every 49.7 days; elapsed times
  // are found by unsigned subtraction.
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_boot).count());
}

}  // namespace kdb
