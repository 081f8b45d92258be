/*
 * Runs the finish-board verb in process and checks its exit code, its printed lines and the files
 * it leaves. The fixture writes a routed board as the source text plus some copper, and Run hands
 * both boards to RunFinishBoard, with out_ and err_ holding the output of the latest run. An
 * output file already in place makes the verb fail, so a test that runs twice removes the first
 * copy in between. Several tests compare whole files byte for byte, because the finished copy is
 * the source text with copper added.
 */
#include "app/verbs/finish_board_verb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "board_command_support.h"

namespace router::app {
namespace {

// Binary mode keeps line endings as they are, so two results compare byte for byte. A file that
// cannot be opened reads as an empty string.
std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Coordinates are millimetres, as in the board file: 108.5 here is 108500000 in the report's
// nanometre columns.
std::string Segment(double sx, double sy, double ex, double ey, int net) {
  std::ostringstream text;
  text << "  (segment (start " << sx << ' ' << sy << ") (end " << ex << ' ' << ey
       << ") (width 0.25) (layer \"F.Cu\") (net " << net << "))\n";
  return text.str();
}

// The fixture board is the source; the routed input is a copy of it with the
// copper a test gives, beside it.
class FinishBoardTest : public BoardCommandTest {
 protected:
  // The base set-up goes first because board_path_ and folder_ are read right after it. Every test
  // starts with a routed file that equals the source.
  void SetUp() override {
    BoardCommandTest::SetUp();
    source_ = board_path_;
    routed_ = folder_ / "routed.kicad_pcb";
    Routed("");
  }
  // The copper goes in before the last ')', the one that closes the board, so it stays inside the
  // board's list. The text is read from the source each time, so a second call replaces the
  // earlier copper instead of adding to it.
  void Routed(const std::string& copper) const {
    std::string text = Bytes(source_);
    text.insert(text.rfind(')'), copper);
    std::ofstream(routed_, std::ios::binary) << text;
  }
  // GND from R1 to R2 with one right-angled corner.
  void RoutedWithACorner() const { Routed(Segment(108.5, 105, 108.5, 115, 1) + Segment(108.5, 115, 118.5, 115, 1)); }
  // Clears both streams first, so a second run in one test is checked on its own output. The words
  // in more follow the fixed source and output options.
  CliExit Run(std::vector<std::string> more = {}) {
    out_.str("");
    err_.str("");
    // The inherited board_path_ names the routed file just while Command builds the options, then
    // goes back to the source.
    board_path_ = routed_;
    std::vector<std::string> words = {"--source", source_.string(), "--output", Out().string()};
    words.insert(words.end(), more.begin(), more.end());
    const BoardCliOptions cli = Command(words, "--finish-board");
    board_path_ = source_;
    return RunFinishBoard(cli, out_, err_);
  }
  [[nodiscard]] std::filesystem::path Out() const { return folder_ / "finished.kicad_pcb"; }
  [[nodiscard]] std::filesystem::path Report() const { return folder_ / "finish.csv"; }

