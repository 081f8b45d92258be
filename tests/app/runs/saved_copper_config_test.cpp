/*
 * Checks how ConfigForSavedCopper combines typed options, the project beside the source board and
 * defaults into one routing configuration. The tests write a project in millimetres, build a
 * command for a routed copy in another folder, and compare the resulting lengths in nanometres. A
 * typed length wins over the project, and the project wins over the options' defaults. The project
 * is looked up beside the --source board, not beside the copy.
 */
#include "app/runs/saved_copper_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board_command_support.h"

namespace router::app {
namespace {

// A project whose design rules state `limits` and whose default class states
// `members` (JSON members, millimetres).
std::string Project(const std::string& limits, const std::string& members) {
  // The comma is added only when `members` has text. Otherwise the class would end in a stray
  // comma after its name, which is not valid JSON.
  return R"({"board":{"design_settings":{"rules":{)" + limits +
         R"(}}},"meta":{"version":1},"net_settings":{"classes":[{"name":"Default")" +
         (members.empty() ? std::string() : "," + members) +
         R"(}],"meta":{"version":3},"netclass_assignments":null,"netclass_patterns":[]}})";
}

// In nanometres these are 200000, 150000, 600000 and 300000, the values the tests expect when the
// project decides.
constexpr const char* kClass = R"("track_width":0.2,"clearance":0.15,"via_diameter":0.6,"via_drill":0.3)";

// The routed copy lies in a folder of its own; the unrouted board of the
// fixture is the command's "--source".
class SavedCopperConfigTest : public BoardCommandTest {
 protected:
  [[nodiscard]] BoardCliOptions Optimise(std::vector<std::string> more, const std::string& verb = "--optimise-board") {
    const std::filesystem::path source = folder_ / "amp.kicad_pcb";
    std::filesystem::create_directories(folder_ / "copies");
    // Command works on board_path_, so it points at the routed copy while the words are built.
    board_path_ = folder_ / "copies" / "amp-routed.kicad_pcb";
    // A test may call this several times, and copy_file reports an error when its target already
    // exists, so the copy is made once.
    if (!std::filesystem::exists(board_path_)) std::filesystem::copy_file(source, board_path_);
    std::vector<std::string> words = {"--source", source.string(), "--output", (folder_ / "out.kicad_pcb").string()};
    words.insert(words.end(), more.begin(), more.end());
    BoardCliOptions cli = Command(words, verb);
    // Restored so that ReadBoard reads the unrouted source. Tests pass Optimise(...) and
    // ReadBoard() as arguments of one call, whose evaluation order C++ leaves open; with the path
    // restored, either order reads the same board.
    board_path_ = source;
    return cli;
  }
};

TEST_F(SavedCopperConfigTest, ATypedLengthBeatsTheProjectAndAZeroHoleClearanceTakesTheProjects) {
  Write("amp.kicad_pro", Project(R"("min_hole_clearance":0.05,"min_copper_edge_clearance":0.3)", kClass));
  // Width and edge clearance are typed and beat the project's 200000 and 300000. A typed hole
  // clearance of 0 does not count as a choice, so the project's 0.05 mm, 50000 nm, replaces it.
  // The clearance and via sizes are not typed and come from the project.
  const BoardCliOptions cli = Optimise({"--trace-width", "300000", "--hole-clearance", "0", "--edge-clearance", "70000"});
  const routing::RoutingConfig config = ConfigForSavedCopper(cli, ReadBoard());
  EXPECT_EQ(config.trace_width, 300000);
  EXPECT_EQ(config.clearance, 150000);
  EXPECT_EQ(config.via_diameter, 600000);
  EXPECT_EQ(config.via_drill, 300000);
  EXPECT_EQ(config.hole_clearance, 50000);
  EXPECT_EQ(config.edge_clearance, 70000);

  // A project that states no hole clearance leaves a 0 as it is.
  Write("amp.kicad_pro", Project("", kClass));
  EXPECT_EQ(ConfigForSavedCopper(Optimise({"--hole-clearance", "0"}), ReadBoard()).hole_clearance, 0);
}

TEST_F(SavedCopperConfigTest, WithoutTheBoardsRulesOrWithoutAProjectBesideTheSourceTheOptionsLengthsStand) {
  Write("amp.kicad_pro", Project(R"("min_hole_clearance":0.05)", kClass));
  const BoardCliOptions ignoring = Optimise({"--ignore-board-rules"});
  const routing::RoutingConfig ignored = ConfigForSavedCopper(ignoring, ReadBoard());
  // The expected lengths are computed from the parsed settings rather than written as numbers, so
  // the test holds whatever the defaults are.
  EXPECT_EQ(ignored.trace_width, TraceWidthNm(ignoring.settings));
  EXPECT_EQ(ignored.clearance, ClearanceNm(ignoring.settings));
  EXPECT_EQ(ignored.via_drill, ViaDrillNm(ignoring.settings));
  EXPECT_EQ(ignored.hole_clearance, ignoring.settings.hole_clearance_nm);
  EXPECT_TRUE(ignored.net_rules.empty() && ignored.area_rules.empty() && ignored.keepouts.empty());

  // The project lies beside the routed copy only: the source has none.
  std::filesystem::rename(folder_ / "amp.kicad_pro", folder_ / "copies" / "amp-routed.kicad_pro");
  const BoardCliOptions cli = Optimise({});
  const routing::RoutingConfig config = ConfigForSavedCopper(cli, ReadBoard());
  EXPECT_EQ(config.trace_width, TraceWidthNm(cli.settings));
  EXPECT_EQ(config.clearance, ClearanceNm(cli.settings));
  EXPECT_EQ(config.via_diameter, ViaDiameterNm(cli.settings));
  EXPECT_EQ(config.hole_clearance, cli.settings.hole_clearance_nm);
  EXPECT_TRUE(config.net_rules.empty());
}

TEST_F(SavedCopperConfigTest, TheCommandsSwitchesAndAngleReachTheConfigurationAndNothingElseDoes) {
  const Board board = ReadBoard();
  const routing::RoutingConfig plain = ConfigForSavedCopper(Optimise({}), board);
  EXPECT_EQ(plain.angle_policy, routing::AnglePolicy::AnyAngle);
  EXPECT_EQ(plain.stackup.Names(), routing::RoutingStackupForBoard(board).Names());

  const routing::RoutingConfig typed =
      ConfigForSavedCopper(Optimise({"--angle-policy", "octilinear", "--allow-vias-on-pads", "--smd-neck-outward-only",
                                     "--obstacle-model", "box", "--grid-step", "50000"}),
                           board);
  EXPECT_EQ(typed.angle_policy, routing::AnglePolicy::Octilinear);
  EXPECT_TRUE(typed.allow_vias_on_pads);
  EXPECT_FALSE(typed.smd_exit.either_end);
  EXPECT_FALSE(typed.exact_obstacle_shapes);
  // --grid-step was typed as 50000, yet the configuration keeps its default: the step is not
  // carried over for saved copper.
  EXPECT_EQ(typed.grid_step, routing::RoutingConfig{}.grid_step);
  // The opposite value is tried as well, so the false above is shown to come from "box" and not
  // from a fixed setting.
  EXPECT_TRUE(ConfigForSavedCopper(Optimise({"--obstacle-model", "exact"}), board).exact_obstacle_shapes);
}

}  // namespace
}  // namespace router::app
