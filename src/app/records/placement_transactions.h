#pragma once

// Moves tried at a routing dead end: two parts declared equal exchange
// places, or two pins of one part declared swappable exchange their nets.
// Parts and pads are indexes into the board's lists; no move changes the
// order of either list, so a move stays valid on every board derived by
// moves from the one it was proposed on.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "pipeline/hard_findings.h"
#include "routing/congestion/placement_rules.h"
#include "routing/model/routing_config.h"
#include "routing/trace/routing_trace.h"

namespace router::app {

struct DeadEndMove {
  std::int32_t kind = 0;             // 0: swap (a SWAP line); 1: reassign (a REASSIGN line)
  std::uint64_t part = 0;            // swap: the lower part index; reassign: the part
  std::uint64_t other_part = 0;      // swap: the higher part index; reassign: the part again
  std::uint64_t pad = 0;             // reassign: the lower pad index; swap: 0
  std::uint64_t other_pad = 0;       // reassign: the higher pad index; swap: 0
  std::int32_t net = 0;              // the open connection that proposed the move
  std::string from_end;              // its first end, "reference:pad"
  std::string to_end;                // its second end

  friend bool operator==(const DeadEndMove&, const DeadEndMove&) = default;
};

// How much of a board's copper is the designer's own: the first this many
// tracks, track arcs and vias; routing lays its copper after them.
struct DesignerCopper {
  std::uint64_t tracks = 0;
  std::uint64_t arcs = 0;
  std::uint64_t vias = 0;

  friend bool operator==(const DesignerCopper&, const DesignerCopper&) = default;
};

// One move tried.
struct DeadEndTransaction {
  DeadEndMove move;
  std::string description;  // of the move on the board it was tried on
  bool kept = false;
  std::string outcome;  // why it did not stay; empty when kept
  std::uint64_t open_before = 0;
  std::uint64_t open_after = 0;  // equal to open_before for a swap the rules refused

  friend bool operator==(const DeadEndTransaction&, const DeadEndTransaction&) = default;
};

struct DeadEndAttempt {
  DeadEndTransaction transaction;
  std::optional<Board> board;  // after the move and the reroute; present exactly when kept
};

struct DeadEndResult {
  Board board;  // every kept move applied, its nets routed again
  std::vector<DeadEndTransaction> transactions;  // in the order tried
  std::uint64_t kept = 0;
  std::uint64_t open_before = 0;
  std::uint64_t open_after = 0;
  std::vector<std::string> pad_net_changes;  // "J1:2 A <-> J1:3 B", one per kept reassignment
};

// The moves the rules permit at the board's open connections, each once, in
// the order first proposed: connection by connection (shortest first), its
// swaps before its reassignments. Locked parts are never swapped; a part the
// designer's copper reaches gets no reassignment.
[[nodiscard]] std::vector<DeadEndMove> DeadEndCandidates(const Board& board, const routing::RoutingConfig& config,
                                                         const routing::PlacementRules& rules,
                                                         const std::vector<routing::FootprintLock>& locks);

// "swap R3 and R7 for U1:2 - R3:1" or
// "reassign J1:2 (A) <-> J1:3 (B) for U1:2 - J1:2", read from this board.
[[nodiscard]] std::string DescribeDeadEndMove(const Board& board, const DeadEndMove& move);

// A copy of the board with the move carried out and its derived data
// rebuilt. A reassignment (every kind but 0) exchanges the two pads' net
// numbers, and their net names when they are two pads; a swap exchanges the
// two parts' positions and rotations as a swap placement move does, and no
// copper moves with them. The indexes must be valid on the board.
[[nodiscard]] Board ApplyDeadEndMove(const Board& board, const DeadEndMove& move);

// Takes up the routed copper of the nets the move touches, applies the move,
// routes those nets again and keeps the result only when fewer connections
// stay open and no hard finding grew against `findings`.
[[nodiscard]] DeadEndAttempt RunDeadEndTransaction(const Board& board, const DesignerCopper& designer,
                                                   const DeadEndMove& move, const routing::RoutingConfig& config,
                                                   const pipeline::HardFindingCountMap& findings);

// Tries the candidates at the board's open connections, keeping moves one
// after the other and proposing again after each kept one; never tries a
// move twice. `limit` bounds the routed transactions; swaps the placement
// rules refuse are recorded but neither routed nor counted.
[[nodiscard]] DeadEndResult MovesAtDeadEnd(const Board& board, const DesignerCopper& designer,
                                           const routing::RoutingConfig& config,
                                           const routing::PlacementRules& rules, std::uint64_t limit);

// One placement_move_kept or placement_move_refused event per transaction.
void EmitDeadEnd(const routing::RoutingTraceContext& context, const DeadEndResult& result);

// The first footprint, in board order, whose reference is exactly `name`.
[[nodiscard]] std::optional<std::uint64_t> PartNamed(const Board& board, std::string_view name);

}  // namespace router::app
