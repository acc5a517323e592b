// Parses every statement of corpus/product.sql, the statement forms the product's configurator sends
// (its queries, tables, indexes, column upgrades, triggers, procedures, backup, restore and table
// maintenance), and names the line of each statement that does not parse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/test_errors.h"
#include "sql/kdbparser.h"
#include "sql/kdbsqlsplit.h"

namespace kdb {
namespace {

using testing::ErrorOf;

std::string ReadCorpus(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(KDB_TEST_SOURCE_DIR) / "engine" / "sql" / "corpus" / name;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ParseCorpusTest, EveryStatementOfTheProductParses) {
  const std::string text = ReadCorpus("product.sql");
  ASSERT_FALSE(text.empty()) << "corpus/product.sql cannot be read";
  std::vector<TKDBSQLPiece> pieces;
  const auto split_error = ErrorOf([&] { SplitSQLText(text, &pieces); });
  ASSERT_EQ(split_error.second, "");
  std::set<int> codes;  // statement codes seen, to show that the corpus reached every kind below
  for (const TKDBSQLPiece& piece : pieces) {
    TKDBExprParser parser(piece.text, "SQL");
    parser.Lexer().SetOrigin(piece.line, piece.column);
    const auto error = ErrorOf([&] { codes.insert(parser.ParseStatement(cfStatementDefault)->Code()); });
    EXPECT_EQ(error.second, "") << "product.sql line " << piece.line << " does not parse";
  }
  for (uint8_t code : {scSelect, scInsert, scCreate, scAlter, scDrop, scBackup, scRestoreDatabase, scRepairTable,
                       scOptimizeTable, scVerifyTable}) {
    EXPECT_TRUE(codes.count(code) == 1) << "no statement with code " << int{code} << " parsed";
  }
}

}  // namespace
}  // namespace kdb
