/*
 * Formats what the shell shows. Engine texts and plans are converted with ToTerminalText and, with
 * outcomes, go to out_; rows are handed to PrintRows in the chosen format; failures and complaints
 * go to err_.
 */
#include "output.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "frame/kdberror.h"
#include "textcodec.h"

namespace kdb::tools {

namespace {

// The verb is upper-cased letter by letter and the lengths must be equal, so "insert" matches but
// "INSERTS" does not.
bool IsDataChange(const std::string& verb) {
  for (const char* word : {"INSERT", "UPDATE", "DELETE"}) {
    const std::string_view expected = word;
    if (verb.size() == expected.size() &&
        std::equal(verb.begin(), verb.end(), expected.begin(),
                   [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; })) {
      return true;
    }
  }
  return false;
}

}  // namespace

void TShellOutput::EngineText(const std::string& text) { out_ << ToTerminalText(text) << std::endl; }

void TShellOutput::Outcome(const std::string& verb, const TStatementOutcome& outcome) {
  const std::string time = "(" + std::to_string(outcome.milliseconds) + " ms)";
  // A data-changing verb always prints a count, even "0 rows affected"; any other statement prints
  // it only when non-zero, else "OK (3 ms)" for a 3 ms run.
  if (IsDataChange(verb) || outcome.rows_affected != 0) {
    out_ << outcome.rows_affected << (outcome.rows_affected == 1 ? " row" : " rows") << " affected " << time
         << std::endl;
  } else {
    out_ << "OK " << time << std::endl;
  }
}

void TShellOutput::Plan(const std::string& text) {
  if (!text.empty()) out_ << ToTerminalText(text) << (text.back() == '\n' ? "" : "\n") << std::flush;
}

void TShellOutput::Rows(TKDBCursor& cursor) { PrintRows(cursor, format_, out_); }

void TShellOutput::Failure(const std::exception& error, const std::string& where) {
  const EKDBError wrapped = EKDBError::Wrap(error);
  err_ << "Error " << wrapped.ErrorCode() << ": " << ToTerminalText(wrapped.ErrorMessage()) << "\n";
  if (!where.empty()) err_ << where << "\n";
  err_ << std::flush;
}

void TShellOutput::Line(const std::string& text) { out_ << text << std::endl; }

void TShellOutput::Complaint(const std::string& text) { err_ << text << std::endl; }

}  // namespace kdb::tools
