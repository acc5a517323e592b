/*
 * Turns real line breaks into the literal kEncodedLineBreak and back, so that multi-line texts and
 * lists fit one INI value. Decoding always gives CR LF, so a text with lone LF breaks comes back
 * with CR LF.
 */
#include "platform/listtext.h"

namespace kdb {

std::string EncodeLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      result += kEncodedLineBreak;
      // CR LF counts as one break: "a\r\nb" gives one marker, not two.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      result += c;
    }
  }
  return result;
}

std::string DecodeLineBreaks(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  size_t position = 0;
  for (;;) {
    const size_t found = text.find(kEncodedLineBreak, position);
    // When no marker is found, `found` is npos and the rest of the text is appended.
    result.append(text.substr(position, found - position));
    if (found == std::string_view::npos) break;
    result += "\r\n";
    position = found + kEncodedLineBreak.size();
  }
  return result;
}

std::string EncodeList(const std::vector<std::string>& lines) {
  std::string text;
  // Every line gets a break, so an empty list encodes as "" and a list holding one empty line as
  // the marker alone.
  for (const std::string& line : lines) text += line + "\r\n";
  return EncodeLineBreaks(text);
}

std::vector<std::string> DecodeList(std::string_view text) {
  const std::string decoded = DecodeLineBreaks(text);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < decoded.size()) {
    const size_t end = decoded.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(decoded.substr(start));
      break;
    }
    lines.push_back(decoded.substr(start, end - start));
    start = end + 1;
    // CR LF is one separator, not an empty line between CR and LF.
    if (decoded[end] == '\r' && start < decoded.size() && decoded[start] == '\n') ++start;
  }
  return lines;
}

}  // namespace kdb
