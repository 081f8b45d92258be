#pragma once

// Geometry computed in floating point comes back to whole nanometres by
// rounding to the nearest integer, halves away from zero. Values beyond the
// 64-bit range (and NaN, which no finite input of these stages makes) would
// leave llround undefined; they saturate instead, so a far-off board
// coordinate gives a far-off point rather than undefined behaviour.

#include <cmath>
#include <cstdint>
#include <limits>

namespace router::routing {

[[nodiscard]] inline std::int64_t RoundedNm(long double value) {
  constexpr long double kLimit = 9.2e18L;
  if (std::isnan(value)) return 0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::llroundl(value));
}

}  // namespace router::routing
