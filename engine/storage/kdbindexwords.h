// The default word generator of text indexes: the words of a text are its longest runs of letters and
// digits (ASCII letters and digits, and every character above 127, which the single-byte character
// set uses for accented letters); everything else separates words. A word longer than the index's
// word length is cut to it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kdb {

// Appends the words of `text` to `words`, in the order they occur, each cut to `word_length`
// characters.
void GenerateWords(std::string_view text, int32_t word_length, std::vector<std::string>& words);

}  // namespace kdb
