// A private machine for a server test (a temporary folder used as QUILLON_ROOT with its paths), and
// QDBServer run on it as a process.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "engine/test_process.h"
#include "platform/inifile.h"
#include "platform/paths.h"
#include "server/serverinstance.h"

namespace kdb::testing {

class TestMachine {
 public:
  TestMachine() : paths_(TPlatformEnvironment{folder_.Path(), folder_.Path(), "", "", ""}, true) {}

  const std::string& Root() const { return folder_.Path(); }
  const TPlatformPaths& Paths() const { return paths_; }
  std::string File(const std::string& name) const { return folder_.File(name); }

 private:
  TempFolder folder_;
  TPlatformPaths paths_;
};

// An ordinary (not named) instance of the program at `executable_path`, as the entry steps make it.
inline TServerInstance TestInstance(const std::string& executable_path) {
  TServerInstance instance;
  instance.ExecutablePath = executable_path;
  instance.InstanceName = DefaultInstanceName(executable_path);
  instance.DisplayName = kDefaultDisplayName;
  return instance;
}

// Lets the instance of `program` in `section` ("Server", or "Server_<name>" for a named instance) listen
// on a free port, so that servers of several tests (and several instances) run beside each other.
inline void UseFreePort(const TestMachine& machine, const std::string& program, const std::string& section) {
  TPlatformIniFile ini(EntryIniPath(machine.Paths(), program));
  ini.WriteString(section, "Server Port", "0");
  ini.UpdateFile();
}

// The server program at `program` run on `machine` with `arguments`, its output in `output_file`. The
// environment holds only the machine's root, HOME, a plain PATH and the sanitizer and TMPDIR settings
// of the test.
class ServerProcess {
 public:
  static constexpr std::chrono::seconds kStartLimit{30};

  ServerProcess(const std::string& program, const TestMachine& machine, const std::string& output_file,
                const std::vector<std::string>& arguments = {})
      : process_(Arguments(program, arguments), Environment(machine), output_file) {}

  std::string Output() const { return process_.Output(); }
  bool Running() const { return Output().find("is running") != std::string::npos; }
  bool WaitRunning() { return WaitUntil([&] { return Running(); }, kStartLimit); }
  // The port the running server reported (0 before it did).
  uint16_t Port() const {
    const std::string output = Output();
    const std::string marker = "listens on port ";
    const size_t at = output.find(marker);
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(output.substr(at + marker.size())));
  }
  void Signal(int signal_number) const { process_.Signal(signal_number); }
  // The exit status once the process has ended within `limit`; -1 when it did not.
  int WaitForExit(std::chrono::milliseconds limit = kStartLimit) { return process_.WaitForExit(limit); }

 private:
  static std::vector<std::string> Arguments(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
  }
  static std::vector<std::string> Environment(const TestMachine& machine) {
    std::vector<std::string> environment = {"QUILLON_ROOT=" + machine.Root(), "HOME=" + machine.Root(),
                                            "PATH=/usr/bin:/bin"};
    for (const char* name : {"TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    return environment;
  }

  TestProcess process_;
};

}  // namespace kdb::testing
