// BACKUP DATABASE and RESTORE DATABASE with a local store: the round trip of every table file, the
// backup file as its layout describes it, the refusals that leave the database as it was, and a
// backup the session stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "engine/files/files_test_util.h"
#include "engine/local/sqlstatement_test_util.h"
#include "engine/test_errors.h"
#include "frame/kdbcommon/kdbdigest.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "local/kdbconfigoperations.h"
#include "local/kdblocaldatabase.h"
#include "manager/kdbsettings.h"
#include "storage/kdbstorefile.h"
#include "tables/kdbtablemanagers.h"

namespace kdb::testing {
namespace {

namespace fs = std::filesystem;

// Little-endian fields read from a byte string, as the backup layout gives them.
class LayoutReader {
 public:
  // Keeps a reference to `bytes`, so the string must outlive the reader. A temporary reader used
  // within one expression, as in LayoutReader(whole).Unsigned(4), is fine.
  explicit LayoutReader(const std::string& bytes, size_t at = 0) : bytes_(bytes), at_(at) {}
  // Builds the value from `width` bytes, lowest first: bytes 0x34 then 0x12 with width 2 give
  // 0x1234. Past the end the expectation fails and the loop stops, returning the bytes gathered so
  // far instead of reading out of range.
  uint64_t Unsigned(int width) {
    EXPECT_LE(at_ + width, bytes_.size());
    uint64_t value = 0;
    for (int i = 0; i < width && at_ < bytes_.size(); ++i) {
      value |= static_cast<uint64_t>(static_cast<uint8_t>(bytes_[at_++])) << (8 * i);
    }
    return value;
  }
  // substr stops at the end of the string, so on a short read the position moves only by the bytes
  // actually returned.
  std::string Bytes(size_t count) {
    EXPECT_LE(at_ + count, bytes_.size());
    std::string text = bytes_.substr(at_, count);
    at_ += text.size();
    return text;
  }
  // A text field is a 4-byte length followed by that many bytes.
  std::string Text() { return Bytes(static_cast<size_t>(Unsigned(4))); }
  size_t At() const { return at_; }
  void Skip(size_t count) { at_ += count; }

 private:
  const std::string& bytes_;
  size_t at_;
};

class BackupTest : public SqlStatementTest {
 protected:
  // Builds Sales with two tables, an index on Items.Name, 3000 items and 40 notes whose bodies run
  // from 597 to 4,380 characters. This gives the tests a table, index and BLOB file to compare.
  BackupTest() {
    Run("CREATE DATABASE Sales PATH 'sales'");
    Run("CREATE STORE Vault AS LOCAL PATH '" + VaultFolder() + "'");
    // The tests need the local manager's catalog and table managers. The reference cast throws
    // std::bad_cast if the database is of another kind.
    sales_ = &dynamic_cast<TKDBLocalDatabaseManager&>(*sql_.OpenDatabase("Sales", false));
    Exec("CREATE TABLE Items (Code INTEGER NOT NULL, Name VARCHAR(40), CONSTRAINT PK PRIMARY KEY (Code))");
    Exec("CREATE INDEX ByName ON Items (Name)");
    Exec("CREATE TABLE Notes (ID INTEGER NOT NULL, Body CLOB, CONSTRAINT PK PRIMARY KEY (ID))");
    AddItems(1, 3000);
    for (int32_t id = 1; id <= 40; ++id) {
      AddNote(id, std::string(static_cast<size_t>(500 + id * 97), static_cast<char>('a' + id % 26)));
    }
  }
  std::string VaultFolder() const { return folder_.File("vault"); }
  std::string SalesFolder() const { return folder_.File("sales"); }
  std::string BackupFile(const std::string& name) const { return VaultFolder() + "/" + name + ".KDBBkp"; }
  // The statement is freed on both paths and the exception rethrown, so ErrorOf sees the engine's
  // own code and message. The return value is the statement's result, which the VERIFY TABLE
  // checks test.
  bool Exec(const std::string& sql) {
    TKDBStatementManager* statement = sales_->PrepareStatement(sql);
    bool result = false;
    try {
      statement->Execute();
      result = statement->StatementResult();
    } catch (...) {
      sql_.FreeStatement(statement);
      throw;
    }
    sql_.FreeStatement(statement);
    return result;
  }
  void AddNote(int32_t id, const std::string& body) {
    TKDBTableManager& notes = sales_->TableManagers().Open("Notes");
    auto values = notes.NewValues();
    // Values are set by column position: 1 for the key and 2 for the text column.
    values->Value(1).SetInteger(id);
    values->Value(2).SetString(body);
    notes.Insert(*values);
  }
  void AddItems(int32_t from, int32_t to) {
    TKDBTableManager& items = sales_->TableManagers().Open("Items");
    for (int32_t code = from; code <= to; ++code) {
      auto values = items.NewValues();
      values->Value(1).SetInteger(code);
      values->Value(2).SetString("Item number " + std::to_string(code));
      items.Insert(*values);
    }
  }
  // Every file of the database's folder with its content; the session's table managers are closed
  // first so that nothing they cache is missing from the files.
  std::map<std::string, std::string> Files() {
    sales_->TableManagers().Clear();
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(SalesFolder())) {
      const std::string name = entry.path().filename().string();
      // Lock files are skipped, so the maps compare only the database's catalog and table files.
      if (name.ends_with(".KDBLck")) continue;
      files[name] = ReadWholeFile(entry.path().string());
    }
    return files;
  }
  static std::vector<std::string> TableFileNames(const std::map<std::string, std::string>& files) {
    std::vector<std::string> names;
    for (const auto& [name, content] : files) {
      // Files named from KDBDatabase are the catalog's; what remains are the table files.
      if (!name.starts_with("KDBDatabase")) names.push_back(name);
    }
    return names;
  }

