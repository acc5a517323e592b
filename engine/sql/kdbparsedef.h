// TKDBDefinitionParser: the grammar of the definition, configuration and maintenance statements
// (everything ParseStatement does not treat itself: CREATE, ALTER, DROP, RENAME, GRANT, REVOKE,
// BACKUP, RESTORE, REPAIR, ...). It is built on a TKDBExprParser and uses only that parser's public
// services (names, data types, constants, queries, routine bodies, capture, errors).
//
// Token convention: Parse requires the statement's first word to be the current token and leaves the
// first token after the statement current; the caller checks the terminator and the end.
// Errors: every syntax error is the core's EKDBException 700 at the offending token; the partially
// built tree is freed.
//
// ----------------------------------------------------------------------------------------------
// Tree layouts. Every statement is a kind 23 node whose sub-code is the statement code and, for
// CREATE, ALTER, DROP, RENAME, GRANT and REVOKE, whose object kind says what it acts on. Children
// keep fixed indexes; "-" marks an absent clause (nullptr).
//
// An *option* is a kind 9 node whose name is its clause words in upper case, joined by one blank
// ("DESCRIPTION", "IN MEMORY", "INCLUDE CATALOG ONLY"), holding its values as children (a constant,
// an object name, a table name) or nothing for a flag. An *options* child is a kind 9 node holding
// the options in the order written; a statement's options child is always present (maybe empty).
// Integer values are Integer constants; VERSION values numeric constants as written.
//
// CREATE / ALTER TABLE and CREATE INDEX (kdbparsetable.cpp)
//   CREATE TABLE      [table(50), body, options]. body is a clause named "ELEMENTS" holding column
//                     definitions, table constraints and LIKE clauses in order; "AS" holding [query]
//                     (its text the captured query); or "FROM UPDATES" holding [updates, store].
//                     options: TEMPORARY, WITH DATA, WITH NO DATA, then the table attributes
//                     DESCRIPTION, VERSION, READONLY | READWRITE, ENCRYPTED | UNENCRYPTED,
//                     INDEX PAGE SIZE, BLOB BLOCK SIZE, PUBLISH BLOCK SIZE, PUBLISH COMPRESSION,
//                     MAX ROW|INDEX|BLOB|PUBLISH BUFFER SIZE, ATTRIBUTES.
//   column definition kind 13, name = column: [data type(20), generation|-, not null|-,
//                     constraints|-, options]. generation is a clause named "IDENTITY ALWAYS" or
//                     "IDENTITY BY DEFAULT" holding [start|-, increment|-], or "GENERATED",
//                     "COMPUTED", "DEFAULT" holding [expression] with text = the expression's exact
//                     source. not null: clause "NOT NULL" holding [error code|-, message|-].
//                     constraints: clause of column constraints (kind 15). options: COMPRESSION,
//                     DESCRIPTION, AT (ADD COLUMN position).
//   constraint        kind 15, name = constraint name (may be empty), sub-code kConstraint*:
//                     [columns|-, referenced table|-, referenced columns|-, check|-, on update|-,
//                     on delete|-, options]. columns hold kind 13 names; check is a clause "CHECK"
//                     holding [expression] with text = its exact source (parentheses included as
//                     written); on update / on delete are clauses whose sub-code is the
//                     action (153 CASCADE, 180 SET NULL, 179 SET DEFAULT, 176 RESTRICT; NO ACTION is
//                     absent). options: ERROR CODE [code, message], DESCRIPTION.
//   LIKE              clause "LIKE" holding [table, option...] with options "INCLUDING IDENTITY",
//                     "EXCLUDING DEFAULTS", ... (each kind at most once).
//   CREATE INDEX      [index(5), table(50), columns, options(DESCRIPTION)]; a column is kind 46
//                     (sub-code 0 ascending, 1 descending; collation name set) holding [column(13)].
//   ALTER TABLE       [table(50), actions, options(the table attributes)]. An action is a clause
//                     named by its words holding [target name(5), payload...]:
//                       "ADD CONSTRAINT" [-, constraint]      "ALTER CONSTRAINT" [name, constraint]
//                       "ALTER CONSTRAINT DESCRIPTION" [name, text]   "RENAME CONSTRAINT" [name, new]
//                       "DROP CONSTRAINT" [name]   "ADD COLUMN" [-, column definition]
//                       "ALTER COLUMN" [name, payload] with sub-code 0 (AS: payload the new column
//                       definition), 171 MOVE TO [position], 179 SET DEFAULT [clause "DEFAULT"
//                       holding [expression], text its source], 158 DROP DEFAULT, 178 DESCRIPTION [text], 175 RESTART WITH [n]
//                       "RENAME COLUMN" [name, new]   "DROP COLUMN" [name]
//
// Schema objects (kdbparseschema.cpp); ALTER of each takes the CREATE form with code 215.
//   VIEW              [view(5), query(39, text = exact query source), options(WITH CHECK OPTION,
//                     WITHOUT CHECK OPTION, DESCRIPTION, VERSION, ATTRIBUTES)]
//   TEXT INDEX        [index(5), table(50), columns (kind 13), options(DESCRIPTION, INDEXED WORD
//                     LENGTH, FILTER TYPE COLUMN [column], WORD GENERATOR [name])]
//   TRIGGER           [trigger(5), table(50), timing (clause, sub-code the trigger code 143..163),
//                     OF columns|-, WHEN condition|-, body(7), options(AT, DESCRIPTION)]
//   PROCEDURE,        [name(5), parameters (clause of kind 34), returns data type|-, body(7)|-,
//   FUNCTION          external module(5)|-, options(DESCRIPTION, VERSION, ATTRIBUTES)]
//   Bodies: the block's text is the exact source from BEGIN to END. The statement's text is the
//   stored definition: "TRIGGER \"name\"" (PROCEDURE, FUNCTION) + CR LF + the body's text.
//
// Configuration objects (kdbparseconfig.cpp, kdbparsegrant.cpp); ALTER takes the CREATE form.
//   DATABASE          [name, options(PATH, IN MEMORY, ENCRYPTED CATALOG | UNENCRYPTED CATALOG,
//                     DESCRIPTION, ATTRIBUTES)]
//   USER, ROLE        [name, options(PASSWORD, DESCRIPTION, ATTRIBUTES)]
//   MODULE            [name, options(PATH, DESCRIPTION)]
//   TEXT FILTER       [name, options(TYPE, EXTERNAL NAME [module], DESCRIPTION)]
//   WORD GENERATOR,   [name, options(EXTERNAL NAME [module], DESCRIPTION)]
//   MIGRATOR
//   STORE             [name, options(LOCAL, PATH | REMOTE, ADDRESS | HOST, PORT | SERVICE, USER
//                     [name], PASSWORD, STORE [name], SIGNATURE, ENCRYPTED WITH PASSWORD,
//                     COMPRESSION, TIMEOUT, PING, DESCRIPTION, ATTRIBUTES)]
//   JOB               [name, schedule|-, body(7)|-, options(RUN AS [user], FROM [date], TO [date],
//                     BETWEEN [start time, end time], CATEGORY, DESCRIPTION, VERSION, ATTRIBUTES)];
//                     the statement's text is the body's text. schedule is a clause named by its
//                     words with sub-code the schedule type (0 ONCE, 1 DAILY, 2 WEEKLY, 3 MONTHLY,
//                     4 EVERY DAYS, 5 EVERY WEEKS, 6 HOURLY, 7 EVERY HOURS, 8 EVERY MINUTES):
//                     [interval|-, weekdays|-, day of month|-, ordinal|-, months|-]; weekdays and
//                     months are clauses of kind 5 nodes whose object kind is the day (1 Monday ..
//                     7 Sunday) or month (1..12); ordinal is a clause with sub-code 1..5 (FIRST ..
//                     FOURTH, LAST) holding [weekday].
//     Job grammar: CREATE JOB name [RUN AS user] [FROM 'date'] [TO 'date'] schedule
//                  [BETWEEN 'time' AND 'time'] [CATEGORY 'text'] body [DESCRIPTION 'text']
//                  [VERSION n] [ATTRIBUTES 'text'], schedule one of
//                  ONCE | HOURLY | DAILY | WEEKLY ON weekday {"," weekday}
//                  | MONTHLY ON (DAY n | (FIRST|SECOND|THIRD|FOURTH|LAST) weekday) [OF month {"," month}]
//                  | EVERY n (MINUTES | HOURS | DAYS | WEEKS [ON weekday {"," weekday}]);
//                  weekdays MON .. SUN or MONDAY .. SUNDAY, months JAN .. DEC or their full names.
//                  ALTER JOB takes every part as optional.
//   DROP              [name (5; 50 for TABLE), table(50)|- (INDEX, TEXT INDEX, TRIGGER), options
//                     (KEEP CONTENTS)]
//   RENAME            [name (5; 50 for TABLE), new name(5), owner|- (the table of an INDEX or
//                     TRIGGER, the store of a FILE), options(empty)]; a FILE has object kind okFile.
//   GRANT, REVOKE     [privileges|-, object(5)|-, roles|-, grantees]. Privilege form: privileges is
//                     a clause of clauses whose sub-code is the privilege kind (0 SELECT .. 10
//                     EXECUTE, 11 ALL), object kind = the ON object's kind. Role form: roles is a
//                     clause of kind 5 names, object kind 0. grantees: clause of kind 5 names.
//
// Maintenance (kdbparsemaint.cpp; the grammars of the less common ones are listed there)
//   BACKUP            [database, backup, store, tables|-, options(DESCRIPTION, COMPRESSION,
//                     INCLUDE CATALOG, INCLUDE CATALOG ONLY, EXCLUDE PUBLISHED UPDATES)]
//   RESTORE           [database, backup, store, tables|-, options(INCLUDE CATALOG, INCLUDE CATALOG
//                     ONLY, RESET PUBLISHED TABLES)]
//   REPAIR, VERIFY,   [table(50), options(STRUCTURE ONLY, STATISTICS, USING [index],
//   OPTIMIZE, EMPTY   IGNORE CONSTRAINTS)]
//   ENABLE / DISABLE TRIGGER  [trigger, table]
//   SET ... STORE     [store, options]; the statement's name is BACKUPS, FILES or UPDATES
//   IMPORT / EXPORT   [table(50), file, store, options(FORMAT DELIMITED | FORMAT XML, ENCODING AUTO
//                     | ANSI | UNICODE, DELIMITER CHAR [c], QUOTE CHAR [c], USE HEADERS (import),
//                     INCLUDE HEADERS (export), MAX ROWS [n])]
//   DISCONNECT / REMOVE SERVER SESSION  [session number]
//   PUBLISH / UNPUBLISH DATABASE  [database, tables|-, options(BY COLUMN | BY ROW)]
//   SAVE UPDATES      [database, updates file, store, tables|-, options(DESCRIPTION, COMPRESSION,
//                     IF NOT EMPTY)]
//   LOAD UPDATES      [database, updates file, store, tables|-, options(IGNORE MISSING)]
//   MIGRATE DATABASE  [database, source (constant), migrator, options(WITH DATA | WITH NO DATA)]
//   COPY FILE         [file, store, target file, target store|-]
//   DELETE FILE       [file, store]
// Tables clauses hold table names (kind 50); files are kind 5 names written as a name or a string.
#pragma once

