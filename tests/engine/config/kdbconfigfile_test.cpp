// The configuration file: header layout and encryption, refusal of foreign or damaged files, and the
// update protocol between sessions that share one file.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "config/kdbconfig.h"
#include "config/kdbconfigfile.h"
#include "files/kdblockmgr.h"
#include "files/kdbmemfilemgr.h"
#include "manager/kdbsettings.h"
#include "engine/config/config_test_util.h"

namespace kdb::testing {
namespace {

// Path the manager creates on the first Open and every commit rewrites. The tests read it back,
// corrupt it, or delete it to force a fresh file.
constexpr char kFileName[] = "/cfg/KDBConfig.KDBCfg";
// CommitUpdate leaves the previous file contents here (see the commit test). A failed write must
// leave no file at this path.
constexpr char kBackupName[] = "/cfg/KDBConfig.KDBCfg.Old";

// Memory files whose largest size can be lowered to make writes fail.
class LimitedMemoryFileManager : public TKDBMemoryFileManager {
 public:
  // Both overrides return the same field, so one assignment caps the configuration file and row
  // files together.
  int64_t MaxFileSize() const override { return limit; }
  int64_t MaxRowFileSize() const override { return limit; }
  // Starts at the default so only tests that lower it see failing writes.
  int64_t limit = kDefaultMaxFileSize;
};

// One session's copy of the configuration with its lock manager and file manager.
struct Session {
  // Members initialize in declaration order: config, then locks (which takes config), then manager
  // (which takes both). Reordering the fields would hand a constructor objects not yet built.
  // Connect runs in the body, after every member exists.
  Session(TKDBFileManager& files, const TKDBEngineManagerSettings& settings)
      : locks(config, files, {"/cfg", "KDBConfig", ".KDBLck", ""}), manager(config, locks, files, settings) {
    locks.Connect();
  }
  TKDBConfig config{"KDBConfig"};
  TKDBConfigLockManager locks;
  TKDBConfigManager manager;
};

class ConfigFileTest : public ::testing::Test {
 protected:
  // Must run before any session is made, because every file name these tests use lies under /cfg.
  ConfigFileTest() { settings_.SetConfigPath("/cfg"); }

  // Returns a session that is not yet opened, so a test can change its tree (temporary) or catch
  // the error Open throws.
  std::unique_ptr<Session> NewSession() { return std::make_unique<Session>(files_, settings_); }
  // The first OpenSession on an empty file manager creates the file. Later ones load it.
  std::unique_ptr<Session> OpenSession() {
    auto session = NewSession();
    session->manager.Open();
    return session;
  }

