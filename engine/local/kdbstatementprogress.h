// The session's progress protocol as a table's files see it, for the length of one statement.
#pragma once

#include <string>

#include "local/kdblocalsession.h"
#include "storage/kdbtablestorage.h"

namespace kdb {

class TKDBStatementProgress : public TKDBStorageSession {
 public:
  explicit TKDBStatementProgress(TKDBLocalSessionManager& session) : session_(session) { session_.BeginProgress(); }
  ~TKDBStatementProgress() override { session_.EndProgress(); }
  TKDBStatementProgress(const TKDBStatementProgress&) = delete;
  TKDBStatementProgress& operator=(const TKDBStatementProgress&) = delete;

  // Inside its own progress the statement reports its texts; inside a longer operation it stays quiet.
  void Status(const std::string& text) override { session_.ProgressStatus(text, true); }
  bool Progress(int32_t percent) override { return session_.SetProgress(percent); }
  void LogWarning(const std::string& text) override { session_.ProgressLog(text); }

 private:
  TKDBLocalSessionManager& session_;
};

}  // namespace kdb
