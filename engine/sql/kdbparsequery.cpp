// Queries and data changes: SELECT (also TABLE name), INSERT, UPDATE and DELETE.
//
// Tree shapes (child indexes named kQuery*, kSelect*, kInsert*, kUpdate* and kDelete* in
// TKDBExprParser):
//   SELECT statement   (stmt:248 query)
//   query (39)         children at the kQuery* indexes of TKDBExprParser; a set operation is a clause
//                      UNION/EXCEPT/INTERSECT [ALL] holding the next member, so a chain nests to the
//                      right; ORDER BY, RANGE and the join options belong to the chain's head.
//   FROM clause        source {join} {comma-marker {join}}: a join is a clause INNER/LEFT/RIGHT with
//                      [source, condition]; a comma is kind 30 holding [source].
//   INSERT             (stmt:233 table columns|- values-clause|query)
//   UPDATE             (stmt:252 table assignments-clause where|-), an assignment is "=" [column, value]
//   DELETE             (stmt:220 table where|-)
#include <utility>

#include "frame/kdbstring.h"
#include "sql/kdbparser.h"
#include "sql/kdbtokens.h"

namespace kdb {

namespace {

// What the expressions of each clause may use beyond what the statement permits.
TKDBParseFlags ConditionFlags(TKDBParseFlags flags) { return flags & ~(cfAggregates | cfWildcard | cfInto | cfRange); }
TKDBParseFlags AggregateFlags(TKDBParseFlags flags) {
  return (flags | cfAggregates) & ~(cfWildcard | cfInto | cfRange);
}

}  // namespace

TKDBExprTokenPtr TKDBExprParser::ParseSelectStatement(TKDBParseFlags flags) {
  TKDBExprTokenPtr statement = NewToken(nkStatement, scSelect);
  statement->Add(ParseQueryExpression(flags));
  return statement;
}

// Parentheses recurse, so any number of nested pairs yields one query node with the parenthesised
// flag set. The ORDER BY and RANGE tail is parsed inside the parentheses. Tokens after the closing
// parenthesis, such as UNION or ORDER BY, are left for the caller.
TKDBExprTokenPtr TKDBExprParser::ParseQueryExpression(TKDBParseFlags flags) {
  TDepthGuard guard(*this);
  if (lexer_.IsKind('(')) {
    lexer_.NextToken();
    TKDBExprTokenPtr query = ParseQueryExpression(flags);
    lexer_.Consume(')');
    query->SetParenthesised(true);
    return query;
  }
  return ParseQuerySpecification(flags, true);
}

// chain_head is true only for the first member of a set-operation chain. Members after UNION,
// EXCEPT or INTERSECT are parsed with false, so only the head takes the ORDER BY, RANGE and
// join-option tail.
TKDBExprTokenPtr TKDBExprParser::ParseQuerySpecification(TKDBParseFlags flags, bool chain_head) {
  TDepthGuard guard(*this);
  TKDBExprTokenPtr query = NewToken(nkQuerySpecification);
  // Setting the last slot creates every kQuery* slot at once, so SetChild by index works in any
  // order and an absent clause reads as null.
  query->SetChild(kQueryChildCount - 1, nullptr);
  if (lexer_.IsWord("TABLE")) {
    // TABLE name is SELECT * FROM name.
    TKDBExprTokenPtr list = NewToken(nkClause);
    // NewToken takes its position from the current token, so the item sits at TABLE and the
    // wildcard column, made after NextToken, sits at the table name.
    TKDBExprTokenPtr item = NewToken(nkSelectItem);
    lexer_.NextToken();
    TKDBExprTokenPtr wildcard = NewToken(nkColumn);
    wildcard->SetName("*");
    item->Add(std::move(wildcard));
    list->Add(std::move(item));
    query->SetChild(kQuerySelectList, std::move(list));
    TKDBExprTokenPtr from = NewToken(nkClause);
    // No correlation name is parsed here, unlike ParseSource, so TABLE t x leaves x for the
    // caller.
    from->Add(ParseTableName(flags));
    query->SetChild(kQueryFrom, std::move(from));
  } else {
    lexer_.ConsumeWord("SELECT");
    if (lexer_.IsWord("DISTINCT") || lexer_.IsWord("ALL")) {
      query->SetChild(kQueryQuantifier, NewToken(nkClause, lexer_.IsWord("DISTINCT") ? ccDistinct : ccAll));
      lexer_.NextToken();
    }
    query->SetChild(kQuerySelectList, ParseSelectList(flags));
    if (lexer_.IsWord("INTO")) {
      // INTO needs cfInto. Derived tables and INSERT ... SELECT strip that flag for their inner
      // queries.
      if ((flags & cfInto) == 0) RaiseInvalid("INTO clause not allowed");
      lexer_.NextToken();
      query->SetChild(kQueryInto, ParseTargetList(flags));
    }
    // A SELECT without FROM ends here. WHERE, GROUP BY, HAVING, a set operation and the tail are
    // not looked for, so such words stay unconsumed.
    if (!lexer_.SkipWord("FROM")) return query;
    query->SetChild(kQueryFrom, ParseFromClause(flags));
  }
  // WHERE and GROUP BY expressions use ConditionFlags, which removes aggregates, wildcards, INTO
  // and RANGE.
  if (lexer_.SkipWord("WHERE")) query->SetChild(kQueryWhere, ParseEmbeddedExpression(ConditionFlags(flags)));
  if (lexer_.SkipWord("GROUP")) {
    lexer_.ConsumeWord("BY");
    query->SetChild(kQueryGroupBy, ParseOrderList(ConditionFlags(flags), false));
  }
  // HAVING, unlike WHERE, may contain aggregates.
  if (lexer_.SkipWord("HAVING")) query->SetChild(kQueryHaving, ParseEmbeddedExpression(AggregateFlags(flags)));
  uint8_t set_code = 0;
  if (lexer_.IsWord("UNION")) set_code = ccUnion;
  if (lexer_.IsWord("EXCEPT")) set_code = ccExcept;
  if (lexer_.IsWord("INTERSECT")) set_code = ccIntersect;
  if (set_code != 0) {
    TKDBExprTokenPtr operation = NewToken(nkClause, set_code);
    lexer_.NextToken();
    // The ALL form is stored as the code right after the plain one, e.g. UNION ALL becomes ccUnion
    // + 1.
    if (lexer_.SkipWord("ALL")) operation->SetCode(static_cast<uint8_t>(set_code + 1));
    // The next member must begin with SELECT or TABLE; a parenthesised member is refused here.
    if (!lexer_.IsWord("SELECT") && !lexer_.IsWord("TABLE")) RaiseExpected("SELECT");
    // The member parses its own set operation, so A UNION B EXCEPT C nests as
    // A{UNION[B{EXCEPT[C]}]}. An ORDER BY after C is then attached to A when this call returns to
    // the head.
    operation->Add(ParseQuerySpecification(flags, false));
    query->SetChild(kQuerySetOperation, std::move(operation));
  }
  if (chain_head) ParseQueryTail(*query, flags);
  return query;
}

// The tail clauses are recognised only in this order: ORDER BY, RANGE, NOJOINOPTIMIZE,
// JOINOPTIMIZECOSTS. A word out of order is left unconsumed.
void TKDBExprParser::ParseQueryTail(TKDBExprToken& head, TKDBParseFlags flags) {
  if (lexer_.SkipWord("ORDER")) {
    lexer_.ConsumeWord("BY");
    // ORDER BY items may use aggregates and take ASC/DESC, unlike GROUP BY.
    head.SetChild(kQueryOrderBy, ParseOrderList(AggregateFlags(flags), true));
  }
  if (lexer_.IsWord("RANGE")) {
    if ((flags & cfRange) == 0) RaiseInvalid("RANGE clause not allowed");
    TKDBExprTokenPtr range = NewToken(nkClause, ccRange);
    lexer_.NextToken();
    range->Add(ParseEmbeddedExpression(ConditionFlags(flags)));
    // RANGE start [TO end]. Without TO, the end slot is stored as null so the clause always has
    // two children.
    range->Add(lexer_.SkipWord("TO") ? ParseEmbeddedExpression(ConditionFlags(flags)) : nullptr);
    head.SetChild(kQueryRange, std::move(range));
  }
  if (lexer_.IsWord("NOJOINOPTIMIZE")) {
    head.SetChild(kQueryNoJoinOptimize, NewToken(nkClause, ccNoJoinOptimize));
    lexer_.NextToken();
  }
  if (lexer_.IsWord("JOINOPTIMIZECOSTS")) {
    head.SetChild(kQueryJoinOptimizeCosts, NewToken(nkClause, ccJoinOptimizeCosts));
    lexer_.NextToken();
  }
}

TKDBExprTokenPtr TKDBExprParser::ParseSelectList(TKDBParseFlags flags) {
  TKDBExprTokenPtr list = NewToken(nkClause);
  // Select items may use aggregates and the * wildcard, but INTO and RANGE are removed from their
  // flags.
  const TKDBParseFlags item_flags = AggregateFlags(flags) | cfWildcard;
  do {
    TKDBExprTokenPtr item = NewToken(nkSelectItem);
    TKDBExprTokenPtr expression = ParseEmbeddedExpression(item_flags);
    const bool wildcard = expression->Kind() == nkColumn && expression->Name() == "*";
    item->Add(std::move(expression));
    // A bare * item never takes a correlation name.
    if (!wildcard) {
      if (lexer_.SkipWord("AS")) {
        item->SetCorrelation(ParseName("column correlation name"));
      } else if (lexer_.IsName() && !lexer_.IsWord("INTO") && !lexer_.IsWord("FROM")) {
        item->SetCorrelation(ParseName("column correlation name"));
      }
    }
    list->Add(std::move(item));
  } while (lexer_.Skip(','));
  return list;
}

TKDBExprTokenPtr TKDBExprParser::ParseTargetList(TKDBParseFlags flags) {
  TKDBExprTokenPtr list = NewToken(nkClause);
  do {
    // INTO targets are full expressions parsed under ConditionFlags, separated by commas.
    list->Add(ParseEmbeddedExpression(ConditionFlags(flags)));
  } while (lexer_.Skip(','));
  return list;
}

// Sources, comma markers and joins are appended flat in source order. Each comma becomes a marker
// node holding the next source, and each join a clause holding [source, condition].
TKDBExprTokenPtr TKDBExprParser::ParseFromClause(TKDBParseFlags flags) {
  TKDBExprTokenPtr from = NewToken(nkClause);
  from->Add(ParseSource(flags));
  for (;;) {
    if (lexer_.IsKind(',')) {
      TKDBExprTokenPtr marker = NewToken(nkImplicitJoin, ccCommaJoin);
      lexer_.NextToken();
      marker->Add(ParseSource(flags));
      from->Add(std::move(marker));
      continue;
    }
    // FULL is a correlation stop word, so it reaches this point and is refused.
    if (lexer_.IsWord("FULL")) RaiseInvalid("FULL OUTER JOINs not supported");
    uint8_t code = 0;
    // A bare JOIN counts as INNER JOIN.
    if (lexer_.IsWord("JOIN") || lexer_.IsWord("INNER")) code = ccInnerJoin;
    if (lexer_.IsWord("LEFT")) code = ccLeftJoin;
    if (lexer_.IsWord("RIGHT")) code = ccRightJoin;
    if (code == 0) return from;
    TKDBExprTokenPtr join = NewToken(nkClause, code);
    // INNER, LEFT or RIGHT is skipped first. OUTER is optional only after LEFT or RIGHT, so INNER
    // OUTER JOIN fails at the JOIN check.
    if (!lexer_.IsWord("JOIN")) {
      lexer_.NextToken();
      if (code != ccInnerJoin) lexer_.SkipWord("OUTER");
    }
    lexer_.ConsumeWord("JOIN");
    join->Add(ParseSource(flags));
    // Every explicit join needs an ON condition.
    lexer_.ConsumeWord("ON");
    join->Add(ParseEmbeddedExpression(ConditionFlags(flags)));
    from->Add(std::move(join));
  }
}

// A parenthesised source is a derived table that must have a correlation name. A named table's
// correlation name may be empty.
TKDBExprTokenPtr TKDBExprParser::ParseSource(TKDBParseFlags flags) {
  if (!lexer_.IsKind('(')) {
    TKDBExprTokenPtr table = ParseTableName(flags);
    table->SetCorrelation(ParseCorrelation());
    return table;
  }
  TDepthGuard guard(*this);
  TKDBExprTokenPtr derived = NewToken(nkDerivedTable);
  lexer_.NextToken();
  // The captured source text of the inner query is stored on the derived-table node.
  BeginCapture();
  // INTO and RANGE are not allowed inside a derived table.
  derived->Add(ParseQueryExpression(flags & ~(cfInto | cfRange)));
  derived->SetText(EndCapture());
  lexer_.Consume(')');
  std::string alias = ParseCorrelation();
  if (alias.empty()) RaiseExpected("table or query correlation name");
  derived->SetCorrelation(std::move(alias));
  return derived;
}

// with_direction is false for GROUP BY, so ASC and DESC are not consumed there. Every item starts
// as ccAscending.
TKDBExprTokenPtr TKDBExprParser::ParseOrderList(TKDBParseFlags flags, bool with_direction) {
  TKDBExprTokenPtr list = NewToken(nkClause);
  do {
    TKDBExprTokenPtr item = NewToken(nkOrderItem, ccAscending);
    item->Add(ParseEmbeddedExpression(flags));
    // COLLATE must come before the direction word.
    if (lexer_.SkipWord("COLLATE")) item->SetCollationName(ParseName("collation name"));
    if (with_direction) {
      if (lexer_.SkipWord("DESC") || lexer_.SkipWord("DESCENDING")) {
        item->SetCode(ccDescending);
      } else if (!lexer_.SkipWord("ASC")) {
        lexer_.SkipWord("ASCENDING");
      }
    }
    list->Add(std::move(item));
  } while (lexer_.Skip(','));
  return list;
}

// Takes one or more plain column names in parentheses. Dots are not accepted, so names cannot be
// qualified.
TKDBExprTokenPtr TKDBExprParser::ParseColumnList() {
  TKDBExprTokenPtr list = NewToken(nkClause);
  lexer_.Consume('(');
  do {
    TKDBExprTokenPtr column = NewToken(nkColumn);
    column->SetName(ParseName("column name"));
    list->Add(std::move(column));
  } while (lexer_.Skip(','));
  lexer_.Consume(')');
  return list;
}

TKDBExprTokenPtr TKDBExprParser::ParseAssignment(TKDBExprTokenPtr target, TKDBParseFlags flags) {
  // The place is taken before '=' is consumed, so the binary node is positioned at the '=' token.
  const TPlace at = CurrentPlace();
  lexer_.Consume('=');
  TKDBExprTokenPtr value = ParseEmbeddedExpression(flags);
  return MakeBinary(opEqual, std::move(target), std::move(value), at);
}

TKDBExprTokenPtr TKDBExprParser::ParseInsert(TKDBParseFlags flags) {
  TKDBExprTokenPtr statement = NewToken(nkStatement, scInsert);
  lexer_.ConsumeWord("INSERT");
  lexer_.ConsumeWord("INTO");
  // Removing cfSchemaQualifier means the target may be at most database.table; three-part names
  // and the Information/Default prefixes are refused.
  statement->Add(ParseTableName(flags & ~cfSchemaQualifier));
  // An opening parenthesis followed by SELECT or TABLE is a parenthesised query rather than a
  // column list. For example, INSERT INTO t (SELECT ...) differs from INSERT INTO t (a, b) VALUES
  // ....
  const bool query_in_parentheses = lexer_.IsKind('(') && (lexer_.PeekWord("SELECT") || lexer_.PeekWord("TABLE"));
  statement->Add(lexer_.IsKind('(') && !query_in_parentheses ? ParseColumnList() : nullptr);
  if (lexer_.IsWord("VALUES")) {
    TKDBExprTokenPtr values = NewToken(nkClause);
    lexer_.NextToken();
    do {
      // Each VALUES item is parsed with cfRowValues added to the condition flags.
      values->Add(ParseEmbeddedExpression(ConditionFlags(flags) | cfRowValues));
    } while (lexer_.Skip(','));
    statement->Add(std::move(values));
  } else if (lexer_.IsWord("SELECT") || lexer_.IsWord("TABLE") || lexer_.IsKind('(')) {
    // The query form keeps its captured source text on the query node, and INTO and RANGE are
    // stripped from its flags.
    BeginCapture();
    TKDBExprTokenPtr query = ParseQueryExpression(flags & ~(cfInto | cfRange));
    query->SetText(EndCapture());
    statement->Add(std::move(query));
  } else {
    RaiseExpected("VALUES, SELECT");
  }
  return statement;
}

TKDBExprTokenPtr TKDBExprParser::ParseUpdate(TKDBParseFlags flags) {
  TKDBExprTokenPtr statement = NewToken(nkStatement, scUpdate);
  lexer_.ConsumeWord("UPDATE");
  TKDBExprTokenPtr table = ParseTableName(flags & ~cfSchemaQualifier);
  // SET is a correlation stop word, so in UPDATE t SET the word SET is not taken as an alias.
  table->SetCorrelation(ParseCorrelation());
  statement->Add(std::move(table));
  lexer_.ConsumeWord("SET");
  TKDBExprTokenPtr assignments = NewToken(nkClause);
  do {
    TKDBExprTokenPtr column = NewToken(nkColumn);
    column->SetName(ParseName("column name"));
    assignments->Add(ParseAssignment(std::move(column), ConditionFlags(flags)));
  } while (lexer_.Skip(','));
  statement->Add(std::move(assignments));
  // A missing WHERE stores null, so the statement always has three children.
  statement->Add(lexer_.SkipWord("WHERE") ? ParseEmbeddedExpression(ConditionFlags(flags)) : nullptr);
  return statement;
}

TKDBExprTokenPtr TKDBExprParser::ParseDelete(TKDBParseFlags flags) {
  TKDBExprTokenPtr statement = NewToken(nkStatement, scDelete);
  lexer_.ConsumeWord("DELETE");
  lexer_.ConsumeWord("FROM");
  TKDBExprTokenPtr table = ParseTableName(flags & ~cfSchemaQualifier);
  table->SetCorrelation(ParseCorrelation());
  statement->Add(std::move(table));
  // A missing WHERE stores null, keeping two children.
  statement->Add(lexer_.SkipWord("WHERE") ? ParseEmbeddedExpression(ConditionFlags(flags)) : nullptr);
  return statement;
}

}  // namespace kdb
