// The route and transaction executors on a job context of their own: what
// their payloads must hold, how a route function's result and exceptions
// become the job's outcome, and that a transaction's project-file problems
// are all the agent's.

#include "cluster/jobs/route_executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <stdexcept>
#include <thread>
#include <string>

#include "../../net/scratch_folder.h"
#include "cluster/runners/job_payload.h"
#include "core/json.h"
#include "core/sha256.h"

namespace router::cluster {
namespace {

// A job context whose blobs are texts held here, by their addresses.
struct Context {
  // The callbacks capture this object and the context refers to its cancel flag, so a Context must
  // stay where it was built for as long as the job runs. Payload text that does not parse becomes
  // a default JSON value.
  explicit Context(const std::string& payload_text)
      : payload(json::ParseDocument(payload_text, nullptr).value_or(json::Value())),
        context{41,
                2,
                "route",
                payload,
                1,
                scratch.path,
                [this](std::int64_t, const std::string&) { ++ticks; },
                {},
                cancel,
                net::Endpoint{"10.0.0.7", 8765},
                [this](const std::string& sha256, const std::string& name,
                       const std::filesystem::path& folder) -> std::optional<std::filesystem::path> {
                  // An address that is not held gives no path, which the executors report as a
                  // file that could not be fetched.
                  const auto found = blobs.find(sha256);
                  if (found == blobs.end()) return std::nullopt;
                  net::test::WriteText(folder / name, found->second);
                  return folder / name;
                },
                {},
                5000} {}
  // The address of a blob held here.
  std::string Hold(const std::string& text) {
    // Blobs must be held before the executor runs. The address depends on the text alone, so tests
    // can name it in the payload before the text is held.
    blobs[Sha256Hexadecimal(text)] = text;
    return Sha256Hexadecimal(text);
  }

  // Members are built in the order declared here, not in the order of the initialiser list. The
  // context takes the scratch path, the payload and the cancel flag, so it has to stay last.
  net::test::ScratchFolder scratch;
  json::Value payload;
  std::atomic<bool> cancel{false};
  std::atomic<int> ticks{0};
  std::map<std::string, std::string> blobs;
  cluster::JobContext context;
};

// The text is joined without any escaping, so a name with a quote in it would break the payload.
std::string Entry(const std::string& name, const std::string& sha256) {
  return R"({"name":")" + name + R"(","sha256":")" + sha256 + "\"}";
}

const std::string kBoard = "(kicad_pcb)";

TEST(RouteJobExecutor, HandsTheJobToTheRouteAndAnswersWithItsCopperAndCounts) {
  const std::string board = Sha256Hexadecimal(kBoard);
  Context job(R"({"mode":"grid","arguments":["--seed","7"],"board":)" + Entry("amp.kicad_pcb", board) +
              R"(,"start_copper":"T 1\n","routing_defaults":"clearance_mm: 0.3\n"})");
  job.Hold(kBoard);
  cluster::ClusterJob seen;
  std::string seen_server;
  std::filesystem::path seen_board;
  const cluster::JobExecutor executor = RouteJobExecutorWith(
      [&](const cluster::ClusterJob& routed, const std::filesystem::path& path, routing::RoutingControl* control,
          const std::string& server, std::int64_t parent, std::int64_t attempt) {
        seen = routed;
        seen_server = server;
        seen_board = path;
        // The parent and the attempt are the first two values of the job context, 41 and 2.
        EXPECT_EQ(parent, 41);
        EXPECT_EQ(attempt, 2);
        // The job is withdrawn while it routes: the watcher passes it on.
        job.cancel.store(true);
        while (!control->Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Status 0 makes the job a success although it was cancelled. The 3 and the 1 come out as
        // connections left and hard findings, the empty text as the copper and "T 2\n" as the
        // copy's copper.
        return RouteJobResult{0, "", "", 3, 1, true, "T 2\n"};
      });
  const cluster::JobOutcome outcome = executor(job.context);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  // Compared as one text, so the order of the members counts too. The payload names no variant,
  // which is answered as 0, and the empty copper still gets an address, that of the empty text.
  EXPECT_EQ(outcome.result, R"({"mode":"grid","variant":0,"connections_left":3,"hard_findings":1,"board_sha256":")" +
                                board + R"(","copper_sha256":")" + Sha256Hexadecimal("") +
                                R"(","copper":"","copy_copper":"T 2\n","stopped":true})");
  EXPECT_EQ(seen.args, (std::vector<std::string>{"--seed", "7"}));
  EXPECT_EQ(seen.mode, "grid");
  EXPECT_EQ(seen.source_sha256, board);
  EXPECT_EQ(seen.copper, "T 1\n");
  // The routing defaults travel inside the routed job's own payload, and have to read back from
  // there unchanged.
  EXPECT_EQ(cluster::ParseRouteJobPayload(seen.payload), "clearance_mm: 0.3\n");
  // The endpoint of the context reaches the route function as one text of host and port.
  EXPECT_EQ(seen_server, "10.0.0.7:8765");
  // The board is fetched into a "board" folder below the scratch folder, under the name its entry
  // gives.
  EXPECT_EQ(seen_board, job.scratch.path / "board" / "amp.kicad_pcb");
  // Progress must have been passed on at least once; how often depends on timing, so no exact
  // count is checked.
  EXPECT_GE(job.ticks.load(), 1);
}

