/*
 * Runs TServerHost in process on a TestMachine. StartUp reads the registry and the instance's INI
 * section, StartEngine brings up the engine and its listener, and StopEngine ends them. Each test
 * writes INI values, builds the host and checks what StartUp and StartEngine made of them. Every
 * log line is captured in a string the tests can search.
 */
#include "server/serverhost.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>

#include "engine/files/files_test_util.h"
#include "manager/kdbenvironment.h"
#include "platform/inifile.h"
#include "remote/kdbremotesession.h"
#include "platform/safefile.h"
#include "server/server_test_util.h"

namespace kdb {
namespace {

using testing::TestMachine;
using testing::WriteWholeFile;

class ServerHostTest : public ::testing::Test {
 protected:
  // The instance's executable lives in opt, so that folder must exist before the test runs.
  ServerHostTest() { CreateFolders(machine_.File("opt")); }

  // Each call opens, changes and saves the instance's entry INI file, so later calls add to what
  // earlier ones wrote.
  void WriteIni(const std::string& section, const std::string& key, const std::string& value) {
    TPlatformIniFile ini(EntryIniPath(machine_.Paths(), instance_.ExecutablePath));
    ini.WriteString(section, key, value);
    ini.UpdateFile();
  }

  TestMachine machine_;
  TServerInstance instance_ = testing::TestInstance(machine_.File("opt/QDBServer"));
  std::ostringstream output_;
  TServerLog log_{output_};
};

TEST_F(ServerHostTest, AFreshMachineGetsItsDatabaseFolderAndConfiguration) {
  // What the INI file says about the two folders does not take effect: the database folder and the
  // system's temporary folder replace them at every start.
  WriteIni("Server", "Configuration Folder", machine_.File("ini-config"));
  WriteIni("Server", "Temporary Tables Folder", machine_.File("ini-temp"));
  // 30 is below the minimum of 60 seconds, so ServerSessionTimeout reads 60.
  WriteIni("Server", "Server Session Timeout", "30");
  WriteIni("Server", "Server Port", "0");
  TServerHost host(instance_, machine_.Paths(), log_);
  host.StartUp();
  const std::string database = machine_.File("var/lib/Quillon/Database");
  EXPECT_EQ(host.Registry().DatabasePath, database);
  EXPECT_EQ(host.Registry().InstallPath, machine_.File("opt/"));
  // The name equals the default instance name of the executable, QDBSERVER, rather than an INI
  // default.
  EXPECT_EQ(host.ServerSettings().ServerName, "QDBSERVER");
  EXPECT_EQ(host.ServerSettings().ServerDescription, "Quillon DBServer");
  EXPECT_EQ(host.ServerSettings().ServerSessionTimeout(), 60);

  ASSERT_TRUE(host.StartEngine()) << output_.str();
  EXPECT_TRUE(host.EngineActive());
  EXPECT_EQ(host.EngineSettings().ConfigPath(), database);
  EXPECT_EQ(host.EngineSettings().TempTablesPath(), TKDBEnvironment::SystemTempPath());
  // The configuration file is created inside the database folder, never in the INI's Configuration
  // Folder.
  EXPECT_EQ(host.ConfigFile(), database + "/QDBConfig.QDBCfg");
  struct stat info {};
  EXPECT_EQ(stat(host.ConfigFile().c_str(), &info), 0);
  EXPECT_NE(stat(machine_.File("ini-config").c_str(), &info), 0);
  // The server serves clients: a remote session logs in as Administrator and pings.
  ASSERT_NE(host.ListeningPort(), 0);
  // The log names the port actually listened on.
  EXPECT_NE(output_.str().find("listens on port " + std::to_string(host.ListeningPort())), std::string::npos);
  {
    TKDBEngineManager client;
    auto& session = *client.CreateSession<TKDBRemoteSessionManager>(0);
    session.SetRemotePort(host.ListeningPort());
    session.Connect("client:1", "start-up test", "");
    session.Login("Administrator", std::string(kDefaultAdministratorPassword));
    session.Ping();
    EXPECT_EQ(session.GetServerName(), "QDBSERVER");
    session.Logout();
  }
  // The default Administrator password must never reach the log.
  EXPECT_EQ(output_.str().find("Pv7Kj3Rx9N"), std::string::npos);
  host.StopEngine();
  EXPECT_FALSE(host.EngineActive());
}

TEST_F(ServerHostTest, ANamedInstanceReadsItsSectionAndKeepsItsName) {
  instance_.Named = true;
  instance_.InstanceName = "Shop1";
  WriteIni("Server", "Server Port", "1");
  // The named instance's section wins over [Server], and its Server Name is ignored, so the
  // instance keeps Shop1.
  WriteIni("Server_Shop1", "Server Port", "2");
  WriteIni("Server_Shop1", "Server Name", "Ignored");
  TServerHost host(instance_, machine_.Paths(), log_);
  host.StartUp();
  EXPECT_EQ(host.ServerSettings().ServerPort, 2);
  EXPECT_EQ(host.ServerSettings().ServerName, "Shop1");
}

TEST_F(ServerHostTest, InServiceModeTheInteractiveFlagDecidesAboutTheUserInterface) {
  // The INI asks for a user interface, yet a non-interactive service gets none.
  WriteIni("Server", "No User Interface", "0");
  instance_.ServiceMode = true;
  instance_.Interactive = false;
  TServerHost host(instance_, machine_.Paths(), log_);
  host.StartUp();
  EXPECT_TRUE(host.HostFlags().NoUserInterface);
}

TEST_F(ServerHostTest, AnEngineThatCannotStartIsReportedAndLeftStopped) {
  const std::string database = machine_.File("var/lib/Quillon/Database");
  CreateFolders(database);
  // A file that is no configuration makes the engine fail at start.
  WriteWholeFile(database + "/QDBConfig.QDBCfg", "not a configuration file");
  TServerHost host(instance_, machine_.Paths(), log_);
  host.StartUp();
  EXPECT_FALSE(host.StartEngine());
  EXPECT_FALSE(host.EngineActive());
  // The failure is logged together with the engine's error number.
  EXPECT_NE(output_.str().find("The engine could not be started: KestrelDB Error #"), std::string::npos)
      << output_.str();
}

}  // namespace
}  // namespace kdb