  // Sizes the buffer from the stream's size and reads it in one call, so the result is the whole
  // file.
  std::vector<uint8_t> FileBytes(const std::string& name = kFileName) {
    auto stream = files_.OpenFile(name, false, false, true);
    std::vector<uint8_t> bytes(static_cast<size_t>(stream->GetSize()));
    stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }
  // Replaces the file with exactly these bytes. The truncation cases rely on a shorter vector
  // leaving a shorter file.
  void SetFileBytes(const std::vector<uint8_t>& bytes) {
    auto stream = files_.CreateFile(kFileName, false, false, false);
    stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  // Deciphers `count` bytes at `offset` of `bytes` with the engine's current key.
  TKDBMemoryStream Plain(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
    // Write leaves the position at the end, so it is rewound before decrypting in place. It is
    // rewound again so callers read from byte 0.
    TKDBMemoryStream plain;
    plain.Write(bytes.data() + offset, static_cast<int32_t>(count));
    plain.SetKey(settings_.CipherKeyDigest());
    plain.SetPosition(0);
    plain.Decrypt(static_cast<int64_t>(count));
    plain.SetPosition(0);
    return plain;
  }
  // Rewrites the stored header after `change` edited it.
  template <typename Change>
  void EditHeader(Change&& change) {
    // Only the first header-sized bytes are deciphered and rewritten. The enciphered body is
    // copied back untouched, so an edit changes header fields alone.
    std::vector<uint8_t> bytes = FileBytes();
    TKDBMemoryStream plain = Plain(bytes, 0, TKDBConfigFileHeader::kSize);
    TKDBConfigFileHeader header;
    header.ReadFrom(plain);
    change(header);
    header.WriteTo(plain);
    // The key and position are set again before enciphering so the same key covers exactly the
    // header span.
    plain.SetKey(settings_.CipherKeyDigest());
    plain.SetPosition(0);
    plain.Encrypt(TKDBConfigFileHeader::kSize);
    std::memcpy(bytes.data(), plain.Data(), TKDBConfigFileHeader::kSize);
    SetFileBytes(bytes);
  }
  // Replaces the stored body with `body`, enciphered and padded, and fixes the header's length.
  void SetBody(const Bytes& body) {
    // Cuts the file back to its header, then pads the body to a multiple of 8. For example, 13
    // bytes become (13+7)/8*8 = 16. Lengths that are not a multiple of 8 are refused as truncated
    // (see the odd-length case).
    std::vector<uint8_t> bytes = FileBytes();
    bytes.resize(TKDBConfigFileHeader::kSize);
    TKDBMemoryStream cipher = body.Stream();
    const int64_t padded = (cipher.GetSize() + 7) / 8 * 8;
    cipher.SetSize(padded);
    cipher.SetKey(settings_.CipherKeyDigest());
    cipher.SetPosition(0);
    cipher.Encrypt(padded);
    bytes.insert(bytes.end(), cipher.Data(), cipher.Data() + padded);
    SetFileBytes(bytes);
    // Runs last because EditHeader rereads the file just written. Until then the header still
    // holds the old body length.
    EditHeader([&](TKDBConfigFileHeader& h) { h.body_length = static_cast<int32_t>(padded); });
  }
  // Opens a fresh session so the settings in force at the call apply, and returns the text of the
  // error Open raises.
  std::string OpenError() {
    auto session = NewSession();
    return ErrorTextOf(100, [&] { session->manager.Open(); });
  }

  LimitedMemoryFileManager files_;
  TKDBEngineManagerSettings settings_{nullptr};
};

// Every metadata refusal shares this prefix and names its reason in parentheses.
std::string MetadataText(std::string_view reason) {
  return "There is an error in the metadata for the configuration KDBConfig (" + std::string(reason) + ")";
}

TEST_F(ConfigFileTest, NewFileHoldsTheEncipheredHeaderAndBody) {
  auto session = OpenSession();
  const std::vector<uint8_t> bytes = FileBytes();
  // The header checked below spans bytes 0..55, so the file must hold at least 56 bytes.
  ASSERT_GE(bytes.size(), 56u);
  TKDBMemoryStream header = Plain(bytes, 0, 56);
  const uint8_t* h = header.Data();
  // Layout traced below: signature digest (16 bytes), an I32 0 plus a true flag (5), key digest
  // (16), three I32 values (12), and 7 zero bytes, for 56 in all.
  EXPECT_EQ(0, std::memcmp(h, settings_.SignatureDigest().Data(), 16));
  EXPECT_EQ(Bytes().I32(0).Bool(true).Get(), std::vector<uint8_t>(h + 16, h + 21));
  EXPECT_EQ(0, std::memcmp(h + 21, settings_.CipherKeyDigest().Data(), 16));
  // Everything after the 56 header bytes is body, so the stored length must equal file size minus
  // 56.
  const int32_t body_length = static_cast<int32_t>(bytes.size()) - 56;
  // The first of the three I32 values is 1, matching UpdateCounter after the first write.
  EXPECT_EQ(Bytes().I32(1).I32(0).I32(body_length).Get(), std::vector<uint8_t>(h + 37, h + 49));
  EXPECT_EQ(std::vector<uint8_t>(7, 0), std::vector<uint8_t>(h + 49, h + 56));
  EXPECT_EQ(body_length % 8, 0);
  // The body is the root's record padded with zeros.
  std::vector<uint8_t> expected = RecordOf(session->config);
  ASSERT_LE(expected.size(), static_cast<size_t>(body_length));
  expected.resize(static_cast<size_t>(body_length), 0);
  TKDBMemoryStream body = Plain(bytes, 56, static_cast<size_t>(body_length));
  EXPECT_EQ(std::vector<uint8_t>(body.Data(), body.Data() + body_length), expected);
  // Nothing is in the clear on disk.
  EXPECT_NE(std::vector<uint8_t>(bytes.begin() + 56, bytes.end()), expected);
  EXPECT_EQ(session->manager.UpdateCounter(), 1);
  // Creating the file is not a commit, so no backup exists yet.
  EXPECT_FALSE(files_.FileExists(kBackupName));
}

TEST_F(ConfigFileTest, SecondSessionLoadsTheSameTree) {
  auto first = OpenSession();
  auto second = OpenSession();
  EXPECT_EQ(RecordOf(second->config), RecordOf(first->config));
  // The second session loads the existing file instead of creating one, so the counter stays 1.
  EXPECT_EQ(second->manager.UpdateCounter(), 1);
}

TEST_F(ConfigFileTest, ForeignOrDamagedFilesAreRefusedWithTheirReason) {
  OpenSession();
  const std::vector<uint8_t> good = FileBytes();

  // Written under another signature: refused unless it is the default signature.
  settings_.SetSignature("other_signature");
  files_.DeleteFile(kFileName);
  OpenSession();
  settings_.SetSignature("third_signature");
  EXPECT_EQ(OpenError(), MetadataText(kReasonSignature));
  settings_.SetSignature(std::string(kDefaultSignature));
  EXPECT_EQ(OpenError(), MetadataText(kReasonSignature));
  // The restored file carries the default signature, and any configured signature accepts it. A
  // file written under other_signature was refused both under third_signature and under the
  // default.
  SetFileBytes(good);
  settings_.SetSignature("third_signature");
  EXPECT_NO_THROW(OpenSession());
  settings_.SetSignature(std::string(kDefaultSignature));

  // Another password deciphers the header into noise.
  settings_.SetEncryptionPassword("another password");
  EXPECT_EQ(OpenError(), MetadataText(kReasonEncryptionPassword));
  settings_.SetEncryptionPassword(std::string(kDefaultEncryptionPassword));

  // Each case edits one header field of the good file and names the reason Open must report.
  struct HeaderCase {
    const char* label;
    std::function<void(TKDBConfigFileHeader&)> change;
    std::string_view reason;
  };
  const HeaderCase cases[] = {
      {"flag clear", [](TKDBConfigFileHeader& h) { h.encrypted = false; }, kReasonEncryptionStatus},
      {"character set", [](TKDBConfigFileHeader& h) { h.character_set = 1; }, kReasonCharacterSet},
      {"odd length", [](TKDBConfigFileHeader& h) { h.body_length -= 1; }, kReasonTruncated},
      {"negative length", [](TKDBConfigFileHeader& h) { h.body_length = -8; }, kReasonTruncated},
      {"length past end", [](TKDBConfigFileHeader& h) { h.body_length += 8; }, kReasonTruncated},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case starts again from the good bytes so only its own edit is present.
    SetFileBytes(good);
    EditHeader(c.change);
    EXPECT_EQ(OpenError(), MetadataText(c.reason));
  }

  // Sizes 0, 20 and 55 are shorter than the header. Size 64 is a header plus one partial body. The
  // last drops the final 8-byte block.
  for (size_t size : {size_t{0}, size_t{20}, size_t{55}, size_t{64}, good.size() - 8}) {
    SCOPED_TRACE(size);
    SetFileBytes(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)));
    EXPECT_EQ(OpenError(), MetadataText(kReasonTruncated));
  }

