// The Cluster tab and the distributed route's progress drawn without a
// window: the ranges its numbers are held to, what hosting disables, the
// status line, and the progress with its bars, agents and Stop.

#include <gtest/gtest.h>

#include "gui/board_canvas.h"
#include "gui/widgets.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

// The tests share one canvas and one headless frame recorder. They set state on the canvas, draw
// its content for one frame and then read back the items and text noted from that frame. A changed
// setting therefore shows in Drawn() or TextHolds() after another draw, not before.
class ClusterTab : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    canvas_.SetClusterHostPaths(folder_ / "server", folder_ / "bin");
    // A shared server on a port of the system's choosing, without discovery
    // or an installed agent, and no agent of its own.
    canvas_.seams.host_settings = [](cluster::ClusterHostSettings& settings) {
      KeepHostLocal(settings);
      settings.local_agents = false;
    };
  }
  void TearDown() override {
    // Comes before the base class's tear-down, because the hosting test ends with Hosting() still
    // true and the host's paths lie under folder_.
    canvas_.Shutdown();
    FolderTest::TearDown();
  }
  // Draws the content alone in one window. Position and size apply to the window begun next, so
  // they are set before Begin; End is called whatever Begin returned, as Dear ImGui requires.
  void Draw(const std::function<void()>& content) {
    frames_.Noted([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(900, 860));
      ui::Begin("##main");
      content();
      ImGui::End();
    });
  }
  void Tab() {
    Draw([&] { canvas_.DrawClusterTab(); });
  }
  void Progress() {
    Draw([&] { canvas_.DrawClusterProgressContent(); });
  }
  // An item that was not drawn fails the test here and also reads as disabled, so a check that
  // something is disabled cannot pass merely because the item is missing.
  [[nodiscard]] static bool Enabled(std::string_view id) {
    const NotedItem* item = Drawn(id);
    EXPECT_NE(item, nullptr) << id;
    return item != nullptr && item->enabled;
  }

  HeadlessFrames frames_;
  BoardCanvas canvas_;
};

TEST_F(ClusterTab, NumbersAreHeldToTheirRangesEveryFrame) {
  app::ClusterSettings& cluster = canvas_.Settings().cluster;
  struct Case {
    // A pointer to member lets one loop write and read back a different setting for each row.
    std::int32_t app::ClusterSettings::*member;
    std::int32_t typed;
    std::int32_t held;
  };
  // Rows go past one end of a range, as with port 70000 held to 65535. The last row is the
  // counterpart: 45 minutes is in range and must come back unchanged.
  const Case cases[] = {
      {&app::ClusterSettings::host_port, 0, 1},
      {&app::ClusterSettings::host_port, 70000, 65535},
      {&app::ClusterSettings::rip_up_depth, 12, 8},
      {&app::ClusterSettings::rip_up_depth, 0, 1},
      {&app::ClusterSettings::rip_up_branching, 9, 8},
      {&app::ClusterSettings::rip_up_capacity, 33, 32},
      {&app::ClusterSettings::keep, 0, 1},
      {&app::ClusterSettings::budget_minutes, -5, 0},
      {&app::ClusterSettings::variants, -1, 0},
      {&app::ClusterSettings::rounds, -1, 0},
      {&app::ClusterSettings::continuations, -1, 0},
      {&app::ClusterSettings::budget_minutes, 45, 45},
  };
  for (const Case& c : cases) {
    // The value goes straight into the settings, not through an input field, so it is drawing the
    // tab that has to correct it, and within one frame.
    cluster.*c.member = c.typed;
    Tab();
    EXPECT_EQ(cluster.*c.member, c.held) << c.typed;
  }
  // Rip-up off hides its three numbers but keeps them.
  cluster.rip_up_depth = 5;
  // Depth 5 lies within the 1 to 8 of the cases above, so holding it to its range would not alter
  // it. Any other value after the draw would mean that hiding the fields had changed it.
  cluster.rip_up = false;
  Tab();
  EXPECT_EQ(Drawn("Rip-up depth"), nullptr);
  EXPECT_EQ(cluster.rip_up_depth, 5);
  cluster.rip_up = true;
  Tab();
  EXPECT_NE(Drawn("Rip-up capacity"), nullptr);
}

