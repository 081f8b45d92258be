// The cluster server verb under load on 127.0.0.1: `quorvel_cli --serve`
// as a real process with four `quorvel_cli --server` agents, and probe
// jobs submitted through the cluster client with the server's token (read
// from the pairing file in its state folder). Each scenario hurts the
// cluster once, half way:
// - 1000 jobs; one agent is killed with SIGKILL and started again on its
//   own state folder; its job goes back to the queue when the lease runs out;
// - 200 jobs of one attempt each; the agents reach the server through a
//   relay that holds their results back, every agent that kept a result on
//   disk is killed, then started again;
// - 40 jobs of one attempt and one second each; the server is stopped
//   (SIGSTOP) for 3 s, longer than its 2 s lease, and continued;
// - 200 jobs of one attempt each; the relay loses every 10th answer that
//   hands out a job.
//
// One markdown table, a row per scenario: jobs per second from the first
// submission to the last end, the 50th and 99th percentile of
// queue-to-result latency (the server's own created and updated times of
// each job), this client's requests per second, the processes killed, the
// jobs lost (not completed) and the jobs completed more than once (counted
// in the server's log). The last two must be 0.
//   cluster_serve_bench
// QUORVEL_KEEP_SERVE_BENCH keeps the state folders.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster/client/client_token.h"
#include "cluster/client/cluster_client.h"
#include "cluster/pairing/pairing_file.h"
#include "core/json.h"
#include "net/child_process.h"
#include "net/http_client.h"
#include "net/http_server.h"
#include "net/temporary_folder.h"

namespace router {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kJobs = 1000;
constexpr int kAgents = 4;
constexpr const char* kProbe = R"({"duration_ms":5,"steps":1})";

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The port of the server's listening line, once it is printed.
std::uint16_t WaitForPort(const fs::path& output, const net::ChildProcess& server) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && server.Running()) {
    const std::string printed = ReadText(output);
    const std::size_t at = printed.find("[Server] listening on ");
    const std::size_t end = at == std::string::npos ? at : printed.find(", state in ", at);
    if (end != std::string::npos) {
      const std::size_t colon = printed.rfind(':', end);
      return static_cast<std::uint16_t>(std::stoi(printed.substr(colon + 1, end - colon - 1)));
    }
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

bool StartAgent(net::ChildProcess& agent, const fs::path& root, int index, std::uint16_t port,
                const std::string& token) {
  const fs::path state = root / ("agent-" + std::to_string(index));
  std::string error;
  const bool started = agent.Start(QUORVEL_CLI_PROGRAM,
                                   {"--server", "127.0.0.1:" + std::to_string(port), "--state-dir", state.string(),
                                    "--listen", "127.0.0.1:0", "--no-benchmark", "--beacon-port", "0", "--jobs", "1",
                                    "--no-internet-updates"},
                                   root / ("agent-" + std::to_string(index) + ".txt"), &error,
                                   {{std::string(cluster::kTokenVariable), token}});
  if (!started) std::cerr << error << '\n';
  return started;
}

std::optional<std::int64_t> Member(const json::Value& value, std::string_view key) {
  if (value.Index() != json::kObjectIndex) return std::nullopt;
  const auto& members = std::get<json::kObjectIndex>(value.data);
  return members ? json::IntegerField(*members, key) : std::nullopt;
}

// The jobs of the status document that ended (completed, failed or
// cancelled); nothing without an answer.
std::optional<std::int64_t> EndedJobs(const cluster::ClusterClient& client, std::atomic<std::int64_t>& calls) {
  ++calls;
  const net::HttpResult answer = client.Call("GET", "/v1/status", "", "application/json", 30000);
  if (!answer.ok || answer.status != 200) return std::nullopt;
  const std::optional<json::Value> status = json::ParseDocument(answer.body, nullptr);
  if (!status || status->Index() != json::kObjectIndex) return std::nullopt;
  const auto& members = std::get<json::kObjectIndex>(status->data);
  if (!members) return std::nullopt;
  for (const auto& [key, value] : *members) {
    if (key == "job_counts") {
      return Member(value, "completed").value_or(0) + Member(value, "failed").value_or(0) +
             Member(value, "cancelled").value_or(0);
    }
  }
  return std::nullopt;
}

// Jobs whose completion the server logged more than once.
int DuplicateCompletions(const std::string& log) {
  std::map<std::string, int> completions;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("[Server] Job ");
    const std::size_t by = line.find(" completed by Agent ");
    if (at != std::string::npos && by != std::string::npos && by > at) ++completions[line.substr(at + 13, by - at - 13)];
  }
  return static_cast<int>(std::count_if(completions.begin(), completions.end(),
                                        [](const auto& entry) { return entry.second > 1; }));
}

