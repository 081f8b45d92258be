// The default road of `quorvel_cli --route-board` against --here, on the
// demo boards KiCad judges quickly: each stripped board routed once through
// the agent road (a private orchestrator in this process and a real
// quorvel_cli worker child) and once here, through the command line's own
// entry. One markdown table: wall seconds of both, whether the two copies
// are byte-identical, and where the road's extra time goes (orchestrator
// and worker start, upload, queue, the run on the agent, fetch, stop).
// Then a row of repeated road runs on the smallest board: commands per
// second, the 99th percentile of their wall time, and how many lost their
// copy; and road runs whose agent is killed (SIGKILL) as soon as it has
// taken the job, each of which the command then routes here, as the
// command line does: processes killed, commands that lost their copy, and
// whether each copy equals the one routed here.
//
// Boards are chosen with the benchmark filter, e.g.
//   agent_road_bench --benchmark_filter='ecc83'
// QUORVEL_KEEP_DEMO_ROUTING keeps the written boards.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <signal.h>

#include "cli/cli_entry.h"
#include "cluster/exec/run_via_agent.h"
#include "demo_bench_support.h"

namespace router {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kRoadBoards = 4;  // the first demo boards, judged in seconds
constexpr int kRepeats = 20;

struct Run {
  std::string failure;
  int road_code = -1;
  int here_code = -1;
  double road_s = 0;
  double here_s = 0;
  bool same = false;
  cluster::AgentRoadTimes times;
  std::string notes;  // the road's "note: run here" lines
};

fs::path ScratchFolder() { return bench::DemoScratchFolder("quorvel-agent-road-"); }

std::map<std::string, Run>& Runs() {
  static std::map<std::string, Run> runs;
  return runs;
}

std::string FileText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

double Since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// One route through the agent road; the copy at `copy`. With `kill_agent`
// the agent is killed once it has taken the job.
int RouteOnAgent(const fs::path& stripped, const fs::path& copy, cluster::AgentRoadTimes& times, std::string& notes,
                 bool kill_agent = false, int* killed = nullptr) {
  const std::vector<std::string> words = {"--route-board", stripped.string(), "--output", copy.string()};
  std::ostringstream out;
  std::ostringstream err;
  cluster::AgentRoadOptions options;
  options.times = &times;
  if (kill_agent) {
    options.on_job_running = [killed](std::int64_t pid) {
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0 && killed != nullptr) ++*killed;
    };
  }
  const std::optional<int> code =
      cluster::RunViaAgent(app::CliWords(words.begin(), words.end()), QUORVEL_CLI_PROGRAM, out, err, options);
  std::istringstream lines(err.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(cluster::kRunHereNote)) notes += line + "\n";
  }
  return code ? *code : -1;
}

int RouteHere(const fs::path& stripped, const fs::path& copy) {
  const std::vector<std::string> words = {"--here", "--route-board", stripped.string(), "--output", copy.string()};
  std::ostringstream out;
  std::ostringstream err;
  return cli::RunCommandLine(app::CliWords(words.begin(), words.end()), out, err);
}

Run RouteBothWays(const bench::DemoBoard& demo) {
  Run run;
  fs::path stripped;
  if (const auto failed = bench::StripDemoBoard(demo, ScratchFolder(), stripped)) {
    run.failure = *failed;
    return run;
  }
  const fs::path road = ScratchFolder() / (std::string(demo.name) + "-road.kicad_pcb");
  const fs::path here = ScratchFolder() / (std::string(demo.name) + "-here.kicad_pcb");
  fs::remove(road);
  fs::remove(here);
  auto started = std::chrono::steady_clock::now();
  run.road_code = RouteOnAgent(stripped, road, run.times, run.notes);
  run.road_s = Since(started);
  started = std::chrono::steady_clock::now();
  run.here_code = RouteHere(stripped, here);
  run.here_s = Since(started);
  if (!fs::exists(road)) {
    run.failure = "the road wrote no copy (exit " + std::to_string(run.road_code) + ")";
    return run;
  }
  run.same = FileText(road) == FileText(here);
  return run;
}

void RouteDemoBoard(benchmark::State& state, bench::DemoBoard demo) {
  Run run;
  for (auto _ : state) {
    run = RouteBothWays(demo);
    state.SetIterationTime(run.road_s);
  }
  state.counters["here_s"] = run.here_s;
  state.counters["same"] = run.same ? 1 : 0;
  Runs()[demo.name] = run;
}

struct Repeated {
  std::string failure;
  double per_second = 0;
  double p99_s = 0;
  int lost = 0;
};
Repeated& Repeats() {
  static Repeated repeated;
  return repeated;
}

void RepeatOnSmallestBoard(benchmark::State& state) {
  Repeated& repeated = Repeats();
  for (auto _ : state) {
    fs::path stripped;
    if (const auto failed = bench::StripDemoBoard(bench::kDemoBoards[0], ScratchFolder(), stripped)) {
      repeated.failure = *failed;
      state.SetIterationTime(0);
      continue;
    }
    std::vector<double> walls;
    const auto all = std::chrono::steady_clock::now();
    for (int i = 0; i < kRepeats; ++i) {
      const fs::path copy = ScratchFolder() / ("repeat-" + std::to_string(i) + ".kicad_pcb");
      fs::remove(copy);
      cluster::AgentRoadTimes times;
      std::string notes;
      const auto started = std::chrono::steady_clock::now();
      const int code = RouteOnAgent(stripped, copy, times, notes);
      walls.push_back(Since(started));
      if (code != 0 || !notes.empty() || !fs::exists(copy)) ++repeated.lost;
    }
    const double total = Since(all);
    std::sort(walls.begin(), walls.end());
    repeated.per_second = kRepeats / total;
    repeated.p99_s = walls[std::min(walls.size() - 1, static_cast<std::size_t>(0.99 * walls.size()))];
    state.SetIterationTime(total);
  }
}

