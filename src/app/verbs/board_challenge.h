#pragma once

// The small-board challenge: every net with exactly two pads, routed once by
// the grid maze router and once by the topology router, both validated
// against the board. It does not judge; the caller prints both side by side.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_scope.h"
#include "routing/topology/topology_router.h"
#include "routing/validate/routing_validator.h"

namespace router::app {

// Why a net was left out of the challenge.
enum class ChallengeSkip : std::int32_t {
  Selected = 0,
  UnsupportedTerminalCount = 1,  // not exactly two pads
};

struct SmallBoardChallengeNet {
  std::int32_t net = 0;
  std::string name;
  std::uint64_t terminals = 0;  // pads carrying the net, over all footprints
  ChallengeSkip skip = ChallengeSkip::Selected;
};

// "selected" and "skipped_unsupported_terminal_count"; "unknown" otherwise.
[[nodiscard]] std::string_view ChallengeSkipName(ChallengeSkip skip);

struct SmallBoardChallengeResult {
  std::vector<SmallBoardChallengeNet> nets;  // every net numbered 1 or more, ascending
  routing::RoutingScope scope;                        // the selected nets, ascending
  routing::MazeRouteResult maze;
  routing::TopologyBatchResult topology;
  routing::RouteValidationReport maze_validation;
  routing::RouteValidationReport topology_validation;

  [[nodiscard]] std::uint64_t SelectedNetCount() const;
  [[nodiscard]] std::uint64_t SkippedNetCount() const;
};

// Runs on the calling thread and changes neither argument. Exceptions from a
// router or from validation reach the caller.
[[nodiscard]] SmallBoardChallengeResult RunSmallBoardChallenge(const Board& board, const routing::RoutingConfig& config);

}  // namespace router::app
