// Feeds arbitrary bytes to the SQL lexer and to the client-side parameter preprocessor. The first byte
// picks the preprocessor's options and where the lexer looks ahead and captures. The lexer must end at
// the end of the text or with a positioned syntax error 700; every token must move forward; a captured
// text must be a slice of the source; the preprocessor must never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame/kdberror.h"
#include "sql/kdblexer.h"
#include "sql/kdbparamprep.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void Lex(const std::string& text, uint8_t mode) {
  kdb::TKDBLexer lexer(text, "SQL");
  lexer.SetOrigin(1 + (mode & 3), 1 + (mode >> 4));
  size_t last_end = 0;
  int count = 0;
  try {
    while (lexer.NextToken() != kdb::tkEnd) {
      Check(lexer.TokenStart() >= last_end && !lexer.TokenText().empty());
      last_end = lexer.TokenStart() + lexer.TokenText().size();
      Check(last_end <= text.size() && lexer.TokenLine() >= 1 && lexer.TokenColumn() >= 1);
      lexer.TokenValue();
      if (++count % 3 == 0) {
        const kdb::TKDBLexerState saved = lexer.SaveState();
        lexer.BeginCapture();
        lexer.PeekKind(kdb::tkIdentifier);
        lexer.NextToken();
        const std::string captured = lexer.EndCapture();
        Check(text.compare(saved.token_start, captured.size(), captured) == 0);
        lexer.RestoreState(saved);
      }
    }
    Check(lexer.TokenStart() == text.size());
  } catch (const kdb::EKDBException& error) {
    Check(error.ErrorCode() == 700 && error.ErrorLine() >= 1 && error.ErrorColumn() >= 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 16)) return 0;
  const uint8_t mode = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  Lex(text, mode);
  const kdb::TKDBPreparedParams prepared = kdb::PrepareParams(text, {(mode & 4) != 0, (mode & 8) != 0});
  Check(prepared.consumed <= text.size());
  return 0;
}
