/*
 * Implements the column record. The definition struct is the one stored state, and three
 * expression holders (generated, computed, default) mirror its expression texts. SetDefinition,
 * SetType, Assign and ReadFromStream all end in SyncExpressions so the holders follow every
 * change. The holder accessors point each holder's scope at the owning table's row before
 * returning it, and RegisterWithReferences walks all three. The stream layout depends on the short
 * form and on the stored catalog version.
 */
#include "catalog/kdbcatalogcolumns.h"

#include "catalog/kdbcatalog.h"
#include "frame/kdbstring.h"
#include "types/kdbtypes.h"

namespace kdb {

namespace {

// Computed columns and defaults see the row of their table; they are plain expressions.
constexpr TKDBParseFlags kColumnExpressionFlags = cfUserFunctions | cfRowValues | cfTableQualifier;

// A presence flag, then the text only when present; ReadExpression mirrors this and yields an
// empty text when the flag is false.
void WriteExpression(TKDBMemoryStream& stream, bool present, const std::string& text) {
  stream.WriteBoolean(present);
  if (present) stream.WriteString(text);
}

void ReadExpression(TKDBMemoryStream& stream, bool& present, std::string& text) {
  present = stream.ReadBoolean();
  text = present ? stream.ReadString() : std::string();
}

}  // namespace

TKDBTypeDescriptor TypeDescriptor(int32_t data_type, int32_t subtype, int32_t length, int32_t scale, int32_t collation) {
  // The setters normalise as they go, so the returned attributes can differ from the arguments;
  // callers read them back from the descriptor.
  TKDBTypeDescriptor type;
  type.SetDataType(data_type);
  type.SetLength(length);
  type.SetSubtype(subtype);  // after the length: a GUID forces its own
  type.SetScale(scale);
  type.SetCollation(collation);
  return type;
}

TKDBTypeDescriptor TypeOf(const TKDBColumnDefinition& column) {
  return TypeDescriptor(column.type_family, column.type_code, column.length, column.scale, column.collation);
}

// Each holder gets the catalog, this column as owner, the expression kind and the column flags;
// the tree must be a TKDBCatalog.
TKDBColumn::TKDBColumn(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBCatalogObject(tree, parent),
      generated_(static_cast<TKDBCatalog&>(*tree), *this, xkExpression, kColumnExpressionFlags),
      computed_(static_cast<TKDBCatalog&>(*tree), *this, xkExpression, kColumnExpressionFlags),
      default_(static_cast<TKDBCatalog&>(*tree), *this, xkExpression, kColumnExpressionFlags) {}

// A column's parent is its collection, whose parent is the table or view, hence two steps up.
TKDBVirtualTable& TKDBColumn::Table() const { return static_cast<TKDBVirtualTable&>(*Parent()->Parent()); }

void TKDBColumn::SetDefinition(const TKDBColumnDefinition& definition) {
  // ChangeField marks the tree modified only when some field differs; the sync then compares each
  // holder's text on its own, so a holder with an unchanged text is not reset.
  ChangeField(*this, definition_, definition);
  SyncExpressions();
}

void TKDBColumn::SetType(int32_t data_type, int32_t subtype, int32_t length, int32_t scale, int32_t collation) {
  const TKDBTypeDescriptor type = TypeDescriptor(data_type, subtype, length, scale, collation);
  // Starting from a copy keeps every other field (nullability, identity, expressions) as it was;
  // only the five type attributes take the normalised values.
  TKDBColumnDefinition definition = definition_;
  definition.type_family = type.DataType();
  definition.type_code = type.Subtype();
  definition.length = type.Length();
  definition.scale = type.Scale();
  definition.collation = type.Collation();
  SetDefinition(definition);
}

void TKDBColumn::AddReference(TKDBConfigObject& dependent) {
  AddDependent(dependent);
  // Registering with the table too means a check on the table, such as
  // CheckNotReferencedFromOutside, sees references to any of its columns.
  Table().AddDependent(dependent);
}

// Both conditions are needed: a user column that merely has this name is not the row ID column.
bool TKDBColumn::IsRowID() const { return Internal() && SameText(Name(), kRowIDColumnName); }

TKDBCatalogExpr& TKDBColumn::GeneratedExpression() {
  // The scope is set each time the holder is handed out, so compiling always sees the row of the
  // table the column currently belongs to.
  generated_.CatalogScope().SetRowTable(&Table());
  return generated_;
}

TKDBCatalogExpr& TKDBColumn::ComputedExpression() {
  computed_.CatalogScope().SetRowTable(&Table());
  return computed_;
}

TKDBCatalogExpr& TKDBColumn::DefaultExpression() {
  default_.CatalogScope().SetRowTable(&Table());
  return default_;
}

void TKDBColumn::SyncExpressions() {
  const auto sync = [](TKDBCatalogExpr& holder, bool present, const std::string& text) {
    // An absent expression means an empty text even if the definition keeps an old string; e.g.
    // has_default false with default_expression "0" gives the default holder an empty text.
    const std::string& wanted = present ? text : std::string();
    if (holder.Text() != wanted) holder.SetText(wanted);
  };
  sync(generated_, definition_.generated, definition_.generated_expression);
  sync(computed_, definition_.computed, definition_.computed_expression);
  sync(default_, definition_.has_default, definition_.default_expression);
}

void TKDBColumn::Assign(const TKDBConfigObject& source) {
  TKDBCatalogObject::Assign(source);
  // The definition is copied wholesale and then synced; restart_requested_ is session state and is
  // not copied.
  definition_ = static_cast<const TKDBColumn&>(source).definition_;
  SyncExpressions();
}

void TKDBColumn::RegisterWithReferences() {
  for (TKDBCatalogExpr* holder : {&GeneratedExpression(), &ComputedExpression(), &DefaultExpression()}) {
    // Going through the accessors sets each holder's row table before its references are
    // registered against this column.
    RegisterReferences(*holder, *this, &Table());
  }
}

void TKDBColumn::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBCatalogObject::WriteToStream(stream, short_form);
  const TKDBColumnDefinition& c = definition_;
  // The short form holds only the type attributes, nullability and the computed flag: no
  // collation, type_extra, identity or expression text. ReadFromStream reads only the full form.
  if (short_form) {
    for (int32_t value : {c.type_family, c.type_code, c.length, c.scale}) stream.WriteInt32(value);
    stream.WriteBoolean(c.not_null);
    stream.WriteBoolean(c.computed);
    return;
  }
  // type_extra sits between length and scale; this order must match the loop in ReadFromStream.
  for (int32_t value : {c.type_family, c.type_code, c.length, c.type_extra, c.scale, c.collation}) {
    stream.WriteInt32(value);
  }
  stream.WriteBoolean(c.not_null);
  stream.WriteInt32(c.error_code);
  stream.WriteString(c.error_message);
  WriteExpression(stream, c.generated, c.generated_expression);
  stream.WriteBoolean(c.identity);
  stream.WriteBoolean(c.identity_by_default);
  stream.WriteInt32(c.identity_seed);
  stream.WriteInt32(c.identity_increment);
  WriteExpression(stream, c.computed, c.computed_expression);
  WriteExpression(stream, c.has_default, c.default_expression);
  stream.WriteInt32(c.blob_compression);
  stream.WriteString(c.column_tag);
  stream.WriteBoolean(c.carried_flag1);
  stream.WriteBoolean(c.carried_flag2);
}

void TKDBColumn::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBCatalogObject::ReadFromStream(stream);
  // Fields missing from an older layout keep their TKDBColumnDefinition defaults. E.g. a 1.00
  // record (10000) has no error fields, no generated flag (10000 is not above 10000) and no
  // carried flags.
  const int64_t version = StoredVersion();
  TKDBColumnDefinition c;
  for (int32_t* value : {&c.type_family, &c.type_code, &c.length, &c.type_extra, &c.scale, &c.collation}) {
    *value = stream.ReadInt32();
  }
  c.not_null = stream.ReadBoolean();
  if (version >= kCatalogVersion204) {
    c.error_code = stream.ReadInt32();
    c.error_message = stream.ReadString();
  }
  // Strictly above 1.00, unlike the other gates, which include their own version.
  if (version > kCatalogVersion100) ReadExpression(stream, c.generated, c.generated_expression);
  c.identity = stream.ReadBoolean();
  c.identity_by_default = stream.ReadBoolean();
  c.identity_seed = stream.ReadInt32();
  c.identity_increment = stream.ReadInt32();
  ReadExpression(stream, c.computed, c.computed_expression);
  ReadExpression(stream, c.has_default, c.default_expression);
  c.blob_compression = stream.ReadInt32();
  c.column_tag = stream.ReadString();
  if (version >= kCatalogVersion107) {
    c.carried_flag1 = stream.ReadBoolean();
    c.carried_flag2 = stream.ReadBoolean();
  }
  // The definition is replaced only after the whole record is read, then the holders are synced
  // once.
  definition_ = c;
  SyncExpressions();
}

}  // namespace kdb
