// TKDBQueryPlan: the text of a query's execution plan, built while the query runs.
//
// The plan has a heading, the query as entered, the source tables with their row counts, what the
// result set was (sensitive or insensitive, one row or more, the index that ordered a sensitive
// result), the filter conditions applied to each table with how each condition found its rows, and a
// closing line with the rows returned and the seconds taken (or that the execution was aborted).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kdb {

class TKDBExprToken;

// What the join optimizer did.
inline constexpr int32_t kOuterJoinOrder = -1;  // outer joins keep their order: it did not run
inline constexpr int32_t kNotOptimized = 0;     // NOJOINOPTIMIZE
inline constexpr int32_t kAlreadyOptimal = 1;
inline constexpr int32_t kReordered = 2;

class TKDBQueryPlan {
 public:
  struct Source {
    std::string name;
    std::string alias;
    int64_t rows = 0;
  };
  struct Filter {
    std::string table;
    std::string condition;            // as written
    std::vector<std::string> lines;   // how each condition found its rows
  };

  std::string sql;
  std::vector<Source> sources;
  bool sensitive = false;
  bool one_row = false;
  std::string order_index;  // sensitive results: the index that orders them ("" for natural order)
  std::vector<Filter> filters;
  std::vector<std::string> row_conditions;  // tested on each generated row, as written
  struct Join {
    std::string table;
    std::string to_table;
    std::string kind;  // "inner join", "left outer join", "right outer join"
    std::string condition;
    std::vector<std::string> lines;
  };
  std::string driver;  // with joins: the table that drove them
  std::vector<Join> joins;
  int32_t join_optimizer = kOuterJoinOrder;
  std::vector<std::string> join_order;  // the tables in the order the optimizer chose
  int64_t rows = 0;
  int64_t milliseconds = 0;
  bool aborted = false;

  std::string Text() const;
};

// The text of `node` (a part of the query `query`) as written in `sql`: from its first token up to the
// first token of the query after it, without trailing blanks, keywords and ";".
std::string WrittenText(const std::string& sql, TKDBExprToken& query, TKDBExprToken& node);

// "1.234": milliseconds as seconds with up to three decimals, trailing zeros dropped.
std::string PlanSeconds(int64_t milliseconds);

}  // namespace kdb
