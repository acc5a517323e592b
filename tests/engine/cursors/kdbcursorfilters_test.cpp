// Cursor filters: the rows an expression filter passes and how each condition found them (index or
// row scan, which index, key counts and costs), partial compare and case-insensitive comparisons,
// navigation and counts over filtered cursors, rows changed through the cursor, the plan lines with
// their byte sizes, and the filter errors.
#include "cursors/kdbcursorfilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "cursors/kdblocalcursor.h"
#include "engine/local/sqlstatement_test_util.h"
#include "engine/test_errors.h"
#include "local/kdblocaldatabase.h"
#include "storage/kdbindex.h"
#include "tables/kdbtablemanagers.h"
#include "tables/kdbtablemgr.h"
#include "types/kdbcollation.h"

namespace kdb::testing {
namespace {

// Column numbers for Value(); the declared columns start at 1, because value 0 holds the row ID.
constexpr int32_t kID = 1;
constexpr int32_t kName = 2;
constexpr int32_t kQty = 3;
constexpr int32_t kCode = 4;

// People(ID Integer primary key, Name VarChar(40), Qty Integer, Code VarChar(10)) with the indexes
// IX_NameQty (Name, Qty), IX_Name (Name) and IX_CodeCI (Code, case-insensitive).
void PreparePeople(TKDBBaseTable& table) {
  table.AddColumn("ID", TypeInteger);
  table.AddColumn("Name", TypeCharacter, SubtypeVarying, 40);
  table.AddColumn("Qty", TypeInteger);
  table.AddColumn("Code", TypeCharacter, SubtypeVarying, 10);
  table.AddKeyConstraint("PK_People", ctPrimaryKey, {"ID"});
}

// One row to insert; a null name or code leaves that column NULL.
struct Person {
  int32_t id;
  const char* name;  // null: NULL
  int32_t qty;
  const char* code;
};

// Inserted in ID order, so each row number equals the ID. John, Jo, Joan and Jo* share the prefix
// "Jo"; jo differs from Jo only in case; Jo* holds a literal star; ID 5 has a NULL name and code.
const std::vector<Person> kPeople{{1, "John", 5, "abc"}, {2, "Jo", 3, "ABC"},  {3, "Joan", 8, "aXbz"},
                                  {4, "Mary", 1, "abd"}, {5, nullptr, 4, nullptr}, {6, "jo", 7, "xyz"},
                                  {7, "Jo*", 2, "ab"}};

// Each test starts with Sales open, People created with its three indexes, one cursor open on it,
// and the seven people inserted through that cursor.
class CursorFilterTest : public SqlStatementTest {
 protected:
  CursorFilterTest() {
    Run("CREATE DATABASE Sales PATH 'sales'");
    sales_ = &dynamic_cast<TKDBLocalDatabaseManager&>(*sql_.OpenDatabase("Sales", false));
    sales_->CreateTable("People", PreparePeople);
    sales_->CreateIndex("People", "IX_NameQty", {"Name", "Qty"});
    sales_->CreateIndex("People", "IX_Name", {"Name"});
    // IX_CodeCI stops taking its collation from the column and compares case-insensitively, so a
    // case-folded condition on Code can use it.
    sales_->CreateIndex("People", "IX_CodeCI", {"Code"}, [](TKDBIndex& index) {
      index.Columns().At(0).SetCollationFromColumn(false);
      index.Columns().At(0).SetCollation(kCollationCaseInsensitive);
    });
    cursor_ = &TKDBLocalCursor::Open(*sales_, "People", false);
    for (const Person& person : kPeople) Insert(person);
  }