double Percentile(std::vector<std::int64_t> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5);
  return static_cast<double>(values[std::min(index, values.size() - 1)]);
}

// The ways the bench hurts the cluster, one table row each.
enum class Scenario {
  AgentKilledMidway,          // one agent SIGKILLed and started again at half way
  KilledHoldingAResult,       // agents SIGKILLed between writing a result and delivering it
  PausedServer,               // the server SIGSTOPped past the lease, then SIGCONT
  LostAcquireAnswers,         // every 10th answer that hands out a job lost on the way
};

struct ScenarioPlan {
  Scenario scenario;
  const char* what;
  int jobs;
  bool last_attempt;  // --max-attempts 1: an attempt lost is a job lost
  bool through_proxy;
  const char* probe;  // the payload of every job
};

constexpr ScenarioPlan kScenarios[] = {
    {Scenario::AgentKilledMidway, "one agent killed and restarted", kJobs, false, false, kProbe},
    {Scenario::KilledHoldingAResult, "agents killed between the pending write and the registration", 200, true, true,
     kProbe},
    // Jobs of a second, so that the pause finds every agent busy.
    {Scenario::PausedServer, "server paused 3 s (SIGSTOP past the 2 s lease, SIGCONT)", 40, true, false,
     R"({"duration_ms":1000,"steps":10})"},
    {Scenario::LostAcquireAnswers, "every 10th job answer of an acquire lost", 200, true, true, kProbe},
};

// A relay between the agents and the server that can hold results back
// (answering 503 once let go, never passing them on) and lose answers of
// work requests that hand out a job (passed on unsigned, which a worker
// takes for no answer at all), as a link that goes quiet would.
class Relay {
 public:
  explicit Relay(std::uint16_t server_port)
      : server_{"127.0.0.1", server_port},
        http_([this](const net::HttpRequest& request) { return Forward(request); }) {
    std::string error;
    if (!http_.Start({"127.0.0.1", 0}, &error)) std::cerr << "relay: " << error << '\n';
  }
  ~Relay() {
    hold_results.store(false);
    http_.Stop();
  }
  [[nodiscard]] std::uint16_t Port() const { return http_.Port(); }

  std::atomic<bool> hold_results{false};
  std::atomic<int> results_held{0};
  std::atomic<int> lose_every{0};  // 0: none lost
  std::atomic<int> answers_lost{0};

 private:
  static std::string Header(const net::HttpHeaders& headers, const std::string& name) {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }

  net::HttpResponse Forward(const net::HttpRequest& request) {
    if (hold_results.load() && request.path.ends_with("/result")) {
      ++results_held;
      while (hold_results.load()) std::this_thread::sleep_for(5ms);
      return net::HttpResponse{503, "application/json", R"({"error":"HELD"})", {}};
    }
    net::HeaderLines headers;
    const std::string auth = Header(request.headers, "x-quorvel-auth");
    if (!auth.empty()) headers.emplace_back("X-Quorvel-Auth", auth);
    const std::string target = request.query.empty() ? request.path : request.path + "?" + request.query;
    std::string content_type = Header(request.headers, "content-type");
    if (content_type.empty()) content_type = "application/json";
    const net::HttpResult answer =
        net::HttpCall(server_, request.method, target, request.body, content_type, 60000, headers);
    if (!answer.ok) return net::HttpResponse{502, "application/json", R"({"error":"RELAY"})", {}};
    net::HttpResponse response{answer.status, Header(answer.headers, "content-type"), answer.body, {}};
    if (response.content_type.empty()) response.content_type = "application/json";
    const int every = lose_every.load();
    const bool job_handed_out =
        request.path == "/v1/jobs/acquire" && answer.body.find(R"("type":"job")") != std::string::npos;
    if (every > 0 && job_handed_out && ++job_answers_ % every == 0) {
      ++answers_lost;
      return response;  // unsigned: the worker counts it as no answer
    }
    const std::string reply = Header(answer.headers, "x-quorvel-reply");
    if (!reply.empty()) response.headers.emplace_back("X-Quorvel-Reply", reply);
    return response;
  }

