// The agent log window and the frame's decision whether the cluster watch
// runs, drawn without a window; the watch's calls are stood in for.

#include <gtest/gtest.h>

#include "gui/board_canvas.h"
#include "gui/widgets.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

class ClusterWindow : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    canvas_.SetLogFolder(folder_ / "logs");
    canvas_.seams.watch_calls.status = [](std::string_view, std::string_view) { return cluster::ClusterStatusView{}; };
    // Each round waits for the stop, so the watch's life is the frames'.
    canvas_.seams.watch_pause = [](const std::atomic<bool>& stop) {
      while (!stop.load()) std::this_thread::yield();
    };
  }
  void TearDown() override {
    canvas_.Shutdown();
    FolderTest::TearDown();
  }
  void Frame() {
    frames_.Noted([&] { canvas_.DrawClusterWindow(); });
  }
  void ShowLines(std::vector<std::string> lines) {
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    canvas_.log_title = "worker 2 (lab:pc)";
    canvas_.log_lines = std::move(lines);
    canvas_.log_status = std::to_string(canvas_.log_lines.size()) + " line(s)";
  }
  [[nodiscard]] bool WatchRuns() const { return canvas_.watch_thread.joinable() && !canvas_.watch_stop.load(); }

  HeadlessFrames frames_;
  BoardCanvas canvas_;
};

TEST_F(ClusterWindow, TheWatchRunsWhileATabWasDrawnOrTheLogWindowIsOpen) {
  Frame();
  EXPECT_FALSE(canvas_.watch_thread.joinable());
  canvas_.Settings().cluster.server = "127.0.0.1:4000";
  canvas_.Settings().cluster.name = "lab";
  canvas_.agents_tab_drawn = true;
  Frame();
  EXPECT_TRUE(WatchRuns());
  EXPECT_FALSE(canvas_.agents_tab_drawn);
  {
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    EXPECT_EQ(canvas_.watch_server, "127.0.0.1:4000");
    EXPECT_EQ(canvas_.watch_cluster, "lab");
  }
  // The Agents tab closed with the log window open: it goes on.
  canvas_.log_window_open = true;
  Frame();
  EXPECT_TRUE(WatchRuns());
  canvas_.cluster_tab_drawn = true;
  canvas_.log_window_open = false;
  Frame();
  EXPECT_TRUE(WatchRuns());
  // Neither tab drawn, the window closed: stopped on the next frame.
  Frame();
  EXPECT_TRUE(canvas_.watch_stop.load());
  canvas_.watch_ended.wait(false);
  Frame();
  EXPECT_FALSE(canvas_.watch_thread.joinable());
}

TEST_F(ClusterWindow, TheLogWindowCopiesAndSavesItsLinesUnderTheAgentsName) {
  canvas_.log_window_open = true;
  {
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    canvas_.log_title = "worker 2 (lab:pc)";
    canvas_.log_status = "asking the agent...";
  }
  Frame();
  Frame();
  EXPECT_TRUE(TextHolds("worker 2 (lab:pc)")) << LastFrameText();
  EXPECT_TRUE(TextHolds("asking the agent..."));
  EXPECT_FALSE(Drawn("Agent log::Copy")->enabled);
  EXPECT_FALSE(Drawn("Agent log::Save")->enabled);
  EXPECT_TRUE(Drawn("Agent log::Refresh")->enabled);

  // The test's own clipboard: a context without a window has none.
  static std::string clipboard;
  ImGui::GetIO().SetClipboardTextFn = [](void*, const char* text) { clipboard = text; };
  ImGui::GetIO().GetClipboardTextFn = [](void*) { return clipboard.c_str(); };
  ShowLines({"first", "second"});
  Frame();
  EXPECT_TRUE(TextHolds("2 line(s)"));
  ASSERT_TRUE(Drawn("Agent log::Save")->enabled);
  // Clicked in frames without notes: the notes take the clipboard over.
  ClickOn(frames_, "Agent log::Copy", [&] {
    EnableItemNotes(false);
    frames_.Frame([&] { canvas_.DrawClusterWindow(); });
  });
  EXPECT_EQ(clipboard, "first\nsecond\n");
  ClickOn(frames_, "Agent log::Save", [&] { Frame(); });
  const std::filesystem::path saved = folder_ / "logs" / "agent-worker_2__lab_pc_.log";
  EXPECT_EQ(FileText(saved), "first\nsecond\n");
  Frame();
  EXPECT_TRUE(TextHolds("saved to " + saved.string())) << LastFrameText();

  // A second save replaces the first.
  ShowLines({"third"});
  ClickOn(frames_, "Agent log::Save", [&] { Frame(); });
  EXPECT_EQ(FileText(saved), "third\n");

  // Refresh asks the agent whose lines show.
  canvas_.log_agent = 2;
  ClickOn(frames_, "Agent log::Refresh", [&] { Frame(); });
  {
    const std::lock_guard<std::mutex> lock(canvas_.watch_mutex);
    EXPECT_TRUE(canvas_.log_requested);
    EXPECT_EQ(canvas_.log_request_agent, 2);
    EXPECT_EQ(canvas_.log_status, "asking the agent...");
  }
}

TEST_F(ClusterWindow, ASaveThatCannotBeWrittenSaysSoAndKeepsTheLines) {
  // A file where the log folder should be.
  Write(folder_ / "logs", "not a folder");
  canvas_.log_window_open = true;
  ShowLines({"kept"});
  Frame();
  Frame();
  ClickOn(frames_, "Agent log::Save", [&] { Frame(); });
  Frame();
  const std::filesystem::path file = folder_ / "logs" / "agent-worker_2__lab_pc_.log";
  EXPECT_TRUE(TextHolds("could not write " + file.string())) << LastFrameText();
  EXPECT_TRUE(TextHolds("kept"));

  struct Case {
    const char* title;
    const char* file;
  };
  const Case cases[] = {{"Agent7", "agent-Agent7.log"}, {"a b(c):d", "agent-a_b_c__d.log"}, {"", "agent-.log"}};
  for (const Case& c : cases) {
    canvas_.SetLogFolder(folder_ / "other");
    canvas_.SaveAgentLog(c.title, {"x"});
    EXPECT_TRUE(std::filesystem::is_regular_file(folder_ / "other" / c.file)) << c.title;
  }
}

}  // namespace
}  // namespace router::gui
