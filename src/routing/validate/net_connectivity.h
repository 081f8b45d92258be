#pragma once

// Connectivity questions of route preview validation: are all pads of a net
// joined by the board's copper and the proposed copper together (and which
// pads), does every end of the proposed copper join something, does copper
// of a net end exactly at a point on a layer, and does a zone join copper at
// a point (how a via is judged to join at least two layers).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_model.h"
#include "routing/validate/net_board_items.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {

// Appends at most one "ROUTING_TERMINALS_DISCONNECTED" ("net N") to the
// report. Nothing for a board without footprints or a net of fewer than two
// pads. The stackup must hold at most 256 layers.
void ValidateNetConnectivity(const RoutingStackup& stackup, const Board& board, const RoutePreview& preview, int net,
                             RouteValidationReport& report);
// The same, reading the net's board items from `items` (the net's own, as
// GatherNetBoardItems finds them) instead of walking the board.
void ValidateNetConnectivity(const RoutingStackup& stackup, const Board& board, const NetBoardItems& items,
                             const RoutePreview& preview, int net, RouteValidationReport& report);

// One pad of a net and the groups of copper it belongs to: one per layer
// it is on (a plated pad's layers share one), none for a pad on no stackup
// layer. Two pads are joined when they share a group.
struct PadCopperGroups {
  std::uint64_t footprint = 0;
  std::uint64_t pad = 0;
  std::vector<std::uint64_t> groups;  // ascending, distinct
};

// The pads of the net in board order, joined as ValidateNetConnectivity
// joins them, by the board's copper and the preview's together.
[[nodiscard]] std::vector<PadCopperGroups> PadGroupsOfNet(const RoutingStackup& stackup, const Board& board,
                                                       const RoutePreview& preview, int net);

// Appends one "ROUTING_TRACK_END_DANGLING" finding for every end of a preview
// segment or arc of the net that joins nothing on its layer: no other piece
// of the net (preview or board, segment or arc) ends there or passes
// through it, no via of the net spanning the layer is centred there, no pad
// of the net on the layer holds it in its copper (a pad whose copper the
// joining test does not model holds what lies in its size rectangle, at its
// hole or at its drill offset; an unplated hole holds nothing) and no zone
// of the net joins it (ZoneJoinsCopperAt). A segment lying along the piece
// joins its end only by carrying on past it and not holding the whole
// piece; the same arc the other way round joins neither end; a segment of
// no length joins nothing and draws one finding of its own. The detail is
// the segment's index, or "arc " and the arc's index, then " at " and the
// end point. Such an end is copper that leads nowhere: KiCad flags it as a
// dangling track. Nothing for a net of fewer than two pads, as for
// connectivity.
void ValidateTrackEnds(const RoutingStackup& stackup, const Board& board, const RoutePreview& preview, int net,
                       bool poured, RouteValidationReport& report);
// The same, reading the net's board items from `items`.
void ValidateTrackEnds(const RoutingStackup& stackup, const Board& board, const NetBoardItems& items,
                       const RoutePreview& preview, int net, bool poured, RouteValidationReport& report);

// A preview segment of the net on the layer starts or ends exactly at the
// point, or a board pad of the net on that layer is centred exactly there.
// Preview arcs, board tracks, board vias and zones are not looked at.
[[nodiscard]] bool HasConnectionAt(const RoutingStackup& stackup, const Board& board, const RoutePreview& preview,
                                   Point point, RoutingLayer layer, int net);
// The same, reading the net's pads from `items`.
[[nodiscard]] bool HasConnectionAt(const RoutingStackup& stackup, const NetBoardItems& items,
                                   const RoutePreview& preview, Point point, RoutingLayer layer, int net);

// The board net numbered `net` has a name in the poured-net list: a plane
// carries it. False for a number no board net has.
[[nodiscard]] bool IsPouredNet(const Board& board, const std::vector<std::string>& poured_nets, std::int32_t net);

// A zone of the net joins copper of the net at the point on the named
// layer (a via's centre, a track's end): a fill of the zone on that layer
// holds the point, or, when the net is poured, the zone's outline on that
// layer holds it (in or on its edge) unless the zone forbids tracks or vias. An unfilled zone of a net that is not
// poured joins nothing: its outline is no copper until it is filled, its
// fill may not reach the point (clearances, thermals and islands decide
// that), and the connectivity check counts only fills. The one rule for the
// validator's via and track-end checks and the copper tidy.
[[nodiscard]] bool ZoneJoinsCopperAt(const Board& board, std::int32_t net, bool poured, Point point,
                                     std::string_view layer);

}  // namespace router::routing
