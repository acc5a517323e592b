/*
 * Implements the shared catalog bases. Each object's tree is cast to its TKDBCatalog, schema
 * objects add a Version field to the privileged record, and a reference check runs before an
 * object is dropped or altered. Version is written only in the full form and read only from
 * layouts at 2.04 or later.
 */
#include "catalog/kdbcatalogbase.h"

#include "catalog/kdbcatalog.h"

namespace kdb {

// Catalog objects are built in a TKDBCatalog tree, so the static cast from Tree() is not checked.
TKDBCatalog& TKDBCatalogObject::Catalog() const { return static_cast<TKDBCatalog&>(*Tree()); }

TKDBCatalog& TKDBPrivilegedCatalogObject::Catalog() const { return static_cast<TKDBCatalog&>(*Tree()); }

void TKDBPrivilegedSchemaObject::Assign(const TKDBConfigObject& source) {
  TKDBPrivilegedCatalogObject::Assign(source);
  version_ = static_cast<const TKDBPrivilegedSchemaObject&>(source).version_;
}

void TKDBPrivilegedSchemaObject::WriteToStream(TKDBMemoryStream& stream, bool short_form) const {
  TKDBPrivilegedCatalogObject::WriteToStream(stream, short_form);
  if (!short_form) stream.WriteInt64(version_);
}

void TKDBPrivilegedSchemaObject::ReadFromStream(TKDBMemoryStream& stream) {
  TKDBPrivilegedCatalogObject::ReadFromStream(stream);
  // For older layouts version_ is left as it is here; the base table reader fills it through
  // ReadOldVersion.
  if (StoredVersion() >= kCatalogVersion204) version_ = stream.ReadInt64();
}

bool IsInside(const TKDBConfigObject& object, const TKDBConfigObject& ancestor) {
  for (const TKDBConfigObject* at = &object; at != nullptr; at = at->Parent()) {
    if (at == &ancestor) return true;
  }
  return false;
}

void CheckNotReferencedFromOutside(TKDBConfigObject& object, const std::string& operation) {
  const TKDBSelectedConfigObjects& dependents = object.Dependents();
  // A dependent that is the object itself or lies below it is skipped. A table's own indexes or
  // its self-referencing foreign key therefore never block the operation; each outside dependent
  // is passed to RaiseStillReferenced.
  for (int32_t i = 0; i < dependents.Count(); ++i) {
    const TKDBConfigObject& dependent = dependents.Item(i);
    if (!IsInside(dependent, object)) object.RaiseStillReferenced(operation, dependent);
  }
}

}  // namespace kdb
