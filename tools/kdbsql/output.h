// What the shell prints: engine texts as they arrive, the outcome of each statement and failures.
//
// Engine texts are Windows-1252 and are converted to UTF-8 here. Status and log texts and outcomes go
// to `out`, failures to `err`, each line flushed at once so that a watcher sees them as they happen.
#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>

#include "connect.h"
#include "rowprinter.h"

namespace kdb::tools {

class TShellOutput {
 public:
  TShellOutput(std::ostream& out, std::ostream& err, TRowFormat format = rfTabs)
      : out_(out), err_(err), format_(format) {}

  // A status or log text of the engine.
  void EngineText(const std::string& text);
  // After a statement that ran: "<n> rows affected (<t> ms)" for INSERT, UPDATE and DELETE and for any
  // statement that reports rows, "OK (<t> ms)" otherwise. `verb` is the statement's first word.
  void Outcome(const std::string& verb, const TStatementOutcome& outcome);
  // A statement's plan text, line by line (nothing when it is empty).
  void Plan(const std::string& text);
  // The rows of a result cursor in the output's form (rowprinter.h).
  void Rows(TKDBCursor& cursor);
  // "Error <code>: <message>": the code and bare message of an engine error, 9999 and the text of any
  // other failure. `where` (may be empty) follows on its own line, e.g. "at script.sql line 3".
  void Failure(const std::exception& error, const std::string& where = {});
  // A line of the shell itself (help, notes) on `out`, or a complaint on `err`.
  void Line(const std::string& text);
  void Complaint(const std::string& text);

 private:
  std::ostream& out_;
  std::ostream& err_;
  TRowFormat format_;
};

}  // namespace kdb::tools
