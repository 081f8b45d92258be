#include "app/verbs/combined_copy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "board_command_support.h"
#include "routing/legality/via_in_pad.h"
#include "routing/model/routing_model.h"

namespace router::app {
namespace {

std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FabricationNoteTest : public BoardCommandTest {
 protected:
  // A routed board with one GND via in R1's GND pad, under filled and capped
  // vias in pads.
  [[nodiscard]] pipeline::CombinedRoutingResult ViaInPadResult() const {
    pipeline::CombinedRoutingResult result;
    result.board = ReadBoard();
    result.board.vias.push_back(Via{kR1Gnd, 600000, 300000, {"F.Cu", "B.Cu"}, 1, "GND"});
    result.board.RebuildDerivedData();
    routing::RoutingConfig& config = result.grid.config;
    config.stackup = routing::RoutingStackupForBoard(result.board);
    config.via_in_pad.mode = 1;
    config.via_in_pad.leaded_and_no_lead = true;
    config.via_in_pad.chips = true;
    config.via_in_pad.fill_drill_min = 100000;
    config.via_in_pad.fill_drill_max = 500000;
    return result;
  }
};

TEST_F(FabricationNoteTest, TheNoteGoesBesideAWrittenCopyAndIsPrintedOtherwise) {
  const pipeline::CombinedRoutingResult result = ViaInPadResult();
  const std::vector<routing::ViaInPad> vias = routing::ViasInPads(result.board, result.grid.config);
  ASSERT_EQ(vias.size(), 1u);
  const std::string note = routing::ViaInPadFabNote(vias, result.grid.config);
  ASSERT_FALSE(note.empty());

  std::ostringstream out;
  std::ostringstream err;
  BoardCliOptions cli = Command({});
  EXPECT_FALSE(WriteFabricationNote(cli, result, false, out, err).has_value());
  EXPECT_TRUE(out.str().ends_with("fab_note_vias_in_pads: 1\n" + note)) << out.str();
  EXPECT_NE(out.str().find("1 via(s) in pads; the note is printed below"), std::string::npos) << out.str();

  // Written only once there is a copy, replacing an earlier note whole.
  cli = Command({"--output", (folder_ / "out.kicad_pcb").string()});
  const std::filesystem::path note_path = folder_ / "out.kicad_pcb.fab-note.txt";
  std::ofstream(note_path, std::ios::binary) << "an earlier, much longer note than the one that replaces it\n";
  out.str("");
  EXPECT_FALSE(WriteFabricationNote(cli, result, true, out, err).has_value());
  EXPECT_TRUE(out.str().ends_with("fab_note_vias_in_pads: 1\nfab_note_path: out.kicad_pcb.fab-note.txt\n"));
  EXPECT_NE(out.str().find("the note is out.kicad_pcb.fab-note.txt"), std::string::npos) << out.str();
  EXPECT_EQ(Bytes(note_path), note);
  EXPECT_EQ(err.str(), "");
}

TEST_F(FabricationNoteTest, ANoteThatCannotBeWrittenIsPrintedAndReported) {
  const pipeline::CombinedRoutingResult result = ViaInPadResult();
  const std::filesystem::path output = folder_ / "no-such-folder" / "out.kicad_pcb";
  const BoardCliOptions cli = Command({"--output", output.string()});
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(WriteFabricationNote(cli, result, true, out, err), CliExit::OUTPUT_FAILURE);
  const std::string note = routing::ViaInPadFabNote(routing::ViasInPads(result.board, result.grid.config),
                                                    result.grid.config);
  EXPECT_TRUE(out.str().ends_with("fab_note_vias_in_pads: 1\n" + note));
  EXPECT_EQ(err.str().rfind("error: FAB_NOTE_WRITE: " + output.string() + ".fab-note.txt: ", 0), 0u) << err.str();
}

TEST_F(FabricationNoteTest, NoViaInAPadMeansNoNote) {
  pipeline::CombinedRoutingResult result = ViaInPadResult();
  result.board.vias.clear();
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_FALSE(WriteFabricationNote(Command({}), result, false, out, err).has_value());
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace router::app
