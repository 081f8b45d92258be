// KiCad demo boards (pic_programmer, interf_u, StickHub, kit-dev) through
// `--route-combined --rip-up-completion` with their rip-up transactions
// handed to others: alone, to 1, 2 and 4 folder workers (`quorvel_cli
// --cluster-worker` processes on one shared job folder), and through a
// cluster server on 127.0.0.1 with 4 agents made with the agent's
// executors. Two more roads stand for machines of their own on this one:
// the route alone on processors 0-3, and on those with 3 folder workers on
// 4-7, 8-11 and 12-15, so that helpers add processors instead of taking
// the route's (they need 16 processors and `taskset`). Each board is
// stripped of its copper by the KiCad judge's strip script first. One
// markdown table: the route's exit
// code and wall seconds, the transactions answered by the workers and here,
// and whether the copy is byte for byte the one of the route alone. A
// round of one transaction the rip-up stage answers itself, so a board
// whose rounds all hold one shows none handed out.
//
// The route and the folder workers run as `quorvel_cli` processes; the
// server and its agents run on threads of this process.
//   cluster_rip_up_bench --benchmark_filter='interf_u|StickHub'
// QUORVEL_KEEP_DEMO_ROUTING keeps the written boards and job folders.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cluster/client/client_token.h"
#include "cluster/client/cluster_client.h"
#include "cluster/jobs/agent_executors.h"
#include "cluster/protocol/cluster_mac.h"
#include "cluster/server/cluster_server.h"
#include "cluster/worker/worker.h"
#include "core/json.h"
#include "demo_bench_support.h"
#include "net/child_process.h"
#include "net/http_server.h"

