#pragma once

// The topological pipeline: the nets of a scope routed through the routing
// partition in passes over the whole board. Each pass searches, assigns
// layers and realises; every partition edge crossed by a section that was
// not cleanly realised costs more in the following passes, and the best pass
// (fewest connections left, then fewer vias, then less copper; the earlier
// on a tie) is kept and validated against the whole board once at the end.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/topology/layer_assignment.h"
#include "routing/topology/realisation.h"
#include "routing/topology/topological_result.h"
#include "routing/topology/topological_search.h"
#include "routing/trace/routing_trace.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {

// The best pass of a run.
struct TopologicalRouteResult {
  TopologicalSearchResult search;
  LayerAssignmentResult layers;
  RealisationResult realisation;
  RouteValidationReport validation;  // of the best copper, over the whole board
  std::uint64_t iterations = 0;      // passes that reached the comparison
  std::uint64_t best_iteration = 0;  // 0-based index of the pass kept
  std::vector<std::uint64_t> realised_by_iteration;  // sections realised, every pass in order

  // A clean and complete search, layers assigned, a complete realisation and
  // valid copper.
  [[nodiscard]] bool Complete() const;
};

// Routes the nets of `scope` in at most `passes` passes (0 counts as 1);
// stops early when the best pass refused no section, a pass penalised no
// edge, or `patience` passes in a row (0: no limit) did not beat the best.
// `control` (may be null) gets the progress and may cancel: the best pass so
// far is then validated and returned. Never throws for bad data.
[[nodiscard]] TopologicalRouteResult RouteTopologically(const Board& board,
                                                        const geometry::RoutingPartition& partition,
                                                        const RoutingScope& scope, const RoutingConfig& config,
                                                        const RoutingRules& rules, std::uint64_t passes,
                                                        const RoutingTraceContext& trace, std::uint64_t patience,
                                                        RoutingControl* control);

// The progress phase of pass `pass` (0-based) of `limit`, naming the best
// pass so far by its realised sections of its connections made when there
// is one (`best` may be null).
[[nodiscard]] std::string TopologicalPassPhase(std::uint64_t pass, std::uint64_t limit,
                                               const TopologicalRouteResult* best);

// Why the connections a run was given are left without copper, one class
// per connection, in name order with their counts: "no topological path"
// and "search budget spent" for those the search did not find, then the
// realisation's refusals by kind ("corridor too narrow", "no via site",
// a legality code with what it met, clearance to copper the run laid, ...).
[[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> LeftConnectionReasons(
    const TopologicalRouteResult& result);

// The class LeftConnectionReasons gives a refused section's record.
[[nodiscard]] std::string RefusalClass(const RealisedSection& record);

// The octilinear length of the preview's segments; arcs and vias add nothing.
[[nodiscard]] std::int64_t RoutePreviewLengthNm(const RoutePreview& preview);

}  // namespace router::routing
