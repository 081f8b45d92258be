// The cluster server verb under load on 127.0.0.1: `quorvel_cli --serve`
// as a real process with four `quorvel_cli --server` agents, and 1000
// probe jobs submitted through the cluster client with the server's token
// (read from the pairing file in its state folder). Midway one agent is
// killed with SIGKILL and started again on its own state folder; its job
// goes back to the queue when the lease runs out.
//
// One markdown table: jobs per second from the first submission to the last
// completion, the 50th and 99th percentile of queue-to-result latency
// (the server's own created and updated times of each job), this client's
// requests per second, the agents killed, the jobs lost (not completed) and
// the jobs completed more than once (counted in the server's log). The last
// two must be 0.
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

// The completed count of the status document; nothing without an answer.
std::optional<std::int64_t> CompletedJobs(const cluster::ClusterClient& client, std::atomic<std::int64_t>& calls) {
  ++calls;
  const net::HttpResult answer = client.Call("GET", "/v1/status", "", "application/json", 30000);
  if (!answer.ok || answer.status != 200) return std::nullopt;
  const std::optional<json::Value> status = json::ParseDocument(answer.body, nullptr);
  if (!status || status->Index() != json::kObjectIndex) return std::nullopt;
  const auto& members = std::get<json::kObjectIndex>(status->data);
  if (!members) return std::nullopt;
  for (const auto& [key, value] : *members) {
    if (key == "job_counts") return Member(value, "completed").value_or(0);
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

void BM_ServeProbes(benchmark::State& state) {
  std::string error;
  const std::optional<fs::path> made = net::MakeTemporaryFolder("quorvel-serve-bench-", &error);
  if (!made) {
    state.SkipWithError(error.c_str());
    return;
  }
  const fs::path root = *made;
  const fs::path server_dir = root / "server";
  for (auto _ : state) {
    net::ChildProcess server;
    const fs::path server_output = root / "server.txt";
    if (!server.Start(QUORVEL_CLI_PROGRAM,
                      {"--serve", "127.0.0.1:0", "--server-dir", server_dir.string(), "--discovery-port", "0",
                       "--lease-ms", "2000", "--heartbeat-ms", "200", "--offline-after-ms", "1000"},
                      server_output, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    const std::uint16_t port = WaitForPort(server_output, server);
    std::string pairing_error;
    const std::optional<cluster::PairingFile> pairing =
        cluster::LoadPairingFile(server_dir / "pairing.json", pairing_error);
    if (port == 0 || !pairing) {
      state.SkipWithError("the server did not start");
      break;
    }
    const cluster::ClusterClient client({"127.0.0.1", port}, pairing->token);
    std::vector<std::unique_ptr<net::ChildProcess>> agents;
    for (int k = 0; k < kAgents; ++k) {
      agents.push_back(std::make_unique<net::ChildProcess>());
      if (!StartAgent(*agents.back(), root, k, port, pairing->token)) state.SkipWithError("an agent did not start");
    }

    std::atomic<std::int64_t> calls{0};
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::int64_t> jobs;
    for (int k = 0; k < kJobs; ++k) {
      ++calls;
      if (const auto id = client.SubmitJob("probe", kProbe, "bench", 0, 0)) jobs.push_back(*id);
    }
    int killed = 0;
    std::int64_t completed = 0;
    const auto deadline = std::chrono::steady_clock::now() + 600s;
    while (completed < kJobs && std::chrono::steady_clock::now() < deadline) {
      completed = CompletedJobs(client, calls).value_or(completed);
      if (killed == 0 && completed >= kJobs / 2) {
        agents[0]->Stop(5000);  // SIGKILL to its process group
        ++killed;
        if (!StartAgent(*agents[0], root, 0, port, pairing->token)) state.SkipWithError("the agent did not restart");
      }
      std::this_thread::sleep_for(20ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::vector<std::int64_t> latencies;
    int lost = kJobs - static_cast<int>(jobs.size());
    for (const std::int64_t id : jobs) {
      ++calls;
      const net::HttpResult record = client.Call("GET", cluster::JobPath(id), "", "application/json", 30000);
      const std::optional<cluster::JobView> view = cluster::JobViewFromRecord(record.body);
      const std::optional<json::Value> document = json::ParseDocument(record.body, nullptr);
      if (record.status != 200 || !view || view->state != "completed" || !document) {
        ++lost;
        continue;
      }
      const auto created = Member(*document, "created_ms");
      const auto updated = Member(*document, "updated_ms");
      if (created && updated) latencies.push_back(*updated - *created);
    }
    for (auto& agent : agents) agent->Stop(5000);
    // A clean stop, so that its log is whole before it is counted.
    ::kill(static_cast<pid_t>(server.pid), SIGINT);
    const auto stop_deadline = std::chrono::steady_clock::now() + 10s;
    while (server.Running() && std::chrono::steady_clock::now() < stop_deadline) std::this_thread::sleep_for(10ms);
    server.Stop(5000);
    const int duplicates = DuplicateCompletions(ReadText(server_dir / "server.log"));

    state.counters["jobs_per_s"] = static_cast<double>(completed) / seconds;
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
    state.counters["lost"] = lost;
    state.counters["duplicates"] = duplicates;
    std::cout << "\n| agents | jobs | jobs/s | p50 queue-to-result ms | p99 queue-to-result ms | client requests/s "
                 "| agents killed | jobs lost | duplicate completions |\n"
              << "|---|---|---|---|---|---|---|---|---|\n"
              << "| " << kAgents << " | " << kJobs << " | " << static_cast<double>(completed) / seconds << " | "
              << Percentile(latencies, 0.5) << " | " << Percentile(latencies, 0.99) << " | "
              << static_cast<double>(calls.load()) / seconds << " | " << killed << " | " << lost << " | "
              << duplicates << " |\n\n";
  }
  if (std::getenv("QUORVEL_KEEP_SERVE_BENCH") == nullptr) {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  } else {
    std::cout << "kept " << root << '\n';
  }
}
BENCHMARK(BM_ServeProbes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace router
