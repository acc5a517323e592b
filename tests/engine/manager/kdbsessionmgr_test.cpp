/*
 * Tests the session manager's progress reports, status texts, store file copies, store errors,
 * debug notification and per-session settings, using a TestSession whose tick clock each test sets
 * by hand. SessionProgressTest creates one session on its own engine and hooks OnProgress and
 * OnStatusMessage, so every percent and text the session emits is recorded in order. The
 * OnProgress hook asks the run to stop once a percent reaches stop_at_. StoreFileStream backs
 * TestStore::OpenStoreFile, so a store copy reads from and writes into the store's files map. The
 * settings test builds its own engine outside the fixture.
 */
#include "manager/kdbsessionmgr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/kdberror.h"
#include "engine/manager/test_session.h"

namespace kdb::testing {

namespace {

// A memory stream that stores its content in the store's map when it is destroyed.
class StoreFileStream : public TKDBMemoryStream {
 public:
  // A stream opened for reading starts as a full copy of the named file and is rewound, so reads
  // begin at byte 0; files_.at throws std::out_of_range when no file has that name.
  StoreFileStream(std::map<std::string, std::string>& files, std::string name, bool for_writing)
      : files_(files), name_(std::move(name)), for_writing_(for_writing) {
    if (!for_writing_) {
      const std::string& content = files_.at(name_);
      Write(content.data(), static_cast<int32_t>(content.size()));
      SetPosition(0);
    }
  }
  // Only a writing stream stores its bytes, replacing any earlier content under the same name, and
  // only when it is destroyed: the copy appears in the map once the owning unique_ptr is released.
  ~StoreFileStream() override {
    if (for_writing_) files_[name_] = std::string(reinterpret_cast<const char*>(Data()), GetSize());
  }

 private:
  // A reference into the TestStore, so a stream must not outlive the store it was opened from.
  std::map<std::string, std::string>& files_;
  std::string name_;
  bool for_writing_;
};

}  // namespace

// Each call gives a new stream over the same files map; for_writing picks between loading the file
// now and saving it on destruction.
std::unique_ptr<TKDBStream> TestStore::OpenStoreFile(const std::string& file_name, bool for_writing) {
  return std::make_unique<StoreFileStream>(files, file_name, for_writing);
}

namespace {

class SessionProgressTest : public ::testing::Test {
 protected:
  // session_ is a plain pointer; the fixture never frees the session itself.
  SessionProgressTest() : session_(engine_.CreateSession<TestSession>(0)) {
    session_->Events().OnProgress = [this](TKDBSessionManager&, int32_t percent, bool& go_on) {
      reports_.push_back(percent);
      // With the default stop_at_ of 1000, no percent up to 100 ever stops a run; a test sets
      // stop_at_ to 0 to stop at the first report.
      go_on = percent < stop_at_;
    };
    session_->Events().OnStatusMessage = [this](TKDBSessionManager&, const std::string& text) {
      status_.push_back(text);
    };
  }

  TKDBEngineManager engine_;
  TestSession* session_;
  std::vector<int32_t> reports_;
  std::vector<std::string> status_;
  int32_t stop_at_ = 1000;
};

// Traced with an interval of 1000 ms: the report at tick 0 starts the interval, tick 500 is too
// soon, the nested level never reports even at tick 5000, and tick 1000 is the first outer call a
// full interval after that report.
TEST_F(SessionProgressTest, OnlyTheOutermostLevelReportsAndOnlyAfterTheInterval) {
  session_->BeginProgress();           // reports 0
  session_->ticks = 500;
  EXPECT_TRUE(session_->SetProgress(10));  // within the interval: silent
  session_->BeginProgress();           // nested: silent
  // Far past the interval, yet the nested SetProgress below still stays silent, so only nesting
  // keeps it quiet.
  session_->ticks = 5000;
  session_->SetProgress(50);           // nested: silent
  session_->EndProgress();
  session_->ticks = 1000;
  session_->SetProgress(20);           // 1000 ms since the report at 0: reports
  session_->ForceProgress(30);         // always reports
  session_->EndProgress();             // reports 100
  EXPECT_EQ(reports_, (std::vector<int32_t>{0, 20, 30, 100}));
}

// "hidden" is dropped because a progress run is open and it is not forced; "nested forced" is
// dropped because forcing works only at the outermost level.
TEST_F(SessionProgressTest, StatusTextsOnlyOutsideProgressOrForcedAtTheOutermostLevel) {
  session_->ProgressStatus("idle", false);
  session_->BeginProgress();
  session_->ProgressStatus("hidden", false);
  session_->ProgressStatus("forced", true);
  session_->BeginProgress();
  session_->ProgressStatus("nested forced", true);
  session_->EndProgress();
  session_->EndProgress();
  EXPECT_EQ(status_, (std::vector<std::string>{"idle", "forced"}));
}

TEST_F(SessionProgressTest, StoreFileCopiesInChunksWithStatusTexts) {
  TestStore store("Backups");
  std::string content(200000, '\0');
  // The index times 7, wrapped to a char, makes the bytes vary, so a chunk copied out of order or
  // twice would change the content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  store.files["a.bin"] = content;

  TKDBMemoryStream target;
  session_->ReadStoreFile(store, "a.bin", target);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(target.Data()), target.GetSize()), content);
  EXPECT_EQ(status_, (std::vector<std::string>{"Copying the file a.bin in the store Backups...",
                                               "The file a.bin in the store Backups was copied successfully"}));

