// Databases, stores, their files, modules, opening with the visibility rule, and secrets that must not
// show anywhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/local/statement_test_util.h"
#include "types/kdbcollation.h"

namespace kdb::testing {
namespace {

class DatabaseStatementTest : public StatementTest {
 protected:
  // Both lookups return nullptr when no object has the name, which the tests use to check that a
  // rename or drop removed the old name.
  TKDBDatabaseContainer* Database(const std::string& name) { return Config().Databases().Find(name); }
  TKDBStore* Store(const std::string& name) { return Config().Stores().Find(name); }
  // Builds folder + "/" + catalog name + catalog extension from the engine settings; a file at
  // that path is what makes a database count as having files in these tests.
  std::string CatalogFile(const std::string& folder) {
    const TKDBEngineManagerSettings& settings = engine_.Settings();
    return folder + "/" + settings.CatalogName() + settings.CatalogExtension();
  }
  // A local store on its own folder below the test folder.
  std::string CreateLocalStore(const std::string& name) {
    // The folder is created before the store so that later file operations on the store have a
    // real directory to act on; the path is returned for direct checks on disk.
    const std::string path = folder_.File(name);
    std::filesystem::create_directory(path);
    TKDBStoreParams params{name, {}};
    params.properties.path = path;
    CreateStore(admin_, params);
    return path;
  }
};

// Creating a database stores its path, description and default collation in the configuration and
// reports two status lines in this order.
TEST_F(DatabaseStatementTest, DatabasesChangeInTheConfigurationUntilTheyHaveFiles) {
  const std::string path = folder_.File("sales");
  TKDBDatabaseParams create{"Sales", {}};
  create.properties.path = path;
  create.properties.description = "Sales figures";
  create.properties.default_collation = 1033;
  CreateDatabase(admin_, create);
  EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Creating the database Sales...",
                                                     "The database Sales was created successfully"}));
  ASSERT_NE(Database("Sales"), nullptr);
  EXPECT_EQ(Database("Sales")->Path(), path);
  EXPECT_EQ(Database("Sales")->DefaultCollation(), 1033);

  // No catalog yet: moving and re-enciphering are configuration changes only.
  TKDBDatabaseParams alter{"Sales", {}};
  // Neither the new folder nor any catalog exists on disk yet, so this alter only rewrites the
  // configuration.
  alter.properties.path = folder_.File("sales2");
  alter.properties.encrypted_catalog = true;
  AlterDatabase(admin_, alter);
  EXPECT_EQ(Database("Sales")->Path(), folder_.File("sales2"));
  EXPECT_TRUE(Database("Sales")->EncryptedCatalog());

  // With a catalog on disk the files would have to move: refused until the database manager does it.
  std::filesystem::create_directory(folder_.File("sales2"));
  // The catalog's content does not matter; a file at the catalog path of the current folder is
  // enough to make path changes and drops fail with code 202.
  WriteWholeFile(CatalogFile(folder_.File("sales2")), "catalog");
  const std::pair<int32_t, std::string> needs_files{
      202, "An error occurred with the database Sales (The database files must be moved, rewritten or dropped, "
           "which this engine cannot do yet)"};
  // Asks to move back to the first path; the alter is refused and the stored path stays the second
  // folder.
  alter.properties.path = path;
  EXPECT_EQ(ErrorOf([&] { AlterDatabase(admin_, alter); }), needs_files);
  EXPECT_EQ(ErrorOf([&] { DropObject(admin_, {ckDatabase, "Sales", true}); }), needs_files);
  EXPECT_EQ(Database("Sales")->Path(), folder_.File("sales2"));
  // This alter sets only the description, so no files are involved and it goes through while the
  // catalog is still present.
  TKDBDatabaseParams describe{"Sales", {}};
  describe.properties.description = "Figures";
  AlterDatabase(admin_, describe);  // a change without file work is fine
  EXPECT_EQ(Database("Sales")->Description(), "Figures");

  // Renaming is allowed with the catalog present; afterwards only the new name is found.
  RenameObject(admin_, {ckDatabase, "Sales", "Revenue"});
  EXPECT_EQ(Database("Sales"), nullptr);
  // Removing the catalog first is what lets the drop below succeed.
  std::filesystem::remove(CatalogFile(folder_.File("sales2")));
  DropObject(admin_, {ckDatabase, "Revenue", false});
  EXPECT_EQ(Database("Revenue"), nullptr);
  // Both of these names are refused with code 200, for a drop and for an alter.
  EXPECT_EQ(ErrorOf([&] { DropObject(admin_, {ckDatabase, "Configuration", false}); }).first, 200);
  EXPECT_EQ(ErrorOf([&] { AlterDatabase(admin_, {"__Cursor__Cache", {}}); }).first, 200);
}

