/*
 * Moves parts to widen the tightest gaps between them, one kept move per round. Each round lists
 * candidates for the current board, tries them in order on a copy, and keeps the first that passes
 * the placement rules, the room test and the airwire limit. The board and its gap list are
 * replaced together, so the next round starts from what the last one left. The work ends when the
 * move budget is used up or a round keeps nothing. The result holds the final board and a record
 * of kept and refused moves, which EmitRelief writes out as trace events.
 */
#include "routing/congestion/corridor_relief.h"

#include <array>
#include <cmath>
#include <utility>

#include "core/int128.h"

namespace router::routing {
namespace {

// A pair of pads, whatever the layer: a move never adds, removes or
// reorders footprints or pads, so the indices name the same pads on every
// board of one relief run.
using GapIdentity = std::array<std::uint64_t, 4>;

// The order of the two pads matters: the same pair named the other way round would be another
// identity.
GapIdentity IdentityOf(const PadGap& gap) {
  return {gap.first_footprint_index, gap.first_pad_index, gap.second_footprint_index, gap.second_pad_index};
}

// The tight pairs of pads of a gap list, each with the traces of its last
// tight gap.
std::map<GapIdentity, std::uint64_t> Room(const std::vector<PadGap>& gaps, std::uint64_t cap) {
  std::map<GapIdentity, std::uint64_t> room;
  for (const PadGap& gap : gaps) {
    // Pairs at or above the cap are left out, and RoomOf reads a missing pair as the cap. A later
    // gap of the same pair overwrites an earlier one: with a cap of 4, gaps of 1 and then 3 traces
    // give 3, and a following gap of 5 changes nothing.
    if (gap.traces < cap) room[IdentityOf(gap)] = gap.traces;
  }
  return room;
}

std::uint64_t RoomOf(const std::map<GapIdentity, std::uint64_t>& room, const GapIdentity& identity, std::uint64_t cap) {
  const auto found = room.find(identity);
  return found == room.end() ? cap : found->second;
}

double AirwireMillimetres(const Board& board) {
  double sum = 0.0;
  for (const Airwire& airwire : board.airwires) {
    // Differences are taken in 128 bits, as two 64-bit coordinates far apart could overflow before
    // the conversion to double.
    sum += std::hypot(static_cast<double>(Int128{airwire.to.x} - airwire.from.x),
                      static_cast<double>(Int128{airwire.to.y} - airwire.from.y));
  }
  return sum / 1000000.0;
}

std::vector<std::string> NotPermitted(const PlacementRules& rules) {
  std::vector<std::string> classes;
  if (!rules.nudge) classes.emplace_back("nudge");
  if (!rules.rotate) classes.emplace_back("rotate");
  if (!rules.swap) classes.emplace_back("swap");
  // Flip is listed whether or not the rules permit it; only the wording differs.
  classes.emplace_back(rules.flip ? "flip (permitted by the rules, but flips are not carried out yet)" : "flip");
  return classes;
}

std::uint64_t CountWithTraces(const std::vector<PadGap>& gaps, std::uint64_t traces) {
  std::uint64_t count = 0;
  for (const PadGap& gap : gaps) {
    if (gap.traces == traces) ++count;
  }
  return count;
}

// Unlike the room test, this takes the pair's first gap in the list and does not hold its traces
// to the cap.
std::uint64_t TracesAfter(const std::vector<PadGap>& gaps, const PadGap& target, std::uint64_t room_cap) {
  const GapIdentity identity = IdentityOf(target);
  for (const PadGap& gap : gaps) {
    if (IdentityOf(gap) == identity) return gap.traces;
  }
  return room_cap;
}

void Refuse(ReliefResult& result, const Board& working, const PlacementMove& move, std::string reason) {
  // The reason is counted before it is moved into the record below. The description is made
  // against the board the move would have started from.
  ++result.refusal_counts[reason];
  result.refused.push_back({move, DescribeMove(working, move), std::move(reason)});
}

std::uint64_t AngleCount(std::int64_t angle_millidegrees) {
  return static_cast<std::uint64_t>(NormalisedAngle(angle_millidegrees));
}

}  // namespace

bool RoomImproves(const std::vector<PadGap>& before, const std::vector<PadGap>& after, const PadGap& target,
                  std::uint64_t room_cap) {
  const std::map<GapIdentity, std::uint64_t> room_before = Room(before, room_cap);
  const std::map<GapIdentity, std::uint64_t> room_after = Room(after, room_cap);
  const GapIdentity identity = IdentityOf(target);
  // The gain must be strict and is measured up to the cap. With a cap of 4, going from 1 to 2
  // traces passes, while going from 4 to 5 reads as 4 on both sides and fails.
  if (!(RoomOf(room_before, identity, room_cap) < RoomOf(room_after, identity, room_cap))) return false;
  // Checking the pairs tight after the move is enough: a pair missing here has the cap as its
  // room, and no pair had more than that before.
  for (const auto& [pair, traces] : room_after) {
    if (traces < RoomOf(room_before, pair, room_cap)) return false;
  }
  return true;
}

// Candidate order decides the outcome, since the first one to pass is taken without comparing it
// with those after it. A candidate refused in one round may be tried, refused and counted again in
// the next.
ReliefResult RelieveCorridors(const Board& board, const RoutingConfig& config, const PlacementRules& rules,
                              const ReliefOptions& options) {
  ReliefResult result;
  result.board = board;
  // Locks are worked out once, from the input board, and hold for all rounds.
  const std::vector<FootprintLock> locks = FootprintLocks(board, rules);
  result.not_permitted = NotPermitted(rules);

  std::vector<PadGap> gaps = FindPadGaps(result.board, config);
  result.closed_gaps_before = CountWithTraces(gaps, 0);
  result.single_trace_gaps_before = CountWithTraces(gaps, 1);
  for (const PadGap& gap : gaps) {
    // Counted on the input only, and not updated as moves are kept.
    if (gap.traces <= 1 && gap.first_footprint_index == gap.second_footprint_index) ++result.tight_gaps_inside_a_part;
  }
  result.airwire_mm_before = AirwireMillimetres(result.board);

  // Every round either adds one kept move or leaves the loop, so there are never more rounds than
  // the budget.
  while (result.kept.size() < options.move_budget) {
    ++result.rounds;
    const double before_mm = AirwireMillimetres(result.board);
    const std::vector<PlacementMove> candidates = EnumerateCandidates(result.board, config, rules, TargetGaps(gaps));
    bool kept = false;
    for (const PlacementMove& candidate : candidates) {
      ++result.candidates;
      // The move is made on a copy, so a refused candidate leaves result.board as it was for the
      // next one.
      Board moved = ApplyMove(result.board, candidate);
      // Caps are measured from the board handed in, so a part nudged in
      // several rounds stays within its cap of where it started.
      if (std::optional<std::string> refusal = MoveRefusal(board, result.board, moved, candidate, rules, locks)) {
        Refuse(result, result.board, candidate, std::move(*refusal));
        continue;
      }
      std::vector<PadGap> gaps_after = FindPadGaps(moved, config);
      const double after_mm = AirwireMillimetres(moved);
      if (!RoomImproves(gaps, gaps_after, candidate.gap, options.room_cap)) {
        Refuse(result, result.board, candidate, "the room test");
        continue;
      }
      // The limit is relative to the start of this round, not to the input, so the allowance
      // compounds. At a tolerance of 0.02, a board of 100 mm may grow to 102 mm in one round and
      // to 104.04 mm after two.
      if (after_mm > (options.airwire_tolerance + 1.0) * before_mm) {
        Refuse(result, result.board, candidate, "airwire length");
        continue;
      }
      // This refers into result.board, so the old position and angle must be copied out before the
      // moved board replaces it below.
      const Footprint& part = result.board.footprints[candidate.footprint];
      KeptMove keep;
      keep.move = candidate;
      keep.description = DescribeMove(result.board, candidate);
      keep.part = part.reference;
      keep.from_x_nm = part.position.x;
      keep.from_y_nm = part.position.y;
      keep.from_angle_millidegrees = part.rotation;
      keep.traces_before = candidate.gap.traces;
      keep.traces_after = TracesAfter(gaps_after, candidate.gap, options.room_cap);
      keep.airwire_mm_before = before_mm;
      keep.airwire_mm_after = after_mm;
      result.kept.push_back(std::move(keep));
      result.board = std::move(moved);
      // The gap list must always describe result.board: the next round picks its targets from it
      // and the room test compares against it. The counts after the loop rely on this too.
      gaps = std::move(gaps_after);
      kept = true;
      break;
    }
    if (!kept) break;
  }

  result.closed_gaps_after = CountWithTraces(gaps, 0);
  result.single_trace_gaps_after = CountWithTraces(gaps, 1);
  result.airwire_mm_after = AirwireMillimetres(result.board);
  return result;
}

// All kept moves are written before any refused one, so the events do not show the order in which
// the candidates were tried.
void EmitRelief(const RoutingTraceContext& context, const ReliefResult& result) {
  for (const KeptMove& kept : result.kept) {
    context.Emit(TraceEvent::PlacementMoveKept, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Accepted;
      const PlacementMove& move = kept.move;
      // A count is unsigned: a board's angle of -90 degrees is written as
      // 270, the same direction, never as a wrapped 64-bit number.
      envelope.fields = {TraceText("mode", "relief"),
                         TraceText("class", std::string(MoveClassName(move.move_class))),
                         TraceText("part", kept.part),
                         TraceText("move", kept.description),
                         TraceNanometres("from_x_nm", kept.from_x_nm),
                         TraceNanometres("from_y_nm", kept.from_y_nm),
                         TraceCount("from_angle_millidegrees", AngleCount(kept.from_angle_millidegrees)),
                         TraceNanometres("to_x_nm", move.to_x_nm),
                         TraceNanometres("to_y_nm", move.to_y_nm),
                         TraceCount("to_angle_millidegrees", AngleCount(move.to_angle_millidegrees)),
                         TraceText("gap", GapName(move.gap)),
                         TraceCount("traces_before", kept.traces_before),
                         TraceCount("traces_after", kept.traces_after)};
    });
  }
  for (const ReliefResult::Refused& refused : result.refused) {
    context.Emit(TraceEvent::PlacementMoveRefused, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Rejected;
      envelope.reason_code = "PLACEMENT_MOVE_REFUSED";
      envelope.fields = {TraceText("mode", "relief"),
                         TraceText("class", std::string(MoveClassName(refused.move.move_class))),
                         TraceText("move", refused.description), TraceText("reason", refused.reason)};
    });
  }
}

}  // namespace router::routing