#include <cstdint>
#include <string_view>

#include "sql/kdbexprcodes.h"
#include "sql/kdbparser.h"

namespace kdb {

// Object kind of RENAME FILE (the object kinds of the statement table stop at 16).
inline constexpr int32_t okFile = 17;

// Sub-codes of constraint nodes (kind 15).
inline constexpr uint8_t kConstraintPrimaryKey = 1;
inline constexpr uint8_t kConstraintUnique = 2;
inline constexpr uint8_t kConstraintForeignKey = 3;
inline constexpr uint8_t kConstraintCheck = 4;

// Privilege kinds of GRANT and REVOKE (sub-code of a privilege clause).
inline constexpr uint8_t kPrivilegeAll = 11;

class TKDBDefinitionParser {
 public:
  explicit TKDBDefinitionParser(TKDBExprParser& parser) : parser_(parser), lexer_(parser.Lexer()) {}

  // Parses the statement whose starter is the current token; statement_code is the starter's code
  // (LookupStatement). Returns nullptr, consuming nothing, when the starter is not one of the
  // statements handled here, so that the caller can report what it expected.
  TKDBExprTokenPtr Parse(int32_t statement_code, TKDBParseFlags flags);

 private:
  enum TValueKind { vkNone, vkString, vkInteger, vkNumber, vkName, vkTable };

