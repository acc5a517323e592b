/*
 * Keeps the interactive history under $HOME with readline. The constructor caps the list at
 * kMaxEntries and loads the file, and Add filters entries. The destructor writes the list back and
 * trims the file to kMaxEntries lines, but only after PrepareOwnerOnlyFile has made the file exist
 * with mode 0600.
 */
#include "history.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <readline/history.h>

#include <algorithm>
#include <cctype>

namespace kdb::tools {

namespace {

constexpr const char* kHistoryFileName = ".kdbsql_history";

// Makes sure the file exists with owner-only access before readline writes into it, also when an
// older file was created with wider access.
bool PrepareOwnerOnlyFile(const std::string& path) {
  // O_NOFOLLOW makes open fail on a symbolic link, and then nothing is written; fchmod also
  // narrows the mode of an existing file.
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (file < 0) return false;
  const bool restricted = fchmod(file, 0600) == 0;
  close(file);
  return restricted;
}

}  // namespace

TShellHistory::TShellHistory() {
  using_history();
  stifle_history(kMaxEntries);
  const char* home = getenv("HOME");
  if (home == nullptr || *home == '\0') return;
  path_ = std::string(home) + "/" + kHistoryFileName;
  read_history(path_.c_str());
}

TShellHistory::~TShellHistory() {
  if (path_.empty() || !PrepareOwnerOnlyFile(path_)) return;
  write_history(path_.c_str());
  history_truncate_file(path_.c_str(), kMaxEntries);
}

void TShellHistory::Add(const std::string& entry) {
  const bool blank = std::all_of(entry.begin(), entry.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  if (blank || MentionsPassword(entry)) return;
  add_history(entry.c_str());
}

bool TShellHistory::MentionsPassword(const std::string& text) {
  constexpr std::string_view kWord = "PASSWORD";
  // Each text character is upper-cased and compared with the upper-case word, so "Password" and
  // "passwords" both match.
  const auto found = std::search(text.begin(), text.end(), kWord.begin(), kWord.end(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == b;
  });
  return found != text.end();
}

}  // namespace kdb::tools
