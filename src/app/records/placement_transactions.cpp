/*
 * Tries to close open connections by exchanging parts or pin nets and routing the affected nets
 * again. MovesAtDeadEnd drives the search: DeadEndCandidates derives moves from the current open
 * connections, RunDeadEndTransaction tries one on a copy, and the first one kept replaces the
 * current board, after which candidates are derived afresh. The current board, the moves already
 * tried and the baseline of findings live in that driver, not in globals. Designer copper is
 * recognised only by its place at the front of the track, arc and via lists, so that order must be
 * preserved throughout. EmitDeadEnd turns the finished record into trace events.
 */
#include "app/records/placement_transactions.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "pipeline/route_laying.h"
#include "routing/congestion/placement_moves.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/model/tree_policy.h"
#include "routing/tree/maze_tree_result.h"

namespace router::app {
namespace {

using MoveKey = std::tuple<std::int32_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::int32_t>;

// Identifies a move without its two end texts. Two open connections of one net that suggest the
// same swap therefore give one key, while the same swap suggested for nets 4 and 9 gives two. The
// net must be set before the key is taken.
MoveKey KeyOf(const DeadEndMove& move) {
  return {move.kind, move.part, move.other_part, move.pad, move.other_pad, move.net};
}

// The diagnosis corridor is only read for its ends and order here.
constexpr std::int64_t kDiagnosisPitchNm = 1'000'000;

// Returns a pointer into the caller's vector, valid only while that vector is unchanged; null
// means the footprint has no entry.
const routing::FootprintLock* LockOf(const std::vector<routing::FootprintLock>& locks, std::uint64_t footprint) {
  for (const routing::FootprintLock& lock : locks) {
    if (lock.footprint == footprint) return &lock;
  }
  return nullptr;
}

// (footprint, pad) of "reference:pad", split at the last colon so that a
// reference holding a colon of its own still reads.
std::optional<std::pair<std::uint64_t, std::uint64_t>> EndPad(const Board& board, std::string_view end) {
  // "U1:2" gives "U1" and "2"; "A:B:3" gives "A:B" and "3". Text without a colon names no pad.
  const std::size_t colon = end.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view reference = end.substr(0, colon);
  const std::string_view pad_name = end.substr(colon + 1);
  for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    // If several footprints share the reference, the search goes on past one that lacks the pad,
    // unlike PartNamed, which stops at the first matching reference.
    if (footprint.reference != reference) continue;
    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      if (footprint.pads[p].number == pad_name) return std::pair{f, p};
    }
  }
  return std::nullopt;
}

bool HasReason(const routing::FootprintLock& lock, routing::LockReason reason) {
  return std::find(lock.reasons.begin(), lock.reasons.end(), reason) != lock.reasons.end();
}

// Describes the exchange from the first part's side: its target is the place the partner has now.
// The coordinates are read from the given board, so the move has to be built again for each board;
// an earlier swap may have shifted the partner.
routing::PlacementMove SwapMove(const Board& board, const DeadEndMove& move) {
  const Footprint& other = board.footprints[move.other_part];
  routing::PlacementMove swap;
  swap.move_class = routing::MoveClass::Swap;
  swap.footprint = move.part;
  swap.to_x_nm = other.position.x;
  swap.to_y_nm = other.position.y;
  swap.to_angle_millidegrees = other.rotation;
  swap.partner = move.other_part;
  return swap;
}

// Produces the same "reference:pad" form that EndPad takes apart.
std::string PadText(const Footprint& part, std::uint64_t pad) { return part.reference + ":" + part.pads[pad].number; }

// Removes the routed copper (past the designer's own) of the given nets.
template <typename Item>
void TakeUp(std::vector<Item>& items, std::uint64_t designer, const std::set<std::int32_t>& nets) {
  // The survivors keep their relative order and designer items are never dropped, so the designer
  // counts still describe the front of the list for later transactions.
  std::vector<Item> kept;
  kept.reserve(items.size());
  for (std::uint64_t i = 0; i < items.size(); ++i) {
    // With 2 designer items and net 5 in the set, item 1 on net 5 stays and item 4 on net 5 goes.
    if (i >= designer && nets.count(items[i].net) != 0) continue;
    kept.push_back(std::move(items[i]));
  }
  items = std::move(kept);
}

}  // namespace

