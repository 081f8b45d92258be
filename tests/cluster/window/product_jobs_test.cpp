/*
 * Submits product jobs through SubmitAndWatch, RunProductRoute, RunProductStep and
 * RunProductVariants, and checks what comes back when a job completes, fails, is cancelled or gets
 * no answer. Most tests talk to a scripted orchestrator that plays back job records poll by poll,
 * with a fake clock in place of real waiting. An AgentJobRoad carries the endpoint, token, time
 * limits, clock and pause into each call, so a test changes the conditions by changing the road.
 * Later tests kill a server process during the watch and use a private host with its own agent.
 */
#include "cluster/window/product_jobs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../net/scratch_folder.h"
#include "../server/server_process_role.h"
#include "../server/server_process_support.h"
#include "app/records/run_record.h"
#include "cluster/client/client_answers.h"
#include "cluster/client/cluster_client.h"
#include "cluster/host/cluster_host.h"
#include "core/sha256.h"
#include "kicad/kicad_reader.h"
#include "window_test_support.h"

namespace router::cluster {
namespace {

namespace fs = std::filesystem;
using test::Asked;
using test::FakeClock;
using test::kTestToken;
using net::test::ReadText;
using net::test::WriteText;
using test::Reply;
using test::ScriptedServer;

constexpr std::int64_t kJob = 5;
// Has to agree with the job_id of 5 that Answer gives out when a job is submitted.
const std::string kJobPath = "/v1/jobs/5";

// Builds the record through JobViewJson, so the tests use the same encoding as the program. A
// non-empty result must be valid JSON, because the parsed optional is dereferenced directly; an
// empty one leaves the record without a result.
std::string JobRecord(const std::string& state, const std::string& result = "", const std::string& report = "",
                      std::int64_t permille = 0) {
  cluster::JobView view;
  view.state = state;
  if (!result.empty()) view.result = *json::ParseDocument(result, nullptr);
  view.report = report;
  view.progress_permille = permille;
  view.detail = "working";
  return cluster::JobViewJson(view);
}

// An orchestrator whose job goes through the given records, one per poll,
// the last one repeated; blobs are stored and handed back by address.
class Orchestrator {
 public:
  explicit Orchestrator(std::vector<std::string> records)
      : records_(std::move(records)), server_([this](const Asked& asked) { return Answer(asked); }) {}

  // Plays the answer to a finish request. Answer calls it without holding mutex_, and a test
  // replaces it before the watch begins.
  std::function<net::HttpResponse(const Asked&)> finish = [](const Asked&) { return Reply(200, "{}"); };

  [[nodiscard]] const ScriptedServer& Server() const { return server_; }
  // Keeps the bytes under their own SHA-256, the address a client asks for later. Tests call it to
  // lay blobs ready, and Answer calls it for uploads.
  [[nodiscard]] std::string Store(const std::string& bytes) {
    const std::lock_guard lock(mutex_);
    const std::string address = Sha256Hexadecimal(bytes);
    blobs_[address] = bytes;
    return address;
  }
  [[nodiscard]] std::string Payload() const {
    for (const Asked& asked : server_.Requests()) {
      if (asked.method == "POST" && asked.path == "/v1/jobs") return asked.body;
    }
    return {};
  }

 private:
  net::HttpResponse Answer(const Asked& asked) {
    if (asked.method == "POST" && asked.path == "/v1/blobs") {
      return Reply(201, R"({"sha256":")" + Store(asked.body) + R"("})");
    }
    if (asked.method == "POST" && asked.path == "/v1/jobs") return Reply(201, R"({"job_id":5})");
    if (asked.method == "POST" && asked.path == kJobPath + "/finish") return finish(asked);
    if (asked.method == "POST" && asked.path == kJobPath + "/cancel") return Reply(200, "{}");
    // Taken only from here on: Store locks the same mutex for an upload, and a std::mutex locked
    // twice by one thread is undefined behaviour.
    const std::lock_guard lock(mutex_);
    if (asked.method == "GET" && asked.path == kJobPath) {
      // Records a and b are played as a, b, b and so on. The list must not be empty, as size() - 1
      // would wrap round.
      const std::string& record = records_[std::min(polls_, records_.size() - 1)];
      ++polls_;
      return Reply(200, record);
    }
    if (asked.method == "GET" && asked.path.starts_with("/v1/blobs/")) {
      // Skips the ten characters of "/v1/blobs/", which leaves the address.
      const auto found = blobs_.find(asked.path.substr(10));
      return found == blobs_.end() ? Reply(404, "{}") : Reply(200, found->second);
    }
    return Reply(404, "{}");
  }

