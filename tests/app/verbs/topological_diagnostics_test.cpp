/*
 * Checks the loop that feeds layer constraints back into routing, the report printed from its
 * results, and the verb that runs both. The loop is driven through two replaceable steps: one
 * proposes constraints for a round, the other runs with the constraints gathered so far and fills
 * a batch. Here the steps are fakes with scripted answers, so the round limit, the removal of
 * duplicates and the stop line can be tested without routing. The report is compared with
 * hand-filled results, and the final test runs the real command with and without diagnostics.
 */
#include "app/verbs/topological_diagnostics.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/verbs/topological_verb.h"
#include "board_command_support.h"

namespace router::app {
namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Returns the matching lines in their original order and without their newlines, so a test can
// check both how many there are and what each one says.
std::vector<std::string> LinesStarting(const std::string& text, const std::string& key) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key)) found.push_back(line);
  }
  return found;
}

// Only the section pair is set; the other fields keep their defaults, so two calls with the same
// numbers give identical constraints.
routing::LayerAssignmentFeedback Constraint(std::uint64_t first, std::uint64_t second) {
  routing::LayerAssignmentFeedback feedback;
  feedback.first_section = first;
  feedback.second_section = second;
  return feedback;
}

// Steps whose candidates are given per round (round counted from 0); each
// round's batch holds one conflict so the loop has something to pass on.
FeedbackSteps FakeSteps(std::vector<std::vector<routing::LayerAssignmentFeedback>> per_round,
                        std::vector<unsigned long long>& rounds_asked) {
  FeedbackSteps steps;
  // The script is copied into the closure, but the log of rounds is held by reference, so the
  // caller's vector must outlive the steps. A round beyond the script yields no candidates, which
  // ends the loop.
  steps.candidates = [per_round, &rounds_asked](const std::vector<routing::RealisationConflict>&,
                                                unsigned long long round) {
    rounds_asked.push_back(round);
    return round < per_round.size() ? per_round[round] : std::vector<routing::LayerAssignmentFeedback>{};
  };
  steps.run = [](const std::vector<routing::LayerAssignmentFeedback>& constraints,
                 routing::RealisationProposalBatch& batch) {
    // Echoing the number of constraints as the realised count shows how many the loop passed in:
    // the proposed figure of a round must equal its running total.
    batch.realised = constraints.size();
    batch.conflicts.resize(1);
    FeedbackRound record;
    // A fixed serial count of 1 makes the "serial 1/5" text predictable; the 5 is the section
    // count given to the loop.
    record.serial = 1;
    return record;
  };
  return steps;
}

TEST(FeedbackRounds, EndlessNewConstraintsStopAfterFourRoundsWithoutAStopLine) {
  std::vector<unsigned long long> asked;
  // Round 0 repeats one of its own candidates; every later round brings a new one.
  const FeedbackSteps steps =
      FakeSteps({{Constraint(0, 1), Constraint(0, 1), Constraint(0, 2)}, {Constraint(1, 2)}, {Constraint(1, 3)},
                 {Constraint(2, 3)}, {Constraint(3, 4)}},
                asked);
  std::ostringstream err;
  // The totals grow 2, 3, 4, 5 over the rounds: the repeated pair (0, 1) is dropped in the first,
  // and each later round adds one pair. The fifth scripted entry, (3, 4), is never requested,
  // because the limit ends the loop first.
  const std::vector<FeedbackRound> rounds = RunFeedbackRounds({}, steps, 5, err);
  ASSERT_EQ(rounds.size(), 4u);
  EXPECT_EQ(asked, (std::vector<unsigned long long>{0, 1, 2, 3}));
  EXPECT_EQ(rounds[0].constraints, 2u);
  EXPECT_EQ(rounds[0].added, 2u);
  // Recorded rounds count from 1, while the steps are asked with a number counted from 0, so the
  // last request was for 3.
  EXPECT_EQ(rounds[3].round, 4u);
  EXPECT_EQ(rounds[3].constraints, 5u);
  EXPECT_EQ(rounds[3].proposed, 5u);
  EXPECT_EQ(rounds[3].conflicts, 1u);
  const std::vector<std::string> lines = LinesStarting(err.str(), "coupled_feedback_round: ");
  ASSERT_EQ(lines.size(), 4u) << err.str();
  // rfind with position 0 can match only at the start, so this tests a prefix; the milliseconds
  // that follow vary from run to run and are left out.
  EXPECT_EQ(lines[0].rfind("coupled_feedback_round: 1, constraints 2 (+2), proposals 2, conflicts 1, "
                           "maximum-component 0, serial 1/5, validation-findings 0, ms ",
                           0),
            0u)
      << lines[0];
  EXPECT_EQ(lines[3].rfind("coupled_feedback_round: 4, constraints 5 (+1)", 0), 0u) << lines[3];
  EXPECT_FALSE(Has(err.str(), "coupled_feedback_stopped"));

  routing::TopologicalRouteResult route;
  // The printed report has no section count argument, so the 5 in "serial 1/5" comes from the size
  // of this vector.
  route.search.sections.resize(5);
  CoupledDiagnostics diagnostics;
  diagnostics.rounds = rounds;
  std::ostringstream out;
  PrintCoupledDiagnostics(out, route, diagnostics);
  const std::vector<std::string> printed = LinesStarting(out.str(), "coupled_feedback_round: ");
  ASSERT_EQ(printed.size(), 4u);
  EXPECT_EQ(printed[1].rfind("coupled_feedback_round: 2, constraints 3, new 1, proposed 3, proposal-refused 0, "
                             "conflicts 1, components 0, maximum-component 0, assignment-unresolved 0, runs 0, "
                             "vias 0, serial 1/5, serial-refused 0, serial-violations 0, validation-findings 0, ms ",
                             0),
            0u)
      << printed[1];
}

