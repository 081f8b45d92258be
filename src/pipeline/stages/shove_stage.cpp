#include "pipeline/stages/shove_stage.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include "core/thread_placement.h"
#include "pipeline/hard_findings.h"
#include "pipeline/session_grid.h"
#include "routing/model/rounds_ahead.h"
#include "routing/legality/pad_escape.h"
#include "routing/model/routing_control.h"
#include "routing/repair/shove.h"
#include "scrivel/lapwatch.h"

namespace router::pipeline {
namespace {

constexpr std::uint64_t kPushLimit = 3;
constexpr std::uint64_t kMoveLimit = 12;
// How far past the try the stage takes next its helpers may begin tries, in
// tries per worker, and how many rounds they may open ahead of the stage's.
// Most shoves are refused, and a round waits on its slowest try: with one a
// worker, the helpers stood idle behind kit-dev's 0.3 s try. The deeper lead
// pays only with the rounds to match: with four rounds ahead, the chain was
// full while video's slowest tries ran, no round could open after a kept
// try, and the round the stage came to take was begun only when it got there.
constexpr std::uint64_t kShoveLeadPerWorker = 4;
constexpr std::size_t kShoveRoundsAhead = 8;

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

namespace {

// One open connection's shove, tried layer by layer on one board: what the
// stage records of it, and the board it would keep.
struct ShoveTry {
  CombinedShoveAttempt attempt;
  std::optional<Board> placed;
  std::uint64_t search_legs = 0;
  std::uint64_t moved_conductors = 0;
  std::uint64_t moved_vias = 0;
  ScopedValidationTally tally;
};

struct ShoveTerms {
  const CombinedRoutingOptions& options;
  const routing::RoutingConfig& grid;
  const routing::RoutingConfig& shove_config;
  const routing::ShoveOptions& shove_options;
};

// `round` is cancelled with the run, and when the stage no longer needs the
// try (it kept another board, or it ended): the try then stops before its
// next layer, and its shove in the search under way (see ShoveRoute). A try
// the stage takes is cut short only by the run's own stop.
ShoveTry TryShove(const Board& board, const HardFindingCountMap& baseline, const Airwire& airwire,
                  const ShoveTerms& terms, const routing::RoutingControl* round) {
  LAPWATCH_ZONE("ShoveStage.Try");
  ShoveTry result;
  CombinedShoveAttempt& attempt = result.attempt;
  attempt.net = airwire.net;
  attempt.from = airwire.from;
  attempt.to = airwire.to;
  const routing::RoutingStackup& stackup = terms.shove_config.stackup;
  const std::vector<std::string> at_from = LayersAtAirwireEndpoint(board, stackup, airwire.net, airwire.from);
  const std::vector<std::string> at_to = LayersAtAirwireEndpoint(board, stackup, airwire.net, airwire.to);
  std::vector<std::string> common;
  for (const std::string& layer : at_from) {
    if (std::find(at_to.begin(), at_to.end(), layer) != at_to.end()) common.push_back(layer);
  }
  if (common.empty()) {
    attempt.refusal = "the endpoint pads have no common enabled copper layer; a via-changing shove is not implemented";
    return result;
  }

  std::vector<std::string> refusals;
  for (const std::string& layer : common) {
    if (routing::CancelRequested(round)) break;
    attempt.layers.push_back(layer);
    Candidate candidate = [&] {
      LAPWATCH_ZONE("ShoveStage.BoardCopy");
      return Candidate{board, {}};
    }();
    const routing::ShoveRequest request{airwire.net, airwire.from, airwire.to, layer,
                                        TrackWidth(terms.shove_config, airwire.net)};
    candidate.shove = routing::ShoveRoute(candidate.board, terms.shove_config, request, terms.shove_options, round);
    result.search_legs += candidate.shove.search_legs;
    if (!candidate.shove.shoved) {
      refusals.push_back(layer + ": " + candidate.shove.refusal);
      attempt.maximum_rank = std::max(attempt.maximum_rank, candidate.shove.maximum_rank);
      continue;
    }
    if (StillOpen(candidate.board, airwire)) {
      refusals.push_back(layer + ": the settled copper did not join the requested airwire");
      attempt.maximum_rank = std::max(attempt.maximum_rank, candidate.shove.maximum_rank);
      continue;
    }
    const CandidateVerdict verdict = [&] {
      LAPWATCH_ZONE("ShoveStage.JudgeCandidate");
      return JudgeCandidate(board, baseline, candidate.board, terms.grid, terms.options, result.tally);
    }();
    if (!verdict.Kept()) {
      refusals.push_back(layer + ": " + ShoveRefusal(verdict, terms.grid));
      continue;
    }
    attempt.placed = true;
    attempt.placed_layer = layer;
    attempt.moved_conductors = result.moved_conductors = candidate.shove.conductors_moved;
    attempt.moved_vias = result.moved_vias = candidate.shove.vias_moved;
    attempt.maximum_rank = candidate.shove.maximum_rank;
    result.placed = std::move(candidate.board);
    return result;
  }
  for (const std::string& refusal : refusals) {
    if (!attempt.refusal.empty()) attempt.refusal += "; ";
    attempt.refusal += refusal;
  }
  return result;
}

}  // namespace

void ShoveWhatIsLeft(CombinedRoutingResult& result, const CombinedRoutingOptions& options) {
  LAPWATCH_ZONE("ShoveStage");
  routing::RoutingControl* control = options.control;
  if (routing::CancelRequested(control)) return;
  result.board.RebuildDerivedData();
  ShoveReport& report = result.shove.emplace();
  report.connections_before = JoinedConnections(result.connections_wanted, result.board);
  if (!options.shove) return;

  std::vector<Airwire> order = result.board.airwires;
  std::stable_sort(order.begin(), order.end(), [](const Airwire& a, const Airwire& b) {
    return a.from.x != b.from.x ? a.from.x < b.from.x : a.from.y < b.from.y;
  });
  routing::PublishPhase(control, "shove");
  routing::PublishProgress(control, routing::RoutingStage::Routing, 0, order.size(), kOpenConnections, "shove");

  const routing::RoutingConfig& grid = result.grid.config;
  const routing::RoutingConfig shove_config = JudgingConfig(grid);
  // The tries' boards differ in tracks and vias alone: the shove only moves
  // those, and only a kept shove changes the board tried on.
  routing::ShoveSearchMemo memo;
  // Cancelled once the stage takes no more tries: the searches its memo
  // would keep, which the tries dropped on the way leave running, then end
  // too, rather than hold the helpers the stage waits for.
  routing::RoutingControl done(control);
  const routing::ShoveOptions shove_options{kPushLimit, kMoveLimit, options.shove_vias, &memo, &done};
  const ShoveTerms terms{options, grid, shove_config, shove_options};
  ScopedValidationTally tally;
  // Most shoves are refused and leave the board as it was, so helpers try
  // the next open connections on the same board while this one is tried.
  const std::uint64_t workers = std::max<std::uint64_t>(CapHelperThreads(grid.net_workers), 1);

  struct Working {
    Board board;
    HardFindingCountMap baseline;
    std::shared_ptr<routing::RoutingControl> round;
  };
  using Ahead = routing::RoundsAhead<Working, ShoveTry>;
  // The round after a kept board holds the connections it leaves open.
  const auto round_on = [&](Board board, std::size_t first) {
    std::vector<std::size_t> open;
    for (std::size_t j = first; j < order.size(); ++j) {
      if (StillOpen(board, order[j])) open.push_back(j);
    }
    HardFindingCountMap baseline = BaselineCounts(board, grid, options);
    return Ahead::Round{std::make_shared<const Working>(Working{std::move(board), std::move(baseline),
                                                                std::make_shared<routing::RoutingControl>(control)}),
                        std::move(open)};
  };
  // A helper finding a shove placed opens the round after it on the board
  // the shove left (see RoundsAhead); the tries still made on a board a kept
  // one replaced are worthless and stop before their next layer or search.
  Ahead ahead(
      workers,
      [&](const Working& working, std::size_t item, std::size_t) {
        return TryShove(working.board, working.baseline, order[item], terms, working.round.get());
      },
      [&](const Working&, std::size_t item, const ShoveTry& outcome) -> std::optional<Ahead::Round> {
        if (!outcome.placed) return std::nullopt;
        return round_on(*outcome.placed, item + 1);
      },
      [](const Working& working) { working.round->Cancel(); }, kShoveLeadPerWorker * workers, kShoveRoundsAhead);
  ahead.Restart(round_on(result.board, 0));

  // With the tries timed: when the last try's outcome came, and whether the
  // next try is the first of a round.
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_outcome = Clock::now();
  bool first_of_round = true;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Airwire& airwire = order[i];
    if (routing::CancelRequested(control)) break;
    if (report.search_legs >= options.shove_search_budget) {
      result.notes.push_back("The shove spent its search budget of " + std::to_string(options.shove_search_budget) +
                             " legs after " + std::to_string(report.attempt_count) + " of " +
                             std::to_string(order.size()) + " open connection(s); the rest are left to the " +
                             (options.rip_up ? "rip-up." : "stages after it."));
      break;
    }
    // The place in the order: one joined by an earlier shove is gone past
    // untried, and the count still reaches the order's end.
    routing::PublishProgress(control, routing::RoutingStage::Routing, i, order.size(), kOpenConnections, "shove");
    if (!StillOpen(result.board, airwire)) continue;  // joined or changed by an earlier shove
    ++report.attempt_count;

    const Clock::time_point asked = options.time_trial_turns ? Clock::now() : Clock::time_point{};
    ShoveTry outcome = ahead.Take(i);
    if (options.time_trial_turns) {
      const Clock::time_point came = Clock::now();
      TimedTrialTurn turn;
      turn.stage = 2;
      turn.first = first_of_round;
      turn.searched = true;
      turn.kept = outcome.placed.has_value();
      turn.serial_s = std::chrono::duration<double>(asked - last_outcome).count();
      turn.search_s = std::chrono::duration<double>(came - asked).count();
      report.trial_turns.push_back(turn);
      last_outcome = came;
      first_of_round = turn.kept;
    }
    report.search_legs += outcome.search_legs;
    tally.checks += outcome.tally.checks;
    tally.disagreements += outcome.tally.disagreements;
    if (outcome.placed) {
      result.board = std::move(*outcome.placed);
      ++report.placed;
      report.moved_conductors += outcome.moved_conductors;
      report.moved_vias += outcome.moved_vias;
      routing::PublishJoined(control, JoinedConnections(result.connections_wanted, result.board),
                             result.connections_wanted);
      if (!ahead.Advance(i)) ahead.Restart(round_on(result.board, i + 1));
    }
    report.attempts.push_back(std::move(outcome.attempt));
  }
  ahead.Stop();
  done.Cancel();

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
