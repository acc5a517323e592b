// TKDBQuerySources: the FROM sources of an insensitive query and the generation of its rows.
//
// The first source drives (for inner joins the optimizer, TKDBJoinOptimizer, may choose another
// order unless NOJOINOPTIMIZE is given); each further one is joined by its join condition: INNER JOIN and a comma
// are inner joins, LEFT [OUTER] JOIN keeps the rows before it that find no partner (the joined
// table's columns NULL), and a RIGHT [OUTER] JOIN as the first join is the left join of its two
// tables in swapped order. The WHERE condition is split at its top-level ANDs: a conjunct that reads
// one table only (one that no outer join can make NULL) is applied first as that table's filter,
// through its indexes; a conjunct of several inner-joined tables joins the latest of them; the rest
// is tested on each generated row. For every row of the tables before it, a joined table's rows are
// found through its condition's access path (an index lookup when an index answers it, the other
// tables' current values counting as fixed), within its own filter.
//
// Column references read the current row of their table (found by the table's correlation name).
// Every generated row that passes is handed to the consumer; the progress callback is asked as rows
// are read and stops the generation when it asks to. Not thread-safe: one query run at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "query/kdbqueryeval.h"
#include "query/kdbqueryplan.h"
#include "sql/kdbexpr.h"
#include "types/kdbvalue.h"

namespace kdb {

class TKDBExprEvaluator;
class TKDBLocalCursor;
class TKDBLocalDatabaseManager;
class TKDBLocalSessionManager;
class TKDBRowsetRowValues;
class TKDBTableManager;
class TKDBView;

class TKDBQuerySources {
 public:
  // The sources of the query `query` of the run's own compiled tree `root` (restructured here);
  // `compile` gives each table filter its own copy; `outer` binds a sub-query's references to its
  // enclosing queries (null for a statement's own query). A derived table runs here, with `params`,
  // and a view through its TKDBViewQueryManager, into a result table that the sources read like a
  // table and drop with themselves.
  // requires: CheckSupported passed; everything outlives the sources.
  TKDBQuerySources(const TKDBQueryContext& context, TKDBExprToken& root, TKDBExprToken& query,
                   TKDBCompileQuery compile, TKDBQueryEvaluator::TColumnLookup outer,
                   const std::vector<TKDBValue*>& params);
  ~TKDBQuerySources();
  TKDBQuerySources(const TKDBQuerySources&) = delete;
  TKDBQuerySources& operator=(const TKDBQuerySources&) = delete;

  // The value column reference `node` reads (null when no source has the column).
  TKDBValue* Lookup(const TKDBExprToken& node);
  // The source and column `node` names, as (source, layout column); (-1, -1) for anything else.
  std::pair<int32_t, int32_t> ColumnOf(const TKDBExprToken& node) const;
  // Source `source`'s columns as "*" shows them (all but the hidden row ID), with their names and
  // types; they count as read.
  std::vector<std::pair<std::string, TKDBTypeDescriptor>> WildcardColumns(int32_t source);
  // The sources a select list's "*" (qualified by `correlation`, or all of them) stands for.
  std::vector<int32_t> WildcardSources(const std::string& correlation) const;
  // The value source `source`'s column `column` is read into.
  TKDBValue* Value(int32_t source, int32_t column) const;
  // The values read for the current row, per source, for the groups to keep.
  std::vector<TKDBValue*> ReadValues() const;

  // Binds the join and row conditions with `evaluator`, opens the sources with their filters and
  // hands every generated row to `consume` until it returns false; false when the progress callback
  // or the consumer stopped it.
  bool Generate(TKDBExprEvaluator& evaluator, TKDBLocalSessionManager& session, const std::function<bool()>& consume,
                const std::vector<TKDBValue*>& params);
  // The plan's source, filter and join lines of the generation.
  void AddPlan(TKDBQueryPlan& plan) const;

 private:
  struct Source;

  void OpenSources(const std::vector<TKDBValue*>& params);
  // The view `name` names (null for a table).
  const TKDBView* View(const std::string& name) const;
  void CloseSources();
  // Sorts the WHERE condition's conjuncts into table filters, join conditions and row conditions.
  void SplitWhere();
  // Each joined table's condition: its ON condition and the WHERE conjuncts that join it, as one AND.
  void MakeJoinConditions();
  // Whether `conjunct` compares the first column of an index of source `table` with values of other
  // sources only.
  bool IndexedFor(TKDBExprToken& conjunct, int32_t table) const;
  int32_t SourceNamed(const std::string& correlation) const;
  std::vector<int32_t> Referenced(TKDBExprToken& node) const;
  void OpenFilters(const std::vector<TKDBValue*>& params);
  bool Join(size_t source);
  bool Produce();
  void Copy(Source& source);

  const TKDBQueryContext& context_;
  TKDBLocalDatabaseManager& database_;
  TKDBExprToken& root_;
  TKDBExprToken& query_;
  const std::string& sql_;
  TKDBCompileQuery compile_;
  TKDBQueryEvaluator::TColumnLookup outer_;
  std::vector<std::unique_ptr<Source>> sources_;
  std::vector<TKDBExprToken*> conjuncts_;   // the WHERE condition's, in written order
  std::vector<int32_t> pushed_;             // per conjunct: the source it filters, else -1
  std::vector<TKDBExprToken*> residual_;    // tested on generated rows
  std::vector<std::string> residual_texts_;
  TKDBExprEvaluator* evaluator_ = nullptr;
  TKDBLocalSessionManager* session_ = nullptr;
  const std::function<bool()>* consume_ = nullptr;
  int32_t percent_ = 0;
  int32_t optimizer_ = kOuterJoinOrder;  // what the join optimizer did (TKDBQueryPlan)
};

}  // namespace kdb
