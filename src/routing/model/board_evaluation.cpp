/*
 * Scores a routed board and works out which connections it still lacks or has lost. EvaluateCopper
 * condenses the board into four numbers, and BetterThan and SameAs then rank two such scores
 * without looking at the boards again. The counting helpers read the airwires, while
 * NetsThatLostAJoin compares pad groups between two boards. Nothing here recomputes derived data,
 * so stale airwires or pad groups give a stale answer.
 */
#include "routing/model/board_evaluation.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

namespace router::routing {
namespace {

// Each coordinate becomes a double before the subtraction, so far-apart points cannot overflow an
// integer difference.
double ChordLength(Point a, Point b) {
  return std::hypot(static_cast<double>(b.x) - static_cast<double>(a.x),
                    static_cast<double>(b.y) - static_cast<double>(a.y));
}

}  // namespace

// Two open connections on an invalid board with nine vias still beat three open ones on a valid
// board with none.
bool BoardEvaluation::BetterThan(const BoardEvaluation& other) const {
  // A valid board wins over an invalid one: compare "invalid" as 0 < 1.
  return std::make_tuple(unrouted, !valid, vias, length) <
         std::make_tuple(other.unrouted, !other.valid, other.vias, other.length);
}

bool BoardEvaluation::SameAs(const BoardEvaluation& other) const {
  return unrouted == other.unrouted && valid == other.valid && vias == other.vias && length == other.length;
}

BoardEvaluation EvaluateCopper(const Board& board) {
  BoardEvaluation evaluation;
  evaluation.unrouted = board.airwires.size();
  evaluation.valid = true;
  evaluation.vias = board.vias.size();
  double length = 0.0;
  for (const Track& track : board.tracks) length += ChordLength(track.start, track.end);
  // Two chords through the midpoint stand in for the arc, so it counts slightly short: a half
  // circle of radius 1 mm adds about 2.83 mm, not 3.14 mm.
  for (const TrackArc& arc : board.track_arcs) {
    length += ChordLength(arc.start, arc.mid);
    length += ChordLength(arc.mid, arc.end);
  }
  // Truncation toward zero; a sum past the 64-bit range saturates.
  constexpr double kPastRange = 18446744073709551616.0;
  // This is 2^64, tested before the cast because converting an out-of-range double to an integer
  // is undefined.
  if (length >= kPastRange) {
    evaluation.length = ~std::uint64_t{0};
  } else {
    evaluation.length = length > 0.0 ? static_cast<std::uint64_t>(length) : 0;
  }
  return evaluation;
}

OpenConnectionCounts OpenPerNet(const Board& board) {
  OpenConnectionCounts open;
  for (const Airwire& airwire : board.airwires) ++open[airwire.net];
  return open;
}

std::uint64_t JoinedConnections(std::uint64_t wanted, const Board& board) {
  const std::uint64_t open = board.airwires.size();
  // The values are unsigned, so 5 wanted with 7 open must give 0 instead of wrapping round.
  return wanted > open ? wanted - open : 0;
}

std::uint64_t OpenConnectionsOf(const Board& board, std::int32_t net) {
  return static_cast<std::uint64_t>(std::count_if(board.airwires.begin(), board.airwires.end(),
                                                  [&](const Airwire& airwire) { return airwire.net == net; }));
}

std::vector<std::int32_t> NetsThatLostAJoin(const Board& earlier, const Board& later) {
  // The later state of the first pad seen in each earlier group.
  std::map<std::pair<std::int32_t, std::uint64_t>, std::optional<std::uint64_t>> first_seen;
  std::vector<std::int32_t> lost;
  for (const auto& [key, group] : earlier.pad_components) {
    const auto [footprint, pad] = key;
    if (footprint >= earlier.footprints.size() || pad >= earlier.footprints[footprint].pads.size()) continue;
    const std::int32_t net = earlier.footprints[footprint].pads[pad].net;
    const auto found = later.pad_components.find(key);
    // Absence from the later board is a state of its own: two pads both absent compare equal, one
    // absent and one present do not.
    const std::optional<std::uint64_t> now =
        found == later.pad_components.end() ? std::nullopt : std::optional<std::uint64_t>(found->second);
    const auto [seen, inserted] = first_seen.emplace(std::make_pair(net, group), now);
    // The first pad of a group sets the reference. If pads A, B and C shared a group and later lie
    // in groups 1, 1 and 2, C differs from A and the net is reported.
    if (inserted || seen->second == now) continue;
    if (std::find(lost.begin(), lost.end(), net) == lost.end()) lost.push_back(net);
  }
  return lost;
}

}  // namespace router::routing
