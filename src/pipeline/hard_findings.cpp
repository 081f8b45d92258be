/*
 * Decides whether a changed board may stand in for the one it came from. Tracks, arcs and vias are
 * taken off a copy of the board and handed to the validator as a preview, and its findings, open
 * connections aside, are counted per code. JudgeCandidate compares open connections and joined
 * pads first, then the findings, over the whole board or over the nets whose copper differs, and
 * last the session grid. No state is kept between calls; the tally belongs to the caller.
 */
#include "pipeline/hard_findings.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "pipeline/session_grid.h"
#include "routing/model/board_evaluation.h"
#include "routing/model/routing_scope.h"

namespace router::pipeline {
namespace {

// Left out of the hard findings because JudgeCandidate judges open connections itself, per net and
// by the number of airwires.
constexpr std::string_view kOpenConnection = "ROUTING_TERMINALS_DISCONNECTED";

// One copper item as compared between boards: kind, four coordinates,
// width, two more coordinates (an arc's mid point), layer name.
using ItemKey = std::tuple<int, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t,
                           std::int64_t, std::string>;
using CopperByNet = std::map<std::int32_t, std::vector<ItemKey>>;

// Equal vectors for a net mean equal copper, whatever order the board lists it in, and duplicates
// count. A track with its ends swapped gives another key, so its net is taken as changed.
CopperByNet CopperKeysByNet(const Board& board) {
  CopperByNet nets;
  for (const Track& t : board.tracks) {
    nets[t.net].emplace_back(0, t.start.x, t.start.y, t.end.x, t.end.y, t.width, 0, 0, t.layer);
  }
  for (const TrackArc& a : board.track_arcs) {
    nets[a.net].emplace_back(1, a.start.x, a.start.y, a.end.x, a.end.y, a.width, a.mid.x, a.mid.y, a.layer);
  }
  for (const Via& v : board.vias) {
    // The layer span can stay out of the key, as BoardCopperPreview runs every via from the first
    // to the last layer.
    nets[v.net].emplace_back(2, v.position.x, v.position.y, v.diameter, v.drill, 0, 0, 0, std::string());
  }
  for (auto& [net, keys] : nets) std::sort(keys.begin(), keys.end());
  return nets;
}

}  // namespace

routing::RoutingConfig JudgingConfig(const routing::RoutingConfig& grid) {
  routing::RoutingConfig config = grid;
  config.angle_policy = routing::AnglePolicy::AnyAngle;
  return config;
}

Board BareBoard(const Board& board) {
  Board bare = board;
  bare.tracks.clear();
  bare.track_arcs.clear();
  bare.vias.clear();
  // The copy still carries data derived from the copper just removed, so the rebuild has to follow
  // the three clears.
  bare.RebuildDerivedData();
  return bare;
}

routing::RoutePreview BoardCopperPreview(const Board& board, const routing::RoutingStackup& stackup) {
  routing::RoutePreview preview;
  for (const Track& track : board.tracks) {
    if (const std::optional<routing::RoutingLayer> layer = stackup.Find(track.layer)) {
      preview.segments.push_back({track.start, track.end, *layer, track.width, track.net});
    }
  }
  for (const TrackArc& arc : board.track_arcs) {
    if (const std::optional<routing::RoutingLayer> layer = stackup.Find(arc.layer)) {
      preview.arcs.push_back({arc.start, arc.mid, arc.end, *layer, arc.width, arc.net});
    }
  }
  if (!board.vias.empty()) {
    const routing::RoutingLayer back = stackup.Back();
    for (const Via& via : board.vias) {
      preview.vias.push_back({via.position, via.diameter, via.drill, via.net, stackup.Front(), back});
    }
  }
  return preview;
}

routing::RoutingScope ScopeOfAllNets(const Board& board) {
  // By number, not by name: a name is a user's handle on a net, and a board
  // may have a numbered net without one, or two nets of one name, which a
  // request by names refuses as a whole.
  routing::RoutingScope scope;
  for (const Net& net : board.nets) {
    if (net.number >= 1) scope.net_ids.push_back(net.number);
  }
  if (scope.net_ids.empty()) return routing::ResolveRoutingScope(board, {});
  // unique drops only neighbouring repeats, so the sort comes first: 3, 1, 3 becomes 1, 3.
  std::sort(scope.net_ids.begin(), scope.net_ids.end());
  scope.net_ids.erase(std::unique(scope.net_ids.begin(), scope.net_ids.end()), scope.net_ids.end());
  return scope;
}

std::vector<routing::RoutingIssue> HardFindingIssues(const Board& board, const routing::RoutingConfig& config,
                                                     const routing::ValidationFocus& focus) {
  // The copper goes in as a preview on a board without any, so each item is met once instead of as
  // board copper and preview both.
  const Board bare = BareBoard(board);
  const routing::RoutePreview preview = BoardCopperPreview(board, config.stackup);
  routing::RouteValidationReport report =
      routing::ValidateRoutePreview(bare, ScopeOfAllNets(bare), config, preview, focus);
  std::vector<routing::RoutingIssue> hard;
  hard.reserve(report.findings.size());
  for (routing::RoutingIssue& finding : report.findings) {
    if (finding.code != kOpenConnection) hard.push_back(std::move(finding));
  }
  return hard;
}

HardFindingCountMap HardFindingCounts(const Board& board, const routing::RoutingConfig& config) {
  // The default focus stands for the whole board.
  return routing::CountFindingsByCode(HardFindingIssues(board, config, routing::ValidationFocus{}));
}

HardFindingCountMap FocusedHardFindingCounts(const Board& board, const routing::RoutingConfig& config,
                                             const routing::ValidationFocus& focus) {
  return routing::CountFindingsByCode(HardFindingIssues(board, config, focus));
}

std::string HardFindingsAdded(const HardFindingCountMap& earlier, const HardFindingCountMap& later) {
  std::string text;
  for (const auto& [code, after] : later) {
    // Codes are weighed one by one and only rises are reported: going from {A: 2, B: 1} to {A: 3}
    // gives "A 2 -> 3", and the fall of B makes up for nothing.
    const auto found = earlier.find(code);
    const std::uint64_t before = found == earlier.end() ? 0 : found->second;
    if (before >= after) continue;
    if (!text.empty()) text += ", ";
    text += code + " " + std::to_string(before) + " -> " + std::to_string(after);
  }
  return text;
}

std::string HardFindingsAdded(const HardFindingCountMap& earlier, const Board& later,
                              const routing::RoutingConfig& config) {
  return HardFindingsAdded(earlier, HardFindingCounts(later, config));
}

std::string FindingsWorse(const Board& earlier, const HardFindingCountMap& earlier_counts, const Board& later,
                          const routing::RoutingConfig& config, const CombinedRoutingOptions& options,
                          std::uint64_t& checks, std::uint64_t& disagreements) {
  if (!options.scoped_validation) return HardFindingsAdded(earlier_counts, later, config);
  std::string scoped;
  const std::vector<std::int32_t> nets = NetsWithDifferentCopper(earlier, later);
  // With no net changed, `scoped` stays empty without a validation, which reads as nothing added.
  if (!nets.empty()) {
    const routing::ValidationFocus focus{nets};
    // Both boards are counted under the same focus. `earlier_counts` covers the whole board and
    // could hide a rise if set against a scoped count.
    scoped = HardFindingsAdded(FocusedHardFindingCounts(earlier, config, focus),
                               FocusedHardFindingCounts(later, config, focus));
  }
  if (options.check_scoped_validation) {
    ++checks;
    const std::string whole = HardFindingsAdded(earlier_counts, later, config);
    // Compares the verdicts, not the texts, whose numbers may differ because the scoped counts
    // cover less. The scoped text is returned even when the two disagree.
    if (scoped.empty() != whole.empty()) ++disagreements;
  }
  return scoped;
}

namespace {

// The lowest net with more open connections on `later`, as the verdict's
// detail; empty when there is none.
std::string FirstNetOpened(const Board& earlier, const Board& later) {
  const std::map<std::int32_t, std::uint64_t> before = routing::OpenPerNet(earlier);
  for (const auto& [net, count] : routing::OpenPerNet(later)) {
    const auto found = before.find(net);
    const std::uint64_t was = found == before.end() ? 0 : found->second;
    if (count > was) {
      return "net " + std::to_string(net) + " goes from " + std::to_string(was) + " to " + std::to_string(count) +
             " unresolved connection(s)";
    }
  }
  return {};
}

}  // namespace

CandidateVerdict JudgeCandidate(const Board& earlier, const HardFindingCountMap& earlier_counts, const Board& later,
                                const routing::RoutingConfig& grid, const CombinedRoutingOptions& options,
                                ScopedValidationTally& tally, CandidateGain gain) {
  // Looked at per net because a total can hide a loss: closing one connection on net 3 while
  // opening one on net 5 leaves the sum unchanged.
  if (std::string opened = FirstNetOpened(earlier, later); !opened.empty()) {
    return {CandidateFault::OpensAConnection, std::move(opened)};
  }
  const bool more_joined = later.airwires.size() < earlier.airwires.size();
  // With 5 airwires before, MoreJoined accepts 4 and refuses 5, while NoneLost accepts 5 and is
  // refused at 6 by the next line.
  if (gain == CandidateGain::MoreJoined && !more_joined) return {CandidateFault::JoinsNoMore, {}};
  if (later.airwires.size() > earlier.airwires.size()) return {CandidateFault::JoinsNoMore, {}};
  // A net may swap one join for another with its open count unchanged: pads 1 and 2 joined and 3
  // open, then 2 and 3 joined and 1 open.
  if (const std::vector<std::int32_t> parted = NetsThatLostAJoin(earlier, later); !parted.empty()) {
    return {CandidateFault::PartsAJoin, "net " + std::to_string(*std::min_element(parted.begin(), parted.end()))};
  }
  if (std::string added = FindingsWorse(earlier, earlier_counts, later, JudgingConfig(grid), options, tally.checks,
                                        tally.disagreements);
      !added.empty()) {
    return {CandidateFault::AddsFindings, std::move(added)};
  }
  if (!SessionCanHold(later, grid)) return {CandidateFault::OffSessionGrid, {}};
  return {};
}

HardFindingCountMap BaselineCounts(const Board& board, const routing::RoutingConfig& grid,
                                   const CombinedRoutingOptions& options) {
  // FindingsWorse does not read the baseline in this mode. In the others an empty map would make
  // every finding the board already had look added.
  if (options.scoped_validation && !options.check_scoped_validation) return {};
  return HardFindingCounts(board, JudgingConfig(grid));
}

std::vector<std::int32_t> NetsWithDifferentCopper(const Board& a, const Board& b) {
  const CopperByNet first = CopperKeysByNet(a);
  const CopperByNet second = CopperKeysByNet(b);
  std::vector<std::int32_t> nets;
  // This loop finds nets whose copper changed or vanished; the next one finds nets that have
  // copper only on `b`.
  for (const auto& [net, keys] : first) {
    const auto other = second.find(net);
    if (other == second.end() || other->second != keys) nets.push_back(net);
  }
  for (const auto& [net, keys] : second) {
    if (first.find(net) == first.end()) nets.push_back(net);
  }
  std::sort(nets.begin(), nets.end());
  nets.erase(std::unique(nets.begin(), nets.end()), nets.end());
  return nets;
}

}  // namespace router::pipeline
