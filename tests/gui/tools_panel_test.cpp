// The Routing tab's tools drawn without a window, the road to an agent
// stood in for by the run seam (the real agent is the window tests'): what
// each button runs, the closing line and the message, the copper of a board
// a verb wrote, a verb that throws, and the SVG picture.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "gui/board_canvas.h"
#include "gui/widgets.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

// The fixture's text with one track of net N1 added.
std::string WithTrack(const std::string& board) {
  // The last closing bracket in the text ends the board's outermost form, so the segment goes in
  // just before it and the bracket is then written again. Whatever followed that bracket is
  // dropped. The text must hold at least one bracket.
  const std::size_t end = board.rfind(')');
  return board.substr(0, end) +
         "  (segment (start 110 102) (end 130 102) (width 0.25) (layer \"F.Cu\") (net 1) "
         "(tstamp 44444444-4444-4444-8444-444444444444))\n)\n";
}

// A test sets the answer members (out_, err_, code_, throws_, write_to_) before it starts a verb,
// and reads arguments_ and program_ after Finish. None of them has a lock: the join in Finish is
// what makes them fit to read.
class ToolsPanel : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    canvas_.SetClusterHostPaths(folder_ / "server", folder_ / "bin");
    // Runs on the verb's thread. The order matters to the tests: text is printed first, then the
    // board is written, then the throw comes, so a road that throws has still left its output
    // behind.
    canvas_.seams.verb_road = [this](const std::vector<std::string>& arguments, const std::filesystem::path& program,
                                     std::ostream& out, std::ostream& err) -> std::optional<int> {
      arguments_ = arguments;
      program_ = program;
      out << out_;
      err << err_;
      // The written board is the fixture's own plus one track, so a test tells an adopted board
      // from the loaded one by its track count, 1 against 0. An empty path writes nothing.
      if (!write_to_.empty()) Write(write_to_, WithTrack(FileText(board_)));
      if (throws_) throw std::runtime_error("the road broke");
      return code_;
    };
    canvas_.Load(board_);
    ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  }
  // The canvas is shut down first because its board and tools lie in the folder that the base
  // class looks after.
  void TearDown() override {
    canvas_.Shutdown();
    FolderTest::TearDown();
  }
  void Frame() {
    frames_.Noted([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(500, 860));
      ui::Begin("Inspector");
      canvas_.DrawToolsPanel();
      ImGui::End();
    });
  }
  // Opens the section first when it is closed.
  void Click(std::string_view id) {
    // Drawn looks at what the last frame noted, so a frame is drawn before the question. "Export
    // SVG" serves as the sign of an open section: clicking the header without asking would close
    // one that is already open.
    Frame();
    if (Drawn("Export SVG") == nullptr) ClickOn(frames_, "Tools", [&] { Frame(); });
    ClickOn(frames_, id, [&] { Frame(); });
  }
  // The verb's thread to its end, its result taken as the next frame does.
  void Finish() {
    // Stops here when no verb was started, since joining a thread that does not run throws.
    ASSERT_TRUE(canvas_.verb_running.load());
    canvas_.verb_thread.join();
    canvas_.PollVerb();
    EXPECT_FALSE(canvas_.verb_running.load());
  }

  HeadlessFrames frames_;
  BoardCanvas canvas_;
  std::vector<std::string> arguments_;
  std::filesystem::path program_;
  std::string out_;
  std::string err_;
  // An empty code is the road's answer that no agent could run the verb; a number is the verb's
  // own exit code.
  std::optional<int> code_ = 0;
  bool throws_ = false;
  std::filesystem::path write_to_;
};

