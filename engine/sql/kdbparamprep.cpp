/*
 * Implements PrepareParams as one forward pass of TParamScanner over the source. Run looks at each
 * byte and copies comments and quoted runs whole, so colons, braces and semicolons inside them are
 * left alone. It turns each parameter into ? while collecting its name, and drops ODBC escape
 * braces when the options ask for it. braces_ pairs each } with its {, so only a brace that opened
 * an escape loses its closing brace. Nothing here raises: unterminated text is copied through to
 * the end.
 */
#include "sql/kdbparamprep.h"

#include <array>
#include <utility>

#include "frame/kdbstring.h"
#include "sql/kdbtokens.h"

namespace kdb {

namespace {

// Compared with SameText, so any case matches. The word must follow { directly or after whitespace
// only.
constexpr std::array<std::string_view, 8> kEscapeWords = {"interval", "escape", "call", "ts",
                                                          "oj",       "fn",     "d",    "t"};

class TParamScanner {
 public:
  TParamScanner(std::string_view source, const TKDBParamPrepOptions& options)
      : source_(source), options_(options) {}

  TKDBPreparedParams Run() {
    while (position_ < source_.size()) {
      const char c = source_[position_];
      // Only reached at top level: a ; inside a comment or quoted run is copied by those branches
      // first.
      if (c == ';' && options_.single_statement) break;
      if (c == '-' && At(position_ + 1) == '-') {
        CopyUntilLineBreak();
      } else if (c == '/' && At(position_ + 1) == '*') {
        CopyBlockComment();
      } else if (c == '\'' || c == '"') {
        CopyQuoted(c);
      } else if (c == ':') {
        ScanParameter();
      } else if (options_.escape_processing && c == '{') {
        OpenBrace();
      } else if (options_.escape_processing && c == '}') {
        CloseBrace();
      } else {
        result_.text.push_back(c);
        ++position_;
      }
    }
    result_.consumed = position_;
    return std::move(result_);
  }

 private:
  char At(size_t position) const { return position < source_.size() ? source_[position] : '\0'; }

  void CopyTo(size_t end) {
    result_.text.append(source_.substr(position_, end - position_));
    position_ = end;
  }

  void CopyUntilLineBreak() {
    size_t end = position_;
    while (end < source_.size() && !IsLineBreakChar(source_[end])) ++end;
    CopyTo(end);
  }

  void CopyBlockComment() {
    const size_t close = source_.find("*/", position_ + 2);
    CopyTo(close == std::string_view::npos ? source_.size() : close + 2);
  }

  // End of the quoted run that starts at start (a doubled quote continues it), past the closing quote;
  // npos when the text ends first.
  size_t QuotedEnd(size_t start, char quote) const {
    size_t i = start + 1;
    while (i < source_.size()) {
      if (source_[i] == quote) {
        // A doubled quote skips both bytes. For 'a''b' the scan passes the pair and returns the
        // index after the last quote.
        if (At(i + 1) != quote) return i + 1;
        ++i;
      }
      ++i;
    }
    return std::string_view::npos;
  }

  void CopyQuoted(char quote) {
    const size_t end = QuotedEnd(position_, quote);
    CopyTo(end == std::string_view::npos ? source_.size() : end);
  }

  void ScanParameter() {
    const size_t start = position_ + 1;
    // A name is the run of identifier-part characters after the colon: ":abc, x" becomes "?, x"
    // with the name abc.
    if (IsIdentPartChar(At(start))) {
      size_t end = start;
      while (end < source_.size() && IsIdentPartChar(source_[end])) ++end;
      AddParameter(std::string(source_.substr(start, end - start)), end);
      return;
    }
    if (At(start) == '"') {
      const size_t end = QuotedEnd(start, '"');
      if (end != std::string_view::npos) {
        std::string name;
        // Copies the name without its outer quotes and writes one quote for each doubled pair:
        // :"a""b" gives the name a"b.
        for (size_t i = start + 1; i + 1 < end; ++i) {
          name.push_back(source_[i]);
          if (source_[i] == '"') ++i;  // doubled quote
        }
        AddParameter(std::move(name), end);
        return;
      }
    }
    // A colon followed by nothing usable, or by an unterminated quote, is copied as is; the quote
    // is then handled by the main loop.
    result_.text.push_back(':');
    ++position_;
  }

  void AddParameter(std::string name, size_t end) {
    result_.names.push_back(std::move(name));
    result_.text.push_back('?');
    position_ = end;
  }

  void OpenBrace() {
    size_t word_start = position_ + 1;
    while (word_start < source_.size() && IsWhitespaceChar(source_[word_start])) ++word_start;
    size_t word_end = word_start;
    while (word_end < source_.size() && IsIdentPartChar(source_[word_end])) ++word_end;
    const std::string_view word = source_.substr(word_start, word_end - word_start);
    bool escape = false;
    for (std::string_view candidate : kEscapeWords) escape = escape || SameText(word, candidate);
    // Every { is pushed, escape or not, so each } pops the right entry even when plain braces are
    // nested inside an escape.
    braces_.push_back(escape);
    if (escape) {
      // Both the brace and the escape word are dropped, and the text after them is scanned
      // normally: {fn UCASE(:x)} gives " UCASE(?)".
      position_ = word_end;
    } else {
      result_.text.push_back('{');
      ++position_;
    }
  }

  void CloseBrace() {
    // A } with no open brace is copied unchanged and pops nothing.
    const bool escape = !braces_.empty() && braces_.back();
    if (!braces_.empty()) braces_.pop_back();
    if (!escape) result_.text.push_back('}');
    ++position_;
  }

  std::string_view source_;
  TKDBParamPrepOptions options_;
  size_t position_ = 0;
  std::vector<bool> braces_;  // per open brace: whether it opened an escape
  TKDBPreparedParams result_;
};

}  // namespace

TKDBPreparedParams PrepareParams(std::string_view source, const TKDBParamPrepOptions& options) {
  return TParamScanner(source, options).Run();
}

}  // namespace kdb
