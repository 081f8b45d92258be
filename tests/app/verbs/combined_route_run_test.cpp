#include "app/verbs/combined_route_run.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/runs/session_cli.h"
#include "board_command_support.h"
#include "pipeline/copper_text.h"
#include "routing/model/routing_control.h"

namespace router::app {
namespace {

class CombinedRouteRunTest : public BoardCommandTest {
 protected:
  [[nodiscard]] pipeline::CombinedRoutingOptions Options() {
    pipeline::CombinedRoutingOptions options;
    options.grid_step_nm = 250000;
    options.control = &control_;
    return options;
  }

  routing::RoutingControl control_;
};

TEST_F(CombinedRouteRunTest, TheRouteIsTheSameOnItsOwnThreadWithProgressAndWithout) {
  const Board board = ReadBoard();
  std::ostringstream quiet;
  const CombinedRouteRun here = RunCombinedRoute(board, Options(), false, quiet);
  ASSERT_FALSE(here.failed) << here.failure;
  EXPECT_EQ(quiet.str(), "");
  std::ostringstream err;
  const CombinedRouteRun threaded = RunCombinedRoute(board, Options(), true, err);
  ASSERT_FALSE(threaded.failed) << threaded.failure;
  EXPECT_EQ(pipeline::OrderedCopper(threaded.routed.route.board), pipeline::OrderedCopper(here.routed.route.board));
  EXPECT_EQ(threaded.routed.counts, here.routed.counts);
  EXPECT_EQ(threaded.routed.route.connections_final, here.routed.route.connections_final);
  EXPECT_FALSE(here.routed.route.board.tracks.empty());
  EXPECT_NE(err.str().find("timeline"), std::string::npos) << err.str();
}

// An exception thrown inside the route (here by the stage checkpoint) ends
// the route with its text, on the route thread as on the calling one,
// instead of ending the process.
TEST_F(CombinedRouteRunTest, AnExceptionInsideTheRouteEndsItWithItsText) {
  const Board board = ReadBoard();
  pipeline::CombinedRoutingOptions options = Options();
  options.stage_checkpoint = [](std::string_view, const Board&) { throw std::runtime_error("database is locked"); };
  for (const bool progress : {false, true}) {
    std::ostringstream err;
    const CombinedRouteRun run = RunCombinedRoute(board, options, progress, err);
    EXPECT_TRUE(run.failed);
    EXPECT_EQ(run.failure, "database is locked");
  }
  options.stage_checkpoint = [](std::string_view, const Board&) { throw 7; };
  std::ostringstream err;
  EXPECT_EQ(RunCombinedRoute(board, options, true, err).failure, "an unknown exception escaped the router");
}

TEST_F(CombinedRouteRunTest, OnlyTracksOnStackupLayersAreCountedByTheFindingsCount) {
  Board board = ReadBoard();
  routing::RoutingConfig config;
  config.stackup = routing::RoutingStackupForBoard(board);
  const std::uint64_t bare = TrackFindings(board, config);

  Board elsewhere = board;
  elsewhere.tracks.push_back(Track{kR1Gnd, kR2Gnd, 250000, "In7.Cu", 1, "GND"});
  EXPECT_EQ(TrackFindings(elsewhere, config), bare);

  board.tracks.push_back(TrackOf(kR1Gnd, kR2Gnd, 1, "GND"));
  EXPECT_NE(TrackFindings(board, config), bare);
}

TEST_F(CombinedRouteRunTest, TheRecorderChainsStatesAndKeepsAStoreFailureOutOfTheRoute) {
  std::string error;
  const std::unique_ptr<RoutingSession> session = RoutingSession::Open(folder_ / "amp.session.sqlite", error);
  ASSERT_NE(session, nullptr) << error;
  const Board source = ReadBoard();
  Board routed = source;
  routed.tracks.push_back(TrackOf(kR1Gnd, kR2Gnd, 1, "GND"));
  routed.RebuildDerivedData();
  const BoardCliOptions cli = Command({});
  std::ostringstream out;
  SessionRecording recording{session.get(), &source, &cli, &out, std::nullopt, {}};
  const pipeline::StageCheckpoint record = StateRecorder(recording);
  record("grid", source);
  record("topological", routed);
  EXPECT_EQ(recording.parent, 2);
  EXPECT_EQ(recording.failure, "");
  const std::vector<SessionState> states = session->States();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1].parent, 1);
  EXPECT_EQ(states[1].stage, "topological");

  // A parent the session does not hold: the store refuses the state, the
  // recorder keeps the reason and records nothing more.
  std::ostringstream quiet;
  SessionRecording orphan{session.get(), &source, &cli, &quiet, 77, {}};
  Board other = routed;
  other.tracks.push_back(TrackOf(kR1Gnd, {110000000, 105000000}, 1, "GND"));
  other.RebuildDerivedData();
  EXPECT_NO_THROW(StateRecorder(orphan)("grid", other));
  EXPECT_NE(orphan.failure, "");
  orphan.parent = 2;
  EXPECT_FALSE(RecordStage(orphan, "final", other));
  EXPECT_EQ(quiet.str(), "");
  EXPECT_EQ(session->States().size(), 2u);
}

}  // namespace
}  // namespace router::app
