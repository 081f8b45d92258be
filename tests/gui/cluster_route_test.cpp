// The distributed route in the canvas, its search on the server stood in
// for by the run seam (the real server is the window tests'): what starts
// one and what refuses it, the outcome adopted or shown, the record beside
// the board, and a search that throws.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "gui/board_canvas.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

class ClusterRoute : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    canvas_.Settings().cluster.enabled = true;
    canvas_.Settings().cluster.server = "127.0.0.1:9";
    canvas_.seams.cluster_search = [this](const std::filesystem::path& board, const std::vector<std::string>& arguments,
                                          const app::ClusterSettings& cluster, std::mutex& mutex,
                                          cluster::ClusterProgress& progress, const std::atomic<bool>& cancel,
                                          const std::string& start_copper,
                                          const cluster::ClusterSearchOptions& options) {
      ++searches_;
      searched_ = board;
      arguments_ = arguments;
      server_ = cluster.server;
      start_copper_ = start_copper;
      {
        const std::lock_guard<std::mutex> lock(mutex);
        seen_status_ = progress.text;
      }
      cancelled_ = cancel.load();
      if (options.record_line) {
        options.record_line("finding the server");
        options.record_line("finished: job 7");
      }
      if (throws_) throw std::runtime_error("the search broke");
      return outcome_;
    };
  }
  void TearDown() override {
    canvas_.Shutdown();
    FolderTest::TearDown();
  }

  // Starts the route as the Route command does and takes its outcome as
  // the next frame does.
  void RouteAndPoll() {
    canvas_.Route();
    ASSERT_TRUE(canvas_.cluster_route_running.load());
    EXPECT_TRUE(canvas_.Busy());
    canvas_.cluster_route_thread.join();
    canvas_.PollClusterRoute();
    EXPECT_FALSE(canvas_.cluster_route_running.load());
  }

  std::filesystem::path Record() const { return folder_ / "amp.cluster.log"; }

  BoardCanvas canvas_;
  int searches_ = 0;
  std::filesystem::path searched_;
  std::vector<std::string> arguments_;
  std::string server_;
  std::string start_copper_;
  std::string seen_status_;
  bool cancelled_ = true;
  bool throws_ = false;
  cluster::ClusterOutcome outcome_;
};

const std::string kTrack = "T 110000000 102000000 130000000 102000000 250000 F.Cu 1\n";

TEST_F(ClusterRoute, TheBestBoardIsAdoptedAndTheRecordLandsBesideTheBoard) {
  canvas_.Load(board_);
  canvas_.Settings().route_layers = {1, 0};
  outcome_.copper = kTrack;
  outcome_.best_job_id = 7;
  outcome_.stop_reason = "solved";
  canvas_.fit_requested = false;
  canvas_.unrouted_nets.insert(3);
  const std::uint64_t revision = canvas_.board_revision;
  RouteAndPoll();

  EXPECT_EQ(searches_, 1);
  EXPECT_EQ(searched_, board_);
  EXPECT_EQ(server_, "127.0.0.1:9");
  EXPECT_EQ(seen_status_, "starting");
  EXPECT_FALSE(cancelled_);
  EXPECT_TRUE(start_copper_.empty());
  // The layer switched off in "Route on:" travels by name.
  const auto layer = std::find(arguments_.begin(), arguments_.end(), "--no-route-layer");
  ASSERT_NE(layer, arguments_.end());
  EXPECT_EQ(*(layer + 1), "B.Cu");

  const std::string dialog =
      "Best board (job 7): 0 connection(s) left, 0 hard finding(s). Save to keep it.\nRecord: amp.cluster.log";
  EXPECT_EQ(canvas_.cluster_result_text, dialog);
  EXPECT_EQ(canvas_.message, dialog);
  EXPECT_TRUE(canvas_.show_cluster_result);
  EXPECT_TRUE(canvas_.fit_requested);
  EXPECT_TRUE(canvas_.unrouted_nets.empty());
  EXPECT_GT(canvas_.board_revision, revision);
  EXPECT_EQ(canvas_.product_state.BoardData().tracks.size(), 1u);

  // Each line stamped with its time of day, in order.
  const std::string record = FileText(Record());
  ASSERT_EQ(record.size(), 2 * 13 + std::string("finding the server\nfinished: job 7\n").size()) << record;
  EXPECT_EQ(record.substr(13, 19), "finding the server\n");
  EXPECT_EQ(record.substr(record.size() - 16), "finished: job 7\n");

  // The dialog shows the text, and Close closes it.
  HeadlessFrames frames;
  const auto frame = [&] { frames.Noted([&] { canvas_.DrawClusterResult(); }); };
  frame();
  frame();
  EXPECT_TRUE(TextHolds("Best board (job 7): ")) << LastFrameText();
  ClickOn(frames, "Cluster route::Close", frame);
  frame();
  EXPECT_EQ(Drawn("Cluster route::Close"), nullptr);
}

