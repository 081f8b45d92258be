#pragma once

// The threads a free-space search may lend its windows, from a budget the
// whole process shares.

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "core/thread_placement.h"

namespace router::routing {

// The threads beside their callers that searches of windows at once may
// hold in all. The slow searches of a pass are a few, begun first, and each
// window searched beside keeps a graph and verdict words of its own: with
// every search of a pass's burst taking threads, video's route held 400 MB
// more at its peak. The threads that explore a wide window's end side
// beside its search (verdict words of their own, half a megabyte to a
// megabyte each) come from a budget of their own: the windows' is mostly
// all taken by the slow searches of a pass, and those are the searches
// whose end side is worth a thread.
class WindowHelpers {
 public:
  enum class Budget : std::uint8_t { Windows, EndSides };

  // Up to `wanted` of them, as many as are left.
  explicit WindowHelpers(std::uint64_t wanted, Budget budget = Budget::Windows) : left_(Left(budget)) {
    std::int64_t left = left_.load();
    while (left > 0) {
      const std::int64_t take = std::min<std::int64_t>(left, static_cast<std::int64_t>(wanted));
      if (left_.compare_exchange_weak(left, left - take)) {
        taken_ = static_cast<std::uint64_t>(take);
        break;
      }
    }
  }
  ~WindowHelpers() { left_.fetch_add(static_cast<std::int64_t>(taken_)); }
  WindowHelpers(const WindowHelpers&) = delete;
  WindowHelpers& operator=(const WindowHelpers&) = delete;

  [[nodiscard]] std::uint64_t Taken() const { return taken_; }

 private:
  static std::atomic<std::int64_t>& Left(Budget budget) {
    static std::atomic<std::int64_t> windows{static_cast<std::int64_t>(std::max<std::uint64_t>(UsableCpuCount() / 2, 1))};
    static std::atomic<std::int64_t> end_sides{static_cast<std::int64_t>(std::max<std::uint64_t>(UsableCpuCount() / 2, 1))};
    return budget == Budget::Windows ? windows : end_sides;
  }
  std::atomic<std::int64_t>& left_;
  std::uint64_t taken_ = 0;
};

}  // namespace router::routing
