// A private machine for a server test: a temporary folder used as QUILLON_ROOT with its paths.
#pragma once

#include <string>

#include "engine/files/files_test_util.h"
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

}  // namespace kdb::testing
