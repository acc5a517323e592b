// The engine log: record bytes, the ring's wrap and read order, read-only logs, the read/write locks
// between sessions, writers in two processes, and a log held by the memory file manager.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/files/files_test_util.h"
#include "engine/files/kdblocktest.h"
#include "files/kdblockmgr.h"
#include "files/kdblogmgr.h"
#include "files/kdbmemfilemgr.h"

namespace kdb {
namespace {

using testing::EngineErrorOf;

// The configuration name is both the lock object's name and the base of the file names, so every
// session's log file is folder/KDBConfig.KDBLog.
constexpr const char* kConfigName = "KDBConfig";

// One session's view of a configuration's log: its configuration and log objects, its configuration
// lock manager (connected) and its log manager.
struct LogSession {
  LogSession(TKDBFileManager& files, const std::string& folder, int64_t max_size,
             const std::string& virtual_folder = "")
      : locks(configuration, files, {folder, kConfigName, ".KDBLck", virtual_folder}),
        log_manager(log, locks, files, {folder, kConfigName, ".KDBLog", virtual_folder}, max_size) {
    // The configuration lock manager is connected before the constructor returns, so a new session
    // can write or read at once.
    locks.Connect();
  }

  // Members are built in declaration order: configuration and log must exist before locks and
  // log_manager, which take references to them in the initializer list.
  TKDBNamedLockable configuration{"configuration", kConfigName, LockRegionsOf(ltConfiguration)};
  TKDBLogLockable log{kConfigName};
  TKDBConfigLockManager locks;
  TKDBLocalLogManager log_manager;
};

// The number goes into thread_id, which NumbersOf reads back, and the writer into session_id, by
// which ExpectEveryWriterInOrder groups events.
TKDBLogEvent NumberedEvent(int32_t number, int32_t writer = 1) {
  TKDBLogEvent event;
  event.category = lcInformation;
  event.function = 138;
  event.description = "event " + std::to_string(number);
  event.thread_id = number;
  event.session_id = writer;
  return event;
}

// The numbers keep the read order, so comparing them with Range checks both content and order.
std::vector<int32_t> NumbersOf(const std::vector<TKDBLogEvent>& events) {
  std::vector<int32_t> numbers;
  for (const TKDBLogEvent& event : events) numbers.push_back(event.thread_id);
  return numbers;
}

// Both ends are included: Range(30, 34) gives 30, 31, 32, 33, 34, and first greater than last
// gives an empty list.
std::vector<int32_t> Range(int32_t first, int32_t last) {
  std::vector<int32_t> numbers;
  for (int32_t n = first; n <= last; ++n) numbers.push_back(n);
  return numbers;
}

// Little-endian integers straight from raw bytes, independent of the stream primitives.
int64_t LittleEndianAt(const std::string& bytes, size_t offset, int width) {
  uint64_t value = 0;
  // The byte at the lowest offset is the least significant: bytes 07 00 00 00 give 7. bytes.at
  // throws if the record is too short.
  for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<uint8_t>(bytes.at(offset + i));
  // A 4-byte value is cast through int32_t so it is sign-extended: FD FF FF FF reads as -3, the
  // thread_id checked at offset 62.
  if (width == 4) return static_cast<int32_t>(value);
  return static_cast<int64_t>(value);
}

std::string SlotBytes(const TKDBLogEvent& event) {
  TKDBMemoryStream record;
  EncodeLogEvent(event, record);
  return std::string(reinterpret_cast<const char*>(record.Data()), static_cast<size_t>(record.GetSize()));
}

// The string is taken by value, and the stream over its buffer lives only inside this call.
TKDBLogEvent DecodeSlot(std::string bytes) {
  TKDBMemoryStream record(bytes.data(), static_cast<int64_t>(bytes.size()));
  return DecodeLogEvent(record);
}

class LogManagerTest : public ::testing::Test {
 protected:
  // Each call builds a new session on the same folder and file manager, so two Opens act as two
  // sessions sharing one log file.
  std::unique_ptr<LogSession> Open(int64_t max_size = TKDBLogManager::kDefaultMaxFileSize) {
    return std::make_unique<LogSession>(files_, folder_.Path(), max_size);
  }
  std::string LogPath() const { return folder_.File("KDBConfig.KDBLog"); }