  // The stored tables of `database`'s catalog, sorted.
  static std::vector<std::string> TableNames(TKDBLocalDatabaseManager& database) {
    std::vector<std::string> names;
    const auto& tables = database.Catalog().DefaultSchema().BaseTables();
    for (int32_t i = 0; i < tables.Count(); ++i) names.push_back(tables.At(i).Name());
    std::sort(names.begin(), names.end());
    return names;
  }

  TKDBLocalDatabaseManager* sales_ = nullptr;
};

TEST_F(BackupTest, RestoreGivesBackEveryTableFileByteForByte) {
  // Level 0 writes chunks uncompressed and level 6 compresses them, and the byte-for-byte round
  // trip must hold for both.
  for (const int32_t level : {0, 6}) {
    SCOPED_TRACE(level);
    const std::string name = "Full" + std::to_string(level);
    const std::map<std::string, std::string> before = Files();
    EXPECT_EQ(TableFileNames(before), (std::vector<std::string>{"Items.KDBIdx", "Items.KDBTbl", "Notes.KDBBlb",
                                                                "Notes.KDBIdx", "Notes.KDBTbl"}));
    Exec("BACKUP DATABASE Sales AS " + name + " TO STORE Vault DESCRIPTION 'nightly' COMPRESSION " +
         std::to_string(level));
    EXPECT_TRUE(fs::exists(BackupFile(name)));
    // The .Tmp file a backup uses while it runs must be gone once the backup succeeds.
    EXPECT_FALSE(fs::exists(VaultFolder() + "/" + name + ".Tmp"));
    EXPECT_TRUE(Files() == before) << "a backup changes nothing in the database";

    // New items and a 70,000-character note grow the table, index and BLOB files, so the restore
    // has real changes to undo.
    AddItems(10000, 10400);
    AddNote(1000, std::string(70000, 'z'));
    ASSERT_FALSE(Files() == before);
    Exec("RESTORE DATABASE Sales FROM " + name + " IN STORE Vault");
    // Equal maps: the same files (no copies or journal left) with the same bytes.
    EXPECT_TRUE(Files() == before);
    EXPECT_FALSE(Exec("VERIFY TABLE Items"));
    EXPECT_FALSE(Exec("VERIFY TABLE Notes"));
  }
}

TEST_F(BackupTest, RestoreIncludeCatalogBringsBackTheCatalogWithTheTables) {
  Exec("BACKUP DATABASE Sales AS Whole TO STORE Vault INCLUDE CATALOG");
  const std::map<std::string, std::string> at_backup = Files();
  // After the backup: Items copied into a new structure, a table added, one dropped with its files.
  Exec("ALTER TABLE Items ADD COLUMN Extra INTEGER");
  Exec("CREATE TABLE Later (ID INTEGER)");
  Exec("DROP TABLE Notes");
  AddItems(20000, 20010);
  ASSERT_EQ(TableNames(*sales_), (std::vector<std::string>{"Items", "Later"}));

  // INCLUDE CATALOG replaces the catalog as well: Later disappears, Notes comes back and Items
  // loses Extra.
  Exec("RESTORE DATABASE Sales FROM Whole IN STORE Vault INCLUDE CATALOG");
  EXPECT_EQ(TableNames(*sales_), (std::vector<std::string>{"Items", "Notes"}));
  EXPECT_EQ(sales_->Catalog().DefaultSchema().FindTable("Items")->Columns().Find("Extra"), nullptr);
  const std::map<std::string, std::string> after = Files();
  for (const std::string& name : TableFileNames(at_backup)) {
    EXPECT_TRUE(after.at(name) == at_backup.at(name)) << name;
  }
  for (const auto& [name, content] : after) {
    // The catalog's own ".Old" is its backup of the last rewrite; the restore's copies must be gone.
    EXPECT_FALSE(name.ends_with(".Rst") || name.ends_with(".KDBRst") ||
                 (!name.starts_with("KDBDatabase") && name.ends_with(".Old")))
        << name << " is left over";
  }
  EXPECT_FALSE(Exec("VERIFY TABLE Items"));
  EXPECT_FALSE(Exec("VERIFY TABLE Notes"));
  // The catalog file holds it: another session reads the same tables.
  EXPECT_EQ(TableNames(dynamic_cast<TKDBLocalDatabaseManager&>(
                *SqlSession("Administrator", kAdministratorPassword).OpenDatabase("Sales", false))),
            (std::vector<std::string>{"Items", "Notes"}));

  // CATALOG ONLY gives back the catalog and leaves the table files alone.
  Exec("BACKUP DATABASE Sales AS Layout TO STORE Vault INCLUDE CATALOG ONLY");
  Exec("CREATE TABLE Later (ID INTEGER)");
  AddItems(30000, 30010);
  const std::string items = Files().at("Items.KDBTbl");
  Exec("RESTORE DATABASE Sales FROM Layout IN STORE Vault INCLUDE CATALOG ONLY");
  EXPECT_EQ(TableNames(*sales_), (std::vector<std::string>{"Items", "Notes"}));
  // Items.KDBTbl keeps the rows added after the Layout backup.
  EXPECT_TRUE(Files().at("Items.KDBTbl") == items);

  // A backup without a catalog cannot give one back.
  Exec("BACKUP DATABASE Sales AS Bare TO STORE Vault");
  const std::map<std::string, std::string> before = Files();
  // The refusal comes before any change, so every file stays as it was.
  EXPECT_EQ(ErrorOf([&] { Exec("RESTORE DATABASE Sales FROM Bare IN STORE Vault INCLUDE CATALOG"); }),
            std::make_pair(1301, std::string("Error restoring the database Sales (Cannot restore the catalog, the "
                                             "backup does not contain a catalog)")));
  EXPECT_TRUE(Files() == before);
}

TEST_F(BackupTest, ARestoreIncludeCatalogWithDamagedTableDataKeepsTheOldCatalogAndTables) {
  Exec("BACKUP DATABASE Sales AS Whole TO STORE Vault COMPRESSION 6 INCLUDE CATALOG");
  const std::string whole = ReadWholeFile(BackupFile("Whole"));
  // The first four bytes give the length of the rest of the header. If they read 200, the header
  // takes 204 bytes and the table data starts right after it.
  const size_t header_length = 4 + static_cast<size_t>(LayoutReader(whole).Unsigned(4));
  // Cut inside the second table's data: the first table is restored before the failure.
  WriteWholeFile(BackupFile("Cut"), whole.substr(0, whole.size() - (whole.size() - header_length) / 4));
  Exec("ALTER TABLE Items ADD COLUMN Extra INTEGER");
  Exec("CREATE TABLE Later (ID INTEGER)");
  AddItems(20000, 20010);
  const std::map<std::string, std::string> before = Files();

  // The failed restore leaves the files, the catalog with Later and Extra, and a sound Items table
  // as they were before it ran.
  const auto [code, message] = ErrorOf([&] { Exec("RESTORE DATABASE Sales FROM Cut IN STORE Vault INCLUDE CATALOG"); });
  EXPECT_EQ(code, 1301);
  EXPECT_NE(message.find("Error reading the file"), std::string::npos) << message;
  EXPECT_TRUE(Files() == before);
  EXPECT_EQ(TableNames(*sales_), (std::vector<std::string>{"Items", "Later", "Notes"}));
  EXPECT_NE(sales_->Catalog().DefaultSchema().FindTable("Items")->Columns().Find("Extra"), nullptr);
  EXPECT_FALSE(Exec("VERIFY TABLE Items"));

  // Notes without its CLOB column has no BLOB file for the backup's BLOB data: refused before any change.
  Exec("ALTER TABLE Notes DROP COLUMN Body");
  const std::map<std::string, std::string> without_blobs = Files();
  const auto [blob_code, blob_message] =
      ErrorOf([&] { Exec("RESTORE DATABASE Sales FROM Whole IN STORE Vault INCLUDE CATALOG"); });
  EXPECT_EQ(blob_code, 1301);
  EXPECT_NE(blob_message.find("The files of the table Notes do not match its structure in the backup"),
            std::string::npos)
      << blob_message;
  EXPECT_TRUE(Files() == without_blobs);
}

TEST_F(BackupTest, TheStoreListingDescribesBackupAndUpdateFilesAndListsDamagedOnesAsPlainFiles) {
  Exec("BACKUP DATABASE Sales AS Whole TO STORE Vault DESCRIPTION 'nightly' COMPRESSION 6 INCLUDE CATALOG");
  Exec("BACKUP DATABASE Sales AS Part TO STORE Vault TABLES Items");
  const std::string whole = ReadWholeFile(BackupFile("Whole"));
  WriteWholeFile(VaultFolder() + "/notes.txt", "twelve bytes");
  std::string foreign = whole;
  // Offset 4 is the first byte of the 16-byte signature digest that follows the length.
  foreign[4] ^= 0x5A;
  WriteWholeFile(BackupFile("Foreign"), foreign);
  // The table count after the fixed fields and the catalog, raised past the limit of 4,096.
  LayoutReader walk(whole, 4 + 16);
  for (int i = 0; i < 3; ++i) walk.Text();
  walk.Skip(8);
  walk.Text();
  walk.Skip(4 + 1);
  walk.Skip(static_cast<size_t>(walk.Unsigned(4)));
  std::string many = whole;
  // Overwrites just the four count bytes; nothing else in the file changes.
  many.replace(walk.At(), 4, std::string("\x01\x10\x00\x00", 4));
  WriteWholeFile(BackupFile("Many"), many);
  // An update file written from its layout: length, signature, description, database name and path,
  // time, configuration name, flags, one table (name, offset, size).
  TKDBMemoryStream update;
  update.WriteFixedBytes(engine_.Settings().SignatureDigest().Bytes(), TKDBDigest::kSize);
  for (const char* text : {"changes", "Sales", "/data/sales"}) update.WriteString(text);
  update.WriteInt64(123456);
  update.WriteString("Branch");
  // Flags 0, then a table count of 1 ahead of the one table's name, offset and size.
  update.WriteInt32(0);
  update.WriteInt32(1);
  update.WriteString("Items");
  update.WriteInt64(100);
  update.WriteInt64(77);
  // Only the low byte of the 4-byte little-endian length is set, so the update body must stay
  // under 256 bytes, which these few short fields do.
  std::string update_file(4, '\0');
  update_file[0] = static_cast<char>(update.GetSize());
  update_file.append(reinterpret_cast<const char*>(update.Data()), static_cast<size_t>(update.GetSize()));
  WriteWholeFile(VaultFolder() + "/Changes.KDBUpd", update_file);

  std::map<std::string, TKDBStoreFile> listed;
  for (const TKDBStoreFile& file : ListStoreFiles(sql_, "Vault", "*")) listed[file.name] = file;
  // Six files: Whole, Part, notes.txt, Foreign, Many and Changes, the damaged ones included.
  ASSERT_EQ(listed.size(), 6u);
  const TKDBStoreFile& backup = listed["Whole.KDBBkp"];
  EXPECT_EQ(backup.kind, sfBackup);
  EXPECT_EQ(backup.description, "nightly");
  EXPECT_EQ(backup.database_name, "Sales");
  EXPECT_EQ(backup.created_by, engine_.Settings().ConfigName());
  EXPECT_EQ(backup.compression_level, 6);
  EXPECT_EQ(backup.size, static_cast<int64_t>(whole.size()));
  EXPECT_GT(backup.modified_on, 0);
  EXPECT_TRUE(backup.includes_catalog);
  EXPECT_EQ(backup.catalog_version, sales_->Catalog().FormatVersion());
  const std::map<std::string, std::string> files = Files();
  // Each entry reads as the table name, a tab, and the summed size of its table, index and BLOB
  // files. Only files that exist are counted, since Items has no BLOB file.
  const auto sizes = [&](const std::string& table) {
    size_t total = 0;
    for (const char* extension : {".KDBTbl", ".KDBIdx", ".KDBBlb"}) {
      if (files.count(table + extension) != 0) total += files.at(table + extension).size();
    }
    return table + "\t" + std::to_string(total);
  };
  EXPECT_EQ(backup.tables, (std::vector<std::string>{sizes("Items"), sizes("Notes")}));
  EXPECT_FALSE(listed["Part.KDBBkp"].includes_catalog);
  EXPECT_EQ(listed["Part.KDBBkp"].tables, std::vector<std::string>{sizes("Items")});
  const TKDBStoreFile& changes = listed["Changes.KDBUpd"];
  EXPECT_EQ(changes.kind, sfUpdate);
  EXPECT_EQ(changes.created_by, "Branch");
  EXPECT_EQ(changes.created_on, 123456);
  // An update file's entry shows the size written for the table, 77, not its offset of 100.
  EXPECT_EQ(changes.tables, std::vector<std::string>{"Items\t77"});
  // The damaged backups and the text file still appear, but as plain files with their size and a
  // creation time.
  for (const char* plain : {"notes.txt", "Foreign.KDBBkp", "Many.KDBBkp"}) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(listed[plain].kind, sfPlain);
    EXPECT_EQ(listed[plain].size, static_cast<int64_t>(ReadWholeFile(VaultFolder() + "/" + plain).size()));
    EXPECT_GT(listed[plain].created_on, 0);
  }
  // The pattern limits the listing to the one update file.
  EXPECT_EQ(ListStoreFiles(sql_, "Vault", "*.KDBUpd").size(), 1u);

