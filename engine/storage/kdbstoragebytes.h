// Little-endian numbers at fixed offsets of file blocks and header records.
//
// Blocks are read and written in place by offset, so these read and store one number at a time
// without a stream; the engine's files are little-endian, as the machines it runs on.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace kdb::storagebytes {

static_assert(std::endian::native == std::endian::little, "table files are little-endian");

template <typename T>
inline T Load(const uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof(T));
  return value;
}

template <typename T>
inline void Store(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof(T));
}

}  // namespace kdb::storagebytes
