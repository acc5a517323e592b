#include "remote/kdbtracetext.h"

#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "sql/kdblexer.h"

namespace kdb {

namespace {

constexpr std::string_view kPasswordWord = "PASSWORD";

// Whether the word occurs at all (ignoring case): most texts carry no password and are not scanned.
bool MentionsPassword(std::string_view text) {
  for (size_t i = 0; i + kPasswordWord.size() <= text.size(); ++i) {
    if (SameText(text.substr(i, kPasswordWord.size()), kPasswordWord)) return true;
  }
  return false;
}

}  // namespace

std::string MaskPasswordLiterals(std::string_view text) {
  if (!MentionsPassword(text)) return std::string(text);
  TKDBLexer lexer{std::string(text), "SQL"};
  std::string masked;
  size_t copied = 0;            // text before this offset is in `masked`
  size_t password_end = 0;      // end of the last PASSWORD word, when it is the previous token
  bool after_password = false;
  try {
    while (lexer.NextToken() != tkEnd) {
      const size_t start = lexer.TokenStart();
      const size_t end = start + lexer.TokenText().size();
      if (after_password && lexer.IsKind(tkString)) {
        masked.append(text.substr(copied, start - copied));
        masked.append(kMaskedPasswordText);
        copied = end;
      }
      after_password = lexer.IsWord(kPasswordWord);
      if (after_password) password_end = end;
    }
  } catch (const EKDBException&) {
    // An unterminated string, comment or quoted name: right after PASSWORD it may be the password.
    if (after_password) {
      masked.append(text.substr(copied, password_end - copied));
      masked.push_back(' ');
      masked.append(kMaskedPasswordText);
      return masked;
    }
  }
  masked.append(text.substr(copied));
  return masked;
}

}  // namespace kdb
