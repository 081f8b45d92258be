#include "app/verbs/check_board_verb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatch/board_cli.h"
#include "board_command_support.h"

namespace router::app {
namespace {

std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

std::vector<std::string> LinesStarting(const std::string& text, const std::string& key) {
  std::istringstream lines(text);
  std::vector<std::string> kept;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(key)) kept.push_back(line);
  }
  return kept;
}

// A KiCad segment in millimetres.
std::string Segment(double sx, double sy, double ex, double ey, int net) {
  std::ostringstream text;
  text.precision(12);
  text << "  (segment (start " << sx << ' ' << sy << ") (end " << ex << ' ' << ey
       << ") (width 0.25) (layer \"F.Cu\") (net " << net << "))\n";
  return text.str();
}

class CheckBoardTest : public BoardCommandTest {
 protected:
  // The fixture board with `copper` added before its closing parenthesis.
  void WithCopper(const std::string& copper) {
    std::string text = Bytes(board_path_);
    text.insert(text.rfind(')'), copper);
    std::ofstream(board_path_, std::ios::binary) << text;
  }
  CliExit Run(std::vector<std::string> more = {}) {
    out_.str("");
    err_.str("");
    return RunCheckBoard(Command(std::move(more), "--check-board"), out_, err_);
  }
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(CheckBoardTest, ABoardWithoutCopperOrNetsIsSolvedAndNothingIsWritten) {
  std::string text = Bytes(board_path_);
  // Keep the head and the outline: no footprint, no net but net 0.
  const std::size_t nets = text.find("  (net 1 ");
  const std::size_t outline = text.find("  (gr_line");
  text.erase(nets, outline - nets);
  std::ofstream(board_path_, std::ios::binary) << text;

  EXPECT_EQ(Run(), CliExit::SUCCESS) << err_.str();
  const std::string out = out_.str();
  for (const char* line : {"check_board: amp.kicad_pcb\n", "check_tracks: 0\n", "check_arcs: 0\n", "check_vias: 0\n",
                           "check_connections_left: 0\n", "check_octilinear_segments: 0 of 0\n",
                           "check_violations: 0\n", "check_finish_arcs: 0\n",
                           "check_finish_smallest_arc_radius_mm: 0\n", "check_rules_complete: yes\n"}) {
    EXPECT_TRUE(Has(out, line)) << line << out;
  }
  EXPECT_TRUE(out.ends_with("check_result: SOLVED\n")) << out;
  EXPECT_EQ(err_.str(), "");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) files.push_back(entry.path().filename());
  EXPECT_EQ(files, std::vector<std::filesystem::path>{"amp.kicad_pcb"});
}

// GND runs R1 to R2 over R1's /SIG pad; /SIG has a pad of R1 only (R2's
// second pad has no net), so every net is joined and the crossing is the
// one finding.
TEST_F(CheckBoardTest, ATrackOverAnotherNetsPadIsOneLocatedCollisionAndNotSolved) {
  std::string text = Bytes(board_path_);
  const std::string r2_sig = "(net 2 \"/SIG\") (tstamp 22222222";
  text.replace(text.find(r2_sig), r2_sig.size() - 16, "(net 0 \"\")");
  std::ofstream(board_path_, std::ios::binary) << text;
  WithCopper(Segment(108.5, 105, 113.5, 105, 1) + Segment(113.5, 105, 113.5, 115, 1) +
             Segment(113.5, 115, 118.5, 115, 1));

  EXPECT_EQ(Run(), CliExit::ROUTE_INCOMPLETE) << err_.str();
  const std::string out = out_.str();
  EXPECT_TRUE(Has(out, "check_connections_left: 0\n")) << out;
  EXPECT_TRUE(Has(out, "check_violations: 1\ncheck_violation: ROUTING_SEGMENT_COLLISION x1\n")) << out;
  const std::vector<std::string> collisions = LinesStarting(out, "check_collision: ");
  ASSERT_EQ(collisions.size(), 1u) << out;
  EXPECT_TRUE(collisions[0].starts_with("check_collision: segment 0 net 1 108500000,105000000-113500000,105000000 "
                                        "against "))
      << collisions[0];
  EXPECT_TRUE(collisions[0].ends_with(" (net 2)")) << collisions[0];
  EXPECT_TRUE(out.ends_with("check_result: NOT_SOLVED\n")) << out;
}