  // The insert goes through the cursor. The name and code are set only when present; otherwise
  // they stay NULL after InitializeRow.
  void Insert(const Person& person) {
    cursor_->InitializeRow();
    cursor_->Value(kID).SetInteger(person.id);
    if (person.name != nullptr) cursor_->Value(kName).SetString(person.name);
    cursor_->Value(kQty).SetInteger(person.qty);
    if (person.code != nullptr) cursor_->Value(kCode).SetString(person.code);
    cursor_->InsertRow();
  }
  TKDBTableManager& Table() { return sales_->TableManagers().Open("People"); }
  // Returns the position in the table layout's index list, which is the number SetActiveIndex
  // takes; a missing index fails the test and gives -1.
  int32_t IndexNamed(const std::string& name) {
    const auto& indexes = Table().Layout().indexes;
    for (size_t i = 0; i < indexes.size(); ++i) {
      if (indexes[i].name == name) return static_cast<int32_t>(i);
    }
    ADD_FAILURE() << "no index " << name;
    return -1;
  }
  // The name of the primary key's index: the one over ID alone.
  std::string PrimaryIndex() {
    for (const TKDBStoredIndex& index : Table().Layout().indexes) {
      if (index.columns.size() == 1 && index.columns.front().column == kID) return index.name;
    }
    ADD_FAILURE() << "no primary index";
    return "";
  }
  // The IDs of the rows the cursor shows, forwards or backwards, in its current order.
  std::vector<int32_t> Walk(bool forward) {
    std::vector<int32_t> ids;
    for (bool on = forward ? cursor_->First() : cursor_->Last(); on; on = forward ? cursor_->Next() : cursor_->Prior()) {
      ids.push_back(cursor_->Value(kID).GetInteger());
    }
    return ids;
  }
  // Sorting makes the comparison independent of the cursor's order.
  std::vector<int32_t> SortedIDs() {
    std::vector<int32_t> ids = Walk(true);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  TKDBLocalDatabaseManager* sales_ = nullptr;
  TKDBLocalCursor* cursor_ = nullptr;
};

TEST_F(CursorFilterTest, FindsTheRowsThroughTheAccessPathOfEachCondition) {
  const std::string pk = PrimaryIndex();
  const std::string hint_name = "Hint: Create index(es) (People) on column(s) Name for possible better performance";
  const std::string hint_qty = "Hint: Create index(es) (People) on column(s) Qty for possible better performance";
  // The three options are, as the cases below use them, partial compare, case-insensitive
  // comparison and cost estimates.
  const TKDBFilterOptions plain;
  const TKDBFilterOptions partial{true, false, false};
  const TKDBFilterOptions folded{false, true, false};
  struct Case {
    std::string text;
    TKDBFilterOptions options;
    std::vector<int32_t> ids;
    std::vector<std::string> plan;
  };
  // Worked examples: partial "Jo*" compares the 2 characters before the star, so it matches John,
  // Jo, Joan and Jo* (1, 2, 3, 7) but not jo; "<> 'Jo*'" then leaves Mary and jo, and the NULL
  // name passes neither. Qty BETWEEN 3 AND 5 matches Qty 5, 3 and 4, which are IDs 1, 2 and 5. A
  // row scan on a column without an index adds a hint line, but "Name = NULL" and "Qty = 2.5" get
  // none.
  const std::vector<Case> cases{
      // Partial compare: the characters before "*"; "*" alone is IS NOT NULL; the fewest-column index.
      {"Name = 'Jo*'", partial, {1, 2, 3, 7}, {"Partial length match on 2 char(s) Index scan (People.IX_Name)"}},
      {"Name = 'Jo*'", plain, {7}, {"Index scan (People.IX_Name)"}},
      {"Name = '*'", partial, {1, 2, 3, 4, 6, 7}, {"Index scan (People.IX_Name)"}},
      {"Name <> 'Jo*'", partial, {4, 6}, {"Partial length match on 2 char(s) Index scan (People.IX_Name)"}},
      // A case-insensitive comparison cannot use a case-sensitive index, and still finds every case.
      {"Name = 'jo'", folded, {2, 6}, {"Row scan (People)", hint_name}},
      {"Name = 'jo'", plain, {6}, {"Index scan (People.IX_Name)"}},
      {"Code = 'ABC'", folded, {1, 2}, {"Index scan (People.IX_CodeCI)"}},
      {"Code = 'ABC'", plain, {2}, {"Row scan (People)", "Hint: Create index(es) (People) on column(s) Code for "
                                                           "possible better performance"}},
      // LIKE: a prefix range only for a pattern whose only "%" end it and that has no "_".
      {"Name LIKE 'Jo%'", plain, {1, 2, 3, 7}, {"Partial length match on 2 char(s) Index scan (People.IX_Name)"}},
      {"Name LIKE 'J_a%'", plain, {3}, {"Row scan (People)"}},
      {"Name LIKE '%o%'", plain, {1, 2, 3, 6, 7}, {"Row scan (People)"}},
      // Ranges, lists, NULL tests, ORs and ANDs; index scans come before row scans in an AND.
      {"Qty BETWEEN 3 AND 5", plain, {1, 2, 5}, {"Row scan (People)", hint_qty}},
      {"ID BETWEEN 2 AND 4", plain, {2, 3, 4}, {"Index scan (People." + pk + ")"}},
      {"ID IN (2, 4, 9, 2)", plain, {2, 4}, {"Index scan (People." + pk + ")"}},
      {"ID < 3", plain, {1, 2}, {"Index scan (People." + pk + ")"}},
      {"6 <= ID", plain, {6, 7}, {"Index scan (People." + pk + ")"}},
      {"Name > 'Jo*'", plain, {1, 3, 4, 6}, {"Index scan (People.IX_Name)"}},
      {"Name <> 'Jo'", plain, {1, 3, 4, 6, 7}, {"Index scan (People.IX_Name)"}},
      {"Name IS NULL OR ID > 5", plain, {5, 6, 7},
       {"Index scan (People.IX_Name)", "Index scan (People." + pk + ")"}},
      {"Qty < 5 AND ID >= 2", plain, {2, 4, 5, 7}, {"Index scan (People." + pk + ")", "Row scan (People)", hint_qty}},
      {"Qty + 1 > 5 AND (Name = 'John' OR Code = 'xyz')", plain, {1, 6},
       {"Row scan (People)", "Index scan (People.IX_Name)", "Row scan (People)",
        "Hint: Create index(es) (People) on column(s) Code for possible better performance"}},
      {"Name = NULL", plain, {}, {"Row scan (People)"}},
      // A value the column's type would change is compared as written, row by row.
      {"Qty = 2.5", plain, {}, {"Row scan (People)"}},
      {"Qty = 2.0", plain, {7}, {"Row scan (People)", hint_qty}},
  };
  // Each case creates its filter, activates it, checks the passing rows, the count and the plan
  // without costs, and drops it again, so every case starts from an unfiltered cursor.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const int32_t filter = cursor_->CreateFilter(c.text, c.options);
    cursor_->ActivateFilter(filter);
    EXPECT_EQ(SortedIDs(), c.ids);
    EXPECT_EQ(cursor_->RowCount(), static_cast<int64_t>(c.ids.size()));
    EXPECT_EQ(cursor_->FilterPlan(filter, false), c.plan);
    cursor_->DropFilter(filter);
  }
  // Once the last filter is dropped, all seven rows show again.
  EXPECT_EQ(cursor_->RowCount(), 7);
}

TEST_F(CursorFilterTest, NavigatesAndCountsOnlyTheRowsThatPass) {
  const int32_t filter = cursor_->CreateFilter("Name = 'Jo*'", {true, false, false});
  EXPECT_FALSE(cursor_->State().filtered);  // created inactive
  cursor_->ActivateFilter(filter);
  EXPECT_EQ(cursor_->Value(kID).GetInteger(), 1);  // activation goes to the first row that passes
  // Without an active index the rows come in row-number order, which here is ID order.
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{1, 2, 3, 7}));
  EXPECT_EQ(Walk(false), (std::vector<int32_t>{7, 3, 2, 1}));
  cursor_->SetActiveIndex(IndexNamed("IX_Name"));
  // In IX_Name order "Jo" comes before "Jo*", and "Jo*" before "Joan" and "John".
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{2, 7, 3, 1}));
  EXPECT_EQ(Walk(false), (std::vector<int32_t>{1, 3, 7, 2}));
  // Sequence numbers count only the rows that pass: the third passing name in IX_Name order is
  // Joan.
  ASSERT_TRUE(cursor_->SetToSequenceNumber(3));
  EXPECT_EQ(cursor_->Value(kID).GetInteger(), 3);
  EXPECT_EQ(cursor_->SequenceNumber(), 3);
  EXPECT_FALSE(cursor_->SetToRowNumber(4));  // Mary: filtered out, the cursor stays
  EXPECT_EQ(cursor_->Value(kID).GetInteger(), 3);
  // row_count counts the rows that pass; total_row_count counts every row in the table.
  const TKDBCursorState state = cursor_->State();
  EXPECT_TRUE(state.filtered);
  EXPECT_EQ(state.row_count, 4);
  EXPECT_EQ(state.total_row_count, 7);

  // A second active filter narrows the rows to those both pass; the range counts with them.
  const int32_t small = cursor_->CreateFilter("Qty < 6", {});
  cursor_->ActivateFilter(small);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{2, 7, 1}));
  TKDBContainedValue from(Table().Layout().columns[kName].type);
  from.SetString("Jo*");
  // A range starting at "Jo*" with no end on IX_Name leaves out Jo, which sorts before it.
  cursor_->SetRange({&from}, {});
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{7, 1}));
  EXPECT_EQ(cursor_->RowCount(), 2);
  // The range is cancelled, so the inserts below are tested against the two filters alone.
  cursor_->CancelRange();

  // Rows written through the cursor are tested again: a new row that passes shows, one changed so that
  // it fails no longer does.
  Insert({8, "Jolene", 2, "q"});
  Insert({9, "Zed", 2, "q"});
  // Jolene sorts after John, because "h" comes before "l".
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{2, 7, 1, 8}));
  // The first passing row in IX_Name order is Jo, ID 2.
  ASSERT_TRUE(cursor_->First());
  cursor_->Value(kQty).SetInteger(9);
  cursor_->UpdateRow();  // ID 2 now fails Qty < 6
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{7, 1, 8}));

  // Only the partial filter is left, so Joan shows again.
  cursor_->DeactivateFilter(small);
  EXPECT_EQ(Walk(true), (std::vector<int32_t>{2, 7, 3, 1, 8}));
  cursor_->DropFilter(filter);
  // Nine rows: the seven people plus the two inserted here.
  EXPECT_EQ(cursor_->RowCount(), 9);
  EXPECT_FALSE(cursor_->State().filtered);
}

