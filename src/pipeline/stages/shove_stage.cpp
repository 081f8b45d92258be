#include "pipeline/stages/shove_stage.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

#include "pipeline/hard_findings.h"
#include "pipeline/session_grid.h"
#include "routing/legality/pad_escape.h"
#include "routing/model/routing_control.h"
#include "routing/repair/shove.h"

namespace router::pipeline {
namespace {

constexpr std::uint64_t kPushLimit = 3;
constexpr std::uint64_t kMoveLimit = 12;

bool StillOpen(const Board& board, const Airwire& wanted) {
  return std::any_of(board.airwires.begin(), board.airwires.end(), [&](const Airwire& a) {
    return a.net == wanted.net && a.from == wanted.from && a.to == wanted.to;
  });
}

std::map<std::int32_t, std::uint64_t> OpenPerNet(const Board& board) {
  std::map<std::int32_t, std::uint64_t> open;
  for (const Airwire& airwire : board.airwires) ++open[airwire.net];
  return open;
}

std::int64_t TrackWidth(const routing::RoutingConfig& config, std::int32_t net) {
  if (net >= 1 && static_cast<std::uint64_t>(net) < config.net_rules.size() &&
      config.net_rules[static_cast<std::uint64_t>(net)].width > 0) {
    return config.net_rules[static_cast<std::uint64_t>(net)].width;
  }
  return config.trace_width;
}

// The first net, by number, with more open connections after than before.
std::string Regression(const std::map<std::int32_t, std::uint64_t>& before,
                       const std::map<std::int32_t, std::uint64_t>& after) {
  for (const auto& [net, count] : after) {
    const auto found = before.find(net);
    const std::uint64_t was = found == before.end() ? 0 : found->second;
    if (count > was) {
      return "the candidate would regress existing connectivity - net " + std::to_string(net) + " goes from " +
             std::to_string(was) + " to " + std::to_string(count) + " unresolved connection(s)";
    }
  }
  return {};
}

// Empty when no finding code occurs more often than in the baseline;
// otherwise the last finding of a code that rose, as "CODE message". Codes
// are compared one by one (as every later stage does), so a new kind of
// finding cannot be traded for the removal of another.
std::string AddedFinding(const HardFindingCountMap& baseline, const std::vector<routing::RoutingIssue>& findings) {
  const HardFindingCountMap counts = routing::CountFindingsByCode(findings);
  if (HardFindingsAdded(baseline, counts).empty()) return {};
  for (auto finding = findings.rbegin(); finding != findings.rend(); ++finding) {
    const auto was = baseline.find(finding->code);
    if (counts.at(finding->code) > (was == baseline.end() ? 0 : was->second)) {
      return finding->code + " " + finding->detail;
    }
  }
  return {};
}

struct Candidate {
  Board board;
  routing::ShoveResult shove;
  std::vector<routing::RoutingIssue> findings;
};

}  // namespace

std::vector<std::string> LayersAtAirwireEndpoint(const Board& board, const routing::RoutingStackup& stackup,
                                                 std::int32_t net, Point point) {
  std::set<std::string> found;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != net || !(board.PadBoardPosition(footprint, pad) == point)) continue;
      for (std::uint64_t index = 0; index < stackup.Count(); ++index) {
        if (index >= 256) throw std::out_of_range("routing layer index 256 exceeds 255");
        const auto layer = static_cast<routing::RoutingLayer>(index);
        if (stackup.Enabled(layer) && routing::PadOnLayer(stackup, pad, footprint, layer)) {
          found.insert(std::string(stackup.Name(layer)));
        }
      }
    }
  }
  std::vector<std::string> layers;
  for (const std::string& name : stackup.Names()) {
    if (found.count(name) != 0 && std::find(layers.begin(), layers.end(), name) == layers.end()) {
      layers.push_back(name);
    }
  }
  return layers;
}