TEST_F(ToolsPanel, EachButtonRunsItsVerbOnTheWorkingCopyOrTheBoard) {
  const std::string board = board_.string();
  Click("Check the copper");
  Finish();
  ASSERT_EQ(arguments_.size(), 3u);
  EXPECT_EQ(arguments_[0], "--check-board");
  // The copy's path is taken from what the road received, and the cases below expect the same path
  // again from the other verbs that work on the copy.
  const std::filesystem::path copy = arguments_[1];
  EXPECT_EQ(copy.parent_path(), canvas_.ToolsFolder());
  EXPECT_EQ(copy.filename(), "amp.kicad_pcb");
  EXPECT_EQ(arguments_[2], "--explain-unrouted");
  EXPECT_EQ(program_, folder_ / "bin" / "quorvel_cli");
  // Nothing printed, exit 0: one closing line.
  EXPECT_EQ(canvas_.message, "check: exit 0 (see the Log)");

  const std::filesystem::path tools = canvas_.ToolsFolder();
  struct Case {
    const char* button;
    std::vector<std::string> arguments;
    const char* label;
  };
  // Only the first two verbs read the working copy, and they name the board as its source; the
  // others read the board itself. Outputs go to the tools folder with a word set into the name:
  // amp.kicad_pcb gives amp.beam.kicad_pcb.
  const Case cases[] = {
      {"Take violations out",
       {"--mitigate-board", copy.string(), "--source", board, "--output", (tools / "amp.mitigated.kicad_pcb").string()},
       "mitigate"},
      {"Optimise vias against length",
       {"--optimise-board", copy.string(), "--source", board, "--output", (tools / "amp.optimised.kicad_pcb").string()},
       "optimise"},
      {"Package report", {"--package-report", board}, "package report"},
      {"Topological engine alone", {"--route-topological", board}, "topological"},
      {"Beam search", {"--route-beam", board, "--output", (tools / "amp.beam.kicad_pcb").string()}, "beam"},
      {"Old engines", {"--tree-challenge", board}, "tree challenge"},
  };
  // write_to_ is empty here, so the named outputs never come to exist, and the closing line still
  // reads exit 0.
  for (const Case& c : cases) {
    Click(c.button);
    Finish();
    EXPECT_EQ(arguments_, c.arguments) << c.button;
    EXPECT_EQ(canvas_.message, std::string(c.label) + ": exit 0 (see the Log)");
  }
  // With a net named, the same button runs another verb: --compare with the net before the board,
  // in place of --tree-challenge.
  std::snprintf(canvas_.verb_net.data(), canvas_.verb_net.size(), "%s", "N2");
  Click("Old engines");
  Finish();
  EXPECT_EQ(arguments_, (std::vector<std::string>{"--compare", "N2", board}));
}

TEST_F(ToolsPanel, TheSectionIsDisabledWhileAVerbRunsAndASecondClickDoesNothing) {
  // Held by the test while the road waits for it on the verb's thread, which keeps the verb
  // running for as long as the checks need.
  std::mutex gate;
  gate.lock();
  // Copied before the seam is replaced and captured by value; calling through the seam from inside
  // the new road would call itself without end.
  auto road = canvas_.seams.verb_road;
  // Counted on the verb's thread and read only after Finish has joined it, so a plain int is
  // enough.
  int runs = 0;
  canvas_.seams.verb_road = [&, road](const std::vector<std::string>& arguments, const std::filesystem::path& program,
                                      std::ostream& out, std::ostream& err) {
    ++runs;
    const std::lock_guard<std::mutex> wait(gate);
    return road(arguments, program, out, err);
  };
  Click("Package report");
  ASSERT_TRUE(canvas_.verb_running.load());
  EXPECT_TRUE(canvas_.Busy());
  EXPECT_FALSE(canvas_.CanRoute());
  Frame();
  EXPECT_FALSE(Drawn("Package report")->enabled);
  EXPECT_FALSE(Drawn("Export SVG")->enabled);
  EXPECT_TRUE(TextHolds("Running package report on an agent...")) << LastFrameText();
  // A disabled button takes no click, so the second start is tried directly. The label must stay
  // that of the first verb.
  canvas_.RunVerb("topological", {"--route-topological", board_.string()}, {});
  EXPECT_EQ(canvas_.verb_label, "package report");
  // Must come before Finish, whose join would otherwise wait forever for a road stuck at the gate.
  gate.unlock();
  Finish();
  EXPECT_EQ(runs, 1);
  Frame();
  EXPECT_TRUE(Drawn("Package report")->enabled);
}

