#pragma once

// What the tests over the rows of the routing settings table share: a value
// of a row other than its built-in one.

#include <algorithm>
#include <cstdint>

#include "app/settings/routing_settings.h"

namespace router::app {

// A value of the row other than the built-in one, within its bounds and
// the flag's.
inline std::uint64_t OtherValue(const RoutingSetting& row) {
  const std::uint64_t built_in = row.get(ProductSettings{});
  const std::uint64_t lowest = std::max(row.lowest, row.typed_lowest);
  if (row.form == SettingForm::Switch) return built_in == 0 ? 1 : 0;
  if (row.form == SettingForm::Word) {
    const std::uint64_t count = row.words.empty() ? 2 : row.words.size();
    return (built_in + 1) % count;
  }
  // One above keeps pairs of settings in order (a curve's minimum radius
  // below its target).
  // Millimetre keys are written with six significant digits: a step of a
  // micrometre is one they keep.
  const std::uint64_t step = row.key.ends_with("_mm") ? 1000 : 1;
  return built_in + step <= row.highest ? std::max(built_in + step, lowest) : built_in - step;
}

}  // namespace router::app
