/*
 * Checks how TServerCommandLine reads arguments. A switch starts with '/', '-' or '\', and its
 * name matches in any case but only in full. The value switches QDBServer and desc take everything
 * after the first '='. FromMain is also checked to skip argv[0].
 */
#include "server/servercmdline.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kdb {
namespace {

TEST(ServerCommandLineTest, SwitchesAndValueSwitches) {
  struct Case {
    std::vector<std::string> arguments;
    bool install, uninstall, no_interact;
    std::optional<std::string> instance;
    std::string description;
  };
  // Rows worth tracing: "/install=1" is no switch, since INSTALL takes no value. "\QDBServer="
  // gives an empty name, which differs from no name (nullopt). In "/DESC=a=b" only the first '='
  // splits, so the value is "a=b".
  const std::vector<Case> cases = {
      {{}, false, false, false, std::nullopt, ""},
      {{"/INSTALL"}, true, false, false, std::nullopt, ""},
      {{"-uninstall", "\\NoInteract"}, false, true, true, std::nullopt, ""},
      {{"INSTALL", "NOINTERACT"}, false, false, false, std::nullopt, ""},  // no switch character
      {{"/INSTALLX", "/install=1"}, false, false, false, std::nullopt, ""},
      {{"/qdbserver=Shop1"}, false, false, false, "Shop1", ""},
      {{"-QDBSERVER=Shop 2", "/QDBServer=Other"}, false, false, false, "Shop 2", ""},  // the first wins
      {{"\\QDBServer=", "/desc=Front desk"}, false, false, false, "", "Front desk"},
      {{"/QDBServer", "/desc"}, false, false, false, std::nullopt, ""},  // bare names are no value switches
      {{"QDBServer=Shop1", "/QDBServerX=Shop1", "/QDBServer:Shop1"}, false, false, false, std::nullopt, ""},
      {{"/DESC=a=b", "/QDBServer=x=y"}, false, false, false, "x=y", "a=b"},
  };
  for (const Case& c : cases) {
    const TServerCommandLine line(c.arguments);
    // Only the first argument labels a failure, which is enough to tell the rows apart.
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(line.Install(), c.install) << shown;
    EXPECT_EQ(line.Uninstall(), c.uninstall) << shown;
    EXPECT_EQ(line.NoInteract(), c.no_interact) << shown;
    EXPECT_EQ(line.InstanceName(), c.instance) << shown;
    EXPECT_EQ(line.Description(), c.description) << shown;
  }
}

TEST(ServerCommandLineTest, FromMainSkipsTheProgramName) {
  // argv[0] is written like a value switch, so an instance name of Program would show that the
  // program name had been parsed.
  char program[] = "/QDBServer=Program";
  char argument[] = "/INSTALL";
  char* argv[] = {program, argument, nullptr};
  // argc counts the program name and one argument, leaving out the closing null pointer.
  const TServerCommandLine line = TServerCommandLine::FromMain(2, argv);
  EXPECT_TRUE(line.Install());
  EXPECT_EQ(line.InstanceName(), std::nullopt);
}

}  // namespace
}  // namespace kdb
