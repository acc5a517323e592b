// CREATE [TEMPORARY] TABLE, ALTER TABLE and CREATE INDEX: column definitions with identity, default,
// generated and computed values, NOT NULL, column and table constraints with referential actions,
// LIKE, and the table attributes. Tree layouts: sql/kdbparsedef.h.
#include <string>
#include <utility>

#include "sql/kdbparsedef.h"
#include "sql/kdbtokens.h"

namespace kdb {

namespace {

// Parses CREATE TABLE, CREATE INDEX and ALTER TABLE into the statement token given by the caller.
// A table body is a parenthesized element list, an AS query or a FROM clause, followed by the
// shared table attributes. ParseTableElements sends each element to LIKE, to a table constraint or
// to a column definition. ParseColumnTail reads a column's type, generation, NOT NULL, constraints
// and options, and it serves both column definitions and ALTER COLUMN ... AS. ParseAlterTable
// reads a comma list of actions and then the same attributes as CREATE TABLE. Expressions read
// through ParseCapturedExpression keep their trimmed source text on a holding clause.
constexpr std::string_view kAlterActions = "ADD, ALTER, RENAME, DROP";

bool IsWhitespaceText(char c) { return IsWhitespaceChar(c); }

// A captured source slice runs up to the next token: drop the blanks and line breaks before it.
std::string TrimCapture(std::string text) {
  while (!text.empty() && IsWhitespaceText(text.back())) text.pop_back();
  return text;
}

}  // namespace

// --- CREATE TABLE ---

void TKDBDefinitionParser::ParseCreateTable(TKDBExprToken& statement, bool temporary) {
  // The children are the table, then the body (element list, AS clause or FROM clause), then the
  // options token built here.
  statement.Add(ParseTable());
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  // TEMPORARY is recorded as the first option, before any attribute parsed at the end.
  if (temporary) options->Add(NewClause("TEMPORARY"));
  if (lexer_.IsKind('(')) {
    statement.Add(ParseTableElements());
  } else if (lexer_.IsWord(kBodyAs)) {
    TKDBExprTokenPtr body = NewClause(kBodyAs);
    lexer_.NextToken();
    parser_.BeginCapture();
    // The query is parsed without the INTO and range flags.
    TKDBExprTokenPtr query = parser_.ParseQueryExpression(flags_ & ~(cfInto | cfRange));
    query->SetText(TrimCapture(parser_.EndCapture()));
    body->Add(std::move(query));
    statement.Add(std::move(body));
    // After an AS query, WITH [NO] DATA is required. The clause starts as WITH DATA and is renamed
    // only when NO follows WITH, so WITH NO DATA yields the name "WITH NO DATA".
    TKDBExprTokenPtr data = NewClause("WITH DATA");
    lexer_.ConsumeWord("WITH");
    if (lexer_.SkipWord("NO")) data->SetName("WITH NO DATA");
    lexer_.ConsumeWord("DATA");
    options->Add(std::move(data));
  } else if (lexer_.IsWord("FROM")) {
    TKDBExprTokenPtr body = NewClause(kBodyFromUpdates);
    // The same constant names the clause and gives the words that are consumed.
    ConsumeWords(kBodyFromUpdates);
    body->Add(ParseFileName());
    ConsumeWords("IN STORE");
    body->Add(parser_.ParseObjectName("store name"));
    statement.Add(std::move(body));
  } else {
    parser_.RaiseExpected("(, AS, FROM");
  }
  ParseTableAttributes(*options);
  statement.Add(std::move(options));
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseTableElements() {
  TKDBExprTokenPtr elements = NewClause(kBodyElements);
  lexer_.Consume('(');
  // The first element is parsed before any comma test, so the list needs at least one element.
  do {
    if (lexer_.IsWord("LIKE")) {
      elements->Add(ParseLikeClause());
    } else if (lexer_.IsWord("CONSTRAINT") || lexer_.IsWord("PRIMARY") || lexer_.IsWord("UNIQUE") ||
               lexer_.IsWord("FOREIGN") || lexer_.IsWord("CHECK")) {
      elements->Add(ParseTableConstraint(true));
    } else {
      // Any other first word starts a column definition, with that word read as the column name.
      // Passing false leaves out the AT option, which only ALTER allows.
      elements->Add(ParseColumnDefinition(false));
    }
  } while (lexer_.Skip(','));
  lexer_.Consume(')');
  return elements;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseLikeClause() {
  static constexpr std::string_view kLikeOptions[] = {"IDENTITY", "DEFAULTS", "GENERATED",
                                                       "CONSTRAINTS", "INDEXES", "TRIGGERS"};
  TKDBExprTokenPtr like = NewClause("LIKE");
  lexer_.ConsumeWord("LIKE");
  like->Add(ParseTable());
  // Each entry marks a LIKE option already given, whether it was INCLUDING or EXCLUDING.
  bool seen[std::size(kLikeOptions)] = {};
  // Once every option was given, a further INCLUDING or EXCLUDING is left for the caller to refuse.
  for (size_t given = 0; given < std::size(kLikeOptions) && (lexer_.IsWord("INCLUDING") || lexer_.IsWord("EXCLUDING"));
       ++given) {
    TKDBExprTokenPtr option = NewClause(lexer_.IsWord("INCLUDING") ? "INCLUDING" : "EXCLUDING");
    lexer_.NextToken();
    std::string expected;
    size_t found = std::size(kLikeOptions);
    for (size_t i = 0; i < std::size(kLikeOptions); ++i) {
      if (seen[i]) continue;
      if (lexer_.IsWord(kLikeOptions[i])) found = i;
      // Only options not yet given are offered. After INCLUDING IDENTITY, a second INCLUDING
      // IDENTITY is refused with "DEFAULTS, GENERATED, CONSTRAINTS, INDEXES, TRIGGERS".
      expected += (expected.empty() ? "" : ", ") + std::string(kLikeOptions[i]);
    }
    if (found == std::size(kLikeOptions)) parser_.RaiseExpected(expected);
    seen[found] = true;
    // The clause name joins the verb and the option, for example "EXCLUDING INDEXES".
    option->SetName(option->Name() + " " + std::string(kLikeOptions[found]));
    lexer_.NextToken();
    like->Add(std::move(option));
  }
  return like;
}

// --- Column definitions ---

TKDBExprTokenPtr TKDBDefinitionParser::ParseColumnDefinition(bool in_alter) {
  TKDBExprTokenPtr column = parser_.NewToken(nkColumn);
  column->SetName(parser_.ParseName("column name"));
  ParseColumnTail(*column, in_alter);
  return column;
}

void TKDBDefinitionParser::ParseColumnTail(TKDBExprToken& column, bool in_alter) {
  // The children are, in order: data type, generation or null, NOT NULL or null, constraints or
  // null, options.
  column.Add(parser_.ParseDataType(true));
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  // COMPRESSION must come right after the data type, while DESCRIPTION and AT come after the
  // constraints. All three go into one options token, which is added last.
  Option(*options, kOptionCompression, vkInteger);
  column.Add(ParseGeneration());
  if (lexer_.IsWord("NOT")) {
    TKDBExprTokenPtr not_null = NewClause("NOT NULL");
    ConsumeWords("NOT NULL");
    // The custom error is optional. When present, its children are the integer code and then the
    // message text.
    if (lexer_.IsWord("ERROR")) {
      ConsumeWords("ERROR CODE");
      not_null->Add(ParseIntegerConstant());
      lexer_.ConsumeWord("MESSAGE");
      not_null->Add(parser_.ParseCharacterConstant());
    }
    column.Add(std::move(not_null));
  } else {
    column.Add(nullptr);
  }
  TKDBExprTokenPtr constraints = parser_.NewToken(nkClause);
  while (lexer_.IsWord("CONSTRAINT") || lexer_.IsWord("PRIMARY") || lexer_.IsWord("UNIQUE") ||
         lexer_.IsWord("REFERENCES") || lexer_.IsWord("CHECK")) {
    constraints->Add(ParseColumnConstraint());
  }
  // An empty constraint list is stored as null, like the other absent parts.
  column.Add(constraints->ChildCount() > 0 ? std::move(constraints) : nullptr);
  Option(*options, kOptionDescription, vkString);
  // Only a column added by ALTER TABLE ADD may take AT.
  if (in_alter) Option(*options, "AT", vkInteger);
  column.Add(std::move(options));
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseGeneration() {
  // Returns null when no generation clause is present. DEFAULT, COMPUTED and GENERATED ALWAYS AS
  // with an expression return a captured expression named by its form, and the two identity forms
  // return an identity clause.
  if (lexer_.IsWord("DEFAULT")) {
    lexer_.NextToken();
    TKDBExprTokenPtr generation = ParseCapturedExpression();
    generation->SetName("DEFAULT");
    return generation;
  }
  if (lexer_.IsWord("COMPUTED")) {
    ConsumeWords("COMPUTED ALWAYS AS");
    TKDBExprTokenPtr generation = ParseCapturedExpression();
    generation->SetName("COMPUTED");
    return generation;
  }
  if (!lexer_.IsWord("GENERATED")) return nullptr;
  lexer_.NextToken();
  if (lexer_.IsWord("BY")) {
    ConsumeWords("BY DEFAULT AS IDENTITY");
    return ParseIdentity("IDENTITY BY DEFAULT");
  }
  ConsumeWords("ALWAYS AS");
  // After GENERATED ALWAYS AS, the word IDENTITY picks an identity column, and anything else is
  // read as the generating expression.
  if (lexer_.SkipWord("IDENTITY")) return ParseIdentity("IDENTITY ALWAYS");
  TKDBExprTokenPtr generation = ParseCapturedExpression();
  generation->SetName("GENERATED");
  return generation;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseIdentity(std::string_view name) {
  TKDBExprTokenPtr identity = NewClause(name);
  // This gives the clause both slots, so a missing start or increment stays null.
  identity->SetChild(kIdentityIncrement, nullptr);
  // The parenthesized form needs START WITH; INCREMENT BY is optional after a comma. For example,
  // (START WITH 10, INCREMENT BY 5) fills both slots.
  if (lexer_.Skip('(')) {
    ConsumeWords("START WITH");
    identity->SetChild(kIdentityStart, parser_.ParseNumericConstant());
    if (lexer_.Skip(',')) {
      ConsumeWords("INCREMENT BY");
      identity->SetChild(kIdentityIncrement, parser_.ParseNumericConstant());
    }
    lexer_.Consume(')');
  }
  return identity;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseCapturedExpression(TKDBParseFlags flags) {
  TKDBExprTokenPtr holder = parser_.NewToken(nkClause);
  parser_.BeginCapture();
  holder->Add(parser_.ParseEmbeddedExpression(flags));
  // The expression is the holder's only child, and its source is kept as the holder's text without
  // trailing blanks.
  holder->SetText(TrimCapture(parser_.EndCapture()));
  return holder;
}

// --- Constraints ---

TKDBExprTokenPtr TKDBDefinitionParser::NewConstraintOptions() {
  TKDBExprTokenPtr constraint = parser_.NewToken(nkConstraint);
  // Sizes the constraint to all of its slots, so ParseConstraintKind can fill them by index. The
  // name is set only when CONSTRAINT is given.
  constraint->SetChild(kConstraintChildCount - 1, nullptr);
  if (lexer_.SkipWord("CONSTRAINT")) constraint->SetName(parser_.ParseName("constraint name"));
  return constraint;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseColumnConstraint() {
  TKDBExprTokenPtr constraint = NewConstraintOptions();
  ParseConstraintKind(*constraint, false);
  return constraint;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseTableConstraint(bool name_allowed) {
  TKDBExprTokenPtr constraint = name_allowed ? NewConstraintOptions() : parser_.NewToken(nkConstraint);
  // On the unnamed path, used by ALTER CONSTRAINT ... AS, this call is what gives the constraint
  // its slots.
  constraint->SetChild(kConstraintChildCount - 1, nullptr);
  ParseConstraintKind(*constraint, true);
  return constraint;
}

void TKDBDefinitionParser::ParseConstraintKind(TKDBExprToken& constraint, bool table_form) {
  if (lexer_.IsWord("PRIMARY") || lexer_.IsWord("UNIQUE")) {
    // The code is chosen before the word is consumed, because IsWord tests the current token.
    constraint.SetCode(lexer_.IsWord("PRIMARY") ? kConstraintPrimaryKey : kConstraintUnique);
    if (lexer_.SkipWord("PRIMARY")) {
      lexer_.ConsumeWord("KEY");
    } else {
      lexer_.NextToken();
    }
    // Only the table form lists columns, while a column's PRIMARY KEY or UNIQUE applies to that
    // column alone.
    if (table_form) constraint.SetChild(kConstraintColumns, ParseColumnNames());
  } else if (table_form && lexer_.IsWord("FOREIGN")) {
    ConsumeWords("FOREIGN KEY");
    constraint.SetCode(kConstraintForeignKey);
    constraint.SetChild(kConstraintColumns, ParseColumnNames());
    ParseReferences(constraint, true);
  } else if (!table_form && lexer_.IsWord("REFERENCES")) {
    constraint.SetCode(kConstraintForeignKey);
    ParseReferences(constraint, false);
  } else if (lexer_.IsWord("CHECK")) {
    lexer_.NextToken();
    constraint.SetCode(kConstraintCheck);
    TKDBExprTokenPtr check = ParseCapturedExpression();
    check->SetName("CHECK");
    constraint.SetChild(kConstraintCheckClause, std::move(check));
  } else {
    parser_.RaiseExpected(table_form ? "PRIMARY, UNIQUE, FOREIGN, CHECK" : "PRIMARY, UNIQUE, REFERENCES, CHECK");
  }
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  ParseErrorClause(*options);
  // Both forms may take an ERROR CODE clause, but only table constraints take a DESCRIPTION.
  if (table_form) Option(*options, kOptionDescription, vkString);
  constraint.SetChild(kConstraintOptions, std::move(options));
}

void TKDBDefinitionParser::ParseReferences(TKDBExprToken& constraint, bool columns_required) {
  lexer_.ConsumeWord("REFERENCES");
  constraint.SetChild(kConstraintReferencedTable, ParseTable());
  // A table-level foreign key must name the referenced columns, while a column reference lists
  // them only when a parenthesis follows.
  if (columns_required || lexer_.IsKind('(')) constraint.SetChild(kConstraintReferencedColumns, ParseColumnNames());
  // ON UPDATE must come before ON DELETE. Any later ON is read as ON DELETE, so a second ON UPDATE
  // is refused there.
  if (lexer_.IsWord("ON") && lexer_.PeekWord("UPDATE")) {
    constraint.SetChild(kConstraintOnUpdate, ParseReferentialAction("ON UPDATE"));
  }
  if (lexer_.IsWord("ON")) constraint.SetChild(kConstraintOnDelete, ParseReferentialAction("ON DELETE"));
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseReferentialAction(std::string_view name) {
  TKDBExprTokenPtr action = NewClause(name);
  ConsumeWords(name);
  if (lexer_.SkipWord("CASCADE")) {
    action->SetCode(ccCascade);
  } else if (lexer_.SkipWord("RESTRICT")) {
    action->SetCode(ccRestrict);
  } else if (lexer_.SkipWord("SET")) {
    if (lexer_.SkipWord("NULL")) {
      action->SetCode(ccSetNull);
    } else if (lexer_.SkipWord("DEFAULT")) {
      action->SetCode(ccSetDefault);
    } else {
      parser_.RaiseExpected("NULL, DEFAULT");
    }
  } else if (lexer_.IsWord("NO")) {
    ConsumeWords("NO ACTION");
    // NO ACTION gives null, so its slot looks the same as an omitted clause.
    return nullptr;
  } else {
    parser_.RaiseExpected("CASCADE, SET NULL, SET DEFAULT, RESTRICT, NO ACTION");
  }
  return action;
}

void TKDBDefinitionParser::ParseErrorClause(TKDBExprToken& options) {
  if (!lexer_.IsWord("ERROR")) return;
  TKDBExprTokenPtr error = NewClause("ERROR CODE");
  ConsumeWords("ERROR CODE");
  // The children are the integer code and then the message.
  error->Add(ParseIntegerConstant());
  lexer_.ConsumeWord("MESSAGE");
  error->Add(parser_.ParseCharacterConstant());
  options.Add(std::move(error));
}

// --- Table attributes ---

void TKDBDefinitionParser::ParseTableAttributes(TKDBExprToken& options) {
  Option(options, kOptionDescription, vkString);
  Option(options, kOptionVersion, vkNumber);
  // Each pair is exclusive: the second word is tried only when the first is absent.
  Option(options, "READONLY") || Option(options, "READWRITE");
  Option(options, "ENCRYPTED") || Option(options, "UNENCRYPTED");
  Option(options, "INDEX PAGE SIZE", vkInteger);
  Option(options, "BLOB BLOCK SIZE", vkInteger);
  // Both PUBLISH options start with the same word, so the second word decides. BLOCK SIZE may only
  // come before COMPRESSION.
  if (lexer_.IsWord("PUBLISH") && lexer_.PeekWord("BLOCK")) {
    Option(options, "PUBLISH BLOCK SIZE", vkInteger);
    Option(options, "PUBLISH COMPRESSION", vkInteger);
  } else {
    Option(options, "PUBLISH COMPRESSION", vkInteger);
  }
  ParseMaxOptions(options);
  Option(options, kOptionAttributes, vkString);
}

void TKDBDefinitionParser::ParseMaxOptions(TKDBExprToken& options) {
  static constexpr std::string_view kBuffers[] = {"ROW", "INDEX", "BLOB", "PUBLISH"};
  bool seen[std::size(kBuffers)] = {};
  // Once all four were given, a further MAX is left for the caller to refuse.
  for (size_t given = 0; given < std::size(kBuffers) && lexer_.IsWord("MAX"); ++given) {
    TKDBExprTokenPtr option = NewClause("MAX");
    lexer_.NextToken();
    // A repeated option is refused by naming the ones still allowed.
    std::string expected;
    size_t found = std::size(kBuffers);
    for (size_t i = 0; i < std::size(kBuffers); ++i) {
      if (seen[i]) continue;
      if (lexer_.IsWord(kBuffers[i])) found = i;
      expected += (expected.empty() ? "" : ", ") + std::string(kBuffers[i]);
    }
    if (found == std::size(kBuffers)) parser_.RaiseExpected(expected);
    seen[found] = true;
    lexer_.NextToken();
    ConsumeWords("BUFFER SIZE");
    // For example, MAX ROW BUFFER SIZE 100 gives the clause "MAX ROW BUFFER SIZE" with the integer
    // as its child.
    option->SetName("MAX " + std::string(kBuffers[found]) + " BUFFER SIZE");
    option->Add(ParseIntegerConstant());
    options.Add(std::move(option));
  }
}

// --- CREATE INDEX ---

void TKDBDefinitionParser::ParseCreateIndex(TKDBExprToken& statement) {
  statement.Add(parser_.ParseObjectName("index name"));
  lexer_.ConsumeWord("ON");
  statement.Add(ParseTable());
  TKDBExprTokenPtr columns = parser_.NewToken(nkClause);
  lexer_.Consume('(');
  do {
    // Each column is an order item that starts ascending. COLLATE must come before the direction,
    // and ASC or ASCENDING is consumed without changing the code.
    TKDBExprTokenPtr item = parser_.NewToken(nkOrderItem, ccAscending);
    TKDBExprTokenPtr column = parser_.NewToken(nkColumn);
    column->SetName(parser_.ParseName("column name"));
    item->Add(std::move(column));
    if (lexer_.SkipWord("COLLATE")) item->SetCollationName(parser_.ParseName("collation name"));
    if (lexer_.SkipWord("DESC") || lexer_.SkipWord("DESCENDING")) {
      item->SetCode(ccDescending);
    } else if (!lexer_.SkipWord("ASC")) {
      lexer_.SkipWord("ASCENDING");
    }
    columns->Add(std::move(item));
  } while (lexer_.Skip(','));
  lexer_.Consume(')');
  statement.Add(std::move(columns));
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  Option(*options, kOptionDescription, vkString);
  statement.Add(std::move(options));
}

// --- ALTER TABLE ---

void TKDBDefinitionParser::ParseAlterTable(TKDBExprToken& statement) {
  statement.Add(ParseTable());
  TKDBExprTokenPtr actions = parser_.NewToken(nkClause);
  auto at_action = [&] {
    return lexer_.IsWord("ADD") || lexer_.IsWord("ALTER") || lexer_.IsWord("RENAME") || lexer_.IsWord("DROP");
  };
  // The action list may be empty, leaving only attributes. After a comma, another action word is
  // required.
  if (at_action()) {
    actions->Add(ParseAlterAction());
    while (lexer_.Skip(',')) {
      if (!at_action()) parser_.RaiseExpected(kAlterActions);
      actions->Add(ParseAlterAction());
    }
  }
  statement.Add(std::move(actions));
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  // Attributes can follow only after the last action.
  ParseTableAttributes(*options);
  statement.Add(std::move(options));
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseAlterAction() {
  // The clause is first named by the action word, and the name is replaced below once the form is
  // known.
  TKDBExprTokenPtr action = NewClause(lexer_.TokenValue());
  const bool add = lexer_.IsWord("ADD");
  const bool alter = lexer_.IsWord("ALTER");
  const bool rename = lexer_.IsWord("RENAME");
  lexer_.NextToken();
  // Every action may name CONSTRAINT, but only ADD also accepts a bare PRIMARY, UNIQUE, FOREIGN or
  // CHECK.
  const bool constraint_form =
      lexer_.IsWord("CONSTRAINT") ||
      (add && (lexer_.IsWord("PRIMARY") || lexer_.IsWord("UNIQUE") || lexer_.IsWord("FOREIGN") ||
               lexer_.IsWord("CHECK")));
  if (constraint_form) {
    action->SetName(std::string(add ? "ADD" : alter ? "ALTER" : rename ? "RENAME" : "DROP") + " CONSTRAINT");
    if (add) {
      // A null first child keeps the target slot, which the other actions fill with a name, so the
      // definition always comes after it.
      action->Add(nullptr);
      action->Add(ParseTableConstraint(true));
      return action;
    }
    // For ALTER, RENAME and DROP, the CONSTRAINT word is required. DROP then takes only the name.
    lexer_.ConsumeWord("CONSTRAINT");
    TKDBExprTokenPtr name = parser_.ParseObjectName("constraint name");
    const std::string constraint_name = name->Name();
    action->Add(std::move(name));
    if (alter) {
      if (lexer_.SkipWord("DESCRIPTION")) {
        action->SetName("ALTER CONSTRAINT DESCRIPTION");
        action->Add(parser_.ParseCharacterConstant());
      } else {
        lexer_.ConsumeWord("AS");
        // The new definition cannot carry its own CONSTRAINT name, so it is given the name of the
        // constraint being altered.
        TKDBExprTokenPtr definition = ParseTableConstraint(false);
        definition->SetName(constraint_name);
        action->Add(std::move(definition));
      }
    } else if (rename) {
      lexer_.ConsumeWord("TO");
      action->Add(parser_.ParseObjectName("constraint name"));
    }
    return action;
  }
  // The COLUMN word is optional, so ALTER c is the same as ALTER COLUMN c.
  lexer_.SkipWord("COLUMN");
  action->SetName(std::string(add ? "ADD" : alter ? "ALTER" : rename ? "RENAME" : "DROP") + " COLUMN");
  if (add) {
    action->Add(nullptr);
    action->Add(ParseColumnDefinition(true));
    return action;
  }
  action->Add(parser_.ParseObjectName("column name"));
  if (alter) return ParseAlterColumn(std::move(action));
  if (rename) {
    lexer_.ConsumeWord("TO");
    action->Add(parser_.ParseObjectName("column name"));
  }
  return action;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseAlterColumn(TKDBExprTokenPtr action) {
  if (lexer_.SkipWord("AS")) {
    TKDBExprTokenPtr column = parser_.NewToken(nkColumn);
    // The replacement column takes the target's name, and because in_alter is false it cannot take
    // AT.
    column->SetName(action->Child(kActionTarget)->Name());
    ParseColumnTail(*column, false);
    action->Add(std::move(column));
  } else if (lexer_.IsWord("MOVE")) {
    ConsumeWords("MOVE TO");
    // For example, ALTER COLUMN c MOVE TO 3 gives the code ccMoveTo and the children c and 3.
    action->SetCode(ccMoveTo);
    action->Add(ParseIntegerConstant());
  } else if (lexer_.IsWord("SET")) {
    ConsumeWords("SET DEFAULT");
    action->SetCode(ccSetDefault);
    TKDBExprTokenPtr value = ParseCapturedExpression();
    value->SetName("DEFAULT");
    action->Add(std::move(value));
  } else if (lexer_.IsWord("DROP")) {
    ConsumeWords("DROP DEFAULT");
    // DROP DEFAULT is marked by its code alone and adds no value child.
    action->SetCode(ccDropDefault);
  } else if (lexer_.SkipWord("DESCRIPTION")) {
    action->SetCode(ccColumnDescription);
    action->Add(parser_.ParseCharacterConstant());
  } else if (lexer_.IsWord("RESTART")) {
    ConsumeWords("RESTART WITH");
    action->SetCode(ccRestartWith);
    action->Add(parser_.ParseNumericConstant());
  } else {
    parser_.RaiseExpected("AS, MOVE, SET, DROP, DESCRIPTION, RESTART");
  }
  return action;
}

}  // namespace kdb