 public:
  // A weekday or month word of the job schedule grammar, short and long form.
  struct TDayWord {
    std::string_view short_word;
    std::string_view long_word;
  };

 private:

  // --- Shared helpers (kdbparsedef.cpp) ---
  TKDBExprTokenPtr NewStatement(uint8_t code, int32_t object_kind = 0) const;
  // A clause node named `name` at the current token.
  TKDBExprTokenPtr NewClause(std::string_view name, uint8_t code = 0) const;
  // When the current token is the first of `words`: consumes all of them (the rest are required),
  // adds an option named `words` with its value to options and returns true.
  bool Option(TKDBExprToken& options, std::string_view words, TValueKind value = vkNone,
              std::string_view expected = {});
  // Reads one value of the given kind.
  TKDBExprTokenPtr ParseValue(TValueKind value, std::string_view expected);
  // An Integer constant (optionally signed) that fits 32 bits.
  TKDBExprTokenPtr ParseIntegerConstant();
  // True when the current and following tokens are exactly `words` (blank-separated); consumes them
  // then, and nothing otherwise.
  bool SkipWords(std::string_view words);
  void ConsumeWords(std::string_view words);
  // name {"," name} as a clause of kind 5 names.
  TKDBExprTokenPtr ParseNameList(std::string_view expected);
  // table {"," table} as a clause of table names.
  TKDBExprTokenPtr ParseTableList();
  // "(" column {"," column} ")" as a clause of kind 13 names.
  TKDBExprTokenPtr ParseColumnNames();
  // A table name as the definition statements take it (no schema qualifier).
  TKDBExprTokenPtr ParseTable();
  // A store file: a name or a string (kind 5).
  TKDBExprTokenPtr ParseFileName();
  // A BEGIN ... END block whose text is set to its exact source.
  TKDBExprTokenPtr ParseBody(TKDBParseFlags flags);
  // The statement kind words after CREATE, ALTER, DROP and RENAME; raises with expected.
  int32_t ParseObjectKind(std::string_view expected);

