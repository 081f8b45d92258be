#pragma once

// The options that configure a combined route (which stages run and how,
// the rip-up search, validation switches, the callbacks and shared objects
// a run is given) and the result that holds what every stage did.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "pipeline/board_routing.h"
#include "pipeline/rip_up_records.h"
#include "pipeline/stage_hook_records.h"
#include "routing/escape/fine_pitch_fanout.h"
#include "routing/escape/grid_array_escape.h"
#include "routing/escape/grid_array_fanout.h"
#include "routing/escape/pad_neck_escape.h"
#include "routing/escape/plane_fanout.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/legality/package_pin_join.h"
#include "routing/model/routing_config.h"
#include "routing/topology/topological_pipeline.h"
#include "routing/tree/search_memo.h"
#include "routing/tree/trial_turns.h"
#include "rules/rule_registry.h"

namespace router::pipeline {

// The stage hooks of a run's rule scripts; shared and immutable once made.
class StageHooks;

using StageCheckpoint = std::function<void(std::string_view stage, const Board& board)>;
// What a transaction runner must honour: it answers by the deadline and
// stops waiting once cancellation is requested on `control` (which may be
// null); an input it leaves unanswered is routed here instead.
struct RunnerLimits {
  routing::RoutingControl* control = nullptr;
  std::chrono::steady_clock::time_point deadline;
  // The round the stage would ask next were the answer in `slot`, which
  // keeps a board, taken with every answer ahead of it refused: its board
  // and its questions; nullopt when there would be none. A runner that
  // answers in order may begin it before the answers ahead are in, and use
  // what it made only for a next call that asks exactly that (but for the
  // known positions, which only grow). Empty where the stage offers none.
  struct NextRound {
    Board board;
    std::vector<RipUpTransactionInput> inputs;
  };
  std::function<std::optional<NextRound>(std::size_t slot, const RipUpTransactionOutcome& keeping)> next_round;
};
using TransactionRunner = std::function<std::vector<std::optional<RipUpTransactionOutcome>>(
    const Board& board, const std::vector<RipUpTransactionInput>& inputs, const routing::RoutingConfig& config,
    const RunnerLimits& limits)>;

// Copying shares the objects behind `stage_hooks` and `rule_registry`, which
// a run only reads. The stage-plan fields (`hand_over_residue` to
// `fanout_fine_pitch`) are the parameters of "policy.stage_plan", the
// rip-up-search fields (`local_runs` to `history`, without
// `rip_up_target_net` and `rip_up_workers`) those of "policy.rip_up_search",
// under the same names. No value is validated here.
struct CombinedRoutingOptions : BoardRoutingOptions {
  bool hand_over_residue = true;
  std::uint64_t topological_iterations = 6;
  bool shove = true;
  bool shove_vias = true;
  bool optimise_length = true;
  bool rip_up_only = false;  // the board's own copper continued by the rip-up stage alone
  bool rip_up = false;
  bool fanout_poured = false;
  bool fanout_grid_arrays = false;
  bool dogbone_grid_arrays = false;
  bool escape_grid_arrays = false;
  bool fanout_fine_pitch = false;
  StageCheckpoint stage_checkpoint;  // "grid", "topological" (when kept), "rip-up" (each kept transaction)
  // A note counting the added vias by the stage that laid them; for looking
  // into via counts, since it looks at the board after every stage.
  bool via_sources = false;
  // Layers of the routed copper changed where that frees vias, once the
  // route is done (the grid stage's own `minimise_vias` does it before the
  // later stages, which then find their way round the moved copper).
  bool minimise_routed_vias = true;
  // The route optimiser on the routed copper after that; it has no deadline
  // of its own but stops at the run's cancel or deadline, and takes seconds
  // to minutes on the larger boards.
  bool optimise_routed_copper = false;
  // The via reduction's re-route trials answer a search from the ones
  // they remember where the copper it read is the same; the answer is the
  // one the search gives. On video the memo answers 11,081 of the trials'
  // 14,298 searches and takes the two via stages from 96 to 43 s; on
  // pic_programmer it saves 2 % of the route's instructions. Where most of
  // what the trials ask read changed copper it costs more than it saves
  // (interf_u: 1,054 of 2,535 answered, a second or two more).
  bool remember_via_searches = true;
  // The via stages' trial turns timed into the result's
  // `via_reduction->trial_turns` and the shove's tries into
  // `shove->trial_turns`, for the bound on what
  // searching them ahead can give those stages.
  bool time_trial_turns = false;
  bool local_runs = false;
  // A victim net with more tracks than this is not ripped whole: only its
  // runs in the way are cut and joined again after the re-route; 0 is no
  // limit. A ground net's thousand tracks re-laid and its open connections
  // failed again cost far more than the one connection a transaction wants.
  std::uint64_t whole_net_limit = 0;
  bool cut_runs = false;
  bool clear_terminals = false;
  bool path_cut = false;
  bool joint = false;
  std::uint64_t joint_nodes = 48;
  std::int32_t rip_up_target_net = 0;  // 0 is every net
  std::uint64_t blocker_rank = 1;
  std::uint64_t victim_count = 1;
  std::uint64_t queue_depth = 1;
  std::uint64_t queue_branching = 1;
  std::uint64_t queue_capacity = 1;
  std::uint64_t rip_up_workers = 0;  // 0 is automatic: up to eight
  // On one worker, each round's board copy that tries ahead would start
  // from is made and dropped, to put its cost in the rip-up time line.
  bool time_rip_up_round_copies = false;
  std::uint64_t deepening = 0;
  bool history = true;
  bool scoped_validation = true;
  bool check_scoped_validation = false;
  // A transaction's re-route at the last step of its chain stops at the end
  // of the first re-routed net left with more airwires than at the root: the
  // transaction cannot be kept then. Checking instead lets the re-route run
  // on and counts how often the stop would have fired, and how often on a
  // transaction that was not in the end refused for that net.
  bool stop_hopeless_reroutes = true;
  bool check_hopeless_reroutes = false;
  // The legs the shove stage's free-space searches may classify in all; the
  // stage stops with a note once they are spent, so it ends on any board
  // (kit-dev-coldfire spends 36 M on its 119 open connections, interf_u 9 M).
  std::uint64_t shove_search_budget = 50'000'000;
  TransactionRunner transaction_runner;  // empty answers every transaction here
  // Whether the runner is handed every member a round has left, and answers
  // them in the list's order up to the first that keeps a board (what it
  // leaves is asked again, or answered here); otherwise a round holds as
  // many members as the stage has workers, and the runner answers them all.
  bool transaction_runner_in_order = false;
  std::shared_ptr<const StageHooks> stage_hooks;
  std::shared_ptr<const rules::Registry> rule_registry;
};

// What the stages before the grid stage laid (the fanouts, the escapes and
// the package-pin joins) and what the closing clean-up took back of it;
// present once the fanout stage began.
struct FanoutReport {
  std::optional<routing::PlaneFanoutResult> plane_fanout;
  std::optional<routing::GridArrayFanoutResult> grid_array_fanout;
  std::optional<routing::GridArrayEscapeResult> grid_array_escape;
  std::optional<routing::FinePitchFanoutResult> fine_pitch_fanout;
  std::uint64_t escape_idle_dropped = 0;  // escape stubs no route used, removed
  std::optional<routing::PadNeckEscapeResult> pad_neck_escape;
  std::optional<routing::PackagePinJoinResult> package_pin_join;
};

// What the hand-off did; present once it began (`hand_over_residue` on).
struct HandOffReport {
  std::vector<std::int32_t> handed_over_nets;  // ascending, distinct, 1 and up
  std::optional<routing::TopologicalRouteResult> topological;
  std::uint64_t partition_vertices = 0;
  std::uint64_t partition_constrained = 0;
  std::uint64_t partition_unrecovered = 0;
  // The connections handed over that got no copper, by why (the classes of
  // routing::LeftConnectionReasons), in name order.
  std::vector<std::pair<std::string, std::uint64_t>> left_by_reason;
  bool kept = false;  // the hand-off's board became the route's board
};

// One shove attempt.
struct CombinedShoveAttempt {
  std::int32_t net = 0;
  Point from;
  Point to;
  std::vector<std::string> layers;  // tried, in order
  std::string placed_layer;
  bool placed = false;
  std::uint64_t moved_conductors = 0;
  std::uint64_t moved_vias = 0;
  std::uint64_t maximum_rank = 0;  // most pushes of one conductor
  std::string refusal;
};

// One turn of a via stage's re-route trials or of the shove's tries, timed
// (`time_trial_turns`).
using TimedTrialTurn = routing::TimedTrialTurn;

// What the re-route trials of the two via reduction stages (the via
// reduction and the via reduction after the search again) did, filled by
// those stages alone.
struct ViaReductionReport {
  // The two-terminal searches the trials remembered, both stages and every
  // via price together.
  routing::SearchMemoTally search_memo;
  std::vector<TimedTrialTurn> trial_turns;  // with `time_trial_turns`
  // Searched ahead and thrown away, with `time_trial_turns`: after a kept
  // trial or the end of the turns. The seconds count finished searches.
  std::uint64_t trials_thrown_away = 0;
  double trials_thrown_away_s = 0;
  double trials_join_s = 0;  // the turns' thread waited for the helpers to stop
};

// What the shove stage did; present once the shove stage began.
struct ShoveReport {
  std::uint64_t connections_before = 0;  // connections joined when the shove began
  std::uint64_t placed = 0;              // attempts that placed a route
  std::uint64_t attempt_count = 0;
  std::uint64_t moved_conductors = 0;  // of other nets
  std::uint64_t moved_vias = 0;        // of other nets
  std::uint64_t search_legs = 0;       // legs the shove's free-space searches classified
  std::vector<CombinedShoveAttempt> attempts;  // one per attempt, in order
  std::vector<TimedTrialTurn> trial_turns;     // with `time_trial_turns`
};

// What the rip-up stage did; present once the rip-up stage began (its
// tidying of the route's copper included).
struct RipUpReport {
  std::uint64_t rounds = 0;        // rounds of transactions started together
  std::uint64_t passes = 0;        // passes over the open connections
  std::uint64_t last_depth = 0;    // the queue depth of the last pass
  std::uint64_t worker_count = 0;  // workers the rip-up used
  RipUpTimeLine time_line;
  std::uint64_t speculative_used = 0;       // computed in parallel and used as computed
  std::uint64_t speculative_discarded = 0;  // discarded after an earlier one of the round was kept
  std::uint64_t searched_again = 0;         // their search met a position already reached
  // Of those whose search met one, the outcomes of a lone first step: refused
  // as repeated from the outcome itself, as a lone worker refuses them,
  // instead of being searched again.
  std::uint64_t told_repeated = 0;
  std::uint64_t cluster_answers_taken = 0;    // answered by `transaction_runner` and used
  std::uint64_t cluster_answers_refused = 0;  // answered there and refused here
  // The rounds handed to `transaction_runner`, and the wall seconds from
  // handing each out to having its answers: what a helped route waits for.
  std::uint64_t cluster_rounds = 0;
  double cluster_seconds = 0;
  std::uint64_t steps = 0;     // transaction attempts made
  std::uint64_t kept = 0;      // transactions kept
  std::uint64_t repeated = 0;  // attempts refused for reaching a position already reached
  std::uint64_t hopeless_stops = 0;
  std::uint64_t hopeless_checks = 0;        // re-routes the stop would have stopped
  std::uint64_t hopeless_check_misses = 0;  // of those, the net was not displaced in the end
  std::uint64_t hopeless_check_kept = 0;    // of those, the transaction was kept
  std::uint64_t victims_cut_again = 0;      // last steps tried again with a whole victim cut only in the way
  std::uint64_t victims_cut_kept = 0;       // of those, the tries taken
  std::vector<CombinedRipUpAttempt> attempts;  // every attempt of every merged transaction, in merge order
  std::uint64_t tidied_tracks = 0;  // tracks and arcs the rip-up stage's tidying removed
  std::uint64_t tidied_vias = 0;
  routing::SearchMemoTally search_memo;  // the two-terminal searches the transactions' runs remembered
};

// A stage's report, or an empty one where the stage did not run: what a
// reader that prints every count reads.
template <typename Report>
[[nodiscard]] const Report& ReportOr(const std::optional<Report>& report) {
  static const Report kNone{};
  return report ? *report : kNone;
}

// What one combined route did. Moved, never copied; a field no stage reached
// keeps its default.
struct CombinedRoutingResult {
  CombinedRoutingResult() = default;
  CombinedRoutingResult(const CombinedRoutingResult&) = delete;
  CombinedRoutingResult& operator=(const CombinedRoutingResult&) = delete;
  CombinedRoutingResult(CombinedRoutingResult&&) = default;
  CombinedRoutingResult& operator=(CombinedRoutingResult&&) = default;
  ~CombinedRoutingResult() = default;

