/*
 * Drives the optimise verb through the board command runner with hand-built routes and checks what
 * it prints, what it writes and what it refuses to write. Bent supplies a route with nothing to
 * gain and WithExcursion one with two needless vias, so the tests can choose whether a copy should
 * appear. Run pairs a routed board with the fixture's own board as source and leaves the result in
 * out_ and err_. The refusal tests also look at the folder, because an error message alone would
 * not show that no file was left behind.
 */
#include "app/verbs/optimise_board_verb.h"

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

class OptimiseBoardVerbTest : public SavedCopperVerbTest {
 protected:
  // The source is fixed to board_path_; a test that needs another source has to call
  // RunBoardCommand itself and empty the streams first.
  CliExit Run(const std::filesystem::path& routed, std::vector<std::string> more) {
    out_.str("");
    err_.str("");
    return RunBoardCommand(Command("--optimise-board", routed, board_path_, std::move(more)), out_, err_);
  }

  // Both nets around a corner, leaving and entering their pads along an
  // axis as pad necks must.
  [[nodiscard]] static routing::RoutePreview Bent() {
    routing::RoutePreview copper;
    const Point gnd_corner{kR1Gnd.x, kR2Gnd.y};
    const Point sig_corner{kR2Sig.x, kR1Sig.y};
    // A segment is given as start, end, layer, width in nanometres and net. GND is net 1 and /SIG
    // net 2, each with two segments on layer 0 that share a corner point, so each net is joined
    // from pad to pad.
    copper.segments.push_back({kR1Gnd, gnd_corner, 0, 250000, 1});
    copper.segments.push_back({gnd_corner, kR2Gnd, 0, 250000, 1});
    copper.segments.push_back({kR1Sig, sig_corner, 0, 250000, 2});
    copper.segments.push_back({sig_corner, kR2Sig, 0, 250000, 2});
    return copper;
  }
  // The same with GND dipping to B.Cu and back on its way down: two vias
  // the optimiser can take out.
  [[nodiscard]] static routing::RoutePreview WithExcursion() {
    routing::RoutePreview copper = Bent();
    const Point down{kR1Gnd.x, 109000000};
    const Point up{kR1Gnd.x, 111000000};
    // Replaces the straight run from R1 to the corner instead of adding to it; were it kept, GND
    // would be joined without the dip. The run now stops at y = 109 mm, crosses 2 mm on layer 1
    // and comes back at y = 111 mm. With Bent's other three segments that makes six segments and
    // two vias.
    copper.segments[0] = {kR1Gnd, down, 0, 250000, 1};
    copper.segments.push_back({down, up, 1, 250000, 1});
    copper.segments.push_back({up, {kR1Gnd.x, kR2Gnd.y}, 0, 250000, 1});
    // The vias sit exactly on the ends of the layer 1 segment, which join it to the two layer 0
    // pieces.
    copper.vias.push_back({down, 800000, 400000, 1, 0, 1});
    copper.vias.push_back({up, 800000, 400000, 1, 0, 1});
    return copper;
  }

  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(OptimiseBoardVerbTest, ARouteWithNothingToImproveIsReportedAndWritesNothing) {
  const std::filesystem::path routed = Routed("routed.kicad_pcb", Bent());
  const std::string report = Path("run.json");
  ASSERT_EQ(Run(routed, {"--output", Path("out.kicad_pcb"), "--optimise-report", report}), CliExit::SUCCESS)
      << err_.str();
  const std::string out = out_.str();
  // Four primitives are Bent's four segments with no via. The two identity lines are matched by
  // their names alone, so the test does not depend on their values.
  for (const char* line : {"optimise_input: routed.kicad_pcb\n", "optimise_source: amp.kicad_pcb\n",
                           "optimise_angle_policy: any-angle\n", "optimise_admission: clean\n",
                           "optimise_acute_corner_floor: on\n", "optimise_before_vias: 0\n",
                           "optimise_after_primitives: 4\n", "optimise_before_identity: ",
                           "optimise_after_identity: ", "optimise_improved: no\n", "optimise_output_written: no\n",
                           "optimise_report: run.json\n"}) {
    EXPECT_TRUE(Has(out, line)) << line << "\n" << out;
  }
  EXPECT_LT(out.find("optimise_before_identity: "), out.find("optimise_after_identity: "));
  EXPECT_FALSE(std::filesystem::exists(Path("out.kicad_pcb")));
  // The report is written even though no board is, and says so itself.
  EXPECT_TRUE(Has(FileBytes(report), "\"output\":{\"written\":false")) << FileBytes(report);
}

TEST_F(OptimiseBoardVerbTest, AStrictImprovementIsWrittenReadBackAndReported) {
  const std::filesystem::path routed = Routed("routed.kicad_pcb", WithExcursion());
  ASSERT_EQ(Run(routed, {"--output", Path("out.kicad_pcb")}), CliExit::SUCCESS) << err_.str() << out_.str();
  const std::string out = out_.str();
  EXPECT_TRUE(Has(out, "optimise_improved: yes\n")) << out;
  // Matched as one string, so these lines must follow each other in this order with nothing
  // between them.
  EXPECT_TRUE(Has(out, "optimise_output_written: yes\noptimise_output: out.kicad_pcb\n"
                       "optimise_readback_connections_left: 0\noptimise_readback_findings: 0\n"
                       "optimise_result: SUCCESS\n"))
      << out;
  // The copy is the source with the improved copper, never the routed
  // input's copper a second time.
  const std::string copy = FileBytes(Path("out.kicad_pcb"));
  // The copy must open with the same 200 bytes as the source, which shows that the source's text
  // was carried over.
  EXPECT_TRUE(copy.starts_with(FileBytes(board_path_).substr(0, 200)));
  EXPECT_EQ(Count(copy, "(via"), 0u);
  // The routed input has six segments, so the copy may hold no more than that. Adding the improved
  // copper on top of the input's would pass that limit.
  EXPECT_LT(Count(copy, "(segment"), 7u);
  // The optimised copy reads as the input did: nothing left to improve.
  ASSERT_EQ(Run(Path("out.kicad_pcb"), {"--output", Path("again.kicad_pcb")}), CliExit::SUCCESS) << err_.str();
  EXPECT_TRUE(Has(out_.str(), "optimise_improved: no\n")) << out_.str();
  // An output that exists is left as it is.
  ASSERT_EQ(Run(routed, {"--output", Path("out.kicad_pcb")}), CliExit::OUTPUT_FAILURE);
  EXPECT_TRUE(err_.str().starts_with("error: KICAD_WRITE_EXISTS: ")) << err_.str();
  EXPECT_FALSE(Has(out_.str(), "optimise_output_written: yes"));
  // Compares the bytes with those read before the refused run, so a file cut short or rewritten
  // would show, not only a missing one.
  EXPECT_EQ(FileBytes(Path("out.kicad_pcb")), copy);
}

TEST_F(OptimiseBoardVerbTest, AnEmptyRouteOfABoardWithConnectionsToMakeIsNotWritten) {
  // The bare board serves as both routed input and source. Neither of its two nets is joined,
  // which gives the two connections left.
  ASSERT_EQ(Run(board_path_, {"--output", Path("out.kicad_pcb")}), CliExit::ROUTE_INCOMPLETE) << err_.str();
  EXPECT_TRUE(Has(out_.str(), "optimise_input_connections_left: 2\n")) << out_.str();
  EXPECT_TRUE(Has(out_.str(), "optimise_output_written: no\n"));
  EXPECT_FALSE(std::filesystem::exists(Path("out.kicad_pcb")));
}

TEST_F(OptimiseBoardVerbTest, AOnePointFrontierWritesNoFrontierCopy) {
  const std::filesystem::path routed = Routed("routed.kicad_pcb", Bent());
  ASSERT_EQ(Run(routed, {"--output", Path("out.kicad_pcb"), "--via-frontier", "--frontier-output",
                         Path("frontier.kicad_pcb"), "--allow-acute-corners"}),
            CliExit::SUCCESS)
      << err_.str();
  const std::string out = out_.str();
  EXPECT_TRUE(Has(out, "optimise_acute_corner_floor: off\n")) << out;
  EXPECT_TRUE(Has(out, "optimise_frontier_exchange_rate: none declared (the owner's to choose)\n")) << out;
  // The single point already has no vias, so no other point could have fewer and there is nothing
  // to put in a frontier copy.
  EXPECT_TRUE(Has(out, "optimise_frontier_point: 0 vias 0 ")) << out;
  EXPECT_TRUE(Has(out, "optimise_frontier_output_written: no (no point with fewer vias)\n")) << out;
  EXPECT_FALSE(std::filesystem::exists(Path("frontier.kicad_pcb")));
}

// The report's existence was once looked at only after the copies had been
// written, so a refused report left a copy behind.
TEST_F(OptimiseBoardVerbTest, AnExistingReportIsRefusedBeforeAnyCopyIsWritten) {
  // This route can be improved, so a copy would be due if the report were not in the way. With
  // Bent the missing output file would prove nothing.
  const std::filesystem::path routed = Routed("routed.kicad_pcb", WithExcursion());
  Write("run.json", "mine");
  ASSERT_EQ(Run(routed, {"--output", Path("out.kicad_pcb"), "--optimise-report", Path("run.json")}),
            CliExit::OUTPUT_CONFLICT);
  EXPECT_EQ(err_.str(), "error: OPTIMISATION_REPORT_EXISTS: run.json\n");
  EXPECT_FALSE(std::filesystem::exists(Path("out.kicad_pcb")));
  EXPECT_EQ(FileBytes(Path("run.json")), "mine");
}

TEST_F(OptimiseBoardVerbTest, BoardsThatCannotBeComparedAreRefusedBeforeTheOptimisation) {
  const std::filesystem::path routed = Routed("routed.kicad_pcb", Bent());
  const std::filesystem::path other = folder_ / "other.kicad_pcb";
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "blind_and_through_vias.kicad_pcb", other);
  // The error is compared as a prefix: the mismatch case gives the full line, while the read
  // failure gives only the part before its reason.
  struct Case {
    std::filesystem::path input;
    const char* error;
  };
  for (const Case& c : {Case{other, "error: OPTIMISATION_SOURCE_MISMATCH: routed input and source do not describe "
                                    "the same pads\n"},
                        Case{folder_ / "missing.kicad_pcb", "error: KICAD_READ_FAILED: "}}) {
    // An EXPECT here, unlike an ASSERT, lets the second case run when the first fails.
    EXPECT_EQ(Run(c.input, {"--output", Path("out.kicad_pcb")}), CliExit::INPUT_OR_PARSE) << c.input;
    EXPECT_TRUE(err_.str().starts_with(c.error)) << err_.str();
    // Nothing is printed before the inputs have been accepted, not even the lines that name them.
    EXPECT_EQ(out_.str(), "");
  }
  // Copper the source carries and the routed board lost cannot be expressed
  // as added copper.
  const std::filesystem::path lost_source = Routed("source_with_copper.kicad_pcb", GndTrack());
  out_.str("");
  err_.str("");
  // Run cannot be used here because it would pass board_path_ as the source, hence the streams
  // emptied by hand above.
  EXPECT_EQ(RunBoardCommand(Command("--optimise-board", board_path_, lost_source, {"--output", Path("o.kicad_pcb")}),
                            out_, err_),
            CliExit::INPUT_OR_PARSE);
  EXPECT_TRUE(Has(err_.str(), "error: OPTIMISATION_SOURCE_TRACK_MISSING: F.Cu\n")) << err_.str();
  EXPECT_FALSE(std::filesystem::exists(Path("o.kicad_pcb")));
}

}  // namespace
}  // namespace router::app
