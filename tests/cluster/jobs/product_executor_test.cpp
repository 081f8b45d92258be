// The product job executor with blob fetching and uploading stood in by
// maps: payload refusals, the three forms, cancels, and the trace and
// profile written in the job's folder and sent back as blobs.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/product/product_job.h"
#include "app/records/run_record.h"
#include "cluster/jobs/product_executor.h"
#include "core/json.h"
#include "core/sha256.h"
#include "kicad/kicad_reader.h"
#include "pipeline/rip_up_texts.h"

namespace router::cluster {
namespace {

using cluster::FailureKind;
using cluster::JobOutcome;

// Runs the product job executor on a small test board with its server callbacks replaced. A test
// seeds a map with blobs, builds a payload that names them by address and runs the executor to its
// end; fetches read that map and uploads go back into it, while fetched names, progress and
// reports pile up in the fixture for checks afterwards. Failures are checked by kind as well as
// text: Input where the payload is at fault, Worker where a blob was not handed over. The text
// below is shared by several refusals and compared whole, so a rewording in the executor must be
// matched here.
constexpr const char* kPayloadRefusal = "the product job's payload lacks its board or inputs, or names a path";

// A file that is missing or cannot be opened reads as an empty string, not as an error, so a
// caller that needs the file to exist must check for that itself.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Nothing is checked here, so tests can also build entries with path names or malformed addresses.
// The same shape serves the board and its companions.
std::string Entry(const std::string& name, const std::string& sha256) {
  json::ObjectWriter writer;
  writer.Text("name", name).Text("sha256", sha256);
  return writer.Str();
}

// The recording fields are never reset by Run, so a test that runs several jobs either clears them
// between runs or checks them once for all runs together.
class ProductExecutor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time out of each other's
    // folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("quorvel_product_executor_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Leftovers of an earlier process with the same id would otherwise be found by the checks on
    // written files.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ / "scratch");
    board_sha256_ = Store(FileText(std::filesystem::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb"));
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string Store(const std::string& bytes) {
    // This is also the upload callback, which may run off the test's thread. The mutex is not
    // recursive, so code that already holds it must not call Store.
    const std::lock_guard lock(mutex_);
    const std::string address = Sha256Hexadecimal(bytes);
    blobs_[address] = bytes;
    return address;
  }

  [[nodiscard]] std::string Board() const { return Entry("amp.kicad_pcb", board_sha256_); }

  // The companions are a whole JSON array as text, and extra is raw member text that begins with
  // its own comma, as in ,"step":7.
  [[nodiscard]] static std::string Payload(const std::string& board, const app::ProductJobInputs& inputs = {},
                                           std::string_view extra = {}, const std::string& companions = "[]") {
    return app::ProductJobPayload(board, companions, inputs, 0, extra);
  }

  JobOutcome Run(const std::string& payload, bool cancelled = false) {
    const std::optional<json::Value> value = json::ParseDocument(payload, nullptr);
    // Text that does not parse is handed over as a JSON value made from the text itself, so the
    // executor still gets a document and the test does not read an empty optional.
    const json::Value document = value.value_or(json::Value(payload));
    // The flag is set before the executor starts and never changes during the run, so a cancelled
    // run is cancelled from its first look at it.
    std::atomic<bool> cancel{cancelled};
    const cluster::JobContext context{
        7,
        1,
        "product",
        document,
        1,
        folder_ / "scratch",
        [this](std::int64_t permille, const std::string&) {
          // Progress and report lines can arrive from the executor's checkpoint thread, so both
          // lists are filled under the lock.
          const std::lock_guard lock(mutex_);
          permilles_.push_back(permille);
        },
        [this](const std::string& line) {
          const std::lock_guard lock(mutex_);
          reports_.push_back(line);
        },
        cancel,
        std::nullopt,
        [this](const std::string& sha256, const std::string& name,
               const std::filesystem::path& folder) -> std::optional<std::filesystem::path> {
          const std::lock_guard lock(mutex_);
          // The name is recorded before the lookup, so the list holds attempted fetches, including
          // those that find no blob.
          fetched_.push_back(name);
          const auto blob = blobs_.find(sha256);
          if (blob == blobs_.end()) return std::nullopt;
          // The stream is a temporary that closes at the end of this statement, so the bytes are
          // on file before the path is returned.
          std::ofstream(folder / name, std::ios::binary) << blob->second;
          return folder / name;
        },
        [this](const std::string& bytes) -> std::optional<std::string> { return Store(bytes); },
        5000,
    };
    return ProductJobExecutor()(context);
  }

  // Uses EXPECT because ASSERT cannot return from a function with a value. A result that is no
  // object gives empty members, so callers check the size before they index. The members are
  // returned as a copy, since the parsed document ends with this call.
  [[nodiscard]] static json::Members ResultOf(const JobOutcome& outcome) {
    const std::optional<json::Value> value = json::ParseDocument(outcome.result, nullptr);
    EXPECT_TRUE(value && value->Index() == json::kObjectIndex) << outcome.result;
    if (!value || value->Index() != json::kObjectIndex) return {};
    return *std::get<json::kObjectIndex>(value->data);
  }

  std::filesystem::path folder_;
  std::string board_sha256_;
  std::mutex mutex_;
  std::map<std::string, std::string> blobs_;
  std::vector<std::string> fetched_;
  std::vector<std::int64_t> permilles_;
  std::vector<std::string> reports_;
};

TEST_F(ProductExecutor, RefusesPayloadsWithoutBoardOrInputsOrThatNameAPath) {
  const std::string inputs = app::ProductJobFieldsJson(app::ProductJobInputs{});
  // In order: no object at all, no board, a board without address, a board without name, no
  // inputs, inputs that are text, a name with a folder in it, and the parent folder as a name.
  for (const std::string& payload : {
           std::string("[1]"),
           std::string(R"({"inputs":)") + inputs + "}",
           R"({"board":{"name":"amp.kicad_pcb"},"inputs":)" + inputs + "}",
           R"({"board":{"sha256":"ab"},"inputs":)" + inputs + "}",
           R"({"board":)" + Board() + "}",
           R"({"board":)" + Board() + R"(,"inputs":"x"})",
           Payload(Entry("boards/amp.kicad_pcb", board_sha256_)),
           Payload(Entry("..", board_sha256_)),
       }) {
    const JobOutcome outcome = Run(payload);
    EXPECT_FALSE(outcome.ok) << payload;
    EXPECT_EQ(outcome.kind, FailureKind::Input) << payload;
    EXPECT_EQ(outcome.error, kPayloadRefusal) << payload;
  }
  // The list was not cleared between the eight runs, so this shows that none of them fetched even
  // the board.
  EXPECT_TRUE(fetched_.empty());

  // Here the board and the inputs object are both present and only the type inside "poured" is
  // wrong, which gives a different text from the refusals above.
  const JobOutcome booleans = Run(R"({"board":)" + Board() +
                                  R"(,"inputs":{"settings":"","start_copper":"","poured":[true],"layer_enabled":[]}})");
  EXPECT_EQ(booleans.kind, FailureKind::Input);
  EXPECT_EQ(booleans.error, "the product job's inputs lack settings, start copper, poured nets or layers");
}

TEST_F(ProductExecutor, CompanionsAndFilesThatCannotBeFetched) {
  const std::string project = Entry("amp.kicad_pro", Store("{}"));
  // A folder in the name, the board's own name, no address, and a plain string instead of an
  // object. The first two also carry the malformed address "ab", yet the error speaks of the name,
  // so the name is judged before the address.
  for (const std::string& bad : {Entry("../amp.kicad_pro", "ab"), Entry("amp.kicad_pcb", "ab"),
                                 std::string(R"({"name":"amp.kicad_dru"})"), std::string("\"amp.kicad_pro\"")}) {
    fetched_.clear();
    // The good project file comes after the bad entry, so a loop that skipped bad entries and went
    // on would show up in the fetched names.
    const JobOutcome outcome = Run(Payload(Board(), {}, {}, "[" + bad + "," + project + "]"));
    EXPECT_EQ(outcome.kind, FailureKind::Input) << bad;
    EXPECT_EQ(outcome.error, "a companion file is named badly") << bad;
    // Nothing after the bad entry was fetched.
    EXPECT_EQ(fetched_, std::vector<std::string>{"amp.kicad_pcb"}) << bad;
  }
  // A blob the server does not hand over is this agent's trouble, and
  // another agent may try; an address that is none is the payload's fault.
  const std::string absent = Sha256Hexadecimal("stored nowhere");
  const JobOutcome missing = Run(Payload(Board(), {}, {}, "[" + Entry("amp.rules.lua", absent) + "]"));
  EXPECT_EQ(missing.kind, FailureKind::Worker);
  EXPECT_EQ(missing.error, "the project file amp.rules.lua could not be fetched");
  const JobOutcome no_board = Run(Payload(Entry("amp.kicad_pcb", absent)));
  EXPECT_EQ(no_board.kind, FailureKind::Worker);
  EXPECT_EQ(no_board.error, "the board could not be fetched");
  // Too short, the right length but in capitals, one digit too long with 65, and a path. Each must
  // be refused as Input, unlike the well-formed address above that merely has no blob.
  for (const std::string& address : {std::string("00"), std::string(64, 'A'), absent + "0", std::string("../x")}) {
    const JobOutcome no_address = Run(Payload(Entry("amp.kicad_pcb", address)));
    EXPECT_EQ(no_address.kind, FailureKind::Input) << address;
    EXPECT_EQ(no_address.error, "the product job's payload lacks its board or inputs, or names a path") << address;
    const JobOutcome no_companion_address = Run(Payload(Board(), {}, {}, "[" + Entry("amp.rules.lua", address) + "]"));
    EXPECT_EQ(no_companion_address.kind, FailureKind::Input) << address;
    EXPECT_EQ(no_companion_address.error, "a companion file is named by no blob address") << address;
  }
}

TEST_F(ProductExecutor, ARouteAnswersWithItsRunWhichReadsBackOnTheWindowsBoard) {
  const JobOutcome outcome = Run(Payload(Board(), {}, {}, "[" + Entry("amp.kicad_pro", Store("{}")) + "]"));
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const json::Members result = ResultOf(outcome);
  // Guards the indexing below, which pins the order of the first four members; further members may
  // follow.
  ASSERT_GE(result.size(), 4U);
  EXPECT_EQ(result[0].first, "board_sha256");
  EXPECT_EQ(json::TextField(result, "board_sha256"), board_sha256_);
  EXPECT_EQ(result[1].first, "stopped");
  EXPECT_EQ(json::FlagField(result, "stopped"), false);
  EXPECT_EQ(result[2].first, "trace_note");
  EXPECT_EQ(result[3].first, "run");
  EXPECT_TRUE(std::filesystem::exists(folder_ / "scratch" / "board" / "amp.kicad_pro"));

  // The window's state is loaded from the test data, apart from the executor's copy, so the result
  // must read back against a board that did not come from the job's folder.
  app::ProductState window;
  window.LoadNative(kicad::KicadReader{}.Read(std::filesystem::path(QUORVEL_TEST_DATA) /
                                              "two_nets_unrouted_kicad6.kicad_pcb"),
                    folder_ / "amp.kicad_pcb");
  const app::AgentRouteResult read = app::ReadRouteResult(*json::ParseDocument(outcome.result, nullptr), window);
  ASSERT_TRUE(read.run) << read.error;
  // Equal fingerprints show that default inputs sent through the payload give the same routing
  // configuration as the window holds.
  EXPECT_EQ(pipeline::RoutingConfigFingerprint(read.run->config),
            pipeline::RoutingConfigFingerprint(window.RunConfig()));
  EXPECT_TRUE(read.run->Routed());

  // The checkpoint thread reported at least its first tick.
  ASSERT_FALSE(permilles_.empty());
  ASSERT_FALSE(reports_.empty());
  routing::RoutingProgress progress;
  app::CopperCheckpoint checkpoint;
  std::string error;
  EXPECT_TRUE(app::ReadProgressRecord(reports_.front(), progress, error, &checkpoint)) << error;
}

TEST_F(ProductExecutor, ACancelledRouteThatStillReturnsARunSucceedsStopped) {
  // An early cancel is no failure as long as a run comes back: the outcome stays ok and only the
  // "stopped" member tells it from a finished route.
  const JobOutcome outcome = Run(Payload(Board()), true);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  EXPECT_EQ(json::FlagField(ResultOf(outcome), "stopped"), true);
}

TEST_F(ProductExecutor, TraceAndProfileAreWrittenInTheJobsFolderAndReturnAsBlobs) {
  app::ProductJobInputs inputs;
  inputs.trace_path = "run.rtrace.jsonl";
  inputs.trace_level = 1;
  // The profile's name is a stem: "amp.profile" becomes amp.profile.txt and amp.profile.csv, each
  // with its own address in the result.
  inputs.profile_path = "amp.profile";
  const JobOutcome outcome = Run(Payload(Board(), inputs));
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const json::Members result = ResultOf(outcome);
  EXPECT_EQ(json::TextField(result, "trace_note"), "");
  const std::filesystem::path output = folder_ / "scratch" / "output";
  const std::string trace = FileText(output / "run.rtrace.jsonl");
  // A missing trace would read as empty text, so this has to hold before its address means
  // anything.
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(json::TextField(result, "trace_sha256"), Sha256Hexadecimal(trace));
  EXPECT_EQ(json::TextField(result, "profile_txt_sha256"), Sha256Hexadecimal(FileText(output / "amp.profile.txt")));
  EXPECT_EQ(json::TextField(result, "profile_csv_sha256"), Sha256Hexadecimal(FileText(output / "amp.profile.csv")));
  // The addresses above could be right without an upload; this shows that the trace's bytes did
  // reach the blob map.
  EXPECT_EQ(blobs_.count(Sha256Hexadecimal(trace)), 1U);
}

TEST_F(ProductExecutor, ANameOutsideTheJobsFolderIsRefusedBeforeAnythingIsFetched) {
  const std::string absolute = (folder_ / "run.rtrace.jsonl").string();
  // A parent folder, an absolute path, a subfolder and the folder itself. The subfolder lies
  // inside the job's folder and is refused all the same, so only a plain file name passes.
  for (const std::string& name : {std::string("../run.rtrace.jsonl"), absolute, std::string("traces/run.rtrace.jsonl"),
                                  std::string(".")}) {
    for (const bool profile : {false, true}) {
      app::ProductJobInputs inputs;
      (profile ? inputs.profile_path : inputs.trace_path) = name;
      // Written by hand: the window's payload writer sends file names only.
      const JobOutcome outcome =
          Run(R"({"board":)" + Board() + R"(,"inputs":)" + app::ProductJobFieldsJson(inputs) + "}");
      EXPECT_EQ(outcome.kind, FailureKind::Input) << name;
      EXPECT_EQ(outcome.error, std::string("the job names a path outside its folder: ") + name);
    }
  }
  // Covers all eight runs, four names each tried as trace and as profile, since the list is never
  // cleared.
  EXPECT_TRUE(fetched_.empty());
}

TEST_F(ProductExecutor, TheFormIsChosenVariantsFirstThenAnIntegerStep) {
  app::ProductJobInputs inputs;
  inputs.settings = "variant_via_costs = 1000000\n";
  // Both forms are asked for at once, and the result holds "variants", so a step beside them is
  // ignored.
  const JobOutcome variants = Run(Payload(Board(), inputs, std::string(app::kVariantsJobMembers) + ",\"step\":2"));
  ASSERT_TRUE(variants.ok) << variants.error;
  const json::Members variants_result = ResultOf(variants);
  ASSERT_EQ(variants_result.size(), 2U);
  EXPECT_EQ(variants_result[1].first, "variants");
  // The settings give a single via cost, hence one row.
  EXPECT_EQ(app::ReadVariantTable(variants_result[1].second).rows.size(), 1U);

  const JobOutcome step = Run(Payload(Board(), {}, app::StepJobMembers(app::RoutingStep::Tidying, "", nullptr)));
  ASSERT_TRUE(step.ok) << step.error;
  const json::Members step_result = ResultOf(step);
  ASSERT_EQ(step_result.size(), 2U);
  EXPECT_EQ(step_result[1].first, "step_outcome");

  // A false "variants" and a step written as the text "2" choose neither form, so the job falls
  // through to a plain route.
  const JobOutcome route = Run(Payload(Board(), {}, ",\"variants\":false,\"step\":\"2\""));
  ASSERT_TRUE(route.ok) << route.error;
  EXPECT_TRUE(json::Find(ResultOf(route), "run"));

  const JobOutcome unread = Run(Payload(Board(), {}, ",\"step\":2,\"run\":{\"x\":1}"));
  EXPECT_EQ(unread.kind, FailureKind::Input);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // leaves the reader's own reason open.
  EXPECT_EQ(unread.error.rfind("the run on screen could not be read: ", 0), 0U) << unread.error;
  // An integer is enough to choose the step form; its range is checked after that, so 7 is refused
  // and does not fall back to a route.
  const JobOutcome no_step = Run(Payload(Board(), {}, ",\"step\":7"));
  EXPECT_EQ(no_step.kind, FailureKind::Input);
  EXPECT_EQ(no_step.error, "the product job's step is no routing step: 7");
}

TEST(LiveCopperPeriod, AServerOnThisMachineGetsThePayloadsPeriodOneElsewhereNoLessThanFiveSeconds) {
  struct Row {
    bool here;
    std::int64_t payload_ms;
    std::int64_t period_ms;
  };
  // On this machine 0 means the default of 2000 and a short 300 is kept. Elsewhere 5000 is the
  // floor: 2000 and 0 are raised to it, while 9000 stays.
  for (const Row row : {Row{true, 2000, 2000}, Row{true, 0, 2000}, Row{true, 300, 300}, Row{false, 2000, 5000},
                        Row{false, 0, 5000}, Row{false, 9000, 9000}}) {
    EXPECT_EQ(LiveCopperPeriodMs(row.here, row.payload_ms), row.period_ms) << row.here << " " << row.payload_ms;
  }
}

}  // namespace
}  // namespace router::cluster
