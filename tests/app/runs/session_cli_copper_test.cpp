/*
 * Covers how a session judges copper and records it. CheckConfig builds the rules from the command
 * and the project, RulesFingerprint turns them into one line of text, and SessionMatchesRules
 * stores that line on first use and compares later runs with it. CheckCopper separates a board's
 * copper from the board for judging, and RecordSessionState saves the judged result as a numbered
 * state linked to its parent. States in one session are comparable because they share the same
 * rules line.
 */
#include "app/runs/session_cli_copper.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/runs/session_cli.h"
#include "board_command_support.h"

namespace router::app {
namespace {

class SessionCopperTest : public BoardCommandTest {
 protected:
  [[nodiscard]] std::unique_ptr<RoutingSession> Session() const {
    std::string error;
    std::unique_ptr<RoutingSession> session = RoutingSession::Open(folder_ / "amp.session.sqlite", error);
    // A failed open is reported here but null is still returned, so the tests assert on the
    // pointer before they use it.
    EXPECT_NE(session, nullptr) << error;
    return session;
  }
};

TEST(RulesFingerprint, NamesTheJudgingRulesWithOptionalPartsOnlyWhenPresent) {
  routing::RoutingConfig config;
  config.trace_width = 200000;
  config.clearance = 150000;
  config.hole_clearance = 1;
  config.edge_clearance = -2;
  config.via_diameter = 600000;
  config.via_drill = 300000;
  config.smd_exit.either_end = false;
  config.exact_obstacle_shapes = false;
  // Net rules, area rules and rule keepouts are left out while there are none, but "poured=" stays
  // even with an empty list. The exact text matters because sessions store it and compare it
  // later.
  EXPECT_EQ(RulesFingerprint(config),
            "trace_width_nm=200000;clearance_nm=150000;hole_clearance_nm=1;edge_clearance_nm=-2;"
            "via_diameter_nm=600000;via_drill_nm=300000;smd_neck_either_end=0;allow_vias_on_pads=0;"
            "via_in_pad=none;join_package_pins=0;exact_obstacle_shapes=0;poured=");

  // Four net entries but only two of them set a value, at indices 2 and 3, so the fingerprint says
  // net_rules=2: entries that state nothing are not counted.
  config.net_rules.resize(4);
  config.net_rules[2].width = 500000;
  config.net_rules[3].via_drill = 200000;
  config.area_rules.resize(2);
  config.keepouts.resize(1);
  config.allow_vias_on_pads = true;
  config.via_in_pad.mode = 1;
  config.join_package_pins = true;
  config.poured_nets = {"VCC", "GND", "AGND"};
  const std::string full = RulesFingerprint(config);
  EXPECT_EQ(full,
            "trace_width_nm=200000;clearance_nm=150000;hole_clearance_nm=1;edge_clearance_nm=-2;"
            "via_diameter_nm=600000;via_drill_nm=300000;smd_neck_either_end=0;net_rules=2;area_rules=2;"
            "rule_keepouts=1;allow_vias_on_pads=1;via_in_pad=filled-capped;join_package_pins=1;"
            "exact_obstacle_shapes=0;poured=AGND,GND,VCC");
  // The same nets in another order must give the same text, so the names are sorted before they
  // are joined. Without that, reordering --poured would look like a change of rules.
  config.poured_nets = {"GND", "AGND", "VCC"};
  EXPECT_EQ(RulesFingerprint(config), full);
}

TEST_F(SessionCopperTest, ASessionTakesOnlyStatesJudgedUnderItsFirstRunsRules) {
  const std::unique_ptr<RoutingSession> session = Session();
  ASSERT_NE(session, nullptr);
  const Board board = ReadBoard();
  std::ostringstream err;
  const BoardCliOptions first = Command({"--clearance", "200000", "--poured", "GND", "--poured", "/SIG"});
  // The first call finds no stored rules, so it accepts the run and saves its fingerprint under
  // "rules".
  ASSERT_TRUE(SessionMatchesRules(*session, board, first, err));
  const std::string stored = RulesFingerprint(CheckConfig(board, first));
  EXPECT_EQ(session->Meta("rules"), stored);
  EXPECT_NE(stored.find(";clearance_nm=200000;"), std::string::npos);
  // The same options in another order give the same fingerprint, so the run is accepted and
  // nothing is printed.
  EXPECT_TRUE(
      SessionMatchesRules(*session, board, Command({"--poured", "/SIG", "--clearance", "200000", "--poured", "GND"}), err));
  EXPECT_EQ(err.str(), "");

  const BoardCliOptions other = Command({"--clearance", "300000", "--poured", "GND", "--poured", "/SIG"});
  EXPECT_FALSE(SessionMatchesRules(*session, board, other, err));
  EXPECT_EQ(err.str(), "error: SESSION_RULES_MISMATCH: the session's states were judged under " + stored +
                           "; this run would judge under " + RulesFingerprint(CheckConfig(board, other)) + "\n");
  // A refused run must not replace the stored rules, or the next run under the wrong rules would
  // be accepted.
  EXPECT_EQ(session->Meta("rules"), stored);
}

// The project that judges a session's copper is the one of the board the
// session is tied to: beside --source when the command gives one.
TEST_F(SessionCopperTest, CopperIsJudgedUnderTheProjectBesideTheSource) {
  Write("amp.kicad_pro", ProjectWithDefaultClass(R"("track_width":0.2,"clearance":0.15)"));
  const std::filesystem::path source = board_path_;
  const std::filesystem::path copies = folder_ / "copies";
  std::filesystem::create_directories(copies);
  // From here on the command works on the copy, whose folder holds no project, so a width of
  // 200000 can come only through --source.
  board_path_ = copies / "amp-routed.kicad_pcb";
  std::filesystem::copy_file(source, board_path_);

  const BoardCliOptions cli = Command({"--source", source.string()}, "--check-board");
  const routing::RoutingConfig config = CheckConfig(ReadBoard(), cli);
  EXPECT_EQ(config.trace_width, 200000);
  EXPECT_EQ(config.clearance, 150000);
  EXPECT_EQ(config.angle_policy, routing::AnglePolicy::AnyAngle);

  // Without --source the lookup is made beside the copy, finds no project, and the width falls
  // back to the option's own.
  const BoardCliOptions without_source = Command({}, "--check-board");
  EXPECT_EQ(CheckConfig(ReadBoard(), without_source).trace_width, TraceWidthNm(without_source.settings));
}

TEST_F(SessionCopperTest, OnlyCopperOnStackupLayersIsJudgedAndViasAlwaysAre) {
  Board board = ReadBoard();
  board.tracks.push_back(TrackOf(kR1Gnd, kR2Gnd, 1, "GND"));
  // In7.Cu is not a layer of this board's stackup, so this track is dropped and one segment
  // remains from two tracks.
  board.tracks.push_back(Track{kR1Gnd, kR2Gnd, 250000, "In7.Cu", 1, "GND"});
  board.vias.push_back(Via{{113500000, 110000000}, 800000, 400000, {"F.Cu", "B.Cu"}, 1, "GND"});
  board.RebuildDerivedData();
  const CheckedCopper checked = CheckCopper(board, Command({}));
  EXPECT_EQ(checked.preview.segments.size(), 1u);
  EXPECT_EQ(checked.preview.vias.size(), 1u);
  // The board handed back carries no copper: the tracks and vias to be judged are in the preview
  // instead, so they are not counted twice.
  EXPECT_TRUE(checked.board.tracks.empty() && checked.board.vias.empty());

  const Board bare = ReadBoard();
  const CheckedCopper none = CheckCopper(bare, Command({}));
  EXPECT_TRUE(none.preview.segments.empty() && none.preview.arcs.empty() && none.preview.vias.empty());
}

TEST_F(SessionCopperTest, RecordingTheSameCopperTwiceKeepsOneStateAndChainsFromIt) {
  const std::unique_ptr<RoutingSession> session = Session();
  ASSERT_NE(session, nullptr);
  const Board source = ReadBoard();
  Board routed = source;
  // The straight GND track draws two hard findings on this board.
  routed.tracks.push_back(TrackOf(kR1Gnd, kR2Gnd, 1, "GND"));
  routed.RebuildDerivedData();
  const BoardCliOptions cli = Command({"--note", "first try"});
  // RecordSessionState reads and updates this: empty for the first state, it then holds the id of
  // the latest one, which becomes the parent of the next.
  std::optional<std::int64_t> parent;
  std::ostringstream out;
  EXPECT_EQ(RecordSessionState(*session, source, source, cli, "grid", parent, out), 1);
  EXPECT_EQ(RecordSessionState(*session, routed, source, cli, "rip-up", parent, out), 2);
  // The copper equals that of state 2, so no state is added although the stage differs. The call
  // returns 2 again, and the printed line ends in "repeated".
  EXPECT_EQ(RecordSessionState(*session, routed, source, cli, "final", parent, out), 2);
  EXPECT_EQ(parent, 2);
  EXPECT_EQ(out.str(),
            "session_state: 1 stage=grid left=" + std::to_string(source.airwires.size()) +
                " hard=0\nsession_state: 2 stage=rip-up left=" + std::to_string(routed.airwires.size()) +
                " hard=2\nsession_state: 2 stage=final left=" + std::to_string(routed.airwires.size()) +
                " hard=2 repeated\n");
  const std::vector<SessionState> states = session->States();
  ASSERT_EQ(states.size(), 2u);
  // State 2 hangs from state 1. The repeated call did not make it its own parent.
  EXPECT_EQ(states[1].parent, 1);
  EXPECT_EQ(states[1].note, "first try");
}

}  // namespace
}  // namespace router::app
