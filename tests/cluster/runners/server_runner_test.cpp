// The server runner against a real cluster server process on 127.0.0.1
// with a real SQLite store, and against no server at all: what no agent
// took is answered here as the stage would have, the run's cancel cancels
// what is still out, and a completed job's refusal is no answer.

#include "cluster/runners/server_runner.h"

#include <gtest/gtest.h>

#include "../client/client_test_support.h"
#include "../server/server_process_role.h"
#include "net/tcp_socket.h"
#include "pipeline/rip_up_texts.h"
#include "runner_test_support.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;

// Works on its own copy of the client, so the made-up records do not reach the caller's object,
// and anything the caller wants changed, such as timeouts, has to be set before this call.
ServerRunnerSettings SettingsFor(const ClusterClient& client) {
  ServerRunnerSettings settings;
  settings.client = std::make_shared<ClusterClient>(client);
  // The fixture board has no file: its upload record is made up, and the
  // jobs are answered here before anyone could fetch it.
  settings.client->board_json = R"({"name":"bands.kicad_pcb","sha256":")" + std::string(64, 'a') + "\"}";
  settings.client->companions_json = "[]";
  settings.arguments = {"--rip-up-completion"};
  // A short wait between looks at a job keeps the tests quick.
  settings.poll = 10ms;
  return settings;
}

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t ClosedPort() {
  // Port 0 lets the system pick a free port. The listener is closed when the function returns,
  // which leaves a number that was just free.
  net::Listener listener;
  std::string error;
  EXPECT_TRUE(listener.Open({"127.0.0.1", 0}, &error)) << error;
  return listener.Port();
}

// Runs the stage twice on the same board, without a runner and with one that cannot reach its
// server, and compares the final copper text.
TEST(ServerRunner, WithTheServerDownFromTheStartEveryTransactionIsAnsweredHereAsTheStageWould) {
  const Board board = pipeline::testing::DetourBands(3);
  const test::StageRun local = test::RunStage(board, test::RipUpOptions());
  ClusterClient client({"127.0.0.1", ClosedPort()}, "no server holds this token");
  client.timeouts = {2000, 2000, 2000};
  pipeline::CombinedRoutingOptions options = test::RipUpOptions();
  // The runner is given the address of the options that also hold it, so this object has to stay
  // in place until the run is over.
  options.transaction_runner = MakeServerTransactionRunner(SettingsFor(client), &options);
  const test::StageRun remote = test::RunStage(board, options);
  EXPECT_EQ(remote.copper, local.copper);
  // Rounds of three and two transactions make five. Answers worked out here by the runner count as
  // taken from it.
  EXPECT_EQ(remote.taken, 5u);
}

TEST(ServerRunner, JobsStillQueuedAreCancelledOnTheServerAndAnsweredHere) {
  test::ServedClient served;
  // A fatal failure inside Start would only leave Start, so this macro is needed to end the test
  // as well.
  ASSERT_NO_FATAL_FAILURE(served.Start());
  const Board board = pipeline::testing::DetourBands(3);
  const test::StageRun local = test::RunStage(board, test::RipUpOptions());
  pipeline::CombinedRoutingOptions options = test::RipUpOptions();
  options.transaction_runner = MakeServerTransactionRunner(SettingsFor(served.client), &options);
  const test::StageRun remote = test::RunStage(board, options);
  EXPECT_EQ(remote.copper, local.copper);
  EXPECT_EQ(remote.taken, 5u);
  // No agent: every job of both rounds was submitted, then taken back.
  EXPECT_EQ(test::JobsOnServer(served.client), 5);
  // The server is new, so its job ids run from 1 to 5.
  for (std::int64_t id = 1; id <= 5; ++id) {
    const std::optional<JobView> view = served.client.JobState(id);
    ASSERT_TRUE(view.has_value()) << id;
    EXPECT_EQ(view->state, "cancelled") << id;
  }
}