TEST_F(DatabaseStatementTest, StoresAreNumberedAndLockedWhileChanged) {
  // Store numbers start at 1 and the lowest free number is reused: after First (1) is dropped,
  // Third gets 1 while Second keeps 2.
  CreateStore(admin_, {"First", {}});
  CreateStore(admin_, {"Second", {}});
  EXPECT_EQ(Store("First")->StoreNumber(), 1);
  EXPECT_EQ(Store("Second")->StoreNumber(), 2);
  DropObject(admin_, {ckStore, "First", false});
  CreateStore(admin_, {"Third", {}});
  EXPECT_EQ(Store("Third")->StoreNumber(), 1);

  // Only host, port and remote_store are given besides the type; address and compression are left
  // at their defaults.
  TKDBStoreParams remote{"Far", {}};
  remote.properties.store_type = stRemoteStore;
  remote.properties.host = "backup.example";
  remote.properties.port = 12011;
  remote.properties.remote_store = "Backups";
  CreateStore(admin_, remote);
  const TKDBStoreSettings& far = Store("Far")->Settings();
  EXPECT_EQ(far.store_type, stRemoteStore);
  EXPECT_EQ(far.address, "127.0.0.1");  // defaults stay where nothing was given
  EXPECT_EQ(far.port, 12011);
  EXPECT_EQ(far.compression, 6);
  TKDBStoreParams bad{"Far", {}};
  // 3 is not an accepted store type, so the alter fails with code 100 and the store keeps its
  // remote type.
  bad.properties.store_type = 3;
  EXPECT_EQ(ErrorOf([&] { AlterStore(admin_, bad); }),
            std::make_pair(100, std::string("There is an error in the metadata for the store Far (The store type "
                                            "must be Local or Remote)")));
  EXPECT_EQ(Store("Far")->Settings().store_type, stRemoteStore);

  // A second Administrator session holds an exclusive lock on Second through its own configuration
  // copy.
  TestLocalSession& other = LoggedIn("Administrator", kAdministratorPassword);
  TKDBStore& held = *other.Config()->Stores().Find("Second");
  other.ConfigLockManager()->LockObject(held, lkExclusive);
  // The retry is set on the admin_ session's copy of the store, the one the rename tries to lock.
  Store("Second")->SetLockRetry(lkExclusive, {0, 0});
  EXPECT_EQ(ErrorOf([&] { RenameObject(admin_, {ckStore, "Second", "Two"}); }),
            std::make_pair(300, std::string("Cannot lock the store Second for exclusive access")));
  // Once the other session unlocks, the same rename succeeds.
  other.ConfigLockManager()->UnlockObject(held, lkExclusive);
  RenameObject(admin_, {ckStore, "Second", "Two"});
  EXPECT_NE(Store("Two"), nullptr);
}

