/*
 * Holds an INI file in memory as an ordered list of sections, each with ordered key and value
 * entries; names of sections and keys are matched with SameText. The constructor parses the file's
 * text once, the read and write methods then work only on that in-memory copy, and nothing reaches
 * the disk until UpdateFile turns the sections back into text. Writes refuse names and values that
 * Parse could not read back unchanged.
 */
#include "platform/inifile.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <optional>
#include <utility>

#include "files/kdbfilenames.h"
#include "frame/kdbstring.h"
#include "platform/platformerror.h"
#include "platform/safefile.h"

namespace kdb {

namespace {

// Only spaces and tabs count as blanks; other whitespace such as a form feed stays part of a name
// or value.
constexpr std::string_view kBlanks = " \t";

// A wholly blank input gives an empty view; "  a b\t" gives "a b".
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Each refused form would read back differently: a line break splits the line, a ']' ends the name
// early, and outer blanks are trimmed away. An empty name passes.
void CheckSectionName(std::string_view section) {
  if (HasLineBreak(section) || section.find(']') != std::string_view::npos || Trim(section) != section) {
    throw EPlatformError("The INI section name \"" + std::string(section) + "\" cannot be stored");
  }
}

// A key with '=' would be cut at it, and a leading '[', ';' or '#' would make the line a section
// header or a comment. Values may hold blanks and '=', since Parse keeps everything after the
// first '='.
void CheckKeyAndValue(std::string_view key, std::string_view value) {
  if (key.empty() || HasLineBreak(key) || key.find('=') != std::string_view::npos || Trim(key) != key ||
      key.front() == '[' || key.front() == ';' || key.front() == '#') {
    throw EPlatformError("The INI key \"" + std::string(key) + "\" cannot be stored");
  }
  if (HasLineBreak(value)) throw EPlatformError("The value of the INI key \"" + std::string(key) + "\" holds a line break");
}

}  // namespace

// When ReadFileIfExists yields text it is parsed; otherwise the object starts with no sections.
TPlatformIniFile::TPlatformIniFile(std::string path) : path_(std::move(path)) {
  if (const std::optional<std::string> text = ReadFileIfExists(path_)) Parse(*text);
}

void TPlatformIniFile::Parse(std::string_view text) {
  TSection* current = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Without a final newline, end is the text size, so start passes it and the loop ends after
    // the last line.
    start = end + 1;
    // Drops the carriage return of a CRLF line ending.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') continue;
    if (trimmed.front() == '[') {
      const size_t close = trimmed.find(']');
      // A header without ']' takes the rest of the line as its name, and text after ']' is
      // ignored: "[ Main ]x" gives "Main".
      const std::string_view name = Trim(trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
      // A repeated header adds its entries to the first section of that name.
      current = FindSection(name);
      if (current == nullptr) current = &sections_.emplace_back(TSection{std::string(name), {}});
      continue;
    }
    // The key is trimmed but the value is not: "a = 1 " stores the value " 1 ".
    const size_t equals = line.find('=');
    // Lines before the first header and lines without '=' are dropped.
    if (current == nullptr || equals == std::string_view::npos) continue;
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty() || FindEntry(*current, key) != nullptr) continue;  // the first of two equal keys wins
    current->entries.push_back(TEntry{std::string(key), std::string(line.substr(equals + 1))});
  }
}

const TPlatformIniFile::TSection* TPlatformIniFile::FindSection(std::string_view name) const {
  for (const TSection& section : sections_) {
    if (SameText(section.name, name)) return &section;
  }
  return nullptr;
}

TPlatformIniFile::TSection* TPlatformIniFile::FindSection(std::string_view name) {
  // Reuses the const search and casts away constness, which is sound because this object is not
  // const.
  return const_cast<TSection*>(static_cast<const TPlatformIniFile*>(this)->FindSection(name));
}

const TPlatformIniFile::TEntry* TPlatformIniFile::FindEntry(const TSection& section, std::string_view key) {
  for (const TEntry& entry : section.entries) {
    if (SameText(entry.key, key)) return &entry;
  }
  return nullptr;
}

bool TPlatformIniFile::SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }

bool TPlatformIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const TSection* found = FindSection(section);
  return found != nullptr && FindEntry(*found, key) != nullptr;
}

std::vector<std::string> TPlatformIniFile::Sections() const {
  std::vector<std::string> names;
  for (const TSection& section : sections_) names.push_back(section.name);
  return names;
}

std::vector<std::string> TPlatformIniFile::SectionKeys(std::string_view section) const {
  std::vector<std::string> keys;
  if (const TSection* found = FindSection(section)) {
    for (const TEntry& entry : found->entries) keys.push_back(entry.key);
  }
  return keys;
}

std::string TPlatformIniFile::ReadString(std::string_view section, std::string_view key,
                                         std::string_view fallback) const {
  const TSection* found = FindSection(section);
  const TEntry* entry = found == nullptr ? nullptr : FindEntry(*found, key);
  return entry == nullptr ? std::string(fallback) : entry->value;
}

// "0x1F" gives 31. "12abc", "3000000000" and "-0x10" give the fallback, the last because it is not
// taken as hex and base 10 stops at the 'x'.
int32_t TPlatformIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t fallback) const {
  const std::string text(Trim(ReadString(section, key, "")));
  if (text.empty()) return fallback;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || end != text.c_str() + text.size() || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    return fallback;
  }
  return static_cast<int32_t>(value);
}

bool TPlatformIniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  // Any nonzero integer is true; text such as "true" is not an integer, so the fallback is
  // returned.
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

// Both checks run before anything changes, so a refused write leaves the sections as they were. An
// existing key keeps its stored spelling and only its value is replaced.
void TPlatformIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  CheckSectionName(section);
  CheckKeyAndValue(key, value);
  TSection* found = FindSection(section);
  if (found == nullptr) found = &sections_.emplace_back(TSection{std::string(section), {}});
  for (TEntry& entry : found->entries) {
    if (SameText(entry.key, key)) {
      entry.value = value;
      return;
    }
  }
  found->entries.push_back(TEntry{std::string(key), std::string(value)});
}

void TPlatformIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TPlatformIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

// Removes every matching entry. The section stays even when it ends up empty.
void TPlatformIniFile::DeleteKey(std::string_view section, std::string_view key) {
  if (TSection* found = FindSection(section)) {
    std::erase_if(found->entries, [&](const TEntry& entry) { return SameText(entry.key, key); });
  }
}

void TPlatformIniFile::EraseSection(std::string_view section) {
  std::erase_if(sections_, [&](const TSection& entry) { return SameText(entry.name, section); });
}

// Sections are separated by a blank line, and an empty section still writes its header. Comments
// and lines that Parse dropped are not written back.
std::string TPlatformIniFile::Text() const {
  std::string text;
  for (const TSection& section : sections_) {
    if (!text.empty()) text += '\n';
    text += "[" + section.name + "]\n";
    for (const TEntry& entry : section.entries) text += entry.key + "=" + entry.value + "\n";
  }
  return text;
}

void TPlatformIniFile::UpdateFile(mode_t mode) const {
  CreateFolders(FolderOfPath(path_));
  WriteFileSafely(path_, Text(), mode);
}

}  // namespace kdb
