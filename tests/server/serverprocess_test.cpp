// QDBServer itself, started as a process on a private machine root.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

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

constexpr auto kStartLimit = std::chrono::seconds(30);

// One QDBServer process whose standard output goes to a file.
class ServerProcess {
 public:
  ServerProcess(const std::string& program, const TestMachine& machine, const std::string& output,
                std::vector<std::string> arguments = {})
      : output_(output) {
    // Everything the child needs is prepared before fork: between fork and exec it only redirects.
    std::vector<std::string> environment = {"QUILLON_ROOT=" + machine.Root(), "HOME=" + machine.Root(),
                                            "PATH=/usr/bin:/bin"};
    for (const char* name : {"TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* value = getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program_path = program;
    std::vector<char*> argv{program_path.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(out, 0) << output;
    pid_ = fork();
    if (pid_ == 0) {
      if (dup2(out, STDOUT_FILENO) < 0) _exit(127);
      execve(program_path.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(out);
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  std::string Output() const { return ReadWholeFile(output_); }
  bool Running() const { return Output().find("is running") != std::string::npos; }
  // The exit status once the process has ended within the limit; -1 when it did not.
  int WaitForExit(std::chrono::milliseconds limit = kStartLimit) {
    int status = 0;
    const bool ended = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return -1;
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void Signal(int signal_number) { kill(pid_, signal_number); }

 private:
  std::string output_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Lets the instance of `program` in `section` listen on a free port, so that servers of several tests
// (and several instances) run beside each other.
void UseFreePort(const TestMachine& machine, const std::string& program, const std::string& section) {
  TPlatformIniFile ini(EntryIniPath(machine.Paths(), program));
  ini.WriteString(section, "Server Port", "0");
  ini.UpdateFile();
}

// The port a running server reported in its output (0 when none).
uint16_t ReportedPort(const std::string& output) {
  const std::string marker = "listens on port ";
  const size_t at = output.find(marker);
  return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(output.substr(at + marker.size())));
}

bool FileExists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

TEST(ServerProcessTest, RunsUntilSigtermAndStopsCleanly) {
  TestMachine machine;
  const std::string config = machine.File("var/lib/Quillon/Database/QDBConfig.QDBCfg");
  UseFreePort(machine, KDB_QDBSERVER_PROGRAM, "Server");
  ServerProcess server(KDB_QDBSERVER_PROGRAM, machine, machine.File("first.out"));
  ASSERT_TRUE(WaitUntil([&] { return server.Running(); }, kStartLimit)) << server.Output();
  EXPECT_TRUE(FileExists(config));
  EXPECT_TRUE(FileExists(machine.File("etc/quillon/machine.keys")));
  {
    // It serves clients: a remote session logs in as Administrator and pings.
    TKDBEngineManager client;
    auto& session = *client.CreateSession<TKDBRemoteSessionManager>(0);
    session.SetRemotePort(ReportedPort(server.Output()));
    session.Connect("client:1", "process test", "");
    session.Login("Administrator", std::string(kDefaultAdministratorPassword));
    session.Ping();
    EXPECT_EQ(session.GetServerName(), "QDBSERVER");
    session.Logout();
  }

  // A second process of the same program and instance ends at once, silently; the first runs on.
  ServerProcess second(KDB_QDBSERVER_PROGRAM, machine, machine.File("second.out"));
  EXPECT_EQ(second.WaitForExit(), 1);
  EXPECT_EQ(second.Output(), "");

  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(), 0) << server.Output();
  EXPECT_NE(server.Output().find("Stopping on SIGTERM"), std::string::npos) << server.Output();
  EXPECT_NE(server.Output().find("stopped"), std::string::npos);
}

TEST(ServerProcessTest, ACopyInAnotherFolderAndANamedInstanceRunBesideIt) {
  TestMachine machine;
  const std::string copy = machine.File("copy/QDBServer");
  std::filesystem::create_directories(machine.File("copy"));
  std::filesystem::copy_file(KDB_QDBSERVER_PROGRAM, copy);
  UseFreePort(machine, KDB_QDBSERVER_PROGRAM, "Server");
  UseFreePort(machine, KDB_QDBSERVER_PROGRAM, "Server_Shop1");
  UseFreePort(machine, copy, "Server");
  ServerProcess first(KDB_QDBSERVER_PROGRAM, machine, machine.File("first.out"));
  ServerProcess other(copy, machine, machine.File("copy.out"));
  ServerProcess named(KDB_QDBSERVER_PROGRAM, machine, machine.File("named.out"), {"/QDBServer=Shop1"});
  ASSERT_TRUE(WaitUntil([&] { return first.Running() && other.Running() && named.Running(); }, kStartLimit))
      << first.Output() << other.Output() << named.Output();
  EXPECT_NE(named.Output().find("instance Shop1"), std::string::npos);
  for (ServerProcess* server : {&first, &other, &named}) {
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
  EXPECT_EQ(TPlatformIniFile(ini).ReadString("Server_Shop1", "Server Description", ""), "First");

  ServerProcess second(KDB_QDBSERVER_PROGRAM, machine, machine.File("second.out"),
                       {"/QDBServer=Shop1", "/desc=Second"});
  EXPECT_EQ(second.WaitForExit(), 1);
  EXPECT_EQ(TPlatformIniFile(ini).ReadString("Server_Shop1", "Server Description", ""), "First");

  first.Signal(SIGTERM);
  EXPECT_EQ(first.WaitForExit(), 0) << first.Output();
}

TEST(ServerProcessTest, InstallAndUninstallTheServiceUnit) {
  TestMachine machine;
  const std::string unit = machine.File("etc/systemd/system/Shop1.service");
  ServerProcess install(KDB_QDBSERVER_PROGRAM, machine, machine.File("install.out"),
                        {"/QDBServer=Shop1", "/desc=Shop one", "/INSTALL"});
  EXPECT_EQ(install.WaitForExit(), 0) << install.Output();
  EXPECT_NE(ReadWholeFile(unit).find("Description=Shop one"), std::string::npos);
  ServerProcess uninstall(KDB_QDBSERVER_PROGRAM, machine, machine.File("uninstall.out"),
                          {"/QDBServer=Shop1", "-uninstall"});
  EXPECT_EQ(uninstall.WaitForExit(), 0) << uninstall.Output();
  EXPECT_FALSE(FileExists(unit));
  ServerProcess again(KDB_QDBSERVER_PROGRAM, machine, machine.File("again.out"), {"/QDBServer=Shop1", "/UNINSTALL"});
  EXPECT_EQ(again.WaitForExit(), 1);
  EXPECT_NE(again.Output().find("is not installed"), std::string::npos);
}

}  // namespace
}  // namespace kdb
