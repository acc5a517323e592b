// The interactive shell's history file: ~/.kdbsql_history, readable and writable by its owner only.
//
// Entries are whole statements as typed. A statement that mentions a password (CREATE USER ...
// PASSWORD '...', ALTER USER ...) never goes into the history, so that no password is kept on disk.
#pragma once

#include <string>

namespace kdb::tools {

class TShellHistory {
 public:
  // Loads the file when there is one ($HOME unset: no file, the history lives in memory only).
  TShellHistory();
  // Writes the history back (at most kMaxEntries entries), owner-only.
  ~TShellHistory();
  TShellHistory(const TShellHistory&) = delete;
  TShellHistory& operator=(const TShellHistory&) = delete;

  static constexpr int kMaxEntries = 1000;

  // Adds a typed entry unless it is blank or mentions a password.
  void Add(const std::string& entry);

  // True when `text` holds the word PASSWORD in any letter case.
  static bool MentionsPassword(const std::string& text);

 private:
  std::string path_;  // empty: no file
};

}  // namespace kdb::tools
