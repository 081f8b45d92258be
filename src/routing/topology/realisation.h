#pragma once

// The realisation: the sections of a topological search, each on the layers
// that layer assignment gave its runs, become straight segments and through
// vias. Every section pulls a taut path through its corridor layer run by
// layer run, finds via sites where it changes layer, turns the path into
// copper with pad leads, repairs its via leads and pad vias, and is checked;
// copper that passes is laid (so later sections keep clear of it) and copper
// that fails refuses the section with a sentence saying why. A refused
// section on one layer is tried again on each other layer both its pads
// reach, then in two runs on two layers joined by one via (the layer
// assignment does not see the copper already on the board, which may wall a
// section off on every layer alone). The board is never changed: the call
// prepares a routing geometry of its own.
//
// Also here, for the realisation and its callers: choosing via sites on a
// portal or out along a section's copper, laying copper into a routing
// geometry, the lead repairs around vias, the clearance conflicts between
// realised sections with their grouping into components, proposal batches
// (every section against the board alone), the relaxation of their
// conflicting vias and junctions, and the layer feedback built from their
// conflicts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/topology/free_space_memo.h"
#include "routing/topology/layer_assignment.h"
#include "routing/topology/topological_result.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

enum class RealisationOutcome : std::int32_t {
  realised = 0,
  corridor_too_narrow = 1,   // a portal cannot hold the conductors crossing it on the section's layer
  refused_by_validator = 2,  // copper was built, failed a check and was dropped
  no_geometry = 3,           // no copper could be built (no runs, a bad span, no via site, no path)
  realised_with_violation = 4,  // failed a waivable check and was laid because violations may be committed
};

// "realised", "corridor-too-narrow", "refused-by-validator", "no-geometry",
// "realised-with-violation"; "unknown" for any other value.
[[nodiscard]] std::string_view RealisationOutcomeName(RealisationOutcome outcome);

// The record of one section. Refused sections (corridor too narrow, refused
// by the validator, no geometry) keep no copper.
struct RealisedSection {
  std::uint64_t section = 0;  // index into the search's sections
  RealisationOutcome outcome = RealisationOutcome::no_geometry;
  std::string detail;                 // empty when realised; else why, or which check failed
  std::vector<RouteSegment> segments;  // path order
  std::vector<RouteVia> vias;          // path order, pad vias after them
};

// ---------------------------------------------------------------------------
// Conflicts between realised sections

// The first word names the item of the section under test, the second the
// other section's.
enum class RealisationConflictKind : std::int32_t {
  segment_segment = 0,
  segment_via = 1,
  via_segment = 2,
  via_via = 3,
};

// "segment-segment", "segment-via", "via-segment", "via-via"; "unknown" for
// any other value.
[[nodiscard]] std::string_view RealisationConflictKindName(RealisationConflictKind kind);

// Two items of different sections closer than their nets' clearance. A via
// is given by its centre (as both ends) and its diameter (as width).
struct RealisationConflict {
  RealisationConflictKind kind = RealisationConflictKind::segment_segment;
  std::uint64_t section = 0;        // the section under test
  std::uint64_t other_section = 0;
  std::uint64_t index = 0;          // in the section's segments (kinds 0, 1) or vias (2, 3)
  std::uint64_t other_index = 0;    // in the other's segments (kinds 0, 2) or vias (1, 3)
  std::int32_t net = 0;
  std::int32_t other_net = 0;
  // The segments' layer for segment-segment, the segment's layer for the
  // mixed kinds, none for via-via.
  std::optional<RoutingLayer> layer;
  Point start;
  Point end;
  std::int64_t width = 0;
  Point other_start;
  Point other_end;
  std::int64_t other_width = 0;

  friend bool operator==(const RealisationConflict&, const RealisationConflict&) = default;
};

// Sections linked by conflicts, ascending, and the conflicts among them.
struct RealisationConflictComponent {
  std::vector<std::uint64_t> sections;
  std::uint64_t conflicts = 0;

  friend bool operator==(const RealisationConflictComponent&, const RealisationConflictComponent&) = default;
};

