/*
 * Drives RunClusterSearch from posting a search to fetching its best board, mostly against a
 * scripted HTTP server whose answers are laid out beforehand. The fixture hands the search a
 * copied board, a fake clock and pause, and a mutex, progress record and cancel flag that both
 * sides share. After a run, a test compares the outcome with the requests the server saw, the log
 * file and the progress, which it reads under the mutex. The last test runs in real time against a
 * host with a local agent.
 */
#include "cluster/window/cluster_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "../../net/scratch_folder.h"
#include "../../net/unused_ports.h"
#include "cluster/host/cluster_host.h"
#include "cluster/window/cluster_arguments.h"
#include "core/sha256.h"
#include "window_test_support.h"

namespace router::cluster {
namespace {

namespace fs = std::filesystem;
using test::Asked;
using test::FakeClock;
using test::kTestToken;
using test::Reply;
using test::ScriptedServer;

// Gives the agents member without surrounding braces, so callers can join further members to it.
// Ids run from 1 to count, and Agents(0) gives an empty list.
std::string Agents(int count) {
  std::string agents;
  for (int i = 1; i <= count; ++i) {
    agents += (i > 1 ? "," : "") + std::string(R"({"agent_id":)") + std::to_string(i) + R"(,"state":"idle"})";
  }
  return R"("agents":[)" + agents + "]";
}

// A cluster server whose search 9 goes through the given documents, one per
// poll, the last one repeated, beside a status document and job documents.
class SearchServer {
 public:
  // At least one search document is needed: Answer uses size() - 1, which wraps round to a huge
  // index on an empty vector. Job documents are keyed by full path, such as /v1/jobs/11.
  SearchServer(std::vector<std::string> searches, std::string status, std::map<std::string, std::string> jobs)
      : searches_(std::move(searches)), status_(std::move(status)), jobs_(std::move(jobs)),
        server_([this](const Asked& asked) { return Answer(asked); }) {}

  // The default accepts the search as number 9, which the paths in Answer repeat. A test replaces
  // it before the run to play a refusal.
  std::function<net::HttpResponse(const Asked&)> posted = [](const Asked&) { return Reply(201, R"({"search_id":9})"); };
  std::string final_status;  // the status once stopping gave up; empty: the usual one

  [[nodiscard]] const ScriptedServer& Server() const { return server_; }
  [[nodiscard]] std::string Request() const {
    for (const Asked& asked : server_.Requests()) {
      if (asked.path == "/v1/searches") return asked.body;
    }
    return {};
  }

 private:
  net::HttpResponse Answer(const Asked& asked) {
    const std::lock_guard lock(mutex_);
    if (asked.path == "/v1/blobs") return Reply(201, R"({"sha256":")" + Sha256Hexadecimal(asked.body) + R"("})");
    if (asked.path == "/v1/searches") return posted(asked);
    // With two documents the polls take index 0, 1, 1 and so on: polls_ keeps growing while
    // std::min holds the index at the last one.
    if (asked.path == "/v1/searches/9") return Reply(200, searches_[std::min(polls_++, searches_.size() - 1)]);
    if (asked.path == "/v1/searches/9/stop") return Reply(200, "{}");
    if (asked.path == "/v1/status") return Reply(200, status_);
    if (asked.method == "POST" && asked.path.ends_with("/cancel")) return Reply(200, "{}");
    const auto found = jobs_.find(asked.path);
    return found == jobs_.end() ? Reply(404, "{}") : Reply(200, found->second);
  }

  std::vector<std::string> searches_;
  std::string status_;
  std::map<std::string, std::string> jobs_;
  std::mutex mutex_;
  std::size_t polls_ = 0;
  // Its handler uses the members above, so it is built after them and destroyed before them.
  ScriptedServer server_;  // last
};

// GoogleTest builds a new fixture for each test, so a raised cancel_ does not reach the next one.
// Runs within one test do share the progress, the flag and the log path.
class ClusterSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    board_ = scratch_.path / "amp.kicad_pcb";
    fs::copy_file(fs::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb", board_);
    options_.reach = ClusterReach{kTestToken, {}, net::test::UnusedUdpPort(), 100};
    options_.clock_ms = clock_.Clock();
    options_.pause = clock_.Pause();
  }

  // Taking cluster by value lets the scripted server's address replace the one set by the caller
  // without changing the caller's settings.
  ClusterOutcome Run(const SearchServer& server, app::ClusterSettings cluster, const std::string& start_copper = {}) {
    cluster.server = server.Server().Address();
    return RunClusterSearch(board_, ClusterArgumentsFor(app::ProductSettings{}, {}, {}), cluster, mutex_, progress_,
                            cancel_, scratch_.path / "amp.cluster.log", start_copper, options_);
  }
  [[nodiscard]] std::string Log() const { return net::test::ReadText(scratch_.path / "amp.cluster.log"); }