  std::vector<std::string> records_;
  std::mutex mutex_;
  std::size_t polls_ = 0;
  std::map<std::string, std::string> blobs_;
  ScriptedServer server_;  // last: stops before the records go
};

class ProductJobs : public ::testing::Test {
 protected:
  // Working on a copy keeps files written beside the board, such as traces and rules, inside the
  // scratch folder.
  void SetUp() override {
    board_ = scratch_.path / "amp.kicad_pcb";
    fs::copy_file(fs::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb", board_);
    state_.LoadNative(kicad::KicadReader{}.Read(board_), board_);
  }

  // Leads to the given endpoint on the fake clock, with 1000 ms as the longest time in the queue.
  // The time between polls stays at its default, which the expected poll counts below rely on.
  [[nodiscard]] AgentJobRoad Road(const net::Endpoint& endpoint) {
    AgentJobRoad road;
    road.endpoint = endpoint;
    road.token = kTestToken;
    road.longest_queued_ms = 1000;
    road.clock_ms = clock_.Clock();
    road.pause = clock_.Pause();
    return road;
  }

  net::test::ScratchFolder scratch_;
  fs::path board_;
  app::ProductState state_;
  FakeClock clock_;
  routing::RoutingControl control_;
};

TEST_F(ProductJobs, AJobQueuedPastTheLimitIsCancelledAndABreakInTheQueueStartsTheCountAgain) {
  // Polls every 250 ms: queued from 0 ms on is given up at the poll after
  // 1000 ms; running at 1000 ms starts the count again from there.
  for (const auto& [records, polls] :
       std::vector<std::pair<std::vector<std::string>, std::size_t>>{
           {{JobRecord("queued")}, 6},
           {{JobRecord("queued"), JobRecord("queued"), JobRecord("queued"), JobRecord("queued"), JobRecord("running"),
             JobRecord("queued")},
            10}}) {
    Orchestrator orchestrator(records);
    const WatchedJob watched = SubmitAndWatch(Road(orchestrator.Server().Endpoint()), state_, {}, control_, true);
    EXPECT_FALSE(watched.result);
    EXPECT_EQ(watched.error, "no agent took the job");
    // In the first row the polls fall at 0, 250, up to 1250 ms, the first one past the limit,
    // which makes 6. In the second the count starts again at 1000 ms, so 2000 ms is exactly at the
    // limit and 2250 ms is past it, which makes 10.
    EXPECT_EQ(orchestrator.Server().Count("GET", kJobPath), polls);
    EXPECT_EQ(orchestrator.Server().Count("POST", kJobPath + "/cancel"), 1U);
    EXPECT_EQ(orchestrator.Server().Unsigned(), 0);
  }
}

// The cancel is raised before the job is submitted. It asks the agent to finish early rather than
// dropping the job, so the watch must go on until the completed record and return its result.
TEST_F(ProductJobs, ACancelAsksOnceToFinishAndStillWaitsForTheResult) {
  Orchestrator orchestrator({JobRecord("running"), JobRecord("running"), JobRecord("running"),
                             JobRecord("completed", R"({"done":true})")});
  // The first request is refused, so it is asked again; once accepted, never.
  int finishes = 0;
  orchestrator.finish = [&](const Asked&) { return ++finishes == 1 ? Reply(503, "busy") : Reply(200, "{}"); };
  control_.Cancel();
  const WatchedJob watched = SubmitAndWatch(Road(orchestrator.Server().Endpoint()), state_, {}, control_, true);
  ASSERT_TRUE(watched.result) << watched.error;
  EXPECT_EQ(json::Write(*watched.result), R"({"done":true})");
  EXPECT_EQ(orchestrator.Server().Count("POST", kJobPath + "/finish"), 2U);
}

// The records name blob a twice and then blob b twice, so each blob must be fetched once although
// four polls mention one. The second preview extends the first, so the control must end with both
// segments.
TEST_F(ProductJobs, LiveCopperIsFetchedOnlyForANewBlobAndMirroredIntoTheControl) {
  routing::RoutingPreview first;
  first.segments.push_back(routing::RouteSegment{{0, 0}, {1000, 0}, 0, 250000, 1});
  routing::RoutingPreview second = first;
  second.segments.push_back(routing::RouteSegment{{1000, 0}, {1000, 1000}, 0, 250000, 1});
  // The address is the hash of the same bytes that are stored below, which is how the scripted
  // blob answer finds them.
  const std::string a = Sha256Hexadecimal(app::LiveCopperJson(first));
  const std::string b = Sha256Hexadecimal(app::LiveCopperJson(second));
  routing::RoutingProgress progress;
  progress.stage = routing::RoutingStage::Routing;
  progress.completed = 3;
  progress.total = 9;
  progress.detail = "net 2";
  progress.phase = "the agent's phase";
  const auto report = [&](const std::string& address) {
    return app::ProgressRecordJson(progress, app::CopperCheckpoint{address, 1});
  };
  const std::vector<std::string> records = {
      JobRecord("running", "", report(a)), JobRecord("running", "", report(a)), JobRecord("running", "", report(b)),
      JobRecord("running", "", report(b)), JobRecord("completed", R"({"x":1})")};

  for (const bool mirror : {true, false}) {
    Orchestrator run(records);
    (void)run.Store(app::LiveCopperJson(first));
    (void)run.Store(app::LiveCopperJson(second));
    // A control of its own for each pass keeps the copper and phase of the first from showing up
    // in the second.
    routing::RoutingControl control;
    control.SetPhase("Doing a step on this machine's agent");
    const WatchedJob watched = SubmitAndWatch(Road(run.Server().Endpoint()), state_, {}, control, mirror);
    ASSERT_TRUE(watched.result) << watched.error;
    EXPECT_EQ(run.Server().Count("GET", "/v1/blobs/" + a), 1U);
    EXPECT_EQ(run.Server().Count("GET", "/v1/blobs/" + b), 1U);
    EXPECT_EQ(control.CopperSnapshot().segments, second.segments);
    const routing::RoutingProgress shown = control.Snapshot();
    EXPECT_EQ(shown.completed, 3U);
    EXPECT_EQ(shown.total, 9U);
    EXPECT_EQ(shown.detail, "net 2");
    // Mirroring decides the phase alone: the copper, the counters and the detail arrive either
    // way, but without it the phase set by the caller stays.
    EXPECT_EQ(shown.phase, mirror ? "the agent's phase" : "Doing a step on this machine's agent");
  }
}

// The message is built from the job's state, followed by the error text if the result has one. A
// result without an error still leaves the colon with nothing after it, while no result at all
// leaves the colon out too.
TEST_F(ProductJobs, AJobThatEndsWithoutAResultSaysWhy) {
  struct Row {
    std::string record;
    std::string error;
  };
  for (const Row& row : std::vector<Row>{
           {JobRecord("failed", R"({"error":"the board could not be routed: boom"})"),
            "the agent's job failed: the board could not be routed: boom"},
           {JobRecord("failed", R"({"note":"none"})"), "the agent's job failed: "},
           {JobRecord("failed"), "the agent's job failed"},
           {JobRecord("cancelled"), "the agent's job cancelled"}}) {
    Orchestrator orchestrator({JobRecord("running"), row.record});
    EXPECT_EQ(SubmitAndWatch(Road(orchestrator.Server().Endpoint()), state_, {}, control_, true).error, row.error);
  }
}

// A completed job is not enough: each caller looks for its own part of the result and reports an
// error when that is absent. The results here are valid JSON that lacks the run, the step or the
// variants.
TEST_F(ProductJobs, ResultsWithoutWhatTheCallerAskedForAreRefused) {
  Orchestrator route({JobRecord("completed", R"({"trace_note":""})")});
  const app::AgentRouteResult routed = RunProductRoute(Road(route.Server().Endpoint()), state_, control_);
  EXPECT_FALSE(routed.run);
  EXPECT_TRUE(routed.error.starts_with("the agent's run could not be read: ")) << routed.error;

  Orchestrator step({JobRecord("completed", R"({"step_outcome":5})")});
  EXPECT_EQ(RunProductStep(Road(step.Server().Endpoint()), state_, app::RoutingStep::Tidying, control_, "").error,
            "the agent returned no step");
  // No record and no run: "step" is the payload's last member.
  EXPECT_TRUE(step.Payload().ends_with(R"("step":)" + std::to_string(static_cast<int>(app::RoutingStep::Tidying)) +
                                       R"(},"note":"amp.kicad_pcb"})"))
      << step.Payload();
  EXPECT_NE(step.Payload().find(R"("job_type":"product")"), std::string::npos);

  Orchestrator variants({JobRecord("completed", R"({"board_sha256":"x"})")});
  EXPECT_EQ(RunProductVariants(Road(variants.Server().Endpoint()), state_, control_).error,
            "the agent returned no variants");
}

// The wanted name and its "-2" form are both taken, so the trace must land under "-3", with the
// number placed before the whole ".rtrace.jsonl" ending. The earlier file must keep its text.
TEST_F(ProductJobs, TheAgentsTraceLandsUnderAFreeNameNeverOverAFile) {
  Orchestrator probe({JobRecord("running")});
  const std::string trace_bytes = "{\"event\":\"run\"}\n";
  app::ProductJobFiles files;
  // The result carries just the address of the trace; the bytes are fetched as a blob, so each
  // orchestrator below has to store them first.
  files.trace_sha256 = Sha256Hexadecimal(trace_bytes);
  const std::string result = RouteResultJson("x", false, "", app::ProductRun{}, files);
  const fs::path wanted = scratch_.path / "amp-20240101-120000.rtrace.jsonl";
  WriteText(wanted, "an earlier trace\n");
  WriteText(scratch_.path / "amp-20240101-120000-2.rtrace.jsonl", "another\n");
  state_.Settings().trace_file = wanted.string();
  Orchestrator route({JobRecord("completed", result)});
  (void)route.Store(trace_bytes);
  const app::AgentRouteResult routed = RunProductRoute(Road(route.Server().Endpoint()), state_, control_);
  ASSERT_TRUE(routed.run) << routed.error;
  EXPECT_EQ(routed.trace_published, scratch_.path / "amp-20240101-120000-3.rtrace.jsonl");
  EXPECT_EQ(routed.trace_note, "");
  EXPECT_EQ(ReadText(routed.trace_published), trace_bytes);
  EXPECT_EQ(ReadText(wanted), "an earlier trace\n");

  // A trace that cannot land says why, and names no file.
  state_.Settings().trace_file = (scratch_.path / "gone" / "amp.rtrace.jsonl").string();
  Orchestrator nowhere({JobRecord("completed", result)});
  (void)nowhere.Store(trace_bytes);
  // The folder "gone" does not exist, so writing fails. The run must still be returned, with the
  // failure told in trace_note instead of error.
  const app::AgentRouteResult lost = RunProductRoute(Road(nowhere.Server().Endpoint()), state_, control_);
  ASSERT_TRUE(lost.run) << lost.error;
  EXPECT_TRUE(lost.trace_published.empty());
  EXPECT_TRUE(lost.trace_note.starts_with("the agent's trace or profile could not be written: " +
                                          (scratch_.path / "gone" / "amp.rtrace.jsonl").string() + ": "))
      << lost.trace_note;
}

TEST_F(ProductJobs, AnAgentThatEndedEndsTheWatchOfItsJob) {
  Orchestrator orchestrator({JobRecord("running")});
  AgentJobRoad road = Road(orchestrator.Server().Endpoint());
  int asked = 0;
  // Empty text means the agent is still there, and any other text ends the watch and becomes the
  // reason. Two calls report nothing and the third ends it, so three polls are expected.
  road.agent_gone = [&] { return ++asked >= 3 ? std::string("this machine's agent ended") : std::string(); };
  const WatchedJob watched = SubmitAndWatch(road, state_, {}, control_, true);
  EXPECT_FALSE(watched.result);
  EXPECT_EQ(watched.error, "the agent's job failed: this machine's agent ended");
  EXPECT_EQ(orchestrator.Server().Count("GET", kJobPath), 3U);
}

// Covers two early ends: a board file that cannot be read, where no job may be posted, and a job
// that is unknown at its first poll.
TEST_F(ProductJobs, NothingIsSubmittedWhenTheBoardCannotBeSentOrTheJobIsForgotten) {
  Orchestrator orchestrator({JobRecord("queued")});
  app::ProductState missing;
  // The board is read from the existing copy but registered under a path with no file, so it loads
  // well and fails only when it is to be sent.
  missing.LoadNative(kicad::KicadReader{}.Read(board_), scratch_.path / "gone.kicad_pcb");
  const WatchedJob unsent = SubmitAndWatch(Road(orchestrator.Server().Endpoint()), missing, {}, control_, true);
  EXPECT_TRUE(unsent.error.starts_with("the board could not be sent to the agent: ")) << unsent.error;
  EXPECT_EQ(orchestrator.Server().Count("POST", "/v1/jobs"), 0U);

  // Accepts the board and the job, then answers 404 to the rest. A 404 is an answer, so it ends
  // the watch with its own message, unlike polls that get none.
  ScriptedServer forgetting([](const Asked& asked) {
    if (asked.path == "/v1/blobs") return Reply(201, R"({"sha256":")" + Sha256Hexadecimal(asked.body) + R"("})");
    if (asked.path == "/v1/jobs") return Reply(201, R"({"job_id":5})");
    return Reply(404, R"({"error":"NOT_FOUND"})");
  });
  EXPECT_EQ(SubmitAndWatch(Road(forgetting.Endpoint()), state_, {}, control_, true).error,
            "the agent's job failed: the orchestrator no longer knows it");
}

TEST_F(ProductJobs, AnOrchestratorThatStopsAnsweringEndsTheWatch) {
  auto orchestrator = std::make_unique<Orchestrator>(std::vector<std::string>{JobRecord("running")});
  AgentJobRoad road = Road(orchestrator->Server().Endpoint());
  // After three answered polls the orchestrator is gone; polls then fail
  // at once, and 30 s of them on the clock end the watch.
  int pauses = 0;
  // Keeps the fake clock moving as the default pause would, since the 30 s are measured on it.
  road.pause = [&](std::int64_t ms) {
    clock_.now_ms += ms;
    if (++pauses == 3) orchestrator.reset();
  };
  const WatchedJob watched = SubmitAndWatch(road, state_, {}, control_, true);
  EXPECT_EQ(watched.error, "the orchestrator stopped answering");
  // With 250 ms between polls, 30000 / 250 = 120 pauses fill the limit, so the whole watch takes
  // at least 3 + 120 - 1 = 122.
  EXPECT_GE(pauses, 3 + 30000 / 250 - 1);
}

TEST_F(ProductJobs, AnOrchestratorKilledMidJobEndsTheWatchAfterItsUnansweredPolls) {
  cluster::ServerProcess server(scratch_.path);
  // An ASSERT that fails inside Start returns from Start alone; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(server.Start());
  AgentJobRoad road = Road(net::Endpoint{"127.0.0.1", server.port});
  road.token = server.token;
  // The test starts no agent, so the job can stay queued. At 600000 ms this limit lies far beyond
  // the 30000 ms of unanswered polls, so the watch ends for the reason under test.
  road.longest_queued_ms = 600000;
  int pauses = 0;
  road.pause = [&](std::int64_t ms) {
    clock_.now_ms += ms;
    if (++pauses == 2) server.Kill();
  };
  const WatchedJob watched = SubmitAndWatch(road, state_, {}, control_, true);
  EXPECT_EQ(server.killed, 1);
  EXPECT_EQ(watched.error, "the orchestrator stopped answering");
}

// The real road: a private host and its local agent, the command-line
// program, on 127.0.0.1.
class ProductJobsOnAnAgent : public ProductJobs {
 protected:
  void SetUp() override {
    // The base comes first: it copies and loads the board that these tests route.
    ProductJobs::SetUp();
    ClusterHostSettings settings;
    settings.http_port = 0;
    settings.discovery_port = 0;
    settings.state_dir = scratch_.path / "host";
    settings.private_host = true;
    settings.local_agents = true;
    settings.take_installed = false;
    settings.agent_program = QUORVEL_CLI_PROGRAM;
    settings.agent_jobs = 1;
    settings.agent_benchmark = false;
    settings.heartbeat_ms = 200;
    std::string error;
    // After a fatal failure in SetUp GoogleTest skips the test body but still runs TearDown, so
    // Stop is also called on a host that did not start.
    ASSERT_TRUE(host_.Start(settings, error)) << error;
    ASSERT_GT(host_.local_agent_count, 0U) << host_.LocalAgentsNote();
  }
  void TearDown() override { host_.Stop(); }

