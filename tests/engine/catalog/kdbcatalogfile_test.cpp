// The catalog file: where it lives, encryption, temporary catalogs, sessions that share one file, and
// damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/catalog/catalog_test_util.h"
#include "files/kdbmemfilemgr.h"

namespace kdb::testing {
namespace {

// All sessions of the fixture open this one folder on the shared files_, so they read and write
// the same catalog file.
constexpr char kFolder[] = "/data/sales";
// The catalog file as the default settings name it; the first test shows that name and extension
// come from the settings.
constexpr char kFileName[] = "/data/sales/KDBDatabase.KDBCat";

// Every session made here shares config_, files_ and settings_, so a change to settings_ reaches
// the sessions built after it.
class CatalogFileTest : public ::testing::Test {
 protected:
  // The session is returned on the heap so a test can hold several at once, or end one early by
  // letting it leave scope.
  std::unique_ptr<CatalogSession> Open(bool encrypted = false) {
    auto session = std::make_unique<CatalogSession>(config_, files_, settings_, kFolder, encrypted);
    session->catalog.Open();
    return session;
  }
  // Reads the named file as it stands now, so a test can look for text in it or keep a copy to
  // damage.
  std::vector<uint8_t> FileBytes(const std::string& name = kFileName) {
    auto stream = files_.OpenFile(name, false, false, true);
    std::vector<uint8_t> bytes(static_cast<size_t>(stream->GetSize()));
    stream->Read(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }
  // Replaces the catalog file with exactly these bytes; the Write is skipped for an empty vector,
  // so the size 0 case depends on CreateFile alone.
  void SetFileBytes(const std::vector<uint8_t>& bytes) {
    auto stream = files_.CreateFile(kFileName, false, false, false);
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  // Plain byte search, used to tell whether a name appears unenciphered in the stored file.
  static bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
  }
  // Creates a table in one committed update.
  static void CommitTable(CatalogSession& session, const std::string& name) {
    // Changes reach the file only inside a BeginUpdate and CommitUpdate pair, so each call is one
    // stored update.
    session.catalog.BeginUpdate();
    session.Schema().CreateTable(name, [](TKDBBaseTable& t) { t.AddColumn("Name", TypeCharacter, 0, 40); });
    session.catalog.CommitUpdate();
  }

  TKDBConfig config_{"KDBConfig"};
  TKDBMemoryFileManager files_;
  TKDBEngineManagerSettings settings_{nullptr};
};

TEST_F(CatalogFileTest, TheFileIsNamedBySettingsAndKeepsABackup) {
  // Both are set before Open so the first file is already made under the new name.
  settings_.SetCatalogName("QDBCat");
  settings_.SetCatalogExtension(".QDBCat");
  auto session = Open();
  EXPECT_TRUE(files_.FileExists("/data/sales/QDBCat.QDBCat"));
  CommitTable(*session, "Ledger");
  // The commit keeps the former file beside the new one, under the same name with .Old appended.
  EXPECT_TRUE(files_.FileExists("/data/sales/QDBCat.QDBCat.Old"));
  EXPECT_TRUE(Contains(FileBytes("/data/sales/QDBCat.QDBCat"), "Ledger"));
  EXPECT_EQ(session->catalog.Manager().UpdateCounter(), 2);
}

TEST_F(CatalogFileTest, AnEncryptedCatalogHidesItsNamesAndIsRefusedAsPlain) {
  {
    auto session = Open(true);
    CommitTable(*session, "SecretLedger");
    EXPECT_FALSE(Contains(FileBytes(), "SecretLedger"));
  }
  // Which check refuses the file depends on what the enciphered header bytes read as.
  CatalogSession plain(config_, files_, settings_, kFolder, false);
  // A session told the file is plain refuses the enciphered file with error 100.
  EXPECT_EQ(ErrorOf([&] { plain.catalog.Open(); }).first, 100);
  // The shared settings now give another password, so this session deciphers with a different key
  // and must be refused too.
  settings_.SetEncryptionPassword("another password");
  CatalogSession other_key(config_, files_, settings_, kFolder, true);
  EXPECT_EQ(ErrorOf([&] { other_key.catalog.Open(); }).first, 100);
}

TEST_F(CatalogFileTest, ATemporaryCatalogIsNeverWritten) {
  TKDBNamedLockable database("database", "Sales", LockRegionsOf(ltDatabase));
  TKDBDatabaseLockManager locks(database, files_, {kFolder, "KDBDatabase", ".KDBLck", ""}, nullptr);
  // Built by hand because CatalogSession passes false as the last option; true here makes the
  // catalog temporary.
  TKDBDatabaseCatalog catalog(&config_, {"Sales", kFolder, false, true}, locks, files_, settings_);
  catalog.Open();
  catalog.BeginUpdate();
  catalog.Catalog().DefaultSchema().CreateTable("Cached", nullptr);
  catalog.CommitUpdate();
  // Neither Open nor the commit made a file, yet the table stays in memory.
  EXPECT_FALSE(files_.FileExists(kFileName));
  EXPECT_NE(catalog.Catalog().DefaultSchema().FindTable("Cached"), nullptr);
}

TEST_F(CatalogFileTest, AnotherSessionSeesCommittedChangesAndKeepsItsObjects) {
  auto writer = Open();
  auto reader = Open();
  CommitTable(*writer, "Items");
  reader->catalog.Refresh();
  TKDBBaseTable* items = reader->Schema().FindTable("Items");
  ASSERT_NE(items, nullptr);
  // The reader takes the IDs the writer stored rather than giving its own.
  EXPECT_EQ(items->ID(), writer->Schema().FindTable("Items")->ID());

  CommitTable(*writer, "Orders");
  reader->catalog.Refresh();
  EXPECT_EQ(reader->Schema().FindTable("Items"), items);  // the same object, merged
  EXPECT_NE(reader->Schema().FindTable("Orders"), nullptr);

  writer->catalog.BeginUpdate();
  writer->Schema().DropTableOrView("Items");
  writer->catalog.CommitUpdate();
  reader->catalog.Refresh();
  EXPECT_EQ(reader->Schema().FindTable("Items"), nullptr);
}

TEST_F(CatalogFileTest, TemporaryObjectsSurviveWhatOtherSessionsStore) {
  auto first = Open();
  auto second = Open();
  CommitTable(*first, "Items");
  TKDBBaseTable& scratch = first->Schema().CreateTable("Scratch", [&](TKDBBaseTable& t) {
    t.AddColumn("ItemID", TypeInteger);
    t.AddForeignKey("FK_Item", {"ItemID"}, *first->Schema().FindTable("Items"), {"__RowID"});
  }, true);
  first->Schema().CreateView("Names", "SELECT Name FROM Items", true);
  // The temporary foreign key is not listed among the stored key's source constraints.
  EXPECT_EQ(first->Schema().FindTable("Items")->PrimaryKey()->SourceConstraints().Count(), 0);

  // The other session stores a table of the same name and drops what the temporary view reads.
  CommitTable(*second, "Scratch");
  second->catalog.BeginUpdate();
  second->Schema().DropTableOrView("Items");
  second->catalog.CommitUpdate();
  first->catalog.Refresh();
  // The temporary Scratch keeps its object and stays the only base table, although another session
  // stored a Scratch and dropped Items.
  EXPECT_EQ(first->Schema().FindTable("Scratch"), &scratch);
  EXPECT_EQ(first->Schema().BaseTables().Count(), 1);
  EXPECT_NE(first->Schema().FindView("Names"), nullptr);
}

TEST_F(CatalogFileTest, AViewFollowsItsTablesAfterAReadWithoutBeingModified) {
  auto first = Open();
  first->catalog.BeginUpdate();
  CreateItems(first->Schema());
  first->Schema().CreateView("ItemNames", "SELECT Name FROM Items");
  first->catalog.CommitUpdate();
  const int32_t view_column = first->Schema().FindView("ItemNames")->Columns().Find("Name")->ID();

  auto second = Open();
  second->catalog.BeginUpdate();
  second->Schema().FindTable("Items")->Columns().Find("Name")->SetType(TypeCharacter, SubtypeVarying, 60);
  second->catalog.CommitUpdate();

  first->catalog.Refresh();
  const TKDBColumn* column = first->Schema().FindView("ItemNames")->Columns().Find("Name");
  ASSERT_NE(column, nullptr);
  EXPECT_EQ(column->Definition().length, 60);
  EXPECT_EQ(column->ID(), view_column);
  // Reconciling the view with its changed table does not mark the tree modified.
  EXPECT_FALSE(first->Tree().Modified());
}

TEST_F(CatalogFileTest, DamagedFilesAreRefusedAsMetadataErrors) {
  {
    auto session = Open();
    session->catalog.BeginUpdate();
    CreateItems(session->Schema());
    session->Schema().CreateView("ItemNames", "SELECT Name FROM Items");
    session->catalog.CommitUpdate();
  }
  const std::vector<uint8_t> good = FileBytes();
  // Every outcome must be a clean read or error 100; a crash or another error fails the test.
  const auto expect_refused_or_read = [&](const std::vector<uint8_t>& bytes, const std::string& what) {
    SetFileBytes(bytes);
    const std::string backup = std::string(kFileName) + ".Old";
    // Each case starts with no .Old file beside the catalog, so only the damaged bytes are there
    // to read.
    if (files_.FileExists(backup)) files_.DeleteFile(backup);
    CatalogSession session(config_, files_, settings_, kFolder);
    const auto error = ErrorOf([&] { session.catalog.Open(); });
    EXPECT_TRUE(error.first == 0 || error.first == 100) << what << ": " << error.first << " " << error.second;
    return error.first;
  };
  // Cuts range from an empty file through short heads to half and nearly all of the file, and each
  // must be refused.
  for (size_t size : {size_t{0}, size_t{20}, size_t{55}, size_t{56}, size_t{64}, good.size() / 2, good.size() - 8}) {
    EXPECT_EQ(expect_refused_or_read({good.begin(), good.begin() + static_cast<ptrdiff_t>(size)}, "truncated"), 100)
        << size;
  }
  EXPECT_EQ(expect_refused_or_read(std::vector<uint8_t>(good.size(), 0), "zero-filled"), 100);
  // A fixed seed gives the same noise and the same damage positions on every run.
  std::mt19937 random(20240531);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> noise(good.size());
  for (uint8_t& b : noise) b = static_cast<uint8_t>(byte(random));
  EXPECT_EQ(expect_refused_or_read(noise, "random"), 100);
  // Damage inside the body, behind a valid header: some bytes (a description's letter) do not matter,
  // the others must be refused.
  std::uniform_int_distribution<size_t> position(TKDBConfigFileHeader::kSize, good.size() - 1);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> damaged = good;
    // Each round damages 1 to 4 bytes in turn, for example round 5 gives 1 + 5 % 4 = 2 hits; only
    // the kind of outcome is checked here.
    for (int hits = 0; hits < 1 + round % 4; ++hits) damaged[position(random)] = static_cast<uint8_t>(byte(random));
    expect_refused_or_read(damaged, "damaged body " + std::to_string(round));
  }
  // A header that claims a body larger than the file.
  std::vector<uint8_t> long_body = good;
  // These four header bytes are overwritten so that the header claims a body larger than the file.
  long_body[45] = 0xF8;
  long_body[46] = 0xFF;
  long_body[47] = 0xFF;
  long_body[48] = 0x7F;
  EXPECT_EQ(expect_refused_or_read(long_body, "long body"), 100);
}

}  // namespace
}  // namespace kdb::testing
