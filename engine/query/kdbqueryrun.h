// The run of an insensitive query (TKDBQueryManager::Run): reads the source rows that pass the WHERE
// condition once, groups them when the query asks for it, and writes the result rows into the result
// table. Private to the query manager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "query/kdbquerymgr.h"
#include "query/kdbqueryresult.h"
#include "types/kdbvalue.h"

namespace kdb {

class TKDBExprToken;
class TKDBQueryEvaluator;
class TKDBQueryGroups;
struct TKDBTableStorageLayout;

// The layout column a column reference names (by name; the wildcard and other nodes: -1).
int32_t LayoutColumnOf(const TKDBTableStorageLayout& layout, const TKDBExprToken& node);

class TKDBQueryManager::Run {
 public:
  Run(TKDBQueryManager& owner, const TKDBParamValues& params);
  ~Run();

  // Fills the owner's result table; returns its read-only cursor.
  TKDBLocalCursor& Fill();
  bool Aborted() const { return aborted_; }
  int64_t Rows() const { return rows_; }

  // Whether the query's select list or HAVING holds an aggregate.
  static bool Aggregates(const TKDBExprToken& query);

 private:
  // A result column: an expression, or a source column as it is ("*").
  struct Output {
    TKDBExprToken* expression = nullptr;
    int32_t column = -1;
  };

  void MakeOutputs(std::vector<TKDBResultColumn>& columns);
  std::vector<TKDBResultOrder> MakeOrder(std::vector<TKDBResultColumn>& columns);
  TKDBValue* Lookup(const std::string& name);
  void Scan();
  void Emit();
  void KeepRange();

  TKDBQueryManager& owner_;
  TKDBExprToken& query_;
  std::vector<TKDBValue*> params_;
  const TKDBExprToken* source_ = nullptr;
  TKDBTableManager* table_ = nullptr;
  // One value per column of the source table; those the query reads are filled for every row.
  std::vector<std::unique_ptr<TKDBContainedValue>> row_;
  std::vector<bool> used_;
  std::unique_ptr<TKDBQueryEvaluator> evaluator_;
  std::vector<Output> outputs_;
  std::unique_ptr<TKDBQueryGroups> groups_;
  std::shared_ptr<TKDBQueryResultTableManager> result_;
  bool aborted_ = false;
  int64_t rows_ = 0;
};

}  // namespace kdb
