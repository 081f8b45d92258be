// The agent's side of product jobs on the small two-net board: the window's
// state rebuilt from files and inputs, the route with its trace and
// profile, the step and the variant ladder, and their failures.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app/product/product_job.h"
#include "app/records/run_record.h"
#include "board_minimum_cases.h"
#include "product_state_support.h"

namespace router::app {
namespace {

// Reads in binary mode so that two reads of a file can be compared byte for byte. A file that
// cannot be opened gives an empty string, not an error.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ProductJobRun : public BoardFolderTest {
 protected:
  // The window's inputs for the board as opened, with `settings` lines
  // appended to its settings text.
  [[nodiscard]] ProductJobInputs WindowInputs(const std::string& settings = "") const {
    // Opens the board anew on each call. Changes a test makes to its own ProductState do not reach
    // these inputs, but files written to the folder beforehand do.
    ProductJobInputs inputs = ProductJobInputsFor(Opened());
    inputs.settings += settings;
    return inputs;
  }
};

TEST_F(ProductJobRun, RoutesTheRebuiltBoardWithTheWindowsSettings) {
  // A remote settings text names no file of this machine: its rule scripts
  // are passed over instead of being loaded (and failing the run here).
  const AgentRouteResult result =
      RunProductJob(board_path_, WindowInputs("rule_scripts = /no/such/script.rules.lua\n"), nullptr);
  // The run must exist even though the appended line names a script that is not there.
  ASSERT_TRUE(result.run) << result.error;
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.trace_note, "");
  EXPECT_TRUE(result.run->Routed());
  EXPECT_TRUE(result.run->blocking_codes.empty());
}

// The window opens a board through the same state as the command line:
// sizes its project leaves to the run are raised to the board minimums
// there, travel with the job to the agent, and stay the board's, not the
// user's.
TEST_F(ProductJobRun, TheWindowsJobRoutesAtTheBoardMinimumsAndTheUserKeepsTheirSizes) {
  // Has to be written before the first Opened(), since the minimums are picked up when the board
  // is opened.
  Write("amp.kicad_pro", test::ProjectWithMinimums(R"("min_track_width":0.3,"min_clearance":0.3)", ""));
  const ProductState opened = Opened();
  EXPECT_EQ(opened.Settings().trace_width_mm, 0.3);
  EXPECT_EQ(opened.Settings().clearance_mm, 0.3);
  // Settings() holds the raised 0.3 mm, while UserSettings() keeps the 0.25 mm the user had.
  EXPECT_EQ(opened.UserSettings().trace_width_mm, 0.25);
  EXPECT_EQ(opened.UserSettings().clearance_mm, 0.25);
  const AgentRouteResult result = RunProductJob(board_path_, WindowInputs(), nullptr);
  ASSERT_TRUE(result.run) << result.error;
  // The same 0.3 mm in nanometres, which shows that the raised size reached the job through its
  // settings text.
  EXPECT_EQ(result.run->config.trace_width, 300000);
  EXPECT_EQ(result.run->config.clearance, 300000);
  const routing::RoutePreview* copper = result.run->Copper();
  ASSERT_NE(copper, nullptr);
  // Without any copper the two loops below would pass without checking a width.
  ASSERT_FALSE(copper->segments.empty() && copper->arcs.empty());
  for (const auto& segment : copper->segments) EXPECT_EQ(segment.width, 300000);
  for (const auto& arc : copper->arcs) EXPECT_EQ(arc.width, 300000);
}

TEST_F(ProductJobRun, StartCopperIsLaidAndCopperThatDoesNotReadRefusesTheJob) {
  ProductJobInputs inputs = WindowInputs();
  // One track as text: start x and y, end x and y and the width in nanometres, then the layer and
  // a net number.
  inputs.start_copper = "T 108500000 105000000 118500000 115000000 250000 F.Cu 1\n";
  const AgentRouteResult laid = RunProductJob(board_path_, inputs, nullptr);
  ASSERT_TRUE(laid.run) << laid.error;

  // The end's y is not a number. The job is refused as a whole instead of routing without the
  // track.
  inputs.start_copper = "T 108500000 105000000 118500000 -x 250000 F.Cu 1\n";
  const AgentRouteResult refused = RunProductJob(board_path_, inputs, nullptr);
  EXPECT_FALSE(refused.run);
  EXPECT_EQ(refused.error, "the board could not be routed: the job's start copper does not read");
  // work_failed stays false because the input was at fault, so this result can be told apart from
  // a failure of the machine doing the work.
  EXPECT_FALSE(refused.work_failed);
}

