/*
 * Tests for TPlatformPaths, which works out the config, app data, lock and unit folders from an
 * environment and from whether the machine folders are writable. Writable machine folders are
 * placed under the given root, and otherwise user folders are used.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kdb {
namespace {

TEST(PathsTest, MachineAndUserFoldersResolveFromTheEnvironment) {
  struct Case {
    std::string name;
    TPlatformEnvironment environment;
    bool machine_writable;
    std::string config, app_data, lock, unit;
  };
  // With writable machine folders, the root "/tmp/r//" loses its trailing slashes and the last
  // three values are ignored, so config becomes "/tmp/r/etc/quillon". A root of "/" acts like no
  // root. For user folders, "/cfg/" loses its slash, relative values fall back to paths under
  // home, and an empty home gives paths from "/".
  const std::vector<Case> cases = {
      {"no root", {"", "/home/u", "", "", ""}, true,
       "/etc/quillon", "/var/lib", "/run/lock", "/etc/systemd/system"},
      {"root given as slash", {"/", "/home/u", "", "", ""}, true,
       "/etc/quillon", "/var/lib", "/run/lock", "/etc/systemd/system"},
      {"root with trailing slashes", {"/tmp/r//", "/home/u", "/x", "/y", "/z"}, true,
       "/tmp/r/etc/quillon", "/tmp/r/var/lib", "/tmp/r/run/lock", "/tmp/r/etc/systemd/system"},
      {"user with XDG", {"/tmp/r", "/home/u", "/cfg/", "/data", "/run/user/1000"}, false,
       "/cfg/quillon", "/data", "/run/user/1000", "/cfg/systemd/user"},
      {"user without XDG", {"", "/home/u/", "", "", ""}, false,
       "/home/u/.config/quillon", "/home/u/.local/share", "/home/u/.config/quillon", "/home/u/.config/systemd/user"},
      {"relative XDG values are ignored", {"", "/home/u", "cfg", "data", "run"}, false,
       "/home/u/.config/quillon", "/home/u/.local/share", "/home/u/.config/quillon", "/home/u/.config/systemd/user"},
      {"no home", {"", "", "", "", ""}, false,
       "/.config/quillon", "/.local/share", "/.config/quillon", "/.config/systemd/user"},
  };
  for (const Case& c : cases) {
    const TPlatformPaths paths(c.environment, c.machine_writable);
    EXPECT_EQ(paths.ConfigFolder(), c.config) << c.name;
    EXPECT_EQ(paths.AppDataFolder(), c.app_data) << c.name;
    EXPECT_EQ(paths.LockFolder(), c.lock) << c.name;
    EXPECT_EQ(paths.UnitFolder(), c.unit) << c.name;
    // The key store file always lies in the config folder.
    EXPECT_EQ(paths.KeyStoreFile(), c.config + "/machine.keys") << c.name;
    // User folders are used exactly when the machine folders are not writable.
    EXPECT_EQ(paths.UserFolders(), !c.machine_writable) << c.name;
    // The notice is given exactly when the user's folders are used, and says where the settings are.
    EXPECT_EQ(paths.Notice().find(c.config) != std::string::npos, !c.machine_writable) << c.name;
  }
}

TEST(PathsTest, TheExecutableIsThisTestProgram) {
  // This holds only while the test binary is named kdbplatform_tests.
  EXPECT_EQ(ExecutableFolder() + "/kdbplatform_tests", ExecutablePath());
}

}  // namespace
}  // namespace kdb
