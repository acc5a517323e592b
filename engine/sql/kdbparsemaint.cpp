// The maintenance statements: BACKUP, RESTORE, REPAIR, VERIFY, OPTIMIZE, EMPTY TABLE, ENABLE and
// DISABLE TRIGGER, SET BACKUPS / FILES / UPDATES STORE, IMPORT and EXPORT TABLE, DISCONNECT and
// REMOVE SERVER SESSION, PUBLISH and UNPUBLISH DATABASE, SAVE and LOAD UPDATES, MIGRATE DATABASE,
// COPY FILE and DELETE FILE. Grammars of the less common ones (ours, built from their clause words):
//   SET (BACKUPS | FILES | UPDATES) STORE TO store
//   IMPORT TABLE t FROM file IN STORE s [FORMAT (DELIMITED | XML)] [ENCODING (AUTO | ANSI | UNICODE)]
//     [DELIMITER CHAR 'c'] [QUOTE CHAR 'c'] [USE HEADERS] [MAX ROWS n]
//   EXPORT TABLE t TO file IN STORE s [the same options, INCLUDE HEADERS in place of USE HEADERS]
//   DISCONNECT | REMOVE SERVER SESSION n
//   PUBLISH DATABASE db [TABLES t {"," t}] [BY (COLUMN | ROW)]; UNPUBLISH DATABASE db [TABLES ...]
//   SAVE UPDATES FOR DATABASE db AS file TO STORE s [TABLES ...] [DESCRIPTION 'text'] [COMPRESSION n]
//     [IF NOT EMPTY]
//   LOAD UPDATES FOR DATABASE db FROM file IN STORE s [TABLES ...] [IGNORE MISSING]
//   MIGRATE DATABASE db FROM 'source' USING migrator [WITH [NO] DATA]
//   COPY FILE file IN STORE s TO file [IN STORE s]; DELETE FILE file FROM STORE s
// Tree layouts: sql/kdbparsedef.h.
#include <string>
#include <utility>

#include "sql/kdbparsedef.h"
#include "sql/kdbtokens.h"

