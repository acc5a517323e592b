/*
 * Fills the engine's built-in lists of data types and collations and rebuilds the non-owning list
 * of users and roles. Each Fill clears the list first, then appends one member per source entry,
 * numbered from the collection's own counter; the Find methods are linear scans that return null
 * when nothing matches.
 */
#include "config/kdbconfigbuiltin.h"

#include "types/kdblocales.h"
#include "types/kdbtypes.h"

namespace kdb {

void TKDBDataTypes::Fill() {
  Clear();
  // Codes run from TypeUnknown to kMaxDataType inclusive, one member per code.
  for (int32_t code = TypeUnknown; code <= kMaxDataType; ++code) {
    auto type = std::make_unique<TKDBConfigDataType>(Tree(), this);
    type->SetSystemObject(true);
    type->SetName(GetDataTypeName(code, 0));
    type->SetDataType(code);
    type->SetID(NewLocalID());
    // Attaching at Count() appends; members this collection creates get the deleter flagged true.
    Attach(Count(), TKDBMemberPtr(type.release(), TKDBMemberDeleter{true}));
  }
}

TKDBConfigDataType* TKDBDataTypes::FindCode(int32_t code) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (At(i).DataType() == code) return &At(i);
  }
  return nullptr;
}

void TKDBCollations::Fill() {
  Clear();
  for (const TKDBLocale& locale : AvailableLocales()) {
    auto collation = std::make_unique<TKDBCollation>(Tree(), this);
    collation->SetSystemObject(true);
    collation->SetName(locale.code);
    collation->SetDescription(locale.name);
    collation->SetCollationID(locale.identifier);
    collation->SetID(NewLocalID());
    Attach(Count(), TKDBMemberPtr(collation.release(), TKDBMemberDeleter{true}));
  }
}

TKDBCollation* TKDBCollations::FindCollationID(int32_t id) const {
  for (int32_t i = 0; i < Count(); ++i) {
    if (At(i).CollationID() == id) return &At(i);
  }
  return nullptr;
}

TKDBAuthorizations::TKDBAuthorizations(TKDBConfigTree* tree, TKDBConfigObject* parent)
    : TKDBConfigObjects(tree, parent, false) {
  // Marked transient; its members belong to the users and roles collections.
  SetTransient(true);
}

void TKDBAuthorizations::Refill(const TKDBUsers& users, const TKDBRoles& roles) {
  while (Count() > 0) Detach(Count() - 1).reset();
  // Users are appended first, then roles, each with the false-flagged deleter, unlike the true
  // flag Fill uses for members it creates itself.
  for (int32_t i = 0; i < users.Count(); ++i) Attach(Count(), TKDBMemberPtr(&users.At(i), TKDBMemberDeleter{false}));
  for (int32_t i = 0; i < roles.Count(); ++i) Attach(Count(), TKDBMemberPtr(&roles.At(i), TKDBMemberDeleter{false}));
}

}  // namespace kdb
