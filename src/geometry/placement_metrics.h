#pragma once

// Numbers that describe how good and how legal a board's placement is: the
// findings of the placement check, the half-perimeter wire length and a
// star-shaped ratsnest length over all nets, and the area of the box that
// all footprint envelopes occupy.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"

namespace router::placement {

struct PlacementMetricsReport {
  std::uint64_t invalidities = 0;        // issues of ValidatePlacementBounds, all codes
  std::uint64_t overlaps = 0;            // of those, "PLACEMENT_ENVELOPE_OVERLAP"
  std::uint64_t hpwl_nm = 0;             // per net: half perimeter of the box around its pads
  std::uint64_t ratsnest_nm = 0;         // per net: rounded distances from its first pad to the others
  std::uint64_t occupied_area_nm2 = 0;   // the box around all footprint envelopes
  std::chrono::nanoseconds duration{0};  // as handed in
  std::vector<std::string> issues;       // metric issues, each code once

  // Placement findings do not count here; they are in `invalidities`.
  [[nodiscard]] bool Valid() const { return issues.empty(); }
};

// A sum that would carry out of 64 bits keeps its value, records
// "PLACEMENT_METRIC_OVERFLOW" once and the computation goes on.
[[nodiscard]] PlacementMetricsReport CalculatePlacementMetrics(const Board& board, std::chrono::nanoseconds duration);

}  // namespace router::placement
