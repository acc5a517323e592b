// Waiting on a condition with a deadline, for tests that watch another thread or process.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace kdb::testing {

// Polls `condition` until it holds (true) or `limit` has passed (false).
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kdb::testing