TEST(RouteJobExecutor, RefusalsStatusesAndEscapesBecomeFailuresOfTheirKind) {
  const std::string board = Entry("amp.kicad_pcb", Sha256Hexadecimal(kBoard));
  // Wraps a fixed result in a route function that ignores its arguments, for the row about a
  // status other than 0.
  const auto routed = [](RouteJobResult result) {
    return [result](const cluster::ClusterJob&, const std::filesystem::path&, routing::RoutingControl*,
                    const std::string&, std::int64_t, std::int64_t) { return result; };
  };
  // Stands in the rows that must fail before any routing. ADD_FAILURE only records the failure and
  // does not leave the function, so a result is still returned.
  const RouteJobFunction unreached = [](const cluster::ClusterJob&, const std::filesystem::path&,
                                        routing::RoutingControl*, const std::string&, std::int64_t,
                                        std::int64_t) -> RouteJobResult {
    ADD_FAILURE() << "routed a job that should have been refused";
    return {};
  };
  // Shows that an exception does not leave the executor: it becomes a Worker failure whose text
  // carries the exception's own.
  const RouteJobFunction throwing = [](const cluster::ClusterJob&, const std::filesystem::path&,
                                       routing::RoutingControl*, const std::string&, std::int64_t,
                                       std::int64_t) -> RouteJobResult { throw std::runtime_error("grid gone"); };
  const std::string refusal = "the route job's payload lacks mode, arguments or board, or names a path";
  struct Case {
    std::string payload;
    RouteJobFunction route;
    cluster::FailureKind kind;
    std::string error;
  };
  // The first five rows share one refusal: an unknown mode, no arguments, a path as name, a
  // variant below 0, and "ab", which is no blob address. A well-formed address without a blob is a
  // Worker failure instead. A status of 1 from the route function becomes Input, with its message
  // as the error.
  const Case cases[] = {
      {R"({"mode":"topological","arguments":[],"board":)" + board + "}", unreached, cluster::FailureKind::Input,
       refusal},
      {R"({"mode":"full","board":)" + board + "}", unreached, cluster::FailureKind::Input, refusal},
      {R"({"mode":"full","arguments":[],"board":)" + Entry("../amp.kicad_pcb", "ab") + "}", unreached,
       cluster::FailureKind::Input, refusal},
      {R"({"mode":"full","arguments":[],"variant":-1,"board":)" + board + "}", unreached,
       cluster::FailureKind::Input, refusal},
      {R"({"mode":"full","arguments":[],"board":)" + Entry("amp.kicad_pcb", "ab") + "}", unreached,
       cluster::FailureKind::Input, refusal},
      {R"({"mode":"full","arguments":[],"board":)" + Entry("amp.kicad_pcb", Sha256Hexadecimal("stored nowhere")) + "}",
       unreached, cluster::FailureKind::Worker, "the board could not be fetched"},
      {R"({"mode":"full","arguments":[],"board":)" + board + R"(,"companions":[{"name":"a/b.kicad_pro"}]})",
       unreached, cluster::FailureKind::Input, "a companion file is named badly"},
      {R"({"mode":"full","arguments":[],"board":)" + board + "}", routed({1, "unknown flag --x", "", 0, 0, false, ""}),
       cluster::FailureKind::Input, "unknown flag --x"},
      {R"({"mode":"full","arguments":[],"board":)" + board + "}", throwing, cluster::FailureKind::Worker,
       "an exception escaped the job: grid gone"},
  };
  for (const Case& item : cases) {
    Context job(item.payload);
    // The board is held for every row, so a failed fetch can come only from the address in that
    // row's payload.
    job.Hold(kBoard);
    const cluster::JobOutcome outcome = RouteJobExecutorWith(item.route)(job.context);
    EXPECT_FALSE(outcome.ok) << item.payload;
    EXPECT_EQ(outcome.kind, item.kind) << item.payload;
    EXPECT_EQ(outcome.error, item.error) << item.payload;
  }
}