  // The stream form carries everything but the description; a cut stream does not read.
  std::vector<TKDBStoreFile> all;
  for (auto& [name, file] : listed) {
    // The description is cleared on the expected side because the stream form does not carry it;
    // otherwise the read-back list could not compare equal.
    file.description.clear();
    all.push_back(file);
  }
  TKDBMemoryStream stream;
  WriteStoreFileList(stream, all);
  stream.SetPosition(0);
  std::vector<TKDBStoreFile> read;
  ASSERT_TRUE(ReadStoreFileList(stream, read));
  EXPECT_TRUE(read == all);
  TKDBMemoryStream cut;
  // Three bytes short of the full stream, ReadStoreFileList must report failure.
  cut.Write(stream.Data(), static_cast<int32_t>(stream.GetSize() - 3));
  cut.SetPosition(0);
  EXPECT_FALSE(ReadStoreFileList(cut, read));
}

TEST_F(BackupTest, TheHeaderDecodesFromTheLayoutAlone) {
  Exec("BACKUP DATABASE Sales AS Part TO STORE Vault TABLES Items DESCRIPTION 'items only' INCLUDE CATALOG");
  const std::string file = ReadWholeFile(BackupFile("Part"));
  LayoutReader header(file);
  // The header's length leaves out its own four bytes, so the header ends at 4 + length.
  const auto length = static_cast<size_t>(header.Unsigned(4));
  ASSERT_LE(4 + length, file.size());
  // With the default signature, the header's 16 digest bytes equal that signature's digest.
  const auto digest = TKDBDigest::Of(kDefaultSignature);
  EXPECT_EQ(header.Bytes(16), std::string(reinterpret_cast<const char*>(digest.Bytes().data()), 16));
  EXPECT_EQ(header.Text(), "items only");
  EXPECT_EQ(header.Text(), "Sales");
  EXPECT_EQ(header.Text(), SalesFolder());
  EXPECT_GT(header.Unsigned(8), 0U) << "the time of the backup";
  header.Text();  // configuration name
  // No COMPRESSION clause was given, so the level reads 0.
  EXPECT_EQ(header.Unsigned(4), 0U) << "compression level";
  EXPECT_EQ(header.Unsigned(1), 1U) << "catalog included";
  const auto catalog = static_cast<size_t>(header.Unsigned(4));
  EXPECT_GT(catalog, 8U);
  header.Skip(catalog);
  // TABLES Items leaves one entry: its name, a 4-byte structure number, an 8-byte offset and an
  // 8-byte size.
  ASSERT_EQ(header.Unsigned(4), 1U) << "table count";
  EXPECT_EQ(header.Text(), "Items");
  header.Unsigned(4);  // structure number
  const auto offset = static_cast<size_t>(header.Unsigned(8));
  const uint64_t size = header.Unsigned(8);
  EXPECT_EQ(header.At(), 4 + length) << "the header ends where its length says";
  EXPECT_EQ(offset, 4 + length) << "the table's data follows the header";
  // The size counts the table and index files together, since Items has no BLOB file.
  EXPECT_EQ(size, fs::file_size(SalesFolder() + "/Items.KDBTbl") + fs::file_size(SalesFolder() + "/Items.KDBIdx"));

  // Uncompressed chunks: the two files' bytes, each sequence ending with a 0 length, up to the end.
  LayoutReader data(file, offset);
  std::string files[2];
  for (std::string& content : files) {
    // Each chunk is a 4-byte length followed by that many bytes, at most 65,536. A zero length
    // closes one file's sequence, the table file first and then the index.
    for (uint64_t chunk = data.Unsigned(4); chunk != 0; chunk = data.Unsigned(4)) {
      ASSERT_LE(chunk, 65536U);
      content += data.Bytes(static_cast<size_t>(chunk));
    }
  }
  // Nothing follows the last file's closing zero.
  EXPECT_EQ(data.At(), file.size());
  EXPECT_EQ(files[0], ReadWholeFile(SalesFolder() + "/Items.KDBTbl"));
  EXPECT_EQ(files[1], ReadWholeFile(SalesFolder() + "/Items.KDBIdx"));
}

