// QDBServer itself, started as a process on a private machine root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "engine/files/files_test_util.h"
#include "engine/test_wait.h"
#include "manager/kdbenginemgr.h"
#include "manager/kdbsettings.h"
#include "platform/inifile.h"
#include "remote/kdbremotesession.h"
#include "server/serverinstance.h"
#include "server/server_test_util.h"

namespace kdb {
namespace {

using testing::ReadWholeFile;
using testing::TestMachine;
using testing::WaitUntil;

using testing::ServerProcess;
using testing::UseFreePort;

// Every wait for a process to come up uses the limit that ServerProcess defines.
constexpr auto kStartLimit = ServerProcess::kStartLimit;

// stat succeeds for folders as well as files.
bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

TEST(ServerProcessTest, RunsUntilSigtermAndStopsCleanly) {
  TestMachine machine;
  const std::string config = machine.File("var/lib/Quillon/Database/QDBConfig.QDBCfg");
  // Called before the process starts, for the program and the INI section it will read.
  UseFreePort(machine, KDB_QDBSERVER_PROGRAM, "Server");
  ServerProcess server(KDB_QDBSERVER_PROGRAM, machine, machine.File("first.out"));
  // If the process does not come up in time, its output is shown.
  ASSERT_TRUE(WaitUntil([&] { return server.Running(); }, kStartLimit)) << server.Output();
  EXPECT_TRUE(FileExists(config));
  // A first start creates both the configuration file and the machine key file.
  EXPECT_TRUE(FileExists(machine.File("etc/quillon/machine.keys")));
  {
    // It serves clients: a remote session logs in as Administrator and pings.
    TKDBEngineManager client;
    auto& session = *client.CreateSession<TKDBRemoteSessionManager>(0);
    session.SetRemotePort(server.Port());
    session.Connect("client:1", "process test", "");
    session.Login("Administrator", std::string(kDefaultAdministratorPassword));
    session.Ping();
    EXPECT_EQ(session.GetServerName(), "QDBSERVER");
    session.Logout();
  }

  // A second process of the same program and instance ends at once, silently; the first runs on.
  ServerProcess second(KDB_QDBSERVER_PROGRAM, machine, machine.File("second.out"));
  // Same program and no instance name means the same lock, so it exits with 1 and writes nothing.
  EXPECT_EQ(second.WaitForExit(), 1);
  EXPECT_EQ(second.Output(), "");

  server.Signal(SIGTERM);
  // SIGTERM leads to an orderly stop with exit code 0, logged both as it begins and when it ends.
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
  EXPECT_NE(server.Output().find("Stopping on SIGTERM"), std::string::npos) << server.Output();
  EXPECT_NE(server.Output().find("stopped"), std::string::npos);
}

TEST(ServerProcessTest, ACopyInAnotherFolderAndANamedInstanceRunBesideIt) {
  TestMachine machine;
  const std::string copy = machine.File("copy/QDBServer");
  std::filesystem::create_directories(machine.File("copy"));
  std::filesystem::copy_file(KDB_QDBSERVER_PROGRAM, copy);
  // Each of the three processes gets a port set up for its own program and section before it
  // starts.
  UseFreePort(machine, KDB_QDBSERVER_PROGRAM, "Server");
  UseFreePort(machine, KDB_QDBSERVER_PROGRAM, "Server_Shop1");
  UseFreePort(machine, copy, "Server");
  ServerProcess first(KDB_QDBSERVER_PROGRAM, machine, machine.File("first.out"));
  // The copy sits in another folder, so its lock name differs and it runs beside the first.
  ServerProcess other(copy, machine, machine.File("copy.out"));
  ServerProcess named(KDB_QDBSERVER_PROGRAM, machine, machine.File("named.out"), {"/QDBServer=Shop1"});
  ASSERT_TRUE(WaitUntil([&] { return first.Running() && other.Running() && named.Running(); }, kStartLimit))
      << first.Output() << other.Output() << named.Output();
  // The named process reports its instance in its output.
  EXPECT_NE(named.Output().find("instance Shop1"), std::string::npos);
  for (ServerProcess* server : {&first, &other, &named}) {
    // SIGINT stops a server as cleanly as SIGTERM.
    server->Signal(SIGINT);
    EXPECT_EQ(server->WaitForExit(), 0) << server->Output();
  }
}

// A second copy of a running named instance, started by mistake with another description, ends
// without touching the settings of the one that runs.
TEST(ServerProcessTest, ASecondCopyLeavesTheDescriptionOfTheRunningInstance) {
  TestMachine machine;
  UseFreePort(machine, KDB_QDBSERVER_PROGRAM, "Server_Shop1");
  ServerProcess first(KDB_QDBSERVER_PROGRAM, machine, machine.File("first.out"), {"/QDBServer=Shop1", "/desc=First"});
  ASSERT_TRUE(WaitUntil([&] { return first.Running(); }, kStartLimit)) << first.Output();
  const std::string ini = EntryIniPath(machine.Paths(), KDB_QDBSERVER_PROGRAM);
  // The running instance stored its description once it held the lock.
  EXPECT_EQ(TPlatformIniFile(ini).ReadString("Server_Shop1", "Server Description", ""), "First");

  ServerProcess second(KDB_QDBSERVER_PROGRAM, machine, machine.File("second.out"),
                       {"/QDBServer=Shop1", "/desc=Second"});
  // The second exits with 1 on the held lock, before its description is stored.
  EXPECT_EQ(second.WaitForExit(), 1);
  EXPECT_EQ(TPlatformIniFile(ini).ReadString("Server_Shop1", "Server Description", ""), "First");

  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitForExit(), 0) << first.Output();
}

TEST(ServerProcessTest, InstallAndUninstallTheServiceUnit) {
  TestMachine machine;
  // The unit file is named after the instance, Shop1.
  const std::string unit = machine.File("etc/systemd/system/Shop1.service");
  ServerProcess install(KDB_QDBSERVER_PROGRAM, machine, machine.File("install.out"),
                        {"/QDBServer=Shop1", "/desc=Shop one", "/INSTALL"});
  // Installing writes the unit and the process exits with 0.
  EXPECT_EQ(install.WaitForExit(), 0) << install.Output();
  // The desc switch becomes the unit's Description.
  EXPECT_NE(ReadWholeFile(unit).find("Description=Shop one"), std::string::npos);
  ServerProcess uninstall(KDB_QDBSERVER_PROGRAM, machine, machine.File("uninstall.out"),
                          {"/QDBServer=Shop1", "-uninstall"});
  EXPECT_EQ(uninstall.WaitForExit(), 0) << uninstall.Output();
  EXPECT_FALSE(FileExists(unit));
  ServerProcess again(KDB_QDBSERVER_PROGRAM, machine, machine.File("again.out"), {"/QDBServer=Shop1", "/UNINSTALL"});
  // Uninstalling a unit that is gone fails with exit code 1 and says so.
  EXPECT_EQ(again.WaitForExit(), 1);
  EXPECT_NE(again.Output().find("is not installed"), std::string::npos);
}

}  // namespace
}  // namespace kdb