TEST(TransactionJobExecutor, AnIncompletePayloadIsInputAndEveryProjectFileProblemIsTheAgents) {
  const std::string board = Entry("amp.kicad_pcb", Sha256Hexadecimal(kBoard));
  // Begins with a comma and has no closing brace, so it follows a board entry and leaves room for
  // companions after it.
  const std::string fields = R"(,"arguments":[],"root_copper":"","fingerprint":"f","question":"q")";
  const std::string project = "{}";
  struct Case {
    std::string payload;
    cluster::FailureKind kind;
    std::string error;
  };
  // The first row lacks only "question". The last two are bad companions, one by its address and
  // one by its name. The route executor calls a badly named companion Input, but here both are
  // Worker failures with one common text.
  const Case cases[] = {
      {R"({"board":)" + board + R"(,"arguments":[],"root_copper":"","fingerprint":"f"})",
       cluster::FailureKind::Input, "the transaction job's payload lacks a field, or names a path"},
      {R"({"board":)" + Entry((std::filesystem::path(QUORVEL_TEST_DATA) / "amp.kicad_pcb").string(), "ab") + fields + "}", cluster::FailureKind::Input,
       "the transaction job's payload lacks a field, or names a path"},
      {R"({"board":)" + Entry("amp.kicad_pcb", "ab") + fields + "}", cluster::FailureKind::Input,
       "the transaction job's payload lacks a field, or names a path"},
      {R"({"board":)" + Entry("amp.kicad_pcb", Sha256Hexadecimal("stored nowhere")) + fields + "}",
       cluster::FailureKind::Worker, "the board could not be fetched"},
      {R"({"board":)" + board + fields + R"(,"companions":[)" + Entry("amp.kicad_pro", "cd") + "]}",
       cluster::FailureKind::Worker, "a project file could not be fetched"},
      {R"({"board":)" + board + fields + R"(,"companions":[)" + Entry("x/amp.kicad_pro", Sha256Hexadecimal(project)) +
           "]}",
       cluster::FailureKind::Worker, "a project file could not be fetched"},
  };
  for (const Case& item : cases) {
    Context job(item.payload);
    job.Hold(kBoard);
    // The project file is held, so the row that names it "x/amp.kicad_pro" fails for its name and
    // not for a missing blob.
    job.Hold(project);
    const cluster::JobOutcome outcome = TransactionJobExecutor()(job.context);
    EXPECT_FALSE(outcome.ok) << item.payload;
    EXPECT_EQ(outcome.kind, item.kind) << item.payload;
    EXPECT_EQ(outcome.error, item.error) << item.payload;
  }
}

TEST(TransactionJobExecutor, ARefusalOfTheBoardIsAnAnswerNotAFailure) {
  // The board fetched is no KiCad board: the transaction answers with its
  // refusal line, which the asker reads as no answer and answers itself.
  const std::string no_board = "no board at all";
  // The payload is complete and its blob is held, so the job gets past both the payload's checks
  // and the fetch, and the trouble first shows when the board is read.
  Context job(R"({"board":)" + Entry("amp.kicad_pcb", Sha256Hexadecimal(no_board)) +
              R"(,"arguments":[],"root_copper":"","fingerprint":"f","question":"router-rip-up-input 1\n",)"
              R"("join_net_copper":"yes"})");
  job.Hold(no_board);
  const cluster::JobOutcome outcome = TransactionJobExecutor()(job.context);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const std::optional<json::Value> result = json::ParseDocument(outcome.result, nullptr);
  // The result has to be an object before the line below takes it out of the variant, which would
  // throw for another type.
  ASSERT_TRUE(result && result->Index() == json::kObjectIndex) << outcome.result;
  // A missing answer becomes empty text, which then fails the check on the prefix.
  const std::string answer = json::TextField(*std::get<json::kObjectIndex>(result->data), "answer").value_or("");
  // Only the start is fixed, since what follows the colon is the board reader's own reason.
  EXPECT_TRUE(answer.starts_with("router-rip-up-refused the board could not be read: ")) << answer;
}

}  // namespace
}  // namespace router::cluster