TEST_F(CursorFilterTest, AnExactKeySearchFindsNoRowThatTheFiltersLeaveOut) {
  // The search keys below are values of IX_Name, so that index is made active first.
  cursor_->SetActiveIndex(IndexNamed("IX_Name"));
  cursor_->ActivateFilter(cursor_->CreateFilter("Qty < 6", {}));  // Joan (8) and jo (7) fail
  TKDBContainedValue name(Table().Layout().columns[kName].type);
  ASSERT_TRUE(cursor_->First());
  const int32_t before = cursor_->Value(kID).GetInteger();
  name.SetString("Joan");
  // Joan is in the index but fails the filter, so an exact search does not find her.
  EXPECT_FALSE(cursor_->FindRowByKey({&name}, false));
  EXPECT_EQ(cursor_->Value(kID).GetInteger(), before) << "a failed search leaves the cursor where it was";
  // A nearest search moves past the filtered-out key to a row that passes.
  ASSERT_TRUE(cursor_->FindRowByKey({&name}, true));
  EXPECT_NE(cursor_->Value(kName).GetString(), "Joan") << "the nearest passing row";
  name.SetString("John");
  // John passes Qty < 6 (Qty 5), so the exact search lands on ID 1.
  ASSERT_TRUE(cursor_->FindRowByKey({&name}, false));
  EXPECT_EQ(cursor_->Value(kID).GetInteger(), 1);
}

