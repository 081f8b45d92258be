#pragma once

// Placement moves: a nudge, a rotation about the part centre, a flip or a
// swap of two parts declared equal, each aimed at one tight pad gap; how a
// move changes a board, why one is refused, their names and one-line
// descriptions; and the tight gaps between two parts turned into an ordered
// list of candidate moves.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/congestion/instance_analysis.h"
#include "routing/congestion/placement_rules.h"
#include "routing/model/routing_config.h"

namespace router::routing {

enum class MoveClass : std::int32_t {
  Nudge = 0,
  Rotate = 1,
  Flip = 2,  // moves and turns only: the part stays on its side
  Swap = 3,
};

// Always the complete target place of the footprint, whatever the class.
struct PlacementMove {
  MoveClass move_class = MoveClass::Nudge;
  std::uint64_t footprint = 0;  // index in the board's footprint list
  std::int64_t to_x_nm = 0;
  std::int64_t to_y_nm = 0;
  std::int64_t to_angle_millidegrees = 0;
  std::optional<std::uint64_t> partner;  // a swap's second footprint
  PadGap gap;                            // the gap the move is meant to widen, as it was before

  friend bool operator==(const PlacementMove&, const PlacementMove&) = default;
};

// "nudge", "rotate", "flip", "swap"; "nudge" for values off the list.
[[nodiscard]] std::string_view MoveClassName(MoveClass move_class);

// The angle brought into 0 to 359999 thousandths of a degree.
[[nodiscard]] std::int64_t NormalisedAngle(std::int64_t angle_millidegrees);

// The centre of the footprint's envelope box (halves truncated); its
// position when it has no envelope.
[[nodiscard]] Point PartCentre(const Board& board, std::uint64_t footprint);

// The origin at which the footprint, turned to `angle_millidegrees`, keeps
// its part centre where it is now (to within the rounding of two turns).
[[nodiscard]] Point TurnedOrigin(const Board& board, std::uint64_t footprint, std::int64_t angle_millidegrees);

// A copy of the board with the move carried out (a swap's partner takes the
// moved footprint's old place), the keepouts the moved footprints own
// carried along, derived data rebuilt. A footprint index off the board
// leaves the copy unmoved.
[[nodiscard]] Board ApplyMove(const Board& board, const PlacementMove& move);

// Empty when the move is allowed, else the reason: "locked (<reason>)",
// "beyond the cap", "no envelope", "off the board", "overlaps <reference>"
// or "in <keepout id>". Caps are measured from `initial`, the board at the
// start of the caller's run; `before` is the board the move was made for and
// `after` ApplyMove of it.
[[nodiscard]] std::optional<std::string> MoveRefusal(const Board& initial, const Board& before, const Board& after,
                                                     const PlacementMove& move, const PlacementRules& rules,
                                                     const std::vector<FootprintLock>& locks);

// The two pads as reference:number, the smaller text first, joined by "-".
[[nodiscard]] std::string GapName(const PadGap& gap);

// "nudge R4 by (0.150, 0.000) mm for R4:2-U1:7 (0 traces)"; numbers are
// formatted the same under every locale.
[[nodiscard]] std::string DescribeMove(const Board& board, const PlacementMove& move);

// The gaps of at most one trace between two different footprints, fewest
// traces first, then narrowest, then by GapName; stable.
[[nodiscard]] std::vector<PadGap> TargetGaps(const std::vector<PadGap>& gaps);

// For each target gap, each of its two parts in reference order: the nudge
// away from the other pad, the rotations of the rotation step and the swaps
// with equivalent parts on the same side, as far as the rules switch them
// on. Locks and caps are not looked at here. Every gap must have been found
// on this board.
[[nodiscard]] std::vector<PlacementMove> EnumerateCandidates(const Board& board, const RoutingConfig& config,
                                                             const PlacementRules& rules,
                                                             const std::vector<PadGap>& targets);

}  // namespace router::routing
