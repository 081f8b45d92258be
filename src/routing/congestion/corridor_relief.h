#pragma once

// Corridor relief: rounds of placement moves (nudges, rotations, swaps of
// the parts beside the tightest gaps between two parts) that keep at most
// one move per round, one that widens its gap, narrows no other tight gap
// and lengthens the total airwire length by no more than a tolerance; and
// the trace events of a relief result.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/congestion/instance_analysis.h"
#include "routing/congestion/placement_moves.h"
#include "routing/congestion/placement_rules.h"
#include "routing/model/routing_config.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

struct ReliefOptions {
  std::uint64_t move_budget = 20;   // most moves kept; 0 begins no round
  double airwire_tolerance = 0.02;  // how much a move may lengthen the airwires, as a fraction
  std::uint64_t room_cap = 4;       // of the room test, and the traces_after of a gap that is gone
};

struct KeptMove {
  PlacementMove move;
  std::string description;  // DescribeMove against the board before the move
  std::string part;         // the moved footprint's reference
  std::int64_t from_x_nm = 0;
  std::int64_t from_y_nm = 0;
  std::int64_t from_angle_millidegrees = 0;
  std::uint64_t traces_before = 0;  // of the target gap as the move carries it
  // Of the first gap with the target's pads after the move; room_cap when
  // they no longer face each other.
  std::uint64_t traces_after = 0;
  double airwire_mm_before = 0;
  double airwire_mm_after = 0;
};

struct ReliefResult {
  struct Refused {
    PlacementMove move;
    std::string description;
    std::string reason;  // MoveRefusal's text, "the room test" or "airwire length"
  };

  Board board;  // the input with every kept move applied
  std::vector<KeptMove> kept;
  std::uint64_t rounds = 0;                             // begun, the last one counted whether or not it kept a move
  std::uint64_t candidates = 0;                         // tried, over all rounds
  std::map<std::string, std::uint64_t> refusal_counts;  // by reason, byte order
  std::vector<Refused> refused;                         // in the order refused
  std::uint64_t closed_gaps_before = 0;
  std::uint64_t closed_gaps_after = 0;
  std::uint64_t single_trace_gaps_before = 0;
  std::uint64_t single_trace_gaps_after = 0;
  double airwire_mm_before = 0;
  double airwire_mm_after = 0;
  std::uint64_t tight_gaps_inside_a_part = 0;  // of the input: at most one trace between pads of one part
  std::vector<std::string> not_permitted;      // move classes not carried out: nudge, rotate, swap, then flip
};

// The board must have its derived data built (its airwires are read). Caps
// bound a part's whole displacement over all kept moves.
[[nodiscard]] ReliefResult RelieveCorridors(const Board& board, const RoutingConfig& config,
                                            const PlacementRules& rules, const ReliefOptions& options);

// The room test: the target gap's pads gain room, and no pair of pads tight
// after the move (fewer than room_cap traces) has less room than before. A
// pair of pads is one identity whatever the layer; its room is the traces
// of its last tight gap in list order, room_cap when it has none.
[[nodiscard]] bool RoomImproves(const std::vector<PadGap>& before, const std::vector<PadGap>& after,
                                const PadGap& target, std::uint64_t room_cap);

// One placement_move_kept event per kept move, then one
// placement_move_refused event per refused move. Angles are written within
// one turn (0 to 359999).
void EmitRelief(const RoutingTraceContext& context, const ReliefResult& result);

}  // namespace router::routing
