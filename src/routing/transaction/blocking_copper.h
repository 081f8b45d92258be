#pragma once

// The ways a rip-up transaction clears copper out of an open connection's
// way on its working board: whole victim nets, the victims' conductors in
// the connection's corridor (optionally grown along their runs), and the
// conductors of other nets on the path the connection would take alone.
// All work in place and keep the order of what stays.

#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/model/routing_config.h"

namespace router::routing {

// Every track, arc and via of each victim net.
void RemoveWholeNets(Board& board, const std::vector<std::int32_t>& victims);

// Removes the victims' conductors that stand in the connection's way: the
// one conductor whose box a blocking net recorded, else those within
// `radius` (at least 1 nm) of its refusal point, else of the straight
// corridor; with `clear_terminals` also those within `radius` of either
// end. Conductors of other nets are never touched. Returns copies of the
// removed tracks in board order (arcs and vias are not listed).
[[nodiscard]] std::vector<Track> RemoveBlockingCorridorCopper(Board& board, const std::vector<std::int32_t>& victims,
                                                              const UnroutedConnection& connection,
                                                              std::int64_t radius, bool clear_terminals);

// Grows a cut along the runs of its tracks: from each end of each track cut
// on entry, the one track of the net on the same layer that ends there is
// cut too, and the walk goes on from its other end. A walk stops at a via or
// a pad of the net, a junction of two or more tracks, or a dead end; vias and
// pads are never removed.
void ExtendCutToRuns(Board& board, std::vector<Track>& cut);

struct PathCut {
  std::vector<Track> cut;            // removed tracks, in board order
  std::vector<std::int32_t> nets;    // every net that lost a track or arc, ascending
};

// Routes the connection's net alone on a copy without other nets' tracks
// and arcs, and removes the other nets' tracks and arcs (never vias, never
// copper of net 0 or below) that the path it found would come too close to.
[[nodiscard]] PathCut CutAlongLonePath(Board& board, const UnroutedConnection& connection,
                                       const RoutingConfig& config);

}  // namespace router::routing