TEST_F(ToolsPanel, ClosingLinesSayHowTheVerbEnded) {
  struct Case {
    const char* what;
    std::string out;
    std::string err;
    std::optional<int> code;
    bool throws;
    std::string last;
  };
  // In the first case the printed text ends without a newline, and the message still gives the
  // exit code alone. In the last the code is 0, but the throw comes before it is returned, so the
  // message says the verb did not run.
  const Case cases[] = {
      {"an exit code", "one\ntwo\n", "three", 4, false, "exit 4"},
      {"no agent", "", "note: run here, not on an agent: the agent program is missing\n", std::nullopt, false,
       "not run: no agent could run it"},
      {"a throw", "", "", 0, true, "not run: the road broke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    out_ = c.out;
    err_ = c.err;
    code_ = c.code;
    throws_ = c.throws;
    canvas_.RunVerb("report", {"--package-report", board_.string()}, {});
    // Finish is not used, because the result is looked at between the join and PollVerb, which
    // takes it.
    canvas_.verb_thread.join();
    std::shared_ptr<BoardCanvas::VerbResult> result;
    {
      const std::lock_guard<std::mutex> lock(canvas_.verb_mutex);
      result = canvas_.verb_result;
    }
    ASSERT_NE(result, nullptr);
    canvas_.PollVerb();
    EXPECT_FALSE(canvas_.verb_running.load());
    EXPECT_EQ(canvas_.message, "report: " + c.last + " (see the Log)");
  }
}

TEST_F(ToolsPanel, ABoardTheVerbWroteIsAdoptedOnlyWhenItExitedWithZero) {
  const std::filesystem::path output = folder_ / "out.kicad_pcb";
  // The road writes a good board with a track even though it exits with 3, so only the exit code
  // can keep that board from being adopted.
  write_to_ = output;
  code_ = 3;
  canvas_.RunVerb("mitigate", {"--mitigate-board", board_.string()}, output);
  Finish();
  EXPECT_TRUE(canvas_.product_state.BoardData().tracks.empty());
  EXPECT_EQ(canvas_.message, "mitigate: exit 3 (see the Log)");

  // Without this the file of the failed run would still be there, and the adoption below could not
  // be put down to the second run.
  std::filesystem::remove(output);
  code_ = 0;
  const std::uint64_t revision = canvas_.board_revision;
  canvas_.RunVerb("mitigate", {"--mitigate-board", board_.string()}, output);
  Finish();
  EXPECT_EQ(canvas_.product_state.BoardData().tracks.size(), 1u);
  EXPECT_GT(canvas_.board_revision, revision);

  // A copy that cannot be read adopts nothing.
  canvas_.Load(board_);
  // Otherwise the road would write a good board over the broken text below. The exit code is still
  // 0, so the unreadable file alone decides.
  write_to_.clear();
  Write(output, "(kicad_pcb (version");
  canvas_.RunVerb("mitigate", {"--mitigate-board", board_.string()}, output);
  Finish();
  EXPECT_TRUE(canvas_.product_state.BoardData().tracks.empty());
}

TEST_F(ToolsPanel, ExportSvgWritesThePictureBesideTheBoardAndReplacesAnOldOne) {
  const std::filesystem::path svg = folder_ / "amp.svg";
  Write(svg, "old");
  Click("Export SVG");
  const std::string picture = FileText(svg);
  // rfind from position 0 matches only at the start. The old content passes neither test, so a
  // pass also shows that the file was replaced.
  EXPECT_EQ(picture.rfind("<?xml", 0) == 0 || picture.rfind("<svg", 0) == 0, true) << picture.substr(0, 40);
  EXPECT_NE(picture.find("amp.kicad_pcb"), std::string::npos);
  // The export runs no verb: the picture is complete when the click returns, which is why it is
  // read above without Finish.
  EXPECT_FALSE(canvas_.verb_running.load());

  // A folder in its place: nothing written, nothing else changes.
  std::filesystem::remove(svg);
  // A directory at the picture's own path makes the write fail, and it must still be a directory
  // afterwards.
  std::filesystem::create_directories(svg);
  Click("Export SVG");
  EXPECT_TRUE(std::filesystem::is_directory(svg));
}

TEST_F(ToolsPanel, ADesignOffersItsSessionCheckAndInspection) {
  const std::filesystem::path design = folder_ / "amp.dsn";
  std::filesystem::copy_file(kTestData / "specctra" / "check_session_design.dsn", design);
  canvas_.Load(design);
  ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  Frame();
  ClickOn(frames_, "Tools", [&] { Frame(); });
  EXPECT_EQ(Drawn("Check the copper"), nullptr);
  std::snprintf(canvas_.session_file.data(), canvas_.session_file.size(), "%s", "a.ses");
  ClickOn(frames_, "Check it", [&] { Frame(); });
  Finish();
  EXPECT_EQ(arguments_, (std::vector<std::string>{"--check-session", design.string(), "--session", "a.ses"}));
  ClickOn(frames_, "Inspect the DSN", [&] { Frame(); });
  Finish();
  // The session name still stands in its field, but the inspection takes the design alone.
  EXPECT_EQ(arguments_, (std::vector<std::string>{"--inspect-dsn", design.string()}));
  EXPECT_EQ(canvas_.message, "inspect: exit 0 (see the Log)");
}

}  // namespace
}  // namespace router::gui