std::vector<DeadEndMove> DeadEndCandidates(const Board& board, const routing::RoutingConfig& config,
                                           const routing::PlacementRules& rules,
                                           const std::vector<routing::FootprintLock>& locks) {
  std::vector<DeadEndMove> moves;
  // With neither kind of move enabled, the diagnosis is not run at all.
  if (!rules.swap && !rules.reassign) return moves;
  const routing::UnroutedDiagnosis diagnosis = routing::DiagnoseBoardAirwires(board, config, kDiagnosisPitchNm);
  std::set<MoveKey> seen;
  // Fills in the net and ends first, because the key includes the net. The set only filters; the
  // vector keeps the order, and a repeated move retains the ends of the connection that proposed
  // it first.
  const auto propose = [&](DeadEndMove move, const routing::UnroutedConnection& connection) {
    move.net = connection.net_id;
    move.from_end = connection.from_pad;
    move.to_end = connection.to_pad;
    if (seen.insert(KeyOf(move)).second) moves.push_back(std::move(move));
  };
  for (const routing::UnroutedConnection& connection : diagnosis.connections) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ends;
    for (const std::string* end : {&connection.from_pad, &connection.to_pad}) {
      // An end that matches no pad is dropped, and the other end can still propose moves.
      if (const auto found = EndPad(board, *end)) ends.push_back(*found);
    }
    // std::unique removes only neighbouring repeats, so the sort has to come first. It also makes
    // the order of proposals depend on board indexes and not on which end the connection lists
    // first.
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());

    if (rules.swap) {
      for (const auto& [f, p] : ends) {
        // For a swap, a lock for whatever reason is enough to exclude the part.
        if (LockOf(locks, f) != nullptr) continue;
        const Footprint& part = board.footprints[f];
        for (const std::vector<std::string>& group : rules.equivalent_groups) {
          if (std::find(group.begin(), group.end(), part.reference) == group.end()) continue;
          for (const std::string& reference : group) {
            if (reference == part.reference) continue;
            const std::optional<std::uint64_t> g = PartNamed(board, reference);
            // A swap carries a position and an angle but no layer, so both parts must already be
            // on the same one. Group names that match no part are skipped.
            if (!g || board.footprints[*g].layer != part.layer || LockOf(locks, *g) != nullptr) continue;
            // Ordering the indexes gives both directions one key: parts 7 and 3 become 3 and 7
            // whichever end proposed them.
            propose(DeadEndMove{0, std::min(f, *g), std::max(f, *g), 0, 0, 0, {}, {}}, connection);
          }
        }
      }
    }
    if (rules.reassign) {
      for (const auto& [f, p] : ends) {
        const routing::FootprintLock* lock = LockOf(locks, f);
        // Only a lock for designer copper blocks a reassignment. Other locks do not matter here,
        // since the part stays where it is.
        if (lock != nullptr && HasReason(*lock, routing::LockReason::DesignerCopper)) continue;
        const Footprint& part = board.footprints[f];
        const Pad& pad = part.pads[p];
        for (const routing::SwappablePins& entry : rules.swappable_pins) {
          if (entry.reference != part.reference) continue;
          if (std::find(entry.pins.begin(), entry.pins.end(), pad.number) == entry.pins.end()) continue;
          for (const std::string& name : entry.pins) {
            if (name == pad.number) continue;
            const auto other = std::find_if(part.pads.begin(), part.pads.end(),
                                            [&](const Pad& candidate) { return candidate.number == name; });
            // Exchanging two pads of the same net would change nothing.
            if (other == part.pads.end() || other->net == pad.net) continue;
            const auto g = static_cast<std::uint64_t>(other - part.pads.begin());
            propose(DeadEndMove{1, f, f, std::min(p, g), std::max(p, g), 0, {}, {}}, connection);
          }
        }
      }
    }
  }
  return moves;
}

// Pad nets are read from the board as given, so a reassignment has to be described before it is
// applied; afterwards the two net names would appear the other way round.
std::string DescribeDeadEndMove(const Board& board, const DeadEndMove& move) {
  const std::string tail = " for " + move.from_end + " - " + move.to_end;
  const Footprint& part = board.footprints[move.part];
  if (move.kind == 0) {
    return "swap " + part.reference + " and " + board.footprints[move.other_part].reference + tail;
  }
  return "reassign " + PadText(part, move.pad) + " (" + part.pads[move.pad].net_name + ") <-> " +
         PadText(part, move.other_pad) + " (" + part.pads[move.other_pad].net_name + ")" + tail;
}

Board ApplyDeadEndMove(const Board& board, const DeadEndMove& move) {
  if (move.kind == 0) return routing::ApplyMove(board, SwapMove(board, move));
  Board changed = board;
  std::vector<Pad>& pads = changed.footprints[move.part].pads;
  std::swap(pads[move.pad].net, pads[move.other_pad].net);
  if (move.pad != move.other_pad) std::swap(pads[move.pad].net_name, pads[move.other_pad].net_name);
  // The pads' nets have changed, so what the board derives from them has to be computed again.
  changed.RebuildDerivedData();
  return changed;
}

