// Routes one KiCad board on the one road (RouteBoardFile, RouteBoard) under its own project rules
// and writes the copper the route adds as a routed copy, printing the stage
// seconds, the connection counts and the route's notes as `key: value`
// lines. For looking at one combined route and profiling it.
//
//   combined_route_copy BOARD.kicad_pcb COPY.kicad_pcb [rip-up] [WORD...]
//
// Further words: "deadline=SECONDS" stops the route then and writes the best
// board it has; "no-hand-off", "no-shove" switch those stages off;
// "fanouts" switches on the grid-array fanouts and escapes, the fine-pitch
// fanouts and the plane fanouts; "workers=N" sets the net workers;
// "via-sources" notes the stage that laid each via; "minimise-vias" and
// "no-minimise-vias" switch the via minimisation after the grid stage;
// "via-cost=NM" sets the via cost; "no-routed-via-minimisation" leaves out
// the via minimisation after the route, "no-via-memo" has its trials
// search again where they could answer from the searches they asked
// before (the default answers from them), "optimise-routed" adds the route optimiser
// after it; "optimise" runs the route optimiser on
// the routed copper afterwards and prints what each operator applied and
// refused (the copy written is the combined route's); "attempts" prints
// every rip-up attempt; "expansions=N" sets
// the grid search's expansion budget, "retry-multiple=N" lets a branch that
// spent it search once more with N times the budget; "blocker-rank=N"
// makes the rip-up rip each connection's N-th blocker; "open-detail"
// prints the dead terminals in words and routes each net still open again
// alone, printing what that search says of each open connection;
// "grid-step=NM" sets the grid step, which otherwise comes from the
// board's packages; "profile=FILE" records the engine's timers during the
// route and writes their report to FILE; "no-hopeless-stop" lets every
// rip-up re-route run to its end, "check-hopeless-stop" too while counting
// the re-routes the stop would have stopped; "reserve-last-exits" reserves
// the last exits of other nets' pads and "broad-phase" lends the legality
// checks the CPU broad phase, as the settings' defaults do: with
// "grid-step=500000" and "minimise-vias" too, the grid stage searches as
// the verb's does.
// "bound" prints the rip-up's time line: with rip-up-workers=1, the chain
// of its rounds and what any number of workers (and each of a few) could
// make of the stage; on more, what the tries ahead became. "via-bound"
// times the via stages' trial turns and the shove's tries and prints, from a
// one-worker run, what searching them ahead could give each stage.

#include <algorithm>
#include <charconv>
#include <fstream>
#include <chrono>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/broad_phase.h"
#include "kicad/kicad_reader.h"
#include "app/records/board_file_route.h"
#include "pipeline/hard_findings.h"
#include "pipeline/open_connections.h"
#include "pipeline/stages/rip_up_stage.h"
#include "pipeline/stages/via_reduction_stage.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/model/tree_policy.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/tree/maze_tree_result.h"
#include "scrivel/lapwatch.h"

