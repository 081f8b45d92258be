#pragma once

// The topological search: for every net of a scope, which connections
// between its pads are to be made and through which triangles of the routing
// partition each one passes. Nets are grown as minimum spanning trees from
// their first terminal (nearest terminal first; pads that copper already
// joins count as one), and each connection is a best-first search over
// (triangle, entry edge) states from the triangles of one pad to those of
// the other. The search is layer-independent: the board is one plane and
// every obstacle binds on every layer. It places no copper.
//
// Within one call, later connections see earlier ones: each section uses up
// room on the edges it crosses, and with the crossing cost on a path pays for
// every earlier section of another net it crosses inside a triangle.

#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_scope.h"
#include "routing/topology/topological_result.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

// An extra cost on crossing one partition edge, accumulated by the
// topological pipeline over its passes; entries naming one edge add up.
struct EdgePenalty {
  geometry::PartitionEdge edge;  // (lower, higher)
  std::int64_t penalty_nm = 0;

  friend bool operator==(const EdgePenalty&, const EdgePenalty&) = default;
};

// Searches every net of `scope` over `partition` (built for the same board).
// `prior` holds the sections of an earlier search of the same partition,
// whose crossings cost as much as this call's own while their nets are not
// searched again; it may be empty. Whole-call problems are issues of the
// result ("TOPOLOGY_NO_PARTITION", "TOPOLOGY_PARTITION_UNSOUND",
// "TOPOLOGY_PARTITION_MALFORMED", "TOPOLOGY_EXTENT_TOO_LARGE",
// "TOPOLOGY_OUTLINE_UNUSABLE", "TOPOLOGY_KEEPOUT_WIDENED_TO_ALL_LAYERS");
// those of a net or a connection show in its status and in trace events.
// Never throws for bad data.
[[nodiscard]] TopologicalSearchResult SearchTopology(const Board& board, const geometry::RoutingPartition& partition,
                                                     const RoutingScope& scope, const RoutingConfig& config,
                                                     const std::vector<EdgePenalty>& penalties,
                                                     const RoutingTraceContext& trace,
                                                     const std::vector<TopologicalSection>& prior);

}  // namespace router::routing