// Works on a copy, so a failed attempt leaves the caller's board untouched. The result's board is
// filled in only at the very end, which is why the early returns leave it empty. `findings` must
// have been counted on this same board.
DeadEndAttempt RunDeadEndTransaction(const Board& board, const DesignerCopper& designer, const DeadEndMove& move,
                                     const routing::RoutingConfig& config,
                                     const pipeline::HardFindingCountMap& findings) {
  DeadEndAttempt attempt;
  DeadEndTransaction& transaction = attempt.transaction;
  transaction.move = move;
  transaction.description = DescribeDeadEndMove(board, move);
  transaction.open_before = board.airwires.size();

  // A swap disturbs each net on either part, since all their pads move; a reassignment disturbs
  // just the nets of its two pads. The net that proposed the move is included in both cases.
  std::set<std::int32_t> nets{move.net};
  if (move.kind == 0) {
    for (const std::uint64_t f : {move.part, move.other_part}) {
      for (const Pad& pad : board.footprints[f].pads) {
        if (pad.net > 0) nets.insert(pad.net);
      }
    }
  } else {
    const std::vector<Pad>& pads = board.footprints[move.part].pads;
    nets.insert(pads[move.pad].net);
    nets.insert(pads[move.other_pad].net);
  }
  // Net 0 may have come in from the move or from a reassigned pad; it is taken out so that its
  // copper is neither removed nor routed.
  nets.erase(0);

  Board working = board;
  // Copper laid for the old arrangement would lead to places or pads that no longer belong to its
  // net, so it goes before the new routing.
  TakeUp(working.tracks, designer.tracks, nets);
  TakeUp(working.track_arcs, designer.arcs, nets);
  TakeUp(working.vias, designer.vias, nets);
  working = ApplyDeadEndMove(working, move);

  // The move's own net first, then the others it touches in ascending order.
  routing::TreeRoutingPolicy policy;
  policy.net_order = routing::TreeNetOrder::BoundingBoxRules;
  policy.tree_gamma = 0;
  // With move net 7 and touched nets 3, 7 and 9, the list becomes 7, 3, 9; the loop skips 7 so
  // that it is not listed twice.
  if (move.net != 0) policy.net_ids.push_back(move.net);
  for (const std::int32_t net : nets) {
    if (net != move.net) policy.net_ids.push_back(net);
  }
  policy.leading_net_ids = policy.net_ids;
  if (!policy.net_ids.empty()) {
    const routing::MazeTreeRouteResult routed =
        routing::RouteAllNetTrees(working, config, policy, routing::RoutingTraceContext{}, nullptr);
    pipeline::ApplyRouteToBoard(working, routed.preview, config.stackup);
  }
  // The airwires must reflect the new copper before they are counted on the next line.
  working.RebuildDerivedData();
  transaction.open_after = working.airwires.size();

  // Equal is not enough: 5 open before and 5 after is refused. As each kept move lowers the count
  // by at least one, the search cannot go round in circles.
  if (transaction.open_after >= transaction.open_before) {
    transaction.outcome = "no gain (" + std::to_string(transaction.open_before) + " -> " +
                          std::to_string(transaction.open_after) + " open)";
    return attempt;
  }
  // An empty text means that no hard finding grew; otherwise the text itself is the recorded
  // outcome.
  transaction.outcome = pipeline::HardFindingsAdded(findings, working, config);
  if (!transaction.outcome.empty()) return attempt;
  transaction.kept = true;
  attempt.board = std::move(working);
  return attempt;
}

