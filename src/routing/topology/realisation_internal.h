#pragma once

// The realisation's inner steps, shared by its source files and reached by
// its tests: the pad lead geometry, the spreading of a section's own close
// vias, the copper and checks of one section, and the realisation loop with
// its pass mode. Nothing here is part of the realisation's contract; the
// names live in their own namespace so that they never meet routines of the
// same name elsewhere in the engine.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/topology/layer_assignment.h"
#include "routing/topology/realisation.h"
#include "routing/topology/topological_result.h"
#include "routing/trace/routing_trace.h"

namespace router::routing::realisation_detail {

// Commit lays every realised section before the next one is tried; proposal
// lays nothing, so every section sees the board alone and clashes between
// sections become conflicts instead of refusals.
enum class RealisationPassMode : std::int32_t { commit = 0, proposal = 1 };

[[nodiscard]] RealisationResult RealiseImpl(const Board& board, const geometry::RoutingPartition& partition,
                                            const TopologicalSearchResult& search,
                                            const LayerAssignmentResult& layers, const RoutingConfig& config,
                                            const RoutingTraceContext& trace, RealisationPassMode mode,
                                            FreeSpaceMemo* memo = nullptr);

// Whether a via of `net`, with its class via size, may stand at `point`: the
// pads its disc touches allow it and it is legal on every stackup layer.
[[nodiscard]] bool IsViaSite(const Board& board, const RoutingGeometry& geometry, const RoutingConfig& config,
                             std::int32_t net, Point point);

// The class via size of `net`, each value where set, else the configuration's.
struct ViaSize {
  std::int64_t diameter = 0;
  std::int64_t drill = 0;
};
[[nodiscard]] ViaSize ViaSizeFor(const RoutingConfig& config, std::int32_t net);
// The class track width of `net` where set, else the configuration's.
[[nodiscard]] std::int64_t SectionTrackWidth(const RoutingConfig& config, std::int32_t net);

// ---------------------------------------------------------------------------
// Pad leads

// The point `d` short of `to` on the way from `from`; `from` when the two
// are no farther apart than `d`.
[[nodiscard]] Point PullBack(Point from, Point to, std::int64_t d);
// The same, kept exactly on the integer direction of the leg from `from` to
// `leg_end` when a lattice point of the leg lies strictly between the two.
[[nodiscard]] Point PullBackOnLeg(Point from, Point to, Point leg_end, std::int64_t d);
// The first point, in outline order, where the run a-b meets the outline
// other than at a; `out` is written only when there is one.
[[nodiscard]] bool LeavesPadAt(std::span<const Point> outline, Point a, Point b, Point& out);
// Joins one lead split inside its pad back into one straight segment.
void RejoinPadSplit(std::vector<RouteSegment>& segments, const std::vector<RouteVia>& vias, Point pad,
                    const std::vector<Point>& outline);

// ---------------------------------------------------------------------------
// Via spreading inside one section

// Moves two vias of the section whose barrels overlap apart along its own
// chain, re-layering the copper between their old and new spots, where
// `may_sit` accepts both new spots. Throws std::bad_function_call for an
// empty `may_sit` once a pair is tried.
void SpreadCloseViaPairs(std::vector<RouteSegment>& segments, std::vector<bool>& leads, std::vector<RouteVia>& vias,
                         const std::function<bool(const RouteVia&, Point)>& may_sit);

// ---------------------------------------------------------------------------
// One section's copper

// What the copper of a section is built from.
struct SectionPlan {
  std::uint64_t section = 0;
  std::vector<Point> path;                        // start terminal to end terminal
  std::vector<std::uint64_t> via_indices;         // index in `path` of each via site, ascending
  std::vector<std::pair<Point, RoutingLayer>> via_sites;  // point and the layer it leads to
  RoutingLayer first_layer = 0;                   // of the section's first run
};

// The built copper of a section and, once checked, its first failure.
struct SectionCopper {
  std::vector<RouteSegment> segments;
  std::vector<bool> leads;
  std::vector<RouteVia> vias;
  // Pad vias moved out along the copper: point, pad layer, copper layer.
  struct EscapeRecord {
    Point at;
    RoutingLayer pad_layer = 0;
    RoutingLayer copper_layer = 0;
  };
  std::vector<EscapeRecord> escapes;
  std::uint64_t pad_vias_escaped = 0;
  std::uint64_t pad_vias_stuck = 0;

  // The surface-pad entry failure found while building, checked first.
  std::optional<std::string> entry_failure;

  bool failed = false;
  std::string sentence;
  std::uint64_t failing_segment = 0;
  bool binding = false;  // may not be waived
};

// Everything one section's copper is judged against.
struct SectionContext {
  const Board& board;
  const RoutingGeometry& geometry;
  const RoutingConfig& config;
  const TopologicalSearchResult& search;
  const LayerAssignmentResult& layers;
  const RoutePreview& laid;  // the realisation's preview so far
  bool commit = true;
};

// Steps of one section before its conflicts are sought: pad exits, copper,
// via spreading, lead repairs and pad vias.
[[nodiscard]] SectionCopper BuildSectionCopper(const SectionContext& context, SectionPlan plan);
// The checks, first failure wins; fills the failure of `copper`.
void CheckSectionCopper(const SectionContext& context, std::uint64_t section, SectionCopper& copper);

}  // namespace router::routing::realisation_detail
