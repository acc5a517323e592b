// Catching the engine error an action raises, for tests that compare codes and texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "frame/kdberror.h"

namespace kdb::testing {

// Runs `action` and returns the code and bare message of the engine error it raises ({0, ""} when none).
inline std::pair<int32_t, std::string> ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EKDBException& error) {
    return {error.ErrorCode(), error.ErrorMessage()};
  }
  return {0, ""};
}

}  // namespace kdb::testing
