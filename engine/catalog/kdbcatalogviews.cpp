// Views: the record, and the columns that follow the query's result.
#include <map>

#include "catalog/kdbcatalog.h"
#include "frame/kdbstring.h"

namespace kdb {

namespace {

// Keeps a view's definition text, compiled query and result columns in step, and stores the
// definition in the catalog stream. RebuildColumns recompiles the query. When the visible columns
// no longer match its results, it replaces them, keeping the column ID of each name that survives,
// and drops the view's indexes.
constexpr TKDBParseFlags kViewFlags = cfStatementDefault & ~cfDynamicParams;

// Two columns match only if family, subtype, length, scale and collation are all equal. A changed
// length alone forces a rebuild.
bool SameType(const TKDBColumnDefinition& column, const TKDBScopeColumn& result) {
  const TKDBTypeDescriptor& type = result.type;
  return column.type_family == type.DataType() && column.type_code == type.Subtype() &&
         column.length == type.Length() && column.scale == type.Scale() && column.collation == type.Collation();
}

}  // namespace

TKDBView::TKDBView(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBVirtualTable(tree, parent), definition_(static_cast<TKDBCatalog&>(*tree), *this, xkStatement, kViewFlags) {}

// A temporary view reports itself as a derived table.
std::string TKDBView::KindName() const { return Temporary() ? "derived table" : std::string(kKind); }

TKDBCatalogExpr& TKDBView::Definition() { return definition_; }

void TKDBView::SetDefinitionText(const std::string& text) {
  // Setting the same text again neither touches the expression nor marks the view modified.
  if (text == definition_.Text()) return;
  definition_.SetText(text);
  SetModified();
}

bool TKDBView::RebuildColumns() {
  definition_.Uncompile();
  definition_.Compile();
  const std::vector<TKDBScopeColumn>& results = definition_.ResultColumns();
  std::vector<const TKDBColumn*> visible;
  // Internal columns are left out of the comparison and survive the rebuild.
  for (int32_t i = 0; i < Columns().Count(); ++i) {
    if (!Columns().At(i).Internal()) visible.push_back(&Columns().At(i));
  }
  bool same = visible.size() == results.size();
  for (size_t i = 0; same && i < results.size(); ++i) {
    same = SameText(visible[i]->Name(), results[i].name) && SameType(visible[i]->Definition(), results[i]);
  }
  // Nothing changes only when names and types match in order and a row ID column already exists. A
  // true result tells the caller the columns were rebuilt.
  if (same && RowIDColumn() != nullptr) return false;

  AddRowIDColumn();
  std::map<std::string, int32_t> kept_ids;  // upper-case name -> ID
  // Deleting from the end keeps lower indexes valid. Names are keyed in upper case, so a result
  // named id reuses the ID of a column named ID.
  for (int32_t i = Columns().Count() - 1; i >= 0; --i) {
    if (Columns().At(i).Internal()) continue;
    kept_ids[UpperText(Columns().At(i).Name())] = Columns().At(i).ID();
    Columns().DeleteAt(i);
  }
  for (const TKDBScopeColumn& result : results) {
    Columns().Create([&](TKDBColumn& column) {
      const auto kept = kept_ids.find(UpperText(result.name));
      if (kept != kept_ids.end()) column.SetID(kept->second);
      column.SetName(result.name);
      const TKDBTypeDescriptor& type = result.type;
      column.SetType(type.DataType(), type.Subtype(), type.Length(), type.Scale(), type.Collation());
    });
  }
  // Indexes are dropped because the columns they referred to were replaced.
  Indexes().Clear();
  return true;
}

void TKDBView::Assign(const TKDBConfigObject& source) {
  TKDBVirtualTable::Assign(source);
  // The source must be a view; the cast does not check it.
  const auto& other = static_cast<const TKDBView&>(source);
  definition_.SetText(other.definition_.Text());
  with_check_ = other.with_check_;
  updateable_ = other.updateable_;
}

void TKDBView::RegisterWithReferences() { RegisterReferences(definition_, *this, nullptr); }

void TKDBView::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBVirtualTable::WriteToStream(stream, short_form);
  if (short_form) return;
  stream.WriteString(definition_.Text());
  stream.WriteBoolean(with_check_);
  stream.WriteBoolean(updateable_);
}

// Reads only the full form, which includes the definition, check option and updateable flag
// written when short_form was false.
void TKDBView::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBVirtualTable::ReadFromStream(stream);
  std::string text = stream.ReadString();
  if (text != definition_.Text()) definition_.SetText(std::move(text));
  with_check_ = stream.ReadBoolean();
  updateable_ = stream.ReadBoolean();
}

}  // namespace kdb
