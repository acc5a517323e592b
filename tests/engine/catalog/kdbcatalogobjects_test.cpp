// Catalog objects in memory: the hidden members of a table, validation with its limits and texts,
// numbers, row sizes and dependencies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/catalog/catalog_test_util.h"

namespace kdb::testing {
namespace {

// The error code of every metadata check these tests trigger.
constexpr int32_t kMetadata = 100;

// Builds the full message text that a metadata error gives for an object and a reason.
std::string Metadata(const std::string& object, const std::string& reason) {
  return "There is an error in the metadata for the " + object + " (" + reason + ")";
}

TEST_F(CatalogTest, HiddenPrimaryKeyStandsInUntilTheUserAddsOne) {
  TKDBBaseTable& items = CreateItems(Schema(), false);
  // __RowID comes first, before the user's own columns, although the table was built with no key.
  const TKDBColumn& row_id = items.Columns().At(0);
  EXPECT_EQ(row_id.Name(), "__RowID");
  EXPECT_TRUE(row_id.Internal());
  EXPECT_EQ(row_id.Definition().type_family, TypeInteger);

  // The hidden key and its index must point at each other by ID, not only share a name.
  const auto expect_hidden_key = [&] {
    const TKDBConstraint* key = items.PrimaryKey();
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->Name(), "__PrimaryKey");
    EXPECT_TRUE(key->Internal());
    EXPECT_EQ(key->ColumnNames(), std::vector<std::string>{"__RowID"});
    const TKDBIndex* index = items.Indexes().Find("__PrimaryKey");
    ASSERT_NE(index, nullptr);
    EXPECT_TRUE(index->Internal());
    EXPECT_EQ(index->IndexType(), itPrimaryKey);
    EXPECT_EQ(key->EnforcingIndex(), index->ID());
    EXPECT_EQ(index->OwnerConstraint(), key->ID());
  };
  expect_hidden_key();

  // Adding a user primary key removes the hidden key and its index instead of keeping both.
  items.AddKeyConstraint("PK_Items", ctPrimaryKey, {"ID"});
  EXPECT_EQ(items.PrimaryKey()->Name(), "PK_Items");
  EXPECT_EQ(items.Constraints().Find("__PrimaryKey"), nullptr);
  EXPECT_EQ(items.Indexes().Find("__PrimaryKey"), nullptr);
  EXPECT_EQ(items.Indexes().Find("PK_Items")->IndexType(), itPrimaryKey);

  // Dropping the user key brings the hidden key back in full, checked by the same lambda.
  items.DropConstraint("PK_Items");
  EXPECT_EQ(items.Indexes().Find("PK_Items"), nullptr);
  expect_hidden_key();

