/*
 * Runs the legacy command line in process through RunLegacyCommand and checks exit codes, standard
 * output and standard error. RunLegacy captures one run as an Outcome, and small helpers split its
 * text into lines, keys or lines with a given prefix. The exit codes seen here are 0 for success,
 * 1 for a board that cannot be read, 2 for a command line at fault, 3 for an incomplete or invalid
 * result and 4 for a board with error findings. Two tests build result structs by hand to check
 * the exit code rules without routing. The application configuration is shared by all runs, so the
 * test that changes it puts it back.
 */
#include "app/verbs/legacy_cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/settings/app_config.h"

namespace router::app {
namespace {

// What one run leaves behind: its exit code and the full text of each stream, kept apart because
// the tests also check which stream a message went to.
struct Outcome {
  int code = 0;
  std::string out;
  std::string err;
};

// Each call has its own streams, so outcomes never mix. What does carry over from one call to the
// next is the configuration set with SetAppConfig.
Outcome RunLegacy(const std::vector<std::string>& args) {
  CliWords words(args.begin(), args.end());
  std::ostringstream out, err;
  const int code = RunLegacyCommand(words, out, err);
  return {code, out.str(), err.str()};
}

// Two two-pad nets, GND and /SIG, no copper.
std::string TwoNetBoard() { return std::string(QUORVEL_TEST_DATA) + "/two_nets_unrouted_kicad6.kicad_pcb"; }
// Three three-pad nets.
std::string SampleBoard() { return std::string(QUORVEL_TEST_DATA) + "/../../examples/sample.kicad_pcb"; }

// The newline that ends the text adds no empty last line, so the number of entries is the number
// of printed lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The key is the text before the first colon: "info: CODE: message" gives "info". A line without a
// colon is its own key, since substr then takes all of it.
std::vector<std::string> Keys(const std::string& text) {
  std::vector<std::string> keys;
  for (const std::string& line : Lines(text)) keys.push_back(line.substr(0, line.find(':')));
  return keys;
}

// Returns whole lines in printed order, and an empty list when none match. Comparing the result
// with a one-element list therefore checks the value and also that the line is printed exactly
// once.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : Lines(text)) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

// The usage text follows a line that names the word at fault.
TEST(LegacyCommand, FormsThatFitNoVerbNameTheWordAndGetTheUsageText) {
  const std::string board = TwoNetBoard();
  // One command line and the message it must give, without the "error: " and the newline that the
  // loop below adds.
  struct Case {
    std::vector<std::string> words;
    std::string error;  // the line before the usage text; empty: none
  };
  // The first word at fault is the one named. With five plain words, "a" takes the board's place
  // and "b" is the first too many. With --route and one more word, that word counts as the net
  // name, so the board is what is missing.
  const Case cases[] = {
      {{}, ""},
      {{"a", "b", "c", "d", "e"}, "CLI_UNEXPECTED_ARGUMENT: unexpected argument b"},
      {{"--route", board}, "CLI_MISSING_INPUT: --route requires a net name and a board"},
      {{"--route"}, "CLI_MISSING_INPUT: --route requires a net name and a board"},
      {{"--tree-challenge"}, "CLI_MISSING_INPUT: --tree-challenge requires a board"},
      {{"--challenge", "GND", board}, "CLI_UNEXPECTED_ARGUMENT: unexpected argument " + board},
      {{"--tree-challenge", "x", "y", "z"}, "CLI_UNEXPECTED_ARGUMENT: unexpected argument y"},
      // Case matters.
      {{"--Route", "GND", board}, "CLI_UNKNOWN_OPTION: unrecognized option --Route"},
      {{"--summary", board}, "CLI_UNKNOWN_OPTION: unrecognized option --summary"},
      {{"--bogus"}, "CLI_UNKNOWN_OPTION: unrecognized option --bogus"},
      {{"-"}, "CLI_UNKNOWN_OPTION: unrecognized option -"},
      // An option-like word in the board's place or after it is no board;
      // the net name is free, so "-x" there is a name.
      {{"--cleanup-tree", "--help"}, "CLI_UNKNOWN_OPTION: --help stands alone"},
      {{"--compare", "GND", "-x"}, "CLI_UNKNOWN_OPTION: unrecognized option -x"},
      {{"--tree-challenge", board, "--here"}, "CLI_UNKNOWN_OPTION: --here stands first, before the command"},
      {{"--help", board}, "CLI_UNEXPECTED_ARGUMENT: unexpected argument " + board},
      // A verb after its board.
      {{board, "--tree-challenge"},
       "CLI_UNEXPECTED_ARGUMENT: unexpected argument --tree-challenge; a verb comes before its board"},
      // A rule tool with a word too few or too many.
      {{"--rules-check"}, "CLI_MISSING_INPUT: --rules-check requires a rule script"},
      {{"--rules-check", "a.lua", board, "x"}, "CLI_UNEXPECTED_ARGUMENT: unexpected argument x"},
      {{"--rules-grammar", "x"}, "CLI_UNEXPECTED_ARGUMENT: unexpected argument x"},
      {{"--write-builtin-rules"}, "CLI_MISSING_INPUT: --write-builtin-rules requires a folder"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunLegacy(c.words);
    // An empty command line has no words[0] to show, so it gets a label of its own.
    const std::string shown = c.words.empty() ? "(nothing)" : c.words[0];
    EXPECT_EQ(outcome.code, 2) << shown;
    // The whole of standard error is compared, so an extra line fails the case. With no words at
    // all the usage text stands alone, yet the code is still 2.
    EXPECT_EQ(outcome.err, (c.error.empty() ? "" : "error: " + c.error + "\n") + std::string(LegacyUsageText()))
        << shown;
    EXPECT_EQ(outcome.out, "") << shown;
  }
}

// The same text as after a mistake, but here it is the answer asked for: code 0 and standard
// output, where a faulty command line gives code 2 and standard error.
TEST(LegacyCommand, HelpAskedForIsTheUsageTextOnStandardOutput) {
  for (const char* word : {"--help", "-h"}) {
    const Outcome help = RunLegacy({word});
    EXPECT_EQ(help.code, 0) << word;
    EXPECT_EQ(help.out, std::string(LegacyUsageText())) << word;
    EXPECT_EQ(help.err, "") << word;
  }
}

// The first verb the text offers is the one a user runs first, routing a
// board; the single-net and challenge forms of the first versions come last.
TEST(LegacyCommand, TheUsageTextOffersTheBoardRouteFirstAndTheOldFormsLast) {
  std::vector<std::string> verbs;
  // The braces matter: with parentheses this line would declare a function instead of a stream.
  std::istringstream lines{std::string(LegacyUsageText())};
  for (std::string line; std::getline(lines, line);) {
    // Seven spaces, the eleven letters of the program name and one space make 19. If no space
    // follows the verb, find gives npos and the length is still large enough for substr to take
    // the rest of the line.
    constexpr std::size_t kVerb = 19;  // after "       quorvel_cli "
    if (line.starts_with("       quorvel_cli ")) verbs.push_back(line.substr(kVerb, line.find(' ', kVerb) - kVerb));
  }
  // Two verbs are checked at the front and seven at the back. This has to be an ASSERT, because
  // verbs.end() - 7 and the indexes below need that many entries.
  ASSERT_GE(verbs.size(), 9U);
  // The first usage line opens with an optional part in brackets, so its word here is the
  // bracketed option and not a verb.
  EXPECT_EQ(verbs[0], "[--config");
  EXPECT_EQ(verbs[1], "--route-board");
  EXPECT_EQ(std::vector<std::string>(verbs.end() - 7, verbs.end()),
            (std::vector<std::string>{"--route", "--topology", "--compare", "--challenge", "--tree-challenge",
                                      "--optimize-tree", "--cleanup-tree"}));
}

TEST(LegacyCommand, UnreadableBoardsEndWithTheReadersMessageAndNoReportLine) {
  // A board that cannot be opened and one that cannot be parsed end alike: code 1, one error line
  // without the usage text, and nothing on standard output.
  const Outcome missing = RunLegacy({"no/such/board.kicad_pcb"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err,
            "error: cannot open KiCad board read-only: no/such/board.kicad_pcb: No such file or directory\n");
  EXPECT_EQ(missing.out, "");

  const std::filesystem::path broken = std::filesystem::temp_directory_path() / "quorvel_legacy_broken.kicad_pcb";
  std::ofstream(broken) << "(kicad_pcb (version 20211014) (generator pcbnew)";
  const Outcome malformed = RunLegacy({"--tree-challenge", broken.string()});
  EXPECT_EQ(malformed.code, 1);
  EXPECT_EQ(malformed.err, "error: " + broken.string() + ": line 1, column 1: unterminated list\n");
  EXPECT_EQ(malformed.out, "");
  std::filesystem::remove(broken);
}

// Every "error: " line a report prints ends the command with a failing
// code, even when the verb itself succeeded.
TEST(LegacyCommand, ErrorFindingsOfTheBoardFailTheCommand) {
  std::ifstream in(TwoNetBoard(), std::ios::binary);
  // The extra parentheses around the first iterator keep this a variable; without them it would be
  // read as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Goes in before the board's closing ')'. The file still parses, so the fault shows up as an
  // error finding in the report and not as a read failure.
  text.insert(text.rfind(')'), "  (dimension (layer \"UNDEFINED\"))\n");
  const std::filesystem::path board = std::filesystem::temp_directory_path() / "quorvel_legacy_error_finding.kicad_pcb";
  std::ofstream(board, std::ios::binary) << text;

  const Outcome summary = RunLegacy({board.string()});
  EXPECT_EQ(summary.code, 4);
  EXPECT_EQ(LinesStartingWith(summary.out, "error: ").size(), 1u) << summary.out;

  const Outcome route = RunLegacy({"--route", "GND", board.string()});
  EXPECT_EQ(LinesStartingWith(route.out, "route_status: "), std::vector<std::string>{"route_status: complete"});
  // The route itself is complete, which alone would give 0; the board's finding turns that into 4.
  EXPECT_EQ(route.code, 4);
  // Incomplete routing on such a board reports the board first, but a
  // command line at fault is told before the board.
  EXPECT_EQ(RunLegacy({"--compare", "GND", board.string()}).code, 4);
  EXPECT_EQ(RunLegacy({"--route", "NOPE", board.string()}).code, 2);
  std::filesystem::remove(board);
}

// A KiCad 5 board, whose footprints the reader cannot read, fails with the
// reader's error rather than passing as a board without parts.
TEST(LegacyCommand, BoardOfAFormatNotReadFailsNamingItsVersion) {
  const Outcome outcome = RunLegacy({std::string(QUORVEL_TEST_DATA) + "/kicad5_board_with_modules.kicad_pcb"});
  // Code 4 and not 1: the file is parsed, and the unsupported version is a finding printed on
  // standard output.
  EXPECT_EQ(outcome.code, 4);
  const std::vector<std::string> errors = LinesStartingWith(outcome.out, "error: ");
  // Must hold before errors[0] is read.
  ASSERT_EQ(errors.size(), 1u) << outcome.out;
  EXPECT_TRUE(errors[0].starts_with("error: KICAD_FORMAT_VERSION_UNSUPPORTED: board file of format 20171130 "))
      << errors[0];
}

// The routers only say that a scope is unresolved; the verbs name the net.
// A name the board lacks is a mistake of the command line, so it is a usage
// error, not an incomplete route.
TEST(LegacyCommand, NetVerbsNameANetTheBoardLacks) {
  for (const char* verb : {"--route", "--topology", "--compare"}) {
    const Outcome outcome = RunLegacy({verb, "NOPE", TwoNetBoard()});
    EXPECT_EQ(outcome.code, 2) << verb;
    // Standard output carries this line, not standard error, and it is the one scope line of the
    // run.
    EXPECT_EQ(LinesStartingWith(outcome.out, "scope: "),
              std::vector<std::string>{"scope: ROUTING_SELECTION_STALE: the board has no net named \"NOPE\""})
        << verb;
  }
  // Net 0 is named "" on this board: no single routable net has that name.
  const Outcome unnamed = RunLegacy({"--route", "", TwoNetBoard()});
  EXPECT_EQ(unnamed.code, 2);
  // An empty name is told apart from an unknown one: it gives the ambiguous code, while "NOPE"
  // above gives the stale one.
  EXPECT_EQ(LinesStartingWith(unnamed.out, "scope: "),
            std::vector<std::string>{"scope: ROUTING_SELECTION_AMBIGUOUS: no single routable net is named \"\""});
  // The counterpart: for a net the board does have, no scope line is printed.
  EXPECT_TRUE(LinesStartingWith(RunLegacy({"--route", "GND", TwoNetBoard()}).out, "scope: ").empty());
}

// The legacy verbs route with the engine's defaults whatever config.yml
// holds; a routing verb says which of the file's changed values it leaves
// aside, the summary routes nothing and says nothing.
TEST(LegacyCommand, RoutingVerbsNameTheConfigurationValuesTheyLeaveAside) {
  AppConfig changed;
  std::string error;
  // Stops the test before SetAppConfig if the text does not parse, so a failure here leaves the
  // shared configuration untouched.
  ASSERT_TRUE(AppConfigFromText("routing:\n  net_workers: 4\n  grid_step_mm: 0.25\n", changed, error)) << error;
  // Just a name for the message; the values come from the text above and no such file is needed.
  changed.path = "somewhere/config.yml";
  SetAppConfig(changed);
  const Outcome route = RunLegacy({"--route", "GND", TwoNetBoard()});
  const Outcome summary = RunLegacy({TwoNetBoard()});
  // Both runs are done by now. The configuration is put back before the checks, so later tests do
  // not inherit the changed values.
  SetAppConfig(LoadAppConfig({}, false));
  EXPECT_EQ(route.code, 0);
  // The two values are named with grid_step_mm first, although the text above sets net_workers
  // first.
  EXPECT_EQ(route.err, "config: the legacy verbs route with the engine's defaults; the routing values of "
                       "somewhere/config.yml are not applied: grid_step_mm, net_workers\n");
  EXPECT_EQ(summary.err, "");
  // With the built-in values there is nothing to say.
  EXPECT_EQ(RunLegacy({"--route", "GND", TwoNetBoard()}).err, "");
}

TEST(LegacyCommand, BoardAloneGivesTheSummaryInOrderAndRoutesNothing) {
  const std::string board = TwoNetBoard();
  const Outcome outcome = RunLegacy({board});
  EXPECT_EQ(outcome.code, 0);
  EXPECT_EQ(outcome.err, "");
  // The order is part of the check, and the indexes further down count on it: 5 is nets and 7 is
  // pads.
  const std::vector<std::string> expected_keys = {
      "file", "format_version", "generator", "layers", "copper_layers", "nets", "footprints", "pads", "tracks",
      "track_arcs", "vias", "airwires", "placement_envelopes", "courtyard_envelopes", "placement_bounds_issues",
      "placement_invalidities", "placement_overlaps", "placement_hpwl_nm", "placement_ratsnest_nm",
      "placement_occupied_area_nm2"};
  const std::vector<std::string> keys = Keys(outcome.out);
  // Guards the range below, which takes as many keys as are expected from the front.
  ASSERT_GE(keys.size(), expected_keys.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + expected_keys.size()), expected_keys);
  // Whatever follows are reader findings ("info: CODE: message" and the like).
  for (std::size_t i = expected_keys.size(); i < keys.size(); ++i) {
    EXPECT_TRUE(keys[i] == "info" || keys[i] == "warning" || keys[i] == "error") << keys[i];
  }
  EXPECT_EQ(Lines(outcome.out)[0], "file: " + board);
  // GND, /SIG and the unnamed net 0, which counts as a net here. The four pads are two for each
  // named net.
  EXPECT_EQ(Lines(outcome.out)[5], "nets: 3");
  EXPECT_EQ(Lines(outcome.out)[7], "pads: 4");
}

TEST(LegacyCommand, RouteChallengeAndCompareOnTwoPadNets) {
  const Outcome route = RunLegacy({"--route", "GND", TwoNetBoard()});
  EXPECT_EQ(route.code, 0) << route.out;
  EXPECT_EQ(LinesStartingWith(route.out, "route_status: "), std::vector<std::string>{"route_status: complete"});
  // Two pads need one connection.
  EXPECT_EQ(LinesStartingWith(route.out, "route_routed_connections: "),
            std::vector<std::string>{"route_routed_connections: 1"});
  EXPECT_TRUE(LinesStartingWith(route.out, "route: ").empty());

  // A name the board lacks is the scope's business; the verb prints it.
  const Outcome unknown = RunLegacy({"--route", "NOPE", TwoNetBoard()});
  EXPECT_EQ(unknown.code, 2);
  EXPECT_EQ(LinesStartingWith(unknown.out, "route_status: "), std::vector<std::string>{"route_status: blocked"});

  // Both routers join both nets with valid copper.
  const Outcome challenge = RunLegacy({"--challenge", TwoNetBoard()});
  EXPECT_EQ(challenge.code, 0) << challenge.out;
  // Listed by net number from 1; the unnamed net 0 gets no line.
  EXPECT_EQ(LinesStartingWith(challenge.out, "challenge_net: "),
            (std::vector<std::string>{"challenge_net: 1: GND: terminals=2: selected",
                                      "challenge_net: 2: /SIG: terminals=2: selected"}));
  EXPECT_EQ(LinesStartingWith(challenge.out, "challenge_maze_status: "),
            std::vector<std::string>{"challenge_maze_status: complete"});
  EXPECT_EQ(LinesStartingWith(challenge.out, "challenge_topology_status: "),
            std::vector<std::string>{"challenge_topology_status: complete"});
  EXPECT_EQ(LinesStartingWith(challenge.out, "challenge_topology_validation_issues: "),
            std::vector<std::string>{"challenge_topology_validation_issues: 0"});

  // The challenge takes nets of two terminals. The sample's GND has three, so it is listed with
  // the reason it was skipped. The exit code of this run is left unchecked.
  const Outcome skipped = RunLegacy({"--challenge", SampleBoard()});
  EXPECT_EQ(LinesStartingWith(skipped.out, "challenge_net: 1: GND: terminals=3: skipped_unsupported_terminal_count")
                .size(),
            1u);

  // Compare runs both routers on the one net and prints a status for each, the maze router's under
  // its own comparison_ key.
  const Outcome compare = RunLegacy({"--compare", "GND", TwoNetBoard()});
  EXPECT_EQ(compare.code, 0) << compare.out;
  EXPECT_EQ(LinesStartingWith(compare.out, "topology_status: "),
            std::vector<std::string>{"topology_status: complete"});
  EXPECT_EQ(LinesStartingWith(compare.out, "comparison_maze_status: "),
            std::vector<std::string>{"comparison_maze_status: complete"});
}

// Works on hand-made results, so no board is read. The maze result goes through three states:
// complete with an issue, complete without one, and partial.
TEST(LegacyCommand, RouteSucceedsOnACompleteStatusWhileCompareAlsoNeedsNoIssue) {
  routing::MazeRouteResult maze;
  maze.status = routing::RouteRunStatus::Complete;
  maze.issues.push_back({"ROUTING_SOMETHING", "noted"});
  routing::TopologyRouteResult topology;
  topology.status = routing::RouteRunStatus::Complete;
  EXPECT_EQ(LegacyRouteExitCode(maze), 0);
  // The same maze result that gives 0 for a route gives 3 here, because of its one issue.
  EXPECT_EQ(LegacyCompareExitCode(topology, maze), 3);
  maze.issues.clear();
  EXPECT_EQ(LegacyCompareExitCode(topology, maze), 0);
  maze.status = routing::RouteRunStatus::Partial;
  EXPECT_EQ(LegacyRouteExitCode(maze), 3);
}

TEST(LegacyCommand, ChallengeSucceedsOnlyWithBothResultsCompleteAndBothValidationsValid) {
  // The baseline: both statuses complete, no issues and no validation findings. It must give 0, or
  // the cases below would prove nothing.
  SmallBoardChallengeResult complete;
  complete.maze.status = routing::RouteRunStatus::Complete;
  complete.topology.status = routing::RouteRunStatus::Complete;
  EXPECT_EQ(LegacyChallengeExitCode(complete), 0);

  const routing::RoutingIssue finding{"ROUTING_SOMETHING", "noted"};
  // Each case spoils one field of the result. The lambdas capture nothing, which lets them convert
  // to a plain function pointer; those that change a status leave the finding unused.
  struct Case {
    const char* name;
    void (*spoil)(SmallBoardChallengeResult&, const routing::RoutingIssue&);
  };
  const Case cases[] = {
      {"maze partial", [](auto& r, const auto&) { r.maze.status = routing::RouteRunStatus::Partial; }},
      {"maze issue", [](auto& r, const auto& f) { r.maze.issues.push_back(f); }},
      {"topology partial", [](auto& r, const auto&) { r.topology.status = routing::RouteRunStatus::Partial; }},
      {"topology issue", [](auto& r, const auto& f) { r.topology.issues.push_back(f); }},
      {"maze invalid", [](auto& r, const auto& f) { r.maze_validation.findings.push_back(f); }},
      {"topology invalid", [](auto& r, const auto& f) { r.topology_validation.findings.push_back(f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so the faults do not pile up and each one must give code 3 by
    // itself.
    SmallBoardChallengeResult spoiled = complete;
    c.spoil(spoiled, finding);
    EXPECT_EQ(LegacyChallengeExitCode(spoiled), 3);
  }
}

TEST(LegacyCommand, TreeVerbsOnTheSampleBoard) {
  const Outcome tree = RunLegacy({"--tree-challenge", SampleBoard()});
  EXPECT_EQ(tree.code, 0) << tree.out;
  EXPECT_EQ(LinesStartingWith(tree.out, "tree_status: "), std::vector<std::string>{"tree_status: complete"});
  const std::vector<std::string> nets = LinesStartingWith(tree.out, "tree_net: ");
  // The sample board has three nets of three pads. Joining three terminals takes two branches,
  // hence 2/2 for each net and 6/6 for the whole board in the cleanup report below.
  ASSERT_EQ(nets.size(), 3u);
  for (const std::string& net : nets) {
    EXPECT_TRUE(net.ends_with(": terminals=3: branches=2/2: connected=yes")) << net;
  }

  const Outcome optimize = RunLegacy({"--optimize-tree", SampleBoard()});
  EXPECT_EQ(optimize.code, 0);
  const std::vector<std::string> candidates = LinesStartingWith(optimize.out, "tree_candidate: ");
  ASSERT_EQ(candidates.size(), 4u);
  std::size_t selected = 0;
  for (const std::string& candidate : candidates) {
    if (candidate.find(": selected=yes: ") != std::string::npos) ++selected;
  }
  // Four candidates are reported and exactly one is marked as selected. Which one is left open;
  // the next check fixes just the candidate listed first.
  EXPECT_EQ(selected, 1u);
  EXPECT_TRUE(candidates[0].starts_with("tree_candidate: ascending-id: ")) << candidates[0];
  // The time differs from run to run, so the line is checked for being there once and not for its
  // value.
  EXPECT_EQ(LinesStartingWith(optimize.out, "tree_optimization_runtime_ns: ").size(), 1u);

  const Outcome cleanup = RunLegacy({"--cleanup-tree", SampleBoard()});
  EXPECT_EQ(cleanup.code, 0);
  // Entries with a value after the colon fix that value. Those that end in ": " ask just for one
  // such line, because the number behind it is not fixed here.
  for (const char* key : {"cleanup_baseline_status: complete", "cleanup_candidate_nets: 3/3",
                          "cleanup_baseline_branches: 6/6", "cleanup_accepted: ", "cleanup_shortcuts_evaluated: ",
                          "cleanup_shortcuts_accepted: ", "cleanup_runtime_ns: "}) {
    EXPECT_EQ(LinesStartingWith(cleanup.out, key).size(), 1u) << key;
  }
}

}  // namespace
}  // namespace router::app
