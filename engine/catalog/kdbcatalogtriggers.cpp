/*
 * Triggers keep a WHEN condition and a body as catalog expressions compiled against their table's
 * OLDROW and NEWROW rows, plus a list of column references for UPDATE OF triggers. Every access
 * through Condition or Body first runs UpdateFlags, which chooses the body's parse flags from the
 * action time and stored version and points both scopes at the owning table. The table is found
 * two levels up, as the parent of the triggers collection. Records are read and written in the
 * header's layout.
 */
#include "catalog/kdbcatalogtriggers.h"

#include "catalog/kdbcatalog.h"

namespace kdb {

namespace {

// Trigger texts may use OLDROW and NEWROW but take no dynamic "?" parameters.
constexpr TKDBParseFlags kTriggerFlags = (cfStatementDefault & ~cfDynamicParams) | cfRowVariables;
// Error triggers also get exceptions and RETRY.
constexpr TKDBParseFlags kErrorTriggerFlags = kTriggerFlags | cfExceptions | cfRetry;

// Marks the owner modified only when the text actually differs.
void SetText(TKDBConfigObject& owner, TKDBCatalogExpr& holder, const std::string& text) {
  if (text == holder.Text()) return;
  holder.SetText(text);
  owner.SetModified();
}

}  // namespace

const TKDBVirtualTable* TKDBTriggerColumn::ReferencedTable() const {
  return &static_cast<const TKDBTrigger&>(*Parent()->Parent()).Table();
}

// The condition's flags are fixed here and never include cfRetry; only the body's flags are
// changed later by UpdateFlags.
TKDBTrigger::TKDBTrigger(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBCatalogObject(tree, parent),
      columns_(tree, this),
      condition_(static_cast<TKDBCatalog&>(*tree), *this, xkExpression, kTriggerFlags & ~cfRetry),
      body_(static_cast<TKDBCatalog&>(*tree), *this, xkRoutineBody, kTriggerFlags) {}

TKDBVirtualTable& TKDBTrigger::Table() const { return static_cast<TKDBVirtualTable&>(*Parent()->Parent()); }

void TKDBTrigger::AddColumn(const std::string& column_name) {
  const TKDBColumn* column = Table().Columns().Find(column_name, true);
  columns_.Create([&](TKDBTriggerColumn& reference) { reference.SetColumnID(column->ID()); });
}

void TKDBTrigger::UpdateFlags() {
  TKDBParseFlags flags = action_time_ == taError ? kErrorTriggerFlags : kTriggerFlags;
  // Bodies written before 2.04 read a bare name in FETCH and cursor column lists as the name itself.
  if (StoredVersion() < kCatalogVersion204) flags |= cfNamesAsText;
  // A change of flags uncompiles the body so it is parsed again under them; when the flags are
  // unchanged, the compiled form is kept.
  if (body_.ParseFlags() != flags) {
    body_.SetParseFlags(flags);
    body_.Uncompile();
  }
  // Set on every access, so both scopes always refer to the trigger's current table.
  for (TKDBCatalogExpr* holder : {&condition_, &body_}) holder->CatalogScope().SetTriggerTable(&Table());
}

TKDBCatalogExpr& TKDBTrigger::Condition() {
  UpdateFlags();
  return condition_;
}

TKDBCatalogExpr& TKDBTrigger::Body() {
  UpdateFlags();
  return body_;
}

void TKDBTrigger::SetConditionText(const std::string& text) { SetText(*this, condition_, text); }
void TKDBTrigger::SetBodyText(const std::string& text) { SetText(*this, body_, text); }

void TKDBTrigger::SetSystemObject(bool value) {
  TKDBCatalogObject::SetSystemObject(value);
  columns_.SetSystemObject(value);
}

void TKDBTrigger::SetTemporary(bool value) {
  TKDBCatalogObject::SetTemporary(value);
  columns_.SetTemporary(value);
}

void TKDBTrigger::Assign(const TKDBConfigObject& source) {
  TKDBCatalogObject::Assign(source);
  const auto& other = static_cast<const TKDBTrigger&>(source);
  action_time_ = other.action_time_;
  action_type_ = other.action_type_;
  condition_.SetText(other.condition_.Text());
  body_.SetText(other.body_.Text());
  changed_at_version_ = other.changed_at_version_;
}

void TKDBTrigger::ResetAfterLoad() {
  TKDBCatalogObject::ResetAfterLoad();
  columns_.ResetAfterLoad();
}

void TKDBTrigger::ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) { visit(columns_); }

void TKDBTrigger::RegisterWithReferences() {
  for (int32_t i = 0; i < columns_.Count(); ++i) {
    if (TKDBColumn* column = columns_.At(i).Column()) column->AddReference(*this);
  }
  RegisterReferences(Condition(), *this, &Table());
  RegisterReferences(Body(), *this, &Table());
}

void TKDBTrigger::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBCatalogObject::WriteToStream(stream, short_form);
  stream.WriteInt32(action_time_);
  stream.WriteInt32(action_type_);
  // Only UPDATE triggers store columns, and the short form ends right after them.
  if (action_type_ == tyUpdate) columns_.WriteToStream(stream, short_form);
  if (short_form) return;
  stream.WriteString(condition_.Text());
  stream.WriteString(body_.Text());
  stream.WriteInt64(changed_at_version_);
}

void TKDBTrigger::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBCatalogObject::ReadFromStream(stream);
  action_time_ = stream.ReadInt32();
  action_type_ = stream.ReadInt32();
  if (action_type_ == tyUpdate) {
    columns_.ReadFromStream(stream);
  } else if (columns_.Count() > 0) {
    columns_.Clear();
  }
  std::string condition = stream.ReadString();
  std::string body = stream.ReadString();
  // Each text is set only when it differs from the one held, so an unchanged text is not replaced.
  if (condition != condition_.Text()) condition_.SetText(std::move(condition));
  if (body != body_.Text()) body_.SetText(std::move(body));
  // Records before 2.04 have no ChangedAtVersion, and the field keeps its current value.
  if (StoredVersion() >= kCatalogVersion204) changed_at_version_ = stream.ReadInt64();
}

}  // namespace kdb