  // The fixed seed makes the noise repeatable. Lengths are 56 plus a multiple of 8, so only the
  // message prefix is checked: the reason depends on which check the noise trips.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<uint8_t> noise(56 + 8 * (random() % 64));
    for (uint8_t& byte : noise) byte = static_cast<uint8_t>(random());
    SetFileBytes(noise);
    const std::string text = OpenError();
    EXPECT_EQ(text.rfind("There is an error in the metadata for the configuration KDBConfig (", 0), 0u) << text;
  }
}

TEST_F(ConfigFileTest, BodyThatCannotBeReadOrValidatedIsRefused) {
  OpenSession();
  // A body whose role list says `count` and holds the given records.
  const auto tree = [](int32_t count, bool second_role) {
    Bytes body;
    body.I64(20500).I32(40).I32(0).I32(0).I32(0).I32(0);
    body.I32(count).Named(30, "Clerks", "").Str("");
    // CLERKS differs from Clerks only in case, so names are compared without regard to case.
    if (second_role) body.Named(31, "CLERKS", "").Str("");
    return body.I32(0).I32(0).I32(0).I32(0);
  };
  SetBody(tree(2, true));
  EXPECT_EQ(OpenError(), MetadataText("The role Clerks already exists"));
  SetBody(tree(1000, true));
  // A count of 1000 with two records present must be refused rather than read past the data.
  EXPECT_EQ(OpenError(), MetadataText("The role list holds more entries than the stored data can"));
  SetBody(tree(1, false));
  auto session = OpenSession();
  EXPECT_NE(session->config.Roles().Find("Clerks"), nullptr);
  // The loaded body holds no users, so the loaded tree replaces the built-in user list.
  EXPECT_EQ(session->config.Users().Find("Administrator"), nullptr);
}

