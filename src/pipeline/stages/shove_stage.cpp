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

std::int64_t TrackWidth(const routing::RoutingConfig& config, std::int32_t net) {
  if (net >= 1 && static_cast<std::uint64_t>(net) < config.net_rules.size() &&
      config.net_rules[static_cast<std::uint64_t>(net)].width > 0) {
    return config.net_rules[static_cast<std::uint64_t>(net)].width;
  }
  return config.trace_width;
}

// Why the judge refused a shoved board, in the words of a shove attempt.
std::string ShoveRefusal(const CandidateVerdict& verdict, const routing::RoutingConfig& grid) {
  switch (verdict.fault) {
    case CandidateFault::None:
      return {};
    case CandidateFault::JoinsNoMore:
      return "the settled copper did not join more connections";
    case CandidateFault::OpensAConnection:
      return "the candidate would regress existing connectivity - " + verdict.detail;
    case CandidateFault::PartsAJoin:
      return "the candidate would part the joined pads of " + verdict.detail;
    case CandidateFault::AddsFindings:
      return "the settled board fails exact validation: " + verdict.detail;
    case CandidateFault::OffSessionGrid:
      return SessionRefusal(grid);
  }
  return {};
}

struct Candidate {
  Board board;
  routing::ShoveResult shove;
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
  HardFindingCountMap baseline = BaselineCounts(result.board, grid, options);
  ScopedValidationTally tally;

  std::vector<Airwire> order = result.board.airwires;
  std::stable_sort(order.begin(), order.end(), [](const Airwire& a, const Airwire& b) {
    return a.from.x != b.from.x ? a.from.x < b.from.x : a.from.y < b.from.y;
  });
  routing::PublishPhase(control, "shove");
  routing::PublishProgress(control, routing::RoutingStage::Routing, 0, order.size(), "shove");

  for (const Airwire& airwire : order) {
    if (routing::CancelRequested(control)) break;
    if (result.shove_search_legs >= options.shove_search_budget) {
      result.notes.push_back("The shove spent its search budget of " + std::to_string(options.shove_search_budget) +
                             " legs after " + std::to_string(result.shove_attempt_count) + " of " +
                             std::to_string(order.size()) + " open connection(s); the rest are left to the rip-up.");
      break;
    }
    routing::PublishProgress(control, routing::RoutingStage::Routing, result.shove_attempt_count, order.size(),
                             "shove");
    result.board.RebuildDerivedData();
    if (!StillOpen(result.board, airwire)) continue;  // joined or changed by an earlier shove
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
      Candidate candidate{result.board, {}};
      const routing::ShoveRequest request{airwire.net, airwire.from, airwire.to, layer,
                                          TrackWidth(shove_config, airwire.net)};
      candidate.shove = routing::ShoveRoute(candidate.board, shove_config, request, shove_options);
      result.shove_search_legs += candidate.shove.search_legs;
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
      const CandidateVerdict verdict = JudgeCandidate(result.board, baseline, candidate.board, grid, options, tally);
      if (!verdict.Kept()) {
        refusals.push_back(layer + ": " + ShoveRefusal(verdict, grid));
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
      baseline = BaselineCounts(result.board, grid, options);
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
  result.scoped_validation_checks += tally.checks;
  result.scoped_validation_disagreements += tally.disagreements;
}

StageReport RunShoveStage(StageContext& context) {
  context.later_stages = true;
  ShoveWhatIsLeft(context.result, context.options);
  return {};
}

}  // namespace router::pipeline
