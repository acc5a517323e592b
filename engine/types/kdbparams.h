// Lists of values and named parameters.
//
// TKDBValues is an indexed list of values that either owns them (frees them last to first) or only
// points at values owned elsewhere. TKDBParamValue is a contained value with a declared length, a
// parameter kind and a name; TKDBParamValues owns its parameters and finds them by name ignoring
// case (Windows-1252 upper case, as for every identifier).
//
// Parameter stream form: kind (int32), name (32-bit length and characters), data type, subtype,
// declared length, scale, collation (int32 each), then the value's own stream form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "types/kdbvalue.h"

namespace kdb {

enum TKDBParamKind : int32_t { pkUnknown = 0, pkInput = 1, pkOutput = 2, pkInputOutput = 3, pkResult = 4 };

class TKDBValues {
 public:
  explicit TKDBValues(bool owns_values = true) : owns_values_(owns_values) {}
  virtual ~TKDBValues();
  TKDBValues(const TKDBValues&) = delete;
  TKDBValues& operator=(const TKDBValues&) = delete;

  bool OwnsValues() const { return owns_values_; }
  int32_t Count() const { return static_cast<int32_t>(values_.size()); }
  // Requires: 0 <= index < Count().
  TKDBValue& operator[](int32_t index) const { return *values_.at(static_cast<size_t>(index)); }
  // Appends `value`; an owning list takes ownership. Returns the value.
  TKDBValue& Add(TKDBValue* value);
  // Removes every value, freeing owned ones last to first.
  void Clear();

 private:
  bool owns_values_;
  std::vector<TKDBValue*> values_;
};

class TKDBParamValue : public TKDBContainedValue {
 public:
  TKDBParamValue() = default;
  TKDBParamValue(TKDBParamKind kind, std::string name, const TKDBTypeDescriptor& type);

  TKDBParamKind Kind() const { return kind_; }
  void SetKind(TKDBParamKind kind) { kind_ = kind; }
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  bool HasDeclaredLength() const override { return true; }
  std::string HolderNoun() const override { return "parameter"; }
  std::string HolderName() const override { return name_; }

  // The parameter stream form (header above); reading takes the type from the stream.
  void WriteParameter(TKDBMemoryStream& stream) const;
  void ReadParameter(TKDBMemoryStream& stream);

 private:
  TKDBParamKind kind_ = pkUnknown;
  std::string name_;
};

class TKDBParamValues {
 public:
  int32_t Count() const { return static_cast<int32_t>(params_.size()); }
  // Requires: 0 <= index < Count().
  TKDBParamValue& operator[](int32_t index) const { return *params_.at(static_cast<size_t>(index)); }
  TKDBParamValue& Add(TKDBParamKind kind, std::string name, const TKDBTypeDescriptor& type);
  // Null when no parameter has the name.
  TKDBParamValue* Find(std::string_view name) const;
  // Raises 401 "The parameter <name> does not exist" when no parameter has the name.
  TKDBParamValue& ByName(std::string_view name) const;
  void Clear();

  // Count (int32) then each parameter in its stream form; reading replaces the list.
  void WriteToStream(TKDBMemoryStream& stream) const;
  void ReadFromStream(TKDBMemoryStream& stream);

 private:
  std::vector<std::unique_ptr<TKDBParamValue>> params_;
};

}  // namespace kdb
