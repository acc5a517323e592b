/*
 * Tests the systemd unit written for an instance. ServiceUnitText builds its text, ServiceUnitPath
 * places its file under the machine's etc/systemd/system, and InstallService writes it.
 * UninstallService removes it, returning whether there was one.
 */
#include "server/serverservice.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/files/files_test_util.h"
#include "server/server_test_util.h"

namespace kdb {
namespace {

using testing::ReadWholeFile;
using testing::TestInstance;
using testing::TestMachine;

TEST(ServerServiceTest, TheUnitStartsTheProgramWithItsInstanceSwitch) {
  TestMachine machine;
  // The space in the path is why ExecStart quotes it.
  TServerInstance instance = TestInstance("/opt/quillon db/QDBServer");
  const std::string unnamed = ServiceUnitText(instance, machine.Paths());
  EXPECT_NE(unnamed.find("Description=KestrelDB Server\n"), std::string::npos);
  EXPECT_NE(unnamed.find("Type=notify\n"), std::string::npos);
  EXPECT_NE(unnamed.find("ExecStart=\"/opt/quillon db/QDBServer\"\n"), std::string::npos);
  // The unit passes the machine root on to the program.
  EXPECT_NE(unnamed.find("Environment=\"QUILLON_ROOT=" + machine.Root() + "\"\n"), std::string::npos);
  EXPECT_NE(unnamed.find("WantedBy=multi-user.target"), std::string::npos);

  // The name and description come from the command line: quotes, specifiers and line breaks are
  // neutralised so that they cannot add settings or change the command.
  instance.Named = true;
  instance.InstanceName = "Shop \"1\" 100%";
  // In ExecStart quotes get a backslash and '%' is doubled. In the description the CR LF becomes
  // one space, so the injected text stays inside the Description line.
  instance.DisplayName = "Shop\r\nExecStartPre=/bin/false 50%";
  const std::string named = ServiceUnitText(instance, machine.Paths());
  EXPECT_NE(named.find("ExecStart=\"/opt/quillon db/QDBServer\" \"/QDBServer=Shop \\\"1\\\" 100%%\"\n"),
            std::string::npos) << named;
  EXPECT_NE(named.find("Description=Shop ExecStartPre=/bin/false 50%%\n"), std::string::npos) << named;
  // The file name turns each space, quote and '%' into '_'.
  EXPECT_EQ(ServiceUnitPath(instance, machine.Paths()), machine.File("etc/systemd/system/Shop__1__100_.service"));
}

TEST(ServerServiceTest, InstallWritesTheUnitAndUninstallRemovesIt) {
  TestMachine machine;
  const TServerInstance instance = TestInstance("/opt/quillon/QDBServer");
  const std::string unit = machine.File("etc/systemd/system/QDBSERVER.service");
  InstallService(instance, machine.Paths());
  EXPECT_EQ(ReadWholeFile(unit), ServiceUnitText(instance, machine.Paths()));
  EXPECT_TRUE(UninstallService(instance, machine.Paths()));
  // The second call finds no unit and returns false.
  EXPECT_FALSE(UninstallService(instance, machine.Paths()));
  EXPECT_EQ(ReadWholeFile(unit), "");
}

}  // namespace
}  // namespace kdb
