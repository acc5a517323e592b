// Built-in lists of the configuration that are never stored: the data types and collations the
// engine knows, and the authorizations (users and roles seen as one list of grantees).
//
// All three are filled by the engine, hold system objects only and are never streamed. Their members
// take IDs from the collection's own counter, so building them never moves the tree's ID counter (the
// IDs of stored objects stay the same in every engine).
#pragma once

#include <cstdint>
#include <string>

#include "config/kdbconfigobjects.h"

namespace kdb {

// One data type code (0..14) and its SQL word. (The plain name TKDBDataType is the SQL layer's
// enumeration of the codes.)
class TKDBConfigDataType : public TKDBConfigObject {
 public:
  using TKDBConfigObject::TKDBConfigObject;
  std::string KindName() const override { return "data type"; }
  int32_t DataType() const { return data_type_; }
  void SetDataType(int32_t code) { data_type_ = code; }
  // Type words such as "DOUBLE PRECISION" are not identifiers; built-in names are not checked.
  void ValidateName() const override {}

 private:
  int32_t data_type_ = 0;
};

class TKDBDataTypes : public TKDBConfigObjectsOf<TKDBConfigDataType> {
 public:
  using TKDBConfigObjectsOf::TKDBConfigObjectsOf;
  std::string KindName() const override { return "data type"; }
  // Replaces the members with every data type code and its name.
  void Fill();
  TKDBConfigDataType* FindCode(int32_t code) const;
};

// One collation: the locale's code as name, its English name as description.
class TKDBCollation : public TKDBConfigObject {
 public:
  using TKDBConfigObject::TKDBConfigObject;
  std::string KindName() const override { return "collation"; }
  // The locale identifier (0 for "ANSI").
  int32_t CollationID() const { return collation_id_; }
  void SetCollationID(int32_t id) { collation_id_ = id; }
  void ValidateName() const override {}

 private:
  int32_t collation_id_ = 0;
};

class TKDBCollations : public TKDBConfigObjectsOf<TKDBCollation> {
 public:
  using TKDBConfigObjectsOf::TKDBConfigObjectsOf;
  std::string KindName() const override { return "collation"; }
  // Replaces the members with the engine's locale list ("ANSI" first).
  void Fill();
  TKDBCollation* FindCollationID(int32_t id) const;
};

// Users and roles together, users first, in their collections' order. A non-owning list: Refill after
// either collection changed.
class TKDBAuthorizations : public TKDBConfigObjects {
 public:
  TKDBAuthorizations(TKDBConfigTree* tree, TKDBConfigObject* parent);
  std::string KindName() const override { return "authorization"; }
  void Refill(const TKDBUsers& users, const TKDBRoles& roles);
};

}  // namespace kdb
