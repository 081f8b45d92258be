/*
 * Runs the mitigation verb through the board command runner on small boards and checks the exit
 * code, the printed lines and the copy left on disk. A test saves a routed board and names a
 * source board, passes both to Run, then reads out_, err_ and the written file. Both streams are
 * shared by the runs of one test, so what they hold belongs to the latest run only. Several checks
 * compare counts of copper items in the files, since the printed report alone would not show
 * copper written twice or a via given other layers.
 */
#include "app/verbs/mitigate_board_verb.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatch/board_cli.h"
#include "saved_copper_verb_support.h"

namespace router::app {
namespace {

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class MitigateBoardVerbTest : public SavedCopperVerbTest {
 protected:
  // Emptying both streams first lets a test call this more than once without an earlier run's
  // lines satisfying a later check. The source is a parameter because some tests need one that
  // already carries copper.
  CliExit Run(const std::filesystem::path& routed, const std::filesystem::path& source,
              std::vector<std::string> more) {
    out_.str("");
    err_.str("");
    return RunBoardCommand(Command("--mitigate-board", routed, source, std::move(more)), out_, err_);
  }

  std::ostringstream out_;
  std::ostringstream err_;
};

// The copy once appended every track of the mitigated board, so copper the
// source already carried was written a second time.
TEST_F(MitigateBoardVerbTest, ACleanBoardIsCopiedWithOnlyTheCopperItAddsToTheSource) {
  const std::filesystem::path source = Routed("source.kicad_pcb", GndTrack());
  // Starts from the same GND track the source holds, then adds /SIG as two segments that meet at
  // R2's x and R1's y. Only those two are new to the source.
  routing::RoutePreview both = GndTrack();
  both.segments.push_back({kR1Sig, {kR2Sig.x, kR1Sig.y}, 0, 250000, 2});
  both.segments.push_back({{kR2Sig.x, kR1Sig.y}, kR2Sig, 0, 250000, 2});
  const std::filesystem::path routed = Routed("routed.kicad_pcb", both);
  ASSERT_EQ(Run(routed, source, {"--output", Path("out.kicad_pcb")}), CliExit::SUCCESS) << err_.str();
  const std::string out = out_.str();
  EXPECT_TRUE(Has(out, "mitigate_trace_width_nm: 250000\nmitigate_clearance_nm: 250000\n")) << out;
  EXPECT_TRUE(Has(out, "mitigate_violations: 0 -> 0\n")) << out;
  EXPECT_TRUE(Has(out, "mitigate_written: yes\n")) << out;
  // If the GND track has n segments, the routed board has n + 2 and so must the copy. Appending
  // the whole routed board to the source would give 2n + 2.
  EXPECT_EQ(Count(FileBytes(Path("out.kicad_pcb")), "(segment"), Count(FileBytes(routed), "(segment"));

  // An output that exists is refused and left as it was.
  ASSERT_EQ(Run(routed, source, {"--output", Path("out.kicad_pcb")}), CliExit::OUTPUT_FAILURE);
  EXPECT_TRUE(Has(out_.str(), "mitigate_written: no\n"));
  EXPECT_TRUE(err_.str().starts_with("error: KICAD_WRITE_EXISTS: ")) << err_.str();
}

TEST_F(MitigateBoardVerbTest, ClashesLeftEndIncompleteWithTheCopyWritten) {
  // /SIG runs straight over GND's pad of R2; with no search budget the
  // mitigation cannot route it elsewhere.
  routing::RoutePreview clash;
  clash.segments.push_back({kR1Sig, {kR1Sig.x, kR2Gnd.y}, 0, 250000, 2});
  clash.segments.push_back({{kR1Sig.x, kR2Gnd.y}, kR2Sig, 0, 250000, 2});
  const std::filesystem::path routed = Routed("routed.kicad_pcb", clash);
  ASSERT_EQ(Run(routed, board_path_, {"--output", Path("out.kicad_pcb"), "--max-expansions", "1"}),
            CliExit::ROUTE_INCOMPLETE)
      << err_.str() << out_.str();
  // The line reads before -> after. The first check shows that the clash was counted in the input,
  // the second that it was still there at the end; the following line's name is included so that
  // the zero must be the whole of the last figure.
  EXPECT_FALSE(Has(out_.str(), "mitigate_violations: 0 -> ")) << out_.str();
  EXPECT_FALSE(Has(out_.str(), " -> 0\nmitigate_connections_open")) << out_.str();
  EXPECT_TRUE(Has(out_.str(), "mitigate_written: yes\n"));
  EXPECT_TRUE(std::filesystem::exists(Path("out.kicad_pcb")));
  // With a budget and the automatic grid step the clash is routed away.
  ASSERT_EQ(Run(routed, board_path_, {"--output", Path("auto.kicad_pcb"), "--grid-step", "auto"}), CliExit::SUCCESS)
      << err_.str() << out_.str();
  EXPECT_TRUE(Has(out_.str(), " -> 0\nmitigate_connections_open")) << out_.str();
}

TEST_F(MitigateBoardVerbTest, ABoardOfAnotherDesignIsRefused) {
  const std::filesystem::path other = folder_ / "other.kicad_pcb";
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "blind_and_through_vias.kicad_pcb", other);
  ASSERT_EQ(Run(other, board_path_, {"--output", Path("out.kicad_pcb")}), CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(err_.str(), "error: MITIGATE_SOURCE_MISMATCH: routed input and source do not describe the same pads\n");
  // A refused input must leave no output file, which also lets the next run name the same output
  // without meeting the refusal of existing files.
  EXPECT_FALSE(std::filesystem::exists(Path("out.kicad_pcb")));
  ASSERT_EQ(Run(folder_ / "missing.kicad_pcb", board_path_, {"--output", Path("out.kicad_pcb")}),
            CliExit::INPUT_OR_PARSE);
  EXPECT_TRUE(err_.str().starts_with("error: KICAD_READ_FAILED: ")) << err_.str();
}

// Every via of the copy was once made a through via, whatever it joined.
TEST_F(MitigateBoardVerbTest, AViaKeepsTheLayersItJoins) {
  const std::string routed_text = FileBytes(std::filesystem::path(QUORVEL_TEST_DATA) / "blind_and_through_vias.kicad_pcb");
  // The source is the routed text with its via lines dropped, so pads and tracks agree between the
  // two and the vias are the only copper to add.
  std::string source_text;
  std::istringstream lines(routed_text);
  for (std::string line; std::getline(lines, line);) {
    if (!Has(line, "(via")) source_text += line + "\n";
  }
  Write("four.kicad_pcb", source_text);
  Write("four_routed.kicad_pcb", routed_text);
  ASSERT_EQ(Run(folder_ / "four_routed.kicad_pcb", folder_ / "four.kicad_pcb", {"--output", Path("out.kicad_pcb")}),
            CliExit::SUCCESS)
      << err_.str() << out_.str();
  const std::string copy = FileBytes(Path("out.kicad_pcb"));
  // The source has no via, so all four come from the routed board. The layer pairs below show that
  // the blind ones kept their own span instead of F.Cu to B.Cu.
  EXPECT_EQ(Count(copy, "(via"), 4u) << copy;
  EXPECT_TRUE(Has(copy, "(layers \"F.Cu\" \"In1.Cu\")")) << copy;
  EXPECT_TRUE(Has(copy, "(layers \"In2.Cu\" \"B.Cu\")")) << copy;
}

}  // namespace
}  // namespace router::app