TEST_F(CursorFilterTest, RefreshEvaluatesTheActiveFiltersAgain) {
  cursor_->ActivateFilter(cursor_->CreateFilter("Qty > 6", {}));
  EXPECT_EQ(SortedIDs(), (std::vector<int32_t>{3, 6}));
  // The change is made through a second cursor, so the first cursor shows it only after Refresh.
  TKDBLocalCursor& other = TKDBLocalCursor::Open(*sales_, "People", false);
  ASSERT_TRUE(other.SetToRowNumber(1));
  // Row 1 is John, Qty 5; 10 now passes Qty > 6.
  other.Value(kQty).SetInteger(10);
  other.UpdateRow();
  cursor_->Refresh();
  EXPECT_EQ(SortedIDs(), (std::vector<int32_t>{1, 3, 6}));
}

TEST_F(CursorFilterTest, ACatalogChangeCompilesTheFiltersAgain) {
  const int32_t filter = cursor_->CreateFilter("Qty BETWEEN 3 AND 5", {});
  cursor_->ActivateFilter(filter);
  // Before IX_Qty exists, the Qty condition has no index to use.
  EXPECT_EQ(cursor_->FilterPlan(filter, false).front(), "Row scan (People)");
  // Creating the index makes the filter compile again when it is next used, and this time the
  // condition becomes an index scan.
  sales_->CreateIndex("People", "IX_Qty", {"Qty"});
  EXPECT_EQ(SortedIDs(), (std::vector<int32_t>{1, 2, 5}));
  EXPECT_EQ(cursor_->FilterPlan(filter, false), (std::vector<std::string>{"Index scan (People.IX_Qty)"}));
}

