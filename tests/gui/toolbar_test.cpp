// The toolbar's buttons, their enablement and tooltips over the canvas's
// states, and its icons, drawn without a window.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "gui/board_canvas.h"
#include "gui/tool_icons.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

// Enabled() walks this list, so its order is the order of the words in the expected texts. Each id
// needs the five-character prefix "##tb-", which is cut off there.
const char* const kButtons[] = {"##tb-open",   "##tb-best",      "##tb-route", "##tb-stop",        "##tb-keep",
                                "##tb-clear",  "##tb-vias",      "##tb-optimise", "##tb-tidy",     "##tb-finish",
                                "##tb-distributed", "##tb-progress", "##tb-fit", "##tb-server"};

class Toolbar : public FolderTest {
 protected:
  // Enabled() and Tip() read what the last noted frame recorded, so a change to the canvas shows
  // in them only after another Draw().
  void Draw() { frames_.Noted([&] { canvas_.DrawToolbar(); }); }
  // The enabled buttons of the last frame, in order, as one text.
  static std::string Enabled() {
    std::string enabled;
    for (const char* id : kButtons) {
      const NotedItem* item = Drawn(std::string("##toolbar::") + id);
      EXPECT_NE(item, nullptr) << id;
      // "##tb-open" adds "open ", so the text ends in a space whenever a button is enabled.
      if (item != nullptr && item->enabled) enabled += std::string(id).substr(5) + " ";
    }
    return enabled;
  }
  static std::string Tip(const char* id) { return Drawn(std::string("##toolbar::") + id)->tooltip; }

  HeadlessFrames frames_;
  BoardCanvas canvas_;
};

// The steps share one canvas and build on each other: no board, a board, a run, a stopped run, a
// second design, a server error. Moving a step changes what the later ones see.
TEST_F(Toolbar, EnablementAndTooltipsFollowTheBoardAndItsRuns) {
  Draw();
  EXPECT_EQ(Enabled(), "open server ");
  // A disabled button keeps its description and adds the reason after it.
  EXPECT_EQ(Tip("##tb-route"), "Route all nets. Open a board first.");
  EXPECT_EQ(Tip("##tb-stop"), "Stop. Nothing is running.");
  EXPECT_EQ(Tip("##tb-server"), "Start the server on port 8888.");
  EXPECT_EQ(canvas_.toolbar_height, ToolbarButtonSide() + 8);

  canvas_.Load(board_);
  ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  Draw();
  EXPECT_EQ(Enabled(), "open best route distributed fit server ");
  EXPECT_EQ(Tip("##tb-route"), "Route all nets.");
  EXPECT_EQ(Tip("##tb-distributed"), "Distributed computing is off.");
  canvas_.Settings().cluster.enabled = true;
  Draw();
  EXPECT_EQ(Tip("##tb-route"), "Route all nets on the cluster.");
  EXPECT_EQ(Tip("##tb-distributed"), "Distributed computing is on.");
  // Put back because the tooltip checked for the second design expects distributed computing to be
  // off.
  canvas_.Settings().cluster.enabled = false;

  canvas_.BeginRun();
  Draw();
  EXPECT_EQ(Enabled(), "open stop distributed progress fit ");
  EXPECT_EQ(Tip("##tb-route"), "Route all nets. A run is in progress.");
  EXPECT_EQ(Tip("##tb-stop"), "Stop; routed copper is kept.");
  EXPECT_EQ(Tip("##tb-server"), "Stop the run first; it uses this machine's server.");
  // Between StopRun and FinishRun, stop is already disabled while route and best have not come
  // back, so the toolbar can't start a second run in that gap.
  canvas_.StopRun();
  Draw();
  EXPECT_EQ(Enabled(), "open distributed progress fit ");
  canvas_.FinishRun(app::ProductRun{});

  const std::filesystem::path design = folder_ / "amp.dsn";
  std::filesystem::copy_file(kTestData / "specctra" / "check_session_design.dsn", design);
  canvas_.Load(design);
  Draw();
  EXPECT_FALSE(Drawn("##toolbar::##tb-distributed")->enabled);
  EXPECT_EQ(Tip("##tb-distributed"), "Distributed computing is off. KiCad boards only.");

  // Setting the text by hand brings up the failure tooltip without trying to listen on a port.
  canvas_.host_error = "cannot listen on 0.0.0.0:8888: Address already in use";
  Draw();
  EXPECT_EQ(Tip("##tb-server"), "Server could not start: cannot listen on 0.0.0.0:8888: Address already in use");
}

TEST_F(Toolbar, AClickActsOnlyOnAnEnabledButton) {
  Draw();
  const auto click = [&](const char* id) { ClickOn(frames_, std::string("##toolbar::") + id, [&] { Draw(); }); };
  click("##tb-fit");  // disabled without a board
  // Cleared so that the check below depends on the second click alone.
  canvas_.fit_requested = false;
  click("##tb-fit");
  EXPECT_FALSE(canvas_.fit_requested);
  click("##tb-open");
  EXPECT_TRUE(canvas_.TakeOpenRequest());
  canvas_.Load(board_);
  // Cleared after Load, so that a true value below can't be left over from loading the board.
  canvas_.fit_requested = false;
  click("##tb-fit");
  EXPECT_TRUE(canvas_.fit_requested);
}

TEST(ToolIcons, EveryIconDrawsAndAValueOutsideDrawsNothing) {
  HeadlessFrames frames;
  frames.Frame([] {
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    // Values 0 to 13 must each add vertices, and 14 is the first value outside. A new icon moves
    // both this bound and the 14 below. The count is read again before each icon because the list
    // keeps growing within the frame.
    for (int icon = 0; icon <= 13; ++icon) {
      const int before = draw->VtxBuffer.Size;
      DrawToolIcon(draw, ImVec2(10, 10), 45, static_cast<ToolIcon>(icon));
      EXPECT_GT(draw->VtxBuffer.Size, before) << icon;
    }
    const int before = draw->VtxBuffer.Size;
    DrawToolIcon(draw, ImVec2(10, 10), 45, static_cast<ToolIcon>(14));
    EXPECT_EQ(draw->VtxBuffer.Size, before);
  });
}

}  // namespace
}  // namespace router::gui
