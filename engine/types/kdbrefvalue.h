// TKDBReferenceValue: a value whose data belongs to another value (a row column, a parameter, a
// variable). Every data slot is forwarded to the target; the reference keeps its own copy of the
// target's type attributes, taken when the target is set.
//
// Requires: a target is set before any data slot is used, and it outlives the reference (or is
// replaced first). The reference never owns its target.
#pragma once

#include "types/kdbvalue.h"

namespace kdb {

class TKDBReferenceValue : public TKDBValue {
 public:
  TKDBReferenceValue() = default;
  explicit TKDBReferenceValue(TKDBValue* target) { SetTarget(target); }

  TKDBValue* Target() const { return target_; }
  // Points at `target` and takes its type attributes.
  void SetTarget(TKDBValue* target);

  std::string HolderNoun() const override { return target_->HolderNoun(); }
  std::string HolderName() const override { return target_->HolderName(); }
  bool HasDeclaredLength() const override { return target_->HasDeclaredLength(); }

  bool GetIsNull() const override { return target_->GetIsNull(); }
  void SetIsNull(bool is_null) override { target_->SetIsNull(is_null); }
  int64_t GetDataSize() const override { return target_->GetDataSize(); }
  TKDBMemoryStream& GetStream() override { return target_->GetStream(); }
  std::string_view GetStringBuffer() const override { return target_->GetStringBuffer(); }
  std::span<const uint8_t> GetBytesBuffer() const override { return target_->GetBytesBuffer(); }
  bool GetBoolean() const override { return target_->GetBoolean(); }
  int16_t GetSmallInt() const override { return target_->GetSmallInt(); }
  int32_t GetInteger() const override { return target_->GetInteger(); }
  int64_t GetBigInt() const override { return target_->GetBigInt(); }
  int64_t GetDecimal() const override { return target_->GetDecimal(); }
  double GetFloat() const override { return target_->GetFloat(); }
  void SetBytes(std::span<const uint8_t> bytes) override { target_->SetBytes(bytes); }
  void SetString(std::string_view text) override { target_->SetString(text); }
  void LoadFromStream(TKDBStream& stream, int64_t size) override { target_->LoadFromStream(stream, size); }
  void SetBoolean(bool value) override { target_->SetBoolean(value); }
  void SetSmallInt(int16_t value) override { target_->SetSmallInt(value); }
  void SetInteger(int32_t value) override { target_->SetInteger(value); }
  void SetBigInt(int64_t value) override { target_->SetBigInt(value); }
  void SetDecimal(int64_t scaled) override { target_->SetDecimal(scaled); }
  void SetFloat(double value) override { target_->SetFloat(value); }
  // Only the reference itself: the data is accounted for by its owner.
  int64_t GetMemorySize() const override { return static_cast<int64_t>(sizeof(*this)); }

 protected:
  // The data belongs to the target; a type change of the reference leaves it alone.
  void ResetData() override {}

 private:
  TKDBValue* target_ = nullptr;
};

}  // namespace kdb