  // The hidden column and constraint are refused with error 200, not with the metadata error.
  EXPECT_EQ(ErrorTextOf(200, [&] { items.DropColumn("__RowID"); }),
            "This operation cannot be performed on the system column __RowID in the table Items or any privileges "
            "granted to it");
  EXPECT_EQ(ErrorTextOf(200, [&] { items.DropConstraint("__PrimaryKey"); }),
            "This operation cannot be performed on the system constraint __PrimaryKey in the table Items or any "
            "privileges granted to it");
}

// One refused definition: prepare fills the table inside CreateTable, and object and reason make
// up the expected message.
struct TValidationCase {
  std::string name;
  std::function<void(TKDBBaseTable&)> prepare;
  std::string object;  // as the message names it
  std::string reason;
};

// The settings are copied, changed and set back as a whole.
void SetSettings(TKDBBaseTable& table, const std::function<void(TKDBBaseTableSettings&)>& change) {
  TKDBBaseTableSettings settings = table.Settings();
  change(settings);
  table.SetSettings(settings);
}

// Builds a column from a raw definition, so a case can set any field, including combinations
// AddColumn takes no arguments for.
TKDBColumn& AddDefined(TKDBBaseTable& table, const std::string& name, int32_t type,
                       const std::function<void(TKDBColumnDefinition&)>& change) {
  return table.Columns().Create([&](TKDBColumn& column) {
    column.SetName(name);
    TKDBColumnDefinition definition;
    definition.type_family = type;
    change(definition);
    column.SetDefinition(definition);
    // A column_tag of "restart" is this helper's marker for asking a sequence restart, so the
    // restart case can reach it through the definition callback.
    column.SetRestartRequested(definition.column_tag == "restart");
  });
}

TEST_F(CatalogTest, ValidationRefusesDefinitionsOutsideTheLimits) {
  const std::string column = "column C in the table T";
  const std::string index = "index I in the table T";
  const std::string table = "table T";
  // Each helper returns a prepare callback that adds a column C, and perhaps more, to the table T.
  const auto type = [](int32_t family, int32_t code, int32_t length, int32_t scale = 0) {
    return [=](TKDBBaseTable& t) { t.AddColumn("C", family, code, length, scale); };
  };
  const auto defined = [](int32_t family, std::function<void(TKDBColumnDefinition&)> change) {
    return [=](TKDBBaseTable& t) { AddDefined(t, "C", family, change); };
  };
  // before runs first, so settings such as the index page size are in place when the column and
  // index are added.
  const auto indexed = [](int32_t family, int32_t code, int32_t length, int32_t index_type,
                          std::function<void(TKDBBaseTable&)> before = nullptr) {
    return [=](TKDBBaseTable& t) {
      if (before) before(t);
      t.AddColumn("C", family, code, length);
      t.AddIndex("I", {"C"}, index_type);
    };
  };
  // The integer column K is there so the filter case has a column that is not CHAR to point at.
  const auto text_index = [](std::function<void(TKDBIndex&)> change) {
    return [=](TKDBBaseTable& t) {
      t.AddColumn("C", TypeCharacter, 0, 40);
      t.AddColumn("K", TypeInteger);
      t.Indexes().Create([&](TKDBIndex& i) {
        i.SetName("I");
        i.SetIndexType(itTextIndex);
        i.AddColumn("C");
        change(i);
      });
    };
  };
  const auto settings = [](std::function<void(TKDBBaseTableSettings&)> change) {
    return [=](TKDBBaseTable& t) { SetSettings(t, change); };
  };
  // Each case passes one limit, so the message names one reason only.
  const std::vector<TValidationCase> cases{
      {"VARCHAR(1025)", type(TypeCharacter, 0, 1025), column, "The size is above the maximum of 1024"},
      {"BYTE(0)", type(TypeBinary, SubtypeFixed, 0), column, "The size is below the minimum of 1"},
      {"unknown type", type(TypeUnknown, 0, 0), column, "The data type Unknown is invalid"},
      {"scale 5", defined(TypeDecimal, [](auto& c) { c.scale = 5; }), column, "The scale is above the maximum of 4"},
      {"compressed integer", defined(TypeInteger, [](auto& c) { c.blob_compression = 3; }), column,
       "The compression 3 is invalid"},
      {"CLOB compression 10",
       defined(TypeLob, [](auto& c) { c.type_code = SubtypeClob, c.blob_compression = 10; }), column,
       "The compression 10 is invalid"},
      {"identity VarChar", defined(TypeCharacter, [](auto& c) { c.length = 8, c.identity = true; }), column,
       "The data type VarChar is invalid for an identity column"},
      {"identity with default",
       defined(TypeInteger, [](auto& c) { c.identity = true, c.has_default = true, c.default_expression = "1"; }),
       column, "Default expressions cannot be specified for identity columns"},
      {"restart without identity", defined(TypeInteger, [](auto& c) { c.column_tag = "restart"; }), column,
       "Only identity columns can have their sequence restarted"},
      {"generated identity",
       defined(TypeInteger, [](auto& c) { c.identity = true, c.generated = true, c.generated_expression = "1"; }),
       column, "Identity columns cannot be also generated columns"},
      {"generated with default",
       defined(TypeInteger, [](auto& c) {
         // Commas chain the assignments into one statement, setting both a generated expression
         // and a default.
         c.generated = true, c.generated_expression = "1", c.has_default = true, c.default_expression = "2";
       }),
       column, "Default expressions cannot be specified for generated columns"},
      {"BLOB in an index", indexed(TypeLob, 0, 0, itIndex), index, "BLOB columns cannot be included in a non-text index"},
      {"integer in a text index", indexed(TypeInteger, 0, 0, itTextIndex), "text index I in the table T",
       "Columns that are not CHAR, VARCHAR, or CLOB columns cannot be included in a text index"},
      {"word size 0", text_index([](TKDBIndex& i) { i.SetIndexedWordLength(0); }), "text index I in the table T",
       "The word size is below the minimum of 1"},
      {"word size 1025", text_index([](TKDBIndex& i) { i.SetIndexedWordLength(1025); }), "text index I in the table T",
       "The word size is above the maximum of 1024"},
      {"integer filter column",
       text_index([](TKDBIndex& i) { i.SetFilterTypeColumn(i.Table().Columns().Find("K")->ID()); }),
       "text index I in the table T", "The text filter type column must be a CHAR column"},
      // Key: presence byte + 2-byte length + 1,024 characters; two entries with count and duplicate pair.
      {"key larger than a page",
       indexed(TypeCharacter, 0, 1024, itIndex,
               [](TKDBBaseTable& t) { SetSettings(t, [](auto& s) { s.index_page_size = 2048; }); }),
       index, "The index page size is below the required of 2088"},
      {"BLOB in a key",
       [](TKDBBaseTable& t) {
         // A BLOB column is put into a unique key, which the constraint check refuses by the
         // column's name.
         t.AddColumn("Data", TypeLob);
         t.AddKeyConstraint("K", ctUnique, {"Data"});
       },
       "constraint K in the table T", "The BLOB column Data cannot be used in a constraint"},
      {"index page size 1000", settings([](auto& s) { s.index_page_size = 1000; }), table,
       "The index page size is below the minimum of 1024"},
      {"index page size 1028", settings([](auto& s) { s.index_page_size = 1028; }), table,
       "The index page size must be a multiple of 8"},
      {"BLOB block size 60", settings([](auto& s) { s.blob_block_size = 60; }), table,
       "The BLOB block size is below the minimum of 64"},
      {"publish block size 100", settings([](auto& s) { s.publish_block_size = 100; }), table,
       "The published updates log block size must be a multiple of 8"},
      {"row buffer 4000", settings([](auto& s) { s.max_row_buffer_size = 4000; }), table,
       "The row buffer size is below the minimum of 4096"},
      {"index buffer 8000", settings([](auto& s) { s.max_index_buffer_size = 8000; }), table,
       "The index buffer size is below the minimum of 8192"},
      {"BLOB buffer 100", settings([](auto& s) { s.max_blob_buffer_size = 100; }), table,
       "The BLOB buffer size is below the minimum of 4096"},
      {"publish buffer 100", settings([](auto& s) { s.max_publish_buffer_size = 100; }), table,
       "The published updates log buffer size is below the minimum of 4096"},
      {"publish compression 10", settings([](auto& s) { s.publish_compression = 10; }), table,
       "The compression 10 is invalid"},
  };
  // CreateTable must throw and leave no table T behind, so every case can use the same name.
  for (const TValidationCase& c : cases) {
    EXPECT_EQ(ErrorTextOf(kMetadata, [&] { Schema().CreateTable("T", c.prepare); }), Metadata(c.object, c.reason))
        << c.name;
    EXPECT_EQ(Schema().FindTable("T"), nullptr) << c.name;
  }
  // The limits themselves are accepted.
  Schema().CreateTable("T", [&](TKDBBaseTable& t) {
    // 1024 is the largest column length and the smallest index page size, the edges of the refused
    // cases above.
    t.AddColumn("C", TypeCharacter, 0, 1024);
    SetSettings(t, [](auto& s) { s.index_page_size = 1024; });
  });
}

TEST_F(CatalogTest, ConstraintsAndTriggersAreChecked) {
  TKDBBaseTable& items = CreateItems(Schema());
  TKDBBaseTable& orders = Schema().CreateTable("Orders", [](TKDBBaseTable& t) {
    t.AddColumn("ItemID", TypeInteger);
    t.AddColumn("Name", TypeCharacter, 0, 40);
  });
  // Name carries no primary or unique key in Items, so no candidate key matches it.
  EXPECT_EQ(ErrorTextOf(kMetadata, [&] { orders.AddForeignKey("FK_Name", {"Name"}, items, {"Name"}); }),
            Metadata("constraint FK_Name in the table Orders",
                     "No candidate keys exist in the Items table for the foreign key columns [Name]"));
  // The extra argument 7 is an action value the check refuses.
  EXPECT_EQ(ErrorTextOf(kMetadata, [&] { orders.AddForeignKey("FK_Item", {"ItemID"}, items, {"ID"}, 7); }),
            Metadata("constraint FK_Item in the table Orders",
                     "The constraint update or delete action is invalid or not supported"));
  TKDBConstraint& unique = items.AddKeyConstraint("U_Name", ctUnique, {"Name"});
  // Marks the constraint as stored, so the type change that follows is an alteration of a stored
  // constraint.
  catalog_.ResetAfterLoad();  // as a commit does
  // Validate is called directly because no add or create call runs the check here.
  unique.SetConstraintType(ctCheck);
  EXPECT_EQ(ErrorTextOf(kMetadata, [&] { unique.Validate(); }),
            Metadata("constraint U_Name in the table Items", "You cannot alter the constraint type"));
  // The type is set back so items keeps a valid unique key.
  unique.SetConstraintType(ctUnique);

  // Each call creates a trigger named Check with the given time and type, so validation runs for
  // it.
  const auto trigger = [&](int32_t time, int32_t type) {
    orders.Triggers().Create([&](TKDBTrigger& t) {
      t.SetName("Check");
      t.SetActionTime(time);
      t.SetActionType(type);
      t.SetBodyText("BEGIN END");
    });
  };
  // Action time 0 is refused.
  EXPECT_EQ(ErrorTextOf(kMetadata, [&] { trigger(0, tyInsert); }),
            Metadata("trigger Check in the table Orders", "The trigger action time is invalid"));
  // Action type 5 is refused.
  EXPECT_EQ(ErrorTextOf(kMetadata, [&] { trigger(taAfter, 5); }),
            Metadata("trigger Check in the table Orders", "The trigger action type is invalid"));
}

TEST_F(CatalogTest, NumbersAreTheLowestFreeAndRowSizeFollowsTheColumns) {
  for (const char* name : {"A", "B", "C"}) Schema().CreateTable(name, nullptr);
  Schema().CreateView("V", "SELECT * FROM A");
  // A, B and C take 1 to 3 and the view takes 4, so views and tables draw from one sequence of
  // numbers.
  EXPECT_EQ(Schema().FindView("V")->TableNumber(), 4);
  Schema().DropTableOrView("B");
  // Dropping B frees 2, which D takes; E then gets 5 because 1, 3 and 4 are still in use.
  EXPECT_EQ(Schema().CreateTable("D", nullptr).TableNumber(), 2);
  EXPECT_EQ(Schema().CreateTable("E", nullptr).TableNumber(), 5);
  for (const char* name : {"P", "Q"}) Schema().CreateProcedure(name, nullptr);
  Schema().DropRoutine("P", false);
  // P and Q took 1 and 2; with P dropped the function gets 1, so procedures and functions share
  // one sequence.
  EXPECT_EQ(Schema().CreateFunction("F", nullptr).RoutineNumber(), 1);

  TKDBBaseTable& table = Schema().CreateTable("Sizes", [](TKDBBaseTable& t) {
    t.AddColumn("Flag", TypeBoolean);                                 // 1 + 1
    t.AddColumn("Code", TypeCharacter, SubtypeFixed, 10);             // 1 + 10
    t.AddColumn("Text", TypeCharacter, SubtypeVarying, 20);           // 1 + 2 + 20
    t.AddColumn("Key", TypeCharacter, SubtypeGuid, 0);                // 1 + 38
    t.AddColumn("Note", TypeLob, SubtypeClob, 0);                     // 1 + 8
    t.AddColumn("Stamp", TypeTimestamp);                              // 1 + 8
    // The definition is copied from the new column, made computed and set back on it.
    TKDBColumnDefinition computed = t.AddColumn("Twice", TypeInteger).Definition();
    computed.computed = true;                                         // nothing
    computed.computed_expression = "Stamp";
    t.Columns().Find("Twice")->SetDefinition(computed);
  });
  // Row slot header 17, __RowID 1 + 4, the columns above 94: 116, rounded up to 120.
  EXPECT_EQ(table.RowSize(), 120);
}

TEST_F(CatalogTest, ReferencedObjectsCannotBeDropped) {
  TKDBBaseTable& items = CreateItems(Schema());
  items.AddIndex("ByVersion", {"Version"});
  Schema().CreateFunction("Twice", [](TKDBRoutine& f) {
    f.Parameters().Create([](TKDBRoutineParam& p) {
      p.SetName("X");
      p.SetType(TypeInteger);
    });
    f.Result().SetType(TypeInteger);
    f.SetBodyText("BEGIN RETURN X * 2; END");
  });
  // The view reads the columns Name and ID and calls the function, so it holds all three.
  Schema().CreateView("ItemNames", "SELECT Name, Twice(ID) AS Doubled FROM Items");
  TKDBBaseTable& orders = Schema().CreateTable("Orders", [&](TKDBBaseTable& t) {
    t.AddColumn("ItemID", TypeInteger);
    // Orders' foreign key holds the primary key PK_Items of Items.
    t.AddForeignKey("FK_Item", {"ItemID"}, items, {"ID"}, faCascade, faRestrict);
  });

  EXPECT_EQ(ErrorTextOf(201, [&] { Schema().DropTableOrView("Items"); }),
            "The table Items cannot be dropped because it is still referenced by the view ItemNames");
  EXPECT_EQ(ErrorTextOf(201, [&] { Schema().Rename(items, "Goods"); }),
            "The table Items cannot be renamed because it is still referenced by the view ItemNames");
  // The error names the object that holds the column: the view for Name, the index for Version.
  EXPECT_EQ(ErrorTextOf(201, [&] { items.DropColumn("Name"); }),
            "The column Name in the table Items cannot be dropped because it is still referenced by the view "
            "ItemNames");
  EXPECT_EQ(ErrorTextOf(201, [&] { items.DropColumn("Version"); }),
            "The column Version in the table Items cannot be dropped because it is still referenced by the index "
            "ByVersion in the table Items");
  EXPECT_EQ(ErrorTextOf(201, [&] { Schema().DropRoutine("Twice", true); }),
            "The function Twice cannot be dropped because it is still referenced by the view ItemNames");
  EXPECT_EQ(ErrorTextOf(201, [&] { items.DropConstraint("PK_Items"); }),
            "The constraint PK_Items in the table Items cannot be dropped because it is still referenced by the "
            "constraint FK_Item in the table Orders");
  // The key records its referrer by the IDs of the table and the constraint, not by names.
  const TKDBSourceConstraints& sources = items.PrimaryKey()->SourceConstraints();
  ASSERT_EQ(sources.Count(), 1);
  EXPECT_EQ(sources.At(0).SourceTable(), orders.ID());
  EXPECT_EQ(sources.At(0).SourceConstraint(), orders.Constraints().Find("FK_Item")->ID());

  // Once the referencing objects are gone the drops go through; a table's own members never hold it.
  items.DropIndex("ByVersion");
  items.DropColumn("Version");
  Schema().DropTableOrView("ItemNames");
  Schema().DropRoutine("Twice", true);
  orders.DropConstraint("FK_Item");
  EXPECT_EQ(items.PrimaryKey()->SourceConstraints().Count(), 0);
  // The name is refused although it differs from Orders only in case, so names are compared
  // without case.
  EXPECT_EQ(ErrorTextOf(400, [&] { Schema().Rename(items, "orders"); }), "The table orders already exists");
  Schema().Rename(items, "Goods");
  Schema().DropTableOrView("Goods");
  // After the rename and drop, the old name finds nothing.
  EXPECT_EQ(Schema().FindTable("Items"), nullptr);
}

TEST_F(CatalogTest, TablesAndViewsShareOneNamespaceAndTemporaryObjectsStayOutOfTheTree) {
  CreateItems(Schema());
  // A view cannot take the name of a table, with error 400 as for a duplicate.
  EXPECT_EQ(ErrorTextOf(400, [&] { Schema().CreateView("Items", "SELECT ID FROM Items"); }),
            "The view Items already exists");
  // Cleared here so the check below sees only what the temporary table does.
  catalog_.ClearModified();
  TKDBBaseTable& scratch = Schema().CreateTable("Scratch", [](TKDBBaseTable& t) { t.AddColumn("A", TypeInteger); },
                                                true);
  EXPECT_EQ(scratch.KindName(), "temporary table");
  // The columns of a temporary table are temporary as well.
  EXPECT_TRUE(scratch.Columns().Find("A")->Temporary());
  EXPECT_FALSE(catalog_.Modified());
}

}  // namespace
}  // namespace kdb::testing