TEST(ServerRunner, CancellingTheRunCancelsTheJobsStillOutAndLeavesTheirSlotsEmpty) {
  test::ServedClient served;
  ASSERT_NO_FATAL_FAILURE(served.Start());
  const test::Batch batch = test::FirstBatch(pipeline::testing::DetourBands(3));
  pipeline::CombinedRoutingOptions options = test::RipUpOptions();
  const pipeline::TransactionRunner runner = MakeServerTransactionRunner(SettingsFor(served.client), &options);
  routing::RoutingControl control;
  // Cancelled before the runner is called, so the result does not depend on timing. The time limit
  // of one hour is too far off to be the cause of the empty slots.
  control.Cancel();
  const auto answers =
      runner(batch.board, batch.inputs, batch.config, {&control, std::chrono::steady_clock::now() + 1h, {}});
  ASSERT_EQ(answers.size(), batch.inputs.size());
  for (const auto& answer : answers) EXPECT_FALSE(answer.has_value());
  // The jobs were still submitted before being cancelled. Unlike jobs that no agent took, they are
  // not answered here afterwards.
  EXPECT_EQ(test::JobsOnServer(served.client), static_cast<std::int64_t>(batch.inputs.size()));
  for (std::int64_t id = 1; id <= static_cast<std::int64_t>(batch.inputs.size()); ++id) {
    EXPECT_EQ(served.client.JobState(id).value_or(JobView{}).state, "cancelled") << id;
  }
}

TEST(ServerRunner, ACompletedJobCountsOnlyWithAnOutcomeForItsAnswer) {
  const test::Batch batch = test::FirstBatch(pipeline::testing::DetourBands(3));
  pipeline::RipUpTransactionOutcome outcome;
  // The accepted board is the one the question was asked on, which gives a valid outcome without
  // routing anything.
  outcome.accepted = batch.board;
  const std::string answer = pipeline::SerialiseRipUpOutcome(outcome, batch.board);
  // Makes a completed job around a result text. A text that does not parse would become an empty
  // value.
  const auto view_of = [](const std::string& result) {
    JobView view;
    view.state = "completed";
    view.result = json::ParseDocument(result, nullptr).value_or(json::Value());
    return view;
  };
  // The answer holds line breaks, so it is quoted before it is placed in the JSON text.
  EXPECT_TRUE(CompletedTransactionAnswer(view_of("{\"answer\":" + json::Quote(answer) + "}"), batch.board));
  // In order: a refusal, a right header with a body that does not read, no answer field, an answer
  // that is a number, and a result that is no object. None may pass as an outcome just because the
  // job completed.
  for (const std::string& result :
       {std::string(R"({"answer":"router-rip-up-refused this worker's configuration differs\n"})"),
        std::string(R"({"answer":"router-rip-up-outcome 1\nnonsense\n"})"), std::string(R"({"other":1})"),
        std::string(R"({"answer":7})"), std::string("[]")}) {
    EXPECT_FALSE(CompletedTransactionAnswer(view_of(result), batch.board)) << result;
  }
}

TEST(ServerRunner, EachJobCarriesTheRoundsCopperItsQuestionAndTheSendersDefaults) {
  // Nothing is sent in this test; the client is there to fill the settings from which the payload
  // text is built.
  ClusterClient client({"127.0.0.1", 1}, "t");
  ServerRunnerSettings settings = SettingsFor(client);
  settings.routing_defaults = "clearance_mm = 0.3\n";
  const std::string payload =
      ServerTransactionPayload(settings, "T 1 2 3 4 5 F.Cu 1\n", "12-3", true, "router-rip-up-input 1\n");
  const std::optional<json::Value> document = json::ParseDocument(payload, nullptr);
  ASSERT_TRUE(document && document->Index() == json::kObjectIndex) << payload;
  const json::Members& members = *std::get<json::kObjectIndex>(document->data);
  std::vector<std::string> keys;
  for (const auto& [key, value] : members) keys.push_back(key);
  // The keys are compared as a list, so their order in the document is checked along with their
  // names.
  EXPECT_EQ(keys, (std::vector<std::string>{"arguments", "board", "companions", "root_copper", "fingerprint",
                                            "join_net_copper", "question", "routing_defaults"}));
  EXPECT_EQ(json::TextField(members, "routing_defaults"), "clearance_mm = 0.3\n");
  // The line break at the end must survive being written as JSON and read back.
  EXPECT_EQ(json::TextField(members, "root_copper"), "T 1 2 3 4 5 F.Cu 1\n");
}

}  // namespace
}  // namespace router::cluster
