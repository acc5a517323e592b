/*
 * Runs statements through the connection and reports them through the output. RunText converts a
 * whole text to Windows-1252, splits it and runs the pieces in order until one fails.
 * RunInteractive reads lines with readline, treats a line starting with "\" or "." outside a
 * statement as a meta command, and passes other lines to TakeTypedLine, which runs every statement
 * the gathered text completes. RunStatement is where each statement is executed and its failure
 * caught.
 */
#include "shell.h"

#include <stdio.h>
#include <stdlib.h>

#include <readline/readline.h>

#include <cctype>
#include <vector>

#include "frame/kdberror.h"
#include "history.h"
#include "sql/kdblexer.h"
#include "sql/kdbsqlsplit.h"
#include "textcodec.h"

namespace kdb::tools {

namespace {

constexpr const char* kPrompt = "kdbsql> ";
constexpr const char* kContinuationPrompt = "   ...> ";

constexpr const char* kMetaHelp =
    "Statements end with \";\" and run as soon as it is typed.\n"
    "  \\help, \\?, .help            this list\n"
    "  \\quit, \\q, .quit, .exit     end the shell (so does Ctrl-D)";

// The first word of a statement ("" when it does not start with one).
std::string FirstWord(const std::string& sql) {
  try {
    // Any lexer error, such as an unterminated string, yields "" instead of escaping, since the
    // word only labels the outcome line.
    TKDBLexer lexer(sql, "statement");
    lexer.NextToken();
    return lexer.IsKind(tkIdentifier) ? lexer.TokenText() : std::string();
  } catch (const EKDBException&) {
    return {};
  }
}

std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

bool TShell::RunStatement(const std::string& sql, const std::string& where) {
  try {
    // The callback runs for a result cursor, printing its plan before the rows it belongs to.
    const TStatementOutcome outcome = connection_.Execute(sql, [this](TKDBCursor& cursor, const TStatementOutcome& so_far) {
      output_.Plan(so_far.plan);
      output_.Rows(cursor);
    });
    // A query's rows end with their own count (or are meant for another program).
    if (outcome.has_rows) return true;
    output_.Plan(outcome.plan);
    output_.Outcome(FirstWord(sql), outcome);
    return true;
  } catch (const std::exception& error) {
    output_.Failure(error, where);
    return false;
  }
}

bool TShell::RunText(const std::string& name, const std::string& text) {
  const std::string engine_text = ToEngineText(text);
  std::vector<TKDBSQLPiece> pieces;
  try {
    SplitSQLText(engine_text, &pieces);
  } catch (const EKDBException& error) {
    // The statements before the broken one are not run either: the script as a whole is wrong.
    output_.Failure(error, name.empty() ? "" : "at " + name + " line " + std::to_string(error.ErrorLine()));
    return false;
  }
  for (const TKDBSQLPiece& piece : pieces) {
    // Each statement is located by the line its first token has in the whole text.
    const std::string where = name.empty() ? "" : "at " + name + " line " + std::to_string(piece.line);
    if (!RunStatement(piece.text, where)) return false;
  }
  return true;
}

bool TShell::MetaCommand(const std::string& line) {
  const std::string command = Trimmed(line);
  if (command == "\\q" || command == "\\quit" || command == ".quit" || command == ".exit") return false;
  // "\h" is accepted as well, though the help text does not list it.
  if (command == "\\help" || command == "\\?" || command == ".help" || command == "\\h") {
    output_.Line(kMetaHelp);
  } else {
    output_.Complaint("Unknown command " + command + "; \\help lists the commands");
  }
  return true;
}

void TShell::TakeTypedLine(const std::string& line) {
  // pending_ holds engine text for the splitter while typed_ keeps the same lines as typed, so the
  // history shows the user's UTF-8.
  pending_ += ToEngineText(line) + "\n";
  typed_ += line + "\n";
  std::vector<TKDBSQLPiece> complete;
  size_t rest = pending_.size();
  try {
    rest = SplitTypedSQL(pending_, &complete);
  } catch (const EKDBException& error) {
    // Nothing typed later can mend it: report, run nothing of it, start afresh.
    output_.Failure(error);
    pending_.clear();
    typed_.clear();
    return;
  }
  for (const TKDBSQLPiece& piece : complete) RunStatement(piece.text, "");
  if (complete.empty()) return;
  // Only the finished statements are dropped; rest is where the unfinished text begins, and typed_
  // is rebuilt from it so the next history entry starts there.
  pending_.erase(0, rest);
  // One history entry holds all the lines that finished the statements, trimmed.
  history_->Add(Trimmed(typed_));
  typed_ = ToTerminalText(pending_);
}

void TShell::RunInteractive() {
  TShellHistory history;
  history_ = &history;
  pending_.clear();
  typed_.clear();
  while (true) {
    // Only whitespace pending counts as fresh: the main prompt shows and meta commands are
    // recognized; inside a statement a line starting with "." is statement text.
    const bool fresh = Trimmed(pending_).empty();
    char* raw = readline(fresh ? kPrompt : kContinuationPrompt);
    if (raw == nullptr) {
      output_.Line("");  // end of input: leave the prompt's line
      break;
    }
    const std::string line = raw;
    // readline returns a malloc'd buffer that the caller must free.
    free(raw);
    if (fresh) {
      const std::string command = Trimmed(line);
      if (!command.empty() && (command[0] == '\\' || command[0] == '.')) {
        history.Add(command);
        if (!MetaCommand(command)) break;
        continue;
      }
    }
    TakeTypedLine(line);
  }
  // An unfinished statement still goes into the history when input ends, though it is never run.
  if (!Trimmed(pending_).empty()) history.Add(Trimmed(typed_));
  // history_ would otherwise point at the local history once it is destroyed.
  history_ = nullptr;
}

}  // namespace kdb::tools
