/*
 * Runs the board verbs and their helpers on small KiCad files: the format refusal and warning,
 * saving a copy with copper from text, counting open connections, comparing two designs, listing
 * nets and choosing the broad phase. Tests that write files work in the fixture's folder and check
 * what must not be there as well as what must. Most start from one unrouted board, and some change
 * its text or its parsed form to make the case they need.
 */
#include "app/runs/board_checks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/dispatch/board_cli.h"
#include "app/options/board_options.h"
#include "config_test_support.h"
#include "kicad/kicad_reader.h"

namespace router::app {
namespace {

namespace fs = std::filesystem;

const fs::path kBoard = fs::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb";

class BoardChecksTest : public FolderTest {};

// A KiCad 5 file reads as a board without layers or outline: every board
// verb names the format first, never the stackup or outline it lacks.
TEST_F(BoardChecksTest, EveryBoardVerbRefusesAKicad5BoardForItsFormatFirst) {
  const fs::path old = fs::path(QUORVEL_TEST_DATA) / "kicad5_board_with_modules.kicad_pcb";
  const std::vector<std::vector<std::string>> commands = {
      {"--route-board", old.string(), "--output", (folder_ / "a.kicad_pcb").string()},
      {"--route-combined", old.string(), "--output", (folder_ / "b.kicad_pcb").string()},
      {"--route-topological", old.string()},
      {"--check-board", old.string()},
      {"--render-svg", old.string(), "--output", (folder_ / "c.svg").string()},
      {"--package-report", old.string()},
  };
  for (const std::vector<std::string>& words : commands) {
    // The command line itself is accepted; the format is found out only when the verb runs and
    // reads the file.
    const BoardCliOptions options = ParseBoardCommand(CliWords(words.begin(), words.end()), "");
    ASSERT_TRUE(options.accepted) << words[0] << ": " << options.refusal_message;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunBoardCommand(options, out, err), CliExit::INPUT_OR_PARSE) << words[0];
    // Matching the start of the output shows that the format error comes before anything else the
    // verb prints.
    EXPECT_TRUE(err.str().starts_with("error: KICAD_FORMAT_VERSION_UNSUPPORTED: ")) << words[0] << ": " << err.str();
    EXPECT_NE(err.str().find("save it with KiCad 6 or later"), std::string::npos) << words[0];
    EXPECT_EQ(err.str().find("ROUTING_STACKUP_INVALID"), std::string::npos) << words[0];
  }
  // Several of the commands name an output file, and a refused board must leave none behind.
  EXPECT_TRUE(fs::is_empty(folder_));
}

// A board of a format newer than the reader knows is read, and every board
// verb says so on standard error, as it names a KiCad 5 board's refusal.
TEST_F(BoardChecksTest, EveryBoardVerbWarnsOfABoardNewerThanTheReaderKnows) {
  std::ifstream source(kBoard, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  const std::size_t version = text.find("(version 20211014)");
  ASSERT_NE(version, std::string::npos);
  // 18 is the length of "(version 20211014)". Only the version changes, so the rest of the file is
  // still one the reader can follow.
  text.replace(version, 18, "(version 29990101)");
  const fs::path newer = folder_ / "newer.kicad_pcb";
  // The temporary stream closes at the end of this statement, so the file is complete before a
  // verb opens it.
  std::ofstream(newer, std::ios::binary) << text;
  const std::vector<std::vector<std::string>> commands = {
      {"--route-board", newer.string(), "--output", (folder_ / "a.kicad_pcb").string()},
      {"--check-board", newer.string()},
      {"--render-svg", newer.string(), "--output", (folder_ / "c.svg").string()},
      {"--package-report", newer.string()},
  };
  for (const std::vector<std::string>& words : commands) {
    const BoardCliOptions options = ParseBoardCommand(CliWords(words.begin(), words.end()), "");
    ASSERT_TRUE(options.accepted) << words[0] << ": " << options.refusal_message;
    std::ostringstream out;
    std::ostringstream err;
    // Read and worked on: the unrouted board's check ends incomplete.
    const CliExit code = RunBoardCommand(options, out, err);
    EXPECT_TRUE(code == CliExit::SUCCESS || code == CliExit::ROUTE_INCOMPLETE) << words[0] << ": " << err.str();
    EXPECT_TRUE(err.str().starts_with("warning: KICAD_FORMAT_VERSION_NEWER: " + newer.string() +
                                      ": board file of format 29990101 is newer than any this reader knows"))
        << words[0] << ": " << err.str();
  }
}

TEST_F(BoardChecksTest, RoutedCopyFromCopperTextAddsTheCopperOrFailsWritingNothing) {
  const fs::path empty = folder_ / "empty.kicad_pcb";
  // Empty copper text is no error: the copy is still written, just without added tracks.
  EXPECT_EQ(SaveBoardWithCopper(kBoard, empty, "").refusal, "");
  EXPECT_TRUE(fs::exists(empty));

  const fs::path routed = folder_ / "routed.kicad_pcb";
  // A track line gives start, end, width, layer and net. The third number, 120000000, is the end's
  // x, which is checked after the copy is read back from disk.
  EXPECT_EQ(SaveBoardWithCopper(kBoard, routed, "T 108500000 105000000 120000000 105000000 250000 F.Cu 1\n").refusal,
            "");
  const Board copy = kicad::KicadReader{}.Read(routed);
  ASSERT_EQ(copy.tracks.size(), 1U);
  EXPECT_EQ(copy.tracks[0].end.x, 120000000);

  const fs::path missing = folder_ / "missing.kicad_pcb";
  // The source board does not exist, so the call has to fail before it creates the output.
  const std::string failed = SaveBoardWithCopper(folder_ / "absent.kicad_pcb", missing, "").refusal;
  EXPECT_TRUE(failed.starts_with("KICAD_READ_FAILED: ")) << failed;
  EXPECT_FALSE(fs::exists(missing));

  const fs::path off_copper = folder_ / "off_copper.kicad_pcb";
  // The line is well formed but names a silkscreen layer, which cannot carry a track. The refusal
  // comes back in the result, and again no file may appear.
  const std::string refused = SaveBoardWithCopper(kBoard, off_copper, "T 0 0 100 0 250000 F.SilkS 1\n").refusal;
  EXPECT_TRUE(refused.starts_with("OPTIMISATION_TRACK_LAYER_UNKNOWN: ")) << refused;
  EXPECT_FALSE(fs::exists(off_copper));
}

// The copy is written as --route-board writes its own: the board's project
// files go beside it (never over a file there), unless the caller keeps the
// copy alone.
TEST_F(BoardChecksTest, ACopyFromCopperTextTakesTheBoardsProjectFilesAlong) {
  const fs::path board = folder_ / "amp.kicad_pcb";
  fs::copy_file(kBoard, board);
  // The project files share the board's stem. Each copy takes the stem of the new board instead,
  // so amp.kicad_pro becomes copy.kicad_pro and KiCad finds it beside copy.kicad_pcb.
  std::ofstream(folder_ / "amp.kicad_pro") << "{}\n";
  std::ofstream(folder_ / "amp.kicad_dru") << "(version 1)\n";
  // Made beforehand so that the copies land in a folder that holds no project files yet.
  fs::create_directories(folder_ / "out");
  const CopperCopy copy = SaveBoardWithCopper(board, folder_ / "out" / "copy.kicad_pcb", "");
  ASSERT_EQ(copy.refusal, "");
  ASSERT_EQ(copy.companions.size(), 2U);
  EXPECT_TRUE(copy.companions[0].written && copy.companions[1].written);
  EXPECT_TRUE(fs::exists(folder_ / "out" / "copy.kicad_pro"));
  EXPECT_TRUE(fs::exists(folder_ / "out" / "copy.kicad_dru"));

  // The last argument, false, keeps the copy alone: no companion is reported and none is written.
  const CopperCopy alone = SaveBoardWithCopper(board, folder_ / "out" / "alone.kicad_pcb", "", false);
  ASSERT_EQ(alone.refusal, "");
  EXPECT_TRUE(alone.companions.empty());
  EXPECT_FALSE(fs::exists(folder_ / "out" / "alone.kicad_pro"));
}

TEST_F(BoardChecksTest, ConnectionsLeftCountsOpenConnectionsOrNothingForAnUnreadableBoard) {
  Board board = kicad::KicadReader{}.Read(kBoard);
  // The airwires are derived data, so they have to be rebuilt before their number can serve as the
  // expected count.
  board.RebuildDerivedData();
  EXPECT_EQ(ConnectionsLeft(kBoard, ""), std::optional<std::uint64_t>(board.airwires.size()));
  // An unreadable board gives no value rather than 0, since 0 would read as fully routed.
  EXPECT_FALSE(ConnectionsLeft(folder_ / "absent.kicad_pcb", "").has_value());
}

TEST(SameDesign, HoldsForOneDesignWhateverItsCopperAndFailsForAnyChangeOfIt) {
  const Board first = kicad::KicadReader{}.Read(kBoard);
  const Board second = kicad::KicadReader{}.Read(kBoard);
  EXPECT_TRUE(SameDesign(first, second));

  // This copy and the ones below each start from the unchanged second board, so each comparison
  // tests a single difference.
  Board tracked = second;
  tracked.tracks.push_back(Track{{0, 0}, {100, 0}, 250000, "F.Cu", 1, "GND"});
  EXPECT_TRUE(SameDesign(first, tracked));

  ASSERT_FALSE(second.footprints.empty());
  Board moved = second;
  // One unit is enough: positions are compared exactly, without a tolerance.
  moved.footprints[0].position.x += 1;
  EXPECT_FALSE(SameDesign(first, moved));

  Board renamed = second;
  renamed.nets.back().name += "X";
  EXPECT_FALSE(SameDesign(first, renamed));

  Board layered = second;
  layered.layers.push_back(Layer{2, "In1.Cu", true});
  EXPECT_FALSE(SameDesign(first, layered));

  Board padded = second;
  // A change deep inside a footprint counts too, here one unit on the drill of a single pad.
  padded.footprints[0].pads[0].drill += 1;
  EXPECT_FALSE(SameDesign(first, padded));
}

TEST(EveryNet, NamesEveryNetButTheUnnamedOne) {
  const Board board = kicad::KicadReader{}.Read(kBoard);
  // The comparison covers order as well as names: GND comes before /SIG.
  EXPECT_EQ(EveryNet(board), (std::vector<std::string_view>{"GND", "/SIG"}));
  Board bare;
  bare.nets.push_back(Net{0, ""});
  EXPECT_TRUE(EveryNet(bare).empty());
}

TEST(MakeBroadPhase, NamesTheBackEndItMakes) {
  struct Case {
    std::string choice;
    std::string line;
    bool made;
  };
  // Asking for opencl in a build without it is no failure: the line says so and a CPU broad phase
  // is still made. With off there is none, so the pointer is null and nothing is printed; a caller
  // has to allow for null.
  for (const Case& c : std::vector<Case>{
           {"cpu", "broad_phase: cpu\n", true},
           {"opencl",
            "broad_phase: opencl is not in this build (configure with -DROUTER_OPENCL=ON); the CPU reference is used\n",
            true},
           {"off", "", false},
       }) {
    BoardCliOptions options;
    options.settings.broad_phase = c.choice;
    std::ostringstream out;
    EXPECT_EQ(MakeCliBroadPhase(options, out) != nullptr, c.made) << c.choice;
    EXPECT_EQ(out.str(), c.line);
  }
}

}  // namespace
}  // namespace router::app
