/*
 * Parses SQL texts without running them and reports each failure as one NAME:LINE:COLUMN line.
 * CheckSQLText splits a text and parses every piece it got; RunCheck gathers the texts from files
 * or standard input and turns the failure counts into an exit code.
 */
#include "sqlcheck.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "frame/kdberror.h"
#include "sql/kdbparser.h"
#include "sql/kdbsqlsplit.h"

namespace kdb::tools {

namespace {

void Report(std::ostream& out, const std::string& name, const EKDBException& error) {
  out << name << ":" << error.ErrorLine() << ":" << error.ErrorColumn() << ": " << error.what() << "\n";
}

}  // namespace

int CheckSQLText(const std::string& name, const std::string& text, std::ostream& out) {
  std::vector<TKDBSQLPiece> pieces;
  int failures = 0;
  bool split_failed = false;
  EKDBException split_error(0, "");
  try {
    SplitSQLText(text, &pieces);
  } catch (const EKDBException& error) {
    split_failed = true;
    // The error is kept rather than reported at once so that the pieces found before it are parsed
    // first and their reports precede it, in text order.
    split_error = error;
  }
  for (const TKDBSQLPiece& piece : pieces) {
    try {
      TKDBExprParser parser(piece.text, "statement");
      // Places the piece's positions in the whole text, so the reported line and column match the
      // file.
      parser.Lexer().SetOrigin(piece.line, piece.column);
      parser.ParseStatement(cfStatementDefault, false);
    } catch (const EKDBException& error) {
      Report(out, name, error);
      ++failures;
    }
  }
  if (split_failed) {
    Report(out, name, split_error);
    ++failures;
  }
  return failures;
}

int RunCheck(int argc, char** argv, std::istream& input, std::ostream& out, std::ostream& err) {
  std::vector<std::string> names;
  for (int i = 0; i < argc; ++i) {
    // A lone "-" is a name meaning standard input; any other argument starting with "-" is a usage
    // error, exit 2, before anything is read.
    if (argv[i][0] == '-' && std::strcmp(argv[i], "-") != 0) {
      err << "kdbsql: unknown option " << argv[i] << "\n";
      return 2;
    }
    names.emplace_back(argv[i]);
  }
  if (names.empty()) names.emplace_back("-");
  bool failed = false;
  for (const std::string& name : names) {
    std::string text;
    if (name == "-") {
      text.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    } else {
      // Read as raw bytes, without conversion of line ends or charset.
      std::ifstream file(name, std::ios::binary);
      if (!file) {
        err << name << ": cannot be read\n";
        failed = true;
        continue;
      }
      text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // A file's failures do not stop the remaining files from being checked.
    if (CheckSQLText(name, text, out) > 0) failed = true;
  }
  return failed ? 1 : 0;
}

}  // namespace kdb::tools