TEST_F(ClusterRoute, FailuresNoCopperAndAThrowingSearchShowTheirTextWithTheRecordLine) {
  struct Case {
    const char* what;
    std::string error;
    std::string copper;
    bool throws;
    std::string shown;
  };
  const Case cases[] = {
      {"refused", "the server refused the search: BAD_SEARCH", "", false, "the server refused the search: BAD_SEARCH"},
      {"no copper", "", "", false, "The cluster returned no copper."},
      {"throws", "", kTrack, true, "the search broke"},
  };
  canvas_.Load(board_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    outcome_ = cluster::ClusterOutcome{};
    outcome_.error = c.error;
    outcome_.copper = c.copper;
    throws_ = c.throws;
    RouteAndPoll();
    EXPECT_EQ(canvas_.cluster_result_text, c.shown + "\nRecord: amp.cluster.log");
    EXPECT_TRUE(canvas_.product_state.BoardData().tracks.empty());
    EXPECT_FALSE(canvas_.Busy());
    EXPECT_TRUE(std::filesystem::is_regular_file(Record()));
  }
}

TEST_F(ClusterRoute, NothingStartsForADesignClearedFileCopperOrAFileChangedOnDisk) {
  // A Specctra design: nothing starts and nothing is said.
  const std::filesystem::path design = folder_ / "amp.dsn";
  std::filesystem::copy_file(kTestData / "specctra" / "check_session_design.dsn", design);
  canvas_.Load(design);
  ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  canvas_.Settings().cluster.enabled = true;
  canvas_.StartClusterRoute();
  EXPECT_FALSE(canvas_.cluster_route_running.load());
  EXPECT_TRUE(canvas_.message.empty());

  // Two pieces of the file's own copper cleared in the window.
  const std::filesystem::path tracked = folder_ / "tracked.kicad_pcb";
  const std::string text = FileText(board_);
  Write(tracked, text.substr(0, text.rfind(')')) +
                     "  (segment (start 110 102) (end 120 102) (width 0.25) (layer \"F.Cu\") (net 1) "
                     "(tstamp 44444444-4444-4444-8444-444444444441))\n"
                     "  (segment (start 110 104) (end 120 104) (width 0.25) (layer \"F.Cu\") (net 2) "
                     "(tstamp 44444444-4444-4444-8444-444444444442))\n)\n");
  canvas_.Load(tracked);
  canvas_.Settings().cluster.enabled = true;
  canvas_.ClearCopper();
  const std::uint64_t cleared = canvas_.product_state.WorkingCopper().cleared_pieces;
  ASSERT_EQ(cleared, 2u);
  canvas_.Route();
  EXPECT_FALSE(canvas_.cluster_route_running.load());
  EXPECT_EQ(canvas_.message,
            "2 piece(s) of the file's copper were cleared here; the cluster routes the file. Save a "
            "copy and open it, or reopen the board, first.");

  // The file on disk is no longer the one opened, or is gone.
  canvas_.Load(board_);
  canvas_.Settings().cluster.enabled = true;
  Write(board_, FileText(board_) + "\n");
  canvas_.Route();
  EXPECT_FALSE(canvas_.cluster_route_running.load());
  EXPECT_EQ(canvas_.message, "The board file changed on disk since it was opened; reopen it first.");
  canvas_.Load(board_);
  canvas_.Settings().cluster.enabled = true;
  std::filesystem::remove(board_);
  canvas_.message.clear();
  canvas_.Route();
  EXPECT_FALSE(canvas_.cluster_route_running.load());
  EXPECT_EQ(canvas_.message, "The board file changed on disk since it was opened; reopen it first.");
  EXPECT_EQ(searches_, 0);
  EXPECT_FALSE(std::filesystem::exists(Record()));
}

