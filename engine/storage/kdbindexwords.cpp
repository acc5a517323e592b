/*
 * Splits text into index words in one pass: skip separators, take a run of word characters, and
 * keep at most the word length of it.
 */
#include "storage/kdbindexwords.h"

#include <algorithm>

namespace kdb {

namespace {

bool IsWordCharacter(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c > 127;
}

}  // namespace

void GenerateWords(std::string_view text, int32_t word_length, std::vector<std::string>& words) {
  // A word length below 1 still keeps one character of each word.
  const size_t limit = static_cast<size_t>(std::max(word_length, 1));
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && !IsWordCharacter(static_cast<unsigned char>(text[at]))) ++at;
    const size_t start = at;
    while (at < text.size() && IsWordCharacter(static_cast<unsigned char>(text[at]))) ++at;
    if (at > start) words.emplace_back(text.substr(start, std::min(at - start, limit)));
  }
}

}  // namespace kdb
