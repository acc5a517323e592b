// The client-side preprocessor of query text with named parameters.
//
// Before the component layer sends query text to the engine it copies the text through this scanner:
// ":name" (identifier-part characters) and ':"any name"' become "?" and the names are returned in the
// order they appear, so that the caller can build its parameter list. Comments, whitespace, string
// literals and quoted identifiers are copied unchanged (a ":name" inside them is no parameter), and a
// ":" that no name follows stays ":". The scanner never fails: an unterminated literal or comment is
// copied to the end of the text and left for the engine to report.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kdb {

struct TKDBParamPrepOptions {
  // Drop ODBC escape braces: "{" with the escape word after it (interval, escape, call, ts, oj, fn, d,
  // t; any case) and the matching "}". The text between them is scanned as usual.
  bool escape_processing = false;
  // Stop at the first ";" outside literals and comments (the ";" is not copied).
  bool single_statement = false;
};

struct TKDBPreparedParams {
  std::string text;                // the text to send
  std::vector<std::string> names;  // one entry per parameter, in order; a repeated name repeats
  size_t consumed = 0;             // bytes of the source scanned: all, or up to the stopping ";"
};

TKDBPreparedParams PrepareParams(std::string_view source, const TKDBParamPrepOptions& options = {});

}  // namespace kdb