TEST_F(ConfigFileTest, CommitWritesBackupAndOtherSessionsRefreshInPlace) {
  auto writer = OpenSession();
  auto reader = OpenSession();
  const std::vector<uint8_t> before = FileBytes();
  // The pointer is kept to prove a refresh updates existing objects rather than rebuilding them.
  TKDBUser* readers_administrator = reader->config.Users().Find("Administrator");
  int reads = 0;
  reader->manager.SetOnBeforeRead([&] { ++reads; });

  reader->manager.BeginRead();
  reader->manager.EndRead();
  EXPECT_EQ(reads, 0);  // counter unchanged: only the header was read

  writer->manager.BeginUpdate();
  writer->config.Roles().Create([](TKDBRole& role) { role.SetName("Clerks"); });
  // The commit raises the counter from 1 to 2 and first copies the old file to the backup.
  writer->manager.CommitUpdate();
  EXPECT_EQ(writer->manager.UpdateCounter(), 2);
  EXPECT_FALSE(writer->manager.UpdateInProgress());
  EXPECT_EQ(FileBytes(kBackupName), before);

  // The reader sees counter 2 against its own 1 and reloads once, firing the hook.
  reader->manager.BeginRead();
  EXPECT_EQ(reads, 1);
  EXPECT_NE(reader->config.Roles().Find("Clerks"), nullptr);
  EXPECT_EQ(reader->config.Users().Find("Administrator"), readers_administrator);
  EXPECT_EQ(reader->manager.UpdateCounter(), 2);
  reader->manager.BeginRead();  // nested readers share the lock
  reader->manager.EndRead();
  reader->manager.EndRead();
  // Balanced Begin/End pairs bring the use count back to 0.
  EXPECT_EQ(reader->manager.ReadUseCount(), 0);

  // An update that changes nothing leaves the file alone.
  writer->manager.BeginUpdate();
  writer->manager.CommitUpdate();
  // No change was made, so the counter stays 2.
  EXPECT_EQ(writer->manager.UpdateCounter(), 2);
}

TEST_F(ConfigFileTest, TransactionLockKeepsOneWriterAtATime) {
  auto first = OpenSession();
  auto second = OpenSession();
  first->manager.BeginUpdate();
  // With zero retry settings the second writer fails at once instead of waiting for the first.
  second->config.SetLockRetry(lkTransaction, {0, 0});
  EXPECT_EQ(ErrorTextOf(300, [&] { second->manager.BeginUpdate(); }),
            "Cannot lock the configuration KDBConfig for transaction access");
  first->config.Jobs().Create([](TKDBJob& job) { job.SetName("Nightly"); });
  first->manager.CommitUpdate();
  // CommitUpdate released the transaction lock, and BeginUpdate loads the job the first session
  // wrote.
  second->manager.BeginUpdate();
  EXPECT_NE(second->config.Jobs().Find("Nightly"), nullptr);
  second->manager.CancelUpdate();
}