TEST_F(ProductJobRun, ABoardThatCannotBeReadIsTheJobsFaultNotTheMachines) {
  const AgentRouteResult result = RunProductJob(folder_ / "missing.kicad_pcb", WindowInputs(), nullptr);
  EXPECT_FALSE(result.run);
  EXPECT_EQ(result.error.rfind("the board could not be routed: ", 0), 0U) << result.error;
  EXPECT_FALSE(result.work_failed);

  // The three job kinds report the same missing file, each under its own prefix and as an error
  // text, not as an exception.
  const VariantTable table = RunProductVariantsJob(folder_ / "missing.kicad_pcb", WindowInputs(), nullptr);
  EXPECT_EQ(table.error.rfind("the variants could not run: ", 0), 0U);
  const AgentStepResult step =
      RunProductStepJob(folder_ / "missing.kicad_pcb", WindowInputs(), RoutingStep::Tidying, "", nullptr, "");
  EXPECT_EQ(step.error.rfind("the step could not run: ", 0), 0U);
}

TEST_F(ProductJobRun, ACancelledRouteStillReturnsItsRun) {
  routing::RoutingControl control;
  // Cancelled before the job starts, the earliest a stop can come. The caller still gets a run
  // object and no missing result.
  control.Cancel();
  const AgentRouteResult result = RunProductJob(board_path_, WindowInputs(), &control);
  ASSERT_TRUE(result.run) << result.error;
  EXPECT_TRUE(control.Cancelled());
}