  // Reads the port and token from the host, so it has to be called after Start, and again after a
  // restart. Clock and pause keep their defaults because a real agent needs real time.
  [[nodiscard]] AgentJobRoad HostRoad() const {
    AgentJobRoad road;
    road.endpoint = net::Endpoint{"127.0.0.1", host_.listen_port};
    road.token = host_.ClusterToken();
    road.poll_ms = 50;
    road.longest_queued_ms = 60000;
    return road;
  }

  // As a member of the derived class it is destroyed before scratch_, so its state folder outlasts
  // it.
  ClusterHost host_;
};

// Routes on the agent first, while state_ is as SetUp loaded it, then here, and expects equal
// copper. The pointers are checked before they are compared by content.
TEST_F(ProductJobsOnAnAgent, ARouteOnTheAgentGivesTheCopperOfARouteHere) {
  const app::AgentRouteResult agent = RunProductRoute(HostRoad(), state_, control_);
  ASSERT_TRUE(agent.run) << agent.error;
  EXPECT_TRUE(agent.run->Routed());
  const app::ProductRun here = state_.Route();
  ASSERT_NE(agent.run->Copper(), nullptr);
  ASSERT_NE(here.Copper(), nullptr);
  EXPECT_EQ(*agent.run->Copper(), *here.Copper());
}

// The local worker killed while it holds the job: its lease runs out, the
// job goes back to the queue, no agent is left to take it, and the watch
// ends as for any job nobody takes.
TEST_F(ProductJobsOnAnAgent, AJobWhoseAgentWasKilledComesBackAndIsGivenUp) {
  // The lease is a start setting, so the host from SetUp is stopped and started again with one of
  // 1000 ms. That keeps the wait for the job's return to the queue short.
  host_.Stop();
  ClusterHostSettings settings = host_.settings;
  settings.lease_ms = 1000;
  std::string error;
  ASSERT_TRUE(host_.Start(settings, error)) << error;
  // The route stays in its grid stage's hook long enough to be killed there.
  std::ofstream(scratch_.path / "amp.rules.lua")
      << "hook('after_grid', function(view) local s = '' for i = 1, 3000000 do s = string.format('%d', i) end end)\n";
  AgentJobRoad road = HostRoad();
  road.longest_queued_ms = 1500;
  // The watch's clock stands still until the agent is killed, so however
  // long a loaded machine takes to start the agent and hand it the job,
  // only the queue after the kill counts against the limit.
  std::atomic<bool> killed{false};
  // Runs on the watch thread while the loop below sets killed, hence the atomic. Before the kill
  // it returns 0, so no time in the queue adds up.
  road.clock_ms = [&killed] {
    return killed.load() ? std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count()
                         : std::int64_t{0};
  };
  // Written by the watch thread and read here only after join, so it needs no lock.
  std::optional<app::AgentRouteResult> outcome;
  std::thread watch([&] { outcome = RunProductRoute(road, state_, control_); });
  const cluster::ClusterClient client(road.endpoint, road.token);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!killed.load() && std::chrono::steady_clock::now() < deadline) {
    // The route is the first job this host is given, so it is looked up as number 1.
    const std::optional<cluster::JobView> view = client.JobState(1);
    // The pid must be above zero: kill with 0 or a negative number signals a group of processes,
    // which could include the test itself. killed is set only if the signal was delivered.
    if (view && view->state == "running" && host_.agent_process.pid > 0) {
      killed.store(::kill(static_cast<pid_t>(host_.agent_process.pid), SIGKILL) == 0);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Without the kill the watch would wait on: the job is withdrawn instead.
  if (!killed.load()) control_.Cancel();
  // Joined before the assertions, because a failed ASSERT would destroy a thread that is still
  // joinable, and that ends the whole program.
  watch.join();
  ASSERT_TRUE(killed.load());
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->run);
  EXPECT_NE(outcome->error.find("no agent took the job"), std::string::npos) << outcome->error;
}

// The endpoint is right and the token is not the host's, so the refusal comes from the token. It
// shows at the sending of the board, before a job exists.
TEST_F(ProductJobsOnAnAgent, AClientWithoutTheHostsTokenGetsNothingDone) {
  AgentJobRoad road = HostRoad();
  road.token = std::string(64, 'c');
  const app::AgentRouteResult refused = RunProductRoute(road, state_, control_);
  EXPECT_FALSE(refused.run);
  EXPECT_TRUE(refused.error.starts_with("the board could not be sent to the agent: ")) << refused.error;
}

}  // namespace
}  // namespace router::cluster