TEST_F(ConfigFileTest, CancelDiscardsChangesAndKeepsIdentity) {
  auto session = OpenSession();
  TKDBUser* administrator = session->config.Users().Find("Administrator");
  const std::vector<uint8_t> before = FileBytes();
  session->manager.BeginUpdate();
  administrator->SetDescription("changed");
  session->config.Roles().Create([](TKDBRole& role) { role.SetName("Clerks"); });
  session->manager.CancelUpdate();
  // The cancel restores values inside the same objects, so pointers taken before the update stay
  // valid.
  EXPECT_EQ(session->config.Users().Find("Administrator"), administrator);
  EXPECT_EQ(administrator->Description(), "Administrator User");
  EXPECT_EQ(session->config.Roles().Find("Clerks"), nullptr);
  EXPECT_EQ(FileBytes(), before);
  EXPECT_FALSE(session->manager.UpdateInProgress());
}

TEST_F(ConfigFileTest, ReadOnlyTreeRefusesUpdates) {
  auto session = OpenSession();
  session->config.SetReadOnly(true);
  EXPECT_EQ(ErrorTextOf(101, [&] { session->manager.BeginUpdate(); }),
            "There was an error updating the configuration KDBConfig (The file is read-only)");
}

TEST_F(ConfigFileTest, FailedWriteRestoresTheFileFromTheBackup) {
  auto session = OpenSession();
  const std::vector<uint8_t> before = FileBytes();
  // The cap is 64 bytes above the current file, so 20 new roles cannot be written.
  files_.limit = static_cast<int64_t>(before.size()) + 64;
  session->manager.BeginUpdate();
  for (int i = 0; i < 20; ++i) {
    session->config.Roles().Create([&](TKDBRole& role) { role.SetName("Role" + std::to_string(i)); });
  }
  EXPECT_EQ(ErrorTextOf(101, [&] { session->manager.CommitUpdate(); }),
            "There was an error updating the configuration KDBConfig (" + std::string(kReasonWriteFailed) + ")");
  EXPECT_EQ(FileBytes(), before);
  EXPECT_FALSE(files_.FileExists(kBackupName));
  // A failed commit keeps the update open with all 22 roles (2 built in plus 20). Only
  // CancelUpdate drops them.
  EXPECT_TRUE(session->manager.UpdateInProgress());
  EXPECT_EQ(session->config.Roles().Count(), 22);
  session->manager.CancelUpdate();
  EXPECT_EQ(session->config.Roles().Count(), 2);

  // With the cap lifted, the same session can commit, and a new session loads the result.
  files_.limit = TKDBFileManager::kDefaultMaxFileSize;
  session->manager.BeginUpdate();
  session->config.Roles().Create([](TKDBRole& role) { role.SetName("Clerks"); });
  session->manager.CommitUpdate();
  auto other = OpenSession();
  EXPECT_NE(other->config.Roles().Find("Clerks"), nullptr);
}

TEST_F(ConfigFileTest, CounterWrapsAndReservedValueIsCarried) {
  OpenSession();
  EditHeader([](TKDBConfigFileHeader& h) {
    h.update_counter = 2147483647;
    h.reserved = 77;
  });
  auto session = OpenSession();
  EXPECT_EQ(session->manager.UpdateCounter(), 2147483647);
  session->manager.BeginUpdate();
  session->config.Roles().Create([](TKDBRole& role) { role.SetName("Clerks"); });
  session->manager.CommitUpdate();
  // The counter after the largest int32 wraps to 1, not to 0 or a negative value.
  EXPECT_EQ(session->manager.UpdateCounter(), 1);
  EXPECT_EQ(session->manager.Reserved(), 77);
  auto other = OpenSession();
  EXPECT_EQ(other->manager.UpdateCounter(), 1);
  // The reserved value is carried through the rewrite and read back by another session.
  EXPECT_EQ(other->manager.Reserved(), 77);
}

TEST_F(ConfigFileTest, TemporaryTreeTouchesNoFile) {
  auto session = NewSession();
  session->config.SetTemporary(true);
  session->manager.Open();
  EXPECT_TRUE(session->manager.Opened());
  // A temporary tree opens without creating any file.
  EXPECT_FALSE(files_.FileExists(kFileName));
}

}  // namespace
}  // namespace kdb::testing
