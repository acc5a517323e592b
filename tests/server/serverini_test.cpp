/*
 * Tests ReadServerIniSection, which copies the keys of one INI section into the engine settings,
 * the server settings and the host flags. The fixture first applies SetServerProgramDefaults, so
 * any key left out keeps its default. Each test writes a whole INI file, reads one section and
 * checks the three objects. Numbers below their minimum are raised to it, and encoded line breaks
 * are decoded.
 */
#include "server/serverini.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/files_test_util.h"

namespace kdb {
namespace {

using testing::TempFolder;
using testing::WriteWholeFile;

class ServerIniTest : public ::testing::Test {
 protected:
  ServerIniTest() { SetServerProgramDefaults(engine_, server_); }

  // The file is rewritten on each call. `section` and `named` pick what is read, defaulting to the
  // unnamed [Server].
  void Read(const std::string& section_text, bool named = false, const std::string& section = "Server") {
    WriteWholeFile(folder_.File("QDBServer.ini"), section_text);
    const TPlatformIniFile ini(folder_.File("QDBServer.ini"));
    ReadServerIniSection(ini, section, named, engine_, server_, host_);
  }

  TempFolder folder_;
  TKDBEngineManagerSettings engine_{nullptr};
  TServerEngineSettings server_;
  TServerHostFlags host_;
};

TEST_F(ServerIniTest, AnEmptySectionKeepsTheProgramDefaults) {
  // The file has no [Server] section, so every value stays at the program default.
  Read("[Layout]\nWindow Top=1\n");
  EXPECT_EQ(engine_.ConfigName(), "QDBConfig");
  EXPECT_EQ(engine_.CatalogName(), "QDBCat");
  EXPECT_EQ(engine_.ConfigExtension(), ".QDBCfg");
  EXPECT_EQ(engine_.TablePublishExtension(), ".KDBPbl");
  EXPECT_EQ(engine_.EncryptionPassword(), "quirkmantel");
  EXPECT_EQ(engine_.MaxLogFileSize(), 1048576);
  EXPECT_EQ(engine_.MaxLobSize(), 268435456);
  EXPECT_EQ(engine_.LogCategories(), kAllLogCategories);
  EXPECT_EQ(server_.ServerName, "Quillon DB");
  EXPECT_EQ(server_.ServerDescription, "Quillon Database Server");
  EXPECT_EQ(server_.ServerPort, 12010);
  EXPECT_EQ(server_.ServerSessionTimeout(), 180);
  EXPECT_EQ(server_.ServerAuthorizedAddresses, std::vector<std::string>{"*"});
  EXPECT_TRUE(server_.ServerBlockedAddresses.empty());
  EXPECT_FALSE(host_.NoUserInterface);
}

TEST_F(ServerIniTest, KeysReachTheirSettings) {
  // "Tbl" gains a leading dot while ".Lck" keeps its single one. <#CR#><#LF#> becomes a real CR
  // LF, and in the address lists it separates entries; the trailing separator yields no empty
  // entry.
  Read("[Server]\n"
       "Encryption Password=Other Pass\nSignature=my_signature1\nConfiguration In Memory=1\n"
       "Large File Support=1\nStandard NULL Behavior=0\nExclusive File Access=1\nShow User Passwords=0\n"
       "Maximum Log File Size=300000\nMaximum LOB Size=2097152\nLog Information Events=0\nLog Warning Events=1\nLog Error Events=1\n"
       "Configuration Name=Cfg\nCatalog Name=Cat\nTable Files Extension=Tbl\nLock Files Extension=.Lck\n"
       "Server Name=Front\nServer Description=Front<#CR#><#LF#>Desk\nServer Run Jobs=0\n"
       "Server Job Category=Nightly\nServer Address=127.0.0.1\nServer Port=15000\nServer Encrypted Only=1\n"
       "Server Thread Cache Size=4\nServer Session Timeout=600\nServer Dead Session Interval=45\n"
       "Server Dead Session Expiration=20\nServer Maximum Dead Sessions=2\n"
       "Server Authorized Addresses=192.168.*<#CR#><#LF#>10.0.0.1<#CR#><#LF#>\n"
       "Server Blocked Addresses=192.168.1.13\n"
       "No User Interface=1\nCurrent Folder=/home/q\nEnable Web Interface=1\n");
  EXPECT_EQ(engine_.EncryptionPassword(), "Other Pass");
  EXPECT_EQ(engine_.Signature(), "my_signature1");
  EXPECT_TRUE(engine_.ConfigMemory());
  EXPECT_TRUE(engine_.LargeFileSupport());
  EXPECT_FALSE(engine_.StandardNullBehavior());
  EXPECT_TRUE(engine_.ExclusiveFileAccess());
  EXPECT_FALSE(engine_.ShowUserPasswords());
  EXPECT_EQ(engine_.MaxLogFileSize(), 300000);
  EXPECT_EQ(engine_.MaxLobSize(), 2097152);
  // Information events are off and the other two on, so only the warning and error bits are set.
  EXPECT_EQ(engine_.LogCategories(), lcWarning | lcError);
  EXPECT_EQ(engine_.ConfigName(), "Cfg");
  EXPECT_EQ(engine_.CatalogName(), "Cat");
  EXPECT_EQ(engine_.TableExtension(), ".Tbl");
  EXPECT_EQ(engine_.LockExtension(), ".Lck");
  EXPECT_EQ(server_.ServerName, "Front");
  EXPECT_EQ(server_.ServerDescription, "Front\r\nDesk");
  EXPECT_FALSE(server_.ServerRunJobs);
  EXPECT_EQ(server_.ServerJobCategory, "Nightly");
  EXPECT_EQ(server_.ServerAddress, "127.0.0.1");
  EXPECT_EQ(server_.ServerPort, 15000);
  EXPECT_TRUE(server_.ServerEncryptedOnly);
  EXPECT_EQ(server_.ServerThreadCacheSize(), 4);
  EXPECT_EQ(server_.ServerSessionTimeout(), 600);
  EXPECT_EQ(server_.ServerDeadSessionInterval(), 45);
  EXPECT_EQ(server_.ServerDeadSessionExpiration(), 20);
  EXPECT_EQ(server_.ServerMaxDeadSessions(), 2);
  EXPECT_EQ(server_.ServerAuthorizedAddresses, (std::vector<std::string>{"192.168.*", "10.0.0.1"}));
  EXPECT_EQ(server_.ServerBlockedAddresses, std::vector<std::string>{"192.168.1.13"});
  EXPECT_TRUE(host_.NoUserInterface);
  EXPECT_EQ(host_.CurrentFolder, "/home/q");
  EXPECT_TRUE(host_.EnableWebInterface);
}

TEST_F(ServerIniTest, NumbersBelowTheirMinimumAreRaisedToIt) {
  // Every value here is below its minimum: 100000 becomes 262144, and 10 becomes 1024. Zero thread
  // caches become 1, and a timeout of 30 becomes 60. An interval of -5 becomes 30, an expiration
  // of 5 becomes 10, and 0 dead sessions become 1.
  Read("[Server]\nMaximum Log File Size=100000\nMaximum LOB Size=10\nServer Thread Cache Size=0\nServer Session Timeout=30\n"
       "Server Dead Session Interval=-5\nServer Dead Session Expiration=5\nServer Maximum Dead Sessions=0\n");
  EXPECT_EQ(engine_.MaxLogFileSize(), 262144);
  EXPECT_EQ(engine_.MaxLobSize(), 1024);
  EXPECT_EQ(server_.ServerThreadCacheSize(), 1);
  EXPECT_EQ(server_.ServerSessionTimeout(), 60);
  EXPECT_EQ(server_.ServerDeadSessionInterval(), 30);
  EXPECT_EQ(server_.ServerDeadSessionExpiration(), 10);
  EXPECT_EQ(server_.ServerMaxDeadSessions(), 1);
}

TEST_F(ServerIniTest, ANamedInstanceReadsItsOwnSectionButNeverTheServerName) {
  // [Server] is not read here, so its port 1 is ignored; the named section's Server Name is
  // skipped too.
  Read("[Server]\nServer Port=1\n[Server_Shop1]\nServer Name=Ignored\nServer Port=2\n"
       "Server Authorized Addresses=\n",
       true, "Server_Shop1");
  EXPECT_EQ(server_.ServerName, "Quillon DB");
  EXPECT_EQ(server_.ServerPort, 2);
  EXPECT_TRUE(server_.ServerAuthorizedAddresses.empty());  // a stored empty list allows nobody
}

}  // namespace
}  // namespace kdb
