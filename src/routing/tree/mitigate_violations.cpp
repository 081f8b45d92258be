// Violation mitigation: rip the nets that clash most, route them again, keep
// the result only when it clashes less, brings no more findings of any code
// and breaks no connection.

#include "routing/tree/mitigate_violations.h"

#include <algorithm>
#include <cstdint>
#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/board_evaluation.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {

namespace {

using OpenConnections = OpenConnectionCounts;

bool IsAClash(std::string_view code) {
  return code == "ROUTING_VIA_COLLISION" || code == "ROUTING_SEGMENT_COLLISION" ||
         code == "ROUTING_KEEPOUT_COLLISION" || code == "ROUTING_VIA_BORDER_OVERLAP" ||
         code == "ROUTING_PREVIEW_ARC_COLLISION" || code == "ROUTING_PREVIEW_DIFFERENT_NET_COLLISION";
}

// The order of the lists is what the validator's conductor references index,
// so it follows the board's own lists. Copper on a layer the stackup lacks
// cannot be judged and stays out.
RoutePreview PreviewOf(const Board& board, const RoutingStackup& stackup) {
  RoutePreview preview;
  for (const Track& track : board.tracks) {
    const std::optional<RoutingLayer> layer = stackup.Find(track.layer);
    if (!layer) continue;
    preview.segments.push_back(RouteSegment{track.start, track.end, *layer, track.width, track.net});
  }
  for (const TrackArc& arc : board.track_arcs) {
    const std::optional<RoutingLayer> layer = stackup.Find(arc.layer);
    if (!layer) continue;
    preview.arcs.push_back(RouteArc{arc.start, arc.mid, arc.end, *layer, arc.width, arc.net});
  }
  for (const Via& via : board.vias) {
    preview.vias.push_back(RouteVia{via.position, via.diameter, via.drill, via.net, stackup.Front(), stackup.Back()});
  }
  return preview;
}

void ClearCopper(Board& board) {
  board.tracks.clear();
  board.track_arcs.clear();
  board.vias.clear();
}

// The board's copper judged as a proposal for the same board without it,
// with every named net in scope.
RouteValidationReport ValidateBoardCopper(const Board& board, const RoutingConfig& config) {
  const RoutePreview preview = PreviewOf(board, config.stackup);
  std::vector<std::string_view> names;
  for (const Net& net : board.nets) {
    if (net.number != 0) names.push_back(net.name);
  }
  const RoutingScope scope = ResolveRoutingScope(board, names);
  Board bare = board;
  ClearCopper(bare);
  bare.RebuildDerivedData();
  return ValidateRoutePreview(bare, scope, config, preview);
}

std::uint64_t ClashCount(const RouteValidationReport& report) {
  return static_cast<std::uint64_t>(std::count_if(report.findings.begin(), report.findings.end(),
                                                  [](const RoutingIssue& issue) { return IsAClash(issue.code); }));
}

// The net of the preview item a finding names, or 0 when the reference lies
// past its list.
std::int32_t NetOfConductor(const RoutePreview& preview, const ConductorRef& conductor) {
  switch (conductor.kind) {
    case ConductorKind::Segment:
      return conductor.index < preview.segments.size() ? preview.segments[conductor.index].net : 0;
    case ConductorKind::Arc:
      return conductor.index < preview.arcs.size() ? preview.arcs[conductor.index].net : 0;
    case ConductorKind::Via:
      return conductor.index < preview.vias.size() ? preview.vias[conductor.index].net : 0;
  }
  return 0;
}

// Nets by clash mentions, most first, ties to the lower net number. The
// findings' structured references are read, never their detail text, where
// a bare number and one after "via " or "arc " index different lists.
std::vector<std::int32_t> NetsInClashes(const RouteValidationReport& report, const RoutePreview& preview) {
  std::map<std::int32_t, std::uint64_t> mentions;
  for (const RoutingIssue& finding : report.findings) {
    if (!IsAClash(finding.code)) continue;
    for (const ConductorRef& conductor : finding.conductors) {
      const std::int32_t net = NetOfConductor(preview, conductor);
      if (net > 0) ++mentions[net];
    }
  }
  std::vector<std::pair<std::int32_t, std::uint64_t>> ranked(mentions.begin(), mentions.end());
  // Net numbers are distinct map keys, so the order is total.
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::vector<std::int32_t> nets;
  nets.reserve(ranked.size());
  for (const auto& entry : ranked) nets.push_back(entry.first);
  return nets;
}

void RemoveNetCopper(Board& board, const std::set<std::int32_t>& nets) {
  const auto ripped = [&nets](const auto& item) { return nets.count(item.net) != 0; };
  board.tracks.erase(std::remove_if(board.tracks.begin(), board.tracks.end(), ripped), board.tracks.end());
  board.track_arcs.erase(std::remove_if(board.track_arcs.begin(), board.track_arcs.end(), ripped),
                         board.track_arcs.end());
  board.vias.erase(std::remove_if(board.vias.begin(), board.vias.end(), ripped), board.vias.end());
}

// True when some net has more airwires on the candidate than on the current
// board; airwires that fall or vanish are fine.
bool LosesConnection(const OpenConnections& candidate, const OpenConnections& current) {
  for (const auto& [net, count] : candidate) {
    const auto found = current.find(net);
    const std::uint64_t before = found == current.end() ? 0 : found->second;
    if (count > before) return true;
  }
  return false;
}

std::string PassPrefix(std::uint64_t pass) { return "pass " + std::to_string(pass) + ": "; }

// One attempt of a pass: rips `nets`, routes them again and either moves the
// candidate into `board` (true) or adds a note (false). A candidate is kept
// only when it loses no connection, clashes less and, by the judge every
// stage that keeps changed copper shares, brings no more findings of any
// code than `findings_before`, the board's: fewer clashes bought with a new
// hole-to-hole finding, or with one clash code down and another up, is no
// better board.
bool TryAttempt(Board& board, const RoutingConfig& config, std::uint64_t pass, const std::vector<std::int32_t>& nets,
                std::uint64_t clashes_before, const FindingCounts& findings_before, MitigationResult& result) {
  ++result.attempts;
  const std::set<std::int32_t> ripped_nets(nets.begin(), nets.end());

  Board ripped = board;
  RemoveNetCopper(ripped, ripped_nets);
  ripped.RebuildDerivedData();

  std::vector<std::string_view> names;
  for (const Net& net : ripped.nets) {
    if (ripped_nets.count(net.number) != 0) names.push_back(net.name);
  }
  const RoutingScope scope = ResolveRoutingScope(ripped, names);
  if (!scope.Valid()) {
    result.notes.push_back(PassPrefix(pass) + "the ripped nets do not resolve to a scope");
    return false;
  }

  // Routed once among the other nets' copper and once with every track
  // gone, which may free a path the old tracks were blocking.
  MazeRouteResult first = RouteSelectedNets(ripped, scope, config);
  Board bare = ripped;
  bare.tracks.clear();
  bare.track_arcs.clear();
  bare.RebuildDerivedData();
  MazeRouteResult second = RouteSelectedNets(bare, scope, config);
  const RoutePreview& chosen =
      second.preview.segments.size() > first.preview.segments.size() ? second.preview : first.preview;

  Board candidate = std::move(ripped);
  LayPreview(candidate, chosen, config.stackup);
  candidate.RebuildDerivedData();

  const RouteValidationReport judged = ValidateBoardCopper(candidate, config);
  const std::uint64_t clashes_after = ClashCount(judged);
  const bool lost = LosesConnection(OpenPerNet(candidate), OpenPerNet(board));
  const std::optional<RaisedFindingCount> raised =
      FirstRaisedFindingCount(findings_before, CountFindingsByCode(judged.findings));
  if (!lost && clashes_after < clashes_before && !raised) {
    board = std::move(candidate);
    ++result.kept;
    return true;
  }
  std::string note = PassPrefix(pass) + "relaying " + std::to_string(nets.size()) + " net(s) took clashes " +
                     std::to_string(clashes_before) + " to " + std::to_string(clashes_after);
  if (lost) note += " and lost a connection";
  // Fewer clashes refused for another code alone says which code grew.
  if (raised && !lost && clashes_after < clashes_before) {
    note += " but added " + std::to_string(raised->added) + " x " + raised->code;
  }
  note += "; discarded";
  result.notes.push_back(std::move(note));
  return false;
}

}  // namespace