TEST_F(ProductJobRun, WritesTheTraceAndTheProfileWhereTheInputsSay) {
  ProductJobInputs inputs = WindowInputs();
  // The trace path is used as it stands, but the profile path is a stem: the job adds .txt and
  // .csv and writes two files.
  inputs.trace_path = (folder_ / "run.rtrace.jsonl").string();
  inputs.trace_level = 1;
  inputs.profile_path = (folder_ / "amp.profile").string();
  const AgentRouteResult result = RunProductJob(board_path_, inputs, nullptr);
  ASSERT_TRUE(result.run) << result.error;
  EXPECT_EQ(result.trace_note, "");
  const std::string trace = FileText(inputs.trace_path);
  EXPECT_NE(trace.find("\"source_kind\":\"native\""), std::string::npos);
  EXPECT_NE(trace.find("\"source_name\":\"amp.kicad_pcb\""), std::string::npos);
  EXPECT_NE(trace.find("\"engine\":\"maze_tree\""), std::string::npos);
  EXPECT_NE(trace.find("rule_listed"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(folder_ / "amp.profile.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder_ / "amp.profile.csv"));

  // The trace is never written over: the route runs untraced and says so.
  const AgentRouteResult again = RunProductJob(board_path_, inputs, nullptr);
  ASSERT_TRUE(again.run);
  EXPECT_EQ(again.trace_note, "TRACE_WRITE_EXISTS: no record was written; the board routed anyway.");
  // The first trace is still there, byte for byte.
  EXPECT_EQ(FileText(inputs.trace_path), trace);
}

TEST_F(ProductJobRun, TheIdentityOfATraceNamesTheBoardItsNetsAndStrategy) {
  const trace::TraceIdentity identity = RunTraceIdentity(Opened());
  EXPECT_EQ(identity.source_kind, "native");
  EXPECT_EQ(identity.source_name, "amp.kicad_pcb");
  EXPECT_EQ(identity.source_sha256, "");
  EXPECT_EQ(identity.strategy, "most-terminals-first");
  // The names come in the order of the board's nets and without an entry for the unconnected net.
  EXPECT_EQ(identity.net_names, (std::vector<std::string>{"GND", "/SIG"}));
  EXPECT_TRUE(identity.rule_scripts.empty());
}

TEST_F(ProductJobRun, ASpecctraDesignRoutesWithADsnTraceAndNoRuleListing) {
  const std::filesystem::path design = folder_ / "two_resistors.dsn";
  std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "specctra" / "two_resistors.dsn", design);
  // Default inputs are enough for a design file: no settings text and empty flag lists.
  ProductJobInputs inputs;
  inputs.trace_path = (folder_ / "dsn.rtrace.jsonl").string();
  inputs.trace_level = 1;
  const AgentRouteResult result = RunProductJob(design, inputs, nullptr);
  ASSERT_TRUE(result.run) << result.error;
  const std::string trace = FileText(inputs.trace_path);
  EXPECT_NE(trace.find("\"source_kind\":\"dsn\""), std::string::npos);
  // The native board's trace lists its rules, as checked in the test above; a trace of a design
  // file has no such entry.
  EXPECT_EQ(trace.find("rule_listed"), std::string::npos);

  // ".DSN" takes the Specctra branch too, where the reader's own check of
  // the extension refuses it.
  std::filesystem::copy_file(design, folder_ / "upper.DSN");
  EXPECT_EQ(RunProductJob(folder_ / "upper.DSN", ProductJobInputs{}, nullptr).error,
            "the board could not be routed: the DSN could not be imported");
}

TEST_F(ProductJobRun, StepsRunOnTheWindowsRunOrRefuseARunThatDoesNotRead) {
  // An empty run text means that there is no run on screen. That is a normal outcome with a note,
  // not an error.
  const AgentStepResult bare = RunProductStepJob(board_path_, WindowInputs(), RoutingStep::Tidying, "", nullptr, "");
  ASSERT_TRUE(bare.outcome) << bare.error;
  EXPECT_EQ(bare.outcome->note, "No routed copper to work on.");

  const std::string run = RunRecordJson(RunWithCopper(GndTrack()));
  const AgentStepResult stepped = RunProductStepJob(board_path_, WindowInputs(), RoutingStep::Tidying, run, nullptr, "");
  ASSERT_TRUE(stepped.outcome) << stepped.error;
  EXPECT_NE(stepped.outcome->note, "No routed copper to work on.");

  // Readable JSON that is not a run record is refused, unlike the empty text above.
  const AgentStepResult unread =
      RunProductStepJob(board_path_, WindowInputs(), RoutingStep::Tidying, "{\"x\":1}", nullptr, "");
  EXPECT_FALSE(unread.outcome);
  EXPECT_EQ(unread.error.rfind("the run on screen could not be read: ", 0), 0U) << unread.error;
}

TEST_F(ProductJobRun, TheViaCostLadderReadsUnsignedNumbersOnly) {
  ProductState state = Opened();
  // Signs, letters and trailing letters are refused, and so is an entry holding just a space. The
  // last two are out of range: 18446744073709551616 is 2^64, one more than an unsigned 64-bit
  // number holds, and 9223372036854775808 is 2^63, one more than a signed one holds.
  for (const char* refused : {"-1", "+5", "abc", "12abc", "1000, ,2000", "18446744073709551616", "9223372036854775808"}) {
    state.Settings().variant_via_costs = refused;
    // std::logic_error is the common base of std::invalid_argument and std::out_of_range, so both
    // kinds of refusal match.
    EXPECT_THROW((void)RouteVariants(state, nullptr), std::logic_error) << refused;
    // The value is appended to the inputs' text because WindowInputs opens its own state and would
    // not see the change made to this one. Called as a job, the ladder turns the exception into an
    // error text.
    const ProductJobInputs inputs = WindowInputs(std::string("variant_via_costs = ") + refused + "\n");
    EXPECT_EQ(RunProductVariantsJob(board_path_, inputs, nullptr).error, "the variants could not run: stoull")
        << refused;
  }
  // Entries with nothing between the commas are skipped and spaces around a number are allowed, so
  // this reads as two costs, 1000000 and 3000000, in that order.
  state.Settings().variant_via_costs = "1000000,, 3000000 ,";
  state.Settings().routing_passes = 0;
  const VariantTable table = RouteVariants(state, nullptr);
  EXPECT_EQ(table.error, "");
  ASSERT_EQ(table.rows.size(), 2U);
  EXPECT_EQ(table.rows[0].via_cost_nm, 1000000);
  EXPECT_EQ(table.rows[1].via_cost_nm, 3000000);
  // The ladder has to mark at least one row as retained; which one is left open here.
  bool any_retained = false;
  for (const VariantRow& row : table.rows) any_retained = any_retained || row.retained;
  EXPECT_TRUE(any_retained);
}

}  // namespace
}  // namespace router::app
