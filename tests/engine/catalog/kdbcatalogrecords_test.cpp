// The catalog's stored records: written byte for byte as the layout says, read back with every ID, and
// read from the layouts of older engine versions.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/catalog/catalog_test_util.h"

namespace kdb::testing {
namespace {

// The IDs of every object of the tree below `object`, in tree order.
std::vector<int32_t> IDsBelow(TKDBConfigObject& object) {
  std::vector<int32_t> ids;
  std::function<void(TKDBConfigObject&)> visit = [&](TKDBConfigObject& child) {
    ids.push_back(child.ID());
    child.ForEachChild(visit);
  };
  object.ForEachChild(visit);
  return ids;
}

TEST_F(CatalogTest, RecordsAreWrittenFieldByField) {
  TKDBBaseTable& items = CreateItems(Schema());
  items.SetVersion(49000);  // version 4.9
  const TKDBColumn& name = *items.Columns().Find("Name");
  EXPECT_EQ(RecordOf(name), Bytes()
                                .Named(name.ID(), "Name", "")
                                .I32(TypeCharacter).I32(SubtypeVarying).I32(40).I32(0).I32(0).I32(0)  // type
                                .Bool(false).I32(0).Str("")          // NotNull, ErrorCode, ErrorMessage
                                .Bool(false)                         // Generated
                                .Bool(false).Bool(false).I32(0).I32(1)  // identity: flags, seed, increment
                                .Bool(false).Bool(false)             // Computed, HasDefault
                                .I32(0).Str("").Bool(false).Bool(false)  // BlobCompression, ColumnTag, flags
                                .Get());
  const TKDBConstraint& key = *items.PrimaryKey();
  const TKDBIndex& index = *items.Indexes().Find("PK_Items");
  const int32_t id_column = items.Columns().Find("ID")->ID();
  EXPECT_EQ(RecordOf(index), Bytes()
                                 .Named(index.ID(), "PK_Items", "")
                                 .I32(itPrimaryKey)
                                 .I32(1).Unnamed(index.Columns().At(0).ID()).I32(id_column).I32(0).Bool(true).Bool(false)
                                 .I32(key.ID())  // OwnerConstraint
                                 .Get());
  EXPECT_EQ(RecordOf(key), Bytes()
                               .Named(key.ID(), "PK_Items", "")
                               .I32(ctPrimaryKey)
                               .I32(1).Unnamed(key.Columns().At(0).ID()).I32(id_column)
                               .I32(index.ID())  // EnforcingIndex
                               .I32(0)           // source constraints
                               .I32(0).Str("")   // ErrorCode, ErrorMessage
                               .Get());

  // The body up to the table's Version, read as plain bytes.
  catalog_.BeforeWrite();
  const Bytes head = Bytes()
                         .I64(20500).I32(catalog_.LastID())
                         .I32(1)  // schemas: Default only
                         .Named(Schema().ID(), "Default", "Default Schema").Str("").Str("System").I32(0)
                         .I32(1)  // base tables
                         .Named(items.ID(), "Items", "").Str("").Str("").I32(0)  // Attributes, Creator, privileges
                         .I64(49000);
  const std::vector<uint8_t> body = RecordOf(catalog_);
  ASSERT_GT(body.size(), head.Get().size());
  EXPECT_EQ(std::vector<uint8_t>(body.begin(), body.begin() + static_cast<ptrdiff_t>(head.Get().size())), head.Get());

  // Read back into a new catalog: every ID, the Version and the table's fields come back.
  TKDBCatalog copy(&config_, "Sales");
  TKDBMemoryStream stream;
  stream.Write(body.data(), static_cast<int32_t>(body.size()));
  stream.SetPosition(0);
  copy.ReadFromStream(stream);
  EXPECT_EQ(IDsBelow(copy), IDsBelow(catalog_));
  EXPECT_EQ(copy.LastID(), catalog_.LastID());
  const TKDBBaseTable* read = copy.DefaultSchema().FindTable("Items");
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Version(), 49000);
  EXPECT_EQ(read->Settings(), items.Settings());
  EXPECT_EQ(RecordOf(*read), RecordOf(items));
  EXPECT_FALSE(copy.Modified());
}

TEST_F(CatalogTest, CatalogOfVersion102IsRead) {
  const int32_t system_id = config_.SystemUser().ID();
  const int32_t generator_id = config_.WordGenerators().Find("Default")->ID();
  const Bytes body = Bytes()
      .I64(10200).I32(20)
      .I32(1).Named(4, "Default", "Default Schema").I32(system_id).I32(0)  // creator by user ID
      .I32(1)
      .Named(5, "Parts", "Old parts").I32(system_id).I32(0)                 // no Version here yet
      .I32(2)                                                                // columns
      .Named(6, "__RowID", "", true).I32(TypeInteger).I32(0).I32(0).I32(0).I32(0).I32(0).Bool(false)
      .Bool(false)                                                           // Generated (above 1.00)
      .Bool(false).Bool(false).I32(0).I32(1).Bool(false).Bool(false).I32(0).Str("")
      .Named(7, "Name", "").I32(TypeCharacter).I32(0).I32(30).I32(0).I32(0).I32(0).Bool(true)
      .Bool(false).Bool(false).Bool(false).I32(0).I32(1).Bool(false).Bool(false).I32(0).Str("")
      .I32(1)                                                                // indexes
      .Named(8, "NameWords", "").I32(itTextIndex).I32(1).Unnamed(9).I32(7).I32(0).Bool(true).Bool(false)
      .I32(20).I32(0).I32(generator_id)                                      // word generator by ID
      .I32(3)                                                                // TableNumber
      .I32(7).I64(30000)                                                     // TableReserved, Version
      .Bool(false).I32(48).I32(4096).I32(512)                                // no publish block size
      .I32(0)                                                                // constraints
      .I32(1)                                                                // triggers, before 1.03
      .Named(10, "Stamp", "").I32(taBefore).I32(tyUpdate).I32(1).Unnamed(11).I32(7).Str("").Str("BEGIN END")
      .I32(0).I32(0).I32(0);                                                 // views, procedures, functions
  TKDBMemoryStream stream = body.Stream();
  catalog_.ReadFromStream(stream);
  catalog_.Validate();

  const TKDBBaseTable* parts = Schema().FindTable("Parts");
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts->Description(), "Old parts");
  EXPECT_EQ(parts->Creator(), "System");
  EXPECT_EQ(parts->Version(), 30000);
  EXPECT_EQ(parts->StructureNumber(), 7u);
  EXPECT_EQ(parts->TableNumber(), 3);
  const TKDBBaseTableSettings& s = parts->Settings();
  EXPECT_EQ(s.publish_block_size, 512);
  EXPECT_EQ(s.max_row_buffer_size, 32768);
  EXPECT_EQ(s.max_index_buffer_size, 65536);
  // RowSize is recomputed: 17 + __RowID 5 + Name 33 = 55, rounded to 56.
  EXPECT_EQ(s.row_size, 56);
  EXPECT_EQ(parts->Columns().Find("Name")->Definition().not_null, true);
  const TKDBIndex* words = parts->Indexes().Find("NameWords");
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words->IndexedWordLength(), 20);
  EXPECT_EQ(words->WordGenerator(), "Default");
  ASSERT_EQ(parts->Triggers().Count(), 1);
  const TKDBTrigger& stamp = parts->Triggers().At(0);
  EXPECT_EQ(stamp.BodyText(), "BEGIN END");
  EXPECT_EQ(stamp.Columns().At(0).GetName(), "Name");
  // A table of that age had no primary key: the hidden one is added over __RowID.
  EXPECT_EQ(parts->PrimaryKey()->Name(), "__PrimaryKey");
  EXPECT_GT(parts->PrimaryKey()->ID(), 20);  // new IDs come after the stored counter
}

