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
// The child positions of each layout are named below its description (k<Layout><Child>), and the
// option and clause names that readers look for have constants beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sql/kdbexprcodes.h"
#include "sql/kdbparser.h"

namespace kdb {

// Options: the first value of an option, and the names of the options statements are read by.
inline constexpr size_t kOptionValue = 0;
inline constexpr std::string_view kOptionAddress = "ADDRESS";
inline constexpr std::string_view kOptionAttributes = "ATTRIBUTES";
inline constexpr std::string_view kOptionBetween = "BETWEEN";
inline constexpr std::string_view kOptionCategory = "CATEGORY";
inline constexpr std::string_view kOptionCompression = "COMPRESSION";
inline constexpr std::string_view kOptionDelimiterChar = "DELIMITER CHAR";
inline constexpr std::string_view kOptionDescription = "DESCRIPTION";
inline constexpr std::string_view kOptionEncryptedCatalog = "ENCRYPTED CATALOG";
inline constexpr std::string_view kOptionEncryptedWithPassword = "ENCRYPTED WITH PASSWORD";
inline constexpr std::string_view kOptionFrom = "FROM";
inline constexpr std::string_view kOptionHost = "HOST";
inline constexpr std::string_view kOptionInMemory = "IN MEMORY";
inline constexpr std::string_view kOptionKeepContents = "KEEP CONTENTS";
inline constexpr std::string_view kOptionLocal = "LOCAL";
inline constexpr std::string_view kOptionPassword = "PASSWORD";
inline constexpr std::string_view kOptionPath = "PATH";
inline constexpr std::string_view kOptionPing = "PING";
inline constexpr std::string_view kOptionPort = "PORT";
inline constexpr std::string_view kOptionQuoteChar = "QUOTE CHAR";
inline constexpr std::string_view kOptionRemote = "REMOTE";
inline constexpr std::string_view kOptionRunAs = "RUN AS";
inline constexpr std::string_view kOptionService = "SERVICE";
inline constexpr std::string_view kOptionSignature = "SIGNATURE";
inline constexpr std::string_view kOptionStore = "STORE";
inline constexpr std::string_view kOptionTimeout = "TIMEOUT";
inline constexpr std::string_view kOptionTo = "TO";
inline constexpr std::string_view kOptionUnencryptedCatalog = "UNENCRYPTED CATALOG";
inline constexpr std::string_view kOptionUser = "USER";
inline constexpr std::string_view kOptionVersion = "VERSION";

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
//                       holding [expression], text its source], 158 DROP DEFAULT, 178 DESCRIPTION [text],
//                       175 RESTART WITH [n]   "RENAME COLUMN" [name, new]   "DROP COLUMN" [name]
inline constexpr size_t kCreateTableName = 0;
inline constexpr size_t kCreateTableBody = 1;
inline constexpr size_t kCreateTableOptions = 2;
inline constexpr std::string_view kBodyElements = "ELEMENTS";
inline constexpr std::string_view kBodyAs = "AS";
inline constexpr std::string_view kBodyFromUpdates = "FROM UPDATES";
inline constexpr size_t kBodyQuery = 0;         // of "AS"
inline constexpr size_t kBodyUpdatesFile = 0;   // of "FROM UPDATES"
inline constexpr size_t kBodyUpdatesStore = 1;
inline constexpr size_t kColumnType = 0;
inline constexpr size_t kColumnGeneration = 1;
inline constexpr size_t kColumnNotNull = 2;
inline constexpr size_t kColumnConstraints = 3;
inline constexpr size_t kColumnOptions = 4;
inline constexpr size_t kIdentityStart = 0;
inline constexpr size_t kIdentityIncrement = 1;
inline constexpr size_t kHeldExpression = 0;    // of "GENERATED", "COMPUTED", "DEFAULT" and "CHECK"
inline constexpr size_t kNotNullErrorCode = 0;
inline constexpr size_t kNotNullMessage = 1;
inline constexpr size_t kConstraintColumns = 0;
inline constexpr size_t kConstraintReferencedTable = 1;
inline constexpr size_t kConstraintReferencedColumns = 2;
inline constexpr size_t kConstraintCheckClause = 3;
inline constexpr size_t kConstraintOnUpdate = 4;
inline constexpr size_t kConstraintOnDelete = 5;
inline constexpr size_t kConstraintOptions = 6;
inline constexpr size_t kConstraintChildCount = 7;
inline constexpr size_t kLikeTable = 0;         // then the LIKE options
inline constexpr size_t kCreateIndexName = 0;
inline constexpr size_t kCreateIndexTable = 1;
inline constexpr size_t kCreateIndexColumns = 2;
inline constexpr size_t kCreateIndexOptions = 3;
inline constexpr size_t kAlterTableName = 0;
inline constexpr size_t kAlterTableActions = 1;
inline constexpr size_t kAlterTableOptions = 2;
inline constexpr size_t kActionTarget = 0;
inline constexpr size_t kActionPayload = 1;

// Schema objects (kdbparseschema.cpp); ALTER of each takes the CREATE form with code 215.
//   VIEW              [view(5), query(39, text = exact query source), options(WITH CHECK OPTION,
//                     WITHOUT CHECK OPTION, DESCRIPTION, VERSION, ATTRIBUTES)]
//   TEXT INDEX        [index(5), table(50), columns (kind 13), options(DESCRIPTION, INDEXED WORD
//                     LENGTH, FILTER TYPE COLUMN [column], WORD GENERATOR [name])]
//   TRIGGER           [trigger(5), table(50), timing (clause, sub-code the trigger code 143..163),
//                     OF columns|-, WHEN condition (clause holding it, text =
//                     its source)|-, body(7), options(AT, DESCRIPTION)]
//   PROCEDURE,        [name(5), parameters (clause of kind 34), returns data type|-, body(7)|-,
//   FUNCTION          external module(5)|-, options(DESCRIPTION, VERSION, ATTRIBUTES)]
//   Bodies: the block's text is the exact source from BEGIN to END. The statement's text is the
//   stored definition: "TRIGGER \"name\"" (PROCEDURE, FUNCTION) + CR LF + the body's text.
inline constexpr size_t kViewName = 0;
inline constexpr size_t kViewQuery = 1;
inline constexpr size_t kViewOptions = 2;
inline constexpr size_t kTextIndexName = 0;
inline constexpr size_t kTextIndexTable = 1;
inline constexpr size_t kTextIndexColumns = 2;
inline constexpr size_t kTextIndexOptions = 3;
inline constexpr size_t kTriggerName = 0;
inline constexpr size_t kTriggerTable = 1;
inline constexpr size_t kTriggerTiming = 2;
inline constexpr size_t kTriggerColumns = 3;
inline constexpr size_t kTriggerWhen = 4;
inline constexpr size_t kTriggerBody = 5;
inline constexpr size_t kTriggerOptions = 6;
inline constexpr size_t kTriggerChildCount = 7;
inline constexpr size_t kRoutineName = 0;
inline constexpr size_t kRoutineParameters = 1;
inline constexpr size_t kRoutineReturns = 2;
inline constexpr size_t kRoutineBody = 3;
inline constexpr size_t kRoutineModule = 4;
inline constexpr size_t kRoutineOptions = 5;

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
// DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, MIGRATOR and STORE:
inline constexpr size_t kObjectName = 0;
inline constexpr size_t kObjectOptions = 1;
inline constexpr size_t kJobName = 0;
inline constexpr size_t kJobSchedule = 1;
inline constexpr size_t kJobBody = 2;
inline constexpr size_t kJobOptions = 3;
inline constexpr size_t kJobChildCount = 4;
inline constexpr size_t kBetweenStart = 0;     // of the BETWEEN option
inline constexpr size_t kBetweenEnd = 1;
inline constexpr size_t kScheduleInterval = 0;
inline constexpr size_t kScheduleWeekdays = 1;
inline constexpr size_t kScheduleDayOfMonth = 2;
inline constexpr size_t kScheduleOrdinal = 3;
inline constexpr size_t kScheduleMonths = 4;
inline constexpr size_t kScheduleChildCount = 5;
inline constexpr size_t kOrdinalWeekday = 0;
inline constexpr size_t kDropName = 0;
inline constexpr size_t kDropTable = 1;
inline constexpr size_t kDropOptions = 2;
inline constexpr size_t kRenameName = 0;
inline constexpr size_t kRenameNewName = 1;
inline constexpr size_t kRenameOwner = 2;
inline constexpr size_t kRenameOptions = 3;
inline constexpr size_t kRenameChildCount = 4;
inline constexpr size_t kGrantPrivileges = 0;
inline constexpr size_t kGrantObject = 1;
inline constexpr size_t kGrantRoles = 2;
inline constexpr size_t kGrantGrantees = 3;
inline constexpr size_t kGrantChildCount = 4;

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
inline constexpr size_t kBackupDatabase = 0;   // BACKUP and RESTORE
inline constexpr size_t kBackupName = 1;
inline constexpr size_t kBackupStore = 2;
inline constexpr size_t kBackupTables = 3;
inline constexpr size_t kBackupOptions = 4;
inline constexpr size_t kMaintainedTable = 0;  // REPAIR, VERIFY, OPTIMIZE, EMPTY
inline constexpr size_t kMaintainedOptions = 1;
inline constexpr size_t kSwitchedTrigger = 0;  // ENABLE / DISABLE TRIGGER
inline constexpr size_t kSwitchedTable = 1;
inline constexpr size_t kSetStoreName = 0;
inline constexpr size_t kSetStoreOptions = 1;
inline constexpr size_t kTransferTable = 0;    // IMPORT and EXPORT
inline constexpr size_t kTransferFile = 1;
inline constexpr size_t kTransferStore = 2;
inline constexpr size_t kTransferOptions = 3;
inline constexpr size_t kSessionNumber = 0;
inline constexpr size_t kPublishDatabase = 0;  // PUBLISH and UNPUBLISH
inline constexpr size_t kPublishTables = 1;
inline constexpr size_t kPublishOptions = 2;
inline constexpr size_t kUpdatesDatabase = 0;  // SAVE and LOAD UPDATES
inline constexpr size_t kUpdatesFile = 1;
inline constexpr size_t kUpdatesStore = 2;
inline constexpr size_t kUpdatesTables = 3;
inline constexpr size_t kUpdatesOptions = 4;
inline constexpr size_t kMigrateDatabase = 0;
inline constexpr size_t kMigrateSource = 1;
inline constexpr size_t kMigrateMigrator = 2;
inline constexpr size_t kMigrateOptions = 3;
inline constexpr size_t kFileName = 0;         // COPY FILE and DELETE FILE
inline constexpr size_t kFileStore = 1;
inline constexpr size_t kCopyTargetFile = 2;
inline constexpr size_t kCopyTargetStore = 3;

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
  // A clause holding the expression as its one child and the expression's exact source as its text.
  TKDBExprTokenPtr ParseCapturedExpression(TKDBParseFlags flags = cfNone);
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