// The record takes each line as the search gives it: what a search had
// said is on disk before it ends, so one that dies (the window killed
// meanwhile) leaves its record. A record of an earlier search gives way to
// the new one from its first line.
TEST_F(ClusterRoute, TheRecordIsWrittenLineByLineAsTheSearchGoesOn) {
  canvas_.Load(board_);
  Write(Record(), "an earlier search's record\n");
  std::string mid_search;
  canvas_.seams.cluster_search = [&](const std::filesystem::path&, const std::vector<std::string>&,
                                     const app::ClusterSettings&, std::mutex&, cluster::ClusterProgress&,
                                     const std::atomic<bool>&, const std::string&,
                                     const cluster::ClusterSearchOptions& options) {
    options.record_line("finding the server");
    options.record_line("round 1: 4 job(s)");
    mid_search = FileText(Record());
    throw std::runtime_error("the search broke");
    return cluster::ClusterOutcome{};
  };
  RouteAndPoll();
  ASSERT_EQ(mid_search.size(), 2 * 13 + std::string("finding the server\nround 1: 4 job(s)\n").size()) << mid_search;
  EXPECT_EQ(mid_search.substr(13, 19), "finding the server\n");
  EXPECT_EQ(mid_search.substr(mid_search.size() - 18), "round 1: 4 job(s)\n");
  EXPECT_EQ(FileText(Record()), mid_search);
  EXPECT_EQ(canvas_.cluster_result_text, "the search broke\nRecord: amp.cluster.log");
}

TEST_F(ClusterRoute, ARecordThatCannotBeWrittenIsSaidInPlaceOfItsName) {
  canvas_.Load(board_);
  // A folder where the record goes: nothing can be moved over it.
  std::filesystem::create_directories(Record());
  outcome_.copper = kTrack;
  outcome_.best_job_id = 3;
  RouteAndPoll();
  const std::string& text = canvas_.cluster_result_text;
  const std::string line = "\nRecord: could not write " + Record().string() + ": ";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.rfind("Best board (job 3): ", 0), 0u) << text;
}

TEST_F(ClusterRoute, StopAsksTheSearchToWindDownAndItsOutcomeIsStillTaken) {
  canvas_.Load(board_);
  std::mutex gate;
  gate.lock();
  outcome_.copper = kTrack;
  auto search = canvas_.seams.cluster_search;
  canvas_.seams.cluster_search = [&, search](auto&&... arguments) {
    const std::lock_guard<std::mutex> wait(gate);
    return search(arguments...);
  };
  canvas_.Route();
  ASSERT_TRUE(canvas_.CanStop());
  canvas_.StopRun();
  EXPECT_TRUE(canvas_.cluster_route_cancel.load());
  EXPECT_FALSE(canvas_.CanStop());
  gate.unlock();
  canvas_.cluster_route_thread.join();
  canvas_.PollClusterRoute();
  EXPECT_TRUE(cancelled_);
  EXPECT_EQ(canvas_.product_state.BoardData().tracks.size(), 1u);
  // A new start clears the request.
  canvas_.Load(board_);
  canvas_.Settings().cluster.enabled = true;
  RouteAndPoll();
  EXPECT_FALSE(cancelled_);
}

}  // namespace
}  // namespace router::gui
