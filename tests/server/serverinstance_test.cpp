/*
 * Tests how a server instance is named, where its INI file lies and how it is locked.
 * DefaultInstanceName and ServiceNameOf derive names from the executable, and
 * ResolveServerInstance combines the entry INI file with the command line.
 * StoreDescriptionOverride later writes a named instance's description. LockServerInstance allows
 * one process per executable path and instance name.
 */
#include "server/serverinstance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/inifile.h"
#include "server/server_test_util.h"

namespace kdb {
namespace {

using testing::TestInstance;
using testing::TestMachine;

TEST(ServerInstanceTest, NamesFromTheExecutable) {
  struct Case {
    std::string path, instance, service;
  };
  // The file name is upper-cased and only a ".EXE" suffix is dropped, unless nothing would remain,
  // as with ".exe". The service name then turns every character that is not a letter, digit or
  // '_', and a leading digit, into '_', so "9LIVES.BIN" gives "_LIVES_BIN".
  const std::vector<Case> cases = {
      {"/opt/quillon/QDBServer", "QDBSERVER", "QDBSERVER"},
      {"/opt/quillon/qdbserver.EXE", "QDBSERVER", "QDBSERVER"},
      {"/opt/quillon/Shop-1.exe", "SHOP-1", "SHOP_1"},
      {"/opt/quillon/.exe", ".EXE", "_EXE"},
      {"/opt/quillon/9lives.bin", "9LIVES.BIN", "_LIVES_BIN"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DefaultInstanceName(c.path), c.instance) << c.path;
    EXPECT_EQ(ServiceNameOf(DefaultInstanceName(c.path)), c.service) << c.path;
  }
  EXPECT_EQ(ServiceNameOf("Shop_1"), "Shop_1");  // identifiers are kept with their case
}

TEST(ServerInstanceTest, LockNamesHoldThePathAndForANamedInstanceItsName) {
  TServerInstance instance = TestInstance("/Opt/Quillon/QDBServer");
  // The path is lower-cased, with each '/' turned into '_'.
  EXPECT_EQ(InstanceLockName(instance), "_opt_quillon_qdbserver");
  instance.Named = true;
  instance.InstanceName = "Shop1";
  // The instance name is appended with its case kept.
  EXPECT_EQ(InstanceLockName(instance), "_opt_quillon_qdbserverShop1");
  EXPECT_EQ(instance.Section(), "Server_Shop1");
}

TEST(ServerInstanceTest, EntryStepsReadTheIniFileThenTheCommandLine) {
  TestMachine machine;
  const std::string executable = "/opt/quillon/QDBServer";
  // The entry INI file lies under the machine's var/lib folder, not beside the executable.
  const std::string ini_path = machine.File("var/lib/Quillon/Quillon Database Server/QDBServer.ini");

  // With no INI file and no switches yet, every value is a default.
  TServerInstance plain = ResolveServerInstance(TServerCommandLine({}), machine.Paths(), executable);
  EXPECT_EQ(EntryIniPath(machine.Paths(), executable), ini_path);
  EXPECT_EQ(plain.InstanceName, "QDBSERVER");
  EXPECT_EQ(plain.DisplayName, "KestrelDB Server");
  EXPECT_FALSE(plain.Named);
  EXPECT_TRUE(plain.Interactive);
  EXPECT_FALSE(plain.Installing);
  EXPECT_EQ(plain.Section(), "Server");

  TPlatformIniFile ini(ini_path);
  ini.WriteString("Server", "Server Name", "Front");
  ini.WriteString("Server", "Server Description", "Front<#CR#><#LF#>Desk");
  ini.UpdateFile();
  // The INI Server Name replaces the default instance name, and its decoded description becomes
  // the display name; both switches apply as well.
  TServerInstance renamed =
      ResolveServerInstance(TServerCommandLine({"/NOINTERACT", "-install"}), machine.Paths(), executable);
  EXPECT_EQ(renamed.InstanceName, "Front");
  EXPECT_EQ(renamed.DisplayName, "Front\r\nDesk");
  EXPECT_FALSE(renamed.Interactive);
  EXPECT_TRUE(renamed.Installing);

  // A named instance keeps the case of its switch value; its description replaces the display name and
  // is stored, line breaks encoded, in its own section, once the lock is held (not while resolving).
  TServerInstance named = ResolveServerInstance(TServerCommandLine({"/qdbserver=Shop1", "/desc=Shop\nOne"}),
                                                machine.Paths(), executable);
  EXPECT_EQ(named.InstanceName, "Shop1");
  EXPECT_TRUE(named.Named);
  EXPECT_EQ(named.DisplayName, "Shop\nOne");
  // Resolving leaves the INI file untouched.
  EXPECT_FALSE(TPlatformIniFile(ini_path).SectionExists("Server_Shop1"));
  StoreDescriptionOverride(named, machine.Paths());
  EXPECT_EQ(TPlatformIniFile(ini_path).ReadString("Server_Shop1", "Server Description", ""), "Shop<#CR#><#LF#>One");
  EXPECT_EQ(TPlatformIniFile(ini_path).ReadString("Server", "Server Name", ""), "Front");
  struct stat info {};
  ASSERT_EQ(stat(ini_path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);  // it may hold the encryption password

  // Without "desc" a named instance writes nothing.
  TServerInstance quiet = ResolveServerInstance(TServerCommandLine({"/QDBServer=Shop2"}), machine.Paths(), executable);
  // Without a description of its own, Shop2 shows the one stored under [Server].
  EXPECT_EQ(quiet.DisplayName, "Front\r\nDesk");
  StoreDescriptionOverride(quiet, machine.Paths());
  EXPECT_FALSE(TPlatformIniFile(ini_path).SectionExists("Server_Shop2"));
}

TEST(ServerInstanceTest, TheServerIniFileBesideTheExecutableWinsWhenItExists) {
  TestMachine machine;
  const std::string executable = machine.File("opt/QDBServer");
  // While no file lies beside the executable, both paths agree.
  EXPECT_EQ(ServerIniPath(machine.Paths(), executable), EntryIniPath(machine.Paths(), executable));
  const std::string beside = machine.File("opt/Quillon/Quillon Database Server/QDBServer.ini");
  TPlatformIniFile ini(beside);
  ini.WriteString("Server", "Server Port", "1");
  ini.UpdateFile();
  // Once a file exists under the executable's folder, it is preferred to the entry path.
  EXPECT_EQ(ServerIniPath(machine.Paths(), executable), beside);
}

TEST(ServerInstanceTest, OneLockPerPathAndInstanceName) {
  TestMachine machine;
  const TServerInstance instance = TestInstance("/opt/quillon/QDBServer");
  auto first = LockServerInstance(instance, machine.Paths());
  ASSERT_NE(first, nullptr);
  // The same path and instance cannot be locked a second time while the first handle lives.
  EXPECT_EQ(LockServerInstance(instance, machine.Paths()), nullptr);
  TServerInstance other_folder = instance;
  other_folder.ExecutablePath = "/srv/copy/QDBServer";
  // Another folder gives another lock name, so it locks too.
  EXPECT_NE(LockServerInstance(other_folder, machine.Paths()), nullptr);
  TServerInstance named = instance;
  named.Named = true;
  named.InstanceName = "Shop1";
  // So does the same path with an instance name.
  EXPECT_NE(LockServerInstance(named, machine.Paths()), nullptr);
}

}  // namespace
}  // namespace kdb