TEST_F(BackupTest, DamagedForeignOrOlderBackupsAreRefusedAndChangeNothing) {
  Exec("BACKUP DATABASE Sales AS Good TO STORE Vault COMPRESSION 6");
  const std::string good = ReadWholeFile(BackupFile("Good"));
  const size_t header_length = 4 + static_cast<size_t>(LayoutReader(good).Unsigned(4));
  // The structure number of the first table entry: after the fixed fields, the catalog and the count.
  LayoutReader walk(good, 4 + 16);
  for (int i = 0; i < 3; ++i) walk.Text();
  walk.Skip(8);
  walk.Text();
  walk.Skip(4 + 1);
  walk.Skip(static_cast<size_t>(walk.Unsigned(4)));
  // Skips the table count and the first table's name, leaving the position at its structure
  // number.
  walk.Skip(4);
  walk.Text();
  const size_t structure_at = walk.At();
  // The first chunk ends after the header, the chunk's 4-byte length and the number of bytes that
  // length gives.
  const size_t first_chunk_end = header_length + 4 + static_cast<size_t>(LayoutReader(good, header_length).Unsigned(4));

  struct Case {
    std::string what;
    std::function<std::string(std::string)> damage;
    std::string message;
  };
  // Each case damages a fresh copy of the good backup. The restore must then fail with code 1301
  // and a message containing this text.
  const std::vector<Case> cases = {
      {"another signature", [](std::string f) { f[4] ^= 0x5A; return f; }, "Invalid backup header signature"},
      {"cut in the header", [&](std::string f) { return f.substr(0, header_length - 3); },
       "Error reading the header from the backup"},
      {"cut in the data", [&](std::string f) { return f.substr(0, header_length + (f.size() - header_length) / 2); },
       "Error reading the file"},
      // The first chunk: its zlib header and the Adler-32 of its data, which every change is sure to break.
      {"a flipped byte in a chunk's header", [&](std::string f) { f[header_length + 4] ^= 0x01; return f; },
       "Error reading the file"},
      {"a flipped byte in a chunk's checksum", [&](std::string f) { f[first_chunk_end - 1] ^= 0x01; return f; },
       "Error reading the file"},
      {"an older table version", [&](std::string f) { f[structure_at] ^= 0x40; return f; },
       "The table Items version in the backup does not match the version in the database catalog"},
  };
  // Items added after the backup would vanish if a restore went through, so unchanged files show
  // each refusal came before any change.
  AddItems(20000, 20010);
  const std::map<std::string, std::string> before = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same Bad file.
    WriteWholeFile(BackupFile("Bad"), c.damage(good));
    const auto [code, message] = ErrorOf([&] { Exec("RESTORE DATABASE Sales FROM Bad IN STORE Vault"); });
    EXPECT_EQ(code, 1301);
    EXPECT_NE(message.find(c.message), std::string::npos) << message;
    EXPECT_TRUE(Files() == before);
  }
}

