// What a route the window could not run says: the command line's words for
// each blocking code, and for a value the router cannot work with, the
// setting or the file it came from.

#include "gui/blocked_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/board_canvas.h"
#include "gui_test_support.h"

namespace router::gui {
namespace {

class BlockedRun : public FolderTest {};

TEST_F(BlockedRun, AnInvalidValueNamesTheSettingOrTheProjectItCameFrom) {
  struct Case {
    const char* project;  // the .kicad_pro beside the board; empty: none
    double trace_width_mm;
    double via_drill_mm;
    std::string line;
  };
  const Case cases[] = {
      // From a config.yml or settings.txt that an earlier build let a bad value into.
      {"", -5, 0.4,
       "ROUTING_CONFIG_INVALID: track width -5000000 nm is not above 0; it is the setting Trace width (mm) "
       "(trace_width_mm) of the Routing tab"},
      {"", 0.25, 0.9,
       "ROUTING_CONFIG_INVALID: via diameter 800000 nm is smaller than its drill of 900000 nm; they are the "
       "settings Via diameter (mm) (via_diameter_mm) and Via drill (mm) (via_drill_mm) of the Routing tab"},
      {R"({"board":{"design_settings":{"rules":{}}},"meta":{"version":1},"net_settings":{"classes":[{"name":)"
       R"("Default","via_drill":1.0}],"meta":{"version":3},"netclass_assignments":null,"netclass_patterns":[]}})",
       0.25, 0.4,
       "ROUTING_CONFIG_INVALID: via diameter 800000 nm is smaller than its drill of 1000000 nm; they are the "
       "setting Via diameter (mm) (via_diameter_mm) of the Routing tab and the via drill of amp.kicad_pro"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(folder_ / "amp.kicad_pro");
    if (*c.project != '\0') Write(folder_ / "amp.kicad_pro", c.project);
    BoardCanvas canvas;
    canvas.Settings().trace_width_mm = c.trace_width_mm;
    canvas.Settings().via_diameter_mm = 0.8;
    canvas.Settings().via_drill_mm = c.via_drill_mm;
    canvas.Load(board_);
    ASSERT_TRUE(canvas.HasBoard()) << canvas.Error();
    const app::ProductRun run = canvas.product_state.Route();
    ASSERT_FALSE(run.blocking_codes.empty());
    EXPECT_EQ(BlockedRunLines(canvas.product_state, run), std::vector<std::string>{c.line});
  }
}

TEST_F(BlockedRun, OtherRefusalsKeepTheirWords) {
  BoardCanvas canvas;
  canvas.Load(board_);
  app::ProductRun run;
  run.blocking_codes = {"AGENT_DID_NOT_ROUTE: the agent stopped answering"};
  EXPECT_EQ(BlockedRunLines(canvas.product_state, run), run.blocking_codes);
  run.blocking_codes = {"ROUTING_INTERNAL_ERROR", "a vector was too long"};
  EXPECT_EQ(BlockedRunLines(canvas.product_state, run), run.blocking_codes);
}

}  // namespace
}  // namespace router::gui