// The conflicts of `section`'s copper with the copper of every section of
// `others` (skipping one with the same id), in the order of `others`, then
// segments before vias of `section`, then the other's segments before its
// vias. `clearance_of(net, other_net)` gives the clearance of a pair of
// items. Segments on different layers never conflict; items of one net
// never do either, except two vias whose discs, each its full diameter in
// radius, overlap. A via meets segments on every layer.
template <typename ClearanceOf>
[[nodiscard]] std::vector<RealisationConflict> FindRealisationConflictsWith(
    const RealisedSection& section, const std::vector<RealisedSection>& others, ClearanceOf&& clearance_of) {
  std::vector<RealisationConflict> found;
  const auto add = [&](RealisationConflictKind kind, const RealisedSection& other, std::uint64_t index,
                       std::uint64_t other_index, std::int32_t net, std::int32_t other_net,
                       std::optional<RoutingLayer> layer, Point start, Point end, std::int64_t width,
                       Point other_start, Point other_end, std::int64_t other_width) {
    found.push_back({kind, section.section, other.section, index, other_index, net, other_net, layer, start, end,
                     width, other_start, other_end, other_width});
  };
  for (const RealisedSection& other : others) {
    if (other.section == section.section) continue;
    for (std::size_t i = 0; i < section.segments.size(); ++i) {
      const RouteSegment& a = section.segments[i];
      for (std::size_t j = 0; j < other.segments.size(); ++j) {
        const RouteSegment& b = other.segments[j];
        if (a.net == b.net || a.layer != b.layer) continue;
        const std::int64_t c = clearance_of(a.net, b.net);
        if (!SegmentsTooClose(a.start, a.end, a.width / 2 + c, b.start, b.end, b.width / 2)) continue;
        add(RealisationConflictKind::segment_segment, other, i, j, a.net, b.net, a.layer, a.start, a.end, a.width,
            b.start, b.end, b.width);
      }
      for (std::size_t j = 0; j < other.vias.size(); ++j) {
        const RouteVia& v = other.vias[j];
        if (a.net == v.net) continue;
        const std::int64_t c = clearance_of(a.net, v.net);
        if (!ViaTooCloseToSegment(v.position, v.diameter / 2 + c, a.start, a.end, a.width / 2)) continue;
        add(RealisationConflictKind::segment_via, other, i, j, a.net, v.net, a.layer, a.start, a.end, a.width,
            v.position, v.position, v.diameter);
      }
    }
    for (std::size_t i = 0; i < section.vias.size(); ++i) {
      const RouteVia& u = section.vias[i];
      for (std::size_t j = 0; j < other.segments.size(); ++j) {
        const RouteSegment& b = other.segments[j];
        if (u.net == b.net) continue;
        const std::int64_t c = clearance_of(u.net, b.net);
        if (!ViaTooCloseToSegment(u.position, u.diameter / 2 + c, b.start, b.end, b.width / 2)) continue;
        add(RealisationConflictKind::via_segment, other, i, j, u.net, b.net, b.layer, u.position, u.position,
            u.diameter, b.start, b.end, b.width);
      }
      for (std::size_t j = 0; j < other.vias.size(); ++j) {
        const RouteVia& v = other.vias[j];
        bool close = false;
        if (u.net == v.net) {
          close = ViaBordersOverlap(u.position, 2 * u.diameter, v.position, 2 * v.diameter);
        } else {
          const std::int64_t c = clearance_of(u.net, v.net);
          close = ViaTooCloseToSegment(u.position, u.diameter / 2 + c, v.position, v.position, v.diameter / 2);
        }
        if (!close) continue;
        add(RealisationConflictKind::via_via, other, i, j, u.net, v.net, std::nullopt, u.position, u.position,
            u.diameter, v.position, v.position, v.diameter);
      }
    }
  }
  return found;
}

// The clearance of every pair is the configuration's ClearanceBetween.
[[nodiscard]] std::vector<RealisationConflict> FindRealisationConflicts(const RealisedSection& section,
                                                                        const std::vector<RealisedSection>& others,
                                                                        const RoutingConfig& config);
// One clearance for every pair of nets.
[[nodiscard]] std::vector<RealisationConflict> FindRealisationConflicts(const RealisedSection& section,
                                                                        const std::vector<RealisedSection>& others,
                                                                        std::int64_t clearance_nm);

// The connected groups of sections the conflicts link, in ascending order of
// their smallest section.
[[nodiscard]] std::vector<RealisationConflictComponent> BuildRealisationConflictComponents(
    const std::vector<RealisationConflict>& conflicts);

