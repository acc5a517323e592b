// The bases of the catalog's object classes: what every schema object shares, the stored format
// versions at which record layouts changed, and the typed collections the catalog builds on.
//
// Catalog objects are configuration objects (config/kdbobjmgr.h) of a TKDBCatalog tree: they stream
// the same common prefix, draw IDs from the catalog's counter (temporary ones from their collection's)
// and keep their identity across re-reads. Schema objects (tables, views, procedures, functions) are
// privileged: they name a creator and hold privileges, and carry a `Version` that applications stamp.
//
// Messages. Every user object lives in the Default schema, which SQL never names, so schema objects are
// reported without a container ("The table Items already exists"); their members name the table, view
// or routine they belong to ("... for the column Name in the table Items ...").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/kdbobjmgr.h"
#include "config/kdbprivilege.h"

namespace kdb {

class TKDBCatalog;

// Catalog format versions (version x 10,000) at which a record layout changed.
inline constexpr int64_t kCatalogVersion100 = 10000;  // columns: Generated stored above this
inline constexpr int64_t kCatalogVersion103 = 10300;  // triggers: in the table or view record from
                                                      // this, in the base table record before it
inline constexpr int64_t kCatalogVersion104 = 10400;  // base tables: buffer sizes stored above this
inline constexpr int64_t kCatalogVersion107 = 10700;  // columns: two carried flags from this
inline constexpr int64_t kCatalogVersion200 = 20000;  // creators by name; publishing fields
inline constexpr int64_t kCatalogVersion203 = 20300;  // text indexes: word generator by name
inline constexpr int64_t kCatalogVersion204 = 20400;  // Version in the schema object prefix; error
                                                      // codes and messages; ChangedAtVersion

// Writes `value` into `field` and marks the tree modified when it differs.
template <typename T>
void ChangeField(TKDBConfigObject& owner, T& field, const T& value) {
  if (field == value) return;
  field = value;
  owner.SetModified();
}

// A member of a catalog (columns, indexes, constraints, triggers, parameters and their parts).
class TKDBCatalogObject : public TKDBConfigObject {
 public:
  using TKDBConfigObject::TKDBConfigObject;
  TKDBCatalog& Catalog() const;
};

class TKDBPrivilegedCatalogObject : public TKDBPrivilegedConfigObject {
 public:
  using TKDBPrivilegedConfigObject::TKDBPrivilegedConfigObject;
  TKDBCatalog& Catalog() const;
};

// Tables, views, procedures and functions.
//
// Record (after the privileged record): `Version` int64, stored from 2.04 (older tables keep it in
// their own record).
class TKDBPrivilegedSchemaObject : public TKDBPrivilegedCatalogObject {
 public:
  using TKDBPrivilegedCatalogObject::TKDBPrivilegedCatalogObject;

  // The version x 10,000 (4.9 is 49000); 0 until set.
  int64_t Version() const { return version_; }
  void SetVersion(int64_t version) { ChangeField(*this, version_, version); }

  const TKDBConfigObject* Container() const override { return nullptr; }

  void Assign(const TKDBConfigObject& source) override;
  void WriteToStream(TKDBMemoryStream& stream, bool short_form) const override;
  void ReadFromStream(TKDBMemoryStream& stream) override;

 protected:
  // For the base table reader of layouts before 2.04.
  void ReadOldVersion(TKDBMemoryStream& stream) { version_ = stream.ReadInt64(); }

 private:
  int64_t version_ = 0;
};

// True when `object` is `ancestor` or lies somewhere below it.
bool IsInside(const TKDBConfigObject& object, const TKDBConfigObject& ancestor);

// Error 201 ("... cannot be <operation> because it is still referenced by ...") naming the first
// object outside `object` that refers to it. Objects inside it (a table's own indexes over its
// columns, its own foreign key to itself) do not count. References to a member of a table or view
// also count as references to the table or view itself.
void CheckNotReferencedFromOutside(TKDBConfigObject& object, const std::string& operation);

// A collection of catalog members of class T, named after T::kKind in messages.
template <typename T>
class TKDBCatalogMembers : public TKDBConfigObjectsOf<T> {
 public:
  using TKDBConfigObjectsOf<T>::TKDBConfigObjectsOf;
  std::string KindName() const override { return std::string(T::kKind); }
};

}  // namespace kdb
