// The schema: its collections, lookups with the visibility rule, and creating and dropping its objects.
#include "catalog/kdbcatalog.h"
#include "config/kdbconfigobjects.h"
#include "frame/kdbstring.h"

namespace kdb {

namespace {

// A null user skips the check, so every object counts as visible.
bool Visible(TKDBPrivilegedConfigObject& object, const TKDBUser* user) { return user == nullptr || VisibleTo(object, *user); }

}  // namespace

TKDBSchema::TKDBSchema(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBPrivilegedCatalogObject(tree, parent),
      base_tables_(tree, this, "table"),
      temporary_tables_(tree, this, "temporary table"),
      views_(tree, this, "view"),
      temporary_views_(tree, this, "derived table"),
      procedures_(tree, this, "procedure"),
      functions_(tree, this, "function") {
  // Only the two temporary collections are marked temporary; the other four keep the default.
  temporary_tables_.SetTemporary(true);
  temporary_views_.SetTemporary(true);
}

// The order is base tables, temporary tables, views, then temporary views. The result holds
// pointers to the collection members themselves.
std::vector<TKDBVirtualTable*> TKDBSchema::TablesAndViews() const {
  std::vector<TKDBVirtualTable*> all;
  for (const auto* tables : {&base_tables_, &temporary_tables_}) {
    for (int32_t i = 0; i < tables->Count(); ++i) all.push_back(&tables->At(i));
  }
  for (const auto* views : {&views_, &temporary_views_}) {
    for (int32_t i = 0; i < views->Count(); ++i) all.push_back(&views->At(i));
  }
  return all;
}

std::vector<TKDBBaseTable*> TKDBSchema::Tables() const {
  std::vector<TKDBBaseTable*> all;
  for (const auto* tables : {&base_tables_, &temporary_tables_}) {
    for (int32_t i = 0; i < tables->Count(); ++i) all.push_back(&tables->At(i));
  }
  return all;
}

std::vector<TKDBRoutine*> TKDBSchema::Routines() const {
  std::vector<TKDBRoutine*> all;
  for (int32_t i = 0; i < procedures_.Count(); ++i) all.push_back(&procedures_.At(i));
  for (int32_t i = 0; i < functions_.Count(); ++i) all.push_back(&functions_.At(i));
  return all;
}

// Searches temporary tables, temporary views, base tables, then views, so a temporary object hides
// a stored one of the same name. An object the user cannot see is passed over and the search goes
// on, so a later collection may still supply one. With raise, the error comes from the base-table
// collection even when a view was meant.
TKDBVirtualTable* TKDBSchema::FindTableOrView(std::string_view name, const TKDBUser* user, bool raise) const {
  for (const TKDBConfigObjects* collection : std::initializer_list<const TKDBConfigObjects*>{
           &temporary_tables_, &temporary_views_, &base_tables_, &views_}) {
    auto* table = static_cast<TKDBVirtualTable*>(collection->FindByName(name));
    if (table != nullptr && Visible(*table, user)) return table;
  }
  if (raise) base_tables_.RaiseDoesNotExist(std::string(name));
  return nullptr;
}

// Same order rule as FindTableOrView, limited to tables; views are never returned.
TKDBBaseTable* TKDBSchema::FindTable(std::string_view name, const TKDBUser* user, bool raise) const {
  for (const auto* tables : {&temporary_tables_, &base_tables_}) {
    TKDBBaseTable* table = tables->Find(name);
    if (table != nullptr && Visible(*table, user)) return table;
  }
  if (raise) base_tables_.RaiseDoesNotExist(std::string(name));
  return nullptr;
}

TKDBView* TKDBSchema::FindView(std::string_view name, const TKDBUser* user, bool raise) const {
  for (const auto* views : {&temporary_views_, &views_}) {
    TKDBView* view = views->Find(name);
    if (view != nullptr && Visible(*view, user)) return view;
  }
  if (raise) views_.RaiseDoesNotExist(std::string(name));
  return nullptr;
}

// Only the collection for the requested kind is searched, so a procedure named like a wanted
// function is not found. An invisible routine counts as absent.
TKDBRoutine* TKDBSchema::FindRoutine(std::string_view name, bool is_function, const TKDBUser* user, bool raise) const {
  TKDBRoutine* routine = is_function ? static_cast<TKDBRoutine*>(functions_.Find(name)) : procedures_.Find(name);
  if (routine != nullptr && Visible(*routine, user)) return routine;
  if (raise) {
    if (is_function) functions_.RaiseDoesNotExist(std::string(name));
    procedures_.RaiseDoesNotExist(std::string(name));
  }
  return nullptr;
}

// Lookup by ID searches stored collections before temporary ones, the reverse of the lookup by
// name.
TKDBVirtualTable* TKDBSchema::FindTableOrViewByID(int32_t id, const TKDBUser* user, bool raise) const {
  for (const TKDBConfigObjects* collection : std::initializer_list<const TKDBConfigObjects*>{
           &base_tables_, &views_, &temporary_tables_, &temporary_views_}) {
    auto* table = static_cast<TKDBVirtualTable*>(collection->FindByID(id));
    if (table != nullptr && Visible(*table, user)) return table;
  }
  if (raise) base_tables_.RaiseDoesNotExist(id);
  return nullptr;
}

TKDBRoutine* TKDBSchema::FindRoutineByID(int32_t id, const TKDBUser* user, bool raise) const {
  for (const TKDBConfigObjects* collection : std::initializer_list<const TKDBConfigObjects*>{&procedures_, &functions_}) {
    auto* routine = static_cast<TKDBRoutine*>(collection->FindByID(id));
    if (routine != nullptr && Visible(*routine, user)) return routine;
  }
  if (raise) procedures_.RaiseDoesNotExist(id);
  return nullptr;
}

// Inside the callback, the row ID column exists before prepare runs. UpdateBuiltIns then adds the
// hidden primary key if prepare declared none. The table number is taken last, after prepare.
TKDBBaseTable& TKDBSchema::CreateTable(const std::string& name, const std::function<void(TKDBBaseTable&)>& prepare,
                                       bool temporary) {
  auto& tables = temporary ? temporary_tables_ : base_tables_;
  TKDBBaseTable& added = tables.Create([&](TKDBBaseTable& table) {
    // The ID comes first: a foreign key of the table to itself names it.
    table.AssignIDIfNone();
    table.SetName(name);
    table.AddRowIDColumn();
    if (prepare) prepare(table);
    table.UpdateBuiltIns();
    table.SetTableNumber(Catalog().FreeTableNumber());
  });
  // Foreign keys of the new table become source constraints of the keys they refer to.
  Catalog().UpdateBuiltIns();
  return added;
}

// Columns are rebuilt from the query text before the number is assigned. Views draw their table
// number from the same FreeTableNumber as tables, and no catalog update follows.
TKDBView& TKDBSchema::CreateView(const std::string& name, const std::string& query, bool temporary) {
  auto& views = temporary ? temporary_views_ : views_;
  return views.Create([&](TKDBView& view) {
    view.SetName(name);
    view.SetDefinitionText(query);
    view.RebuildColumns();
    view.SetTableNumber(Catalog().FreeTableNumber());
  });
}

// The routine number is taken after prepare. Procedures and functions draw from one
// FreeRoutineNumber.
TKDBProcedure& TKDBSchema::CreateProcedure(const std::string& name, const std::function<void(TKDBRoutine&)>& prepare) {
  return procedures_.Create([&](TKDBProcedure& procedure) {
    procedure.SetName(name);
    if (prepare) prepare(procedure);
    procedure.SetRoutineNumber(Catalog().FreeRoutineNumber());
  });
}

TKDBFunction& TKDBSchema::CreateFunction(const std::string& name, const std::function<void(TKDBRoutine&)>& prepare) {
  return functions_.Create([&](TKDBFunction& function) {
    function.SetName(name);
    if (prepare) prepare(function);
    function.SetRoutineNumber(Catalog().FreeRoutineNumber());
  });
}

void TKDBSchema::DropTableOrView(const std::string& name) {
  // A null user ignores visibility, and raise is set, so a missing name does not reach the calls
  // below.
  TKDBVirtualTable* table = FindTableOrView(name, nullptr, true);
  table->CheckNotSystem();
  CheckNotReferencedFromOutside(*table, "dropped");
  // The object is deleted from whichever collection is its parent, so one path serves tables,
  // views and their temporary forms.
  auto* collection = static_cast<TKDBConfigObjects*>(table->Parent());
  collection->DeleteAt(table->Position());
  Catalog().UpdateBuiltIns();
}

void TKDBSchema::DropRoutine(const std::string& name, bool is_function) {
  TKDBRoutine* routine = FindRoutine(name, is_function, nullptr, true);
  routine->CheckNotSystem();
  CheckNotReferencedFromOutside(*routine, "dropped");
  // Unlike tables, dropping a routine runs no catalog update.
  static_cast<TKDBConfigObjects*>(routine->Parent())->DeleteAt(routine->Position());
}

void TKDBSchema::Rename(TKDBPrivilegedSchemaObject& object, const std::string& new_name) {
  object.CheckNotSystem();
  CheckNotReferencedFromOutside(object, "renamed");
  const std::string old_name = object.Name();
  // The new name is set before it is checked. Any failure restores the old name and rethrows, so a
  // failed rename leaves the object as it was.
  object.SetName(new_name);
  try {
    object.ValidateName();
    CheckNameFree(*static_cast<const TKDBConfigObjects*>(object.Parent()), object);
  } catch (...) {
    object.SetName(old_name);
    throw;
  }
}

// Routines are compared only with the procedures and functions together, and tables and views only
// with each other. The whole schema is scanned, not just the member's own collection. Example: a
// temporary table meets every name, but a stored table never meets a temporary one.
void TKDBSchema::CheckNameFree(const TKDBConfigObjects& collection, const TKDBConfigObject& member) const {
  const bool routine = dynamic_cast<const TKDBRoutine*>(&member) != nullptr;
  // A stored object only meets stored names: another process may store the name of this session's
  // temporary table, which then hides the stored one here.
  const auto clashes = [&](const TKDBConfigObject& other) {
    return &other != &member && (member.Temporary() || !other.Temporary()) &&
           SameText(other.GetName(), member.GetName());
  };
  if (routine) {
    for (TKDBRoutine* other : Routines()) {
      if (clashes(*other)) collection.RaiseAlreadyExists(member.GetName());
    }
    return;
  }
  for (TKDBVirtualTable* other : TablesAndViews()) {
    if (clashes(*other)) collection.RaiseAlreadyExists(member.GetName());
  }
}

void TKDBSchema::SetSystemObject(bool value) {
  TKDBPrivilegedCatalogObject::SetSystemObject(value);
  // The flag is passed on to each child collection.
  ForEachChild([value](TKDBConfigObject& child) { child.SetSystemObject(value); });
}

void TKDBSchema::Validate() const {
  TKDBPrivilegedCatalogObject::Validate();
  // Temporary tables and views were checked when they were added; what another process stored since
  // must not make this session's catalog unreadable.
  for (const TKDBConfigObjects* collection : std::initializer_list<const TKDBConfigObjects*>{
           &base_tables_, &views_, &procedures_, &functions_}) {
    collection->Validate();
  }
}

void TKDBSchema::ResetAfterLoad() {
  TKDBPrivilegedCatalogObject::ResetAfterLoad();
  for (TKDBConfigObjects* collection : std::initializer_list<TKDBConfigObjects*>{
           &base_tables_, &temporary_tables_, &views_, &temporary_views_, &procedures_, &functions_}) {
    // Temporary collections are reset too, although they are not part of the stream.
    collection->ResetAfterLoad();
  }
}

void TKDBSchema::ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) {
  TKDBPrivilegedCatalogObject::ForEachChild(visit);
  for (TKDBConfigObjects* collection : std::initializer_list<TKDBConfigObjects*>{
           &base_tables_, &temporary_tables_, &views_, &temporary_views_, &procedures_, &functions_}) {
    visit(*collection);
  }
}

// Temporary tables and views are never written, and ReadFromStream reads the four stored
// collections in this same order.
void TKDBSchema::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBPrivilegedCatalogObject::WriteToStream(stream, short_form);
  base_tables_.WriteToStream(stream, short_form);
  views_.WriteToStream(stream, short_form);
  procedures_.WriteToStream(stream, short_form);
  functions_.WriteToStream(stream, short_form);
}

void TKDBSchema::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBPrivilegedCatalogObject::ReadFromStream(stream);
  base_tables_.ReadFromStream(stream);
  views_.ReadFromStream(stream);
  procedures_.ReadFromStream(stream);
  functions_.ReadFromStream(stream);
}

}  // namespace kdb