// The search is greedy: it keeps the first candidate that helps, not the best of them, and returns
// the starting board when none does.
DeadEndResult MovesAtDeadEnd(const Board& board, const DesignerCopper& designer, const routing::RoutingConfig& config,
                             const routing::PlacementRules& rules, std::uint64_t limit) {
  DeadEndResult result;
  result.board = board;
  result.open_before = board.airwires.size();

  // Locks are judged on the designer's copper alone, once for the search.
  Board own = board;
  // The minimum keeps resize from growing the list: with 10 tracks and a designer count of 4 the
  // first 4 remain, while 3 tracks stay 3.
  own.tracks.resize(std::min<std::uint64_t>(own.tracks.size(), designer.tracks));
  own.track_arcs.resize(std::min<std::uint64_t>(own.track_arcs.size(), designer.arcs));
  own.vias.resize(std::min<std::uint64_t>(own.vias.size(), designer.vias));
  own.RebuildDerivedData();
  const std::vector<routing::FootprintLock> locks = routing::FootprintLocks(own, rules);

  pipeline::HardFindingCountMap findings = pipeline::HardFindingCounts(result.board, config);
  // Outlives the rounds, so a move that failed or was refused once is not tried again even after
  // the board has changed.
  std::set<MoveKey> tried;
  std::uint64_t refused_swaps = 0;
  // Refused swaps are recorded but cost no routing: 7 records with 2 refused count as 5 against
  // the limit.
  const auto routed_so_far = [&] { return result.transactions.size() - refused_swaps; };

  bool again = limit > 0;
  while (again) {
    // Only a kept move sets this again, so a round in which every candidate fails ends the search.
    again = false;
    for (const DeadEndMove& move : DeadEndCandidates(result.board, config, rules, locks)) {
      if (routed_so_far() >= limit) break;
      if (!tried.insert(KeyOf(move)).second) continue;
      if (move.kind == 0) {
        const routing::PlacementMove swap = SwapMove(result.board, move);
        const Board moved = routing::ApplyMove(result.board, swap);
        // Checked before the costly routing, and only for swaps, because a reassignment moves no
        // part. The rules receive the starting board as well as the current one.
        if (const auto reason = routing::MoveRefusal(board, result.board, moved, swap, rules, locks)) {
          const std::uint64_t open = result.board.airwires.size();
          result.transactions.push_back(
              {move, DescribeDeadEndMove(result.board, move), false, "placement: " + *reason, open, open});
          ++refused_swaps;
          continue;
        }
      }
      DeadEndAttempt attempt = RunDeadEndTransaction(result.board, designer, move, config, findings);
      if (attempt.transaction.kept) {
        // The names have to be read before the board is replaced below, while the pads still carry
        // their former nets.
        if (move.kind != 0) {
          const Footprint& part = result.board.footprints[move.part];
          result.pad_net_changes.push_back(PadText(part, move.pad) + " " + part.pads[move.pad].net_name + " <-> " +
                                           PadText(part, move.other_pad) + " " +
                                           part.pads[move.other_pad].net_name);
        }
        result.board = std::move(*attempt.board);
        // Later moves are measured against the board just kept, so a finding that this move
        // removed counts as growth if it returns.
        findings = pipeline::HardFindingCounts(result.board, config);
        ++result.kept;
      }
      result.transactions.push_back(std::move(attempt.transaction));
      // The attempt's transaction has been moved from, so the flag is read from the stored record.
      // The remaining candidates were derived from the replaced board, hence the break.
      if (result.transactions.back().kept) {
        again = routed_so_far() < limit;
        break;
      }
    }
  }
  result.open_after = result.board.airwires.size();
  return result;
}

void EmitDeadEnd(const routing::RoutingTraceContext& context, const DeadEndResult& result) {
  for (const DeadEndTransaction& transaction : result.transactions) {
    // The event is tied to the net whose open connection proposed the move, not to the other nets
    // it touched.
    const routing::RoutingTraceContext net = context.ForNet(transaction.move.net);
    const auto fill = [&](routing::RoutingTraceEnvelope& envelope) {
      envelope.fields = {routing::TraceText("mode", "dead_end"),
                         routing::TraceText("class", transaction.move.kind == 0 ? "swap" : "reassign"),
                         routing::TraceText("move", transaction.description),
                         routing::TraceCount("open_before", transaction.open_before),
                         routing::TraceCount("open_after", transaction.open_after)};
      if (transaction.kept) {
        envelope.decision = routing::TraceDecision::Accepted;
        return;
      }
      envelope.decision = routing::TraceDecision::Rejected;
      envelope.reason_code = "PLACEMENT_MOVE_REFUSED";
      envelope.fields.push_back(routing::TraceText("reason", transaction.outcome));
    };
    // The event type and the decision set inside fill both follow `kept` and have to agree.
    net.Emit(transaction.kept ? routing::TraceEvent::PlacementMoveKept : routing::TraceEvent::PlacementMoveRefused,
             fill);
  }
}

// Where references repeat, only the first part can be reached by name; no match gives an empty
// result, which callers must test.
std::optional<std::uint64_t> PartNamed(const Board& board, std::string_view name) {
  for (std::uint64_t index = 0; index < board.footprints.size(); ++index) {
    if (board.footprints[index].reference == name) return index;
  }
  return std::nullopt;
}

}  // namespace router::app
