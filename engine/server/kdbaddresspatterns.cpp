/*
 * Matches client addresses against "*" patterns and admits an address from an authorized and a
 * blocked list.
 */
#include "server/kdbaddresspatterns.h"

namespace kdb {

bool MatchAddressPattern(std::string_view pattern, std::string_view address) {
  // Greedy matching with one back-track point: the last "*" seen and where its run ended.
  size_t p = 0;
  size_t a = 0;
  size_t star = std::string_view::npos;
  size_t star_end = 0;
  while (a < address.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_end = a;
    } else if (p < pattern.size() && pattern[p] == address[a]) {
      ++p;
      ++a;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: the star absorbs one more address character and matching restarts
      // after it. For "1*5" against "125", '5' fails on '2', the star takes '2', then '5' matches.
      p = star + 1;
      a = ++star_end;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool IsAddressAllowed(std::string_view address, const std::vector<std::string>& authorized,
                      const std::vector<std::string>& blocked) {
  bool allowed = false;
  for (const std::string& pattern : authorized) {
    if (MatchAddressPattern(pattern, address)) {
      allowed = true;
      break;
    }
  }
  if (!allowed) return false;
  for (const std::string& pattern : blocked) {
    if (MatchAddressPattern(pattern, address)) return false;
  }
  return true;
}

}  // namespace kdb
