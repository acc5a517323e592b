// The dispatcher of the definition, configuration and maintenance statements and the small reading
// helpers their grammars share (options, name lists, files, bodies). Tree layouts: sql/kdbparsedef.h.
#include "sql/kdbparsedef.h"

#include <string>
#include <utility>

#include "sql/kdbtokens.h"
#include "types/kdbtypes.h"

namespace kdb {

namespace {

// Returns the text before the first blank, or all of words when there is none, so "IN MEMORY"
// gives "IN" and "DESCRIPTION" gives itself.
std::string_view FirstWord(std::string_view words) { return words.substr(0, words.find(' ')); }

// Calls fn for each blank-separated word of words.
template <typename Fn>
void ForEachWord(std::string_view words, Fn fn) {
  while (!words.empty()) {
    // find returns npos on the last word; substr(0, npos) then passes the whole remainder and the
    // loop stops.
    const size_t blank = words.find(' ');
    fn(words.substr(0, blank));
    if (blank == std::string_view::npos) break;
    words.remove_prefix(blank + 1);
  }
}

}  // namespace

// flags_ is stored before dispatching because ParseTable reads it while the statement is parsed.
// Multi-code statements pass their code on as the node sub-code (narrowed to uint8_t) or as a
// bool.
TKDBExprTokenPtr TKDBDefinitionParser::Parse(int32_t statement_code, TKDBParseFlags flags) {
  flags_ = flags;
  switch (statement_code) {
    case scCreate:
    case scAlter:
      return ParseCreateOrAlter(static_cast<uint8_t>(statement_code));
    case scDrop:
      return ParseDrop();
    case scRename:
      return ParseRename();
    case scGrant:
    case scRevoke:
      return ParseGrant(statement_code == scGrant);
    case scBackup:
      return ParseBackup();
    case scRestoreDatabase:
      return ParseRestore();
    case scRepairTable:
    case scVerifyTable:
    case scOptimizeTable:
    case scEmptyTable:
      return ParseTableMaintenance(static_cast<uint8_t>(statement_code));
    case scEnableTrigger:
    case scDisableTrigger:
      return ParseTriggerSwitch(static_cast<uint8_t>(statement_code));
    case scSetStore:
      return ParseSetStore();
    case scImportTable:
    case scExportTable:
      return ParseImportExport(statement_code == scImportTable);
    case scDisconnectSession:
    case scRemoveSession:
      return ParseServerSession(static_cast<uint8_t>(statement_code));
    case scPublishDatabase:
    case scUnpublishDatabase:
      return ParsePublish(static_cast<uint8_t>(statement_code));
    case scSaveUpdates:
      return ParseSaveUpdates();
    case scLoadUpdates:
      return ParseLoadUpdates();
    case scMigrateDatabase:
      return ParseMigrate();
    case scCopyFile:
      return ParseCopyFile();
    case scDelete:
      // Only DELETE FILE is a definition statement; any other DELETE returns nullptr, consuming
      // nothing, so the caller can parse it as data manipulation.
      return lexer_.PeekWord("FILE") ? ParseDeleteFile() : nullptr;
    default:
      return nullptr;
  }
}

// --- Shared helpers ---

TKDBExprTokenPtr TKDBDefinitionParser::NewStatement(uint8_t code, int32_t object_kind) const {
  TKDBExprTokenPtr statement = parser_.NewToken(nkStatement, code);
  statement->SetObjectKind(object_kind);
  return statement;
}

TKDBExprTokenPtr TKDBDefinitionParser::NewClause(std::string_view name, uint8_t code) const {
  TKDBExprTokenPtr clause = parser_.NewToken(nkClause, code);
  clause->SetName(std::string(name));
  return clause;
}

bool TKDBDefinitionParser::Option(TKDBExprToken& options, std::string_view words, TValueKind value,
                                  std::string_view expected) {
  // Only the first word decides whether the option is present. Once it matches, the remaining
  // words are consumed as required words, so "IN" followed by anything but "MEMORY" is an error
  // rather than a skipped option.
  if (!lexer_.IsWord(FirstWord(words))) return false;
  // The clause is made before the words are consumed so that it sits at the option's first token.
  TKDBExprTokenPtr option = NewClause(words);
  ConsumeWords(words);
  // A flag option (vkNone) keeps no children; any other kind adds its value as child kOptionValue.
  if (value != vkNone) option->Add(ParseValue(value, expected));
  options.Add(std::move(option));
  return true;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseValue(TValueKind value, std::string_view expected) {
  switch (value) {
    case vkString:
      // An empty expected falls back to a generic "character constant" in the error text.
      return parser_.ParseCharacterConstant(expected.empty() ? "character constant" : expected);
    case vkInteger:
      return ParseIntegerConstant();
    case vkNumber:
      return parser_.ParseNumericConstant();
    case vkName:
      return parser_.ParseObjectName(expected);
    case vkTable:
      return ParseTable();
    case vkNone:
      break;
  }
  // vkNone, or any kind not listed, yields nullptr.
  return nullptr;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseIntegerConstant() {
  TKDBExprTokenPtr node = parser_.NewToken(nkConstant);
  const int32_t value = parser_.ParseInt32Value();
  node->SetDataType(TypeInteger);
  // The text is the parsed value printed in decimal, not the token as written.
  node->SetText(std::to_string(value));
  return node;
}

bool TKDBDefinitionParser::SkipWords(std::string_view words) {
  // With words "WITH DATA" and input WITH NO DATA, WITH is skipped and DATA fails. The saved state
  // is restored, so WITH is current again for the next alternative.
  const TKDBLexerState state = lexer_.SaveState();
  bool matched = true;
  ForEachWord(words, [&](std::string_view word) {
    // After the first miss, matched stays false and no further words are skipped.
    if (matched && !lexer_.SkipWord(word)) matched = false;
  });
  if (!matched) lexer_.RestoreState(state);
  return matched;
}

void TKDBDefinitionParser::ConsumeWords(std::string_view words) {
  ForEachWord(words, [&](std::string_view word) { lexer_.ConsumeWord(word); });
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseNameList(std::string_view expected) {
  TKDBExprTokenPtr list = parser_.NewToken(nkClause);
  // The do-while requires at least one name; each comma demands another.
  do {
    list->Add(parser_.ParseObjectName(expected));
  } while (lexer_.Skip(','));
  return list;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseTableList() {
  TKDBExprTokenPtr list = parser_.NewToken(nkClause);
  do {
    list->Add(ParseTable());
  } while (lexer_.Skip(','));
  return list;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseColumnNames() {
  TKDBExprTokenPtr list = parser_.NewToken(nkClause);
  // Consume fails at the current token when the parenthesis is missing, so the list must be
  // enclosed.
  lexer_.Consume('(');
  do {
    TKDBExprTokenPtr column = parser_.NewToken(nkColumn);
    column->SetName(parser_.ParseName("column name"));
    list->Add(std::move(column));
  } while (lexer_.Skip(','));
  lexer_.Consume(')');
  return list;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseTable() {
  // A database qualifier on the table name is accepted only when the caller's flags include
  // cfDatabaseQualifier.
  return parser_.ParseTableName(flags_ & cfDatabaseQualifier);
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseFileName() {
  // A quoted file name becomes a kind 5 node named by the string's value; anything else is read as
  // an ordinary object name.
  if (!lexer_.IsKind(tkString)) return parser_.ParseObjectName("file name");
  TKDBExprTokenPtr node = parser_.NewToken(nkObjectName);
  node->SetName(parser_.ParseStringValue("file name"));
  return node;
}

TKDBExprTokenPtr TKDBDefinitionParser::ParseBody(TKDBParseFlags flags) {
  // Capture must start before the block and end right after it, so the captured text is exactly
  // the block's source.
  parser_.BeginCapture();
  TKDBExprTokenPtr block = parser_.ParseBlock(flags);
  std::string text = parser_.EndCapture();
  // The capture runs to the next token: drop the blanks and line breaks before it.
  while (!text.empty() && IsWhitespaceChar(text.back())) text.pop_back();
  block->SetText(std::move(text));
  return block;
}

int32_t TKDBDefinitionParser::ParseObjectKind(std::string_view expected) {
  struct Kind {
    std::string_view words;
    int32_t kind;
  };
  // The loop below matches only single-word entries. TEXT FILTER, TEXT INDEX and WORD GENERATOR
  // are recognised by the explicit branches around it.
  static constexpr Kind kKinds[] = {
      {"DATABASE", okDatabase},        {"FUNCTION", okFunction},   {"INDEX", okIndex},
      {"JOB", okJob},                  {"STORE", okStore},         {"MIGRATOR", okMigrator},
      {"PROCEDURE", okProcedure},      {"ROLE", okRole},           {"TABLE", okTable},
      {"TEXT FILTER", okTextFilter},   {"TEXT INDEX", okTextIndex}, {"TRIGGER", okTrigger},
      {"USER", okUser},                {"VIEW", okView},           {"WORD GENERATOR", okWordGenerator},
      {"MODULE", okModule}};
  // After TEXT, a following FILTER or INDEX is required; any other word raises with those two as
  // expected.
  if (lexer_.IsWord("TEXT")) {
    lexer_.NextToken();
    if (lexer_.SkipWord("FILTER")) return okTextFilter;
    if (lexer_.SkipWord("INDEX")) return okTextIndex;
    parser_.RaiseExpected("FILTER, INDEX");
  }
  for (const Kind& kind : kKinds) {
    if (kind.words.find(' ') == std::string_view::npos && lexer_.IsWord(kind.words)) {
      lexer_.NextToken();
      return kind.kind;
    }
  }
  // WORD must be followed by GENERATOR; ConsumeWord fails otherwise.
  if (lexer_.IsWord("WORD")) {
    lexer_.NextToken();
    lexer_.ConsumeWord("GENERATOR");
    return okWordGenerator;
  }
  // Reached only when no kind word matched; the error names the caller's expected list.
  parser_.RaiseExpected(expected);
}

}  // namespace kdb
