/*
 * Puts a route on the grid of a session file and decides whether it survives the rounding.
 * SnapForSession replaces arcs that miss the grid by chords, splits tracks at junctions, rounds
 * every point, and then weighs the result against the original by validator findings and by
 * airwires. A result that is worse on either count is refused with one finding or net to explain
 * it. SessionCanHold puts the same question to the copper a board already has. The caller's board
 * and route are never changed, since airwires are counted on a copy.
 */
#include "pipeline/session_grid.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "pipeline/hard_findings.h"
#include "pipeline/route_laying.h"
#include "routing/validate/route_quantize.h"
#include "routing/validate/routing_validator.h"

namespace router::pipeline {
namespace {

// Open connections are left out because SnapForSession counts them separately as airwires; kept
// here, one parted connection would weigh in both counts.
std::vector<routing::RoutingIssue> FindingsWithoutOpenConnections(const Board& board,
                                                                   const routing::RoutingScope& scope,
                                                                   const routing::RoutingConfig& config,
                                                                   const routing::RoutePreview& route) {
  std::vector<routing::RoutingIssue> kept;
  for (routing::RoutingIssue& finding : routing::ValidateRoutePreview(board, scope, config, route).findings) {
    if (finding.code != "ROUTING_TERMINALS_DISCONNECTED") kept.push_back(std::move(finding));
  }
  return kept;
}

// Falls back to the number when the net is not listed or its name is empty.
std::string NetLabel(const Board& board, std::int32_t net) {
  for (const Net& entry : board.nets) {
    if (entry.number == net && !entry.name.empty()) return "net " + entry.name;
  }
  return "net " + std::to_string(net);
}

std::string MillimetrePoint(Point point) {
  return "(" + ExactMillimetres(point.x) + ", " + ExactMillimetres(point.y) + ")";
}

// One item of a route in words: "net GND track on F.Cu from (1.2, 3) to
// (4, 3) mm", "net GND via at (2, 5) mm".
std::string ItemText(const Board& board, const routing::RoutingStackup& stackup, const routing::RoutePreview& route,
                     const routing::ConductorRef& ref) {
  // An index beyond its list gives an empty text, which FirstNewFinding leaves out of the detail.
  switch (ref.kind) {
    case routing::ConductorKind::Segment:
      if (ref.index < route.segments.size()) {
        const routing::RouteSegment& s = route.segments[ref.index];
        return NetLabel(board, s.net) + " track on " + std::string(routing::LayerName(stackup, s.layer)) + " from " +
               MillimetrePoint(s.start) + " to " + MillimetrePoint(s.end) + " mm";
      }
      break;
    case routing::ConductorKind::Arc:
      if (ref.index < route.arcs.size()) {
        const routing::RouteArc& a = route.arcs[ref.index];
        return NetLabel(board, a.net) + " arc on " + std::string(routing::LayerName(stackup, a.layer)) + " from " +
               MillimetrePoint(a.start) + " to " + MillimetrePoint(a.end) + " mm";
      }
      break;
    case routing::ConductorKind::Via:
      if (ref.index < route.vias.size()) {
        const routing::RouteVia& v = route.vias[ref.index];
        return NetLabel(board, v.net) + " via at " + MillimetrePoint(v.position) + " mm";
      }
      break;
  }
  return {};
}

// The first finding of `after` that `before` does not hold as often, by
// code and detail, with the items of `route` it names in words; none when
// every one is matched.
std::optional<routing::RoutingIssue> FirstNewFinding(const Board& board, const routing::RoutingStackup& stackup,
                                                     const routing::RoutePreview& route,
                                                     const std::vector<routing::RoutingIssue>& before,
                                                     const std::vector<routing::RoutingIssue>& after) {
  // Works as a multiset of findings: each one in `after` uses up an equal one from `before`. If a
  // finding was held twice and now appears three times, the first two bring the count to 0 and the
  // third is returned.
  std::map<std::pair<std::string, std::string>, std::uint64_t> held;
  for (const routing::RoutingIssue& finding : before) ++held[{finding.code, finding.detail}];
  for (const routing::RoutingIssue& finding : after) {
    // A pair not seen before is inserted with a count of 0 and is therefore new at once.
    std::uint64_t& count = held[{finding.code, finding.detail}];
    if (count != 0) {
      --count;
      continue;
    }
    routing::RoutingIssue named = finding;
    std::string items;
    for (const routing::ConductorRef& ref : finding.conductors) {
      const std::string text = ItemText(board, stackup, route, ref);
      if (!text.empty()) items += (items.empty() ? "" : " against ") + text;
    }
    // A detail that is only the item's index says nothing once the item
    // is named.
    const bool bare_index = !finding.detail.empty() &&
                            std::all_of(finding.detail.begin(), finding.detail.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
    // With two items and the detail "17" this reads "net A track ... against net B via ..."; a
    // detail in words stays in front, followed by a colon. When no item could be named, the
    // original detail stands.
    if (!items.empty()) named.detail = bare_index ? items : finding.detail + ": " + items;
    return named;
  }
  return std::nullopt;
}

// Airwires per net of the board with the route laid on it.
std::map<std::int32_t, std::uint64_t> AirwiresWith(const Board& board, const routing::RoutingStackup& stackup,
                                                   const routing::RoutePreview& route) {
  // The route is appended to whatever copper the board has, so `board` must not already hold the
  // route itself.
  Board laid = board;
  ApplyRouteToBoard(laid, route, stackup);
  // Airwires are part of the derived data, which laying alone does not refresh; without this the
  // count would describe the board before the route.
  laid.RebuildDerivedData();
  std::map<std::int32_t, std::uint64_t> per_net;
  for (const Airwire& airwire : laid.airwires) ++per_net[airwire.net];
  return per_net;
}

std::uint64_t Total(const std::map<std::int32_t, std::uint64_t>& per_net) {
  std::uint64_t total = 0;
  for (const auto& [net, count] : per_net) total += count;
  return total;
}

// The first net with more airwires after than before.
std::optional<routing::RoutingIssue> FirstPartedNet(const Board& board,
                                                    const std::map<std::int32_t, std::uint64_t>& before,
                                                    const std::map<std::int32_t, std::uint64_t>& after) {
  // The map is ordered, so the lowest net number that got worse is the one reported. A net missing
  // from `before` had no airwires: 0 before and 2 after reads "2 connection(s) parted".
  for (const auto& [net, count] : after) {
    const auto was = before.find(net);
    const std::uint64_t had = was == before.end() ? 0 : was->second;
    if (count <= had) continue;
    std::string name;
    for (const Net& entry : board.nets) {
      if (entry.number == net) name = entry.name;
    }
    return routing::RoutingIssue{"ROUTING_TERMINALS_DISCONNECTED",
                                 "net " + std::to_string(net) + (name.empty() ? "" : " (" + name + ")") + ": " +
                                     std::to_string(count - had) + " connection(s) parted"};
  }
  return std::nullopt;
}

// Both counts are unsigned, so a plain subtraction would wrap to a huge number when `after` is
// smaller.
std::uint64_t Excess(std::uint64_t after, std::uint64_t before) { return after > before ? after - before : 0; }

}  // namespace

SessionSnap SnapForSession(const Board& board, const routing::RoutingScope& scope,
                           const routing::RoutingConfig& config, const routing::RoutePreview& route) {
  // A quantum of zero or less is treated as 1, which keeps it usable as a grid step.
  const std::int64_t quantum = config.output_quantum > 0 ? config.output_quantum : 1;
  routing::RoutingConfig validation = config;
  // Rounding the ends of a slanted track can tilt it slightly, so the angle policy is lifted for
  // both validations and only the other rules are compared.
  validation.angle_policy = routing::AnglePolicy::AnyAngle;

  routing::RoutePreview work;
  work.segments = route.segments;
  work.vias = route.vias;
  std::uint64_t chords = 0;
  for (const routing::RouteArc& arc : route.arcs) {
    if (routing::ArcExactOnQuantum(arc, quantum)) {
      work.arcs.push_back(arc);
    } else {
      // The chord keeps the arc's ends, layer, width and net. It can run through other copper than
      // the arc did, which is one reason the result is judged again below.
      work.segments.push_back({arc.start, arc.end, arc.layer, arc.width, arc.net});
      ++chords;
    }
  }
  const std::uint64_t exact_arcs = work.arcs.size();
  // Splitting comes before rounding so that the junction is a vertex of both traces and rounds to
  // the same point for each. Rounded first, the end of one trace could slip off the run of the
  // other.
  const std::uint64_t splits = routing::SplitAtJunctions(work);
  routing::QuantizedRoute snapped = routing::QuantizeRoute(work, quantum);

  SessionSnap snap;
  const std::string grid = std::to_string(quantum);
  if (exact_arcs > 0) {
    snap.notes.push_back({"SESSION_ARCS_EXACT", std::to_string(exact_arcs) +
                                                    " arc(s) with ends and centre on the session's " + grid +
                                                    " nm grid are written as arcs"});
  }
  // Nothing changed, so the route is returned as given and the two validations and two board
  // copies below are spared.
  if (snapped.points_moved == 0 && snapped.segments_dropped == 0 && chords == 0 && splits == 0) {
    snap.fits = true;
    snap.route = route;
    return snap;
  }

  const std::vector<routing::RoutingIssue> findings_before =
      FindingsWithoutOpenConnections(board, scope, validation, route);
  const std::vector<routing::RoutingIssue> findings_after =
      FindingsWithoutOpenConnections(board, scope, validation, snapped.preview);
  const std::map<std::int32_t, std::uint64_t> open_before = AirwiresWith(board, config.stackup, route);
  const std::map<std::int32_t, std::uint64_t> open_after = AirwiresWith(board, config.stackup, snapped.preview);
  // Only totals are compared, so findings and open connections the route already had do not cause
  // a refusal: 3 findings before and 3 after pass.
  if (findings_after.size() > findings_before.size() || Total(open_after) > Total(open_before)) {
    // A fresh result, so a refusal carries neither a route nor the note on exact arcs added above.
    SessionSnap refused;
    refused.new_findings = Excess(findings_after.size(), findings_before.size());
    refused.opened_connections = Excess(Total(open_after), Total(open_before));
    // More findings than before means at least one has no match, and a higher airwire total means
    // at least one net got worse, so the chosen search finds something to name. The rounded route
    // is passed because the findings' indexes point into it.
    refused.broken = refused.new_findings > 0
                         ? FirstNewFinding(board, config.stackup, snapped.preview, findings_before, findings_after)
                         : FirstPartedNet(board, open_before, open_after);
    return refused;
  }

  snap.fits = true;
  // Only the preview is moved out; the counters of `snapped` are still read for the notes below.
  snap.route = std::move(snapped.preview);
  if (splits > 0) {
    snap.notes.push_back({"SESSION_JUNCTIONS_SPLIT",
                          std::to_string(splits) +
                              " trace(s) split where another trace of their net ends on them, so KiCad joins them "
                              "at a shared vertex"});
  }
  if (chords > 0) {
    snap.notes.push_back({"SESSION_ARCS_CHAMFERED",
                          std::to_string(chords) +
                              " arc(s) no chord chain could replace within the chord error were written as the "
                              "straight chamfer between their ends"});
  }
  if (snapped.points_moved > 0) {
    snap.notes.push_back({"SESSION_QUANTIZED", std::to_string(snapped.points_moved) +
                                                   " point(s) moved to the session's " + grid + " nm grid, at most " +
                                                   std::to_string(snapped.largest_move_nm) +
                                                   " nm, and the copper judged again"});
  }
  return snap;
}

bool SessionCanHold(const Board& board, const routing::RoutingConfig& config) {
  // A step of 1 or less has nothing to round, so the costly comparison is skipped.
  if (config.output_quantum < 2) return true;
  const Board bare = BareBoard(board);
  // The board's own copper is handed over as the route on the stripped board; on the full board it
  // would be laid a second time.
  return SnapForSession(bare, ScopeOfAllNets(bare), config, BoardCopperPreview(board, config.stackup)).fits;
}

// Gives the general reason only; the particular finding or net is in the `broken` member of the
// SessionSnap.
std::string SessionRefusal(const routing::RoutingConfig& config) {
  return "the copper cannot be put on the session's " + std::to_string(config.output_quantum) +
         " nm grid without breaking a rule or parting a connection";
}

}  // namespace router::pipeline