struct Crashes {
  std::string failure;
  int runs = 0;
  int killed = 0;
  int lost = 0;
  int differing = 0;
};
Crashes& CrashRuns() {
  static Crashes crashes;
  return crashes;
}

// The command line's answer to an agent that went away: the road gives
// nothing and the command runs here.
void KillTheAgentOnTheSmallestBoard(benchmark::State& state) {
  Crashes& crashes = CrashRuns();
  for (auto _ : state) {
    fs::path stripped;
    if (const auto failed = bench::StripDemoBoard(bench::kDemoBoards[0], ScratchFolder(), stripped)) {
      crashes.failure = *failed;
      state.SetIterationTime(0);
      continue;
    }
    const fs::path reference = ScratchFolder() / "crash-reference.kicad_pcb";
    fs::remove(reference);
    RouteHere(stripped, reference);
    const auto all = std::chrono::steady_clock::now();
    for (int i = 0; i < kRepeats / 2; ++i) {
      const fs::path copy = ScratchFolder() / ("crash-" + std::to_string(i) + ".kicad_pcb");
      fs::remove(copy);
      cluster::AgentRoadTimes times;
      std::string notes;
      const int code = RouteOnAgent(stripped, copy, times, notes, true, &crashes.killed);
      if (code < 0) RouteHere(stripped, copy);
      ++crashes.runs;
      if (!fs::exists(copy)) {
        ++crashes.lost;
      } else if (FileText(copy) != FileText(reference)) {
        ++crashes.differing;
      }
    }
    state.SetIterationTime(Since(all));
  }
}

std::string Ms(std::int64_t ms) { return std::to_string(ms); }

void PrintTable() {
  std::cout << "\n| board | road exit / here exit | road s | here s | same copy | host+worker start ms | upload ms "
               "| queued ms | run on agent ms | fetch ms | stop ms | notes |\n"
               "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (std::size_t i = 0; i < kRoadBoards; ++i) {
    const bench::DemoBoard& demo = bench::kDemoBoards[i];
    const auto found = Runs().find(demo.name);
    if (found == Runs().end()) continue;
    const Run& run = found->second;
    std::cout << "| " << demo.name << " | ";
    if (!run.failure.empty()) {
      std::cout << run.failure << " | | | | | | | | | | |\n";
      continue;
    }
    const cluster::AgentRoadTimes& t = run.times;
    std::cout << run.road_code << " / " << run.here_code << " | " << bench::Fixed(run.road_s, 2) << " | "
              << bench::Fixed(run.here_s, 2) << " | " << (run.same ? "yes" : "NO") << " | " << Ms(t.host_ms) << " | "
              << Ms(t.upload_ms) << " | " << Ms(t.queued_ms) << " | " << Ms(t.run_ms) << " | " << Ms(t.fetch_ms)
              << " | " << Ms(t.stop_ms) << " | " << run.notes << " |\n";
  }
  const Repeated& repeated = Repeats();
  if (repeated.per_second > 0 || !repeated.failure.empty()) {
    std::cout << "\n| " << kRepeats << " road runs of " << bench::kDemoBoards[0].name
              << " | commands/s | p99 wall s | lost |\n|---|---|---|---|\n| "
              << (repeated.failure.empty() ? "one after another" : repeated.failure) << " | "
              << bench::Fixed(repeated.per_second, 2) << " | " << bench::Fixed(repeated.p99_s, 3) << " | "
              << repeated.lost << " |\n";
  }
  const Crashes& crashes = CrashRuns();
  if (crashes.runs > 0 || !crashes.failure.empty()) {
    std::cout << "\n| agent killed once it took the job | runs | processes killed | lost | copies unlike here |\n"
                 "|---|---|---|---|---|\n| "
              << (crashes.failure.empty() ? "then routed here" : crashes.failure) << " | " << crashes.runs << " | "
              << crashes.killed << " | " << crashes.lost << " | " << crashes.differing << " |\n";
  }
}

}  // namespace
}  // namespace router

int main(int argc, char** argv) {
  using namespace router;
  for (std::size_t i = 0; i < kRoadBoards; ++i) {
    const bench::DemoBoard& demo = bench::kDemoBoards[i];
    benchmark::RegisterBenchmark((std::string("AgentRoad/") + demo.name).c_str(), RouteDemoBoard, demo)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  benchmark::RegisterBenchmark("AgentRoad/killed", KillTheAgentOnTheSmallestBoard)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  benchmark::RegisterBenchmark("AgentRoad/repeated", RepeatOnSmallestBoard)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
  return bench::RunDemoBenchmarks(argc, argv, PrintTable, ScratchFolder, [] { return !Runs().empty(); });
}
