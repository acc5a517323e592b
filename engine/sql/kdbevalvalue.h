// TKDBResultValue: the result value of an expression node.
//
// Every evaluation overwrites a node's result in place, so the value must store without allocating:
// it keeps its data in one std::string whose capacity survives NULLs and shorter stores (the native
// encoding of fixed-size types fits the string's inline buffer). It holds every type except LOBs,
// whose results keep a TKDBContainedValue for its stream. A value made with a declared length (CAST
// results) refuses too long texts and bytes like the other declared holders.
//
// The class is final so that code holding a TKDBResultValue reads it without a virtual call.
//
// Not thread-safe.
#pragma once

#include <cstring>
#include <string>

#include "types/kdbvalue.h"

namespace kdb {

class TKDBResultValue final : public TKDBValue {
 public:
  explicit TKDBResultValue(const TKDBTypeDescriptor& type, bool declared_length = false);

  bool GetIsNull() const override { return is_null_; }
  void SetIsNull(bool is_null) override;
  int64_t GetDataSize() const override { return static_cast<int64_t>(data_.size()); }
  // Results are never LOBs: raises the conversion error.
  TKDBMemoryStream& GetStream() override;
  std::string_view GetStringBuffer() const override { return data_; }
  std::span<const uint8_t> GetBytesBuffer() const override {
    return {reinterpret_cast<const uint8_t*>(data_.data()), data_.size()};
  }
  bool GetBoolean() const override { return !data_.empty() && data_[0] != 0; }
  int16_t GetSmallInt() const override { return Native<int16_t>(); }
  int32_t GetInteger() const override { return Native<int32_t>(); }
  int64_t GetBigInt() const override { return Native<int64_t>(); }
  int64_t GetDecimal() const override { return Native<int64_t>(); }
  double GetFloat() const override { return Native<double>(); }

  void SetBytes(std::span<const uint8_t> bytes) override;
  void SetString(std::string_view text) override;
  void SetBoolean(bool value) override { Store(static_cast<uint8_t>(value ? 1 : 0)); }
  void SetSmallInt(int16_t value) override { Store(value); }
  void SetInteger(int32_t value) override { Store(value); }
  void SetBigInt(int64_t value) override { Store(value); }
  void SetDecimal(int64_t scaled) override { Store(scaled); }
  void SetFloat(double value) override { Store(value); }

  int64_t GetMemorySize() const override;
  bool HasDeclaredLength() const override { return declared_length_; }

 protected:
  void ResetData() override { data_.clear(); }

 private:
  template <typename T>
  T Native() const {
    T value{};
    if (data_.size() >= sizeof(T)) std::memcpy(&value, data_.data(), sizeof(T));
    return value;
  }
  template <typename T>
  void Store(T value) {
    data_.resize(sizeof(T));
    std::memcpy(data_.data(), &value, sizeof(T));
    is_null_ = false;
  }

  std::string data_;  // native encoding (little-endian) or the characters / bytes
  bool is_null_ = true;
  bool declared_length_;
};

}  // namespace kdb
