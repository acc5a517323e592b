// A minimal concrete session for tests of the engine manager and the session protocol.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "frame/kdbcommon/kdbmemorystream.h"
#include "manager/kdbenginemgr.h"

namespace kdb::testing {

// Concrete session for tests: login, logout, collation and the open calls are fixed stubs, while
// the clock, the client thread id and the count of dropped clients are plain fields a test reads
// and sets.
class TestSession : public TKDBEngineSessionManager {
 public:
  // destroyed, when given, is a counter bumped in the destructor so a test can count freed
  // sessions; nullptr skips the count.
  explicit TestSession(TKDBEngineManager& engine, std::atomic<int>* destroyed = nullptr)
      : TKDBEngineSessionManager(engine), destroyed_(destroyed) {}
  ~TestSession() override {
    if (destroyed_ != nullptr) ++*destroyed_;
  }

  void GetLoginUser(std::string& name) override { name = "Administrator"; }
  void Login(const std::string&, const std::string&) override {}
  void Logout() override {}
  void GetCollationName(int32_t, std::string& name) override { name = "ANSI"; }
  // OpenDatabase and OpenStore give nullptr, so tests build their stores themselves and pass them
  // straight to the session.
  TKDBDatabaseManager* OpenDatabase(const std::string&, bool) override { return nullptr; }
  TKDBStoreManager* OpenStore(const std::string&, bool) override { return nullptr; }

  // The session's tick count is whatever the test last put in ticks, which is how progress
  // intervals are driven.
  uint32_t GetTickCount() override { return ticks; }
  int32_t GetClientThreadID() const override { return client_thread_id; }
  void DropClient() override { ++dropped; }

  uint32_t ticks = 0;  // the test moves the clock by hand
  int32_t client_thread_id = 0;
  // Atomic so the count can be bumped and read from different threads; each DropClient call adds
  // one.
  std::atomic<int> dropped{0};

 private:
  std::atomic<int>* destroyed_;
};

// A store whose files are memory streams.
class TestStore : public TKDBStoreManager {
 public:
  explicit TestStore(std::string name) : name_(std::move(name)) {}
  const std::string& StoreName() const override { return name_; }
  void Close() override {}
  std::unique_ptr<TKDBStream> OpenStoreFile(const std::string& file_name, bool for_writing) override;

  // Maps each file name to its whole content; StoreFileStream loads from it and saves back into
  // it.
  std::map<std::string, std::string> files;

 private:
  std::string name_;
};

}  // namespace kdb::testing