TEST_F(BackupTest, StatementChecks) {
  Exec("START TRANSACTION");
  // An open transaction blocks BACKUP with 404; the ROLLBACK ends it so the later statements can
  // run.
  const auto [code, message] = ErrorOf([&] { Exec("BACKUP DATABASE Sales AS Tx TO STORE Vault"); });
  EXPECT_EQ(code, 404);
  EXPECT_NE(message.find("has an active transaction (BACKUP DATABASE Sales)"), std::string::npos) << message;
  Exec("ROLLBACK");
  Exec("BACKUP DATABASE Sales AS Ok TO STORE Vault");
  // Restoring TABLES together with INCLUDE CATALOG is refused, and a missing backup gives 401.
  // Compression 10 and an unknown database both fail BACKUP with 1300, while RESTORE's failures
  // come as 1301.
  EXPECT_EQ(ErrorOf([&] { Exec("RESTORE DATABASE Sales FROM Ok IN STORE Vault TABLES Items INCLUDE CATALOG"); }),
            std::make_pair(1301, std::string("Error restoring the database Sales (Restoration of individual tables "
                                             "is not permitted when also restoring the database catalog)")));
  EXPECT_EQ(ErrorOf([&] { Exec("RESTORE DATABASE Sales FROM Missing IN STORE Vault"); }).first, 401);
  EXPECT_EQ(ErrorOf([&] { Exec("BACKUP DATABASE Sales AS Ok TO STORE Vault COMPRESSION 10"); }).first, 1300);
  EXPECT_EQ(ErrorOf([&] { Exec("BACKUP DATABASE Other AS Ok TO STORE Vault"); }).first, 1300);
  EXPECT_EQ(ErrorOf([&] { Exec("RESTORE DATABASE Other FROM Ok IN STORE Vault"); }).first, 1301);
}