TEST(FeedbackRounds, ARoundWithNothingNewEndsTheRoundsWithAStopLine) {
  // Holds the scripted candidates, the number of rounds expected to complete, and the text the
  // error stream must end with.
  struct Case {
    std::vector<std::vector<routing::LayerAssignmentFeedback>> per_round;
    std::size_t rounds;
    std::string stop;
  };
  // The stop line names the round that could not start, one more than the number completed. With
  // no candidates at all, nothing runs and round 1 is named. When (0, 1) is offered twice, the
  // first round completes and the second finds nothing new.
  for (const Case& c : std::vector<Case>{
           {{}, 0, "coupled_feedback_stopped: round 1, no new constraints\n"},
           {{{Constraint(0, 1)}, {Constraint(0, 1)}}, 1, "coupled_feedback_stopped: round 2, no new constraints\n"},
       }) {
    std::vector<unsigned long long> asked;
    std::ostringstream err;
    EXPECT_EQ(RunFeedbackRounds({}, FakeSteps(c.per_round, asked), 2, err).size(), c.rounds);
    EXPECT_TRUE(err.str().ends_with(c.stop)) << err.str();
  }
}

// The other item starts and ends at the same point, as a via does. The distinct numbers and signs
// make a swapped field show up in the printed line.
routing::RealisationConflict ConflictBetween(std::uint64_t section, std::uint64_t other, std::uint64_t index) {
  routing::RealisationConflict conflict;
  conflict.kind = routing::RealisationConflictKind::segment_via;
  conflict.section = section;
  conflict.other_section = other;
  conflict.index = index;
  conflict.other_index = 2;
  conflict.net = 1;
  conflict.other_net = -2;
  conflict.layer = 1;
  conflict.start = {10, -20};
  conflict.end = {30, 40};
  conflict.width = 250000;
  conflict.other_start = {5, 6};
  conflict.other_end = {5, 6};
  conflict.other_width = 800000;
  return conflict;
}