TEST_F(CheckBoardTest, OnlyExactDiagonalsAndAxisRunsAreOctilinear) {
  WithCopper(Segment(105, 110, 105.003, 109.997, 1) + Segment(105, 112, 105.003, 112.002999, 1) +
             Segment(106, 112, 106, 112, 1) + Segment(106, 113, 107, 113, 1));
  (void)Run();
  EXPECT_TRUE(Has(out_.str(), "check_tracks: 4\n")) << out_.str();
  EXPECT_TRUE(Has(out_.str(), "check_octilinear_segments: 2 of 4\ncheck_free_angle_segments: 2\n")) << out_.str();
}

TEST_F(CheckBoardTest, TwentyFiveAcuteCornersAreCountedAndTwentyListedWithRealsAfterInTheDefaultForm) {
  // A zigzag of 26 pieces on GND: 25 corners of about 22 degrees.
  std::string copper;
  for (int i = 0; i < 26; ++i) {
    copper += Segment(102 + 0.2 * i, i % 2 == 0 ? 102 : 103, 102 + 0.2 * (i + 1), i % 2 == 0 ? 103 : 102, 1);
  }
  WithCopper(copper);
  (void)Run();
  const std::string out = out_.str();
  EXPECT_TRUE(Has(out, "check_acute_corners: 25 (IPC-2221A 10.1.3: ")) << out;
  const std::vector<std::string> corners = LinesStarting(out, "check_acute_corner: ");
  ASSERT_EQ(corners.size(), 20u) << out;
  EXPECT_TRUE(corners[0].starts_with("check_acute_corner: net \"GND\" F.Cu at 102.200,103.000 ")) << corners[0];
  EXPECT_TRUE(corners[0].ends_with(" deg")) << corners[0];
  // 26 pieces of sqrt(0.04 + 1) mm: six significant digits, not one decimal.
  EXPECT_TRUE(Has(out, "check_finish_length_mm: 26.51")) << out;
}

TEST_F(CheckBoardTest, AnUnreadableBoardIsAReadFailure) {
  std::ofstream(board_path_, std::ios::binary) << "(kicad_pcb (version";
  EXPECT_EQ(Run(), CliExit::INPUT_OR_PARSE);
  EXPECT_TRUE(err_.str().starts_with("error: KICAD_READ_FAILED: ")) << err_.str();
  EXPECT_EQ(out_.str(), "");
}

// The runner hands both verbs of saved copper on; the finish verb's missing
// source is the parser's refusal.
TEST_F(CheckBoardTest, TheRunnerRunsTheCheckAndFinishVerbs) {
  std::ostringstream out, err;
  EXPECT_EQ(RunBoardCommand(Command({}, "--check-board"), out, err), CliExit::ROUTE_INCOMPLETE) << err.str();
  EXPECT_TRUE(out.str().ends_with("check_result: NOT_SOLVED\n"));
  const std::vector<std::string> words = {"--finish-board", board_path_.string(), "--output",
                                          (folder_ / "f.kicad_pcb").string()};
  const BoardCliOptions finish = ParseBoardCommand(CliWords(words.begin(), words.end()), "");
  std::ostringstream finish_out, finish_err;
  EXPECT_EQ(RunBoardCommand(finish, finish_out, finish_err), CliExit::USAGE);
  EXPECT_TRUE(finish_err.str().starts_with("error: CLI_MISSING_SOURCE: ")) << finish_err.str();
}

}  // namespace
}  // namespace router::app