  std::vector<std::pair<std::string, double>> stage_seconds;  // in the order recorded
  std::uint64_t connections_wanted = 0;  // open connections when the grid stage began
  std::uint64_t after_grid = 0;          // joined as of the grid stage
  std::uint64_t connections_final = 0;   // joined by `board`
  std::uint64_t poured_left = 0;         // open connections of poured nets their zones do not reach
  // Pad terminals with no legal way out, found on the board the grid stage
  // was given; what explains the open connections beside the counts.
  std::vector<routing::DeadTerminal> dead_terminals;
  // Candidates judged both ways (`check_scoped_validation`), by every stage
  // that judges one, and of those the ones the two judgements differed on.
  std::uint64_t scoped_validation_checks = 0;
  std::uint64_t scoped_validation_disagreements = 0;
  // The stages' reports, in plan order.
  std::optional<FanoutReport> fanout;
  BoardRoutingResult grid;  // its configuration is the one the later stages work with
  std::optional<HandOffReport> hand_off;
  std::optional<ShoveReport> shove;
  std::optional<RipUpReport> rip_up;
  // Both via reduction stages' report; present once the via minimisation ran.
  std::optional<ViaReductionReport> via_reduction;
  std::vector<HookCall> hook_calls;  // in call order
  bool optimise_length = false;
  std::vector<std::string> notes;
  Board board;
};

}  // namespace router::pipeline