  net::Endpoint server_;
  std::atomic<int> job_answers_{0};
  net::HttpServer http_;
};

// The agents whose state folder holds a result kept for delivery.
std::vector<int> AgentsHoldingResults(const fs::path& root) {
  std::vector<int> holding;
  for (int k = 0; k < kAgents; ++k) {
    std::error_code error;
    for (fs::directory_iterator it(root / ("agent-" + std::to_string(k)) / "pending", error), end;
         !error && it != end; it.increment(error)) {
      if (it->path().extension() == ".json") {
        holding.push_back(k);
        break;
      }
    }
  }
  return holding;
}

struct Row {
  const ScenarioPlan* plan = nullptr;
  double jobs_per_s = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  double requests_per_s = 0;
  int killed = 0;
  int lost = 0;
  int duplicates = 0;
  bool ran = false;
};

// One run of the scenario on a fresh server and four agents.
Row RunScenario(const ScenarioPlan& plan, const fs::path& root, std::string& error) {
  Row row;
  row.plan = &plan;
  const fs::path server_dir = root / "server";
  net::ChildProcess server;
  const fs::path server_output = root / "server.txt";
  std::vector<std::string> arguments = {"--serve",          "127.0.0.1:0",        "--server-dir", server_dir.string(),
                                        "--discovery-port", "0",                  "--lease-ms",   "2000",
                                        "--heartbeat-ms",   "200",                "--offline-after-ms", "1000"};
  if (plan.last_attempt) {
    arguments.emplace_back("--max-attempts");
    arguments.emplace_back("1");
  }
  if (!server.Start(QUORVEL_CLI_PROGRAM, arguments, server_output, &error)) return row;
  const std::uint16_t port = WaitForPort(server_output, server);
  std::string pairing_error;
  const std::optional<cluster::PairingFile> pairing = cluster::LoadPairingFile(server_dir / "pairing.json", pairing_error);
  if (port == 0 || !pairing) {
    error = "the server did not start";
    return row;
  }
  const cluster::ClusterClient client({"127.0.0.1", port}, pairing->token);
  std::optional<Relay> relay;
  if (plan.through_proxy) relay.emplace(port);
  if (relay && plan.scenario == Scenario::LostAcquireAnswers) relay->lose_every.store(10);
  const std::uint16_t agents_port = relay ? relay->Port() : port;
  std::vector<std::unique_ptr<net::ChildProcess>> agents;
  for (int k = 0; k < kAgents; ++k) {
    agents.push_back(std::make_unique<net::ChildProcess>());
    if (!StartAgent(*agents.back(), root, k, agents_port, pairing->token)) error = "an agent did not start";
  }

  std::atomic<std::int64_t> calls{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::int64_t> jobs;
  for (int k = 0; k < plan.jobs; ++k) {
    ++calls;
    if (const auto id = client.SubmitJob("probe", plan.probe, "bench", 0, 0)) jobs.push_back(*id);
  }
  bool hurt = false;
  std::int64_t ended = 0;
  const auto deadline = std::chrono::steady_clock::now() + 600s;
  while (ended < plan.jobs && std::chrono::steady_clock::now() < deadline) {
    ended = EndedJobs(client, calls).value_or(ended);
    if (!hurt && ended >= plan.jobs / 2) {
      hurt = true;
      switch (plan.scenario) {
        case Scenario::AgentKilledMidway:
          agents[0]->Stop(5000);  // SIGKILL to its process group
          ++row.killed;
          if (!StartAgent(*agents[0], root, 0, agents_port, pairing->token)) error = "the agent did not restart";
          break;
        case Scenario::KilledHoldingAResult: {
          relay->hold_results.store(true);
          std::vector<int> holding;
          const auto wait_until = std::chrono::steady_clock::now() + 20s;
          while (std::chrono::steady_clock::now() < wait_until && relay->results_held.load() < kAgents) {
            std::this_thread::sleep_for(5ms);
          }
          holding = AgentsHoldingResults(root);
          for (const int k : holding) {
            agents[static_cast<std::size_t>(k)]->Stop(5000);
            ++row.killed;
          }
          relay->hold_results.store(false);
          for (const int k : holding) {
            if (!StartAgent(*agents[static_cast<std::size_t>(k)], root, k, agents_port, pairing->token)) {
              error = "an agent did not restart";
            }
          }
          break;
        }
        case Scenario::PausedServer:
          ::kill(static_cast<pid_t>(server.pid), SIGSTOP);
          std::this_thread::sleep_for(3s);
          ::kill(static_cast<pid_t>(server.pid), SIGCONT);
          break;
        case Scenario::LostAcquireAnswers:
          break;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::vector<std::int64_t> latencies;
  row.lost = plan.jobs - static_cast<int>(jobs.size());
  std::int64_t completed = 0;
  for (const std::int64_t id : jobs) {
    ++calls;
    const net::HttpResult record = client.Call("GET", cluster::JobPath(id), "", "application/json", 30000);
    const std::optional<cluster::JobView> view = cluster::JobViewFromRecord(record.body);
    const std::optional<json::Value> document = json::ParseDocument(record.body, nullptr);
    if (record.status != 200 || !view || view->state != "completed" || !document) {
      ++row.lost;
      continue;
    }
    ++completed;
    const auto created = Member(*document, "created_ms");
    const auto updated = Member(*document, "updated_ms");
    if (created && updated) latencies.push_back(*updated - *created);
  }
  for (auto& agent : agents) agent->Stop(5000);
  relay.reset();
  // A clean stop, so that its log is whole before it is counted.
  ::kill(static_cast<pid_t>(server.pid), SIGINT);
  const auto stop_deadline = std::chrono::steady_clock::now() + 10s;
  while (server.Running() && std::chrono::steady_clock::now() < stop_deadline) std::this_thread::sleep_for(10ms);
  server.Stop(5000);
  row.duplicates = DuplicateCompletions(ReadText(server_dir / "server.log"));
  row.jobs_per_s = static_cast<double>(completed) / seconds;
  row.p50_ms = Percentile(latencies, 0.5);
  row.p99_ms = Percentile(latencies, 0.99);
  row.requests_per_s = static_cast<double>(calls.load()) / seconds;
  row.ran = true;
  return row;
}

void BM_ServeProbes(benchmark::State& state) {
  std::string error;
  const std::optional<fs::path> made = net::MakeTemporaryFolder("quorvel-serve-bench-", &error);
  if (!made) {
    state.SkipWithError(error.c_str());
    return;
  }
  const fs::path base = *made;
  for (auto _ : state) {
    std::vector<Row> rows;
    int index = 0;
    for (const ScenarioPlan& plan : kScenarios) {
      const fs::path root = base / ("scenario-" + std::to_string(++index));
      fs::create_directories(root);
      rows.push_back(RunScenario(plan, root, error));
      if (!rows.back().ran) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
    int lost = 0;
    int duplicates = 0;
    std::cout << "\n| scenario | agents | jobs | max attempts | jobs/s | p50 queue-to-result ms "
                 "| p99 queue-to-result ms | client requests/s | processes killed | jobs lost | duplicate completions |\n"
              << "|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const Row& row : rows) {
      lost += row.lost;
      duplicates += row.duplicates;
      std::cout << "| " << row.plan->what << " | " << kAgents << " | " << row.plan->jobs << " | "
                << (row.plan->last_attempt ? "1" : "5") << " | " << row.jobs_per_s << " | " << row.p50_ms << " | "
                << row.p99_ms << " | " << row.requests_per_s << " | " << row.killed << " | " << row.lost << " | "
                << row.duplicates << " |\n";
    }
    std::cout << '\n';
    state.counters["lost"] = lost;
    state.counters["duplicates"] = duplicates;
  }
  if (std::getenv("QUORVEL_KEEP_SERVE_BENCH") == nullptr) {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  } else {
    std::cout << "kept " << base << '\n';
  }
}
BENCHMARK(BM_ServeProbes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace router
