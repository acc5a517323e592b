// CREATE, ALTER, DROP and RENAME of views, triggers, procedures and functions, and ENABLE / DISABLE
// TRIGGER: changes of the catalog only.
#include <string>

#include "catalog/kdbcatalog.h"
#include "config/kdbconfig.h"
#include "config/kdbprivilege.h"
#include "frame/kdberror.h"
#include "local/kdblocaldatabase.h"
#include "local/kdblocalsession.h"
#include "local/kdbschemaoperations.h"
#include "local/kdbsqlconfigread.h"
#include "sql/kdbparsedef.h"

namespace kdb {

namespace {

using namespace sqlconfig;

// Any kind other than view, trigger or procedure yields "FUNCTION", so okFunction and every
// unlisted kind share that keyword in operation texts such as "DROP FUNCTION f".
const char* KindWords(int32_t object_kind) {
  switch (object_kind) {
    case okView: return "VIEW";
    case okTrigger: return "TRIGGER";
    case okProcedure: return "PROCEDURE";
    default: return "FUNCTION";
  }
}

// This is the lowercase form of KindWords and is used for status texts. It applies the same
// default, so every kind it does not list reads as "function".
std::string KindName(int32_t object_kind) {
  switch (object_kind) {
    case okView: return "view";
    case okTrigger: return "trigger";
    case okProcedure: return "procedure";
    default: return "function";
  }
}

// Selects the CREATE or ALTER status wording, so a single code path serves both statements of each
// family.
const TKDBStatusWords& WordsOf(bool create) { return create ? kCreateWords : kAlterWords; }

// The new object's creator and its default privileges.
void MakeCreator(TKDBLocalDatabaseManager& database, TKDBPrivilegedConfigObject& object) {
  // The creator is the current user of the session that runs the change. That same name is passed
  // to GrantDefaultPrivileges, so the default privileges are tied to the user recorded as creator.
  TKDBLocalSessionManager& session = database.Session();
  const std::string creator = session.CurrentUser()->Name();
  object.SetCreator(creator);
  GrantDefaultPrivileges(*session.Config(), object, creator, false);
}

// Version and attributes of a view or routine.
void ApplySchemaObjectOptions(TKDBPrivilegedSchemaObject& object, const TKDBExprToken* options) {
  // Each option is written only when the statement carries it. An ALTER that omits DESCRIPTION,
  // ATTRIBUTES or VERSION keeps the stored value instead of clearing it.
  if (auto description = TextOption(options, kOptionDescription)) object.SetDescription(*description);
  if (auto attributes = TextOption(options, kOptionAttributes)) object.SetAttributes(*attributes);
  if (const TKDBExprToken* version = FindOption(options, kOptionVersion)) {
    // The version comes from the option's value child, read as a scaled number and not as text.
    object.SetVersion(ScaledNumber(*version->Child(kOptionValue)));
  }
}

// Action time and type of a trigger timing code.
void SetTiming(TKDBTrigger& trigger, uint8_t code) {
  struct {
    uint8_t code;
    int32_t time;
    int32_t type;
  } static constexpr kTimings[] = {
      {ccBeforeAll, taBefore, tyAll},       {ccBeforeInsert, taBefore, tyInsert}, {ccBeforeUpdate, taBefore, tyUpdate},
      {ccBeforeDelete, taBefore, tyDelete}, {ccAfterAll, taAfter, tyAll},         {ccAfterInsert, taAfter, tyInsert},
      {ccAfterUpdate, taAfter, tyUpdate},   {ccAfterDelete, taAfter, tyDelete},   {ccErrorAll, taError, tyAll},
      {ccErrorInsert, taError, tyInsert},   {ccErrorUpdate, taError, tyUpdate},   {ccErrorDelete, taError, tyDelete},
  };
  // This is a linear scan of the twelve timing entries. The first match sets both fields and
  // returns; for example, ccAfterUpdate gives taAfter and tyUpdate. When no entry matches, only
  // the action type is reset to 0, and the action time keeps whatever the trigger already held.
  for (const auto& timing : kTimings) {
    if (timing.code != code) continue;
    trigger.SetActionTime(timing.time);
    trigger.SetActionType(timing.type);
    return;
  }
  // LOAD UPDATE triggers have no stored action type: validation refuses them.
  trigger.SetActionType(0);
}

// The same fill serves CREATE, inside the creation callback, and ALTER, on the found trigger. It
// must therefore overwrite or clear every field it owns rather than only add to them.
void FillTrigger(TKDBTrigger& trigger, const TKDBExprToken& statement) {
  SetTiming(trigger, statement.Child(kTriggerTiming)->Code());
  // The list is cleared before columns are added, so an ALTER replaces the column list instead of
  // appending to the old one.
  trigger.Columns().Clear();
  for (const std::string& column : Names(statement.Child(kTriggerColumns))) trigger.AddColumn(column);
  const TKDBExprToken* when = statement.Child(kTriggerWhen);
  // When there is no WHEN clause, an empty condition is stored. An ALTER without WHEN therefore
  // removes a condition set earlier.
  trigger.SetConditionText(when != nullptr ? when->Text() : std::string());
  trigger.SetBodyText(statement.Child(kTriggerBody)->Text());
  // Unlike the condition, the description is written only when the option is present. An ALTER
  // without DESCRIPTION keeps the stored one.
  if (auto description = TextOption(statement.Child(kTriggerOptions), kOptionDescription)) {
    trigger.SetDescription(*description);
  }
}

void FillRoutine(TKDBRoutine& routine, const TKDBExprToken& statement) {
  // The parameters are rebuilt from scratch in statement order, so an ALTER replaces the whole
  // list instead of merging with it.
  routine.Parameters().Clear();
  const TKDBExprToken& parameters = *statement.Child(kRoutineParameters);
  for (size_t i = 0; i < parameters.ChildCount(); ++i) {
    const TKDBExprToken& node = *parameters.Child(i);
    const TKDBExprToken& type = *node.Child(kParameterType);
    routine.Parameters().Create([&](TKDBRoutineParam& param) {
      param.SetName(node.Name());
      // The mode is chosen from the node code: ccParamOut gives rmOut, ccParamInOut gives rmInOut,
      // and any other code gives rmIn.
      param.SetMode(node.Code() == ccParamOut ? rmOut : node.Code() == ccParamInOut ? rmInOut : rmIn);
      param.SetType(type.DataType(), type.Subtype(), type.Length(), type.Scale(), type.Collation());
      param.SetDescription(node.Text());
    });
  }
  // The result type is set only when a RETURNS child exists. Without one, the routine's result
  // type is left as it was.
  if (const TKDBExprToken* returns = statement.Child(kRoutineReturns)) {
    routine.Result().SetType(returns->DataType(), returns->Subtype(), returns->Length(), returns->Scale(),
                             returns->Collation());
  }
  const TKDBExprToken* body = statement.Child(kRoutineBody);
  // A body child makes the routine SQL-implemented and stores its text. Without a body, the
  // routine is marked external and its body text is emptied.
  routine.SetImplementation(body != nullptr ? riSQL : riExternal);
  routine.SetBodyText(body != nullptr ? body->Text() : std::string());
  routine.SetModuleName(ValueText(statement.Child(kRoutineModule)));
  ApplySchemaObjectOptions(routine, statement.Child(kRoutineOptions));
}

}  // namespace

// The privilege is checked before any status text is reported, so a refusal raises without a
// "started" message. ChangeCatalog checks it again at the time of the change. RunReported wraps
// the change so that started, failed or done texts bracket it.
void CreateOrAlterView(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement, bool create) {
  const std::string name = ValueText(statement.Child(kViewName));
  const std::string operation = (create ? "CREATE VIEW " : "ALTER VIEW ") + name;
  database.CheckDefinition(create ? pkCreate : pkAlter, operation);
  const TKDBExprToken* options = statement.Child(kViewOptions);
  RunReported(database, ObjectStatusTexts(WordsOf(create), "view", name), [&] {
    database.ChangeCatalog(create ? pkCreate : pkAlter, operation, [&](TKDBSchema& schema) {
      const std::string query = statement.Child(kViewQuery)->Text();
      TKDBView* view = nullptr;
      if (create) {
        view = &schema.CreateView(name, query);
        MakeCreator(database, *view);
      } else {
        // An ALTER needs an existing view that is not a system view. The columns are rebuilt after
        // the new query text is stored, so they follow the new definition.
        view = schema.FindView(name, database.Session().CurrentUser(), true);
        view->CheckNotSystem();
        view->SetDefinitionText(query);
        view->RebuildColumns();
      }
      // This flag is set on both paths and depends only on whether the option is present. An ALTER
      // without WITH CHECK OPTION therefore turns the check off.
      view->SetWithCheck(HasOption(options, "WITH CHECK OPTION"));
      ApplySchemaObjectOptions(*view, options);
    });
  });
}

void CreateOrAlterTrigger(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement, bool create) {
  const std::string name = ValueText(statement.Child(kTriggerName));
  const std::string table_name = ValueText(statement.Child(kTriggerTable));
  const std::string operation = (create ? "CREATE TRIGGER " : "ALTER TRIGGER ") + name + " ON " + table_name;
  database.CheckDefinition(create ? pkCreate : pkAlter, operation);
  RunReported(database, ObjectStatusTexts(WordsOf(create), "trigger", name), [&] {
    database.ChangeCatalog(create ? pkCreate : pkAlter, operation, [&](TKDBSchema& schema) {
      // The trigger is looked up only through its table, so its name is resolved within that
      // table's trigger list. Unlike views and routines, triggers get no creator or default
      // privileges here.
      TKDBBaseTable& table = *schema.FindTable(table_name, database.Session().CurrentUser(), true);
      if (create) {
        table.Triggers().Create([&](TKDBTrigger& trigger) {
          trigger.SetName(name);
          FillTrigger(trigger, statement);
        });
        // This ends the create path, so the ALTER lookup below runs only when create is false.
        return;
      }
      TKDBTrigger& trigger = *table.Triggers().Find(name, true);
      trigger.CheckNotSystem();
      FillTrigger(trigger, statement);
    });
  });
}

void CreateOrAlterRoutine(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement, bool create) {
  // This flag decides whether lookup and creation target the function or the procedure side of the
  // schema's routines.
  const bool function = statement.ObjectKind() == okFunction;
  const std::string name = ValueText(statement.Child(kRoutineName));
  const std::string operation =
      std::string(create ? "CREATE " : "ALTER ") + KindWords(statement.ObjectKind()) + " " + name;
  database.CheckDefinition(create ? pkCreate : pkAlter, operation);
  RunReported(database, ObjectStatusTexts(WordsOf(create), KindName(statement.ObjectKind()), name), [&] {
    database.ChangeCatalog(create ? pkCreate : pkAlter, operation, [&](TKDBSchema& schema) {
      if (!create) {
        TKDBRoutine& routine = *schema.FindRoutine(name, function, database.Session().CurrentUser(), true);
        routine.CheckNotSystem();
        FillRoutine(routine, statement);
        return;
      }
      const auto fill = [&](TKDBRoutine& routine) { FillRoutine(routine, statement); };
      // Both creation calls are cast to TKDBRoutine so that MakeCreator can take either one. The
      // fill runs inside the creation call, so parameters and body are in place before the creator
      // is set.
      TKDBRoutine& routine = function ? static_cast<TKDBRoutine&>(schema.CreateFunction(name, fill))
                                      : static_cast<TKDBRoutine&>(schema.CreateProcedure(name, fill));
      MakeCreator(database, routine);
    });
  });
}

void DropSchemaObject(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  const int32_t kind = statement.ObjectKind();
  const std::string name = ValueText(statement.Child(kDropName));
  // The table name is used only for triggers. For other kinds it does not appear in the operation
  // text or in the lookups.
  const std::string table_name = ValueText(statement.Child(kDropTable));
  std::string operation = std::string("DROP ") + KindWords(kind) + " " + name;
  if (kind == okTrigger) operation += " FROM " + table_name;
  database.CheckDefinition(pkDrop, operation);
  RunReported(database, ObjectStatusTexts(kDropWords, KindName(kind), name), [&] {
    database.ChangeCatalog(pkDrop, operation, [&](TKDBSchema& schema) {
      const TKDBUser* user = database.Session().CurrentUser();
      if (kind == okTrigger) {
        TKDBBaseTable& table = *schema.FindTable(table_name, user, true);
        TKDBTrigger& trigger = *table.Triggers().Find(name, true);
        trigger.CheckNotSystem();
        // The trigger is removed by its position in the table's list, which is read from the
        // trigger found just above.
        table.Triggers().DeleteAt(trigger.Position());
      } else if (kind == okView) {
        // The lookup applies the visibility and system checks before the view is dropped by name
        // through DropTableOrView.
        schema.FindView(name, user, true)->CheckNotSystem();
        schema.DropTableOrView(name);
      } else {
        schema.FindRoutine(name, kind == okFunction, user, true)->CheckNotSystem();
        schema.DropRoutine(name, kind == okFunction);
      }
    });
  });
}

void RenameSchemaObject(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement) {
  const int32_t kind = statement.ObjectKind();
  const std::string name = ValueText(statement.Child(kRenameName));
  const std::string new_name = ValueText(statement.Child(kRenameNewName));
  // The owner child is read for every kind, but only triggers use it: it appears in their " ON
  // table" text and in the table lookup.
  const std::string table_name = ValueText(statement.Child(kRenameOwner));
  std::string operation = std::string("RENAME ") + KindWords(kind) + " " + name;
  if (kind == okTrigger) operation += " ON " + table_name;
  operation += " TO " + new_name;
  database.CheckDefinition(pkAlter, operation);
  RunReported(database, ObjectStatusTexts(kRenameWords, KindName(kind), name), [&] {
    database.ChangeCatalog(pkAlter, operation, [&](TKDBSchema& schema) {
      const TKDBUser* user = database.Session().CurrentUser();
      if (kind == okTrigger) {
        // A trigger is renamed in place on its table after the system check. Views and routines
        // are instead renamed through schema.Rename, and no CheckNotSystem call is made for them
        // here.
        TKDBTrigger& trigger = *schema.FindTable(table_name, user, true)->Triggers().Find(name, true);
        trigger.CheckNotSystem();
        trigger.SetName(new_name);
      } else if (kind == okView) {
        schema.Rename(*schema.FindView(name, user, true), new_name);
      } else {
        schema.Rename(*schema.FindRoutine(name, kind == okFunction, user, true), new_name);
      }
    });
  });
}

// This runs through ReadCatalog rather than ChangeCatalog and has no RunReported wrapper. The only
// status it sends is the success text, and that is sent after SetEnabled returns. An exception
// raised by the lookup sends no status.
void SwitchTrigger(TKDBLocalDatabaseManager& database, const TKDBExprToken& statement, bool enable) {
  const std::string name = ValueText(statement.Child(kSwitchedTrigger));
  const std::string table_name = ValueText(statement.Child(kSwitchedTable));
  const std::string operation = std::string(enable ? "ENABLE" : "DISABLE") + " TRIGGER " + name + " ON " + table_name;
  database.CheckDefinition(pkAlter, operation);
  database.ReadCatalog(operation, [&](TKDBSchema& schema) {
    TKDBTrigger& trigger =
        *schema.FindTable(table_name, database.Session().CurrentUser(), true)->Triggers().Find(name, true);
    trigger.SetEnabled(enable);
    database.Session().ProgressStatus(
        "The trigger " + trigger.Name() + " was " + (enable ? "enabled" : "disabled") + " successfully", false);
  });
}

}  // namespace kdb
