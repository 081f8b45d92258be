#pragma once

#include <cmath>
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

// The same values as clamping the 128-bit sum, by the overflow flag: these
// sit in the searches' inner loops.
[[nodiscard]] inline std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

[[nodiscard]] inline std::int64_t SaturatingSub(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (!__builtin_sub_overflow(a, b, &difference)) return difference;
  return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// A whole-valued double as a 64-bit integer: beyond the range its nearest
// limit, and a value that is no number 0, where a plain cast is undefined.
[[nodiscard]] inline std::int64_t SaturatingFromDouble(double whole) {
  if (std::isnan(whole)) return 0;
  constexpr double kTop = 9223372036854775808.0;  // 2^63, the first double past the range
  if (whole >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (whole < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(whole);
}

}  // namespace router