  testing::TempFolder folder_;
  testing::TestOSFileManager files_;
};

// --- Record ----------------------------------------------------------------------------------------

TEST(LogEventTest, SlotBytesFollowTheLayout) {
  TKDBLogEvent event;
  event.category = lcWarning;
  event.function = 64;
  event.error_code = 1008;
  event.description = "abc";
  event.log_timestamp = 63900000000000LL + 5;
  event.version = 21100;
  event.build = 7;
  event.product_type = "Local";
  event.user = "Admin";
  event.process = "p";
  event.thread_id = -3;
  event.session_id = 12;
  event.session_name = "s";
  event.session_description = "d";
  event.ip_address = "1.2.3.4";
  event.encrypted = true;

  const std::string bytes = SlotBytes(event);
  // Each record fills exactly 512 bytes whatever its texts.
  ASSERT_EQ(bytes.size(), 512u);
  EXPECT_EQ(LittleEndianAt(bytes, 0, 4), 1) << "warning is stored as 1";
  EXPECT_EQ(LittleEndianAt(bytes, 4, 4), 64);
  EXPECT_EQ(LittleEndianAt(bytes, 8, 4), 1008);
  // Each text is a 4-byte length followed by its bytes with no terminator: "abc" takes 16..18, so
  // the timestamp starts at 19.
  EXPECT_EQ(LittleEndianAt(bytes, 12, 4), 3);
  EXPECT_EQ(bytes.substr(16, 3), "abc");
  EXPECT_EQ(LittleEndianAt(bytes, 19, 8), 63900000000000LL + 5);
  EXPECT_EQ(LittleEndianAt(bytes, 27, 8), 21100);
  EXPECT_EQ(LittleEndianAt(bytes, 35, 4), 7);
  EXPECT_EQ(LittleEndianAt(bytes, 39, 4), 5);
  EXPECT_EQ(bytes.substr(43, 5), "Local");
  EXPECT_EQ(LittleEndianAt(bytes, 48, 4), 5);
  EXPECT_EQ(bytes.substr(52, 5), "Admin");
  EXPECT_EQ(LittleEndianAt(bytes, 57, 4), 1);
  EXPECT_EQ(bytes.substr(61, 1), "p");
  EXPECT_EQ(LittleEndianAt(bytes, 62, 4), -3);
  EXPECT_EQ(LittleEndianAt(bytes, 66, 4), 12);
  EXPECT_EQ(LittleEndianAt(bytes, 70, 4), 1);
  EXPECT_EQ(bytes.substr(74, 1), "s");
  EXPECT_EQ(LittleEndianAt(bytes, 75, 4), 1);
  EXPECT_EQ(bytes.substr(79, 1), "d");
  EXPECT_EQ(LittleEndianAt(bytes, 80, 4), 7);
  EXPECT_EQ(bytes.substr(84, 7), "1.2.3.4");
  EXPECT_EQ(bytes[91], '\x01');
  // Tracing on from 19: timestamp 8, version 8, build 4, then length and text for product
  // (43..47), user (52..56) and process (61), thread and session id, name (74), description (79)
  // and address (84..90), and the flag at 91. This leaves 512 - 92 = 420 zero bytes.
  EXPECT_EQ(bytes.substr(92), std::string(420, '\0')) << "zero padding up to 512 bytes";
  // When every field fits, decoding the record gives back an event equal to the one encoded.
  EXPECT_EQ(DecodeSlot(bytes), event);
}

TEST(LogEventTest, TextsAreCutToTheirMaximumAndTheRecordTo512Bytes) {
  TKDBLogEvent event;
  event.description = std::string(200, 'a') + std::string(200, 'b');
  const TKDBLogEvent stored = DecodeSlot(SlotBytes(event));
  // Only the first 300 characters of the description are kept: all 200 'a' and the first 100 'b'.
  EXPECT_EQ(stored.description, std::string(200, 'a') + std::string(100, 'b'));

  // Every text at its maximum needs 545 bytes: the session description loses its last 12 characters,
  // the address and the flag are gone.
  TKDBLogEvent full;
  full.description = std::string(301, 'D');
  full.product_type = std::string(11, 'P');
  full.user = std::string(31, 'U');
  full.process = std::string(31, 'R');
  full.session_name = std::string(31, 'N');
  full.session_description = std::string(61, 'S');
  full.ip_address = std::string(17, 'I');
  full.encrypted = true;
  full.build = 9;
  full.session_id = 4;
  const std::string bytes = SlotBytes(full);
  ASSERT_EQ(bytes.size(), 512u);
  const TKDBLogEvent cut = DecodeSlot(bytes);
  EXPECT_EQ(cut.description, std::string(300, 'D'));
  EXPECT_EQ(cut.product_type, std::string(10, 'P'));
  EXPECT_EQ(cut.user, std::string(30, 'U'));
  EXPECT_EQ(cut.process, std::string(30, 'R'));
  EXPECT_EQ(cut.session_name, std::string(30, 'N'));
  // Offset 460 is 16 + 300 (description) + 8 + 8 + 4 + 4 + 10 (product) + 4 + 30 (user) + 4 + 30
  // (process) + 4 + 4 + 4 + 30 (name).
  EXPECT_EQ(LittleEndianAt(bytes, 460, 4), 60) << "the stored length is that of the cut text";
  // The text starts at 464, so only 512 - 464 = 48 characters fit, although its length field says
  // 60.
  EXPECT_EQ(cut.session_description, std::string(48, 'S'));
  EXPECT_EQ(cut.ip_address, "");
  EXPECT_FALSE(cut.encrypted);
  EXPECT_EQ(cut.build, 9);
  EXPECT_EQ(cut.session_id, 4);
}

TEST(LogEventTest, CategoryAndFunctionNames) {
  EXPECT_EQ(LogCategoryName(lcInformation), "Information");
  EXPECT_EQ(LogCategoryName(lcWarning), "Warning");
  EXPECT_EQ(LogCategoryName(lcError), "Error");
  EXPECT_EQ(LogCategoryOfNumber(2), lcError);
  EXPECT_EQ(LogCategoryOfNumber(LogCategoryNumber(lcWarning)), lcWarning);

  // The 188 names cover numbers 0 to 187, so 188 in the last check is the first number past the
  // end.
  ASSERT_EQ(LogFunctionNames().size(), 188u);
  const std::map<int32_t, std::string_view> samples = {
      {0, "None"},
      {3, "Login to Session"},
      {41, "Grant Privilege(s)"},
      {64, "Create Table"},
      {109, "Set to Sequence #"},
      {146, "Get Server UTC Date/Time"},
      {149, "Check for Dead Server Sessions"},
      {187, "User-Defined Request"},
  };
  for (const auto& [number, name] : samples) EXPECT_EQ(LogFunctionName(number), name) << number;
  // Every name leads back to its own number, so no two names are equal.
  for (int32_t number = 0; number < kLogFunctionCount; ++number) {
    EXPECT_EQ(LogFunctionNumber(LogFunctionName(number)), number) << LogFunctionName(number);
  }
  // The lookup ignores case but needs the whole name, so "Create Tables" gives -1.
  EXPECT_EQ(LogFunctionNumber("create TABLE"), 64);
  EXPECT_EQ(LogFunctionNumber("Create Tables"), -1);
  EXPECT_EQ(LogFunctionName(-1), "");
  EXPECT_EQ(LogFunctionName(188), "");
}

TEST(LogCategoryRuleTest, ConflictErrorsAreWarningsAndTheFilterSeesThat) {
  struct Case {
    uint8_t categories;
    TKDBLogCategory category;
    int32_t error_code;
    TKDBLogCategory effective;
    bool logged;
  };
  // Categories are bit flags, combined as lcInformation | lcWarning. Error codes 1008 and 1010
  // turn any category into a warning, while 1009 keeps its category. The filter tests the changed
  // category: an error 1008 is dropped when only errors are wanted. A mask of 0 logs nothing.
  const Case cases[] = {
      {kAllLogCategories, lcInformation, 0, lcInformation, true},
      {kAllLogCategories, lcError, 1008, lcWarning, true},
      {kAllLogCategories, lcInformation, 1010, lcWarning, true},
      {lcError, lcError, 300, lcError, true},
      {lcError, lcError, 1008, lcWarning, false},
      {lcWarning, lcError, 1010, lcWarning, true},
      {lcInformation | lcWarning, lcError, 1009, lcError, false},
      {0, lcError, 0, lcError, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TKDBLogManager::EffectiveCategory(c.category, c.error_code), c.effective) << c.error_code;
    EXPECT_EQ(TKDBLogManager::ShouldLog(c.categories, c.category, c.error_code), c.logged)
        << int{c.categories} << " " << int{c.category} << " " << c.error_code;
  }
}

// --- Ring ------------------------------------------------------------------------------------------

TEST_F(LogManagerTest, FieldsSurviveTheFile) {
  auto session = Open();
  std::vector<TKDBLogEvent> written;
  const TKDBLogCategory categories[] = {lcInformation, lcWarning, lcError};
  for (int32_t i = 0; i < 3; ++i) {
    TKDBLogEvent event;
    event.category = categories[i];
    event.function = i == 0 ? 0 : (i == 1 ? 187 : 64);
    event.error_code = i == 2 ? 601 : 0;
    event.description = std::string(100, static_cast<char>('x' + i));
    event.log_timestamp = 63912345678901LL + i;
    event.version = 21100;
    event.build = 1;
    event.product_type = "Server" + std::to_string(i) + "abc";
    event.user = std::string(30, 'u');
    event.process = std::string(30, 'p');
    event.thread_id = 4000 + i;
    event.session_id = -i;
    event.session_name = std::string(30, 'n');
    // With the 40 fixed bytes and seven 4-byte lengths, these texts need 68 + 276 = 344 bytes,
    // under 512. Nothing is cut, so the read events must equal the written ones.
    event.session_description = std::string(60, 'd');
    event.ip_address = "192.168.100.200:";
    event.encrypted = i != 1;
    session->log_manager.Write(event);
    written.push_back(event);
  }
  EXPECT_EQ(session->log_manager.ReadAll(), written);
  // A fresh session sees the same.
  auto other = Open();
  EXPECT_EQ(other->log_manager.ReadAll(), written);
}

TEST_F(LogManagerTest, RingWrapsAtTheMaximumSize) {
  auto session = Open(2048);
  // Opening a session does not create the file; the first read or write does.
  EXPECT_FALSE(files_.FileExists(LogPath())) << "created on first use";
  EXPECT_TRUE(session->log_manager.ReadAll().empty());
  // The 4-byte header holds the 1-based number of the next slot to write.
  EXPECT_EQ(files_.FileSize(LogPath()), 4) << "a new log holds only its header";

  for (int32_t n = 1; n <= 3; ++n) session->log_manager.Write(NumberedEvent(n));
  // Three records after the header: 4 + 3 * 512 = 1540 bytes, and the header says slot 4 is next.
  EXPECT_EQ(files_.FileSize(LogPath()), 1540);
  EXPECT_EQ(LittleEndianAt(testing::ReadWholeFile(LogPath()), 0, 4), 4);
  EXPECT_EQ(NumbersOf(session->log_manager.ReadAll()), (std::vector<int32_t>{1, 2, 3}));

  session->log_manager.Write(NumberedEvent(4));  // would end at byte 2,052
  const std::string file = testing::ReadWholeFile(LogPath());
  ASSERT_EQ(file.size(), 1540u);
  // The fourth record would end at 4 + 4 * 512 = 2052, past 2048, so it goes into slot 1 at offset
  // 4. The header moves to 2 and the file keeps its size.
  EXPECT_EQ(LittleEndianAt(file, 0, 4), 2);
  EXPECT_EQ(DecodeSlot(file.substr(4, 512)).description, "event 4");
  // Reading starts at the next slot, the oldest record: slots 2 and 3, then slot 1 with event 4.
  EXPECT_EQ(NumbersOf(session->log_manager.ReadAll()), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(session->log_manager.NextSlot(), 2);
}

TEST_F(LogManagerTest, ReadingCrossesBatchesAndTheWrapInOrder) {
  // 4 + 100 * 512 = 51204 bytes, so the 101st record would pass the limit and wrap.
  auto session = Open(4 + 100 * 512);  // a ring of 100 slots
  for (int32_t n = 0; n < 70; ++n) session->log_manager.Write(NumberedEvent(n));
  EXPECT_EQ(NumbersOf(session->log_manager.ReadAll()), Range(0, 69)) << "one batch of 63 and one of 7";

  for (int32_t n = 70; n < 130; ++n) session->log_manager.Write(NumberedEvent(n));
  EXPECT_EQ(files_.FileSize(LogPath()), 4 + 100 * 512);
  // Events 0..99 fill slots 1..100, then events 100..129 overwrite slots 1..30, leaving slot 31 as
  // the next and oldest.
  EXPECT_EQ(session->log_manager.NextSlot(), 31);
  EXPECT_EQ(NumbersOf(session->log_manager.ReadAll()), Range(30, 129)) << "slots 31..100, then 1..30";

  std::vector<int32_t> first_five;
  // The callback returns whether to go on: it returns true after 1 to 4 events and false after the
  // fifth, so exactly five are read, starting at the oldest.
  session->log_manager.ReadEvents([&](const TKDBLogEvent& event) {
    first_five.push_back(event.thread_id);
    return first_five.size() < 5;
  });
  EXPECT_EQ(first_five, Range(30, 34));
}

TEST_F(LogManagerTest, DamagedHeaderRestartsAtSlotOne) {
  auto session = Open();
  for (int32_t n = 1; n <= 2; ++n) session->log_manager.Write(NumberedEvent(n));
  // The first session is closed before the file is changed under it.
  session->log_manager.Close();
  std::string file = testing::ReadWholeFile(LogPath());
  // The header now claims slot 7 in a file of two slots plus three stray bytes (1031 bytes).
  file.replace(0, 4, std::string("\x07\x00\x00\x00", 4));  // slot 7 of a file with two
  testing::WriteWholeFile(LogPath(), file + "xyz");         // and an interrupted extension

  auto other = Open();
  // The stray bytes are not read as a record, and the two whole slots still read in order.
  EXPECT_EQ(NumbersOf(other->log_manager.ReadAll()), (std::vector<int32_t>{1, 2}));
  other->log_manager.Write(NumberedEvent(3));
  // The write went to slot 1 and replaced event 1, so reading starts at slot 2: event 2, then
  // event 3 in slot 1.
  EXPECT_EQ(NumbersOf(other->log_manager.ReadAll()), (std::vector<int32_t>{2, 3}));
}

TEST_F(LogManagerTest, ReadOnlyFileRefusesWrites) {
  {
    // The inner scope destroys this session before the file's mode changes.
    auto session = Open();
    session->log_manager.Write(NumberedEvent(1));
  }
  ASSERT_EQ(chmod(LogPath().c_str(), 0444), 0);
  const std::string before = testing::ReadWholeFile(LogPath());

  auto session = Open();
  // The read-only state is known when the session opens, before any write is tried.
  EXPECT_TRUE(session->log_manager.IsReadOnly());
  int changes = 0;
  session->log_manager.OnChange = [&changes](TKDBLogManager&) { ++changes; };
  EXPECT_EQ(EngineErrorOf(101, [&] { session->log_manager.Write(NumberedEvent(2)); }),
            "There was an error updating the log KDBConfig (The file is read-only)");
  // A refused write reports no change, holds no lock ranges afterwards and leaves the file's bytes
  // as they were.
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(session->locks.HeldRanges().empty());
  EXPECT_EQ(testing::ReadWholeFile(LogPath()), before);
  EXPECT_EQ(NumbersOf(session->log_manager.ReadAll()), (std::vector<int32_t>{1})) << "still readable";
}

TEST_F(LogManagerTest, ReadersKeepWritersOutUntilTheLastNestedReadEnds) {
  auto reader = Open();
  auto writer = Open();
  // Set on the writer only, so its blocked writes below end in error 300 while the reader's read
  // locks are held.
  writer->log.SetLockRetry(lkWrite, {2, 1});
  writer->log_manager.Write(NumberedEvent(1));

  // Reads nest: the log stays read-locked until EndRead has been called as many times as
  // BeginRead.
  reader->log_manager.BeginRead();
  reader->log_manager.BeginRead();
  EXPECT_EQ(NumbersOf(reader->log_manager.ReadAll()), (std::vector<int32_t>{1})) << "reads nest";
  EXPECT_EQ(EngineErrorOf(300, [&] { writer->log_manager.Write(NumberedEvent(2)); }),
            "Cannot lock the log KDBConfig for write access");
  EXPECT_TRUE(writer->locks.HeldRanges().empty()) << "the transaction lock is released after a failure";
  EXPECT_EQ(writer->log.HeldKinds(), 0);

  reader->log_manager.EndRead();
  // After one EndRead the nesting is 1, so the reader still holds the log.
  EXPECT_THROW(writer->log_manager.Write(NumberedEvent(2)), EKDBException) << "one read still open";
  reader->log_manager.EndRead();
  EXPECT_EQ(reader->log_manager.ReadNesting(), 0);
  writer->log_manager.Write(NumberedEvent(2));
  EXPECT_EQ(NumbersOf(reader->log_manager.ReadAll()), (std::vector<int32_t>{1, 2}));
}

TEST_F(LogManagerTest, RefreshReportsOtherWriters) {
  auto first = Open();
  auto second = Open();
  int first_changes = 0;
  int second_changes = 0;
  first->log_manager.OnChange = [&first_changes](TKDBLogManager&) { ++first_changes; };
  second->log_manager.OnChange = [&second_changes](TKDBLogManager&) { ++second_changes; };

  second->log_manager.Refresh();
  EXPECT_EQ(second_changes, 0) << "nothing written yet";
  first->log_manager.Write(NumberedEvent(1));
  // OnChange fires on the session's own write too, but a later Refresh does not report that write
  // again.
  EXPECT_EQ(first_changes, 1) << "every write reports";
  first->log_manager.Refresh();
  EXPECT_EQ(first_changes, 1) << "its own write is known";
  second->log_manager.Refresh();
  // The second session learns of the other's write only on Refresh, and only once. Its next slot
  // then follows that write.
  EXPECT_EQ(second_changes, 1);
  second->log_manager.Refresh();
  EXPECT_EQ(second_changes, 1) << "reported once";
  EXPECT_EQ(second->log_manager.NextSlot(), 2);
}

TEST_F(LogManagerTest, DeleteRemovesTheFileAndTheNextWriteStartsAnew) {
  auto session = Open();
  for (int32_t n = 1; n <= 3; ++n) session->log_manager.Write(NumberedEvent(n));
  session->log_manager.Delete();
  EXPECT_FALSE(files_.FileExists(LogPath()));
  // Delete also closes the log manager, and the next Write opens a new file.
  EXPECT_FALSE(session->log_manager.IsOpen());

  session->log_manager.Write(NumberedEvent(4));
  // The new file holds the header and one record: 4 + 512 = 516 bytes.
  EXPECT_EQ(files_.FileSize(LogPath()), 516);
  EXPECT_EQ(NumbersOf(session->log_manager.ReadAll()), (std::vector<int32_t>{4}));
}

TEST(MemoryLogTest, LogLivesUnderTheVirtualFolder) {
  TKDBMemoryFileManager files;
  // With a memory file manager the log lives under the virtual folder, not under /srv/db.
  LogSession session(files, "/srv/db", 2048, "/memory/session7");
  EXPECT_EQ(session.log_manager.LogFilePath(), "/memory/session7/KDBConfig.KDBLog");
  for (int32_t n = 1; n <= 4; ++n) session.log_manager.Write(NumberedEvent(n));
  // Four records with a 2048-byte limit wrap as in RingWrapsAtTheMaximumSize: the file stays 1540
  // bytes and event 1 is overwritten.
  EXPECT_EQ(files.FileSize("/memory/session7/KDBConfig.KDBLog"), 1540);
  EXPECT_EQ(NumbersOf(session.log_manager.ReadAll()), (std::vector<int32_t>{2, 3, 4}));

  // A second session on the same memory file manager sees the same file and may write to it.
  LogSession other(files, "/srv/db", 2048, "/memory/session7");
  EXPECT_EQ(NumbersOf(other.log_manager.ReadAll()), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_FALSE(other.log_manager.IsReadOnly());

  // Disk files ignore the virtual folder.
  TKDBOSFileManager disk;
  TKDBConfigLockManager disk_locks(session.configuration, disk, {"/srv/db", kConfigName, ".KDBLck", ""});
  TKDBLocalLogManager on_disk(session.log, disk_locks, disk, {"/srv/db", kConfigName, ".KDBLog", "/memory/session7"});
  EXPECT_EQ(on_disk.LogFilePath(), "/srv/db/KDBConfig.KDBLog");
}

// --- Writers in two processes ----------------------------------------------------------------------

constexpr int32_t kEventsPerWriter = 200;

// A forked writer: waits until `start` reaches end of file, writes its events, and exits with 0 when
// every write succeeded. Never returns.
[[noreturn]] void RunWriter(const std::string& folder, int64_t max_size, int32_t writer, int start) {
  // Stays 1 unless every write returned, so any exception, including one from opening the session,
  // exits with 1.
  int status = 1;
  try {
    testing::TestOSFileManager files;
    LogSession session(files, folder, max_size);
    char ignored = 0;
    // read blocks until the parent closes the write end of `start`, then returns 0. An error of -1
    // also ends the wait.
    while (read(start, &ignored, 1) > 0) {
    }
    for (int32_t n = 0; n < kEventsPerWriter; ++n) session.log_manager.Write(NumberedEvent(n, writer));
    status = 0;
  } catch (...) {
  }
  // _exit ends the forked child without running exit handlers or destructors copied from the test
  // process. The parent reads the status.
  _exit(status);
}

struct Children {
  std::vector<pid_t> pids;
  // When RunTwoWriters leaves early through a failed ASSERT, each child still listed is killed and
  // reaped here, so none outlives the test.
  ~Children() {
    for (pid_t pid : pids) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Runs two writer processes on the log in `folder` and waits (bounded) until both have exited.
void RunTwoWriters(const std::string& folder, int64_t max_size) {
  int start[2];
  int done[2];
  ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  Children children;
  for (int32_t writer = 1; writer <= 2; ++writer) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child drops its write end of `start`, so end of file depends only on the parent
      // closing its own copy.
      close(start[1]);
      close(done[0]);
      RunWriter(folder, max_size, writer, start[0]);  // keeps done[1] open until it exits
    }
    children.pids.push_back(pid);
  }
  close(start[0]);
  // The parent drops its write end of `done`. Nothing is ever written to `done`, so a read on it
  // returns 0 only after both children have exited and closed their copies.
  close(done[1]);
  close(start[1]);  // both writers start now

  // `done` reaches end of file when both writers have exited.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char ignored = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the 120 seconds pass, this ASSERT returns, and Children's destructor kills the writers.
    ASSERT_GT(left.count(), 0) << "the writers did not finish";
    pollfd wait_done{done[0], POLLIN, 0};
    const int ready = poll(&wait_done, 1, static_cast<int>(left.count()));
    // A signal that breaks off poll just repeats the wait with the time left.
    if (ready < 0 && errno == EINTR) continue;
    ASSERT_GE(ready, 0);
    if (ready > 0 && read(done[0], &ignored, 1) == 0) break;
  }
  close(done[0]);
  for (pid_t& pid : children.pids) {
    int status = 0;
    // Each child is reaped and must have exited normally with status 0, meaning all 200 of its
    // writes succeeded.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
  children.pids.clear();
}

// Every writer's events in the log are the newest ones it wrote, consecutive and in order, and the
// counts add up to `expected_total`.
void ExpectEveryWriterInOrder(const std::vector<TKDBLogEvent>& events, size_t expected_total) {
  EXPECT_EQ(events.size(), expected_total);
  std::map<int32_t, std::vector<int32_t>> per_writer;
  for (const TKDBLogEvent& event : events) per_writer[event.session_id].push_back(event.thread_id);
  for (const auto& [writer, numbers] : per_writer) {
    ASSERT_TRUE(writer == 1 || writer == 2) << writer;
    const auto count = static_cast<int32_t>(numbers.size());
    // A writer with `count` events left must show its newest ones: count 70 must be 130..199.
    EXPECT_EQ(numbers, Range(kEventsPerWriter - count, kEventsPerWriter - 1)) << "writer " << writer;
  }
}

TEST(LogProcessTest, TwoProcessesLoseNoEvent) {
  testing::TempFolder folder;
  RunTwoWriters(folder.Path(), TKDBLogManager::kDefaultMaxFileSize);
  if (HasFatalFailure()) return;

  testing::TestOSFileManager files;
  LogSession session(files, folder.Path(), TKDBLogManager::kDefaultMaxFileSize);
  const std::vector<TKDBLogEvent> events = session.log_manager.ReadAll();
  ExpectEveryWriterInOrder(events, 2 * kEventsPerWriter);
  // The default maximum is not reached: 400 records give 4 + 400 * 512 = 204804 bytes, so nothing
  // wraps and none is lost.
  EXPECT_EQ(files.FileSize(folder.File("KDBConfig.KDBLog")), 4 + 2 * kEventsPerWriter * 512);
}

TEST(LogProcessTest, TwoProcessesLeaveAConsistentRing) {
  testing::TempFolder folder;
  constexpr int32_t kRingSlots = 150;
  constexpr int64_t kMaxSize = 4 + kRingSlots * 512;
  RunTwoWriters(folder.Path(), kMaxSize);
  if (HasFatalFailure()) return;

  testing::TestOSFileManager files;
  LogSession session(files, folder.Path(), kMaxSize);
  const std::vector<TKDBLogEvent> events = session.log_manager.ReadAll();
  // 400 writes into 150 slots: slots 1..150, again 1..150, then 1..100, so slot 400 % 150 + 1 =
  // 101 is next.
  EXPECT_EQ(session.log_manager.NextSlot(), 2 * kEventsPerWriter % kRingSlots + 1);
  EXPECT_EQ(files.FileSize(folder.File("KDBConfig.KDBLog")), kMaxSize);
  // The ring holds the newest 150 of the 400 events: a lost or doubled slot would leave a writer's
  // numbers with a gap or out of order.
  ExpectEveryWriterInOrder(events, kRingSlots);
  ASSERT_FALSE(events.empty());
  // The last record in read order is the newest write, and it can only be some writer's event 199.
  EXPECT_EQ(events.back().thread_id, kEventsPerWriter - 1) << "the newest event is some writer's last";
}

}  // namespace
}  // namespace kdb