namespace router {
namespace {

namespace fs = std::filesystem;

constexpr bench::DemoBoard kBoards[] = {{"pic_programmer", "pic_programmer"},
                                        {"interf_u", "interf_u"},
                                        {"stickhub", "StickHub"},
                                        {"kit-dev-coldfire-xilinx_5213", "kit-dev-coldfire-xilinx_5213"}};

// How the transactions are handed out: nobody, N folder workers, or a
// server with N agents.
struct Road {
  const char* name;
  bool server = false;
  int workers = 0;
  bool pinned = false;  // the route on processors 0-3, worker i on 4(i+1) to 4(i+1)+3
};
constexpr Road kRoads[] = {{"alone"},
                           {"folder 1", false, 1},
                           {"folder 2", false, 2},
                           {"folder 4", false, 4},
                           {"server 4", true, 4},
                           {"alone on 4", false, 0, true},
                           {"folder 3 on 4 each", false, 3, true}};

// The pinned road with `workers` folder workers.
const Road& PinnedRoad(int workers) {
  for (const Road& road : kRoads) {
    if (road.pinned && road.workers == workers) return road;
  }
  std::abort();
}

constexpr int kPinnedProcessors = 4;
const fs::path kTaskset = "/usr/bin/taskset";

// The processors of a pinned route (0) or of its worker i (1 on).
std::string ProcessorList(int machine) {
  const int first = machine * kPinnedProcessors;
  return std::to_string(first) + "-" + std::to_string(first + kPinnedProcessors - 1);
}

// Why the pinned roads cannot run here, or nothing.
std::optional<std::string> PinnedRefusal(const Road& road) {
  const unsigned needed = static_cast<unsigned>(kPinnedProcessors * (road.workers + 1));
  if (std::thread::hardware_concurrency() < needed) {
    return "needs " + std::to_string(needed) + " processors, this machine has " +
           std::to_string(std::thread::hardware_concurrency());
  }
  std::error_code ignored;
  if (!fs::exists(kTaskset, ignored)) return "needs " + kTaskset.string();
  return std::nullopt;
}

// The program and words that start `words` of quorvel_cli, on the
// processors of `machine` when pinned.
std::pair<fs::path, std::vector<std::string>> Command(std::vector<std::string> words, bool pinned, int machine) {
  if (!pinned) return {QUORVEL_CLI_PROGRAM, std::move(words)};
  words.insert(words.begin(), {"-c", ProcessorList(machine), QUORVEL_CLI_PROGRAM});
  return {kTaskset, std::move(words)};
}

struct Run {
  std::string failure;
  int exit_code = -1;
  double wall_s = 0;
  std::int64_t remote = 0;  // answered by workers or agents
  std::int64_t total = 0;   // transactions handed out (folder: result files; server: jobs)
  fs::path copy;
};

fs::path ScratchFolder() { return bench::DemoScratchFolder("quorvel-cluster-rip-up-"); }

std::map<std::string, Run>& Runs() {
  static std::map<std::string, Run> runs;
  return runs;
}

std::string RunName(const bench::DemoBoard& demo, const Road& road) {
  return std::string(demo.name) + " " + road.name;
}

std::string Slug(const Road& road) {
  std::string slug = road.name;
  for (char& c : slug) c = c == ' ' ? '-' : c;
  return slug;
}

// The route as a user types it, a `quorvel_cli` process of its own,
// timed; its exit code. Its lines go to `log`.
int Route(const fs::path& stripped, const fs::path& copy, const std::vector<std::string>& more, const fs::path& log,
          double& wall_s, const net::EnvironmentAdditions& environment = {}, bool pinned = false) {
  std::vector<std::string> words = {"--here",   "--route-combined", stripped.string(),      "--source",
                                    stripped.string(), "--output",  copy.string(), "--rip-up-completion"};
  words.insert(words.end(), more.begin(), more.end());
  const auto [program, arguments] = Command(std::move(words), pinned, 0);
  const auto started = std::chrono::steady_clock::now();
  const int code = net::RunProcess(program, arguments, log, nullptr, environment);
  wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return code;
}

std::int64_t CountOf(const std::string& text, const std::string& what) {
  std::int64_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

Run FolderRun(const fs::path& stripped, const fs::path& copy, const std::string& tag, int workers, bool pinned) {
  Run run;
  const fs::path jobs = ScratchFolder() / (tag + "-jobs");
  std::vector<net::ChildProcess> children(static_cast<std::size_t>(workers));
  for (int i = 0; i < workers; ++i) {
    std::string error;
    // Idle long enough to outlast the stages before the rip-up; killed
    // when the route has ended.
    const auto [program, arguments] = Command(
        {"--cluster-worker", jobs.string(), "--source", stripped.string(), "--cluster-idle", "3600"}, pinned, i + 1);
    if (!children[static_cast<std::size_t>(i)].Start(
            program, arguments, ScratchFolder() / (tag + "-worker" + std::to_string(i) + ".txt"), &error)) {
      run.failure = "no folder worker: " + error;
      return run;
    }
  }
  const fs::path log = ScratchFolder() / (tag + "-route.txt");
  if (workers == 0) {
    run.exit_code = Route(stripped, copy, {}, log, run.wall_s, {}, pinned);
  } else {
    run.exit_code = Route(stripped, copy, {"--cluster-dir", jobs.string()}, log, run.wall_s, {}, pinned);
  }
  for (net::ChildProcess& child : children) child.Stop(10000);
  for (int i = 0; i < workers; ++i) {
    std::ifstream log(ScratchFolder() / (tag + "-worker" + std::to_string(i) + ".txt"));
    const std::string text{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
    run.remote += CountOf(text, " done\n");
  }
  std::error_code ignored;
  if (fs::is_directory(jobs / "results", ignored)) {
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(jobs / "results")) ++run.total;
  }
  return run;
}

// The server's job counts by state.
std::map<std::string, std::int64_t> JobCounts(const cluster::ClusterClient& client) {
  std::map<std::string, std::int64_t> counts;
  const net::HttpResult status = client.Call("GET", "/v1/status", "", "application/json", 30000);
  const std::optional<json::Value> document = json::ParseDocument(status.body, nullptr);
  if (!status.ok || !document || document->Index() != json::kObjectIndex) return counts;
  const json::Value* found = json::Find(*std::get<json::kObjectIndex>(document->data), "job_counts");
  if (found == nullptr || found->Index() != json::kObjectIndex) return counts;
  for (const auto& [state, count] : *std::get<json::kObjectIndex>(found->data)) {
    if (count.Index() == json::kIntegerIndex) counts[state] = std::get<json::kIntegerIndex>(count.data);
  }
  return counts;
}

Run ServerRun(const fs::path& stripped, const fs::path& copy, const std::string& tag, int agents) {
  Run run;
  cluster::ServerSettings settings;
  settings.heartbeat_interval_ms = 50;
  settings.cluster_token = cluster::NewClusterToken();
  cluster::ClusterServer server(settings, nullptr, [](const std::string&) {});
  const std::string token = server.ClusterToken();
  net::HttpServer http([&](const net::HttpRequest& request) { return server.Handle(request, cluster::WallClockMs()); });
  std::string error;
  if (!http.Start({"127.0.0.1", 0}, &error)) {
    run.failure = "no server: " + error;
    return run;
  }
  server.SetListenPort(http.Port());
  std::atomic<bool> ticking{true};
  std::thread ticks([&] {
    while (ticking.load()) {
      server.Tick(cluster::WallClockMs());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  std::atomic<bool> stop{false};
  std::vector<std::unique_ptr<cluster::Worker>> workers;
  std::vector<std::thread> threads;
  for (int i = 0; i < agents; ++i) {
    cluster::WorkerSettings worker;
    worker.server = {"127.0.0.1", http.Port()};
    worker.state_dir = ScratchFolder() / (tag + "-agent" + std::to_string(i));
    worker.cluster_token = token;
    worker.threads = 1;
    worker.stop = &stop;
    worker.log_sink = [](const std::string&) {};
    workers.push_back(std::make_unique<cluster::Worker>(worker, cluster::AgentExecutors()));
    threads.emplace_back([w = workers.back().get()] { static_cast<void>(w->Run()); });
  }
  run.exit_code = Route(stripped, copy, {"--cluster-server", "127.0.0.1:" + std::to_string(http.Port())},
                        ScratchFolder() / (tag + "-route.txt"), run.wall_s,
                        {{std::string(cluster::kTokenVariable), token}});
  const std::map<std::string, std::int64_t> counts =
      JobCounts(cluster::ClusterClient({"127.0.0.1", http.Port()}, token));
  for (const auto& [state, count] : counts) run.total += count;
  run.remote = counts.contains("completed") ? counts.at("completed") : 0;
  stop.store(true);
  for (std::thread& thread : threads) thread.join();
  ticking.store(false);
  ticks.join();
  http.Stop();
  return run;
}

Run RouteOnRoad(const bench::DemoBoard& demo, const Road& road) {
  Run run;
  if (road.pinned) {
    if (const std::optional<std::string> refusal = PinnedRefusal(road)) {
      run.failure = *refusal;
      return run;
    }
  }
  fs::path stripped;
  if (const auto failed = bench::StripDemoBoard(demo, ScratchFolder(), stripped)) {
    run.failure = *failed;
    return run;
  }
  const std::string tag = std::string(demo.name) + "-" + Slug(road);
  const fs::path copy = ScratchFolder() / (tag + ".kicad_pcb");
  run = road.server ? ServerRun(stripped, copy, tag, road.workers)
                    : FolderRun(stripped, copy, tag, road.workers, road.pinned);
  if (run.failure.empty() && !fs::exists(copy)) {
    run.failure = "the route wrote no copy (exit " + std::to_string(run.exit_code) + ")";
  }
  if (run.failure.empty()) run.copy = copy;
  return run;
}

void RouteDemoBoard(benchmark::State& state, bench::DemoBoard demo, Road road) {
  Run run;
  for (auto _ : state) {
    run = RouteOnRoad(demo, road);
    state.SetIterationTime(run.wall_s);
  }
  Runs()[RunName(demo, road)] = run;
  if (!run.failure.empty()) {
    state.SkipWithError(run.failure.c_str());
    return;
  }
  state.counters["remote"] = static_cast<double>(run.remote);
  state.counters["local"] = static_cast<double>(run.total - run.remote);
}

void PrintTable() {
  std::cout << "\n| board | road | exit | wall s | answered by others | answered here | same copy as alone |\n"
               "|---|---|---|---|---|---|---|\n";
  for (const bench::DemoBoard& demo : kBoards) {
    const auto alone = Runs().find(RunName(demo, kRoads[0]));
    for (const Road& road : kRoads) {
      const auto found = Runs().find(RunName(demo, road));
      if (found == Runs().end()) continue;
      const Run& run = found->second;
      std::cout << "| " << demo.name << " | " << road.name << " | ";
      if (!run.failure.empty()) {
        std::cout << run.failure << " | | | | |\n";
        continue;
      }
      std::string same = "-";
      if (alone != Runs().end() && alone->second.failure.empty()) {
        same = bench::SameBytes(alone->second.copy, run.copy) ? "yes" : "NO";
      }
      std::cout << run.exit_code << " | " << bench::Fixed(run.wall_s, 1) << " | " << run.remote << " | "
                << (run.total - run.remote) << " | " << same << " |\n";
    }
  }
  // The machines simulated on this one: the helped route's wall against
  // the route alone on the same 4 processors.
  for (const bench::DemoBoard& demo : kBoards) {
    const auto alone = Runs().find(RunName(demo, PinnedRoad(0)));
    const auto helped = Runs().find(RunName(demo, PinnedRoad(3)));
    if (alone == Runs().end() || helped == Runs().end() || !alone->second.failure.empty() ||
        !helped->second.failure.empty() || alone->second.wall_s <= 0) {
      continue;
    }
    std::cout << "\n" << demo.name << ": helped by 3 on 4 processors each, "
              << bench::Fixed(helped->second.wall_s / alone->second.wall_s, 2) << " of alone on 4\n";
  }
}

}  // namespace
}  // namespace router

int main(int argc, char** argv) {
  using namespace router;
  for (const bench::DemoBoard& demo : kBoards) {
    for (const Road& road : kRoads) {
      std::string name = std::string("RipUpCompletion/") + demo.name + "/" + road.name;
      for (char& c : name) c = c == ' ' ? '_' : c;
      benchmark::RegisterBenchmark(name.c_str(), RouteDemoBoard, demo, road)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
    }
  }
  return bench::RunDemoBenchmarks(argc, argv, PrintTable, ScratchFolder, [] { return !Runs().empty(); });
}