void ShoveWhatIsLeft(CombinedRoutingResult& result, const CombinedRoutingOptions& options) {
  routing::RoutingControl* control = options.control;
  if (routing::CancelRequested(control)) return;
  result.board.RebuildDerivedData();
  result.shove_connections_before = JoinedConnections(result.connections_wanted, result.board);
  if (!options.shove) return;

  const routing::RoutingConfig& grid = result.grid.config;
  const routing::RoutingConfig shove_config = JudgingConfig(grid);
  const routing::ShoveOptions shove_options{kPushLimit, kMoveLimit, options.shove_vias};
  HardFindingCountMap baseline = HardFindingCounts(result.board, shove_config);

  std::vector<Airwire> order = result.board.airwires;
  std::stable_sort(order.begin(), order.end(), [](const Airwire& a, const Airwire& b) {
    return a.from.x != b.from.x ? a.from.x < b.from.x : a.from.y < b.from.y;
  });
  routing::PublishPhase(control, "shove");
  routing::PublishProgress(control, routing::RoutingStage::Routing, 0, order.size(), "shove");

  for (const Airwire& airwire : order) {
    if (routing::CancelRequested(control)) break;
    routing::PublishProgress(control, routing::RoutingStage::Routing, result.shove_attempt_count, order.size(),
                             "shove");
    result.board.RebuildDerivedData();
    if (!StillOpen(result.board, airwire)) continue;  // joined or changed by an earlier shove
    const std::map<std::int32_t, std::uint64_t> before = OpenPerNet(result.board);
    ++result.shove_attempt_count;

    CombinedShoveAttempt attempt;
    attempt.net = airwire.net;
    attempt.from = airwire.from;
    attempt.to = airwire.to;
    const std::vector<std::string> at_from =
        LayersAtAirwireEndpoint(result.board, shove_config.stackup, airwire.net, airwire.from);
    const std::vector<std::string> at_to =
        LayersAtAirwireEndpoint(result.board, shove_config.stackup, airwire.net, airwire.to);
    std::vector<std::string> common;
    for (const std::string& layer : at_from) {
      if (std::find(at_to.begin(), at_to.end(), layer) != at_to.end()) common.push_back(layer);
    }
    if (common.empty()) {
      attempt.refusal = "the endpoint pads have no common enabled copper layer; a via-changing shove is not implemented";
      result.shove_attempts.push_back(std::move(attempt));
      continue;
    }

    std::vector<std::string> refusals;
    bool kept = false;
    for (const std::string& layer : common) {
      if (routing::CancelRequested(control)) break;
      attempt.layers.push_back(layer);
      Candidate candidate{result.board, {}, {}};
      const routing::ShoveRequest request{airwire.net, airwire.from, airwire.to, layer,
                                          TrackWidth(shove_config, airwire.net)};
      candidate.shove = routing::ShoveRoute(candidate.board, shove_config, request, shove_options);
      if (!candidate.shove.shoved) {
        refusals.push_back(layer + ": " + candidate.shove.refusal);
        attempt.maximum_rank = std::max(attempt.maximum_rank, candidate.shove.maximum_rank);
        continue;
      }
      candidate.board.RebuildDerivedData();
      if (StillOpen(candidate.board, airwire)) {
        refusals.push_back(layer + ": the settled copper did not join the requested airwire");
        attempt.maximum_rank = std::max(attempt.maximum_rank, candidate.shove.maximum_rank);
        continue;
      }
      if (std::string regression = Regression(before, OpenPerNet(candidate.board)); !regression.empty()) {
        refusals.push_back(layer + ": " + regression);
        continue;
      }
      candidate.findings = HardFindingIssues(candidate.board, shove_config, routing::ValidationFocus{});
      if (std::string added = AddedFinding(baseline, candidate.findings); !added.empty()) {
        refusals.push_back(layer + ": the settled board fails exact validation: " + added);
        continue;
      }
      if (!SessionCanHold(candidate.board, grid)) {
        refusals.push_back(layer + ": " + SessionRefusal(grid));
        continue;
      }
      result.board = std::move(candidate.board);
      ++result.shove_placed;
      result.shove_moved_conductors += candidate.shove.conductors_moved;
      result.shove_moved_vias += candidate.shove.vias_moved;
      attempt.placed = true;
      attempt.placed_layer = layer;
      attempt.moved_conductors = candidate.shove.conductors_moved;
      attempt.moved_vias = candidate.shove.vias_moved;
      attempt.maximum_rank = candidate.shove.maximum_rank;
      baseline = routing::CountFindingsByCode(candidate.findings);
      kept = true;
      break;
    }
    if (!kept) {
      for (const std::string& refusal : refusals) {
        if (!attempt.refusal.empty()) attempt.refusal += "; ";
        attempt.refusal += refusal;
      }
    }
    result.shove_attempts.push_back(std::move(attempt));
  }

  result.board.RebuildDerivedData();
  result.connections_final = JoinedConnections(result.connections_wanted, result.board);
}

StageReport RunShoveStage(StageContext& context) {
  context.later_stages = true;
  ShoveWhatIsLeft(context.result, context.options);
  return {};
}

}  // namespace router::pipeline
