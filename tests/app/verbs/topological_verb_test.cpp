/*
 * Runs the topological routing verb on a small board and checks its exit code, the text on both
 * streams and the files it leaves. The fixture turns extra command words into options and calls
 * the verb directly, while the last test also goes through the board command runner, which catches
 * what the verb lets escape. Report checks compare whole "key: value" lines, often several in a
 * row, so they fix the order of the lines as well as their values. Tests change the input by
 * rewriting the board or project file in the fixture's folder before the next run.
 */
#include "app/verbs/topological_verb.h"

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

// A file that cannot be opened reads as an empty string, not as an error. Binary mode keeps the
// bytes exact, so two copies can be compared with ==.
std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

class TopologicalVerbTest : public BoardCommandTest {
 protected:
  // Both streams are emptied first, so after a second Run in one test the checks see only that
  // run's text. The verb is called without the runner, so an exception it throws reaches the test.
  CliExit Run(std::vector<std::string> more) {
    out_.str("");
    err_.str("");
    const BoardCliOptions cli = Command(std::move(more), "--route-topological");
    return RunTopological(cli, out_, err_);
  }
  [[nodiscard]] std::string Path(const char* name) const { return (folder_ / name).string(); }
  // The board with R2 moved off the board, out of every net's reach.
  void MoveR2OffTheBoard() const {
    std::string text = Bytes(board_path_);
    const std::string at = "(at 120 115)";
    // Should the board no longer hold this position, find gives npos and replace throws
    // std::out_of_range, so the test fails instead of routing an unchanged board.
    text.replace(text.find(at), at.size(), "(at 150 115)");
    Write("amp.kicad_pcb", text);
  }

  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(TopologicalVerbTest, ACompleteRouteReportsEveryStageAndWritesItsCopyOnce) {
  ASSERT_EQ(Run({"--output", Path("out.kicad_pcb")}), CliExit::SUCCESS) << err_.str();
  const std::string text = out_.str();
  // rfind with position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(text.rfind("board_rules: none found beside amp.kicad_pcb; ", 0), 0u) << text;
  EXPECT_TRUE(Has(text, "routing_trace_width_nm: 250000\nrouting_clearance_nm: 250000\n"
                        "routing_via_diameter_nm: 800000\n"));
  EXPECT_TRUE(Has(text, " policy=any_angle\n")) << text;
  EXPECT_TRUE(Has(text, "board_input: amp.kicad_pcb\nboard_copper_layers: 2\nboard_nets: 3\n"
                        "engine: topological_pipeline\ntopological_iteration_limit: 12\n"
                        "stage_method_instance-analysis: "));
  EXPECT_TRUE(Has(text, "topology_connections: 2/2\ntopology_sections: 2\ntopology_refused_by: obstacle "));
  EXPECT_FALSE(Has(text, "topology_unfound"));
  EXPECT_FALSE(Has(text, "realisation_refusal"));
  EXPECT_TRUE(Has(text, "stage_search_clean: yes\nstage_search_complete: yes\nstage_layers_complete: yes\n"
                        "stage_realisation_complete: yes\nstage_validation_valid: yes\ncopy_written: yes\n"
                        "copy_path: out.kicad_pcb\ncopy_segments: "));
  EXPECT_TRUE(text.ends_with("copy_vias: 0\ncomplete: yes\noutcome: SUCCESS\n")) << text;
  EXPECT_FALSE(Has(text, "coupled_"));
  EXPECT_EQ(err_.str(), "");
  const std::string copy = Bytes(folder_ / "out.kicad_pcb");
  EXPECT_TRUE(Has(copy, "(segment")) << copy;

  // An output that is already there is left as it was, and the run ends
  // with no verdict.
  ASSERT_EQ(Run({"--output", Path("out.kicad_pcb"), "--angle-policy", "orthogonal"}), CliExit::OUTPUT_FAILURE);
  EXPECT_TRUE(Has(out_.str(), " policy=orthogonal\n")) << out_.str();
  EXPECT_TRUE(out_.str().ends_with("copy_written: no\n")) << out_.str();
  EXPECT_EQ(err_.str().rfind("error: KICAD_WRITE_EXISTS: ", 0), 0u) << err_.str();
  EXPECT_EQ(Bytes(folder_ / "out.kicad_pcb"), copy);
}

TEST_F(TopologicalVerbTest, ATypedSizeBeatsTheProjectsAndAnUntypedOneTakesIt) {
  // The project's values are in millimetres and the report's in nanometres: clearance 0.2 becomes
  // 200000, while the typed 400000 replaces the width's 0.3.
  Write("amp.kicad_pro", ProjectWithDefaultClass(R"("track_width":0.3,"clearance":0.2)"));
  ASSERT_EQ(Run({"--trace-width", "400000"}), CliExit::SUCCESS) << err_.str();
  EXPECT_EQ(out_.str().rfind("board_rules: amp.kicad_pro\n", 0), 0u) << out_.str();
  EXPECT_TRUE(Has(out_.str(), "routing_trace_width_nm: 400000\nrouting_clearance_nm: 200000\n")) << out_.str();
  // With the rules ignored, the sizes are 250000 each, not the project's 300000 and 200000,
  // although the project file is still there.
  ASSERT_EQ(Run({"--ignore-board-rules"}), CliExit::SUCCESS) << err_.str();
  EXPECT_FALSE(Has(out_.str(), "board_rules: "));
  EXPECT_TRUE(Has(out_.str(), "routing_trace_width_nm: 250000\nrouting_clearance_nm: 250000\n")) << out_.str();
}

TEST_F(TopologicalVerbTest, AnUnreachableNetIsReportedAndTheRealisedCopperIsStillWritten) {
  MoveR2OffTheBoard();
  ASSERT_EQ(Run({"--output", Path("out.kicad_pcb"), "--topological-iterations", "1"}), CliExit::ROUTE_INCOMPLETE)
      << err_.str();
  const std::string text = out_.str();
  EXPECT_TRUE(Has(text, "topological_iteration_limit: 1\n"));
  // One connection fails in each of the two nets, so 0 of 2 are found and the summary by kind
  // counts no-path twice.
  EXPECT_TRUE(Has(text, "topology_connections: 0/2\n"
                        "topology_unfound: net 1 \"GND\" 1 of 1 connection(s), no-path\n"
                        "topology_unfound: net 2 \"/SIG\" 1 of 1 connection(s), no-path\n"
                        "topology_unfound_kind: no-path x2\n"))
      << text;
  // The leading newline ties the match to the start of a line, so a longer key with the same
  // ending cannot satisfy it.
  EXPECT_TRUE(Has(text, "\niterations: 1\n"));
  EXPECT_TRUE(Has(text, "stage_search_complete: no\n"));
  EXPECT_TRUE(Has(text, "copy_written: yes\n"));
  EXPECT_TRUE(Has(text, "validation_issue: ROUTING_TERMINALS_DISCONNECTED: net 1\n"));
  EXPECT_TRUE(text.ends_with("complete: no\noutcome: ROUTE_INCOMPLETE\n")) << text;
  EXPECT_TRUE(std::filesystem::exists(folder_ / "out.kicad_pcb"));
}

TEST_F(TopologicalVerbTest, RefusalsBeforeTheRouteEndItWithTheirCodes) {
  ASSERT_EQ(Run({"--poured", "VCC"}), CliExit::USAGE);
  EXPECT_EQ(err_.str(), "error: CLI_UNKNOWN_POURED_NET: the board carries no net named VCC\n");
  std::istringstream lines(out_.str());
  // Whatever was printed before the refusal may only be rule and size lines; a board or stage line
  // would show that the run went further.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(line.starts_with("board_rules: ") || line.starts_with("routing_")) << line;
  }

