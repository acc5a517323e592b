// An INI file held in memory: read once when opened, changed in memory, written back as a whole.
//
// File form: "[Section]" lines open a section, "Key=Value" lines belong to the section above them;
// lines that are empty or begin with ";" or "#" are skipped (and not written back), as are lines before
// the first section and lines without "=". Keys are trimmed of blanks, values are kept as written.
// Section and key names compare ignoring letter case and keep the case they first had; sections and
// keys keep their order. A missing file reads as an empty one. Booleans are stored as "1" and "0".
//
// Names and values that the form cannot hold are refused with EPlatformError: line breaks anywhere, a
// "]" in a section name, a "=" in a key, a key that is empty or begins with "[", ";" or "#", or one with
// blanks around it. Multi-line texts are stored through listtext.h.
//
// Not thread-safe. Nothing reaches the disk before UpdateFile.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kdb {

class TPlatformIniFile {
 public:
  // Reads `path` (nothing when it does not exist). Raises EPlatformError when it cannot be read.
  explicit TPlatformIniFile(std::string path);

  const std::string& FileName() const { return path_; }

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> Sections() const;
  std::vector<std::string> SectionKeys(std::string_view section) const;

  std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) const;
  // The value as a decimal (or "0x" hexadecimal) 32-bit number; `fallback` when missing or not a number.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const;
  // A number other than 0 is true; `fallback` when missing or not a number.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;

  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  void WriteBool(std::string_view section, std::string_view key, bool value);

  void DeleteKey(std::string_view section, std::string_view key);
  void EraseSection(std::string_view section);

  // Writes the whole content to the file (safely: see safefile.h) with the permission bits `mode`,
  // creating its folder when missing.
  void UpdateFile(mode_t mode = 0644) const;
  // The file form of the content.
  std::string Text() const;

 private:
  struct TEntry {
    std::string key;
    std::string value;
  };
  struct TSection {
    std::string name;
    std::vector<TEntry> entries;
  };

  void Parse(std::string_view text);
  const TSection* FindSection(std::string_view name) const;
  TSection* FindSection(std::string_view name);
  static const TEntry* FindEntry(const TSection& section, std::string_view key);

  std::string path_;
  std::vector<TSection> sections_;
};

}  // namespace kdb