  net::test::ScratchFolder scratch_;
  fs::path board_;
  FakeClock clock_;
  ClusterSearchOptions options_;
  std::mutex mutex_;
  ClusterProgress progress_;
  std::atomic<bool> cancel_{false};
};

// Variants and continuations fixed, so the agents are not counted.
app::ClusterSettings Fixed(const std::string& server = {}) {
  app::ClusterSettings cluster;
  cluster.variants = 1;
  cluster.continuations = 1;
  // Callers of Run can leave the server empty, as Run fills in the address itself.
  if (!server.empty()) cluster.server = server;
  return cluster;
}

// Names job 11 as the best, so a test that gets as far as fetching the board has to supply
// /v1/jobs/11.
constexpr const char* kFinished =
    R"({"state":"finished","round":1,"jobs_total":2,"best":{"job_id":11,"connections_left":0,"hard_findings":1},)"
    R"("stop_reason":"rounds"})";

// Follows a search through two polls, one running and one finished. Job 13 belongs to search 8 and
// must be neither counted nor read, while job 11 stands as completed at both polls.
TEST_F(ClusterSearch, ASearchIsPostedWatchedAndItsBestBoardFetchedOnce) {
  SearchServer server({R"({"state":"running","round":1,"jobs_total":2})", kFinished},
                      "{" + Agents(5) + R"(,"jobs":[{"search_id":9,"job_id":11,"state":"completed"},)"
                          R"({"search_id":9,"job_id":12,"state":"running"},{"search_id":8,"job_id":13,"state":"failed"}]})",
                      {{"/v1/jobs/11", R"({"result":{"copper":"the copper","connections_left":0}})"}});
  app::ClusterSettings cluster;
  cluster.variants = 0;
  cluster.continuations = 0;
  cluster.keep = 2;
  cluster.rounds = -1;
  cluster.budget_minutes = 5;
  const ClusterOutcome outcome = Run(server, cluster, "start");
  ASSERT_EQ(outcome.error, "");
  EXPECT_EQ(outcome.copper, "the copper");
  EXPECT_EQ(outcome.best_job_id, 11);
  EXPECT_EQ(outcome.hard_findings, 1);
  EXPECT_EQ(outcome.stop_reason, "rounds");

  // Reported once over two status reads, then fetched as the best board.
  EXPECT_EQ(server.Server().Count("GET", "/v1/jobs/11"), 2U);
  EXPECT_EQ(server.Server().Count("GET", "/v1/jobs/13"), 0U);
  EXPECT_EQ(server.Server().Unsigned(), 0);

  const std::optional<json::Value> request = json::ParseDocument(server.Request(), nullptr);
  ASSERT_TRUE(request) << server.Request();
  const json::Members& members = *std::get<json::kObjectIndex>(request->data);
  std::vector<std::string> keys;
  for (const auto& member : members) keys.push_back(member.first);
  // Comparing whole vectors fixes the order as well as the names: an added, missing or moved
  // member fails.
  EXPECT_EQ(keys, (std::vector<std::string>{"job_type", "payload", "variants", "keep", "rounds", "continuations",
                                            "budget_ms", "max_attempts", "requires", "min_memory_mb", "note"}));
  // Variants and continuations were both set to 0, so their numbers are settled from the five
  // agents. The rounds setting of -1 is sent as 0, and the budget becomes 5 * 60 * 1000 = 300000
  // ms.
  EXPECT_EQ(json::IntegerField(members, "variants"), 5);
  EXPECT_EQ(json::IntegerField(members, "continuations"), 3);
  EXPECT_EQ(json::IntegerField(members, "rounds"), 0);
  EXPECT_EQ(json::IntegerField(members, "budget_ms"), 300000);
  EXPECT_EQ(json::TextField(members, "note"), "amp.kicad_pcb");
  const json::Members& payload = *std::get<json::kObjectIndex>(json::Find(members, "payload")->data);
  std::vector<std::string> payload_keys;
  for (const auto& member : payload) payload_keys.push_back(member.first);
  EXPECT_EQ(payload_keys, (std::vector<std::string>{"arguments", "board", "companions", "start_copper"}));

  // The first expected line shows the settings as given, with -1 rounds and 0 continuations,
  // whereas the request carried the settled values.
  const std::string log = Log();
  for (const char* line : {"keep 2, -1 round(s), 0 continuation(s) per board, budget 5 min, rip-up 2/2/4",
                           "variants: one per agent, 5", "continuations per kept board: 3 for 5 agent(s)",
                           "running, round 1: 1 of 2 job(s) done, 1 running", "job 11 completed: 0 connection(s) left",
                           "finished: job 11, 0 connection(s) left, 1 hard finding(s) (rounds)"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  const std::lock_guard lock(mutex_);
  EXPECT_TRUE(progress_.finished);
  EXPECT_EQ(progress_.search_id, 9);
  EXPECT_EQ(progress_.best_job_id, 11);
  EXPECT_EQ(progress_.agents.size(), 5U);
  EXPECT_EQ(progress_.server, server.Server().Address());
}

// Each row holds the setting, the number of agents and the variants to be sent. Zero leaves the
// choice open: three agents give 3, and no agents still give 1. A setting of 4 wins over three
// agents.
TEST_F(ClusterSearch, VariantsFollowTheAgentsOnlyWhenTheSettingLeavesThemOpen) {
  for (const auto& [setting, agents, sent] : std::vector<std::tuple<int, int, int>>{{0, 3, 3}, {0, 0, 1}, {4, 3, 4}}) {
    SearchServer server({kFinished}, "{" + Agents(agents) + "}",
                        {{"/v1/jobs/11", R"({"result":{"copper":"c"}})"}});
    app::ClusterSettings cluster;
    cluster.variants = setting;
    cluster.continuations = 2;
    EXPECT_EQ(Run(server, cluster).error, "");
    const std::optional<json::Value> request = json::ParseDocument(server.Request(), nullptr);
    ASSERT_TRUE(request);
    EXPECT_EQ(json::IntegerField(*std::get<json::kObjectIndex>(request->data), "variants"), sent);
    // The rows send 3, 1 and 4, all different, so a line left in the log by an earlier row could
    // not change the result of a later one.
    EXPECT_EQ(Log().find("variants: one per agent, " + std::to_string(sent)) != std::string::npos, setting == 0);
  }
}

// Acceptance takes both status 201 and a search_id: the first row lacks the status, the last lacks
// the id. The middle row shows a control byte from the server written out as the four characters
// \x1B.
TEST_F(ClusterSearch, TheServersRefusalsEndTheRoute) {
  struct Row {
    int status;
    std::string body;
    std::string error;
  };
  for (const Row& row : std::vector<Row>{{200, R"({"search_id":9})", R"(the server refused the search: {"search_id":9})"},
                                         {400, "BAD_SEARCH\x1b", "the server refused the search: BAD_SEARCH\\x1B"},
                                         {201, R"({"id":9})", "no search id in the server's answer"}}) {
    SearchServer server({kFinished}, "{}", {});
    server.posted = [&](const Asked&) { return Reply(row.status, row.body); };
    const ClusterOutcome outcome = Run(server, Fixed());
    EXPECT_EQ(outcome.error, row.error);
    // Released at the end of the iteration; held longer, it would block the next run when that
    // updates the progress.
    const std::lock_guard lock(mutex_);
    EXPECT_EQ(progress_.error, row.error);
    EXPECT_TRUE(progress_.finished);
  }

  // Calls RunClusterSearch directly because Run builds its own arguments, and this case needs a
  // value that is not a number. The arguments must be checked before the first request, so the
  // server has seen none.
  SearchServer untouched({kFinished}, "{}", {});
  const ClusterOutcome outcome =
      RunClusterSearch(board_, {"--passes", "many"}, Fixed(untouched.Server().Address()), mutex_,
                       progress_, cancel_, {}, {}, options_);
  EXPECT_TRUE(outcome.error.starts_with("the routing settings cannot be sent as they are: ")) << outcome.error;
  EXPECT_TRUE(untouched.Server().Requests().empty());
}

// The jobs' errors are e1, e2 and e1 again; the message keeps the order of the jobs and drops the
// repeat.
TEST_F(ClusterSearch, ASearchWithoutABestBoardNamesEachJobErrorOnce) {
  SearchServer server({R"({"state":"finished","stop_reason":"no_result","best":{}})"},
                      R"({"jobs":[{"search_id":9,"job_id":12,"state":"failed"},{"search_id":9,"job_id":13,"state":"failed"},)"
                      R"({"search_id":9,"job_id":14,"state":"cancelled"}]})",
                      {{"/v1/jobs/12", R"({"result":{"error":"e1"}})"},
                       {"/v1/jobs/13", R"({"result":{"error":"e2"}})"},
                       {"/v1/jobs/14", R"({"result":{"error":"e1"}})"}});
  const ClusterOutcome outcome = Run(server, Fixed());
  EXPECT_EQ(outcome.error, "the search kept no board (no_result); e1; e2");
  EXPECT_EQ(outcome.stop_reason, "no_result");

  // Job 11 has no result here, so there is no copper to return, yet the outcome still names the
  // best job and the stop reason.
  SearchServer no_copper({kFinished}, "{}", {{"/v1/jobs/11", R"({"state":"completed"})"}});
  const ClusterOutcome unread = Run(no_copper, Fixed());
  EXPECT_EQ(unread.error, "the best job's copper could not be read from the server");
  EXPECT_EQ(unread.best_job_id, 11);
  EXPECT_EQ(unread.stop_reason, "rounds");
}

// The search keeps reporting running after the stop, so the wait has to run out, past 120000 ms on
// the fake clock. Then the unfinished jobs 20 and 21 are cancelled; 22 is already completed and 23
// belongs to search 8.
TEST_F(ClusterSearch, AStopWaitsForTheAgentsThenCancelsTheSearchsJobs) {
  SearchServer server({R"({"state":"running","round":1,"jobs_total":3})"},
                      R"({"jobs":[{"search_id":9,"job_id":20,"state":"queued"},{"search_id":9,"job_id":21,"state":"running"},)"
                      R"({"search_id":9,"job_id":22,"state":"completed"},{"search_id":8,"job_id":23,"state":"running"}]})",
                      {});
  cancel_ = true;  // raised before the search was accepted: it takes effect at the first poll
  const std::int64_t started = clock_.now_ms.load();
  const ClusterOutcome outcome = Run(server, Fixed());
  EXPECT_EQ(outcome.error, "stopped; the search's jobs were cancelled on the server");
  EXPECT_EQ(server.Server().Count("POST", "/v1/searches/9/stop"), 1U);
  EXPECT_EQ(server.Server().Count("POST", "/v1/jobs/20/cancel"), 1U);
  EXPECT_EQ(server.Server().Count("POST", "/v1/jobs/21/cancel"), 1U);
  EXPECT_EQ(server.Server().Count("POST", "/v1/jobs/22/cancel"), 0U);
  EXPECT_EQ(server.Server().Count("POST", "/v1/jobs/23/cancel"), 0U);
  EXPECT_GT(clock_.now_ms.load() - started, 120000);
  EXPECT_NE(Log().find("stopping: the agents finish with the boards they have"), std::string::npos);
}

// Destroys the server during the watch, from inside a pause. The unique_ptr allows that before the
// test ends, and the address is copied into the settings beforehand.
TEST_F(ClusterSearch, AServerThatStopsAnsweringEndsTheRoute) {
  auto server = std::make_unique<SearchServer>(std::vector<std::string>{R"({"state":"running"})"}, "{}",
                                               std::map<std::string, std::string>{});
  int pauses = 0;
  // The replacement still moves the fake clock on; otherwise a limit measured on that clock would
  // never be reached.
  options_.pause = [&](std::int64_t ms) {
    clock_.now_ms += ms;
    if (++pauses == 2) server.reset();
  };
  app::ClusterSettings cluster = Fixed();
  cluster.server = server->Server().Address();
  const ClusterOutcome outcome = RunClusterSearch(board_, ClusterArgumentsFor(app::ProductSettings{}, {}, {}), cluster,
                                                  mutex_, progress_, cancel_, {}, {}, options_);
  EXPECT_EQ(outcome.error, "the cluster server stopped answering");
}

// The real server: a private host with its local agent, the command-line
// program, on 127.0.0.1.
TEST_F(ClusterSearch, ASearchOnARealServerReturnsItsBestBoard) {
  ClusterHost host;
  ClusterHostSettings settings;
  // Port 0 asks the system for a free port, which avoids a clash with other programs; the port
  // obtained is read from listen_port after Start.
  settings.http_port = 0;
  settings.discovery_port = 0;
  settings.state_dir = scratch_.path / "host";
  settings.private_host = true;
  settings.take_installed = false;
  settings.agent_program = QUORVEL_CLI_PROGRAM;
  settings.agent_jobs = 1;
  settings.agent_benchmark = false;
  settings.heartbeat_ms = 200;
  std::string error;
  ASSERT_TRUE(host.Start(settings, error)) << error;
  ASSERT_GT(host.local_agent_count, 0U) << host.LocalAgentsNote();
  app::ClusterSettings cluster = Fixed();
  cluster.keep = 1;
  cluster.rounds = 1;
  cluster.server = "127.0.0.1:" + std::to_string(host.listen_port);
  // Fresh options leave out the fixture's fake clock and pause, since the agent is a separate
  // program that needs real time to work.
  ClusterSearchOptions options;
  options.reach = ClusterReach{host.ClusterToken(), {}, net::test::UnusedUdpPort(), 100};
  options.poll_ms = 100;
  const ClusterOutcome outcome = RunClusterSearch(board_, ClusterArgumentsFor(app::ProductSettings{}, {}, {}), cluster,
                                                  mutex_, progress_, cancel_, {}, {}, options);
  // Stops the host before the assertions, since a failed ASSERT leaves the function at once.
  host.Stop();
  ASSERT_EQ(outcome.error, "");
  EXPECT_FALSE(outcome.copper.empty());
  EXPECT_GT(outcome.best_job_id, 0);
}

}  // namespace
}  // namespace router::cluster
