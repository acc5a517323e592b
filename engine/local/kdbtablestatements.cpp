// CREATE, DROP and RENAME of tables and indexes from their statement trees, through the database
// manager's table operations.
#include <optional>
#include <string>
#include <vector>

#include "catalog/kdbcatalog.h"
#include "config/kdbprivilege.h"
#include "frame/kdberror.h"
#include "frame/kdbstring.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbschemaoperations.h"
#include "local/kdbsqlconfig.h"
#include "local/kdbsqlconfigread.h"
#include "sql/kdbparsedef.h"
#include "types/kdbcollation.h"

namespace kdb {

namespace {

using namespace sqlconfig;

// The collation a data type or index column node names (0 when none).
int32_t CollationOf(const TKDBExprToken& node) {
  // A code already on the node wins, and a node with neither a code nor a name yields its 0.
  // Otherwise the name is resolved, and an unknown name becomes a parse error at the node's line
  // and column that carries the not-exists text.
  if (node.Collation() != 0 || node.CollationName().empty()) return node.Collation();
  const std::optional<int32_t> collation = ResolveCollationName(node.CollationName());
  if (!collation) {
    const std::string reason = FormatErrorText(emNotExists, {"collation", node.CollationName()});
    RaiseError(emParse, node.Line(), node.Column(), {"SQL", node.Line(), node.Column(), reason});
  }
  return *collation;
}

// A missing ON UPDATE or ON DELETE clause, or any code not listed, maps to faNoAction.
int32_t ActionOf(const TKDBExprToken* clause) {
  if (clause == nullptr) return faNoAction;
  switch (clause->Code()) {
    case ccCascade: return faCascade;
    case ccSetNull: return faSetNull;
    case ccSetDefault: return faSetDefault;
    case ccRestrict: return faRestrict;
    default: return faNoAction;
  }
}

// A constraint written without a name is named after its table, kind and place.
std::string ConstraintName(const TKDBExprToken& node, const TKDBBaseTable& table) {
  // The number is the table's constraint count before this one is added: for table ORDERS holding
  // two constraints, an unnamed UNIQUE becomes UQ_ORDERS_2. A primary key is always PK_ plus the
  // table name, and every other kind takes the CK_ prefix.
  if (!node.Name().empty()) return node.Name();
  switch (node.Code()) {
    case kConstraintPrimaryKey: return "PK_" + table.Name();
    case kConstraintUnique: return "UQ_" + table.Name() + "_" + std::to_string(table.Constraints().Count());
    case kConstraintForeignKey: return "FK_" + table.Name() + "_" + std::to_string(table.Constraints().Count());
    default: return "CK_" + table.Name() + "_" + std::to_string(table.Constraints().Count());
  }
}

}  // namespace

// `column` is the column an inline constraint was written on. It is used only when the constraint
// lists no columns itself, so a table-level constraint passes an empty string.
void AddConstraint(TKDBBaseTable& table, TKDBSchema& schema, const TKDBExprToken& node, const std::string& column) {
  std::vector<std::string> columns = Names(node.Child(kConstraintColumns));
  if (columns.empty() && !column.empty()) columns.push_back(column);
  const std::string name = ConstraintName(node, table);
  TKDBConstraint* added = nullptr;
  switch (node.Code()) {
    case kConstraintPrimaryKey:
    case kConstraintUnique:
      added = &table.AddKeyConstraint(name, node.Code() == kConstraintPrimaryKey ? ctPrimaryKey : ctUnique, columns);
      break;
    case kConstraintForeignKey: {
      const std::string target_name = ValueText(node.Child(kConstraintReferencedTable));
      // A reference to the table's own name resolves to `table` itself, the object being defined,
      // instead of a schema lookup.
      TKDBBaseTable* target =
          SameText(target_name, table.Name()) ? &table : schema.FindTable(target_name, nullptr, true);
      std::vector<std::string> target_columns = Names(node.Child(kConstraintReferencedColumns));
      // Without a column list the foreign key refers to the target's primary key.
      if (target_columns.empty() && target->PrimaryKey() != nullptr) {
        for (int32_t i = 0; i < target->PrimaryKey()->Columns().Count(); ++i) {
          target_columns.push_back(target->PrimaryKey()->Columns().At(i).Column()->Name());
        }
      }
      // The update action comes first and the delete action second, each defaulting to faNoAction
      // when its clause is absent.
      added = &table.AddForeignKey(name, columns, *target, target_columns, ActionOf(node.Child(kConstraintOnUpdate)),
                                   ActionOf(node.Child(kConstraintOnDelete)));
      break;
    }
    default: {
      // Every code not handled above is treated as a CHECK; without a check clause its text is
      // empty.
      const TKDBExprToken* check = node.Child(kConstraintCheckClause);
      added = &table.AddCheck(name, check != nullptr ? check->Text() : std::string());
      break;
    }
  }
  const TKDBExprToken* options = node.Child(kConstraintOptions);
  // The code comes from the option's value child, and a second child, when present, supplies the
  // message.
  if (const TKDBExprToken* error = FindOption(options, "ERROR CODE")) {
    added->SetErrorCode(IntegerValue(*error->Child(kOptionValue)));
    if (error->ChildCount() > 1) added->SetErrorMessage(ValueText(error->Child(1)));
  }
  if (auto description = TextOption(options, kOptionDescription)) added->SetDescription(*description);
}

namespace {

// Yields `absent` when the node is missing, so callers keep an existing value or a zero.
int32_t OptionalInteger(const TKDBExprToken* node, int32_t absent) {
  return node != nullptr ? IntegerValue(*node) : absent;
}

}  // namespace

// The column is created with the type node's family, subtype, length and scale; DefineColumn then
// sets the collation and everything else.
void AddColumnDefinition(TKDBBaseTable& table, const TKDBExprToken& node) {
  const TKDBExprToken& type = *node.Child(kColumnType);
  DefineColumn(table.AddColumn(node.Name(), type.DataType(), type.Subtype(), type.Length(), type.Scale()), node);
}

// The definition is reset before SetType because it also carries the type fields (AddLikeTable
// reads type_family from it), so a reset after SetType would wipe the type. Resetting first also
// means a redefined column keeps no earlier default, identity or NOT NULL.
void DefineColumn(TKDBColumn& column, const TKDBExprToken& node) {
  const TKDBExprToken& type = *node.Child(kColumnType);
  column.SetDefinition(TKDBColumnDefinition{});
  column.SetType(type.DataType(), type.Subtype(), type.Length(), type.Scale(), CollationOf(type));
  // It is read back after SetType so that the copy being edited holds the new type and the default
  // identity seed and increment.
  TKDBColumnDefinition definition = column.Definition();
  if (const TKDBExprToken* generation = node.Child(kColumnGeneration)) {
    const std::string& kind = generation->Name();
    // Only the two identity wordings are matched literally; START and INCREMENT, when absent, keep
    // the values the fresh definition carries.
    if (kind == "IDENTITY ALWAYS" || kind == "IDENTITY BY DEFAULT") {
      definition.identity = true;
      definition.identity_by_default = kind == "IDENTITY BY DEFAULT";
      definition.identity_seed = OptionalInteger(generation->Child(kIdentityStart), definition.identity_seed);
      definition.identity_increment =
          OptionalInteger(generation->Child(kIdentityIncrement), definition.identity_increment);
    } else if (kind == "GENERATED") {
      definition.generated = true;
      definition.generated_expression = generation->Text();
    } else if (kind == "COMPUTED") {
      definition.computed = true;
      definition.computed_expression = generation->Text();
    } else {
      // Any other generation name is taken as a DEFAULT, with the node's text as the expression.
      definition.has_default = true;
      definition.default_expression = generation->Text();
    }
  }
  if (const TKDBExprToken* not_null = node.Child(kColumnNotNull)) {
    definition.not_null = true;
    // Without an error code child the code is 0.
    definition.error_code = OptionalInteger(not_null->Child(kNotNullErrorCode), 0);
    definition.error_message = ValueText(not_null->Child(kNotNullMessage));
  }
  const TKDBExprToken* options = node.Child(kColumnOptions);
  // Compression changes only when the option is given; otherwise the fresh definition's value
  // stays.
  if (auto compression = IntegerOption(options, kOptionCompression)) definition.blob_compression = *compression;
  column.SetDefinition(definition);
  if (auto description = TextOption(options, kOptionDescription)) column.SetDescription(*description);
}

namespace {

// What LIKE copies besides the columns' names, types and NOT NULL: each INCLUDING option.
struct TLikeOptions {
  // All flags start false, so an option that is never mentioned is excluded, just like one given
  // as EXCLUDING.
  bool identity = false;
  bool defaults = false;
  bool generated = false;
  bool constraints = false;
  bool indexes = false;
  bool triggers = false;
};

TLikeOptions LikeOptionsOf(const TKDBExprToken& like) {
  TLikeOptions options;
  // Options follow the LIKE table's child. A later option for the same word overrides an earlier
  // one: INCLUDING DEFAULTS followed by EXCLUDING DEFAULTS leaves defaults false.
  for (size_t i = kLikeTable + 1; i < like.ChildCount(); ++i) {
    const std::string& words = like.Child(i)->Name();
    const bool including = words.rfind("INCLUDING ", 0) == 0;
    // The word after the first space is compared: EXCLUDING INDEXES gives INDEXES with including
    // false. Words that match none of the six are ignored.
    const std::string what = words.substr(words.find(' ') + 1);
    if (what == "IDENTITY") options.identity = including;
    if (what == "DEFAULTS") options.defaults = including;
    if (what == "GENERATED") options.generated = including;
    if (what == "CONSTRAINTS") options.constraints = including;
    if (what == "INDEXES") options.indexes = including;
    if (what == "TRIGGERS") options.triggers = including;
  }
  return options;
}

// The column names of a constraint or index of `source`.
template <typename Members>
std::vector<std::string> ColumnNamesOf(const Members& members) {
  // Names are listed in the members' own order, which keeps key and index column positions.
  std::vector<std::string> names;
  for (int32_t i = 0; i < members.Count(); ++i) names.push_back(members.At(i).Column()->Name());
  return names;
}

// Copies the visible columns of the LIKE clause's table and what its options include.
void AddLikeTable(TKDBBaseTable& table, TKDBSchema& schema, const TKDBExprToken& like, const TKDBUser* user) {
  const TKDBBaseTable& source = *schema.FindTable(ValueText(like.Child(kLikeTable)), user, true);
  const TLikeOptions options = LikeOptionsOf(like);
  for (int32_t i = 0; i < source.Columns().Count(); ++i) {
    const TKDBColumn& from = source.Columns().At(i);
    // Row-id columns are skipped, so only visible columns reach the new table.
    if (from.IsRowID()) continue;
    TKDBColumnDefinition definition = from.Definition();
    TKDBColumn& column =
        table.AddColumn(from.Name(), definition.type_family, definition.type_code, definition.length, definition.scale);
    // Identity, default and generated or computed parts are cleared unless included; the rest of
    // the definition, NOT NULL among it, is copied as it stands.
    if (!options.identity) definition.identity = definition.identity_by_default = false;
    if (!options.defaults) definition.has_default = false, definition.default_expression.clear();
    if (!options.generated) {
      definition.generated = definition.computed = false;
      definition.generated_expression.clear();
      definition.computed_expression.clear();
    }
    column.SetDefinition(definition);
    column.SetDescription(from.Description());
  }
  if (options.constraints) {
    for (int32_t i = 0; i < source.Constraints().Count(); ++i) {
      const TKDBConstraint& from = source.Constraints().At(i);
      // System constraints are skipped; each copied constraint keeps its source name, columns,
      // error code and error message.
      if (from.SystemObject()) continue;
      const std::vector<std::string> columns = from.ColumnNames();
      TKDBConstraint* added = nullptr;
      if (from.ConstraintType() == ctCheck) {
        added = &table.AddCheck(from.Name(), from.CheckText());
      } else if (from.ConstraintType() == ctForeignKey) {
        // The foreign key keeps the source constraint's target table and target columns, named in
        // their order.
        added = &table.AddForeignKey(from.Name(), columns, *from.Target(), ColumnNamesOf(from.TargetColumns()),
                                     from.UpdateAction(), from.DeleteAction());
      } else {
        added = &table.AddKeyConstraint(from.Name(), from.ConstraintType(), columns);
      }
      added->SetErrorCode(from.ErrorCode());
      added->SetErrorMessage(from.ErrorMessage());
    }
  }
  if (options.indexes) {
    for (int32_t i = 0; i < source.Indexes().Count(); ++i) {
      const TKDBIndex& from = source.Indexes().At(i);
      // Only non-system indexes of type itIndex are copied. Each column's collation,
      // collation-from-column flag and direction are set afterwards by position, which lines up
      // because the names were passed in the same order.
      if (from.SystemObject() || from.IndexType() != itIndex) continue;
      TKDBIndex& index = table.AddIndex(from.Name(), ColumnNamesOf(from.Columns()));
      for (int32_t c = 0; c < from.Columns().Count(); ++c) {
        index.Columns().At(c).SetCollation(from.Columns().At(c).Collation());
        index.Columns().At(c).SetCollationFromColumn(from.Columns().At(c).CollationFromColumn());
        index.Columns().At(c).SetDescending(from.Columns().At(c).Descending());
      }
    }
  }
  if (options.triggers) {
    // Every trigger is recreated with its timing, event, column names, condition and body.
    for (int32_t i = 0; i < source.Triggers().Count(); ++i) {
      const TKDBTrigger& from = source.Triggers().At(i);
      table.Triggers().Create([&](TKDBTrigger& trigger) {
        trigger.SetName(from.Name());
        trigger.SetActionTime(from.ActionTime());
        trigger.SetActionType(from.ActionType());
        for (int32_t c = 0; c < from.Columns().Count(); ++c) trigger.AddColumn(from.Columns().At(c).Column()->Name());
        trigger.SetConditionText(from.ConditionText());
        trigger.SetBodyText(from.BodyText());
      });
    }
  }
}

}  // namespace

// Each option overwrites only what it names. When both options of a pair appear, the later call
// wins: READWRITE over READONLY, and UNENCRYPTED over ENCRYPTED.
void ApplyTableOptions(TKDBBaseTable& table, const TKDBExprToken* options) {
  if (auto description = TextOption(options, kOptionDescription)) table.SetDescription(*description);
  if (auto attributes = TextOption(options, kOptionAttributes)) table.SetAttributes(*attributes);
  if (const TKDBExprToken* version = FindOption(options, kOptionVersion)) {
    table.SetVersion(ScaledNumber(*version->Child(kOptionValue)));
  }
  if (HasOption(options, "READONLY")) table.SetReadOnly(true);
  if (HasOption(options, "READWRITE")) table.SetReadOnly(false);
  // The settings are edited as a copy and written back once at the end with SetSettings.
  TKDBBaseTableSettings settings = table.Settings();
  if (HasOption(options, "ENCRYPTED")) settings.encrypted = true;
  if (HasOption(options, "UNENCRYPTED")) settings.encrypted = false;
  // Pairs of option text and member pointer let one loop read every integer size option the same
  // way; a missing option leaves its member as it was.
  const struct {
    std::string_view option;
    int32_t TKDBBaseTableSettings::*field;
  } sizes[] = {
      {"INDEX PAGE SIZE", &TKDBBaseTableSettings::index_page_size},
      {"BLOB BLOCK SIZE", &TKDBBaseTableSettings::blob_block_size},
      {"PUBLISH BLOCK SIZE", &TKDBBaseTableSettings::publish_block_size},
      {"PUBLISH COMPRESSION", &TKDBBaseTableSettings::publish_compression},
      {"MAX ROW BUFFER SIZE", &TKDBBaseTableSettings::max_row_buffer_size},
      {"MAX INDEX BUFFER SIZE", &TKDBBaseTableSettings::max_index_buffer_size},
      {"MAX BLOB BUFFER SIZE", &TKDBBaseTableSettings::max_blob_buffer_size},
      {"MAX PUBLISH BUFFER SIZE", &TKDBBaseTableSettings::max_publish_buffer_size},
  };
  for (const auto& size : sizes) {
    if (auto value = IntegerOption(options, size.option)) settings.*size.field = *value;
  }
  table.SetSettings(settings);
}

namespace {

// A temporary table of the open database's session: it needs no catalog change checks.
bool IsTemporaryTable(const TKDBLocalDatabaseManager& database, const std::string& name) {
  // A closed database has no session tables, so every name counts as a regular table and gets the
  // privilege check.
  if (!database.IsOpen()) return false;
  const TKDBBaseTable* table = database.Catalog().DefaultSchema().FindTable(name);
  return table != nullptr && table->Temporary();
}

}  // namespace

void CreateTableStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  const std::string name = ValueText(statement.Child(kCreateTableName));
  const TKDBExprToken* options = statement.Child(kCreateTableOptions);
  const bool temporary = HasOption(options, "TEMPORARY");
  const TKDBExprToken* body = statement.Child(kCreateTableBody);
  // Only a body that lists elements is handled; any other body, or a missing one, is rejected as
  // not supported.
  if (body == nullptr || body->Name() != kBodyElements) RaiseStatementNotSupported(statement);
  const std::string operation = (temporary ? "CREATE TEMPORARY TABLE " : "CREATE TABLE ") + name;
  if (!temporary) database.CheckDefinition(pkCreate, operation);
  // A temporary table needs no privilege, but a read-only database takes none.
  if (temporary && database.IsOpen() && database.ReadOnly())
    RaiseError(emReadOnly, {"database", database.DatabaseName(), operation});
  // The user is taken before the report starts and is used for the LIKE table's lookup.
  const TKDBUser* user = database.Session().CurrentUser();
  RunReported(database, ObjectStatusTexts(kCreateWords, temporary ? "temporary table" : "table", name), [&] {
    database.CreateTable(
        name,
        [&](TKDBBaseTable& table) {
          TKDBSchema& schema = database.Catalog().DefaultSchema();
          // Columns first, so that every constraint finds the columns it names.
          for (size_t i = 0; i < body->ChildCount(); ++i) {
            const TKDBExprToken& element = *body->Child(i);
            if (element.Kind() == nkColumn) AddColumnDefinition(table, element);
            // A clause element is taken as LIKE, and its columns join in the order the elements
            // appear.
            if (element.Kind() == nkClause) AddLikeTable(table, schema, element, user);
          }
          for (size_t i = 0; i < body->ChildCount(); ++i) {
            const TKDBExprToken& element = *body->Child(i);
            // Table-level constraints get no default column; inline ones pass their column's name,
            // so a bare PRIMARY KEY or UNIQUE covers that column.
            if (element.Kind() == nkConstraint) AddConstraint(table, schema, element, {});
            if (element.Kind() != nkColumn || element.Child(kColumnConstraints) == nullptr) continue;
            const TKDBExprToken& constraints = *element.Child(kColumnConstraints);
            for (size_t c = 0; c < constraints.ChildCount(); ++c) {
              AddConstraint(table, schema, *constraints.Child(c), element.Name());
            }
          }
          // Options come last, after all columns and constraints exist.
          ApplyTableOptions(table, options);
        },
        temporary);
  });
}

void DropTableStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  const std::string name = ValueText(statement.Child(kDropName));
  const std::string operation = "DROP TABLE " + name;
  // A session's temporary table is dropped without the DROP privilege check.
  if (!IsTemporaryTable(database, name)) database.CheckDefinition(pkDrop, operation);
  RunReported(database, ObjectStatusTexts(kDropWords, "table", name), [&] { database.DropTable(name); });
}

void RenameTableStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  const std::string name = ValueText(statement.Child(kRenameName));
  const std::string new_name = ValueText(statement.Child(kRenameNewName));
  // The privilege is checked before anything is reported; RenameTable checks pkAlter again through
  // ChangeCatalog.
  database.CheckDefinition(pkAlter, "RENAME TABLE " + name + " TO " + new_name);
  RunReported(database, ObjectStatusTexts(kRenameWords, "table", name), [&] { database.RenameTable(name, new_name); });
}

void CreateIndexStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  const std::string name = ValueText(statement.Child(kCreateIndexName));
  const std::string table = ValueText(statement.Child(kCreateIndexTable));
  const std::string operation = "CREATE INDEX " + name + " ON " + table;
  if (!IsTemporaryTable(database, table)) database.CheckDefinition(pkCreate, operation);
  const TKDBExprToken& items = *statement.Child(kCreateIndexColumns);
  std::vector<std::string> columns;
  // Each item's first child names the column. The list order is the index column order that the
  // callback below relies on.
  for (size_t i = 0; i < items.ChildCount(); ++i) columns.push_back(items.Child(i)->Child(0)->Name());
  RunReported(database, ObjectStatusTexts(kCreateWords, "index", name), [&] {
    database.CreateIndex(table, name, columns, [&](TKDBIndex& index) {
      for (size_t i = 0; i < items.ChildCount(); ++i) {
        const TKDBExprToken& item = *items.Child(i);
        TKDBIndexColumn& column = index.Columns().At(static_cast<int32_t>(i));
        // Direction is always set. Collation is set only when the item names one, and it is then
        // marked as not taken from the column.
        column.SetDescending(item.Code() == ccDescending);
        if (item.CollationName().empty()) continue;
        column.SetCollation(CollationOf(item));
        column.SetCollationFromColumn(false);
      }
      // Only the description is read from the index options.
      if (auto description = TextOption(statement.Child(kCreateIndexOptions), kOptionDescription)) {
        index.SetDescription(*description);
      }
    });
  });
}

void DropIndexStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  const std::string name = ValueText(statement.Child(kDropName));
  const std::string table = ValueText(statement.Child(kDropTable));
  // The privilege is checked unless the owning table is a session's temporary table.
  if (!IsTemporaryTable(database, table)) database.CheckDefinition(pkDrop, "DROP INDEX " + name + " FROM " + table);
  RunReported(database, ObjectStatusTexts(kDropWords, "index", name), [&] { database.DropIndex(table, name); });
}

void RenameIndexStatement(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  const std::string name = ValueText(statement.Child(kRenameName));
  const std::string new_name = ValueText(statement.Child(kRenameNewName));
  const std::string table = ValueText(statement.Child(kRenameOwner));
  const std::string operation = "RENAME INDEX " + name + " ON " + table + " TO " + new_name;
  // There is no separate privilege check here because ChangeCatalog is given pkAlter. The index
  // must exist on a table the user can find, and CheckNotSystem runs before the name changes.
  RunReported(database, ObjectStatusTexts(kRenameWords, "index", name), [&] {
    database.ChangeCatalog(pkAlter, operation, [&](TKDBSchema& schema) {
      TKDBIndex& index = *schema.FindTable(table, database.Session().CurrentUser(), true)->Indexes().Find(name, true);
      index.CheckNotSystem();
      index.SetName(new_name);
    });
  });
}

}  // namespace kdb