struct RealisationResult {
  // Laid copper in the order sections were realised; a via only once per
  // net and point. Never arcs.
  RoutePreview preview;
  // One per section of the search, at its index; empty when the board gave
  // no routing geometry.
  std::vector<RealisedSection> sections;
  std::vector<RoutingIssue> issues;  // of the whole run only
  std::vector<RealisationConflict> conflicts;
  std::vector<RealisationConflictComponent> conflict_components;
  std::uint64_t realised = 0;  // realised or realised with violation
  std::uint64_t refused = 0;
  std::uint64_t violations = 0;        // realised with violation
  std::uint64_t detours_lifted = 0;    // layer runs moved off obstacles by the obstacle detour
  std::uint64_t detours_rerouted = 0;  // layer runs replaced by a free-space path
  std::uint64_t detours_stuck = 0;     // layer runs left on an obstacle
  std::uint64_t pad_vias_escaped = 0;  // planned pad vias moved out along the section's copper
  std::uint64_t pad_vias_stuck = 0;    // planned pad vias kept where planned though they do not fit

  // Nothing refused, something realised, and every section realised.
  [[nodiscard]] bool Complete() const;
};

// Realises `search` (made over `partition` for `board`) with the layers of
// `layers`. `rules` is not read. Whole-run problems are the issues
// "REALISATION_CROSSINGS_UNRESOLVED" (the realisation goes on) and
// "REALISATION_NO_GEOMETRY" (it stops with no sections). A `memo` shared
// by the calls of one route over one board and configuration spares them
// the free-space searches asked before on the same copper; the result is
// the same with it or without.
[[nodiscard]] RealisationResult Realise(const Board& board, const geometry::RoutingPartition& partition,
                                        const TopologicalSearchResult& search, const LayerAssignmentResult& layers,
                                        const RoutingConfig& config, const RoutingRules& rules,
                                        const RoutingTraceContext& trace, FreeSpaceMemo* memo = nullptr);

// ---------------------------------------------------------------------------
// Proposals, via relaxation and layer feedback

// A realisation in which every section proposes its copper against the board
// alone: nothing is laid, so no section refuses for another's copper; the
// clashes are the conflicts, each realised section against those before it
// in index order. A failed check refuses the section, so nothing is realised
// with violation. The proposed copper is in each section's record.
struct RealisationProposalBatch {
  std::vector<RealisedSection> sections;  // one per section, index order
  std::vector<RoutingIssue> issues;
  std::vector<RealisationConflict> conflicts;
  std::vector<RealisationConflictComponent> conflict_components;
  std::uint64_t realised = 0;
  std::uint64_t refused = 0;
};

// Runs the realisation in proposal mode, without a trace. `rules` is not read.
[[nodiscard]] RealisationProposalBatch ProposeRealisationBatch(const Board& board,
                                                               const geometry::RoutingPartition& partition,
                                                               const TopologicalSearchResult& search,
                                                               const LayerAssignmentResult& layers,
                                                               const RoutingConfig& config, const RoutingRules& rules);

struct ViaRelaxation {
  // The input with its copper as relaxed and its conflicts and components
  // recomputed; issues and counts pass through.
  RealisationProposalBatch batch;
  RoutePreview preview;  // realised sections' segments, then their vias, in section order
  std::uint64_t passes = 0;  // via passes plus junction passes run
  std::uint64_t vias_moved = 0;
  std::uint64_t junctions_moved = 0;
  // Realised sections left once sections with the most conflict partners
  // (the lowest id on a tie) are taken out until none of the rest conflict.
  std::uint64_t compatible_sections = 0;
};

// Moves conflicting vias, then conflicting junctions of segments, each to the
// lattice spot on up to four rings round it, inside its own section's
// corridor, where the section's copper stays legal against the board and
// conflicts least; a spot is taken only when it lowers the count. Via passes
// and then junction passes run until one moves nothing or `passes` have run;
// vias at terminals never move. A board without routing geometry gives the
// batch back unchanged with every counter 0.
[[nodiscard]] ViaRelaxation RelaxProposalVias(const Board& board, const geometry::RoutingPartition& partition,
                                              const TopologicalSearchResult& search, RealisationProposalBatch batch,
                                              const RoutingConfig& config, unsigned long long passes);

