#pragma once

// The single steps a user runs on the open board after a route: four rework
// its routed copper, three change its placement. A step comes back as an
// outcome value that the board's owner lays on its board.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"

namespace router::app {

enum class RoutingStep : std::int32_t {
  RemovingVias = 0,
  Shortening = 1,
  Tidying = 2,
  Finishing = 3,
  Relieving = 4,
  PlayingRecord = 5,
  TryingDeadEndMoves = 6,
};

// The label of each step while it runs, indexed by the step's value.
inline constexpr std::array<std::string_view, 7> kDoing = {
    "Removing vias", "Shortening", "Tidying", "Finishing", "Relieving", "Playing a record",
    "Trying moves at a dead end"};

struct StepOutcome {
  RoutingStep step = RoutingStep::RemovingVias;
  std::optional<Board> copper;  // a copper step's kept board: the base board with the reworked copper
  std::string note;
  std::vector<std::string> record_lines;  // a placement step's changes as record lines
  std::vector<std::string> report;
  std::vector<std::string> changes;  // one JSON object per placement change
  bool ahead_of_schematic = false;
  std::optional<std::string> ordered_copper;  // the board's copper after a dead-end step
};

// Why a copper step's candidate board is not kept against the current one,
// empty when it is: it opens connections (asked first), or it adds hard
// findings judged under the any-angle policy of `config`.
[[nodiscard]] std::string StepRefusal(const Board& current, const Board& candidate,
                                      const routing::RoutingConfig& config);

}  // namespace router::app
