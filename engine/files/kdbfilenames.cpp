/*
 * Implements the file-name helpers: a wildcard matcher that backtracks to the most recent star
 * instead of recursing, path splitting at the last slash, extension stripping that keeps a leading
 * dot, a case-insensitive sort with byte order as tie-break, and error texts that work with either
 * form of strerror_r.
 */
#include "files/kdbfilenames.h"

#include <algorithm>
#include <cstring>

#include "frame/kdbstring.h"

namespace kdb {

namespace {

bool SameChar(char a, char b, bool case_insensitive) {
  return case_insensitive ? UpperChar(a) == UpperChar(b) : a == b;
}

// The GNU and the XSI forms of strerror_r differ in their result; both are handled.
[[maybe_unused]] std::string StrErrorResult(const char* result, const char*) { return result; }
[[maybe_unused]] std::string StrErrorResult(int result, const char* buffer) {
  return result == 0 ? std::string(buffer) : std::string("Unknown error");
}

}  // namespace

bool MatchFilePattern(std::string_view pattern, std::string_view name, bool case_insensitive) {
  if (pattern == "*.*") pattern = "*";
  // Greedy match with back-tracking to the last '*': linear in practice, no recursion.
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || SameChar(pattern[p], name[n], case_insensitive))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // After a star, a mismatch lets the star take one more name character and restarts just past
      // it; "a*c" against "abcbc" first ends the pattern at name index 3, then retries until the
      // star covers "bcb".
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match the empty rest of the name, so "ab*" matches "ab".
  return p == pattern.size();
}

std::string FolderOfPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // A name directly below the root keeps "/" as its folder instead of an empty string.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string NameOfPath(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string NameWithoutExtension(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A dot at index 0 is not an extension, so ".profile" comes back whole.
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

void SortFileNames(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    const int order = CompareText(a, b);
    // The byte-order tie-break makes "A" and "a" sort in a fixed order ("A" first).
    return order != 0 ? order < 0 : a < b;
  });
}

std::string OSErrorText(int error_number) {
  char buffer[256] = {};
  // Overload resolution on the result type picks the matching StrErrorResult, so either strerror_r
  // form compiles.
  return StrErrorResult(strerror_r(error_number, buffer, sizeof(buffer)), buffer);
}

}  // namespace kdb