// Carl sees a database only while he holds Select or Execute on it; opening is logged (function 33).
TEST_F(DatabaseStatementTest, OpenFollowsVisibility) {
  CreateUser("Carl", "Carl-Secret9");
  CreateDatabase(admin_, {"Sales", {}});
  // Revoking these four privileges from Public leaves Carl none on Sales, so the open below
  // reports the database as not existing.
  RevokePrivileges(admin_, {{pkSelect, pkInsert, pkUpdate, pkDelete}, ptDatabase, "Sales", {"Public"}});
  TestLocalSession& carl = LoggedIn("Carl", "Carl-Secret9");
  EXPECT_EQ(ErrorOf([&] { carl.OpenDatabase("Sales", false); }),
            std::make_pair(401, std::string("The database Sales does not exist")));
  // Execute alone is enough for Carl to see and open Sales.
  GrantPrivileges(admin_, {{pkExecute}, ptDatabase, "Sales", {"Carl"}});
  EXPECT_EQ(ErrorOf([&] { carl.OpenDatabase("Sales", false); }).first, 0);
  std::vector<TKDBLogEvent> opens;
  // Only the open events are kept: the refused attempt is logged first as an error with code 401,
  // the successful one after it as information.
  for (const TKDBLogEvent& event : carl.LogManager()->ReadAll()) {
    if (event.function == kLogFunctionOpenDatabase) opens.push_back(event);
  }
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(LogFunctionName(opens[0].function), "Open Database");
  EXPECT_EQ(opens[0].category, lcError);
  EXPECT_EQ(opens[0].error_code, 401);
  EXPECT_EQ(opens[1].category, lcInformation);

  TKDBStoreParams remote{"Far", {}};
  remote.properties.store_type = stRemoteStore;
  CreateStore(admin_, remote);
  // Opening a remote store from this session fails with code 1306 even for Administrator.
  EXPECT_EQ(ErrorOf([&] { admin_.OpenStore("Far", false); }),
            std::make_pair(1306, std::string("Error with the store Far (A remote store cannot be the target of a "
                                             "local operation)")));
  CreateStore(admin_, {"Near", {}});
  EXPECT_EQ(ErrorOf([&] { carl.OpenStore("Near", false); }).first, 0);  // Public holds Select on stores
}

TEST_F(DatabaseStatementTest, StoreFilesStayInsideTheStore) {
  // The store folder lies directly below folder_, so "../outside.txt" names a real file just
  // outside the store.
  const std::string vault = CreateLocalStore("Vault");
  WriteWholeFile(vault + "/a.bkp", "backup bytes");
  // Clears the status texts left by creating the store so that the next check sees only the copy's
  // two lines.
  TakeStatus();
  CopyStoreFile(admin_, {"Vault", "a.bkp", "", "b.bkp"});
  EXPECT_EQ(TakeStatus(), (std::vector<std::string>{"Copying the file a.bkp in the store Vault...",
                                                     "The file a.bkp in the store Vault was copied successfully"}));
  EXPECT_EQ(ReadWholeFile(vault + "/b.bkp"), "backup bytes");
  // Renaming moves the file: the new name exists and the old one is gone.
  RenameStoreFile(admin_, {"Vault", "b.bkp", "c.bkp"});
  EXPECT_TRUE(std::filesystem::exists(vault + "/c.bkp"));
  EXPECT_FALSE(std::filesystem::exists(vault + "/b.bkp"));
  DeleteStoreFile(admin_, {"Vault", "c.bkp"});
  EXPECT_EQ(TakeStatus().back(), "The file c.bkp in the store Vault was deleted successfully");
  EXPECT_FALSE(std::filesystem::exists(vault + "/c.bkp"));

  WriteWholeFile(folder_.File("outside.txt"), "not in the store");
  // A parent reference, a subfolder, the parent itself and an empty name are each refused with
  // code 1306 by delete, copy and rename alike.
  for (const std::string name : {"../outside.txt", "sub/a.bkp", "..", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrorOf([&] { DeleteStoreFile(admin_, {"Vault", name}); }),
              std::make_pair(1306, "Error with the store Vault (Invalid file name " + name + ")"));
    EXPECT_EQ(ErrorOf([&] { CopyStoreFile(admin_, {"Vault", "a.bkp", "", name}); }).first, 1306);
    EXPECT_EQ(ErrorOf([&] { RenameStoreFile(admin_, {"Vault", "a.bkp", name}); }).first, 1306);
  }
  // None of the refused operations touched the file outside the store.
  EXPECT_TRUE(std::filesystem::exists(folder_.File("outside.txt")));
  // The last status line comes from the final refused rename.
  EXPECT_EQ(TakeStatus().back(), "The rename of the file a.bkp in the store Vault did not complete");
  EXPECT_EQ(ErrorOf([&] { DeleteStoreFile(admin_, {"Vault", "none.bkp"}); }),
            std::make_pair(401, std::string("The file none.bkp does not exist in the store Vault")));
  // Renaming a file onto its own name is refused with code 400.
  EXPECT_EQ(ErrorOf([&] { RenameStoreFile(admin_, {"Vault", "a.bkp", "a.bkp"}); }).first, 400);

  // Public holds only Select on a store: reading is fine, changing is not.
  CreateUser("Carl", "Carl-Secret9");
  TestLocalSession& carl = LoggedIn("Carl", "Carl-Secret9");
  // Carl holds only what Public holds, so deleting or copying a file fails with code 503.
  EXPECT_EQ(ErrorOf([&] { DeleteStoreFile(carl, {"Vault", "a.bkp"}); }).first, 503);
  EXPECT_EQ(ErrorOf([&] { CopyStoreFile(carl, {"Vault", "a.bkp", "", "d.bkp"}); }).first, 503);
  TKDBStoreParams remote{"Far", {}};
  remote.properties.store_type = stRemoteStore;
  CreateStore(admin_, remote);
  // File operations on a remote store fail with code 1306.
  EXPECT_EQ(ErrorOf([&] { DeleteStoreFile(admin_, {"Far", "a.bkp"}); }).first, 1306);
}