  // --- Tables and indexes (kdbparsetable.cpp) ---
  void ParseCreateTable(TKDBExprToken& statement, bool temporary);
  TKDBExprTokenPtr ParseTableElements();
  TKDBExprTokenPtr ParseLikeClause();
  TKDBExprTokenPtr ParseColumnDefinition(bool in_alter);
  // The column definition after its name: data type, generation, NOT NULL, constraints, options.
  void ParseColumnTail(TKDBExprToken& column, bool in_alter);
  TKDBExprTokenPtr ParseGeneration();
  TKDBExprTokenPtr ParseIdentity(std::string_view name);
  TKDBExprTokenPtr ParseCapturedExpression();
  TKDBExprTokenPtr ParseColumnConstraint();
  TKDBExprTokenPtr ParseTableConstraint(bool name_allowed);
  // The constraint after its optional name: in a table (table_form) PRIMARY KEY and UNIQUE take a
  // column list and a foreign key is FOREIGN KEY (...) REFERENCES; in a column REFERENCES stands alone.
  void ParseConstraintKind(TKDBExprToken& constraint, bool table_form);
  void ParseReferences(TKDBExprToken& constraint, bool columns_required);
  void ParseErrorClause(TKDBExprToken& options);
  TKDBExprTokenPtr ParseReferentialAction(std::string_view name);
  void ParseTableAttributes(TKDBExprToken& options);
  void ParseMaxOptions(TKDBExprToken& options);
  void ParseCreateIndex(TKDBExprToken& statement);
  void ParseAlterTable(TKDBExprToken& statement);
  TKDBExprTokenPtr ParseAlterAction();
  TKDBExprTokenPtr ParseAlterColumn(TKDBExprTokenPtr action);
  TKDBExprTokenPtr NewConstraintOptions();

  // --- Schema objects (kdbparseschema.cpp) ---
  void ParseView(TKDBExprToken& statement);
  void ParseTextIndex(TKDBExprToken& statement);
  void ParseTrigger(TKDBExprToken& statement);
  void ParseRoutine(TKDBExprToken& statement, bool function);

  // --- Configuration objects (kdbparseconfig.cpp) ---
  TKDBExprTokenPtr ParseCreateOrAlter(uint8_t code);
  void ParseDatabase(TKDBExprToken& statement, bool create);
  void ParseUserOrRole(TKDBExprToken& statement, bool user, bool create);
  void ParseModuleObject(TKDBExprToken& statement, bool create);
  void ParseStore(TKDBExprToken& statement, bool create);
  void ParseJob(TKDBExprToken& statement, bool create);
  TKDBExprTokenPtr ParseSchedule();
  TKDBExprTokenPtr ParseWeekdays();
  TKDBExprTokenPtr ParseWeekday();
  TKDBExprTokenPtr ParseMonths();
  // One of the words (short or long form); a kind 5 node whose object kind is its 1-based position.
  TKDBExprTokenPtr ParseDayWord(const TDayWord* words, size_t count, std::string_view expected);
  TKDBExprTokenPtr ParseDrop();
  TKDBExprTokenPtr ParseRename();

  // --- GRANT and REVOKE (kdbparsegrant.cpp) ---
  TKDBExprTokenPtr ParseGrant(bool grant);

  // --- Maintenance (kdbparsemaint.cpp) ---
  TKDBExprTokenPtr ParseBackup();
  TKDBExprTokenPtr ParseRestore();
  TKDBExprTokenPtr ParseTableMaintenance(uint8_t code);
  TKDBExprTokenPtr ParseTriggerSwitch(uint8_t code);
  TKDBExprTokenPtr ParseSetStore();
  TKDBExprTokenPtr ParseImportExport(bool import);
  TKDBExprTokenPtr ParseServerSession(uint8_t code);
  TKDBExprTokenPtr ParsePublish(uint8_t code);
  TKDBExprTokenPtr ParseSaveUpdates();
  TKDBExprTokenPtr ParseLoadUpdates();
  TKDBExprTokenPtr ParseMigrate();
  TKDBExprTokenPtr ParseCopyFile();
  TKDBExprTokenPtr ParseDeleteFile();

  TKDBExprParser& parser_;
  TKDBLexer& lexer_;
  TKDBParseFlags flags_ = cfNone;  // what the statement's caller permits
};

}  // namespace kdb