MitigationResult MitigateViolations(Board& board, const RoutingConfig& config, const MitigationOptions& options) {
  MitigationResult result;
  board.RebuildDerivedData();
  result.violations_before = ClashCount(ValidateBoardCopper(board, config));
  result.connections_open_before = board.airwires.size();

  for (std::uint64_t pass = 0; pass < options.passes; ++pass) {
    const RouteValidationReport report = ValidateBoardCopper(board, config);
    const std::uint64_t clashes = ClashCount(report);
    if (clashes == 0) break;
    const FindingCounts findings = CountFindingsByCode(report.findings);
    const std::vector<std::int32_t> ranking = NetsInClashes(report, PreviewOf(board, config.stackup));
    if (ranking.empty()) {
      result.notes.push_back(PassPrefix(pass) + "the findings name no conductor this pass can move");
      break;
    }
    bool committed = false;
    for (std::size_t start = 0; start < ranking.size() && !committed; ++start) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(options.nets_per_attempt, ranking.size() - start));
      const std::vector<std::int32_t> nets(ranking.begin() + static_cast<std::ptrdiff_t>(start),
                                           ranking.begin() + static_cast<std::ptrdiff_t>(start + count));
      committed = TryAttempt(board, config, pass, nets, clashes, findings, result);
    }
    if (!committed) {
      result.notes.push_back(PassPrefix(pass) + "nothing improved the board");
      break;
    }
  }

  board.RebuildDerivedData();
  result.violations_after = ClashCount(ValidateBoardCopper(board, config));
  result.connections_open_after = board.airwires.size();
  return result;
}

}  // namespace router::routing
