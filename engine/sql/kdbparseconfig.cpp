// CREATE and ALTER (dispatch by object kind, and the configuration objects: databases, users,
// roles, modules, text filters, word generators, migrators, stores and jobs), DROP and RENAME of
// every object kind. Tree layouts and the job schedule grammar: sql/kdbparsedef.h.
#include <cctype>
#include <string>
#include <utility>

#include "sql/kdbparsedef.h"
#include "sql/kdbtokens.h"

namespace kdb {

namespace {

// Both lists are passed to ParseObjectKind. kDropKinds leaves out TEXT INDEX and MIGRATOR.
constexpr std::string_view kObjectKinds =
    "DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, MIGRATOR, JOB, TABLE, VIEW, INDEX, "
    "TEXT INDEX, TRIGGER, FUNCTION, PROCEDURE, STORE";
constexpr std::string_view kDropKinds =
    "DATABASE, USER, ROLE, MODULE, TEXT FILTER, WORD GENERATOR, JOB, TABLE, VIEW, INDEX, TRIGGER, "
    "FUNCTION, PROCEDURE, STORE";

// What the error shows when the name of an object of this kind is missing.
std::string_view ObjectNameText(int32_t kind) {
  // Text indexes share "index name". Any kind not listed, okFile for one, gets "file name".
  switch (kind) {
    case okDatabase: return "database name";
    case okFunction: return "function name";
    case okIndex: return "index name";
    case okJob: return "job name";
    case okStore: return "store name";
    case okMigrator: return "migrator name";
    case okProcedure: return "procedure name";
    case okRole: return "role name";
    case okTable: return "table name";
    case okTextFilter: return "text filter name";
    case okTextIndex: return "index name";
    case okTrigger: return "trigger name";
    case okUser: return "user name";
    case okView: return "view name";
    case okWordGenerator: return "word generator name";
    case okModule: return "module name";
    default: return "file name";
  }
}

// Kinds whose name is followed by the table they belong to: FROM in DROP, ON in RENAME.
bool OwnedByTable(int32_t kind) { return kind == okIndex || kind == okTextIndex || kind == okTrigger; }

// Order matters because ParseDayWord stores the index plus one: MON is 1 and SUN is 7, JAN is 1
// and DEC is 12. MAY has the same short and long word.
constexpr TKDBDefinitionParser::TDayWord kWeekdays[] = {{"MON", "MONDAY"},   {"TUE", "TUESDAY"}, {"WED", "WEDNESDAY"},
                                  {"THU", "THURSDAY"}, {"FRI", "FRIDAY"},  {"SAT", "SATURDAY"},
                                  {"SUN", "SUNDAY"}};
constexpr TKDBDefinitionParser::TDayWord kMonths[] = {{"JAN", "JANUARY"}, {"FEB", "FEBRUARY"}, {"MAR", "MARCH"},
                                {"APR", "APRIL"},   {"MAY", "MAY"},      {"JUN", "JUNE"},
                                {"JUL", "JULY"},    {"AUG", "AUGUST"},   {"SEP", "SEPTEMBER"},
                                {"OCT", "OCTOBER"}, {"NOV", "NOVEMBER"}, {"DEC", "DECEMBER"}};

}  // namespace

TKDBExprTokenPtr TKDBDefinitionParser::ParseCreateOrAlter(uint8_t code) {
  TKDBExprTokenPtr statement = NewStatement(code);
  const bool create = code == scCreate;
  lexer_.NextToken();
  // TEMPORARY is only looked for in CREATE and must be followed by TABLE; in ALTER the word is not
  // skipped.
  const bool temporary = create && lexer_.SkipWord("TEMPORARY");
  if (temporary && !lexer_.IsWord("TABLE")) parser_.RaiseExpected("TABLE");
  const int32_t kind = ParseObjectKind(kObjectKinds);
  statement->SetObjectKind(kind);
  switch (kind) {
    case okTable:
      // Tables are the only kind with separate CREATE and ALTER parsers. The index, view, trigger
      // and routine parsers get no create flag.
      create ? ParseCreateTable(*statement, temporary) : ParseAlterTable(*statement);
      break;
    case okIndex:
      ParseCreateIndex(*statement);
      break;
    case okTextIndex:
      ParseTextIndex(*statement);
      break;
    case okView:
      ParseView(*statement);
      break;
    case okTrigger:
      ParseTrigger(*statement);
      break;
    case okProcedure:
    case okFunction:
      ParseRoutine(*statement, kind == okFunction);
      break;
    case okDatabase:
      ParseDatabase(*statement, create);
      break;
    case okUser:
    case okRole:
      ParseUserOrRole(*statement, kind == okUser, create);
      break;
    case okStore:
      ParseStore(*statement, create);
      break;
    case okJob:
      ParseJob(*statement, create);
      break;
    default:  // module, text filter, word generator, migrator
      ParseModuleObject(*statement, create);
      break;
  }
  return statement;
}

void TKDBDefinitionParser::ParseDatabase(TKDBExprToken& statement, bool create) {
  statement.Add(parser_.ParseObjectName("database name"));
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  // CREATE requires PATH or the in-memory option, while ALTER may give neither. Short-circuiting
  // stops the second option from being tried once PATH matched.
  if (!Option(*options, kOptionPath, vkString) && !Option(*options, kOptionInMemory) && create) {
    parser_.RaiseExpected("PATH, IN");
  }
  // At most one of the two catalog options is read; the result is dropped because both are
  // optional.
  Option(*options, kOptionEncryptedCatalog) || Option(*options, kOptionUnencryptedCatalog);
  Option(*options, kOptionDescription, vkString);
  Option(*options, kOptionAttributes, vkString);
  statement.Add(std::move(options));
}

void TKDBDefinitionParser::ParseUserOrRole(TKDBExprToken& statement, bool user, bool create) {
  statement.Add(parser_.ParseObjectName(user ? "user name" : "role name"));
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  // Only CREATE USER requires PASSWORD; a role never takes one here.
  if (user && !Option(*options, kOptionPassword, vkString) && create) parser_.RaiseExpected("PASSWORD");
  Option(*options, kOptionDescription, vkString);
  Option(*options, kOptionAttributes, vkString);
  statement.Add(std::move(options));
}

void TKDBDefinitionParser::ParseModuleObject(TKDBExprToken& statement, bool create) {
  const int32_t kind = statement.ObjectKind();
  statement.Add(parser_.ParseObjectName(ObjectNameText(kind)));
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  if (kind == okModule) {
    if (!Option(*options, kOptionPath, vkString) && create) parser_.RaiseExpected("PATH");
  } else {
    // Text filters also need TYPE on CREATE. All four kinds that reach here without being modules
    // need EXTERNAL NAME on CREATE.
    if (kind == okTextFilter && !Option(*options, "TYPE", vkString) && create) parser_.RaiseExpected("TYPE");
    if (!Option(*options, "EXTERNAL NAME", vkName, "module name") && create) parser_.RaiseExpected("EXTERNAL");
  }
  Option(*options, kOptionDescription, vkString);
  statement.Add(std::move(options));
}

void TKDBDefinitionParser::ParseStore(TKDBExprToken& statement, bool create) {
  statement.Add(parser_.ParseObjectName("store name"));
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  // CREATE STORE must have AS. ALTER STORE may omit it and change only the description or
  // attributes.
  if (create) lexer_.ExpectWord("AS");
  if (lexer_.SkipWord("AS")) {
    if (Option(*options, kOptionLocal)) {
      if (!Option(*options, kOptionPath, vkString)) parser_.RaiseExpected("PATH");
    } else if (Option(*options, kOptionRemote)) {
      // A remote store needs an address or a host, then a port or a service, then USER, PASSWORD
      // and STORE in that order. Each ExpectWord makes its word mandatory without consuming it,
      // and the Option call after it reads the word.
      if (!Option(*options, kOptionAddress, vkString) && !Option(*options, kOptionHost, vkString)) {
        parser_.RaiseExpected("ADDRESS, HOST");
      }
      if (!Option(*options, kOptionPort, vkInteger) && !Option(*options, kOptionService, vkString)) {
        parser_.RaiseExpected("PORT, SERVICE");
      }
      lexer_.ExpectWord("USER");
      Option(*options, kOptionUser, vkName, "user name");
      lexer_.ExpectWord("PASSWORD");
      Option(*options, kOptionPassword, vkString);
      lexer_.ExpectWord("STORE");
      Option(*options, kOptionStore, vkName, "store name");
      Option(*options, kOptionSignature, vkString);
      Option(*options, kOptionEncryptedWithPassword, vkString);
      Option(*options, kOptionCompression, vkInteger);
      Option(*options, kOptionTimeout, vkInteger);
      Option(*options, kOptionPing, vkInteger);
    } else {
      parser_.RaiseExpected("LOCAL, REMOTE");
    }
  }
  Option(*options, kOptionDescription, vkString);
  Option(*options, kOptionAttributes, vkString);
  statement.Add(std::move(options));
}

// --- Jobs ---

void TKDBDefinitionParser::ParseJob(TKDBExprToken& statement, bool create) {
  TKDBExprTokenPtr name = parser_.ParseObjectName("job name");
  // The last slot is set first so the node holds all kJobChildCount slots before named children
  // are placed; slots not set stay null.
  statement.SetChild(kJobChildCount - 1, nullptr);
  statement.SetChild(kJobName, std::move(name));
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  Option(*options, kOptionRunAs, vkName, "user name");
  Option(*options, kOptionFrom, vkString, "date constant");
  Option(*options, kOptionTo, vkString, "date constant");
  // ALTER JOB parses a schedule only when one of these words comes next. CREATE always parses one
  // and so raises when it is missing.
  const bool schedule_here = lexer_.IsWord("ONCE") || lexer_.IsWord("HOURLY") || lexer_.IsWord("DAILY") ||
                             lexer_.IsWord("WEEKLY") || lexer_.IsWord("MONTHLY") || lexer_.IsWord("EVERY");
  if (create || schedule_here) statement.SetChild(kJobSchedule, ParseSchedule());
  if (lexer_.IsWord(kOptionBetween)) {
    TKDBExprTokenPtr between = NewClause(kOptionBetween);
    lexer_.NextToken();
    between->Add(parser_.ParseCharacterConstant("time constant"));
    lexer_.ConsumeWord("AND");
    between->Add(parser_.ParseCharacterConstant("time constant"));
    options->Add(std::move(between));
  }
  Option(*options, kOptionCategory, vkString);
  if (create || lexer_.IsWord("BEGIN")) {
    // A job runs in the configuration's context: it may switch databases with USE.
    TKDBExprTokenPtr body = ParseBody((flags_ & ~cfDynamicParams) | cfDatabaseOps);
    // The job keeps the body's source text next to its tree.
    statement.SetText(body->Text());
    statement.SetChild(kJobBody, std::move(body));
  }
  Option(*options, kOptionDescription, vkString);
  Option(*options, kOptionVersion, vkNumber);
  Option(*options, kOptionAttributes, vkString);
  statement.SetChild(kJobOptions, std::move(options));
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseSchedule() {
  // The clause is first named after the schedule word as typed, e.g. weekly, and uppercased at the
  // end. EVERY replaces the name, so EVERY 5 minutes ends as EVERY MINUTES.
  TKDBExprTokenPtr schedule = NewClause(lexer_.TokenValue());
  schedule->SetChild(kScheduleChildCount - 1, nullptr);
  if (lexer_.SkipWord("ONCE")) {
    // Codes: ONCE 0, DAILY 1, WEEKLY 2, MONTHLY 3, EVERY n DAYS 4, EVERY n WEEKS 5, HOURLY 6,
    // EVERY n HOURS 7, EVERY n MINUTES 8.
    schedule->SetCode(0);
  } else if (lexer_.SkipWord("DAILY")) {
    schedule->SetCode(1);
  } else if (lexer_.SkipWord("HOURLY")) {
    schedule->SetCode(6);
  } else if (lexer_.SkipWord("WEEKLY")) {
    schedule->SetCode(2);
    lexer_.ConsumeWord("ON");
    schedule->SetChild(kScheduleWeekdays, ParseWeekdays());
  } else if (lexer_.SkipWord("MONTHLY")) {
    schedule->SetCode(3);
    lexer_.ConsumeWord("ON");
    // An ordinal's code is its index plus one, so FIRST is 1 and LAST is 5; a code of 0 after the
    // loop raises Expected.
    static constexpr std::string_view kOrdinals[] = {"FIRST", "SECOND", "THIRD", "FOURTH", "LAST"};
    if (lexer_.SkipWord("DAY")) {
      schedule->SetChild(kScheduleDayOfMonth, ParseIntegerConstant());
    } else {
      TKDBExprTokenPtr ordinal = parser_.NewToken(nkClause);
      for (size_t i = 0; i < std::size(kOrdinals); ++i) {
        if (lexer_.IsWord(kOrdinals[i])) ordinal->SetCode(static_cast<uint8_t>(i + 1));
      }
      if (ordinal->Code() == 0) parser_.RaiseExpected("DAY, FIRST, SECOND, THIRD, FOURTH, LAST");
      // The ordinal keeps the word as typed, then ParseWeekday reads the weekday after it, as in
      // MONTHLY ON LAST FRI OF JAN, MAR.
      ordinal->SetName(lexer_.TokenValue());
      lexer_.NextToken();
      ordinal->Add(ParseWeekday());
      schedule->SetChild(kScheduleOrdinal, std::move(ordinal));
    }
    // OF and its month list are optional for both forms of MONTHLY.
    if (lexer_.SkipWord("OF")) schedule->SetChild(kScheduleMonths, ParseMonths());
  } else if (lexer_.SkipWord("EVERY")) {
    schedule->SetChild(kScheduleInterval, ParseIntegerConstant());
    if (lexer_.IsWord("MINUTES")) {
      schedule->SetCode(8);
    } else if (lexer_.IsWord("HOURS")) {
      schedule->SetCode(7);
    } else if (lexer_.IsWord("DAYS")) {
      schedule->SetCode(4);
    } else if (lexer_.IsWord("WEEKS")) {
      schedule->SetCode(5);
    } else {
      parser_.RaiseExpected("MINUTES, HOURS, DAYS, WEEKS");
    }
    schedule->SetName("EVERY " + lexer_.TokenValue());
    lexer_.NextToken();
    // Only EVERY n WEEKS may be followed by ON and a weekday list.
    if (schedule->Code() == 5 && lexer_.SkipWord("ON")) schedule->SetChild(kScheduleWeekdays, ParseWeekdays());
  } else {
    parser_.RaiseExpected("ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY");
  }
  std::string name = schedule->Name();
  // Uppercased byte by byte through unsigned char, so the name reads the same whatever case was
  // typed.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  schedule->SetName(std::move(name));
  return schedule;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseWeekdays() {
  TKDBExprTokenPtr days = parser_.NewToken(nkClause);
  // A comma-separated list with at least one entry; a repeated day is kept twice.
  do {
    days->Add(ParseWeekday());
  } while (lexer_.Skip(','));
  return days;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseWeekday() {
  return ParseDayWord(kWeekdays, std::size(kWeekdays), "MON, TUE, WED, THU, FRI, SAT, SUN");
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseMonths() {
  TKDBExprTokenPtr months = parser_.NewToken(nkClause);
  do {
    months->Add(ParseDayWord(kMonths, std::size(kMonths),
                             "JAN, FEB, MAR, APR, MAY, JUN, JUL, AUG, SEP, OCT, NOV, DEC"));
  } while (lexer_.Skip(','));
  return months;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseDayWord(const TDayWord* words, size_t count, std::string_view expected) {
  TKDBExprTokenPtr node = parser_.NewToken(nkObjectName);
  for (size_t i = 0; i < count; ++i) {
    // Either spelling matches, ignoring case. The node's kind is the 1-based index and its name
    // the short word, so Thursday gives kind 4 named THU.
    if (lexer_.IsWord(words[i].short_word) || lexer_.IsWord(words[i].long_word)) {
      node->SetObjectKind(static_cast<int32_t>(i + 1));
      node->SetName(std::string(words[i].short_word));
    }
  }
  if (node->ObjectKind() == 0) parser_.RaiseExpected(expected);
  lexer_.NextToken();
  return node;
}

// --- DROP and RENAME ---

TKDBExprTokenPtr TKDBDefinitionParser::ParseDrop() {
  TKDBExprTokenPtr statement = NewStatement(scDrop);
  lexer_.NextToken();
  const int32_t kind = ParseObjectKind(kDropKinds);
  statement->SetObjectKind(kind);
  // Tables go through ParseTable; every other kind is read as a plain object name, with the kind's
  // text in errors.
  statement->Add(kind == okTable ? ParseTable() : parser_.ParseObjectName(ObjectNameText(kind)));
  if (OwnedByTable(kind)) {
    lexer_.ConsumeWord("FROM");
    statement->Add(ParseTable());
  } else {
    // A null owner keeps the options at the same child index for every kind.
    statement->Add(nullptr);
  }
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  // Only a dropped database or store may keep its contents.
  if (kind == okDatabase || kind == okStore) Option(*options, kOptionKeepContents);
  statement->Add(std::move(options));
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseRename() {
  TKDBExprTokenPtr statement = NewStatement(scRename);
  lexer_.NextToken();
  statement->SetChild(kRenameOptions, parser_.NewToken(nkClause));
  // RENAME FILE has its own form, FILE name IN STORE store TO name, with the store stored as the
  // owner.
  if (lexer_.SkipWord("FILE")) {
    statement->SetObjectKind(okFile);
    statement->SetChild(kRenameName, ParseFileName());
    ConsumeWords("IN STORE");
    statement->SetChild(kRenameOwner, parser_.ParseObjectName("store name"));
    lexer_.ConsumeWord("TO");
    statement->SetChild(kRenameNewName, ParseFileName());
    return statement;
  }
  const int32_t kind = ParseObjectKind(std::string(kObjectKinds) + ", FILE");
  statement->SetObjectKind(kind);
  statement->SetChild(kRenameName, kind == okTable ? ParseTable() : parser_.ParseObjectName(ObjectNameText(kind)));
  if (OwnedByTable(kind)) {
    lexer_.ConsumeWord("ON");
    statement->SetChild(kRenameOwner, ParseTable());
  }
  lexer_.ConsumeWord("TO");
  // The new name is always a plain object name, even for tables, and uses the kind's text in
  // errors.
  statement->SetChild(kRenameNewName, parser_.ParseObjectName(ObjectNameText(kind)));
  return statement;
}

}  // namespace kdb
