#pragma once

#include <cstdint>
#include <limits>

#include "core/int128.h"

namespace router {

// Lengths from files and rule scripts can be any 64-bit value, so sums and
// differences saturate at the 64-bit limits instead of wrapping.

[[nodiscard]] inline std::int64_t ClampToInt64(Int128 value) {
  if (value > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (value < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

[[nodiscard]] inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  return ClampToInt64(Int128{a} + b);
}

}  // namespace router
