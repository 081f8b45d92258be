// A combined route whose rip-up transactions go through a real cluster
// server process to two agent processes made with the agent's executors:
// the agents answer every transaction job with an outcome, and the routed
// copy is byte for byte the one the route makes alone, under the built-in
// configuration and under one of the route's own.

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "../client/client_test_support.h"
#include "../server/server_process_role.h"
#include "app/settings/app_config.h"
#include "cluster/client/client_token.h"
#include "cluster/jobs/agent_executors.h"
#include "cluster/runners/board_verbs.h"
#include "net/child_process.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

using namespace std::chrono_literals;

// Run only by the route test, in a process of its own: an agent with the
// agent's executors, working for the server until it is killed.
TEST(AgentRole, DISABLED_AnswersJobsUntilKilled) {
  const char* state = std::getenv("QUORVEL_TEST_AGENT_STATE");
  const char* port = std::getenv("QUORVEL_TEST_AGENT_SERVER_PORT");
  const char* token = std::getenv("QUORVEL_CLUSTER_TOKEN");
  if (state == nullptr || port == nullptr || token == nullptr) GTEST_SKIP() << "started only by the route test";
  WorkerSettings settings;
  settings.server = {"127.0.0.1", static_cast<std::uint16_t>(std::atoi(port))};
  settings.state_dir = state;
  settings.cluster_token = token;
  settings.threads = 1;
  settings.log_sink = [](const std::string&) {};
  Worker worker(settings, AgentExecutors());
  static_cast<void>(worker.Run());
}

// The route's way to the server: every request passes through unchanged,
// but a look at a job waits until an agent has taken it from the queue, so
// that the route never answers a transaction itself however the agents'
// polls fall.
class TakenJobsRelay {
 public:
  explicit TakenJobsRelay(const ClusterClient& server)
      : relay_([server](net::Socket& socket, int, const std::atomic<bool>& stopping) {
          const std::optional<net::Message> request = test::ReadRequest(socket);
          if (!request) return;
          const std::optional<net::RequestLine> line = net::ParseRequestLine(request->start_line);
          if (line && line->method == "GET" && line->path.starts_with("/v1/jobs/")) {
            const std::int64_t job = std::atoll(line->path.substr(9).c_str());
            const auto give_up = std::chrono::steady_clock::now() + 60s;
            while (!stopping.load() && std::chrono::steady_clock::now() < give_up &&
                   server.JobState(job).value_or(JobView{}).state == "queued") {
              std::this_thread::sleep_for(10ms);
            }
          }
          test::PassBack(socket, test::Forward(*request, server.server.port));
        }) {}

  [[nodiscard]] net::Endpoint Endpoint() const { return relay_.Endpoint(); }

 private:
  test::RawServer relay_;
};

class AgentTransactions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(std::filesystem::path(QUORVEL_TEST_DATA) / "one_net_across_eight_that_cross_it.kicad_pcb",
                               board_);
  }

  // The combined route of the board in this process, as the program runs
  // it; its exit code, its copy in `copy`.
  int Route(const std::filesystem::path& copy, std::vector<std::string> more) {
    std::vector<std::string> words = {"--route-combined",    board_.string(), "--source", board_.string(),
                                      "--rip-up-completion", "--no-route-layer", "B.Cu", "--output",
                                      copy.string()};
    words.insert(words.end(), more.begin(), more.end());
    const app::CliWords view(words.begin(), words.end());
    const app::BoardCliOptions options = app::ParseBoardCommand(view, app::CurrentAppConfig().routing);
    std::ostringstream out, err;
    const int code = static_cast<int>(RunBoardVerbs(options, out, err));
    err_ = err.str();
    return code;
  }

  net::test::ScratchFolder scratch_;
  std::filesystem::path board_ = scratch_.path / "crossed.kicad_pcb";
  std::string err_;
};

TEST_F(AgentTransactions, TwoAgentsThroughAServerAnswerEveryTransactionAndTheCopyIsTheRouteAlone) {
  const std::filesystem::path alone = scratch_.path / "alone.kicad_pcb";
  const int alone_code = Route(alone, {});
  ASSERT_EQ(alone_code, 5) << err_;

  test::ServedClient served;
  ASSERT_NO_FATAL_FAILURE(served.Start());
  // The route finds the server's token as any client does.
  ASSERT_EQ(::setenv(std::string(kTokenVariable).c_str(), served.process.token.c_str(), 1), 0);
  std::vector<net::ChildProcess> agents(2);
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const std::filesystem::path state = served.scratch.path / ("agent" + std::to_string(i));
    std::string error;
    ASSERT_TRUE(agents[i].Start(
        net::ExecutablePath(), {"--gtest_filter=AgentRole.DISABLED_AnswersJobsUntilKilled", "--gtest_also_run_disabled_tests"},
        served.scratch.path / ("agent" + std::to_string(i) + ".log"), &error,
        {{"QUORVEL_TEST_AGENT_STATE", state.string()},
         {"QUORVEL_TEST_AGENT_SERVER_PORT", std::to_string(served.process.port)},
         {std::string(kTokenVariable), served.process.token}}))
        << error;
  }
  TakenJobsRelay relay(served.client);

  const std::filesystem::path helped = scratch_.path / "helped.kicad_pcb";
  const int helped_code = Route(helped, {"--cluster-server", relay.Endpoint().Str()});
  EXPECT_EQ(helped_code, alone_code) << err_;
  EXPECT_EQ(net::test::ReadText(helped), net::test::ReadText(alone));

  // A configuration of the route's own travels with its jobs: the agents,
  // which have none, answer under it rather than refusing.
  const app::AppConfig built_in = app::CurrentAppConfig();
  app::AppConfig own = built_in;
  std::string error;
  ASSERT_TRUE(app::AppConfigFromText("version: 1\nrouting:\n  clearance_mm: 0.2\n  trace_width_mm: 0.2\n", own, error))
      << error;
  app::SetAppConfig(own);
  const std::filesystem::path own_alone = scratch_.path / "own-alone.kicad_pcb";
  const int own_alone_code = Route(own_alone, {});
  const std::filesystem::path own_helped = scratch_.path / "own-helped.kicad_pcb";
  const int own_helped_code = Route(own_helped, {"--cluster-server", relay.Endpoint().Str()});
  app::SetAppConfig(built_in);
  for (net::ChildProcess& agent : agents) agent.Stop(10000);
  ::unsetenv(std::string(kTokenVariable).c_str());
  EXPECT_EQ(own_helped_code, own_alone_code) << err_;
  EXPECT_EQ(net::test::ReadText(own_helped), net::test::ReadText(own_alone));

  // Every transaction went out as a job and came back from an agent as an
  // outcome: none was refused for its settings or its board.
  const std::int64_t jobs = test::JobsOnServer(served.client);
  EXPECT_GE(jobs, 16);
  for (std::int64_t id = 1; id <= jobs; ++id) {
    const std::optional<JobView> view = served.client.JobState(id);
    ASSERT_TRUE(view.has_value()) << id;
    ASSERT_EQ(view->state, "completed") << id << ": " << view->error;
    ASSERT_EQ(view->result.Index(), json::kObjectIndex) << id;
    const std::string answer =
        json::TextField(*std::get<json::kObjectIndex>(view->result.data), "answer").value_or("");
    EXPECT_TRUE(answer.starts_with("router-rip-up-outcome 1\n")) << id << ": " << answer.substr(0, 120);
  }
}

}  // namespace
}  // namespace router::cluster
