// Opening the configuration through a local session: the files it uses, what a new configuration file
// holds, and sessions that share the files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/kdbconfigfile.h"
#include "engine/local/local_test_util.h"

namespace kdb::testing {
namespace {

TEST_F(LocalSessionTest, ConnectNeedsAConfigurationPath) {
  engine_.Settings().SetConfigPath("");
  TestLocalSession& session = NewSession();
  EXPECT_EQ(ErrorOf([&] { session.Connect("host:1", "test", ""); }),
            std::make_pair(409, std::string("The configuration path is empty")));
  EXPECT_FALSE(session.Connected());
  EXPECT_EQ(session.Config(), nullptr);
}

TEST_F(LocalSessionTest, ConnectCreatesTheFilesAndTakesASlot) {
  TestLocalSession& session = Connected();
  EXPECT_TRUE(session.Connected());
  EXPECT_EQ(session.ProcessName(), "host:1");
  EXPECT_TRUE(std::filesystem::exists(ConfigFile()));
  EXPECT_TRUE(std::filesystem::exists(folder_.File("KDBConfig.KDBLck")));
  EXPECT_EQ(session.ConfigLockManager()->GetSlot(), 1);
  EXPECT_TRUE(session.ConfigLockManager()->IsConnected());

  session.Disconnect();
  EXPECT_FALSE(session.Connected());
  EXPECT_EQ(session.Config(), nullptr);
  // The slot is free again: a new session takes it.
  EXPECT_EQ(Connected().ConfigLockManager()->GetSlot(), 1);
}

TEST_F(LocalSessionTest, SettingsTheFilesDependOnAreFixedWhileConnected) {
  TestLocalSession& session = Connected();
  EXPECT_EQ(ErrorOf([&] { session.Settings().SetConfigPath("/elsewhere"); }).first, 408);
  EXPECT_EQ(ErrorOf([&] { session.Settings().SetAdministratorPassword("Other-pass1"); }).first, 408);
  session.Disconnect();
  session.Settings().SetAdministratorPassword("Other-pass1");
  EXPECT_EQ(session.Settings().AdministratorPassword(), "Other-pass1");
}

// The file of a new configuration, read back without any session: enciphered, and holding the
// built-in objects and nothing else.
TEST_F(LocalSessionTest, NewConfigurationHoldsExactlyTheBuiltInObjects) {
  Connected();
  const std::string bytes = ReadWholeFile(ConfigFile());
  ASSERT_GT(bytes.size(), static_cast<size_t>(TKDBConfigFileHeader::kSize));
  EXPECT_EQ(bytes.find("Administrator"), std::string::npos) << "the file must be enciphered";

  TKDBMemoryStream plain;
  plain.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  plain.SetKey(engine_.Settings().CipherKeyDigest());
  plain.SetPosition(0);
  plain.Decrypt(TKDBConfigFileHeader::kSize);
  plain.SetPosition(TKDBConfigFileHeader::kSize);
  plain.Decrypt(static_cast<int64_t>(bytes.size()) - TKDBConfigFileHeader::kSize);
  plain.SetPosition(0);
  TKDBConfigFileHeader header;
  header.ReadFrom(plain);
  EXPECT_TRUE(header.encrypted);
  EXPECT_EQ(header.update_counter, 1);
  ASSERT_EQ(header.body_length, static_cast<int32_t>(bytes.size()) - TKDBConfigFileHeader::kSize);

  // A tree already holds the built-in objects; reading the body into one must add nothing.
  TKDBConfig stored("KDBConfig");
  plain.SetPosition(TKDBConfigFileHeader::kSize);
  stored.ReadFromStream(plain);
  EXPECT_EQ(stored.FormatVersion(), 20500);
  EXPECT_EQ(stored.Users().Count(), 2);
  EXPECT_EQ(stored.Roles().Count(), 2);
  EXPECT_EQ(stored.Databases().Count(), 2);
  EXPECT_EQ(stored.WordGenerators().Count(), 1);
  for (const TKDBConfigObjects* empty : {static_cast<const TKDBConfigObjects*>(&stored.Jobs()),
                                         static_cast<const TKDBConfigObjects*>(&stored.Stores()),
                                         static_cast<const TKDBConfigObjects*>(&stored.Modules()),
                                         static_cast<const TKDBConfigObjects*>(&stored.TextFilters()),
                                         static_cast<const TKDBConfigObjects*>(&stored.Migrators())}) {
    EXPECT_EQ(empty->Count(), 0) << empty->KindName();
  }
  TKDBUser* administrator = stored.Users().Find("Administrator");
  ASSERT_NE(administrator, nullptr);
  EXPECT_FALSE(administrator->SystemObject());
  EXPECT_EQ(administrator->UserNumber(), 2);
  EXPECT_EQ(administrator->Description(), "Administrator User");
  EXPECT_EQ(administrator->Password(), "Pv7Kj3Rx9N");
  ASSERT_EQ(administrator->Roles().Count(), 1);
  EXPECT_EQ(administrator->Roles().At(0).GetName(), "Administrators");
  EXPECT_EQ(administrator->Roles().At(0).Grantor(), "System");
  for (const char* name : {"System"}) EXPECT_TRUE(stored.Users().Find(name)->SystemObject());
  for (const char* name : {"Configuration", "__Cursor__Cache"}) {
    EXPECT_TRUE(stored.Databases().Find(name)->SystemObject()) << name;
  }
}

// The password setting replaces the built-in one in a new file; a session that did not set it finds
// the stored one.
TEST_F(LocalSessionTest, AdministratorPasswordSettingReachesTheNewFile) {
  TestLocalSession& first = NewSession();
  first.Settings().SetAdministratorPassword("Chosen-Pw-42");
  first.Connect("host:1", "first", "");
  TestLocalSession& second = Connected();
  EXPECT_EQ(ErrorOf([&] { second.Login("Administrator", "Pv7Kj3Rx9N"); }).first, 501);
  second.Login("Administrator", "Chosen-Pw-42");
  EXPECT_TRUE(second.LoggedIn());
}

TEST_F(LocalSessionTest, TwoSessionsShareTheFilesWithTheirOwnTreesAndSlots) {
  TestLocalSession& first = Connected();
  TestLocalSession& second = Connected();
  EXPECT_NE(first.Config(), second.Config());
  EXPECT_EQ(first.ConfigLockManager()->GetSlot(), 1);
  EXPECT_EQ(second.ConfigLockManager()->GetSlot(), 2);

  // A user added by one session can log in through the other.
  first.Login("Administrator", "Pv7Kj3Rx9N");
  AddUser(first, "Bob", "bob-Pass7");
  second.Login("bob", "bob-Pass7");
  std::string name;
  second.GetLoginUser(name);
  EXPECT_EQ(name, "Bob");

  // Bob is shared-locked by the second session: nobody can lock it exclusively (as ALTER, RENAME and
  // DROP USER will), until it logs out.
  TKDBUser& bob_in_first = *first.Config()->Users().Find("Bob");
  EXPECT_EQ(ErrorOf([&] { first.ConfigLockManager()->LockObject(bob_in_first, lkExclusive, 0); }).first, 300);
  second.Logout();
  EXPECT_TRUE(first.ConfigLockManager()->LockObject(bob_in_first, lkExclusive, 0));
  first.ConfigLockManager()->UnlockObject(bob_in_first, lkExclusive);
}

}  // namespace
}  // namespace kdb::testing
