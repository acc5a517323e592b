// The engine's release: a fixed-point number with four decimals (2.11 is held as 21100) and a build.
#pragma once

#include <cstdint>
#include <string_view>

namespace kdb {

inline constexpr int64_t kEngineRelease = 21100;        // 2.11
inline constexpr int32_t kEngineBuild = 1;
inline constexpr int64_t kOldestAcceptedRelease = 20500;  // 2.05
inline constexpr std::string_view kEngineVersionText = "2.11 Build 1";

}  // namespace kdb
