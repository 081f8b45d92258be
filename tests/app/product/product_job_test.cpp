// The product job's texts: inputs, payload, step outcome, variant table and
// route result, each written and read back, and the readers' refusals.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/product/product_job.h"
#include "app/records/run_record.h"
#include "core/json.h"
#include "pipeline/copper_text.h"
#include "pipeline/rip_up_texts.h"
#include "product_state_support.h"

namespace router::app {
namespace {

// One text for every refusal of the inputs, so it does not tell which member was at fault.
constexpr const char* kInputsRefusal = "the product job's inputs lack settings, start copper, poured nets or layers";

// Parses a text that should hold a JSON object. On text that does not parse, or that holds another
// kind of value, it returns no members; a parse failure also fails the test with the parser's
// message.
json::Members MembersOf(const std::string& text) {
  std::string error;
  const std::optional<json::Value> value = json::ParseDocument(text, &error);
  EXPECT_TRUE(value) << error << ": " << text;
  if (!value || value->Index() != json::kObjectIndex) return {};
  return *std::get<json::kObjectIndex>(value->data);
}

ProductJobInputs SomeInputs() {
  ProductJobInputs inputs;
  inputs.settings = "defaults_version = 3\nseed = 7\n";
  // The two flag lists differ in length and content, so a reader that mixed them up would be
  // caught.
  inputs.poured = {0, 1, 0};
  inputs.layer_enabled = {1, 0};
  inputs.start_copper = "T 1 2 3 4 250000 F.Cu 1\n";
  inputs.trace_path = "run.rtrace.jsonl";
  inputs.trace_level = 3;
  inputs.profile_path = "amp.profile";
  return inputs;
}

TEST(ProductJobInputs, RoundTripsEveryFieldAndEmptyFlagLists) {
  // The default inputs go through the same round trip, so empty lists have to come back as empty
  // and not as missing members.
  for (ProductJobInputs inputs : {SomeInputs(), ProductJobInputs{}}) {
    const std::string text = ProductJobFieldsJson(inputs);
    ProductJobInputs read;
    std::string error;
    ASSERT_TRUE(ReadProductJobFields(MembersOf(text), read, error)) << error;
    EXPECT_EQ(read, inputs) << text;
  }
  // Pins the exact text, including the order of the members and that empty fields are still
  // written.
  EXPECT_EQ(ProductJobFieldsJson(ProductJobInputs{}),
            R"({"settings":"","poured":[],"layer_enabled":[],"start_copper":"","trace_path":"","trace_level":0,)"
            R"("profile_path":""})");
}

TEST(ProductJobInputs, FlagsReadAsSetOrNotAndOptionalMembersDefault) {
  ProductJobInputs read;
  // Set beforehand to show that a missing optional member is reset to its default and does not
  // keep an old value.
  read.trace_path = "stale";
  std::string error;
  ASSERT_TRUE(ReadProductJobFields(
      MembersOf(R"({"settings":"s","start_copper":"","poured":[2,0],"layer_enabled":[255],"trace_level":"3"})"), read,
      error));
  // Any nonzero flag reads as 1, so [2,0] becomes {1,0} and 255 becomes 1.
  EXPECT_EQ(read.poured, (std::vector<std::uint8_t>{1, 0}));
  EXPECT_EQ(read.layer_enabled, (std::vector<std::uint8_t>{1}));
  EXPECT_EQ(read.trace_path, "");
  // A level given as text is ignored and the default is used, while the out-of-range number in the
  // next test refuses the inputs.
  EXPECT_EQ(read.trace_level, 0);
  EXPECT_EQ(read.profile_path, "");
}

TEST(ProductJobInputs, RefusesMissingOrMistypedRequiredMembers) {
  // Flags must be numbers in a list: booleans, a text in place of the list and a text inside it
  // are each refused. Then settings, start copper and poured nets are left out in turn. The last
  // case has a trace level of 4294967296, which is 2^32 and does not fit in 32 bits.
  for (const char* text : {
           R"({"settings":"s","start_copper":"","poured":[true,false],"layer_enabled":[]})",
           R"({"settings":"s","start_copper":"","poured":"01","layer_enabled":[]})",
           R"({"settings":"s","start_copper":"","poured":[1],"layer_enabled":[1,"1"]})",
           R"({"start_copper":"","poured":[],"layer_enabled":[]})",
           R"({"settings":"s","poured":[],"layer_enabled":[]})",
           R"({"settings":"s","start_copper":"","layer_enabled":[]})",
           R"({"settings":"s","start_copper":"","poured":[],"layer_enabled":[],"trace_level":4294967296})",
       }) {
    ProductJobInputs read = SomeInputs();
    std::string error;
    EXPECT_FALSE(ReadProductJobFields(MembersOf(text), read, error)) << text;
    EXPECT_EQ(error, kInputsRefusal) << text;
  }
}

TEST(ProductJobPayload, MembersInOrderAndPathsAsTheirFileNames) {
  ProductJobInputs inputs = SomeInputs();
  inputs.trace_path = "/home/user/traces/run.rtrace.jsonl";
  inputs.profile_path = "/home/user/boards/amp.profile";
  const std::string board = R"({"name":"amp.kicad_pcb","sha256":"ab"})";
  // Companions are passed as an empty text, which has to come out as an empty list so that the
  // payload stays valid JSON.
  const std::string route = ProductJobPayload(board, "", inputs, 2000);
  EXPECT_TRUE(route.ends_with(R"(,"checkpoint_ms":2000})")) << route;
  EXPECT_EQ(route.find(R"({"board":{"name":"amp.kicad_pcb","sha256":"ab"},"companions":[],"inputs":{)"), 0U);
  ProductJobInputs sent;
  std::string error;
  const json::Members members = MembersOf(route);
  // Reading the inputs back from inside the payload shows that the sender's folders are left out:
  // just the file names travel.
  ASSERT_TRUE(ReadProductJobFields(*std::get<json::kObjectIndex>(json::Find(members, "inputs")->data), sent, error));
  EXPECT_EQ(sent.trace_path, "run.rtrace.jsonl");
  EXPECT_EQ(sent.profile_path, "amp.profile");

  // With an empty record and no run, the step number is the sole member added; neither of the
  // others is written as empty.
  const std::string step = ProductJobPayload(board, "[]", inputs, 2000, StepJobMembers(RoutingStep::Tidying, "", nullptr));
  EXPECT_TRUE(step.ends_with(R"(,"checkpoint_ms":2000,"step":2})")) << step;
  ProductRun run;
  const std::string full = ProductJobPayload(board, "[]", inputs, 5, StepJobMembers(RoutingStep::PlayingRecord, "r\n", &run));
  const json::Members step_members = MembersOf(full);
  EXPECT_EQ(json::IntegerField(step_members, "step"), 5);
  EXPECT_EQ(json::TextField(step_members, "record"), "r\n");
  // The run is embedded as a JSON object, not as quoted text, so writing that member again gives
  // the run's own record.
  EXPECT_EQ(json::Write(*json::Find(step_members, "run")), RunRecordJson(run));
  EXPECT_EQ(json::FlagField(MembersOf(ProductJobPayload(board, "[]", inputs, 5, kVariantsJobMembers)), "variants"), true);
}

class StepOutcomeText : public BoardFolderTest {};

TEST_F(StepOutcomeText, RoundTripsWithTheSteppedBoardRebuiltOnTheFileBoard) {
  const ProductState state = Opened();
  StepOutcome outcome;
  outcome.step = RoutingStep::Shortening;
  outcome.note = "Copper 1.0 mm -> 0.9 mm.";
  // The stepped board is the opened board with one extra track. The outcome's text carries the
  // copper, and the reader lays it on the state's board again.
  outcome.copper = pipeline::BoardFromCopper(state.BoardData(), "T 108500000 105000000 118500000 115000000 250000 F.Cu 1\n");
  outcome.record_lines = {"move R1 1 2"};
  outcome.report = {"a", "b"};
  outcome.changes = {R"({"kind":"swap"})"};
  outcome.ahead_of_schematic = true;
  outcome.ordered_copper = "V 1 2 800000 400000 1 F.Cu,B.Cu\n";
  const std::string text = StepOutcomeJson(outcome);
  std::string error;
  const std::optional<StepOutcome> read = ReadStepOutcome(MembersOf(text), state, error);
  ASSERT_TRUE(read) << error;
  // The outcome read back is written again and compared as text, which covers the written fields
  // at once. The boards are compared below by their ordered copper.
  EXPECT_EQ(StepOutcomeJson(*read), text);
  EXPECT_EQ(read->record_lines, outcome.record_lines);
  EXPECT_EQ(read->ordered_copper, outcome.ordered_copper);
  EXPECT_EQ(pipeline::OrderedCopper(*read->copper), pipeline::OrderedCopper(*outcome.copper));

  StepOutcome bare;
  bare.note = "Nothing idle to remove.";
  const std::string bare_text = StepOutcomeJson(bare);
  // No copper means that the step left the board as it was. The member is left out, so the reader
  // can tell this from a board with empty copper.
  EXPECT_EQ(bare_text.find("\"copper\""), std::string::npos);
  const std::optional<StepOutcome> bare_read = ReadStepOutcome(MembersOf(bare_text), state, error);
  ASSERT_TRUE(bare_read);
  EXPECT_FALSE(bare_read->copper);
  EXPECT_FALSE(bare_read->ordered_copper);
}

TEST_F(StepOutcomeText, Refusals) {
  const ProductState opened = Opened();
  // A state that never opened a board, for the case where copper arrives with nothing to lay it
  // on.
  const ProductState empty;
  struct Case {
    const char* text;
    const ProductState* state;
    const char* error;
  };
  // A missing note, a missing step and a step number out of range, 7 or -1, share one message.
  // Copper is refused even when its text is empty if the state has no board, and a track line cut
  // short after three numbers does not read.
  for (const Case& c : {
           Case{R"({"note":"n"})", &opened, "the step's result lacks its step or note"},
           Case{R"({"step":1})", &opened, "the step's result lacks its step or note"},
           Case{R"({"step":7,"note":"n"})", &opened, "the step's result lacks its step or note"},
           Case{R"({"step":-1,"note":"n"})", &opened, "the step's result lacks its step or note"},
           Case{R"({"step":1,"note":"n","copper":""})", &empty, "the stepped board has no file to be laid on"},
           Case{R"({"step":1,"note":"n","copper":"T 1 2 3\n"})", &opened, "the stepped board's copper does not read"},
       }) {
    std::string error;
    EXPECT_FALSE(ReadStepOutcome(MembersOf(c.text), *c.state, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  // Lists that are no lists of texts read as empty.
  std::string error;
  // The step and the note are required, but a malformed list costs just that list. Step 0 is
  // valid.
  const std::optional<StepOutcome> read =
      ReadStepOutcome(MembersOf(R"({"step":0,"note":"n","report":[1],"changes":"x"})"), opened, error);
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->report.empty());
  EXPECT_TRUE(read->changes.empty());
}

TEST(VariantTableText, RoundTripsAndReadsWhatItCan) {
  VariantTable table;
  // The rows differ in their flags and signed-looking gaps alike, so two swapped members would
  // show up in the comparison.
  table.rows.push_back(VariantRow{500000, 0, 3, 120000000, true, true, 0, 2000000, false});
  table.rows.push_back(VariantRow{60000000, 1, 0, 130000000, false, true, 2000000, 0, true});
  table.rows.push_back(VariantRow{2000000, 2, 4, 1, false, false, 0, 0, false});
  table.error = "stopped";
  const std::string text = VariantTableJson(table);
  const std::optional<json::Value> value = json::ParseDocument(text, nullptr);
  ASSERT_TRUE(value);
  EXPECT_EQ(ReadVariantTable(*value), table);
  EXPECT_EQ(VariantTableJson(VariantTable{}), R"({"rows":[],"error":""})");

  // A value that is no object gives a table with an error text, not an exception.
  EXPECT_EQ(ReadVariantTable(json::Value("x")).error, "no variant table");
  const VariantTable odd =
      ReadVariantTable(*json::ParseDocument(R"({"rows":"many","error":"refused"})", nullptr));
  EXPECT_TRUE(odd.rows.empty());
  EXPECT_EQ(odd.error, "refused");
  // The entries 1 and null are no objects and are skipped. In the remaining one, vias is a text
  // and clean is a number, so both fall back to their defaults and just unrouted 4 is taken.
  const VariantTable mixed =
      ReadVariantTable(*json::ParseDocument(R"({"rows":[1,{"vias":"2","clean":1,"unrouted":4},null]})", nullptr));
  ASSERT_EQ(mixed.rows.size(), 1U);
  EXPECT_EQ(mixed.rows[0], (VariantRow{0, 4, 0, 0, false, false, 0, 0, false}));
  EXPECT_EQ(mixed.error, "");
}

class RouteResultText : public BoardFolderTest {};

TEST_F(RouteResultText, TheRunReadsBackWithTheOpenBoardsRunConfiguration) {
  ProductState state = Opened();
  // Changed after opening so that the state's configuration can be recognised in the run read
  // back: 0.3 mm shows up there as 300000 nm.
  state.Settings().clearance_mm = 0.3;
  ProductRun run = RunWithCopper(GndTrack());
  run.blocking_codes = {"X"};
  ProductJobFiles files;
  files.trace_sha256 = "aa";
  // The hash of the text profile is left empty, and the result must then omit that member.
  files.profile_csv_sha256 = "cc";
  const std::string text = RouteResultJson("beef", true, "a note", run, files);
  EXPECT_EQ(text.find(R"({"board_sha256":"beef","stopped":true,"trace_note":"a note","run":{)"), 0U);
  EXPECT_EQ(text.find("profile_txt_sha256"), std::string::npos);
  const AgentRouteResult read = ReadRouteResult(*json::ParseDocument(text, nullptr), state);
  ASSERT_TRUE(read.run) << read.error;
  // The configuration of the run comes from the open board's state, which is why ReadRouteResult
  // needs the state as well as the text.
  EXPECT_EQ(pipeline::RoutingConfigFingerprint(read.run->config), pipeline::RoutingConfigFingerprint(state.RunConfig()));
  EXPECT_EQ(read.run->config.clearance, 300000);
  EXPECT_EQ(RunRecordJson(*read.run), RunRecordJson(run));
  EXPECT_EQ(read.trace_note, "a note");
  EXPECT_EQ(read.files, files);

  EXPECT_EQ(ReadRouteResult(*json::ParseDocument(R"({"stopped":false})", nullptr), state).error,
            "the agent's run could not be read: the result holds no run");
  const AgentRouteResult bad = ReadRouteResult(*json::ParseDocument(R"({"run":{"format":1}})", nullptr), state);
  EXPECT_FALSE(bad.run);
  EXPECT_EQ(bad.error.rfind("the agent's run could not be read: ", 0), 0U);
  // The message must go on after the prefix, so the reader's own reason is passed along.
  EXPECT_GT(bad.error.size(), std::string("the agent's run could not be read: ").size());
}

TEST_F(RouteResultText, InputsOfTheOpenBoard) {
  ProductState state = Opened();
  const std::string trace = (folder_ / "t.rtrace.jsonl").string();
  state.Settings().trace_file = trace;
  state.Settings().trace_level = 2;
  ProductJobInputs inputs = ProductJobInputsFor(state);
  EXPECT_EQ(inputs.settings, ProductSettingsText(state.Settings()));
  EXPECT_EQ(inputs.poured, state.Settings().poured_nets);
  // Nothing has been kept on the freshly opened board, so there is no start copper to send.
  EXPECT_EQ(inputs.start_copper, "");
  EXPECT_EQ(inputs.trace_path, trace);
  EXPECT_EQ(inputs.trace_level, 2);
  // A profile path is given just when profiling is on. It is then the board's file in its own
  // folder with the extension replaced, so amp.kicad_pcb gives amp.profile.
  EXPECT_EQ(inputs.profile_path, "");
  state.Settings().profile_runs = true;
  EXPECT_EQ(ProductJobInputsFor(state).profile_path, (folder_ / "amp.profile").string());
}

}  // namespace
}  // namespace router::app
