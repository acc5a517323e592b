/*
 * Tests for the ini file class, each on a temporary folder. Values written through one object and
 * saved with UpdateFile are read back by a fresh object on the same path, and section and key
 * lookups ignore letter case. Missing or unusable values give the caller's fallback, and names or
 * values that would break the line format are refused with EPlatformError. Opening a path that
 * cannot be read raises in the constructor.
 */
#include "platform/inifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "platform/platformerror.h"

namespace kdb {
namespace {

using testing::ReadWholeFile;
using testing::TempFolder;
using testing::WriteWholeFile;

TEST(IniFileTest, ValuesSurviveUpdateFileAndReopenIgnoringLetterCase) {
  TempFolder folder;
  const std::string path = folder.File("sub/dir/QDBServer.ini");  // the folder is created on update
  {
    TPlatformIniFile ini(path);
    EXPECT_TRUE(ini.Sections().empty());
    ini.WriteString("Server", "Server Name", "Quillon DB");
    ini.WriteString("Server", "Signature", " padded = value ");
    ini.WriteInteger("Server", "Server Port", -12010);
    ini.WriteBool("Server", "Server Run Jobs", true);
    ini.WriteBool("Server_Shop1", "Log Error Events", false);
    // This matches the entries written above under another spelling, so it replaces their value
    // and keeps their stored spelling, as the key list below shows.
    ini.WriteString("SERVER", "server name", "Renamed");  // same key, other case
    ini.UpdateFile();
  }
  TPlatformIniFile ini(path);
  // Sections come back in the order they were first written, and the upper-case write adds no new
  // section.
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Server", "Server_Shop1"}));
  EXPECT_EQ(ini.SectionKeys("server"), (std::vector<std::string>{"Server Name", "Signature", "Server Port",
                                                                 "Server Run Jobs"}));
  EXPECT_EQ(ini.ReadString("Server", "Server Name", ""), "Renamed");
  // Leading and trailing blanks and an '=' inside a value all survive saving and reopening.
  EXPECT_EQ(ini.ReadString("Server", "Signature", ""), " padded = value ");
  EXPECT_EQ(ini.ReadInteger("server", "SERVER PORT", 0), -12010);
  EXPECT_TRUE(ini.ReadBool("Server", "Server Run Jobs", false));
  EXPECT_FALSE(ini.ReadBool("Server_Shop1", "Log Error Events", true));
  // On disk, key and value are joined by '=' with no blanks, and each line ends in a bare LF.
  EXPECT_EQ(ReadWholeFile(path).find("Server Port=-12010\n") != std::string::npos, true);
}

TEST(IniFileTest, ReadsFallBackWhenMissingOrNotANumber) {
  TempFolder folder;
  // The input has CRLF endings, a comment, a key before any section, blanks around a key, a line
  // without '=', and a second Port entry.
  WriteWholeFile(folder.File("a.ini"),
                 "; comment\r\nstray=before any section\r\n[Server]\r\n  Port  =12010\r\nHex=0x1F\r\n"
                 "Text=abc\r\nHuge=99999999999\r\nEmpty=\r\nBool=2\r\nno equals sign\r\nPort=1\r\n");
  const TPlatformIniFile ini(folder.File("a.ini"));
  struct Case {
    std::string key;
    int32_t expected;
  };
  // Port reads 12010, not 1, so the first of two equal keys wins. "0x1F" reads as 31, so a hex
  // prefix is accepted. A value beyond the int32 range and the entry before any section both give
  // the fallback.
  const std::vector<Case> cases = {
      {"Port", 12010}, {"Hex", 31}, {"Text", -7}, {"Huge", -7}, {"Empty", -7}, {"Missing", -7}, {"stray", -7},
  };
  for (const Case& c : cases) EXPECT_EQ(ini.ReadInteger("Server", c.key, -7), c.expected) << c.key;
  // A stored value of 2 reads as true even though the fallback is false.
  EXPECT_TRUE(ini.ReadBool("Server", "Bool", false));
  EXPECT_TRUE(ini.ReadBool("Server", "Missing", true));
  // An empty value exists and comes back as "" rather than the fallback.
  EXPECT_EQ(ini.ReadString("Server", "Empty", "x"), "");
  EXPECT_EQ(ini.ReadString("Other", "Port", "fallback"), "fallback");
  EXPECT_FALSE(ini.ValueExists("Server", "stray"));
  EXPECT_FALSE(ini.ValueExists("Server", "no equals sign"));
}

TEST(IniFileTest, RefusesNamesAndValuesTheFileCannotHold) {
  TempFolder folder;
  TPlatformIniFile ini(folder.File("a.ini"));
  struct Case {
    std::string section;
    std::string key;
    std::string value;
  };
  // Each case breaks the format: a section holding ']' and a newline, a key with '=', an empty
  // key, a key starting with '[', ';' or a blank, and a value with a line break.
  const std::vector<Case> cases = {
      {"Server_A]\n[Evil", "Key", "v"}, {"Server", "Key=x", "v"}, {"Server", "", "v"},
      {"Server", "[Section", "v"},      {"Server", ";Key", "v"},  {"Server", " Key", "v"},
      {"Server", "Key", "line\r\nEvil=1"},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(ini.WriteString(c.section, c.key, c.value), EPlatformError) << c.section << "/" << c.key;
  }
  // A refused write leaves no section behind.
  EXPECT_TRUE(ini.Sections().empty());
}

TEST(IniFileTest, DeleteKeyAndEraseSection) {
  TempFolder folder;
  TPlatformIniFile ini(folder.File("a.ini"));
  ini.WriteString("A", "x", "1");
  ini.WriteString("A", "y", "2");
  ini.WriteString("B", "z", "3");
  // Both deletions match names regardless of case. Text gives the unsaved contents with LF
  // endings.
  ini.DeleteKey("a", "X");
  ini.EraseSection("b");
  EXPECT_EQ(ini.Text(), "[A]\ny=2\n");
}

TEST(IniFileTest, AnUnreadableFileRaises) {
  TempFolder folder;
  // A folder at the file's path makes reading fail.
  ASSERT_EQ(mkdir(folder.File("a.ini").c_str(), 0755), 0);  // a folder where the file should be
  EXPECT_THROW(TPlatformIniFile ini(folder.File("a.ini")), EPlatformError);
}

}  // namespace
}  // namespace kdb