namespace {

bool ParseCount(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

void PrintTally(const char* name, const router::routing::RefusalTally& tally) {
  for (const auto& [code, count] : tally) std::cout << name << ": " << code << " " << count << "\n";
}

// The optimiser on the copper the route added, the input board its fixed copper.
void PrintOptimisation(const router::app::BoardFileRoute& request,
                       const router::app::BoardFileRouteResult& routed) {
  using namespace router;
  if (!routed.routed.route.grid.Routed()) return;
  const Board board = kicad::KicadReader{}.Read(request.board);
  routing::RouteOptimisationPolicy policy;
  policy.allow_incomplete = true;
  const routing::RouteOptimisationResult result = routing::OptimiseRoute(
      board, pipeline::ScopeOfAllNets(board), pipeline::JudgingConfig(routed.routed.route.grid.config),
      routed.routed.added.preview, policy);
  std::cout << "optimise_admission: " << routing::OptimisationAdmissionName(result.admission) << "\n"
            << "optimise_refusal: " << result.refusal << "\n"
            << "optimise_vias: " << result.before.vias << " -> " << result.after.vias << "\n"
            << "optimise_length_nm: " << result.before.length_lower_nm << " -> " << result.after.length_lower_nm << "\n"
            << "optimise_rounds: " << result.rounds << "\n"
            << "optimise_kept: " << result.accepted << " of " << result.evaluated << " (invalid " << result.invalid
            << ", not better " << result.not_better << ", vias for length " << result.vias_for_length << ")\n"
            << "optimise_duplicate_vias_removed: " << result.duplicate_vias_removed << "\n"
            << "optimise_idle_pieces_removed: " << result.idle_pieces_removed << "\n"
            << "optimise_layer_excursions: " << result.layer_excursions_collapsed << " of "
            << result.layer_excursions_evaluated << "\n"
            << "optimise_via_cluster_flips: " << result.via_cluster_flips_applied << " of "
            << result.via_cluster_flips_evaluated << "\n"
            << "optimise_via_spreads: " << result.close_via_pairs_spread << " of " << result.via_spreads_evaluated
            << "\n"
            << "optimise_relays: " << result.relays_applied << " of " << result.relays_proposed << "\n"
            << "optimise_rejoins: " << result.rejoins_applied << " of " << result.rejoins_proposed << " ("
            << result.rejoin_searches << " searches)\n"
            << "optimise_ms: " << result.runtime_ns / 1000000 << "\n";
  routing::RefusalTally findings;
  for (const routing::RoutingIssue& finding : result.input_findings) ++findings[finding.code];
  PrintTally("optimise_input_finding", findings);
  PrintTally("optimise_rejection", result.rejections);
  PrintTally("optimise_relay_refusal", result.relay_refusals);
  PrintTally("optimise_rejoin_refusal", result.rejoin_refusals);
  PrintTally("optimise_spread_refusal", result.via_spread_refusals);
}

std::string NetName(const router::Board& board, std::int32_t net) {
  for (const router::Net& n : board.nets) {
    if (n.number == net) return n.name;
  }
  return std::to_string(net);
}

// One line per rip-up attempt, in merge order: the net it wanted, the nets
// it ripped, and what became of it.
void PrintAttempts(const router::pipeline::CombinedRoutingResult& result) {
  const router::pipeline::RipUpReport& rip_up = router::pipeline::ReportOr(result.rip_up);
  for (const router::pipeline::CombinedRipUpAttempt& attempt : rip_up.attempts) {
    std::cout << "attempt: " << NetName(result.board, attempt.wanted_net) << " depth " << attempt.depth << " ripping";
    for (const std::int32_t net : attempt.blocker_nets) std::cout << " " << NetName(result.board, net);
    std::cout << " open " << attempt.open_before << " -> " << attempt.open_after << ": "
              << (attempt.accepted ? "kept" : attempt.refusal) << "\n";
  }
}

// Each net still open, routed again alone by the grid search: on the final
// board, on it with sixteen times the expansion budget, and on the input
// board with none of the route's copper. One line per open connection and
// board: its pads and the search's code ("joined" when that search joined
// it), which tells a budget, a blocking copper and an unreachable pad apart.
void PrintOpenDetail(const router::app::BoardFileRoute& request,
                     const router::pipeline::CombinedRoutingResult& result) {
  using namespace router;
  Board input = kicad::KicadReader{}.Read(request.board);
  input.RebuildDerivedData();
  const routing::RoutingConfig& config = result.grid.config;
  routing::RoutingConfig wide = config;
  wide.maximum_expansions *= 16;
  const auto codes = [](const Board& board, const routing::RoutingConfig& on, std::int32_t net) {
    routing::TreeRoutingPolicy policy;
    policy.net_ids = {net};
    const routing::MazeTreeRouteResult alone =
        routing::RouteAllNetTrees(board, on, policy, routing::RoutingTraceContext{}, nullptr);
    return routing::DiagnoseUnrouted(board, alone, on, 0).connections;
  };
  const std::vector<routing::UnroutedConnection> open =
      routing::DiagnoseBoardAirwires(result.board, config, 0).connections;
  std::vector<std::int32_t> nets;
  for (const routing::UnroutedConnection& c : open) {
    if (std::find(nets.begin(), nets.end(), c.net_id) == nets.end()) nets.push_back(c.net_id);
  }
  for (const routing::DeadTerminal& terminal : result.dead_terminals) {
    std::cout << "open_dead_terminal: " << routing::DescribeDeadTerminal(terminal) << "\n";
  }
  for (const std::int32_t net : nets) {
    const std::pair<const char*, std::vector<routing::UnroutedConnection>> runs[] = {
        {"final", codes(result.board, config, net)},
        {"final_x16", codes(result.board, wide, net)},
        {"input", codes(input, config, net)}};
    for (const routing::UnroutedConnection& c : open) {
      if (c.net_id != net) continue;
      std::cout << "open_detail: " << c.net_name << " " << c.from_pad << " -> " << c.to_pad << " ("
                << c.length_nm / 1000 << " um)";
      for (const auto& [name, refused] : runs) {
        std::string code = "joined";
        for (const routing::UnroutedConnection& r : refused) {
          if ((r.from == c.from && r.to == c.to) || (r.from == c.to && r.to == c.from)) code = r.code;
        }
        // The search's own pairs of ends may differ from the airwire's.
        if (code == "joined" && !refused.empty()) code = "open:" + refused.front().code;
        std::cout << " " << name << "=" << code;
      }
      std::cout << "\n";
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace router;
  const char* usage =
      "usage: combined_route_copy BOARD.kicad_pcb COPY.kicad_pcb [rip-up] [deadline=SECONDS] [no-hand-off] "
      "[no-shove] [fanouts] [workers=N] [rip-up-workers=N] [whole-net-limit=N] [grid-step=NM] [expansions=N] [retry-multiple=N] [local-runs] [blocker-rank=N] [via-sources] [attempts] [open-detail] "
      "[minimise-vias|no-minimise-vias] [via-cost=NM] [no-routed-via-minimisation] [via-memo|no-via-memo] [optimise-routed] [optimise] "
      "[reserve-last-exits] [broad-phase] [profile=FILE] [bound] [via-bound]\n";
  if (argc < 3) {
    std::cerr << usage;
    return 2;
  }
  app::BoardFileRoute request{argv[1], argv[2], {}, {}};
  bool rip_up = false, hand_off = true, shove = true, fanouts = false, via_sources = false, optimise = false;
  int minimise_vias = -1;
  bool routed_vias = true, optimise_routed = false;
  int via_memo = -1;  // -1 the route's default, 0 off, 1 on
  bool via_bound = false;
  std::int64_t via_cost = 0;
  std::uint64_t workers = 0, rip_up_workers = 0, whole_net_limit = 0, expansions = 0, retry_multiple = 0;
  std::uint64_t grid_step = 0;
  std::uint64_t deepening = 0, victims = 0, queue_depth = 0, branching = 0, capacity = 0, blocker_rank = 0;
  bool local_runs = false, attempts = false, open_detail = false, bound = false;
  bool reserve_last_exits = false;
  std::unique_ptr<compute::BroadPhaseBackend> broad_phase;
  int hopeless = 1;  // 0 no stop, 1 stop, 2 check only
  std::string profile;
  for (int i = 3; i < argc; ++i) {
    const std::string_view word = argv[i];
    std::uint64_t value = 0;
    if (word == "rip-up") {
      rip_up = true;
    } else if (word == "no-hand-off") {
      hand_off = false;
    } else if (word == "no-shove") {
      shove = false;
    } else if (word == "fanouts") {
      fanouts = true;
    } else if (word == "via-sources") {
      via_sources = true;
    } else if (word == "no-routed-via-minimisation") {
      routed_vias = false;
    } else if (word == "via-memo" || word == "no-via-memo") {
      via_memo = word == "via-memo" ? 1 : 0;
    } else if (word == "via-bound") {
      via_bound = true;
    } else if (word == "optimise") {
      optimise = true;
    } else if (word == "optimise-routed") {
      optimise_routed = true;
    } else if (word == "minimise-vias" || word == "no-minimise-vias") {
      minimise_vias = word == "minimise-vias" ? 1 : 0;
    } else if (word.starts_with("via-cost=") && ParseCount(word.substr(9), value)) {
      via_cost = static_cast<std::int64_t>(value);
    } else if (word.starts_with("deadline=") && ParseCount(word.substr(9), value)) {
      request.deadline = std::chrono::seconds(value);
    } else if (word.starts_with("workers=") && ParseCount(word.substr(8), value)) {
      workers = value;
    } else if (word.starts_with("rip-up-workers=") && ParseCount(word.substr(15), value)) {
      rip_up_workers = value;
    } else if (word.starts_with("whole-net-limit=") && ParseCount(word.substr(16), value)) {
      whole_net_limit = value;
    } else if (word.starts_with("grid-step=") && ParseCount(word.substr(10), value)) {
      grid_step = value;
    } else if (word.starts_with("expansions=") && ParseCount(word.substr(11), value)) {
      expansions = value;
    } else if (word.starts_with("retry-multiple=") && ParseCount(word.substr(15), value)) {
      retry_multiple = value;
    } else if (word.starts_with("deepening=") && ParseCount(word.substr(10), value)) {
      deepening = value;
    } else if (word.starts_with("blocker-rank=") && ParseCount(word.substr(13), value)) {
      blocker_rank = value;
    } else if (word.starts_with("victims=") && ParseCount(word.substr(8), value)) {
      victims = value;
    } else if (word.starts_with("queue-depth=") && ParseCount(word.substr(12), value)) {
      queue_depth = value;
    } else if (word.starts_with("branching=") && ParseCount(word.substr(10), value)) {
      branching = value;
    } else if (word.starts_with("capacity=") && ParseCount(word.substr(9), value)) {
      capacity = value;
    } else if (word == "attempts") {
      attempts = true;
    } else if (word == "bound") {
      // The rip-up's time line and, from one worker, what any number could give it.
      bound = true;
    } else if (word == "open-detail") {
      open_detail = true;
    } else if (word.starts_with("profile=") && word.size() > 8) {
      profile = word.substr(8);
    } else if (word == "reserve-last-exits") {
      reserve_last_exits = true;
    } else if (word == "broad-phase") {
      broad_phase = compute::MakeCpuBroadPhase(0);
    } else if (word == "local-runs") {
      local_runs = true;
    } else if (word == "no-hopeless-stop") {
      hopeless = 0;
    } else if (word == "check-hopeless-stop") {
      hopeless = 2;
    } else {
      std::cerr << "unknown word " << word << "\n" << usage;
      return 2;
    }
  }
  request.adjust = [&](pipeline::CombinedRoutingOptions& options) {
    options.rip_up = rip_up;
    options.stop_hopeless_reroutes = hopeless == 1;
    options.check_hopeless_reroutes = hopeless == 2;
    options.hand_over_residue = hand_off;
    options.shove = shove;
    if (fanouts) {
      options.fanout_grid_arrays = options.escape_grid_arrays = options.fanout_fine_pitch = true;
      options.fanout_poured = true;
    }
    if (workers != 0) options.net_workers = static_cast<std::int64_t>(workers);
    if (rip_up_workers != 0) options.rip_up_workers = rip_up_workers;
    if (whole_net_limit != 0) options.whole_net_limit = whole_net_limit;
    if (local_runs) options.local_runs = true;
    if (deepening != 0) options.deepening = deepening;
    if (victims != 0) options.victim_count = victims;
    if (blocker_rank != 0) options.blocker_rank = blocker_rank;
    if (queue_depth != 0) options.queue_depth = queue_depth;
    if (branching != 0) options.queue_branching = branching;
    if (capacity != 0) options.queue_capacity = capacity;
    if (grid_step != 0) options.grid_step_nm = static_cast<std::int64_t>(grid_step);
    if (expansions != 0) options.maximum_expansions = static_cast<std::int64_t>(expansions);
    if (retry_multiple != 0) options.retry_multiple = static_cast<std::int64_t>(retry_multiple);
    options.via_sources = via_sources;
    options.time_rip_up_round_copies = bound;
    if (reserve_last_exits) options.reserve_last_exits = true;
    if (broad_phase) options.broad_phase = broad_phase.get();
    options.minimise_routed_vias = routed_vias;
    options.optimise_routed_copper = optimise_routed;
    if (via_memo >= 0) options.remember_via_searches = via_memo == 1;
    options.time_trial_turns = via_bound;
    if (minimise_vias >= 0) options.minimise_vias = minimise_vias == 1;
    if (via_cost > 0) options.via_cost_nm = via_cost;
  };
  try {
    if (!profile.empty()) lapwatch::setRecording(true);
    const app::BoardFileRouteResult routed = app::RouteBoardFile(request);
    if (!profile.empty()) {
      lapwatch::setRecording(false);
      std::ofstream out(profile);
      if (!lapwatch::printText(out) || !out) std::cerr << "profile not written: " << profile << "\n";
    }
    const pipeline::CombinedRoutingResult& result = routed.routed.route;
    const pipeline::RipUpReport& rip_up = pipeline::ReportOr(result.rip_up);
    const pipeline::ShoveReport& shove_report = pipeline::ReportOr(result.shove);
    for (const auto& [stage, seconds] : result.stage_seconds) std::cout << "seconds_" << stage << ": " << seconds << "\n";
    std::cout << "wall_s: " << routed.wall_s << "\n"
              << "stopped: " << (routed.stopped ? "yes" : "no") << "\n"
              << "grid_step_nm: " << result.grid.config.grid_step << "\n"
              << "connections_wanted: " << result.connections_wanted << "\n"
              << "after_grid: " << result.after_grid << "\n"
              << "handed_over_nets: " << pipeline::ReportOr(result.hand_off).handed_over_nets.size() << "\n"
              << "connections_final: " << result.connections_final << "\n"
              << "vias: " << routed.routed.added.preview.vias.size() << "\n"
              << "rip_up_kept: " << rip_up.kept << "/" << rip_up.steps << "\n"
              << "rip_up_rounds: " << rip_up.rounds << " on " << rip_up.worker_count
              << " worker(s), speculative used " << rip_up.speculative_used << ", discarded "
              << rip_up.speculative_discarded << ", searched again " << rip_up.searched_again
              << ", refused as repeated without a search " << rip_up.told_repeated << "\n";
    if (bound) {
      const pipeline::RipUpTimeLine& line = rip_up.time_line;
      const pipeline::RipUpChainBound chain = pipeline::BoundOfTimeLine(line);
      std::cout << "rip_up_bound: stage " << chain.stage_seconds << " s, " << chain.tries << " tries in "
                << chain.tries_seconds << " s, serial " << chain.serial_seconds << " s, chain " << chain.chain_seconds
                << " s over " << chain.rounds << " rounds (kept tries " << chain.kept_seconds << " s, overlapped "
                << chain.overlapped_seconds << " s), bound " << chain.bound_seconds << " s, " << chain.speed_up << "x\n"
                << "rip_up_round_copies: " << line.round_copies << " in " << line.round_copy_seconds << " s"
                << (line.copies_only_timed ? " (timed only)" : "") << "\n"
                << "rip_up_tries_ahead: own " << line.ahead.own << ", ready " << line.ahead.ready << ", waited "
                << line.ahead.waited << " for " << line.ahead.wait_seconds << " s; finished stale " << line.ahead.stale
                << " in " << line.ahead.stale_seconds << " s, " << line.ahead.stale_late_seconds << " s of them late\n"
                << "rip_up_bound_on:";
      for (const std::uint64_t workers : {1u, 2u, 4u, 8u, 12u, 16u, 32u}) {
        std::cout << " " << workers << " " << pipeline::BoundOfTimeLine(line, workers).bound_seconds << " s;";
      }
      std::cout << "\n";
    }
    std::cout << "rip_up_hopeless: " << rip_up.hopeless_stops << " stopped; checked "
              << rip_up.hopeless_checks << ", not displaced " << rip_up.hopeless_check_misses
              << ", kept " << rip_up.hopeless_check_kept << "; victims cut again " << rip_up.victims_cut_again
              << ", taken " << rip_up.victims_cut_kept << "\n"
              << "shove: " << shove_report.placed << " placed of " << shove_report.attempt_count << " tried, "
              << shove_report.search_legs << " search legs\n";
    const routing::SearchMemoTally& memo = rip_up.search_memo;
    std::cout << "rip_up_search_memo: asked " << memo.asked << ", answered " << memo.answered << ", copper changed "
              << memo.copper_changed << ", no entry " << memo.no_entry << ", not recordable " << memo.not_recordable
              << ", kept " << memo.kept << ", too wide " << memo.too_wide << ", dropped " << memo.dropped
              << ", saved " << memo.saved_s << " s\n";
    // Both via stages' report; zeros where the via minimisation did not run.
    const pipeline::ViaReductionReport via_report = result.via_reduction.value_or(pipeline::ViaReductionReport{});
    const routing::SearchMemoTally& via_memo_tally = via_report.search_memo;
    std::cout << "via_search_memo: asked " << via_memo_tally.asked << ", answered " << via_memo_tally.answered
              << ", copper changed " << via_memo_tally.copper_changed << ", no entry " << via_memo_tally.no_entry
              << ", not recordable " << via_memo_tally.not_recordable << ", kept " << via_memo_tally.kept
              << ", too wide " << via_memo_tally.too_wide << ", dropped " << via_memo_tally.dropped << ", saved "
              << via_memo_tally.saved_s << " s\n";
    // "via-bound": what searching the via trials ahead could give each via
    // stage, from this run's turns (timed on one worker, they bound any
    // number), and how this run's turns waited and threw searches away.
    for (const auto& [stage, name] : {std::pair<std::uint8_t, const char*>{0, "vias"}, {1, "searched_vias"}}) {
      if (!via_bound) break;
      double stage_s = 0;
      for (const auto& [timer, seconds] : result.stage_seconds) {
        if (timer == name) stage_s = seconds;
      }
      const routing::ViaTurnBound any = routing::BoundViaTurns(via_report.trial_turns, stage, stage_s, 0);
      const routing::ViaTurnBound sixteen = routing::BoundViaTurns(via_report.trial_turns, stage, stage_s, 16);
      double waited_s = 0;
      std::uint64_t ahead = 0;
      for (const pipeline::TimedTrialTurn& turn : via_report.trial_turns) {
        if (turn.stage != stage) continue;
        waited_s += turn.wait_s;
        ahead += turn.searched_ahead ? 1 : 0;
      }
      const auto ratio = [&](double chain_s) { return chain_s > 0 ? stage_s / chain_s : 0.0; };
      std::cout << "via_bound: " << name << " " << any.turns << " turns (" << any.searched << " searched, "
                << any.kept << " kept) in " << any.runs << " runs, stage " << stage_s << " s = serial "
                << any.serial_s << " s + searches " << any.search_s << " s; chain " << any.chain_s << " s ("
                << ratio(any.chain_s) << "x) on any workers, " << sixteen.chain_s << " s ("
                << ratio(sixteen.chain_s) << "x) on 16\n"
                << "via_ahead: " << name << " " << ahead << " searched ahead, waited " << waited_s << " s\n";
    }
    for (const pipeline::TimedTrialTurn& turn : via_report.trial_turns) {
      if (!via_bound) break;
      std::cout << "via_turn: " << (turn.stage == 0 ? "vias" : "searched_vias") << (turn.first ? " first" : "")
                << (turn.searched ? (turn.searched_ahead ? " ahead" : " here") : " memory") << (turn.kept ? " kept" : "")
                << " serial " << turn.serial_s << " search " << turn.search_s << " cpu " << turn.search_cpu_s
                << " wait " << turn.wait_s << "\n";
    }
    if (via_bound) {
      double shove_s = 0;
      for (const auto& [timer, seconds] : result.stage_seconds) {
        if (timer == "shove") shove_s = seconds;
      }
      const routing::ViaTurnBound shove = routing::BoundViaTurns(shove_report.trial_turns, 2, shove_s, 0);
      std::cout << "shove_bound: " << shove.turns << " tries (" << shove.kept << " placed), stage " << shove_s
                << " s = serial " << shove.serial_s << " s + tries " << shove.search_s << " s; chain "
                << shove.chain_s << " s (" << (shove.chain_s > 0 ? shove_s / shove.chain_s : 0.0)
                << "x) on any workers\n";
      std::cout << "via_ahead: thrown away " << via_report.trials_thrown_away << " searched trials, "
                << via_report.trials_thrown_away_s << " s; waited " << via_report.trials_join_s
                << " s for the helpers to stop\n";
    }
    if (const routing::MazeTreeRouteResult* grid = result.grid.Selected(); grid && grid->search_ahead_helpers > 0) {
      std::cout << "grid_search_ahead: " << grid->search_ahead_helpers << " helper(s), asked "
                << grid->speculative_asked << ", used " << grid->net_rounds_used << " (raced "
                << grid->speculative_raced << "), thrown away " << grid->net_rounds_recomputed << ", expansions used "
                << grid->speculative_expansions_kept << ", thrown away " << grid->speculative_expansions_discarded
                << ", own search s " << grid->own_search_seconds << "; nets routed ahead " << grid->nets_routed_ahead
                << ", answers from them " << grid->answers_from_nets_routed_ahead << "\n";
      const char* kinds[] = {"unplanned", "not started", "overtaken", "under way on older copper", "raced"};
      for (std::size_t k = 0; k < grid->own_searches.size(); ++k) {
        std::cout << "grid_own_search: " << kinds[k] << " " << grid->own_searches[k] << " in "
                  << grid->own_search_kind_seconds[k] << " s\n";
      }
    }
    if (const routing::MazeTreeRouteResult* grid = result.grid.Selected()) {
      std::cout << "grid_routing_thread: routing nets " << grid->route_nets_seconds << " s (processor "
                << grid->route_nets_cpu_seconds << " s, preempted " << grid->route_nets_preemptions
                << " times), planning " << grid->plan_seconds << " s, board copies "
                << grid->snapshots << " in " << grid->snapshot_seconds << " s; thrown away: stopped "
                << grid->thrown_away_by[0] << ", overtaken " << grid->thrown_away_by[1] << ", never asked "
                << grid->thrown_away_by[2] << "; searched here " << grid->searched_here.searches << " in "
                << grid->searched_here.seconds << " s, " << grid->searched_here.expansions
                << " expansions; waits: lock " << grid->lock_wait_seconds << " s, copy " << grid->copy_wait_seconds
                << " s, stop " << grid->stop_seconds << " s; copier " << grid->copier_seconds << " s, "
                << grid->copies_dropped << " dropped\n";
    }
    if (const auto& comparison = result.grid.comparison; comparison && comparison->vias_before > 0) {
      std::cout << "grid_via_minimisation: " << comparison->vias_before << " -> " << comparison->vias_after
                << (comparison->via_refusal.empty() ? "" : " (" + comparison->via_refusal + ")") << "\n";
    }
    for (const std::string& note : result.notes) std::cout << "note: " << note << "\n";
    if (result.grid.Routed()) {
      for (const std::string& line : pipeline::OpenConnectionLines(pipeline::ReportOpenConnections(result, 5))) {
        std::cout << line << "\n";
      }
    }
    for (const std::string& code : result.grid.blocking_codes) std::cout << "refused: " << code << "\n";
    if (attempts) PrintAttempts(result);
    if (open_detail && result.grid.Routed()) PrintOpenDetail(request, result);
    if (optimise) PrintOptimisation(request, routed);
    std::cout << "written: " << (routed.written.written ? "yes" : routed.written.code) << "\n";
    return routed.written.written ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "failed: " << error.what() << "\n";
    return 1;
  }
}