TEST_F(ClusterTab, HostingDisablesTheServerSettingsAndTheAddressButNotTheName) {
  Tab();
  EXPECT_TRUE(canvas_.cluster_tab_drawn);
  EXPECT_TRUE(TextHolds("Asking...")) << LastFrameText();
  // At this point there is neither a board nor a hosted server. At the end of the test there are
  // both, and the same item is expected enabled.
  EXPECT_FALSE(Enabled("Distributed computing"));
  EXPECT_TRUE(Enabled("Port"));
  EXPECT_TRUE(Enabled("Address"));
  EXPECT_EQ(Drawn("Paired agents only")->tooltip, "Refuse agents never paired with this server.");
  canvas_.Settings().cluster.host_pairing = true;
  Tab();
  EXPECT_FALSE(Enabled("Paired agents only"));
  EXPECT_EQ(Drawn("Paired agents only")->tooltip, "Pairing mode serves every agent.");
  canvas_.Settings().cluster.host_pairing = false;
  // Reads the frame drawn while pairing was still on, as the line above changes the setting
  // without drawing again. The setting goes back to false before the server starts.
  EXPECT_EQ(Drawn("Start the server")->tooltip, "Runs a cluster server in this application.");

  canvas_.ToggleClusterHost();
  // Stops the test if hosting failed, since the checks below all depend on it, and prints the
  // reason the canvas kept.
  ASSERT_TRUE(canvas_.Hosting()) << canvas_.host_error;
  Tab();
  for (const char* id : {"Port", "Pairing mode", "Paired agents only", "Offer this build to older agents",
                         "Route on this machine too", "Pin agents to cores", "Start with the application", "Address"}) {
    EXPECT_FALSE(Enabled(id)) << id;
  }
  EXPECT_TRUE(Enabled("Cluster name"));
  EXPECT_TRUE(Enabled("Stop the server"));
  EXPECT_NE(Drawn("##cluster-host-lines"), nullptr);
  EXPECT_TRUE(TextHolds("Using this machine's server.")) << LastFrameText();
  // The text is matched up to the port number and no further, because the system picks the port.
  EXPECT_TRUE(TextHolds("unnamed cluster on port ")) << LastFrameText();

  // While a run uses the server, the button is disabled and says why; the
  // toggle itself refuses too.
  canvas_.Load(board_);
  // Marks a run as in progress without routing anything. FinishRun at the end closes it with an
  // empty result, so that the run is not still open at Shutdown.
  canvas_.BeginRun();
  Tab();
  EXPECT_FALSE(Enabled("Stop the server"));
  EXPECT_EQ(Drawn("Stop the server")->tooltip, std::string(kServerInUse));
  canvas_.ToggleClusterHost();
  // The toggle would have stopped the server, so still hosting means it was refused. The message
  // is the same constant as the button's tooltip.
  EXPECT_TRUE(canvas_.Hosting());
  EXPECT_EQ(canvas_.message, kServerInUse);
  EXPECT_TRUE(Enabled("Distributed computing"));
  canvas_.FinishRun(app::ProductRun{});
}

TEST_F(ClusterTab, TheStatusLineAndTheInputsFollowTheSettingsOnce) {
  canvas_.Settings().cluster.server = "127.0.0.1:4000";
  canvas_.Settings().cluster.name = "lab";
  Tab();
  EXPECT_STREQ(canvas_.cluster_address_input.data(), "127.0.0.1:4000");
  EXPECT_STREQ(canvas_.cluster_name_input.data(), "lab");
  canvas_.Settings().cluster.server = "discover";
  Tab();
  // The input was filled from the settings by the first draw. The later change to the setting must
  // not overwrite it, so the address typed before stays available.
  EXPECT_STREQ(canvas_.cluster_address_input.data(), "127.0.0.1:4000");

  cluster::ClusterStatusView status;
  status.reachable = true;
  status.server = "127.0.0.1:4000";
  status.message = "127.0.0.1:4000";
  // Two default agents are enough, as the line shows just their number. The running, completed and
  // failed counts are left at their defaults and expected as 0.
  status.agents.resize(2);
  status.queued = 5;
  {
    // The status is shared with the watch thread and guarded by this mutex. The block ends before
    // Tab() draws, so the lock is not held across the frame.
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    canvas_.cluster_status = status;
    // The time is a steady clock count in nanoseconds. Taken just before the draw, it gives an age
    // under one second, shown as 0 s.
    canvas_.cluster_status_time =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
  }
  Tab();
  EXPECT_TRUE(TextHolds("127.0.0.1:4000: 2 agent(s); jobs queued 5, running 0, completed 0, failed 0"))
      << LastFrameText();
  EXPECT_TRUE(TextHolds("127.0.0.1:4000, read 0 s ago")) << LastFrameText();
}

