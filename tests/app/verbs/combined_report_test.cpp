#include "app/verbs/combined_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/verbs/certificates.h"

namespace router::app {
namespace {

using Result = pipeline::CombinedRoutingResult;

std::string Stages(const Result& result, const std::vector<routing::Certificate>& certificates = {},
                   bool scoped_check = false, const Board& before = {}) {
  std::ostringstream out;
  PrintCombinedStages(out, result, before, certificates, scoped_check);
  return out.str();
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

routing::Certificate OfKind(routing::CertificateKind kind) {
  routing::Certificate certificate;
  certificate.net_id = 1;
  certificate.net_name = "GND";
  certificate.from_pad = "R1:1";
  certificate.to_pad = "R2:1";
  certificate.kind = kind;
  return certificate;
}

// The whole report of a small incomplete route, line for line: the order
// and the wording are what scripts read.
TEST(CombinedReport, AnIncompleteRoutesStagesComeInTheirFixedOrder) {
  Result result;
  pipeline::HookCall call;
  call.stage = pipeline::HookStage::AfterGrid;
  call.hook = "amp.rules.lua:4";
  call.messages = {"looked"};
  pipeline::HookProposal proposal;
  proposal.declaration.id = "policy.seed";
  proposal.declaration.source = "hook:after_grid:amp:4";
  proposal.declaration.parameters["value"] = rules::CountValue(2);
  proposal.applied = true;
  call.proposals.push_back(proposal);
  result.hook_calls.push_back(call);
  result.connections_wanted = 4;
  result.after_grid = 2;
  result.connections_final = 3;
  pipeline::ShoveReport& shove_report = result.shove.emplace();
  shove_report.connections_before = 2;
  result.hand_off.emplace().handed_over_nets = {2};
  pipeline::CombinedShoveAttempt shove;
  shove.net = 2;
  shove.from = {1, 2};
  shove.to = {3, 4};
  shove.refusal = "no room";
  shove.maximum_rank = 1;
  shove_report.attempts.push_back(shove);
  shove_report.attempt_count = 1;
  pipeline::CombinedRipUpAttempt rip_up;
  rip_up.wanted_net = 3;
  rip_up.blocker_nets = {1, 2};
  rip_up.depth = 1;
  rip_up.joined_before = 2;
  rip_up.joined_after = 3;
  rip_up.open_before = 2;
  rip_up.open_after = 1;
  rip_up.bridge_tried = true;
  rip_up.bridged = true;
  rip_up.displaced_nets = {2};
  rip_up.accepted = true;
  pipeline::RipUpReport& report = result.rip_up.emplace();
  report.attempts.push_back(rip_up);
  report.kept = 1;
  report.steps = 1;
  report.passes = 1;
  report.last_depth = 1;
  report.rounds = 1;
  report.worker_count = 2;
  report.cluster_answers_refused = 1;
  report.cluster_rounds = 1;
  report.cluster_seconds = 2.5;
  routing::Certificate certificate = OfKind(routing::CertificateKind::NoPath);

  EXPECT_EQ(Stages(result, {certificate}, true),
            "rule: hook after_grid amp.rules.lua:4 proposed 1\n"
            "rule_script_print: amp.rules.lua:4: looked\n"
            "rule: policy.seed proposed by hook:after_grid:amp:4: applied value=2\n"
            "combined_connections_wanted: 4\n"
            "combined_scoped_validation: 0 check(s), 0 disagreement(s)\n"
            "combined_after_grid: 2\n"
            "combined_handed_over_nets: 1\n"
            "combined_partition_vertices: 0\n"
            "combined_partition_constrained: 0\n"
            "combined_partition_unrecovered: 0\n"
            "combined_hand_off_kept: no\n"
            "combined_connections_final: 3\n"
            "combined_dead_terminals: 0\n"
            "combined_certificate: " +
                routing::DescribeCertificate(certificate) +
                "\n"
                "combined_certificates: 1 no_path 1\n"
                "combined_rip_up_tidied: 0 track(s), 0 via(s)\n"
                "combined_shoved: 0 of 1 attempt(s) placed, moving 0 conductor(s) and 0 via(s)\n"
                "combined_shove_attempt: net 2 from 1,2 to 3,4 on no common layer: refused: no room, maximum rank 1\n"
                "combined_shove_board: 2 -> 3 connection(s)\n"
                "combined_rip_up_repeated: 0\n"
                "combined_rip_up: 1 transaction(s) kept; 1 of 1 step(s) on accepted path(s)\n"
                "combined_rip_up_passes: 1 pass(es), the last at queue depth 1\n"
                "combined_rip_up_rounds: 1 round(s) on 2 worker(s); 0 speculative result(s) used, 0 discarded after "
                "a kept transaction, 0 searched again for a shared position, 0 refused as repeated without searching "
                "again\n"
                "combined_rip_up_cluster: 0 answer(s) taken from the job folder, 1 refused here; 1 round(s) handed out, 2.5 s "
                "until answered\n"
                "combined_rip_up_attempt: wanted net 3, blocker net(s) 1 2, depth 1, 2 -> 3 relative connection(s), "
                "unresolved 2 -> 1, cut tracks 0, bridge routed, regressed net(s) 2, kept\n");
}

TEST(CombinedReport, OpenConnectionLinesOnlyForARouteThatIsNotComplete) {
  Result complete;
  complete.connections_wanted = 3;
  complete.connections_final = 3;
  EXPECT_TRUE(CombinedRouteComplete(complete));
  const std::string done = Stages(complete, {OfKind(routing::CertificateKind::NoPath)});
  for (const char* key : {"combined_dead_terminal", "combined_certificate"}) EXPECT_FALSE(Has(done, key)) << key;

  // Nothing wanted is not a complete route.
  const Result nothing;
  EXPECT_FALSE(CombinedRouteComplete(nothing));
  const std::string empty = Stages(nothing);
  EXPECT_TRUE(Has(empty, "combined_dead_terminals: 0\n"));
  EXPECT_TRUE(Has(empty, "combined_certificates: 0\n"));

  Result open;
  open.connections_wanted = 6;
  open.connections_final = 3;
  using Kind = routing::CertificateKind;
  const std::string three =
      Stages(open, {OfKind(Kind::SearchBudget), OfKind(Kind::NoPath), OfKind(Kind::NoPath)});
  EXPECT_TRUE(Has(three, "combined_certificates: 3 no_path 2 search_budget 1\n")) << three;
}

// A pad the search grid found no way out of explains an open connection
// only where one stays open at it (the hand-off, routing off the grid, may
// have joined it), and a run without the hand-off says the grid was all it
// had, in the dead terminal's line and in its certificate.
TEST(CombinedReport, ADeadTerminalIsToldAsTheRunThatLeftItOpenMetIt) {
  routing::DeadTerminal open_pad;
  open_pad.pad = "R1:1";
  open_pad.net_id = 1;
  open_pad.net_name = "GND";
  routing::DeadTerminal joined_pad = open_pad;
  joined_pad.pad = "JP1:2";
  const std::vector<routing::DeadTerminal> dead = {joined_pad, open_pad};
  const std::vector<routing::Certificate> certificates = {OfKind(routing::CertificateKind::TerminalRuleBound)};
  const std::string grid = routing::DescribeDeadTerminal(open_pad);
  const std::string off = "; the hand-off, which routes off the grid, was switched off";
  for (const bool hand_off : {true, false}) {
    Result result;
    result.connections_wanted = 2;
    result.connections_final = 1;
    result.dead_terminals = dead;
    if (hand_off) result.hand_off.emplace();
    const std::string lines = Stages(result, certificates);
    const std::string told = grid + (hand_off ? "" : off);
    EXPECT_TRUE(Has(lines, "combined_dead_terminal: " + told + "\ncombined_dead_terminals: 1\n")) << lines;
    EXPECT_FALSE(Has(lines, "JP1:2")) << lines;
    EXPECT_EQ(DescribeDeadTerminalOfRun(open_pad, hand_off), told);
  }
  EXPECT_TRUE(grid.starts_with("R1:1 GND: no way out on the search grid for a ")) << grid;
}

TEST(CombinedReport, AGridStageThatProducedNothingPrintsNoGridLines) {
  Result result;
  result.after_grid = 0;
  const std::string nothing = Stages(result);
  EXPECT_TRUE(Has(nothing, "combined_after_grid: 0\n"));
  for (const char* key : {"combined_grid_branches", "combined_grid_cache", "combined_grid_tidied", "fanout_",
                          "escape_bga", "neck_escape", "package_pin_joins", "combined_poured_left",
                          "combined_scoped_validation", "combined_topological", "combined_rip_up_cluster"}) {
    EXPECT_FALSE(Has(nothing, key)) << key;
  }

  Board before;
  Footprint part;
  part.reference = "U1";
  part.pads.resize(3);
  part.pads[2].number = "7";
  before.footprints.push_back(part);
  result.grid.comparison.emplace();
  routing::MazeTreeRouteResult& grid = result.grid.comparison->baseline;
  grid.branch_metrics.routed_connections = 5;
  grid.branch_metrics.unrouted_connections = 2;
  grid.zugzwangs.push_back({4, 9, 0, 2, 3});
  grid.cache_step_hits = 11;
  grid.tidied_vias = 1;
  const std::string routed = Stages(result, {}, false, before);
  EXPECT_TRUE(Has(routed, "combined_grid_branches: 5/7\ncombined_grid_zugzwang: net 4 took the last exit of U1:7 "
                          "(net 9, 3 exit(s) before)\ncombined_after_grid: 0\n"))
      << routed;
  EXPECT_TRUE(Has(routed, "combined_grid_cache: steps 11 remembered, 0 computed; vias 0 remembered, 0 computed; 0 "
                          "step(s) certified by the broad phase\ncombined_grid_tidied: 0 track(s), 1 via(s)\n"));
}

TEST(CombinedReport, StageTimesHaveOneDecimalAndTheTailNamesNotesAndBlocks) {
  Result result;
  result.stage_seconds = {{"grid", 12.34}, {"shove", 3.0}, {"rip-up", 0.05}};
  result.board.tracks.resize(4);
  result.board.vias.resize(1);
  result.notes = {"Continuing the saved copper with a targeted rip-up transaction."};
  result.grid.blocking_codes = {"ROUTING_CAPABILITY_BLOCKED"};
  std::ostringstream out;
  PrintCombinedTail(out, result);
  PrintCombinedOutcome(out, false);
  EXPECT_EQ(out.str(),
            "combined_stage_seconds: grid 12.3\n"
            "combined_stage_seconds: shove 3.0\n"
            "combined_stage_seconds: rip-up 0.1\n"
            "combined_tracks: 4\n"
            "combined_vias: 1\n"
            "combined_note: Continuing the saved copper with a targeted rip-up transaction.\n"
            "blocked: ROUTING_CAPABILITY_BLOCKED\n"
            "complete: no\n"
            "outcome: ROUTE_INCOMPLETE\n");
}

TEST(CombinedReport, TheLengthTrialNamesItsFiguresAndIssues) {
  LengthTrial trial;
  trial.ziva.attempted = 5;
  trial.ziva.kept = 2;
  trial.ziva.sweeps = 3;
  trial.ziva.reroutes_failed = 1;
  trial.ziva.length_before_nm = 1000;
  trial.ziva.length_after_nm = 900;
  trial.ziva.issues = {"ZIVA_NO_COPPER"};
  trial.connections_final = 7;
  trial.connections_after = 7;
  trial.findings_before = 2;
  trial.findings_after = 1;
  std::ostringstream out;
  PrintLengthTrial(out, trial);
  EXPECT_EQ(out.str(),
            "ziva_operations: 5 attempted, 2 kept over 3 sweep(s)\n"
            "ziva_reroutes_failed: 1\n"
            "ziva_length_nm: 1000 -> 900\n"
            "ziva_connections: 7 -> 7\n"
            "ziva_validation_issues: 2 -> 1\n"
            "ziva_issue: ZIVA_NO_COPPER\n");
}

}  // namespace
}  // namespace router::app
