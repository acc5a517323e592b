/*
 * Tests OpenServerRegistry, which reads eight values under kServerRegistryKey of a
 * TPlatformKeyStore. It writes a default for each missing value and keeps the password only as a
 * secret value. Its last two arguments give the install and database paths used as defaults.
 */
#include "server/serverregistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "platform/platformerror.h"
#include "server/server_test_util.h"

namespace kdb {
namespace {

using testing::ReadWholeFile;
using testing::TestMachine;

TEST(ServerRegistryTest, AFreshStoreGetsEveryValueWithItsDefault) {
  TestMachine machine;
  const std::string file = machine.Paths().KeyStoreFile();
  TPlatformKeyStore store(file);
  const TServerRegistry registry = OpenServerRegistry(store, "/opt/quillon", "/var/lib/Quillon/Database");
  // A trailing '/' is added to the install path.
  EXPECT_EQ(registry.InstallPath, "/opt/quillon/");
  EXPECT_EQ(registry.CatalogName, "QDBCat");
  EXPECT_EQ(registry.DatabasePath, "/var/lib/Quillon/Database");
  EXPECT_EQ(registry.ServerPort, 12010);
  EXPECT_EQ(registry.ServerIP, "127.0.0.1");
  EXPECT_EQ(registry.Compression, 6);
  EXPECT_EQ(registry.Username, "Administrator");
  EXPECT_EQ(registry.Password, "Pv7Kj3Rx9N");

  // All eight are on disk, the password only in the owner-only file.
  const TPlatformKeyStore saved(file);
  for (const char* name : {"InstallPath", "CatalogName", "DatabasePath", "DBServerPort", "DBServerIP",
                           "DBServerCompression", "DBServerUsername", "DBServerPassword"}) {
    EXPECT_TRUE(saved.ValueExists(kServerRegistryKey, name)) << name;
  }
  EXPECT_TRUE(saved.ValueIsSecret(kServerRegistryKey, "DBServerPassword"));
  // The password does not appear in the readable key-store file.
  EXPECT_EQ(ReadWholeFile(file).find("Pv7Kj3Rx9N"), std::string::npos);
}

TEST(ServerRegistryTest, ExistingValuesAreNeverOverwritten) {
  TestMachine machine;
  const std::string file = machine.Paths().KeyStoreFile();
  {
    TPlatformKeyStore store(file);
    store.WriteString(kServerRegistryKey, "InstallPath", "/elsewhere/");
    // Written with a lower-case name yet read back as DatabasePath, so names match whatever their
    // case.
    store.WriteString(kServerRegistryKey, "databasepath", "/data/db");
    store.WriteInteger(kServerRegistryKey, "DBServerPort", 15000);
    // The last argument stores the password as a secret.
    store.WriteString(kServerRegistryKey, "DBServerPassword", "s3cret", true);
    store.Save();
  }
  TPlatformKeyStore store(file);
  const TServerRegistry registry = OpenServerRegistry(store, "/opt/quillon", "/var/lib/Quillon/Database");
  EXPECT_EQ(registry.InstallPath, "/elsewhere/");
  EXPECT_EQ(registry.DatabasePath, "/data/db");
  EXPECT_EQ(registry.ServerPort, 15000);
  EXPECT_EQ(registry.Password, "s3cret");
  EXPECT_EQ(registry.CatalogName, "QDBCat");  // the missing ones are added
}

TEST(ServerRegistryTest, APasswordStoredInTheReadableFileMovesToTheSecretFile) {
  TestMachine machine;
  const std::string file = machine.Paths().KeyStoreFile();
  {
    TPlatformKeyStore store(file);
    store.WriteString(kServerRegistryKey, "DBServerPassword", "older");
    store.Save();
  }
  ASSERT_NE(ReadWholeFile(file).find("older"), std::string::npos);
  TPlatformKeyStore store(file);
  EXPECT_EQ(OpenServerRegistry(store, "/opt", "/db").Password, "older");
  // Reading moved the password from the readable file into the file with ".secret" appended.
  EXPECT_EQ(ReadWholeFile(file).find("older"), std::string::npos);
  EXPECT_NE(ReadWholeFile(file + ".secret").find("older"), std::string::npos);
}

TEST(ServerRegistryTest, AValueOfTheWrongTypeEndsStartUp) {
  TestMachine machine;
  TPlatformKeyStore store(machine.Paths().KeyStoreFile());
  // Text where an integer belongs makes OpenServerRegistry throw instead of using a default.
  store.WriteString(kServerRegistryKey, "DBServerPort", "12010");
  EXPECT_THROW(OpenServerRegistry(store, "/opt", "/db"), EPlatformError);
}

}  // namespace
}  // namespace kdb
