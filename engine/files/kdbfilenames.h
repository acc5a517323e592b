// File-name helpers of the file managers: wildcard patterns, folder and extension parts, and the
// operating system's text for an error number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kdb {

// Whether `name` matches `pattern`, where '*' stands for any run of characters (also none) and '?' for
// exactly one. "*.*" matches every name, also one without a dot. Letters compare ignoring ASCII case
// when `case_insensitive` is set.
bool MatchFilePattern(std::string_view pattern, std::string_view name, bool case_insensitive);

// The folder part of a path: everything before the last '/', "/" for a name directly below the root,
// "." when the path has no '/'.
std::string FolderOfPath(std::string_view path);
// The name part of a path: everything after the last '/'.
std::string NameOfPath(std::string_view path);
// A file name without its extension (the last '.' and what follows). A leading dot starts the name,
// not an extension, so ".profile" stays as it is.
std::string NameWithoutExtension(std::string_view name);

// Sorts names ignoring ASCII case; names equal in that sense keep byte order.
void SortFileNames(std::vector<std::string>& names);

// The operating system's message for an error number (thread-safe).
std::string OSErrorText(int error_number);

}  // namespace kdb
