#pragma once

// Finishing a routed result for writing: optionally tidy away copper that
// joins nothing, run the route finisher under the caller's policy and, for a
// Specctra session, put the finished copper on the session's grid, falling
// back to a plainer finishing when the full one cannot be put there.

#include <cstdint>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/shape/finishing.h"
#include "routing/trace/routing_trace.h"

namespace router::pipeline {

struct OutputTidy {
  std::uint64_t tracks_removed = 0;
  std::uint64_t arcs_removed = 0;
  std::uint64_t vias_removed = 0;
};

struct OutputFinishing {
  OutputTidy tidy;                     // all 0 without `tidy_first`
  routing::FinishingResult finishing;  // the finishing kept: its copper and issues, session notes last
};

// `board` is the board without the route's copper; the inputs are never
// changed. The route passes through a copy of the board (what the tidy
// removed and segments on layers past the stackup do not come back), is
// finished under the any-angle policy and, with `for_session`, tessellated
// with arcs exact on the output quantum kept and snapped onto that grid. When
// the snap is refused the route is finished again with no styles, no taut
// pulling and no features under the configuration as given, snapped when it
// can be, and "FINISHING_LIMITED_FOR_SESSION" says what the full finishing
// would have broken.
[[nodiscard]] OutputFinishing FinishForOutput(const Board& board, const routing::RoutingScope& scope,
                                              const routing::RoutingConfig& config,
                                              const routing::RoutePreview& route, routing::FinishingPolicy policy,
                                              bool for_session, const routing::RoutingTraceContext& trace,
                                              bool tidy_first);

}  // namespace router::pipeline
