#pragma once

// Waiting for what another thread or process does: a state, a file, a log
// line, with a deadline a loaded sanitizer build meets, never a fixed time.

#include <chrono>
#include <thread>

namespace router::gui {

// Polls `met` until it holds or `limit` passes; whether it held.
template <typename Condition>
bool Eventually(Condition met, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!met()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace router::gui