  std::filesystem::path source_;
  std::filesystem::path routed_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(FinishBoardTest, AnInputEqualToItsSourceGivesTheSourceTextWithNothingAppended) {
  EXPECT_EQ(Run({"--finish-report", Report().string()}), CliExit::SUCCESS) << err_.str();
  EXPECT_EQ(Bytes(Out()), Bytes(source_));
  // With no join to curve the report is still written, as its header line alone.
  EXPECT_EQ(Bytes(Report()), "x_nm,y_nm,net,style,largest_jump_per_mm,length_change_um,largest_turn_rad\n");
  const std::string out = out_.str();
  EXPECT_TRUE(Has(out, "finish_tidy_tracks_removed: 0\n")) << out;
  EXPECT_TRUE(Has(out, "finish_report: finish.csv\nfinish_output_hard_findings: 0\n")) << out;
  EXPECT_TRUE(Has(out, "finish_output_bytes: " + std::to_string(Bytes(source_).size()) + "\n")) << out;
  EXPECT_TRUE(Has(out, "finish_before_joins: 0\n") && Has(out, "finish_after_length_mm: 0\n")) << out;
  // No copper leaves both connections open; the corner test joins GND and sees 1.
  EXPECT_TRUE(out.ends_with("finish_connections_left: 2\nfinish_output: finished.kicad_pcb\n")) << out;
  EXPECT_EQ(err_.str(), "");
}

TEST_F(FinishBoardTest, ACurvedJoinIsOneReportRowAndCurvesOffStillCurvesAndSegmentsTessellate) {
  RoutedWithACorner();
  EXPECT_EQ(Run({"--style", "clothoid,fillet", "--curves", "off", "--finish-report", Report().string()}),
            CliExit::SUCCESS)
      << err_.str();
  std::istringstream rows(Bytes(Report()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(rows, line);) lines.push_back(line);
  // The header and one row for the single corner. This is an ASSERT because lines[1] is read
  // below.
  ASSERT_EQ(lines.size(), 2u) << Bytes(Report());
  EXPECT_EQ(lines[0], "x_nm,y_nm,net,style,largest_jump_per_mm,length_change_um,largest_turn_rad");
  // The corner at (108.5, 115) mm in nanometres, then net 1 and the first style of the list.
  EXPECT_TRUE(lines[1].starts_with("108500000,115000000,1,clothoid,")) << lines[1];
  const std::string out = out_.str();
  EXPECT_TRUE(Has(out, "finish_style: clothoid,fillet\n")) << out;
  EXPECT_TRUE(Has(out, "finish_curved: 1\n")) << out;
  EXPECT_TRUE(Has(out, "finish_before_joins: 1\n")) << out;
  EXPECT_FALSE(Has(out, "finish_tessellated: ")) << out;
  EXPECT_TRUE(Has(out, "finish_connections_left: 1\n")) << out;

  // The second run would otherwise stop at the existing output.
  std::filesystem::remove(Out());
  EXPECT_EQ(Run({"--style", "clothoid", "--output-mode", "segments"}), CliExit::SUCCESS) << err_.str();
  const std::size_t bends = out_.str().find("finish_s_bends: ");
  const std::size_t tessellated = out_.str().find("finish_tessellated: ");
  ASSERT_NE(tessellated, std::string::npos) << out_.str();
  // A missing finish_s_bends line fails here too: its position would be npos, the largest value,
  // which is not below the other.
  EXPECT_LT(bends, tessellated);
  EXPECT_TRUE(Has(out_.str(), " segment(s) within 2000 nm, ")) << out_.str();
}

TEST_F(FinishBoardTest, AnotherDesignIsRefusedAndNothingIsWritten) {
  std::string text = Bytes(source_);
  // Moves one position by 1 mm. The 12 is the length of "(at 120 115)", so exactly that text is
  // replaced.
  text.replace(text.find("(at 120 115)"), 12, "(at 121 115)");
  std::ofstream(routed_, std::ios::binary) << text;
  EXPECT_EQ(Run(), CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(err_.str(), "error: FINISH_SOURCE_MISMATCH: routed input and source do not describe the same pads\n");
  EXPECT_FALSE(std::filesystem::exists(Out()));
}

// The report goes through a temporary: a folder that is not there is a
// write failure with its reason and exit 8, never "finish_report: ".
TEST_F(FinishBoardTest, AReportThatCannotBeWrittenIsAnOutputFailureAndNoCopyIsWritten) {
  RoutedWithACorner();
  const std::filesystem::path report = folder_ / "missing" / "finish.csv";
  EXPECT_EQ(Run({"--style", "fillet", "--finish-report", report.string()}), CliExit::OUTPUT_FAILURE);
  EXPECT_TRUE(err_.str().starts_with("error: FINISH_REPORT_WRITE: " + report.string() + ": ")) << err_.str();
  EXPECT_FALSE(Has(out_.str(), "finish_report: ")) << out_.str();
  EXPECT_FALSE(std::filesystem::exists(report));
  // The report is written before the copy, so its failure ends the run with no output file.
  EXPECT_FALSE(std::filesystem::exists(Out()));
}

// The report comes first and the copy second, so a refused copy still leaves a fresh report
// behind.
TEST_F(FinishBoardTest, AnExistingOutputIsLeftAsItIsWithTheReportAlreadyWritten) {
  RoutedWithACorner();
  std::ofstream(Out(), std::ios::binary) << "mine";
  EXPECT_EQ(Run({"--style", "fillet", "--finish-report", Report().string()}), CliExit::OUTPUT_FAILURE);
  EXPECT_TRUE(err_.str().starts_with("error: KICAD_WRITE_EXISTS: ")) << err_.str();
  EXPECT_EQ(Bytes(Out()), "mine");
  EXPECT_TRUE(std::filesystem::exists(Report()));
}

TEST_F(FinishBoardTest, NoTidyKeepsCopperThatJoinsNothingAndPrintsNoRemovals) {
  // A 5 mm stub that stops at y = 110, short of the corner at y = 115, so it connects nothing.
  Routed(Segment(108.5, 105, 108.5, 110, 1));
  EXPECT_EQ(Run({"--no-tidy"}), CliExit::SUCCESS) << err_.str();
  EXPECT_TRUE(Has(out_.str(), "finish_tidy_tracks_removed: 0\nfinish_tidy_arcs_removed: 0\n")) << out_.str();
  EXPECT_TRUE(Has(Bytes(Out()), "(segment")) << Bytes(Out());
  std::filesystem::remove(Out());

  EXPECT_EQ(Run(), CliExit::SUCCESS) << err_.str();
  EXPECT_TRUE(Has(out_.str(), "finish_tidy_tracks_removed: 1\n")) << out_.str();
  // Once the stub is removed there is no copper to add, and the copy is the source again.
  EXPECT_EQ(Bytes(Out()), Bytes(source_));
}

// The routed input's GND is joined by a zone fill, which the source lacks
// and the copy (source text plus tracks, arcs and vias) cannot carry: the
// copy is proved from its text before publishing, so none is left behind.
TEST_F(FinishBoardTest, ACopyThatWouldLoseAJoinIsNeverPublished) {
  // An L-shaped area 1 mm wide that covers (108.5, 105) and (118.5, 115), the two ends of the GND
  // path in RoutedWithACorner. The same points serve as outline and as fill.
  const std::string points =
      "(pts (xy 108 104.5) (xy 109 104.5) (xy 109 114.5) (xy 119 114.5) (xy 119 115.5) (xy 108 115.5))";
  Routed("  (zone (net 1) (net_name \"GND\") (layer \"F.Cu\") (name \"pour\") (polygon " + points +
         ") (filled_polygon (layer \"F.Cu\") " + points + "))\n");
  EXPECT_EQ(Run(), CliExit::INTERNAL_INVALID);
  // The fill joins GND in the input, which leaves 1 connection open; without it the copy has 2.
  EXPECT_EQ(err_.str(), "error: FINISH_CONNECTIVITY_CHANGED: 1 open before, 2 after\n");
  EXPECT_FALSE(Has(out_.str(), "finish_output_bytes: ")) << out_.str();
  EXPECT_FALSE(std::filesystem::exists(Out()));
}

}  // namespace
}  // namespace router::app
