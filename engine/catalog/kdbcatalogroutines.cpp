/*
 * Catalog records for procedures and functions. Each parameter holds a mode and a normalised type,
 * and each routine owns a parameter list, one result parameter and a compiled body. Callers reach
 * the body through Body(), which fits the parse flags to the routine kind and stored version and
 * drops the compiled form only when those flags change. WriteToStream and ReadFromStream walk the
 * same fields in the same order. The short form leaves out the body text, module name, change
 * version and routine number.
 */
#include "catalog/kdbcatalogroutines.h"

#include "catalog/kdbcatalog.h"
#include "files/kdblocklayout.h"

namespace kdb {

namespace {

// Routine parsing starts from the statement defaults with dynamic parameters removed. Procedures
// add result cursors and output parameters, and functions add RETURN.
constexpr TKDBParseFlags kRoutineFlags = cfStatementDefault & ~cfDynamicParams;
constexpr TKDBParseFlags kProcedureBodyFlags = kRoutineFlags | cfResultCursors | cfOutputParams;
constexpr TKDBParseFlags kFunctionBodyFlags = kRoutineFlags | cfReturn;

}  // namespace

// ----- TKDBRoutineParam -----

void TKDBRoutineParam::SetType(int32_t data_type, int32_t subtype, int32_t length, int32_t scale, int32_t collation) {
  // The arguments pass through TypeDescriptor first, so the stored fields always hold the
  // normalised values, not the raw ones. type_extra_ is not touched here.
  const TKDBTypeDescriptor type = TypeDescriptor(data_type, subtype, length, scale, collation);
  ChangeField(*this, type_family_, type.DataType());
  ChangeField(*this, type_code_, type.Subtype());
  ChangeField(*this, length_, type.Length());
  ChangeField(*this, scale_, type.Scale());
  ChangeField(*this, collation_, type.Collation());
}

TKDBTypeDescriptor TKDBRoutineParam::Type() const {
  return TypeDescriptor(type_family_, type_code_, length_, scale_, collation_);
}

void TKDBRoutineParam::Assign(const TKDBConfigObject& source) {
  TKDBCatalogObject::Assign(source);
  const auto& other = static_cast<const TKDBRoutineParam&>(source);
  mode_ = other.mode_;
  type_family_ = other.type_family_;
  type_code_ = other.type_code_;
  length_ = other.length_;
  type_extra_ = other.type_extra_;
  scale_ = other.scale_;
  collation_ = other.collation_;
}

void TKDBRoutineParam::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBCatalogObject::WriteToStream(stream, short_form);
  // The field order here must match the pointer list in ReadFromStream exactly, or every later
  // field in the stream is read into the wrong member.
  for (int32_t value : {mode_, type_family_, type_code_, length_, type_extra_, scale_, collation_}) {
    stream.WriteInt32(value);
  }
}

void TKDBRoutineParam::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBCatalogObject::ReadFromStream(stream);
  for (int32_t* value : {&mode_, &type_family_, &type_code_, &length_, &type_extra_, &scale_, &collation_}) {
    *value = stream.ReadInt32();
  }
}

// ----- TKDBRoutine -----

TKDBRoutine::TKDBRoutine(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBPrivilegedSchemaObject(tree, parent),
      body_(static_cast<TKDBCatalog&>(*tree), *this, xkRoutineBody, kProcedureBodyFlags),
      parameters_(tree, this),
      result_(tree, this) {
  // The result parameter starts with mode Unknown, while ordinary parameters default to In.
  result_.SetMode(rmUnknown);
}

TKDBLockRegions TKDBRoutine::LockRegions() const { return LockRegionsOf(ltRoutine, routine_number_); }

TKDBCatalogExpr& TKDBRoutine::Body() {
  // Example: a function stored before 2.04 gets kFunctionBodyFlags plus cfNamesAsText. If the body
  // was last compiled with other flags, it is uncompiled here so the next use rebuilds it.
  TKDBParseFlags flags = IsFunction() ? kFunctionBodyFlags : kProcedureBodyFlags;
  // Bodies written before 2.04 read a bare name in FETCH and cursor column lists as the name itself.
  if (StoredVersion() < kCatalogVersion204) flags |= cfNamesAsText;
  if (body_.ParseFlags() != flags) {
    body_.SetParseFlags(flags);
    body_.Uncompile();
  }
  // The scope's routine is set on every call, so parameter names in the body resolve through this
  // routine's Parameters().
  body_.CatalogScope().SetRoutine(this);
  return body_;
}

void TKDBRoutine::SetBodyText(const std::string& text) {
  // Unchanged text returns early, so the routine is not marked modified.
  if (text == body_.Text()) return;
  body_.SetText(text);
  SetModified();
}

void TKDBRoutine::SetSystemObject(bool value) {
  TKDBPrivilegedSchemaObject::SetSystemObject(value);
  parameters_.SetSystemObject(value);
  result_.SetSystemObject(value);
}

void TKDBRoutine::SetTemporary(bool value) {
  TKDBPrivilegedSchemaObject::SetTemporary(value);
  parameters_.SetTemporary(value);
  result_.SetTemporary(value);
}

void TKDBRoutine::Assign(const TKDBConfigObject& source) {
  TKDBPrivilegedSchemaObject::Assign(source);
  const auto& other = static_cast<const TKDBRoutine&>(source);
  implementation_ = other.implementation_;
  routine_reserved_ = other.routine_reserved_;
  // Only the body text is copied; the other body's compiled form is not.
  body_.SetText(other.body_.Text());
  module_name_ = other.module_name_;
  result_.Assign(other.result_);
  changed_at_version_ = other.changed_at_version_;
}

void TKDBRoutine::ResetAfterLoad() {
  TKDBPrivilegedSchemaObject::ResetAfterLoad();
  parameters_.ResetAfterLoad();
  result_.ResetAfterLoad();
}

void TKDBRoutine::ForEachChild(const std::function<void(TKDBConfigObject&)>& visit) {
  TKDBPrivilegedSchemaObject::ForEachChild(visit);
  visit(parameters_);
  visit(result_);
}

// Goes through Body() rather than body_, so the references are registered from a body that carries
// the current flags.
void TKDBRoutine::RegisterWithReferences() { RegisterReferences(Body(), *this, nullptr); }

void TKDBRoutine::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBPrivilegedSchemaObject::WriteToStream(stream, short_form);
  stream.WriteInt32(implementation_);
  stream.WriteInt32(routine_reserved_);
  // The short form skips the text fields but still writes the parameters and the result.
  if (!short_form) {
    stream.WriteString(body_.Text());
    stream.WriteString(module_name_);
  }
  parameters_.WriteToStream(stream, short_form);
  result_.WriteToStream(stream, short_form);
  if (short_form) return;
  stream.WriteInt64(changed_at_version_);
  stream.WriteInt32(routine_number_);
}

void TKDBRoutine::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBPrivilegedSchemaObject::ReadFromStream(stream);
  implementation_ = stream.ReadInt32();
  routine_reserved_ = stream.ReadInt32();
  std::string body = stream.ReadString();
  // The body is left untouched when the stored text equals the current one.
  if (body != body_.Text()) body_.SetText(std::move(body));
  module_name_ = stream.ReadString();
  parameters_.ReadFromStream(stream);
  result_.ReadFromStream(stream);
  // ChangedAtVersion exists only in records from 2.04 on. Older records keep the default 0 and go
  // straight on to RoutineNumber.
  if (StoredVersion() >= kCatalogVersion204) changed_at_version_ = stream.ReadInt64();
  routine_number_ = stream.ReadInt32();
}

}  // namespace kdb