TEST_F(DatabaseStatementTest, ModulesAreLoadedAndChecked) {
  const std::string missing = folder_.File("missing.so");
  // The file is read before the failing statements so that the end of the test can show none of
  // them wrote the configuration.
  const std::string before = ReadWholeFile(ConfigFile());
  const auto [code, message] = ErrorOf([&] { CreateModule(admin_, {"Words", {}, missing}); });
  EXPECT_EQ(code, 202);
  // Only the prefix is compared, through rfind at position 0, because the OS error text that
  // follows depends on the platform.
  EXPECT_EQ(message.rfind("An error occurred with the module Words (The module could not be loaded (OS Error: ", 0),
            0u)
      << message;
  // A library without the module entry points.
  const auto [code2, message2] = ErrorOf([&] { CreateModule(admin_, {"Words", {}, std::string("libz.so.1")}); });
  EXPECT_EQ(code2, 202);
  EXPECT_EQ(message2.rfind("An error occurred with the module Words (An error occurred with the module call "
                           "ValidateKDBModule (OS Error: ",
                           0),
            0u)
      << message2;
  // A text filter naming a module that does not exist is refused with code 401.
  EXPECT_EQ(ErrorOf([&] { CreateTextFilter(admin_, {"Pdf", {}, std::string("pdf"), std::string("None")}); }),
            std::make_pair(401, std::string("The module None does not exist")));
  EXPECT_EQ(ErrorOf([&] { CreateModuleObject(admin_, {ckMigrator, "Old", {}, std::string("None")}); }).first, 401);
  EXPECT_EQ(ReadWholeFile(ConfigFile()), before);
  // Dropping the Default word generator is refused with code 200.
  EXPECT_EQ(ErrorOf([&] { DropObject(admin_, {ckWordGenerator, "Default", false}); }).first, 200);
}