TEST_F(CatalogTest, CatalogOfVersion203IsRead) {
  const Bytes body = Bytes()
      .I64(20300).I32(10)
      .I32(1).Named(4, "Default", "Default Schema").Str("System").I32(0)    // creator by name, no Attributes
      .I32(1)
      .Named(5, "Parts", "").Str("Administrator").I32(0)
      .I32(1)
      .Named(6, "__RowID", "", true).I32(TypeInteger).I32(0).I32(0).I32(0).I32(0).I32(0).Bool(false)
      .Bool(false)                                                           // Generated; no error fields
      .Bool(false).Bool(false).I32(0).I32(1).Bool(false).Bool(false).I32(0).Str("tag")
      .Bool(true).Bool(false)                                                // the two flags of 1.07
      .I32(0)                                                                // indexes
      .I32(0)                                                                // triggers, from 1.03
      .I32(1)                                                                // TableNumber
      .I32(1).I64(20100)                                                     // Version in the table record
      .Bool(true).I32(24).I32(8192).I32(1024).I32(2048)                      // with PublishBlockSize
      .I32(0)                                                                // constraints
      .I32(40960).I32(81920).I32(8192)                                       // buffer sizes
      .I32(16384).I32(5).Bool(true).I64(123456789).Str("P-1")                // publishing
      .I32(0).I32(0).I32(0);                                                 // no TableReserved2
  TKDBMemoryStream stream = body.Stream();
  catalog_.ReadFromStream(stream);
  catalog_.Validate();
  const TKDBBaseTable* parts = Schema().FindTable("Parts");
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts->Creator(), "Administrator");
  EXPECT_EQ(parts->Version(), 20100);
  const TKDBBaseTableSettings& s = parts->Settings();
  EXPECT_TRUE(s.encrypted);
  EXPECT_EQ(s.index_page_size, 8192);
  EXPECT_EQ(s.blob_block_size, 1024);
  EXPECT_EQ(s.publish_block_size, 2048);
  EXPECT_EQ(s.max_row_buffer_size, 40960);
  EXPECT_EQ(s.max_publish_buffer_size, 16384);
  EXPECT_EQ(s.publish_compression, 5);
  EXPECT_TRUE(s.published);
  EXPECT_EQ(s.published_on, 123456789);
  EXPECT_EQ(s.publish_id, "P-1");
  const TKDBColumnDefinition& row_id = parts->Columns().At(0).Definition();
  EXPECT_EQ(row_id.column_tag, "tag");
  EXPECT_TRUE(row_id.carried_flag1);

  // Written again, the catalog takes the current layout: Version in the prefix, the 2.04 fields added.
  catalog_.BeforeWrite();
  TKDBMemoryStream again;
  catalog_.WriteToStream(again, false);
  again.SetPosition(0);
  TKDBCatalog copy(&config_, "Sales");
  copy.ReadFromStream(again);
  EXPECT_EQ(copy.FormatVersion(), 20500);
  EXPECT_EQ(copy.DefaultSchema().FindTable("Parts")->Version(), 20100);
  EXPECT_EQ(copy.DefaultSchema().FindTable("Parts")->Settings(), s);
}

TEST_F(CatalogTest, CatalogOfANewerEngineIsRefused) {
  TKDBMemoryStream stream = Bytes().I64(20600).I32(2).I32(0).Stream();
  EXPECT_EQ(ErrorTextOf(100, [&] { catalog_.ReadFromStream(stream); }),
            "There is an error in the metadata for the catalog Sales (The object has been updated by a newer version "
            "of the engine)");
}

}  // namespace
}  // namespace kdb::testing
