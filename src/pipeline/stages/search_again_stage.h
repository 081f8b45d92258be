#pragma once

// The open connections searched for again once the route's other stages
// are done: the grid router, on the route's board as those stages leave it,
// routes what is still open, and its copper is kept when the judge finds it
// joins more and adds no hard finding. The grid stage refused these
// connections on its own board; the stages since (the hand-off, the shove,
// the rip-up's kept transactions, the via reduction's layer changes) have
// moved copper, and none of them searches for a connection it was not
// handed, so a way that opened is otherwise never looked for. The route is
// laid with LayRouteOnCopper: the search may leave a net's copper still on
// the board from a point along one of its tracks.

#include <cstddef>
#include <cstdint>

#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "pipeline/stages/stage.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"

namespace router::pipeline {

// At most this many nets are judged one by one, so that a refused search
// on a large board costs a bounded number of whole-board judgements.
inline constexpr std::uint64_t kNetByNetTrials = 32;

// The searches the stage makes at most, each on the board the last left
// and only while the last joined more. A second search finds what the
// first one's kept copper stood in the way of, but little of it for its
// cost (kit-dev-coldfire: 10 joined, then 1 more, for twice the stage's
// time; video 2 more for about 75 s), so the stage searches once.
inline constexpr std::uint64_t kSearchAgainRounds = 1;

struct NetByNetResult {
  Board board;
  std::uint64_t nets_tried = 0;
  std::uint64_t nets_kept = 0;
  std::uint64_t checks = 0;         // the judge's scoped checks
  std::uint64_t disagreements = 0;  // and where they disagreed
};

// Each net of `preview`, in ascending net order, laid alone on the board as
// the nets before it left it (LayRouteOnCopper, from `first_track` on) and
// kept where the judge finds that it joins more and adds no hard finding.
[[nodiscard]] NetByNetResult KeepNetByNet(const Board& board, const routing::RoutePreview& preview,
                                          const routing::RoutingConfig& grid, const CombinedRoutingOptions& options,
                                          std::size_t first_track = 0);

[[nodiscard]] StageReport RunSearchAgainStage(StageContext& context);

}  // namespace router::pipeline
