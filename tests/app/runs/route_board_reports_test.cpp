/*
 * Checks the printed results of a --route-board run: which nets are blamed for failed connections,
 * how issues are counted, and what is said about blocked pads, finishing, board rules and
 * placement changes. Most tests fill a result struct by hand and compare the whole text, which
 * also fixes order and spacing. The tests on BoardFolderTest need a real board or folder, because
 * those functions read footprints, a project or the file system. Blame starts from the text of a
 * message: BlamedNet takes a net number out of it, and the blocker lines report how often each net
 * was named.
 */
#include "app/runs/route_board_reports.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "product_state_support.h"

namespace router::app {
namespace {

TEST(RouteBoardReports, TheBlamedNetIsTheFirstNumberAfterBlockedByNetNotInParentheses) {
  // The number must follow the phrase and stand outside brackets: a leading (3) is passed over for
  // the 12 behind it, and a 12 ahead of the phrase does not count. 99999999999 exceeds the 32-bit
  // maximum of 2147483647 and gives no net, not a wrapped number.
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
      {"R1:1 -> R2:1: blocked by net 7 (GND)", 7},
      {"blocked by net (3) 12", 12},
      {"R1:1 (4) -> R2:1", std::nullopt},
      {"12 blocked by net GND", std::nullopt},
      {"blocked by net 99999999999", std::nullopt},
  };
  for (const auto& [message, net] : cases) EXPECT_EQ(BlamedNet(message), net) << message;
}

TEST(RouteBoardReports, IssuesByCodeThenBlockersByAscendingNet) {
  routing::MazeTreeRouteResult selected;
  // Findings of the validation and issues of the search are counted in one list, sorted by code
  // and not by where they came from.
  selected.validation.findings.push_back({"ROUTING_TERMINALS_DISCONNECTED", "a"});
  selected.issues.push_back({"ROUTING_NO_PATH", "U1:1 -> U2:1 blocked by net 12"});
  // Net 7 comes after net 12 in the input but before it in the output. Sorting as text would put
  // 12 first, so the order has to be numeric.
  selected.issues.push_back({"ROUTING_NO_PATH", "U1:2 -> U2:2 blocked by net 7"});
  selected.issues.push_back({"ROUTING_NO_PATH", "U1:3 -> U2:3 blocked by net 12"});
  // Counts as an issue but blames nobody: net 5 is absent from the blocker lines although the
  // message has the same phrase as the others.
  selected.issues.push_back({"ROUTING_EXPANSION_BUDGET_EXHAUSTED", "blocked by net 5"});
  std::ostringstream out;
  PrintIssuesAndBlockers(out, selected);
  EXPECT_EQ(out.str(),
            "route_issue: ROUTING_EXPANSION_BUDGET_EXHAUSTED: 1\n"
            "route_issue: ROUTING_NO_PATH: 3\n"
            "route_issue: ROUTING_TERMINALS_DISCONNECTED: 1\n"
            "route_blocker: net 7: blamed by 1 failed connection(s)\n"
            "route_blocker: net 12: blamed by 2 failed connection(s)\n");
}

TEST(RouteBoardReports, ADiagnosisShowsFourBlockingNetsAndThenDots) {
  routing::UnroutedDiagnosis diagnosis;
  routing::UnroutedConnection open;
  open.net_id = 3;
  open.net_name = "SIG";
  open.from_pad = "R1:2";
  open.to_pad = "R2:2";
  // Positions are in nanometres and print as millimetres without trailing zeros, so 1500000
  // becomes 1.5 and the length of 10000000 becomes 10.
  open.from = {1500000, 2000000};
  open.to = {11500000, 2000000};
  open.length_nm = 10000000;
  open.code = "ROUTING_NO_PATH";
  open.blockers_met = true;
  // Six blockers are two more than the line shows. It must still give the full count of 6 net(s)
  // and end in dots after N3.
  for (int i = 0; i < 6; ++i) open.blockers.push_back({i + 10, "N" + std::to_string(i), 2, std::nullopt, "", {}});
  open.near_from = 1;
  open.near_to = 2;
  diagnosis.connections.push_back(open);
  // The worst blockers come from this separate list, where N0 has 4, and not from adding up the
  // refusals of the connections, where it has 2.
  diagnosis.blockers.push_back({10, "N0", 4, std::nullopt, "", {}});
  std::ostringstream out;
  PrintDiagnosis(out, diagnosis);
  EXPECT_EQ(out.str(),
            "unrouted_connections: 1\n"
            "unrouted: net 3 \"SIG\" R1:2 -> R2:2  10 mm apart  ROUTING_NO_PATH\n"
            "    at: (1.5, 2) -> (11.5, 2)\n"
            "    the search was refused by: 6 net(s); N0 2 refusal(s), N1 2 refusal(s), N2 2 refusal(s), "
            "N3 2 refusal(s), ...\n"
            "    conductors around the pads: 1 and 2\n"
            "unrouted_worst_blocker: N0 (net 10): 4 conductor(s) across failed connections\n");
}

// The copy's own findings are counted; the grid stage's refusals only name
// blockers while the copy still leaves a connection open.
TEST(RouteBoardReports, IssuesBesideTheCopyAreTheCopys) {
  routing::MazeTreeRouteResult selected;
  selected.validation.findings.push_back({"ROUTING_TERMINALS_DISCONNECTED", "stale"});
  selected.issues.push_back({"ROUTING_NO_PATH", "U1:1 -> U2:1 blocked by net 12"});
  // A default judgement has no findings and no open connection. Both the stale finding and the
  // blame in selected must then vanish, since the copy has nothing left unrouted.
  CopyJudgement joined;
  std::ostringstream clean;
  PrintIssuesAndBlockers(clean, selected, joined);
  EXPECT_EQ(clean.str(), "");

  CopyJudgement open;
  // One open connection is enough to bring back the blame on net 12. The ROUTING_NO_PATH issue
  // itself stays out of the counts, which come from the copy's own findings.
  open.connections.open = 1;
  open.report.findings.push_back({"ROUTING_TERMINALS_DISCONNECTED", "net 3"});
  std::ostringstream left;
  PrintIssuesAndBlockers(left, selected, open);
  EXPECT_EQ(left.str(),
            "route_issue: ROUTING_TERMINALS_DISCONNECTED: 1\n"
            "route_blocker: net 12: blamed by 1 failed connection(s)\n");
}

// A finishing the whole-board gate rolled back leaves the copper uncurved;
// its issue says why, in the words the Specctra road prints as well.
TEST(RouteBoardReports, FinishingIssuesAreLinedUpInTheirOrder) {
  routing::FinishingResult finishing;
  std::ostringstream none;
  PrintFinishingIssues(none, finishing);
  EXPECT_EQ(none.str(), "");
  // The flag adds no line of its own; the text consists of the two issues and nothing else.
  finishing.rolled_back = true;
  finishing.issues.push_back({"FINISHING_WHOLE_BOARD_REGRESSED", "1 hard finding(s) before, 3 after; input kept"});
  // Sorted by code, this issue would come before the one above. It has to stay second, because
  // finishing issues keep the order in which they were added.
  finishing.issues.push_back({"FINISHING_TOO_MANY_CHORDS", "2 arc(s) would need more chords"});
  std::ostringstream out;
  PrintFinishingIssues(out, finishing);
  EXPECT_EQ(out.str(),
            "finish_issue: FINISHING_WHOLE_BOARD_REGRESSED: 1 hard finding(s) before, 3 after; input kept\n"
            "finish_issue: FINISHING_TOO_MANY_CHORDS: 2 arc(s) would need more chords\n");
}

TEST_F(BoardFolderTest, BlockedLinesCarryWhatTheCheckFound) {
  Board board = ReadBoard();
  // Two pads on different ends of the board get different shapes, so that each shape needs its own
  // line with its own count and footprint.
  board.footprints.front().pads.front().shape = "custom";
  board.footprints.back().pads.back().shape = "trapezoid";
  routing::RoutingConfig config;
  config.stackup = routing::RoutingStackupForBoard(board);
  // The pad shape code is passed twice, yet each shape is listed once, so repeated codes are
  // merged. A code with no details to add, such as the last one, still gets a bare line.
  EXPECT_EQ(BlockedLines(board, config,
                         {"ROUTING_PAD_SHAPE_UNSUPPORTED", "ROUTING_PAD_SHAPE_UNSUPPORTED", "ROUTING_SOMETHING"}),
            (std::vector<std::string>{
                "blocked: ROUTING_PAD_SHAPE_UNSUPPORTED: shape custom (needs one filled polygon), count 1 "
                "(footprints " + board.footprints.front().reference + ")",
                "blocked: ROUTING_PAD_SHAPE_UNSUPPORTED: shape trapezoid, count 1 (footprints " +
                    board.footprints.back().reference + ")",
                "blocked: ROUTING_SOMETHING"}));
}

TEST(RouteBoardReports, EmptyInstanceHotspotsAndPlacementChanges) {
  std::ostringstream instance;
  // An empty analysis prints nothing at all, whereas the hotspot report below still prints its
  // counts when it has no entries.
  PrintInstance(instance, routing::InstanceAnalysis{});
  EXPECT_EQ(instance.str(), "");
  std::ostringstream hotspots;
  PrintHotspots(hotspots, {}, 5);
  EXPECT_EQ(hotspots.str(), "hotspots: 0 shown 0\n");
  EXPECT_EQ(PlacementChangesText("amp.kicad_pcb", false, {}),
            "{\"schema\":\"tamsket-placement-changes\",\"version\":1,\"board\":\"amp.kicad_pcb\","
            "\"ahead_of_schematic\":false,\"board_written\":false,\"changes\":[]}\n");
  // The changes arrive as finished JSON objects and are joined with commas as they are. Quoting or
  // escaping them again would break the array.
  EXPECT_NE(PlacementChangesText("a", true, {"{\"a\":1}", "{\"b\":2}"}).find(R"("changes":[{"a":1},{"b":2}])"),
            std::string::npos);
}

TEST_F(BoardFolderTest, BoardRulesWithoutAProjectGiveTheReasonsOnly) {
  // Owns the text of the command, including the path made at run time. The words handed to the
  // parser are views into these strings, so this vector has to outlive the parse.
  std::vector<std::string> words{"--route-board", board_path_.string(), "--output", "o.kicad_pcb"};
  const BoardCliOptions options = ParseBoardCommand(CliWords(words.begin(), words.end()), "");
  std::ostringstream out;
  PrintBoardRules(out, Opened(), options);
  // Without a project the line carries the reason, and no applied rule may be claimed after it.
  EXPECT_TRUE(out.str().starts_with("board_rules: PROJECT_NOT_FOUND: ")) << out.str();
  EXPECT_EQ(out.str().find("board_rules_applied"), std::string::npos);

  Write("amp.kicad_pro", ProjectWithDefaultClass(R"("track_width":0.2)"));
  std::ostringstream found;
  // Opened is called again after the project was written, so the same options now meet a board
  // with rules. The track width was not typed, which is why it is reported as applied.
  PrintBoardRules(found, Opened(), options);
  EXPECT_TRUE(found.str().starts_with("board_rules: amp.kicad_pro\nboard_rules_net_class: Default\n")) << found.str();
  EXPECT_NE(found.str().find("board_rules_applied: trace_width\n"), std::string::npos) << found.str();
}

TEST_F(BoardFolderTest, ASideFileReplacesWhatIsThereOrSaysWhyNot) {
  // The old text is longer than the new one on purpose: writing over it without cutting the file
  // would leave "new and longer".
  Write("side.txt", "old and longer");
  EXPECT_EQ(WriteSideFile(folder_ / "side.txt", "new"), "");
  std::ifstream file(folder_ / "side.txt");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "new");
  // An empty string means success and any other text is the reason for the failure. The missing
  // folder must not be created on the way.
  EXPECT_NE(WriteSideFile(folder_ / "missing" / "side.txt", "x"), "");
  EXPECT_FALSE(std::filesystem::exists(folder_ / "missing"));
}

}  // namespace
}  // namespace router::app