TEST(CoupledReport, PairsCountOnceAndViolationsAreNoRefusal) {
  routing::TopologicalRouteResult route;
  route.search.sections.resize(3);
  route.realisation.conflicts = {ConflictBetween(0, 1, 0)};
  route.realisation.conflicts.push_back(ConflictBetween(2, 0, 1));
  route.realisation.conflicts.back().kind = routing::RealisationConflictKind::via_via;
  // A conflict without a layer is printed as "all-layers" instead of a layer number.
  route.realisation.conflicts.back().layer.reset();
  route.realisation.conflict_components = {{{0, 1, 2}, 2}};

  CoupledDiagnostics d;
  d.route_ms = 7;
  d.proposals_ms = 3;
  d.batch.realised = 2;
  d.batch.refused = 1;
  d.batch.sections.resize(3);
  d.batch.sections[0].outcome = routing::RealisationOutcome::realised;
  // Section 1 has geometry despite its violation, so it counts as realised and gets no refusal
  // line. Only section 2 is listed, and its empty message leaves the line ending in a comma and a
  // space.
  d.batch.sections[1] = {1, routing::RealisationOutcome::realised_with_violation, "too close", {}, {}};
  d.batch.sections[2] = {2, routing::RealisationOutcome::no_geometry, "", {}, {}};
  // One pair reported twice, from either side.
  d.batch.conflicts = {ConflictBetween(1, 0, 0), ConflictBetween(0, 1, 1)};
  d.batch.conflict_components = {{{0, 1}, 2}};

  std::ostringstream out;
  PrintCoupledDiagnostics(out, route, d);
  // The whole text can be compared, order included, because the times are set by hand above and no
  // feedback rounds are present.
  EXPECT_EQ(out.str(),
            "realisation_conflicts: 2\n"
            "realisation_conflict: segment-via section 0 primitive 0 net 1 (10,-20)-(30,40) size 250000 nm vs section "
            "1 primitive 2 net -2 (5,6)-(5,6) size 800000 nm layer 1\n"
            "realisation_conflict: via-via section 2 primitive 1 net 1 (10,-20)-(30,40) size 250000 nm vs section 0 "
            "primitive 2 net -2 (5,6)-(5,6) size 800000 nm all-layers\n"
            "realisation_conflict_kind: segment-via x1\n"
            "realisation_conflict_kind: via-via x1\n"
            "realisation_conflict_components: 1\n"
            "realisation_conflict_component: 0 sections 0 1 2, conflicts 2\n"
            "coupled_diagnostic_route_ms: 7\n"
            "coupled_diagnostic_proposals_ms: 3\n"
            "coupled_proposals: 2/3\n"
            "coupled_proposal_refused: 1\n"
            "coupled_proposal_refusal: section 2, outcome no-geometry, \n"
            "coupled_conflicts: 2\n"
            "coupled_conflict_kind: segment-via x2\n"
            "coupled_conflict_pairs: 1\n"
            "coupled_conflict_pair: sections 0 1, primitive-conflicts 2\n"
            "coupled_conflict_components: 1\n"
            "coupled_conflict_maximum_component: 2\n"
            "coupled_conflict_component_size: 2 x1\n"
            "coupled_conflict_component: 0 sections 0 1, conflicts 2\n");
}

class TopologicalDiagnosticsVerbTest : public BoardCommandTest {};

// Everything the diagnostics add to the report, by key.
bool DiagnosticLine(const std::string& line) {
  // The prefix "realisation_conflict" leaves out "realisation_violations", which belongs to the
  // ordinary report and must survive the filter. A diagnostic line with a prefix not listed here
  // would make the final comparison in the verb test fail.
  for (const char* key : {"coupled_", "realisation_conflict", "via_relaxation_"}) {
    if (line.starts_with(key)) return true;
  }
  return false;
}

TEST_F(TopologicalDiagnosticsVerbTest, LayerFeedbackImpliesTheCoupledLinesAndChangesNothingElse) {
  std::ostringstream plain_out, plain_err;
  ASSERT_EQ(RunTopological(Command({}, "--route-topological"), plain_out, plain_err), CliExit::SUCCESS);
  const BoardCliOptions cli = Command({"--diagnose-layer-feedback", "--diagnose-via-relaxation"}, "--route-topological");
  // The coupled diagnosis was not requested by name; parsing the layer feedback option must switch
  // it on.
  ASSERT_TRUE(cli.diagnose_coupled_realisation);
  std::ostringstream out, err;
  ASSERT_EQ(RunTopological(cli, out, err), CliExit::SUCCESS) << err.str();
  const std::string text = out.str();
  // Searching for several lines as one string also checks that they follow each other directly. It
  // stops before the time, which is not predictable.
  EXPECT_TRUE(Has(text, "realisation_violations: 0\nrealisation_conflicts: 0\nrealisation_conflict_components: 0\n"
                        "coupled_diagnostic_route_ms: "))
      << text;
  EXPECT_TRUE(Has(text, "coupled_proposals: 2/2\ncoupled_proposal_refused: 0\ncoupled_conflicts: 0\n"
                        "coupled_conflict_pairs: 0\ncoupled_conflict_components: 0\n"
                        "coupled_conflict_maximum_component: 0\nvia_relaxation_passes: "));
  EXPECT_TRUE(Has(err.str(), "coupled_diagnostic_summary: proposed 2, conflicts 0, components 0, "
                             "maximum-component 0\nvia_relaxation_summary: vias-moved "))
      << err.str();
  // This board has no conflicts, so the first round gets no constraints and the loop stops at
  // once. That message goes to the error stream, and the report itself holds no round lines.
  EXPECT_TRUE(err.str().ends_with("coupled_feedback_stopped: round 1, no new constraints\n")) << err.str();
  EXPECT_FALSE(Has(text, "coupled_feedback_round"));

  std::string rest;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Puts back the newline that getline removed, so what is left after filtering can be compared
    // character by character with the run without diagnostics.
    if (!DiagnosticLine(line)) rest += line + "\n";
  }
  EXPECT_EQ(rest, plain_out.str());
}

}  // namespace
}  // namespace router::app
