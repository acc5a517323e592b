// Table files: the header and slot bytes on disk, header validation, encryption, limits, the block
// hash, and coherence between two managers of one file.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/storage/storage_test_util.h"
#include "engine/test_errors.h"
#include "frame/kdbcommon/kdbdigest.h"
#include "manager/kdbsettings.h"
#include "storage/kdbrownavigator.h"

namespace kdb {
namespace {

using testing::ErrorOf;
using testing::TestTable;

// Slots start at byte 16384 and are 80 bytes each, as in the other storage tests.
constexpr int32_t kDataStart = 16384;
constexpr int32_t kRowSize = 80;

// Builds the text of the error 100 messages expected below.
std::string Metadata(const std::string& reason) {
  return "There is an error in the metadata for the table Customers (" + reason + ")";
}

// Uses real files in a temporary folder and reads them back with an independent whole-file read.
TEST(TableFileTest, HeaderAndSlotsAreWrittenByteForByte) {
  testing::TempFolder folder;
  testing::TestOSFileManager files;
  TestTable table(files, folder.Path() + "/");
  {
    TKDBRowsetManager rows(table.storage);
    rows.CreateFile();
    TKDBRowsetRowValues values(table.storage.layout);
    testing::InsertCustomer(rows, values, "abc");
    testing::InsertCustomer(rows, values, "defgh");
    values.Value(testing::kBorn).SetIsNull(true);
    // values still hold row 2 from the last insert, so only row 2's date becomes NULL.
    rows.Update(2, values);
    rows.WriteHeaderAndFlush(false);
  }
  const std::string file = testing::ReadWholeFile(table.RowFile());
  // The header block plus two slots gives 16384 + 160 = 16544 bytes.
  ASSERT_EQ(file.size(), static_cast<size_t>(kDataStart + 2 * kRowSize));

  // Common header.
  using testing::ByteAt;
  using testing::Int32At;
  EXPECT_EQ(Int32At(file, 0), 3) << "structure number";
  // Bytes 4 to 19 hold the 16-byte digest of the default signature.
  EXPECT_EQ(file.substr(4, 16), std::string(reinterpret_cast<const char*>(TKDBDigest::Of(kDefaultSignature).Data()), 16));
  EXPECT_EQ(Int32At(file, 20), 0) << "character set";
  EXPECT_EQ(ByteAt(file, 24), 0) << "encrypted";
  // Bytes 25 to 40 hold the digest of the default encryption password.
  EXPECT_EQ(file.substr(25, 16),
            std::string(reinterpret_cast<const char*>(TKDBDigest::Of(kDefaultEncryptionPassword).Data()), 16));
  EXPECT_EQ(Int32At(file, 41), 1) << "change counter after one flush";
  EXPECT_EQ(Int32At(file, 45), 0) << "free-list head";
  // The next block is one past the two used slots.
  EXPECT_EQ(Int32At(file, 49), 3) << "next block";
  EXPECT_EQ(ByteAt(file, 53), 0) << "write in progress";
  // Row header: 75 + 4 x 9 columns = 111 bytes, padded to 112.
  EXPECT_EQ(Int32At(file, 54), 2) << "row count";
  EXPECT_EQ(Int32At(file, 58), 2) << "last row ID";
  EXPECT_EQ(Int32At(file, 62), 2) << "last version";
  EXPECT_EQ(ByteAt(file, 66), 0);
  EXPECT_GT(testing::Int64At(file, 67), 0) << "time of the header write";
  for (int32_t column = 0; column < 9; ++column) {
    // Only the identity column has a last value: seed 100 plus increment 5 gives 105 for row 1,
    // then 110 for row 2. All other columns hold 0.
    EXPECT_EQ(Int32At(file, 75 + 4 * column), column == testing::kNumber ? 110 : 0) << "identity of " << column;
  }
  // Everything from the end of the row header up to the data start is zero.
  EXPECT_EQ(file.substr(111, kDataStart - 111), std::string(kDataStart - 111, '\0')) << "nothing before the data";

  // Slot 1: "abc", Char "C-abc" padded, Decimal, Boolean, no BLOB, identity 105, a date.
  const std::string slot = file.substr(kDataStart, kRowSize);
  // A slot holds a link at 0, a status at 4, a version at 5, an update counter at 9 and a reserved
  // word at 13; columns start at 17.
  EXPECT_EQ(Int32At(slot, 0), 0) << "link";
  EXPECT_EQ(ByteAt(slot, 4), 0) << "status";
  EXPECT_EQ(Int32At(slot, 5), 1) << "version";
  EXPECT_EQ(Int32At(slot, 9), 1) << "update counter";
  EXPECT_EQ(Int32At(slot, 13), 0) << "reserved";
  EXPECT_EQ(slot.substr(testing::kRowIdAt, 5), std::string("\x01\x01\x00\x00\x00", 5));
  // A VarChar stores a presence byte and a 2-byte length (3), then all 10 bytes, with the unused
  // ones zero.
  EXPECT_EQ(slot.substr(testing::kNameAt, 13), std::string("\x01\x03\x00" "abc\0\0\0\0\0\0\0", 13));
  // A Char stores a presence byte and the text padded with spaces to 10.
  EXPECT_EQ(slot.substr(testing::kCodeAt, 11), std::string("\x01" "C-abc     ", 11));
  EXPECT_EQ(ByteAt(slot, testing::kAmountAt), 1);
  // The decimal is stored as the 8-byte integer 12300 passed to SetAsDecimal.
  EXPECT_EQ(testing::Int64At(slot, testing::kAmountAt + 1), 12300);
  EXPECT_EQ(slot.substr(testing::kActiveAt, 2), std::string("\x01\x01", 2));
  // A NULL BLOB stores a zero presence byte and eight zero bytes.
  EXPECT_EQ(slot.substr(testing::kPhotoAt, 9), std::string(9, '\0')) << "NULL BLOB without a chain";
  EXPECT_EQ(ByteAt(slot, testing::kNumberAt), 1);
  EXPECT_EQ(Int32At(slot, testing::kNumberAt + 1), 105);
  EXPECT_EQ(ByteAt(slot, testing::kBornAt), 1);
  EXPECT_EQ(Int32At(slot, testing::kBornAt + 1), 738000);
  // Bytes 76 to 79 pad the row to 80.
  EXPECT_EQ(slot.substr(76), std::string(4, '\0')) << "padding to a multiple of 8";

  // Slot 2 was updated once; its NULL date keeps its bytes.
  const std::string second = file.substr(kDataStart + kRowSize, kRowSize);
  EXPECT_EQ(Int32At(second, 5), 2) << "version";
  EXPECT_EQ(Int32At(second, 9), 2) << "update counter";
  EXPECT_EQ(Int32At(second, testing::kRowIdAt + 1), 2);
  // The presence byte is cleared, but the old date bytes stay in the slot.
  EXPECT_EQ(ByteAt(second, testing::kBornAt), 0);
  EXPECT_EQ(Int32At(second, testing::kBornAt + 1), 738000);
}

// A header change applied to a file made with the default settings, and what opening it answers.
struct HeaderCase {
  const char* name;
  std::function<void(std::string& header, TKDBTableStorage& storage)> change;
  int32_t code;         // 0: the file opens
  std::string message;  // of the error
};

TEST(TableFileTest, OpeningValidatesTheHeader) {
  // Used both as a replacement signature in the file and as the current engine signature.
  const TKDBDigest other = TKDBDigest::Of("another signature");
  const std::vector<HeaderCase> cases = {
      {"unchanged", [](std::string&, TKDBTableStorage&) {}, 0, ""},
      {"another signature",
       [&](std::string& header, TKDBTableStorage&) { header.replace(4, 16, reinterpret_cast<const char*>(other.Data()), 16); },
       100, Metadata("The signature does not match the default or current engine signature")},
      {"default signature while another is current",
       [&](std::string&, TKDBTableStorage& storage) { storage.settings.signature = other; }, 0, ""},
      {"character set", [](std::string& header, TKDBTableStorage&) { header[20] = 1; }, 100,
       Metadata("The character set does not match the character set in use by the engine")},
      {"encrypted flag on a plain table", [](std::string& header, TKDBTableStorage&) { header[24] = 1; }, 100,
       Metadata("The encryption status does not match the encryption status in the configuration or catalog")},
      {"plain file of an encrypted table", [](std::string&, TKDBTableStorage& storage) { storage.layout.encrypted = true; },
       100, Metadata("The encryption status does not match the encryption status in the configuration or catalog")},
      {"another structure", [](std::string&, TKDBTableStorage& storage) { storage.layout.structure_number = 4; }, 100,
       Metadata("The internal structure does not match the structure in the catalog")},
      {"another structure while repairing",
       [](std::string&, TKDBTableStorage& storage) {
         // The file says structure 3; repairing lets the mismatch open.
         storage.layout.structure_number = 4;
         storage.repairing = true;
       },
       0, ""},
      {"interrupted write", [](std::string& header, TKDBTableStorage&) { header[53] = 1; }, 100,
       Metadata("A write operation did not complete and a repair is required")},
      {"interrupted write while repairing",
       [](std::string& header, TKDBTableStorage& storage) {
         // Byte 53 is the write-in-progress flag.
         header[53] = 1;
         storage.repairing = true;
       },
       0, ""},
      {"header cut short", [](std::string& header, TKDBTableStorage&) { header.resize(60); }, 601,
       "The table Customers is corrupt (Error reading header from disk)"},
      {"zeros", [](std::string& header, TKDBTableStorage&) { header.assign(header.size(), '\0'); }, 100,
       Metadata("The signature does not match the default or current engine signature")},
  };
  // Every case starts from a new empty file, takes its first 112 bytes, changes them, and writes
  // them back.
  for (const HeaderCase& test : cases) {
    SCOPED_TRACE(test.name);
    TKDBMemoryFileManager files;
    TestTable table(files);
    {
      TKDBRowsetManager rows(table.storage);
      rows.CreateFile();
    }
    std::string bytes = testing::FileBytes(files, table.RowFile());
    std::string header = bytes.substr(0, 112);
    test.change(header, table.storage);
    // A header shorter than 112 bytes is written alone, so the 60-byte file cannot be read and
    // fails with 601.
    testing::SetFileBytes(files, table.RowFile(), header.size() < 112 ? header : header + bytes.substr(112));
    TKDBRowsetManager rows(table.storage);
    // ErrorOf yields code 0 and an empty message when no exception is thrown, which is what the
    // opening cases expect.
    const auto [code, message] = ErrorOf([&] { rows.OpenFile(); });
    EXPECT_EQ(code, test.code);
    EXPECT_EQ(message, test.message);
  }
}

TEST(TableFileTest, EncryptedTextNeverReachesTheFile) {
  testing::TempFolder folder;
  testing::TestOSFileManager files;
  TestTable table(files, folder.Path() + "/");
  table.storage.layout.encrypted = true;
  table.storage.settings.password = TKDBDigest::Of("sesame");
  // A distinctive marker, so a match in the file bytes cannot be accidental.
  const std::string secret = "XQZsecret7";
  {
    TKDBRowsetManager rows(table.storage);
    rows.CreateFile();
    TKDBRowsetRowValues values(table.storage.layout);
    for (int i = 0; i < 3; ++i) testing::InsertCustomer(rows, values, secret);
    rows.WriteHeaderAndFlush(false);
  }
  const std::string file = testing::ReadWholeFile(table.RowFile());
  EXPECT_EQ(file.find(secret), std::string::npos);
  EXPECT_EQ(file.find("C-XQZ"), std::string::npos);
  // Neither the default signature digest nor the password digest may appear in plain form.
  for (const TKDBDigest& digest : {TKDBDigest::Of(kDefaultSignature), TKDBDigest::Of("sesame")}) {
    EXPECT_EQ(file.find(std::string(reinterpret_cast<const char*>(digest.Data()), 16)), std::string::npos)
        << "the header is enciphered too";
  }

  {
    TKDBRowsetManager rows(table.storage);
    rows.OpenFile();
    TKDBRowsetRowValues values(table.storage.layout);
    // Reading back with the same password restores the text.
    ASSERT_TRUE(rows.ReadRow(3, values));
    EXPECT_EQ(values.Value(testing::kName).GetString(), secret);
    EXPECT_EQ(rows.RowCount(), 3);
  }
  // A different current password makes the open fail with error 100.
  table.storage.settings.password = TKDBDigest::Of("open sesame");
  TKDBRowsetManager rows(table.storage);
  EXPECT_EQ(ErrorOf([&] { rows.OpenFile(); }),
            std::make_pair(100, Metadata("The encryption password does not match the default or current engine "
                                         "encryption password, which may be caused by the character set not matching "
                                         "the character set in use by the engine")));
}

// The password is left at its default when the file is made; the file still opens after the
// current password changes.
TEST(TableFileTest, EncryptedWithTheBuiltInPasswordOpensUnderAnother) {
  TKDBMemoryFileManager files;
  TestTable table(files);
  table.storage.layout.encrypted = true;
  {
    TKDBRowsetManager rows(table.storage);
    rows.CreateFile();
    TKDBRowsetRowValues values(table.storage.layout);
    testing::InsertCustomer(rows, values, "abc");
    rows.WriteHeaderAndFlush(false);
  }
  table.storage.settings.password = TKDBDigest::Of("changed later");
  TKDBRowsetManager rows(table.storage);
  rows.OpenFile();
  TKDBRowsetRowValues values(table.storage.layout);
  ASSERT_TRUE(rows.ReadRow(1, values));
  EXPECT_EQ(values.Value(testing::kName).GetString(), "abc");
}

TEST(TableFileTest, BlockNumbersOutsideTheFileAreRefused) {
  TKDBMemoryFileManager files;
  TestTable table(files);
  TKDBRowsetManager rows(table.storage);
  rows.CreateFile();
  const std::pair<int32_t, std::string> invalid{
      601, "The table Customers is corrupt (Invalid row number specified for retrieval from cache)"};
  // Block 0 is never valid, and block 2 lies beyond the next block of an empty file.
  EXPECT_EQ(ErrorOf([&] { rows.GetBlock(0); }), invalid);
  EXPECT_EQ(ErrorOf([&] { rows.GetBlock(2); }), invalid) << "beyond the next block";
}

// A memory file manager whose row files may not grow beyond three rows.
class SmallRowFiles : public TKDBMemoryFileManager {
 public:
  // Room for the header block and exactly three slots.
  int64_t MaxRowFileSize() const override { return kDataStart + 3 * kRowSize; }
};

TEST(TableFileTest, AFullRowFileRefusesTheInsertAndStaysAsItWas) {
  SmallRowFiles files;
  TestTable table(files);
  TKDBRowsetManager rows(table.storage);
  rows.CreateFile();
  TKDBRowsetRowValues values(table.storage.layout);
  for (int i = 0; i < 3; ++i) testing::InsertCustomer(rows, values, "row");
  // The fourth row reuses the last values with row ID 4 and calls Insert directly.
  values.Value(testing::kRowId).SetInteger(4);
  EXPECT_EQ(ErrorOf([&] { rows.Insert(rows.NextVersion(), values); }),
            std::make_pair(407, std::string("The table Customers is full (/db/Customers.KDBTbl)")));
  // The refused insert changes no counter, including the version taken for it.
  EXPECT_EQ(rows.RowCount(), 3);
  EXPECT_EQ(rows.NextBlockNumber(), 4);
  EXPECT_EQ(rows.LastVersion(), 3);
}

// The standard MurmurHash2 over any bytes, written from its published form, to check the 4-byte one.
uint32_t ReferenceMurmurHash2(const uint8_t* data, int length, uint32_t seed) {
  const uint32_t m = 0x5bd1e995;
  uint32_t h = seed ^ static_cast<uint32_t>(length);
  while (length >= 4) {
    uint32_t k = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                 static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
    data += 4;
    length -= 4;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

TEST(TableFileTest, BlocksHashWithMurmurHash2) {
  for (const int32_t number : {1, 2, 255, 256, 65537, 123456789, 2147483647}) {
    // The number's little-endian bytes, lowest first.
    const uint8_t bytes[4] = {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                              static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)};
    // Inside the reference, h = seed ^ length, so the two XORs by 4 cancel and h starts at
    // 0xC58F1A7F.
    EXPECT_EQ(BlockNumberHash(number), ReferenceMurmurHash2(bytes, 4, 0xC58F1A7F ^ 4)) << number;
  }
}

TEST(TableFileTest, AnotherManagerSeesFlushedBlocksAtItsNextRefresh) {
  TKDBMemoryFileManager files;
  // The two tables share one file manager but have their own storage and session.
  TestTable writer_table(files);
  TestTable reader_table(files);
  TKDBRowsetManager writer(writer_table.storage);
  writer.CreateFile();
  TKDBRowsetRowValues writer_values(writer_table.storage.layout);
  writer.BeginWrite();
  testing::InsertCustomer(writer, writer_values, "first");
  writer.EndWrite(false, true);

  TKDBRowsetManager reader(reader_table.storage);
  reader.OpenFile();
  TKDBRowsetRowValues reader_values(reader_table.storage.layout);
  ASSERT_TRUE(reader.ReadRow(1, reader_values));
  EXPECT_EQ(reader_values.Value(testing::kName).GetString(), "first");

  writer.BeginWrite();
  // writer_values still holds row 1 from its insert, so this changes only the name.
  writer_values.Value(testing::kName).SetString("changed");
  writer.Update(1, writer_values);
  testing::InsertCustomer(writer, writer_values, "second");
  writer.EndWrite(false, true);

  // The reader's cache still holds the old block until it refreshes.
  reader_values.SetStamp(TKDBRowStamp());
  // The reader still gets the old block from its cache, and it still counts one row.
  ASSERT_TRUE(reader.ReadRow(1, reader_values));
  EXPECT_EQ(reader_values.Value(testing::kName).GetString(), "first");
  EXPECT_EQ(reader.RowCount(), 1);
  // The refresh picks up the writer's change counter, row count and changed blocks.
  reader.RefreshIfShared();
  EXPECT_EQ(reader.ChangeCounter(), writer.ChangeCounter());
  EXPECT_EQ(reader.RowCount(), 2);
  ASSERT_TRUE(reader.ReadRow(1, reader_values));
  EXPECT_EQ(reader_values.Value(testing::kName).GetString(), "changed");
  ASSERT_TRUE(reader.ReadRow(2, reader_values));
  EXPECT_EQ(reader_values.Value(testing::kName).GetString(), "second");
}

TEST(TableFileTest, AFileMadeAgainForAKnownTableIsLogged) {
  testing::TempFolder folder;
  testing::TestOSFileManager files;
  TestTable table(files, folder.Path() + "/");
  TKDBRowsetManager rows(table.storage);
  // Creating a known table's file again logs a warning with the file name.
  rows.CreateFile(true);
  EXPECT_EQ(table.session.warnings,
            std::vector<std::string>{"The table file " + table.RowFile() +
                                     " was not present on disk and was automatically created"});
}

}  // namespace
}  // namespace kdb
