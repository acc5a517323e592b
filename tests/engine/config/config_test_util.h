// Helpers of the configuration tests: expected records spelled out byte by byte, independently of the
// engine's stream writer, and engine error capture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/kdbobjmgr.h"
#include "frame/kdbcommon/kdbmemorystream.h"
#include "frame/kdberror.h"

namespace kdb::testing {

// Little-endian bytes in the order they are appended.
class Bytes {
 public:
  Bytes& I32(int32_t value) { return Little(static_cast<uint32_t>(value), 4); }
  Bytes& I64(int64_t value) { return Little(static_cast<uint64_t>(value), 8); }
  Bytes& Bool(bool value) {
    bytes_.push_back(value ? 1 : 0);
    return *this;
  }
  Bytes& Str(std::string_view text) {
    I32(static_cast<int32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    return *this;
  }
  // The common prefix of a named object; `attributes` is appended when given.
  Bytes& Named(int32_t id, std::string_view name, std::string_view description, bool internal = false,
               bool read_only = false) {
    return I32(id).Str(name).Str(description).Bool(internal).Bool(read_only);
  }
  Bytes& Unnamed(int32_t id, bool internal = false, bool read_only = false) {
    return I32(id).Bool(internal).Bool(read_only);
  }
  Bytes& Append(const Bytes& other) {
    bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end());
    return *this;
  }
  const std::vector<uint8_t>& Get() const { return bytes_; }
  // A stream holding the bytes, positioned at 0.
  TKDBMemoryStream Stream() const {
    TKDBMemoryStream stream;
    stream.Write(bytes_.data(), static_cast<int32_t>(bytes_.size()));
    stream.SetPosition(0);
    return stream;
  }

 private:
  Bytes& Little(uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes_.push_back(static_cast<uint8_t>(value >> (8 * i)));
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

inline std::vector<uint8_t> RecordOf(const TKDBConfigObject& object) {
  TKDBMemoryStream stream;
  object.WriteToStream(stream, false);
  return {stream.Data(), stream.Data() + stream.GetSize()};
}

// The visible message of the engine error `action` raises; fails the test for no error or another code.
template <typename Action>
std::string ErrorTextOf(int32_t code, Action&& action) {
  try {
    action();
  } catch (const EKDBException& error) {
    EXPECT_EQ(error.ErrorCode(), code) << error.what();
    return error.ErrorMessage();
  }
  ADD_FAILURE() << "no engine error was raised";
  return {};
}

}  // namespace kdb::testing