TEST_F(DatabaseStatementTest, ModuleLibrariesOfTheRightTypeAndCharacterSetAreAccepted) {
  // Both libraries are taken from the folder named by the KDB_TEST_MODULE_DIR macro.
  const std::string words = std::string(KDB_TEST_MODULE_DIR) + "/kdbwordsmodule.so";
  const std::string unicode = std::string(KDB_TEST_MODULE_DIR) + "/kdbunicodefilter.so";
  CreateModule(admin_, {"Words", {}, words});
  // The first module created gets number 1.
  EXPECT_EQ(Config().Modules().Find("Words")->ModuleNumber(), 1);
  CreateModuleObject(admin_, {ckWordGenerator, "Splitter", {}, std::string("Words")});
  EXPECT_EQ(Config().WordGenerators().Find("Splitter")->ModuleName(), "Words");

  const std::string before = ReadWholeFile(ConfigFile());
  // A word module cannot serve as a text filter: code 202 with a message naming the type mismatch.
  EXPECT_EQ(ErrorOf([&] { CreateTextFilter(admin_, {"Pdf", {}, std::string("pdf"), std::string("Words")}); }),
            std::make_pair(202, std::string("An error occurred with the module Words (The module is not a text "
                                            "filter module)")));
  // The second library is rejected at creation because of its character set.
  EXPECT_EQ(ErrorOf([&] { CreateModule(admin_, {"Wide", {}, unicode}); }),
            std::make_pair(202, std::string("An error occurred with the module Wide (The module is not compiled "
                                            "to use the ANSI character set)")));
  // While Splitter refers to Words, dropping Words is refused with code 201.
  EXPECT_EQ(ErrorOf([&] { DropObject(admin_, {ckModule, "Words", false}); }).first, 201);
  EXPECT_EQ(ReadWholeFile(ConfigFile()), before);
}

TEST_F(DatabaseStatementTest, BuiltInListsAndCollationNames) {
  EXPECT_EQ(Config().DataTypes().Count(), 15);
  EXPECT_EQ(Config().Collations().At(0).Name(), "ANSI");
  EXPECT_EQ(Config().Authorizations().Count(), Config().Users().Count() + Config().Roles().Count());
  std::string name;
  admin_.GetCollationName(0, name);
  EXPECT_EQ(name, "ANSI");
  // Adding kCollationCaseInsensitive to 1033 turns the name into its _CI form.
  admin_.GetCollationName(1033 | kCollationCaseInsensitive, name);
  EXPECT_EQ(name, "ENU_CI");
}

// User passwords and the secrets of remote stores reach neither the file in the clear, nor a status
// text, nor an error, nor a log record.
TEST_F(DatabaseStatementTest, SecretsShowNowhere) {
  // Three distinct secrets: a user password, a remote store password and that store's encryption
  // password.
  const std::vector<std::string> secrets{"Bob-Secret9", "Store-Secret8", "Cipher-Secret7"};
  std::vector<std::string> texts;
  CreateUser("Bob", secrets[0]);
  TKDBStoreParams remote{"Far", {}};
  remote.properties.store_type = stRemoteStore;
  remote.properties.password = secrets[1];
  remote.properties.encryption_password = secrets[2];
  CreateStore(admin_, remote);
  // Collects the error texts of a duplicate user, an unknown user, an unknown store, an empty
  // password change and a login with the wrong password.
  texts.push_back(ErrorOf([&] { CreateUser("Bob", secrets[0]); }).second);
  texts.push_back(ErrorOf([&] { AlterUser(admin_, {"Nobody", {secrets[0], {}, {}, {}}}); }).second);
  texts.push_back(ErrorOf([&] { AlterStore(admin_, {"Nowhere", {}}); }).second);
  TestLocalSession& bob = LoggedIn("Bob", secrets[0]);
  texts.push_back(ErrorOf([&] { AlterUser(bob, {"Bob", {std::string(), {}, {}, {}}}); }).second);
  bob.Logout();
  texts.push_back(ErrorOf([&] { bob.Login("Bob", secrets[1]); }).second);
  // Then come every status line, every log description, the configuration file, its .Old copy and
  // the log file.
  for (const std::string& status : TakeStatus()) texts.push_back(status);
  for (const TKDBLogEvent& event : admin_.LogManager()->ReadAll()) texts.push_back(event.description);
  texts.push_back(ReadWholeFile(ConfigFile()));
  texts.push_back(ReadWholeFile(ConfigFile() + ".Old"));
  texts.push_back(ReadWholeFile(folder_.File("KDBConfig.KDBLog")));
  // Each secret is searched for in each text; a failure prints the text that contained it.
  for (const std::string& text : texts) {
    for (const std::string& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << text;
  }
  // The store password is still held in the settings, so its absence above is not because it was
  // discarded.
  EXPECT_EQ(Store("Far")->Settings().password, secrets[1]);  // kept where it belongs
}

}  // namespace
}  // namespace kdb::testing