  target.SetPosition(0);
  // The target is rewound first so the write copies from its start; b.bin reaches the map because
  // the write stream is gone by the time WriteStoreFile returns.
  session_->WriteStoreFile(store, "b.bin", target);
  EXPECT_EQ(store.files["b.bin"], content);
  // A completed copy ends its progress run, whose last report is 100.
  EXPECT_EQ(reports_.back(), 100);
}

TEST_F(SessionProgressTest, StoreFileCopyStopsWhenProgressSaysSo) {
  TestStore store("Backups");
  // Four full chunks: stopping at the first report must leave exactly one chunk copied, which the
  // size check below shows.
  store.files["big.bin"] = std::string(4 * TKDBStream::kCopyChunkSize, 'x');
  stop_at_ = 0;  // the first report asks to stop
  // Interval 0 lets the first report through at once, so the stop is not held back by the clock.
  session_->Progress().Interval = 0;
  TKDBMemoryStream target;
  session_->ReadStoreFile(store, "big.bin", target);
  EXPECT_EQ(target.GetSize(), TKDBStream::kCopyChunkSize);
  EXPECT_EQ(status_.back(), "The copy of the file big.bin in the store Backups did not complete");
}

TEST_F(SessionProgressTest, StoreErrorsCarryCode1306) {
  try {
    // The store name and file name both appear in the message wrapped around the stream error
    // text.
    session_->StreamReadError("Backups", "x.bin");
    FAIL();
  } catch (const EKDBException& e) {
    EXPECT_EQ(e.ErrorCode(), 1306);
    EXPECT_EQ(e.ErrorMessage(), "Error with the store Backups (Error reading the file x.bin from the input stream)");
  }
}

TEST_F(SessionProgressTest, DebugNotifyRunsWithTheOtherSlotsClearedAndRestoresThem) {
  // Starts true, so the expectation fails if the handler never runs and never overwrites it.
  bool status_slot_seen = true;
  session_->Events().OnDebugNotify = [&](TKDBSessionManager& s, int32_t, const std::string&, bool) {
    status_slot_seen = static_cast<bool>(s.Events().OnStatusMessage);
  };
  session_->DoDebugNotify(1, "", false);
  EXPECT_FALSE(status_slot_seen);
  EXPECT_TRUE(static_cast<bool>(session_->Events().OnStatusMessage));
  EXPECT_TRUE(static_cast<bool>(session_->Events().OnProgress));
}

// The session copies the engine's settings when created; a change to the session's copy while
// connected throws 408, and the engine's own value stays as it was.
TEST(SessionSettingsTest, CopiedFromTheEngineAndLockedWhileConnected) {
  TKDBEngineManager engine;
  engine.Settings().SetCatalogName("Shop");
  TestSession* session = engine.CreateSession<TestSession>(0);
  EXPECT_EQ(session->Settings().CatalogName(), "Shop");
  session->Settings().SetCatalogName("Other");
  session->Connect("host:1", "s", "d");
  // The process name is the first argument given to Connect.
  EXPECT_EQ(session->ProcessName(), "host:1");
  try {
    session->Settings().SetCatalogName("Third");
    FAIL();
  } catch (const EKDBException& e) {
    EXPECT_EQ(e.ErrorCode(), 408);
  }
  session->Disconnect();
  // Disconnecting unlocks the settings again.
  session->Settings().SetCatalogName("Third");
  EXPECT_EQ(session->Settings().CatalogName(), "Third");
  EXPECT_EQ(engine.Settings().CatalogName(), "Shop");
}

}  // namespace
}  // namespace kdb::testing