TEST_F(ClusterTab, ProgressShowsItsPlanJobsBestBoardAgentsAndStop) {
  // Changes the progress under its mutex, as a search on another thread has to. The lock ends with
  // the call, before the next frame is drawn.
  const auto publish = [&](const std::function<void(cluster::ClusterProgress&)>& change) {
    const std::lock_guard<std::mutex> lock(canvas_.cluster_progress_mutex);
    change(canvas_.cluster_progress);
  };
  publish([](cluster::ClusterProgress& p) { p.text = "finding the server"; });
  Progress();
  EXPECT_TRUE(TextHolds("finding the server")) << LastFrameText();
  EXPECT_TRUE(TextHolds("No agents connected to the server."));
  // With just the text set there is no best job and no server, so neither line may appear yet.
  EXPECT_FALSE(TextHolds("Best so far"));
  EXPECT_FALSE(TextHolds("Server "));

  publish([](cluster::ClusterProgress& p) {
    p.server = "127.0.0.1:4000";
    p.search_id = 4;
    p.jobs_total = 12;
    p.jobs_done = 3;
    p.best_job_id = 7;
    p.best_connections_left = 2;
    p.best_hard_findings = 1;
    cluster::ClusterAgentProgress named;
    named.agent_id = 1;
    named.name = "zed";
    named.hostname = "alpha";
    named.job_id = 9;
    // 457 permille is 45.7 percent and is expected as 45 %, so the fraction is dropped, not
    // rounded up to 46.
    named.progress_permille = 457;
    named.detail = "routing the grid";
    cluster::ClusterAgentProgress nameless;
    nameless.agent_id = 2;
    nameless.hostname = "alpha";
    nameless.state = "idle";
    cluster::ClusterAgentProgress other;
    other.agent_id = 3;
    other.name = "able";
    other.hostname = "beta";
    other.state = "idle";
    // Given out of order, with host beta first, so that the order checked below cannot come from
    // the list itself.
    p.agents = {other, named, nameless};
  });
  Progress();
  const std::string& text = LastFrameText();
  EXPECT_TRUE(TextHolds("3 / 12 job(s)")) << text;
  EXPECT_TRUE(TextHolds("Best so far: job 7, 2 connection(s) left, 1 hard finding(s)")) << text;
  EXPECT_TRUE(TextHolds("Server 127.0.0.1:4000, search 4")) << text;
  EXPECT_TRUE(TextHolds("Job 9  45 %  routing the grid")) << text;
  // By host, then by name: the nameless agent shows its host's name.
  const std::size_t alpha = text.find("alpha");
  const std::size_t zed = text.find("zed");
  const std::size_t able = text.find("able");
  EXPECT_LT(alpha, zed);
  EXPECT_LT(zed, able);

  EXPECT_TRUE(Enabled("Stop"));
  // The click draws its own frames through the lambda. The request it leaves in the cancel flag
  // changes the button in the frame drawn afterwards.
  ClickOn(frames_, "Stop", [&] { Progress(); });
  EXPECT_TRUE(canvas_.cluster_route_cancel.load());
  Progress();
  EXPECT_EQ(Drawn("Stop"), nullptr);
  EXPECT_FALSE(Enabled("Stopping..."));
  ClickOn(frames_, "Watch the board", [&] { Progress(); });
  EXPECT_TRUE(canvas_.select_board_tab);
}

}  // namespace
}  // namespace router::gui
