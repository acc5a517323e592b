/*
 * Implements the value list and the named, streamable parameter list. TKDBValues stores raw
 * pointers and, when it owns them, frees them in Clear and in its destructor; TKDBParamValues
 * holds unique_ptr entries, so removing an entry frees it. A parameter is streamed as its header
 * attributes followed by the contained value's data. ReadParameter rebuilds the type from those
 * attributes before it reads the data back under that type.
 */
#include "types/kdbparams.h"

#include "frame/kdberror.h"
#include "types/kdbcollation.h"

namespace kdb {

TKDBValues::~TKDBValues() { Clear(); }

TKDBValue& TKDBValues::Add(TKDBValue* value) {
  // A non-owning list leaves the pointer with its owner even if push_back throws.
  if (!owns_values_) {
    values_.push_back(value);
    return *value;
  }
  std::unique_ptr<TKDBValue> guard(value);  // freed if the list cannot grow
  values_.push_back(value);
  return *guard.release();
}

void TKDBValues::Clear() {
  while (!values_.empty()) {
    TKDBValue* value = values_.back();
    // Popped before it is deleted, so the list never holds a freed pointer while the value's
    // destructor runs.
    values_.pop_back();
    if (owns_values_) delete value;
  }
}

TKDBParamValue::TKDBParamValue(TKDBParamKind kind, std::string name, const TKDBTypeDescriptor& type)
    : TKDBContainedValue(type), kind_(kind), name_(std::move(name)) {}

void TKDBParamValue::WriteParameter(TKDBMemoryStream& stream) const {
  stream.WriteInt32(kind_);
  stream.WriteString(name_);
  stream.WriteInt32(DataType());
  stream.WriteInt32(Subtype());
  stream.WriteInt32(Type().Length());
  stream.WriteInt32(Scale());
  stream.WriteInt32(Collation());
  WriteToStream(stream);
}

void TKDBParamValue::ReadParameter(TKDBMemoryStream& stream) {
  const int32_t kind = stream.ReadInt32();
  // Kinds outside 1..4 read as pkUnknown: 0, 7 and -1 all give pkUnknown.
  kind_ = kind >= pkInput && kind <= pkResult ? static_cast<TKDBParamKind>(kind) : pkUnknown;
  name_ = stream.ReadString();
  TKDBTypeDescriptor type;
  // Data type goes first because every later setter checks against it; a Fixed subtype (130) read
  // before the type would be checked against TypeUnknown and dropped.
  type.SetDataType(stream.ReadInt32());
  type.SetSubtype(stream.ReadInt32());
  type.SetLength(stream.ReadInt32());
  type.SetScale(stream.ReadInt32());
  type.SetCollation(stream.ReadInt32());
  SetDataType(TypeUnknown);  // the data of the old type goes even when the type is the same
  SetType(type);
  ReadFromStream(stream);
}

TKDBParamValue& TKDBParamValues::Add(TKDBParamKind kind, std::string name, const TKDBTypeDescriptor& type) {
  params_.push_back(std::make_unique<TKDBParamValue>(kind, std::move(name), type));
  return *params_.back();
}

TKDBParamValue* TKDBParamValues::Find(std::string_view name) const {
  // Both sides are folded the same way, so "Amount" finds a parameter named "AMOUNT"; when names
  // repeat, the first one added is found.
  const std::string folded = FoldAnsiText(name);
  for (const auto& param : params_) {
    if (FoldAnsiText(param->Name()) == folded) return param.get();
  }
  return nullptr;
}

TKDBParamValue& TKDBParamValues::ByName(std::string_view name) const {
  TKDBParamValue* param = Find(name);
  if (param == nullptr) RaiseError(emNotExists, {"parameter", name});
  return *param;
}

void TKDBParamValues::Clear() {
  while (!params_.empty()) params_.pop_back();
}

void TKDBParamValues::WriteToStream(TKDBMemoryStream& stream) const {
  stream.WriteInt32(Count());
  for (const auto& param : params_) param->WriteParameter(stream);
}

void TKDBParamValues::ReadFromStream(TKDBMemoryStream& stream) {
  Clear();
  const int32_t count = stream.ReadInt32();
  // The position check stops reading at the end of the stream even when the count says more; a
  // negative count reads nothing.
  for (int32_t i = 0; i < count && stream.GetPosition() < stream.GetSize(); ++i) {
    auto param = std::make_unique<TKDBParamValue>();
    param->ReadParameter(stream);
    params_.push_back(std::move(param));
  }
}

}  // namespace kdb