TEST_F(BackupTest, AStoppedBackupLeavesTheEarlierBackupAndNoTemporaryFile) {
  Exec("BACKUP DATABASE Sales AS Nightly TO STORE Vault");
  const std::string earlier = ReadWholeFile(BackupFile("Nightly"));
  AddItems(30000, 30100);
  // With an interval of 0, the test expects at least two progress reports during one backup.
  sql_.Progress().Interval = 0;
  int32_t reports = 0;
  bool tmp_seen = false;
  sql_.Events().OnProgress = [&](TKDBSessionManager&, int32_t, bool& go_on) {
    tmp_seen = tmp_seen || fs::exists(VaultFolder() + "/Nightly.Tmp");
    // go_on turns false at the second report, which stops the backup while its .Tmp file exists.
    go_on = ++reports < 2;
  };
  Exec("BACKUP DATABASE Sales AS Nightly TO STORE Vault");
  EXPECT_GE(reports, 2);
  EXPECT_TRUE(tmp_seen);
  // The stopped backup removes its .Tmp file and leaves the earlier Nightly backup unchanged, byte
  // for byte.
  EXPECT_FALSE(fs::exists(VaultFolder() + "/Nightly.Tmp"));
  EXPECT_EQ(ReadWholeFile(BackupFile("Nightly")), earlier);
}

}  // namespace
}  // namespace kdb::testing
