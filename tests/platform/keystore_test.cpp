/*
 * Tests for the key store, which keeps named string and integer values under key paths whose parts
 * are separated by backslashes. Values written to one store and saved with Save are read back by a
 * new store on the same path. Key paths and value names compare ignoring case and separator style,
 * and deleting a key deletes its subkeys. Values marked secret are kept in a separate ".secret"
 * file with mode 0600. A malformed file raises EPlatformError naming the line at fault.
 */
#include "platform/keystore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "platform/platformerror.h"

namespace kdb {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WriteWholeFile;

// The key path most tests write under.
constexpr std::string_view kKey = "\\Software\\Quillon\\DBServer";

// Only the permission bits are kept, so the file type bits cannot disturb the mode comparisons.
mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(KeyStoreTest, ValuesOfBothTypesRoundTripThroughTheFile) {
  TempFolder folder;
  // The folders on this path do not exist yet in the new temporary folder, so Save has to create
  // them.
  const std::string path = folder.File("etc/quillon/machine.keys");
  struct Case {
    std::string name;
    std::string text;
  };
  // The texts cover empty text, quotes and backslashes, every line break form and tabs, control
  // bytes and bytes above 0x7f, a name holding '=' and a backslash, and a value shaped like a key
  // header. The explicit length of 5 keeps the raw bytes intact.
  const std::vector<Case> texts = {
      {"Empty", ""},
      {"InstallPath", "/opt/quillon/"},
      {"Quotes and escapes", "a \"quoted\" \\ back\\slash"},
      {"Line breaks", "one\r\ntwo\nthree\tfour"},
      {"Control and high bytes", std::string("\x01\x1f\x7f\xe9\xff", 5)},
      {"name with = and \\x", "[not a key]"},
  };
  // Both int32 limits must round-trip unchanged.
  const std::vector<int32_t> numbers = {0, 12010, -1, std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max()};
  {
    TPlatformKeyStore store(path);
    for (const Case& c : texts) store.WriteString(kKey, c.name, c.text);
    for (size_t i = 0; i < numbers.size(); ++i) store.WriteInteger(kKey, "N" + std::to_string(i), numbers[i]);
    store.Save();
  }
  const TPlatformKeyStore store(path);
  for (const Case& c : texts) {
    // Every text value keeps the string type after reopening.
    EXPECT_EQ(store.ValueType(kKey, c.name), kvString) << c.name;
    EXPECT_EQ(store.ReadString(kKey, c.name), c.text) << c.name;
  }
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(store.ReadInteger(kKey, "N" + std::to_string(i)), numbers[i]);
  // The main file is saved with mode 0644.
  EXPECT_EQ(ModeOf(path), 0644u);
  // The root key itself is never written as a header.
  EXPECT_EQ(ReadWholeFile(path).find("[\\]"), std::string::npos);  // the top key is never written
}

TEST(KeyStoreTest, KeysHaveParentsAndCompareIgnoringCaseAndSeparators) {
  TempFolder folder;
  TPlatformKeyStore store(folder.File("machine.keys"));
  store.CreateKey("\\Software\\Quillon\\DBServer");
  EXPECT_TRUE(store.KeyExists("\\Software"));
  // Forward slashes, a trailing separator and any letter case all name the same key.
  EXPECT_TRUE(store.KeyExists("/software/QUILLON/"));
  // SubKeys gives the child names as they were created.
  EXPECT_EQ(store.SubKeys("\\Software\\Quillon"), std::vector<std::string>{"DBServer"});
  // Value names ignore case as well: this value is written as "dbserverport" and read as
  // "DBServerPort".
  store.WriteInteger("software/quillon/dbserver", "dbserverport", 1);
  EXPECT_EQ(store.ReadInteger(kKey, "DBServerPort"), 1);
  // Writing a string under an integer value's name replaces both the value and its type.
  store.WriteString(kKey, "DBSERVERPORT", "now a string");
  EXPECT_EQ(store.ValueType(kKey, "DBServerPort"), kvString);

  store.WriteString("\\Software\\Quillon\\Configurator", "Empty", "");
  // Deleting a key leaves its sibling Configurator in place.
  store.DeleteKey("\\Software\\Quillon\\DBServer");
  EXPECT_FALSE(store.KeyExists(kKey));
  EXPECT_TRUE(store.KeyExists("\\Software\\Quillon\\Configurator"));
  // Deleting the parent removes Configurator with it, but keeps the parent's own parent.
  store.DeleteKey("\\software\\quillon");
  EXPECT_FALSE(store.KeyExists("\\Software\\Quillon\\Configurator"));
  EXPECT_TRUE(store.KeyExists("\\Software"));

  // An empty key survives a save.
  store.Save();
  EXPECT_TRUE(TPlatformKeyStore(folder.File("machine.keys")).KeyExists("\\Software"));
}

TEST(KeyStoreTest, MissingValuesWrongTypesAndBadNamesRaise) {
  TempFolder folder;
  TPlatformKeyStore store(folder.File("machine.keys"));
  store.WriteInteger(kKey, "Port", 1);
  store.WriteString(kKey, "Name", "x");
  // A missing value, a missing key and a read of the wrong type each raise.
  EXPECT_THROW(store.ReadString(kKey, "Missing"), EPlatformError);
  EXPECT_THROW(store.ReadString("\\No\\Such\\Key", "Name"), EPlatformError);
  EXPECT_THROW(store.ReadString(kKey, "Port"), EPlatformError);
  EXPECT_THROW(store.ReadInteger(kKey, "Name"), EPlatformError);
  // Key names containing ']', '"' or a newline are refused.
  for (const std::string bad : {"\\A]\\B", "\\A\"B", "\\A\nB"}) {
    EXPECT_THROW(store.CreateKey(bad), EPlatformError) << bad;
  }
}

TEST(KeyStoreTest, SecretValuesLiveOnlyInAnOwnerOnlyFile) {
  TempFolder folder;
  const std::string path = folder.File("machine.keys");
  {
    TPlatformKeyStore store(path);
    store.WriteString(kKey, "DBServerUsername", "Administrator");
    // The last argument marks this value as secret.
    store.WriteString(kKey, "DBServerPassword", "Pv7Kj3Rx9N", true);
    store.Save();
  }
  // The secret text stays out of the main file, while the ordinary value is still written there.
  EXPECT_EQ(ReadWholeFile(path).find("Pv7Kj3Rx9N"), std::string::npos);
  EXPECT_NE(ReadWholeFile(path).find("Administrator"), std::string::npos);
  EXPECT_NE(ReadWholeFile(path + ".secret").find("Pv7Kj3Rx9N"), std::string::npos);
  // The secret file is readable by its owner only.
  EXPECT_EQ(ModeOf(path + ".secret"), 0600u);

  TPlatformKeyStore store(path);
  EXPECT_EQ(store.ReadString(kKey, "DBServerPassword"), "Pv7Kj3Rx9N");
  EXPECT_TRUE(store.ValueIsSecret(kKey, "DBServerPassword"));
  EXPECT_FALSE(store.ValueIsSecret(kKey, "DBServerUsername"));
  // A value that stops being secret leaves the secret file, which goes when it holds nothing.
  store.WriteString(kKey, "DBServerPassword", "plain");
  // The secret value is now plain, so it moves into the main file.
  store.Save();
  EXPECT_NE(ReadWholeFile(path).find("plain"), std::string::npos);
  struct stat info {};
  // The failing stat shows that the emptied secret file has been removed.
  EXPECT_NE(stat((path + ".secret").c_str(), &info), 0);
}

TEST(KeyStoreTest, AMalformedFileNamesItsLine) {
  TempFolder folder;
  const std::vector<std::string> bodies = {
      "\"Before\"=integer:1\n",                       // a value before any key
      "[\\A]\n\"X\"=integer:12x\n",                   // not a number
      "[\\A]\n\"X\"=integer:99999999999\n",           // out of range
      "[\\A]\n\"X\"=string:\"open\n",                 // unterminated text
      "[\\A]\n\"X\"=string:\"bad \\q escape\"\n",     // unknown escape
      "[\\A]\n\"X\"=float:1.5\n",                     // unknown type
      "[\\A\n",                                       // unterminated key
  };
  for (const std::string& body : bodies) {
    WriteWholeFile(folder.File("bad.keys"), "; header\n" + body);
    try {
      TPlatformKeyStore store(folder.File("bad.keys"));
      ADD_FAILURE() << "accepted: " << body;
    } catch (const EPlatformError& error) {
      const std::string expected_line = body.starts_with("\"") || body.starts_with("[\\A\n") ? "line 2" : "line 3";
      EXPECT_NE(std::string(error.what()).find(expected_line), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace kdb