// One record per distinct (smaller section, its position, larger section,
// its position, layer) among the segment-segment conflicts with a layer, in
// ascending key order. A position is the place in the section's triangle
// list of the triangle whose centroid lies nearest the conflicting
// segment's midpoint (0 for an empty list); a conflict naming a section the
// search lacks, or one whose triangles the partition lacks, gives nothing.
[[nodiscard]] std::vector<LayerAssignmentFeedback> BuildRealisationLayerFeedback(
    const geometry::RoutingPartition& partition, const TopologicalSearchResult& search,
    const std::vector<RealisationConflict>& conflicts, unsigned long long round);

// ---------------------------------------------------------------------------
// Via sites

// A via site found on a portal of a section: the point and the index of the
// portal in the section's crossed-edge list.
struct ViaSiteOnPortal {
  Point at;
  std::uint64_t edge = 0;

  friend bool operator==(const ViaSiteOnPortal&, const ViaSiteOnPortal&) = default;
};

// A spot for a pad via out along a section's own copper: the point, the
// distance walked along the copper from the terminal, and the segment it
// lies on.
struct Escape {
  Point at;
  std::int64_t along = 0;
  std::uint64_t segment = 0;

  friend bool operator==(const Escape&, const Escape&) = default;
};

// A via site for `net` on or beside the portal a-b: a spread position when
// via spreading puts `slots` vias on the portal (this one being `slot`),
// then the midpoint, then half steps along the portal, then a lattice beside
// it. A caller sharing nothing passes slot 0 of 1.
[[nodiscard]] std::optional<Point> ChooseViaSite(const Board& board, const RoutingGeometry& geometry, Point a, Point b,
                                                 const RoutingConfig& config, std::int32_t net, std::uint64_t slot,
                                                 std::uint64_t slots);

// A via site on portal `edges[edge]` or on a portal at most `hops` places
// before or after it in `edges` (nearest first, later before earlier).
[[nodiscard]] std::optional<ViaSiteOnPortal> ChooseViaSiteNearPortal(
    const Board& board, const RoutingGeometry& geometry, const geometry::RoutingPartition& partition,
    const std::vector<geometry::PartitionEdge>& edges, std::uint64_t edge, const RoutingConfig& config,
    std::int32_t net, std::uint64_t hops, std::uint64_t slot, std::uint64_t slots);

// The first spot, no farther than `reach` along the copper, where a via of
// `net` fits, walking `segments` from the terminal at their start
// (`from_start`) or at their end.
[[nodiscard]] std::optional<Escape> RoomAlongCopper(const Board& board, const RoutingGeometry& geometry,
                                                    const std::vector<RouteSegment>& segments, bool from_start,
                                                    const RoutingConfig& config, std::int32_t net,
                                                    std::int64_t reach);

// ---------------------------------------------------------------------------
// Laying copper and lead repairs

// Adds the segments (each cut into at most 256 boxes) and the vias (one box
// on every stackup layer, and their holes where hole-spacing rules need
// them) to the geometry as obstacles and rebuilds its index.
void AppendLaidCopper(RoutingGeometry& geometry, const std::vector<RouteSegment>& segments,
                      const std::vector<RouteVia>& vias, const RoutingConfig& config);

// The lead repairs work on a section's chain of segments with one flag per
// segment, set for a pad lead; they change only segments that neither are
// nor touch a lead, and keep the two lists parallel.

// Puts the copper from the terminal at the start (or the end) of the chain
// up to `escape` on `pad_layer`, splitting the escape's segment there. False
// when the walk runs off the chain or crosses a joint where one of `vias`
// stands.
[[nodiscard]] bool EscapeToVia(std::vector<RouteSegment>& segments, std::vector<bool>& leads, bool from_start,
                               const Escape& escape, RoutingLayer pad_layer, const std::vector<RouteVia>& vias);

// Straightens a run of segments that grazes one of the section's own vias
// into one segment to (or from) the via's centre.
void LeadRunsThroughOwnVias(std::vector<RouteSegment>& segments, std::vector<bool>& leads,
                            const std::vector<RouteVia>& vias);

// Bends a segment that grazes a via of `net` among `laid` through that via's
// centre; at most four passes.
void LeadRunsThroughEarlierVias(std::vector<RouteSegment>& segments, std::vector<bool>& leads,
                                const std::vector<RouteVia>& laid, std::int32_t net);

}  // namespace router::routing
