// Running statements: whole texts (-e, -f, piped input) and the interactive loop.
#pragma once

#include <string>

#include "connect.h"
#include "output.h"

namespace kdb::tools {

class TShellHistory;

class TShell {
 public:
  TShell(TShellConnection& connection, TShellOutput& output) : connection_(connection), output_(output) {}

  // Runs every statement of `text` (UTF-8 or Windows-1252, see textcodec.h) in order and stops at the
  // first that fails; `name` names the text in failure reports ("" for -e texts). Returns true when
  // every statement ran.
  bool RunText(const std::string& name, const std::string& text);

  // Reads statements from the terminal with line editing and history until end of input or a quit
  // command, running each statement as soon as its ";" is typed. Failures are reported and the loop
  // goes on.
  void RunInteractive();

 private:
  // Runs one statement; reports its outcome or failure. Returns whether it ran.
  bool RunStatement(const std::string& sql, const std::string& where);
  // A line starting with "\" or "." typed outside a statement. Returns false for quit.
  bool MetaCommand(const std::string& line);
  // Runs the statements that the typed text finishes; keeps the unfinished rest in pending_.
  void TakeTypedLine(const std::string& line);

  TShellConnection& connection_;
  TShellOutput& output_;
  std::string pending_;  // engine text of an unfinished statement
  std::string typed_;    // the same as typed, for the history
  TShellHistory* history_ = nullptr;  // while RunInteractive runs
};

}  // namespace kdb::tools
