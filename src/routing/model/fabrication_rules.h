#pragma once

// The smallest features a board house will make, a short built-in list of
// such processes, and the check of a board and its routing configuration
// against one of them. The check reports each breach with a code and a
// sentence, and lists the subjects it could not check because the process
// states no minimum for them.
//
// The five size checks take the smallest value the run can produce or has
// produced: the configuration's defaults, every net rule, every area rule
// and the tracks and vias already on the board. Copper-to-copper gaps on the
// board are the validator's concern and are not measured here; the edge
// clearance is carried for rule records but not checked.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"

namespace router::routing {

// One fabrication process. A minimum of 0 means the process states none.
struct FabricationRules {
  std::string name;  // matched without regard to ASCII case
  std::string note;  // a one-line remark shown with the name
  std::int64_t minimum_track_width = 0;
  std::int64_t minimum_clearance = 0;
  std::int64_t minimum_via_diameter = 0;
  std::int64_t minimum_via_drill = 0;
  std::int64_t minimum_annular_ring = 0;
  std::int64_t hole_to_hole = 0;            // gap between the edges of two drilled holes
  std::int64_t minimum_edge_clearance = 0;  // copper to board edge; not checked here

  // At least one of the seven minimums is above 0.
  [[nodiscard]] bool Any() const;

  friend bool operator==(const FabricationRules&, const FabricationRules&) = default;
};

struct FabricationFinding {
  std::string code;  // "FAB_..."
  std::string message;
  std::int64_t actual = 0;   // the measured value
  std::int64_t minimum = 0;  // the process's minimum

  friend bool operator==(const FabricationFinding&, const FabricationFinding&) = default;
};

struct FabricationReport {
  std::string name;
  std::vector<FabricationFinding> findings;  // in the order the checks run
  std::vector<std::string> unchecked;        // subjects the process states no minimum for

  friend bool operator==(const FabricationReport&, const FabricationReport&) = default;
};

// "Manual", "JLCPCB 1-2 layer", "JLCPCB 4-6 layer", "PCBWay standard",
// "OSH Park 2 layer", "Conservative". Made once, read-only, lives until the
// program ends; safe to call from any thread.
[[nodiscard]] const std::vector<FabricationRules>& FabricationPresets();

// The built-in process whose name equals `name` ignoring ASCII case; null
// when none does (an empty name finds nothing).
[[nodiscard]] const FabricationRules* FabricationPresetNamed(std::string_view name);

// Reads the board and configuration only; never throws but for allocation.
[[nodiscard]] FabricationReport CheckFabricationRules(const Board& board, const RoutingConfig& config,
                                                      const FabricationRules& rules);

}  // namespace router::routing