namespace kdb {

namespace {

constexpr std::string_view kOnlyWithTables =
    "the ONLY clause can only be specified when the TABLES clause is not specified";

}  // namespace

TKDBExprTokenPtr TKDBDefinitionParser::ParseBackup() {
  TKDBExprTokenPtr statement = NewStatement(scBackup);
  ConsumeWords("BACKUP DATABASE");
  statement->Add(parser_.ParseObjectName("database name"));
  lexer_.ConsumeWord("AS");
  statement->Add(parser_.ParseObjectName("backup name"));
  // Backups go into stores only: a folder in quotes stops here with STORE expected.
  ConsumeWords("TO STORE");
  statement->Add(parser_.ParseObjectName("store name"));
  statement->Add(lexer_.SkipWord("TABLES") ? ParseTableList() : nullptr);
  const bool tables = statement->Child(kBackupTables) != nullptr;
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  Option(*options, kOptionDescription, vkString);
  Option(*options, kOptionCompression, vkInteger);
  if (Option(*options, "INCLUDE CATALOG") && lexer_.IsWord("ONLY")) {
    if (tables) parser_.RaiseInvalid(kOnlyWithTables);
    options->Child(options->ChildCount() - 1)->SetName("INCLUDE CATALOG ONLY");
    lexer_.NextToken();
  }
  Option(*options, "EXCLUDE PUBLISHED UPDATES");
  statement->Add(std::move(options));
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseRestore() {
  TKDBExprTokenPtr statement = NewStatement(scRestoreDatabase);
  ConsumeWords("RESTORE DATABASE");
  statement->Add(parser_.ParseObjectName("database name"));
  lexer_.ConsumeWord("FROM");
  statement->Add(parser_.ParseObjectName("backup name"));
  // Backups come out of stores only: a folder in quotes stops here with STORE expected.
  ConsumeWords("IN STORE");
  statement->Add(parser_.ParseObjectName("store name"));
  statement->Add(lexer_.SkipWord("TABLES") ? ParseTableList() : nullptr);
  const bool tables = statement->Child(kBackupTables) != nullptr;
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  if (Option(*options, "INCLUDE CATALOG")) {
    if (lexer_.IsWord("ONLY")) {
      if (tables) parser_.RaiseInvalid(kOnlyWithTables);
      options->Child(options->ChildCount() - 1)->SetName("INCLUDE CATALOG ONLY");
      lexer_.NextToken();
    }
    Option(*options, "RESET PUBLISHED TABLES");
  }
  statement->Add(std::move(options));
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseTableMaintenance(uint8_t code) {
  TKDBExprTokenPtr statement = NewStatement(code);
  lexer_.NextToken();
  lexer_.ConsumeWord("TABLE");
  statement->Add(ParseTable());
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  if (code == scRepairTable || code == scVerifyTable) Option(*options, "STRUCTURE ONLY");
  if (code == scRepairTable) Option(*options, "STATISTICS");
  if (code == scOptimizeTable) Option(*options, "USING", vkName, "index name");
  if (code == scEmptyTable) Option(*options, "IGNORE CONSTRAINTS");
  statement->Add(std::move(options));
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseTriggerSwitch(uint8_t code) {
  TKDBExprTokenPtr statement = NewStatement(code);
  lexer_.NextToken();
  lexer_.ConsumeWord("TRIGGER");
  statement->Add(parser_.ParseObjectName("trigger name"));
  lexer_.ConsumeWord("ON");
  statement->Add(ParseTable());
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseSetStore() {
  TKDBExprTokenPtr statement = NewStatement(scSetStore);
  lexer_.ConsumeWord("SET");
  if (!lexer_.IsWord("BACKUPS") && !lexer_.IsWord("FILES") && !lexer_.IsWord("UPDATES")) {
    parser_.RaiseExpected("BACKUPS, FILES, UPDATES");
  }
  std::string which = lexer_.TokenValue();
  for (char& c : which) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  statement->SetName(std::move(which));
  lexer_.NextToken();
  ConsumeWords("STORE TO");
  statement->Add(parser_.ParseObjectName("store name"));
  statement->Add(parser_.NewToken(nkClause));
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseImportExport(bool import) {
  TKDBExprTokenPtr statement = NewStatement(import ? scImportTable : scExportTable);
  lexer_.NextToken();
  lexer_.ConsumeWord("TABLE");
  statement->Add(ParseTable());
  lexer_.ConsumeWord(import ? "FROM" : "TO");
  statement->Add(ParseFileName());
  ConsumeWords("IN STORE");
  statement->Add(parser_.ParseObjectName("store name"));
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  if (lexer_.IsWord("FORMAT")) {
    if (lexer_.PeekWord("XML")) {
      Option(*options, "FORMAT XML");
    } else {
      Option(*options, "FORMAT DELIMITED");
    }
  }
  if (lexer_.IsWord("ENCODING")) {
    if (lexer_.PeekWord("ANSI")) {
      Option(*options, "ENCODING ANSI");
    } else if (lexer_.PeekWord("UNICODE")) {
      Option(*options, "ENCODING UNICODE");
    } else {
      Option(*options, "ENCODING AUTO");
    }
  }
  Option(*options, kOptionDelimiterChar, vkString);
  Option(*options, kOptionQuoteChar, vkString);
  Option(*options, import ? "USE HEADERS" : "INCLUDE HEADERS");
  Option(*options, "MAX ROWS", vkInteger);
  statement->Add(std::move(options));
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseServerSession(uint8_t code) {
  TKDBExprTokenPtr statement = NewStatement(code);
  lexer_.NextToken();
  ConsumeWords("SERVER SESSION");
  statement->Add(ParseIntegerConstant());
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParsePublish(uint8_t code) {
  TKDBExprTokenPtr statement = NewStatement(code);
  lexer_.NextToken();
  lexer_.ConsumeWord("DATABASE");
  statement->Add(parser_.ParseObjectName("database name"));
  statement->Add(lexer_.SkipWord("TABLES") ? ParseTableList() : nullptr);
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  if (code == scPublishDatabase && lexer_.IsWord("BY")) {
    if (lexer_.PeekWord("ROW")) {
      Option(*options, "BY ROW");
    } else {
      Option(*options, "BY COLUMN");
    }
  }
  statement->Add(std::move(options));
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseSaveUpdates() {
  TKDBExprTokenPtr statement = NewStatement(scSaveUpdates);
  ConsumeWords("SAVE UPDATES FOR DATABASE");
  statement->Add(parser_.ParseObjectName("database name"));
  lexer_.ConsumeWord("AS");
  statement->Add(ParseFileName());
  ConsumeWords("TO STORE");
  statement->Add(parser_.ParseObjectName("store name"));
  statement->Add(lexer_.SkipWord("TABLES") ? ParseTableList() : nullptr);
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  Option(*options, kOptionDescription, vkString);
  Option(*options, kOptionCompression, vkInteger);
  Option(*options, "IF NOT EMPTY");
  statement->Add(std::move(options));
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseLoadUpdates() {
  TKDBExprTokenPtr statement = NewStatement(scLoadUpdates);
  ConsumeWords("LOAD UPDATES FOR DATABASE");
  statement->Add(parser_.ParseObjectName("database name"));
  lexer_.ConsumeWord("FROM");
  statement->Add(ParseFileName());
  ConsumeWords("IN STORE");
  statement->Add(parser_.ParseObjectName("store name"));
  statement->Add(lexer_.SkipWord("TABLES") ? ParseTableList() : nullptr);
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  Option(*options, "IGNORE MISSING");
  statement->Add(std::move(options));
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseMigrate() {
  TKDBExprTokenPtr statement = NewStatement(scMigrateDatabase);
  ConsumeWords("MIGRATE DATABASE");
  statement->Add(parser_.ParseObjectName("database name"));
  lexer_.ConsumeWord("FROM");
  statement->Add(parser_.ParseCharacterConstant());
  lexer_.ConsumeWord("USING");
  statement->Add(parser_.ParseObjectName("migrator name"));
  TKDBExprTokenPtr options = parser_.NewToken(nkClause);
  if (lexer_.IsWord("WITH")) {
    TKDBExprTokenPtr data = NewClause("WITH DATA");
    lexer_.NextToken();
    if (lexer_.SkipWord("NO")) data->SetName("WITH NO DATA");
    lexer_.ConsumeWord("DATA");
    options->Add(std::move(data));
  }
  statement->Add(std::move(options));
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseCopyFile() {
  TKDBExprTokenPtr statement = NewStatement(scCopyFile);
  ConsumeWords("COPY FILE");
  statement->Add(ParseFileName());
  ConsumeWords("IN STORE");
  statement->Add(parser_.ParseObjectName("store name"));
  lexer_.ConsumeWord("TO");
  statement->Add(ParseFileName());
  if (lexer_.SkipWord("IN")) {
    lexer_.ConsumeWord("STORE");
    statement->Add(parser_.ParseObjectName("store name"));
  } else {
    statement->Add(nullptr);
  }
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseDeleteFile() {
  TKDBExprTokenPtr statement = NewStatement(scDeleteFile);
  ConsumeWords("DELETE FILE");
  statement->Add(ParseFileName());
  ConsumeWords("FROM STORE");
  statement->Add(parser_.ParseObjectName("store name"));
  return statement;
}

}  // namespace kdb