  Write("bad.rules.lua", "this is not lua (\n");
  ASSERT_EQ(Run({"--rules", Path("bad.rules.lua")}), CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(err_.str().rfind("error: RULE_SCRIPT_FAILED: ", 0), 0u) << err_.str();

  // This cut-off text replaces the fixture's board, so it comes last: any later run in this test
  // would fail to read it. The empty report below shows that reading comes before any printing.
  Write("amp.kicad_pcb", "(kicad_pcb");
  ASSERT_EQ(Run({}), CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(err_.str().rfind("error: KICAD_READ_FAILED: ", 0), 0u) << err_.str();
  EXPECT_EQ(out_.str(), "");
}

TEST_F(TopologicalVerbTest, ARequiredTraceNotPublishedEndsTheCompleteRouteWithNine) {
  // The test never creates the "missing" folder, so the trace has nowhere to go. The report still
  // ends in SUCCESS, and only the exit code tells of the unpublished trace.
  const std::string trace = Path("missing/run.rtrace.jsonl");
  ASSERT_EQ(Run({"--trace-output", trace, "--trace-required"}), CliExit::TRACE_UNPUBLISHED);
  EXPECT_TRUE(out_.str().ends_with("complete: yes\noutcome: SUCCESS\n")) << out_.str();
  EXPECT_FALSE(std::filesystem::exists(trace));
}

TEST_F(TopologicalVerbTest, TheRunnerDispatchesTheVerbAndEndsWhatEscapesItAsAnInternalError) {
  {
    const BoardCliOptions cli = Command({}, "--route-topological");
    std::ostringstream out, err;
    EXPECT_EQ(RunBoardCommand(cli, out, err), CliExit::SUCCESS) << err.str();
    EXPECT_TRUE(out.str().ends_with("complete: yes\noutcome: SUCCESS\n"));
  }
  // More copper layers than a routing layer can name: the engine throws
  // before the route, outside the verb's own guard, and the runner's
  // guard ends the run.
  std::string text = Bytes(board_path_);
  std::string inner;
  // Gives the inner layers numbers 100 to 399, named In1.Cu to In300.Cu. Placed before B.Cu, they
  // push the layer count well past 256, the most that indexes 0 to 255 can name.
  for (int k = 1; k <= 300; ++k) inner += "    (" + std::to_string(99 + k) + " \"In" + std::to_string(k) + ".Cu\" signal)\n";
  const std::string back = "    (31 \"B.Cu\" signal)\n";
  text.insert(text.find(back), inner);
  Write("amp.kicad_pcb", text);
  const BoardCliOptions cli = Command({"--output", Path("out.kicad_pcb")}, "--route-topological");
  std::ostringstream out, err;
  EXPECT_THROW((void)RunTopological(cli, out, err), std::exception);
  // The run that threw may already have printed part of its report, so the streams are emptied
  // before the same options go through the runner.
  out.str("");
  err.str("");
  EXPECT_EQ(RunBoardCommand(cli, out, err), CliExit::INTERNAL_ERROR);
  EXPECT_EQ(err.str(), "blocked: ROUTING_INTERNAL_ERROR: routing layer index 256 exceeds 255\n");
  EXPECT_FALSE(Has(out.str(), "complete: "));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "out.kicad_pcb"));
}

}  // namespace
}  // namespace router::app