TEST_F(CursorFilterTest, CostsGiveUpAnIndexScanThatReadsMoreThanTheCandidateRows) {
  // Enough names to fill several leaf pages of IX_Name.
  for (int32_t id = 100; id < 700; ++id) Insert({id, "Name padded to take room in the key", id % 10, "z"});
  const std::string pk = PrimaryIndex();
  const std::string text = "Name >= 'A' AND ID = 4";
  TKDBTableManager& table = Table();
  const TKDBIndexHeader& header = table.Indexes().Header(IndexNamed("IX_Name"));
  ASSERT_GE(header.leaf_pages, 2);
  const int64_t row_size = table.Rows().RowSize();
  const int64_t page = table.Layout().index_page_size;
  // 6 distinct non-NULL names among the seven people, plus the 600 padded rows.
  const int64_t name_keys = 606;  // every name but the NULL
  // The average number of keys per leaf page. The name cost is the number of pages the 606 keys
  // need, rounded up, times the page size; with 100 keys per page that would be 7 pages.
  const int64_t per_page = header.leaf_keys / header.leaf_pages;
  const int64_t name_cost = (name_keys + per_page - 1) / per_page * page;

  // With costs, the primary index finds one key. Its single row is cheaper to test by a row scan
  // than a full IX_Name scan, so that scan is dropped in favour of a row scan costed at one row.
  const int32_t costed = cursor_->CreateFilter(text, {false, false, true});
  cursor_->ActivateFilter(costed);
  EXPECT_EQ(SortedIDs(), (std::vector<int32_t>{4}));
  EXPECT_EQ(cursor_->FilterPlan(costed, true),
            (std::vector<std::string>{
                "Index scan (People." + pk + "): 1 keys, " + FormatByteSize(page) + " estimated cost",
                "Row scan with one or more index scans eliminated due to cost (People): 1 rows, " +
                    FormatByteSize(row_size) + " estimated cost"}));
  // The plan without costs keeps the same lines but leaves out the key counts and byte sizes.
  EXPECT_EQ(cursor_->FilterPlan(costed, false),
            (std::vector<std::string>{"Index scan (People." + pk + ")",
                                      "Row scan with one or more index scans eliminated due to cost (People)"}));
  cursor_->DropFilter(costed);

  // Without costs both conditions keep their index scans, in the order written.
  const int32_t uncosted = cursor_->CreateFilter(text, {});
  cursor_->ActivateFilter(uncosted);
  EXPECT_EQ(SortedIDs(), (std::vector<int32_t>{4}));
  EXPECT_EQ(cursor_->FilterPlan(uncosted, true),
            (std::vector<std::string>{
                "Index scan (People.IX_Name): 606 keys, " + FormatByteSize(name_cost) + " estimated cost",
                "Index scan (People." + pk + "): 1 keys, " + FormatByteSize(page) + " estimated cost"}));
}

// Units step by 1024 and trailing zeros are dropped: 1536/1024 gives 1.5KB, 1234567/1048576 is
// about 1.177 and rounds to 1.18MB, and 9<<29 is 4.5 times 2^30. TB is the largest unit, so 2^50
// shows as 1024TB.
TEST(AccessPlanTest, WritesByteSizesInUnitsOf1024WithAtMostTwoDecimals) {
  const std::vector<std::pair<int64_t, std::string>> cases{
      {0, "0B"},
      {1023, "1023B"},
      {1024, "1KB"},
      {1536, "1.5KB"},
      {1234567, "1.18MB"},
      {int64_t{9} << 29, "4.5GB"},
      {int64_t{5} << 40, "5TB"},
      {int64_t{1} << 50, "1024TB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatByteSize(bytes), text) << bytes;
}

// Filter errors use code 1001, and the message names the reason in parentheses.
TEST_F(CursorFilterTest, RaisesFilterErrors) {
  const auto filter_error = [](const std::string& reason) {
    return std::make_pair(1001, "A filter error occurred (" + reason + ")");
  };
  // A misspelt column name fails with a message that mentions the filter expression.
  const auto unknown = ErrorOf([&] { cursor_->CreateFilter("Nmae = 1", {}); });
  EXPECT_EQ(unknown.first, 1001);
  EXPECT_NE(unknown.second.find("filter expression"), std::string::npos) << unknown.second;
  EXPECT_EQ(ErrorOf([&] { cursor_->CreateFilter("Qty + 1", {}); }),
            filter_error("The filter expression must be a condition"));
  EXPECT_EQ(ErrorOf([&] { cursor_->CreateFilter("Name = ", {}); }).first, 1001);
  const int32_t filter = cursor_->CreateFilter("Qty > 1", {});
  cursor_->DropFilter(filter);
  // A filter that was already dropped, and the handles 99 and -1 that were never created, all
  // report "Filter not found".
  for (const auto& use : std::vector<std::function<void()>>{[&] { cursor_->DropFilter(filter); },
                                                             [&] { cursor_->ActivateFilter(filter); },
                                                             [&] { cursor_->DeactivateFilter(99); },
                                                             [&] { cursor_->FilterPlan(-1, false); }}) {
    EXPECT_EQ(ErrorOf(use), filter_error("Filter not found"));
  }
  EXPECT_EQ(cursor_->RowCount(), 7);  // nothing became active
}

}  // namespace
}  // namespace kdb::testing
