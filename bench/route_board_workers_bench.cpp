// How much the user's verb gains from its net workers: KiCad's demo boards,
// stripped of their copper, routed by `quorvel_cli --here --route-board`
// with the built-in settings on 1 and on 16 net workers, three runs of
// each. The two worker counts take turns (1, 16, 1, 16, ...), so that a
// machine whose load changes during the benchmark weighs on both alike.
// Each run goes in a forked child whose wall time and peak memory are its
// own. One markdown table per board gives each worker count's median wall
// seconds, the median seconds of each stage of the verb's timeline, the
// ratio of the medians (1 worker over 16) and the peak memory, under the
// grid's row how long its routing thread routed the nets and searched itself
// (of that, the searches no helper had begun), and says
// whether every run wrote the same bytes; the load average before and after
// says how quiet the machine was, and a line before the tables how many
// processors' worth of arithmetic the machine gives 8 and 16 threads at
// once (see MachineThroughput).
//
// Boards are chosen with the benchmark filter, e.g.
//   route_board_workers_bench --benchmark_filter=kit-dev
// QUORVEL_KEEP_DEMO_ROUTING keeps the written boards.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cli/cli_entry.h"
#include "core/thread_placement.h"
#include "demo_bench_support.h"

namespace router {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kWorkerCounts[] = {1, 16};
constexpr int kRuns = 3;

struct Run {
  std::string failure;
  int exit_code = -1;
  double wall_s = 0;
  double peak_mb = 0;
  fs::path copy;
  // The verb's timeline: each stage's seconds, in the order it printed them.
  std::vector<std::pair<std::string, double>> stages;
};

fs::path ScratchFolder() { return bench::DemoScratchFolder("quorvel-route-board-workers-"); }

// Runs by board and worker count, in the order they ran.
std::map<std::string, std::map<std::uint64_t, std::vector<Run>>>& Runs() {
  static std::map<std::string, std::map<std::uint64_t, std::vector<Run>>> runs;
  return runs;
}

std::string LoadAverage() {
  double loads[3] = {0, 0, 0};
  if (getloadavg(loads, 3) != 3) return "unknown";
  return bench::Fixed(loads[0], 1) + " " + bench::Fixed(loads[1], 1) + " " + bench::Fixed(loads[2], 1);
}

// How many times one thread's arithmetic 8 and 16 threads run at once:
// that many times one thread's seconds for a fixed loop, over the seconds
// until the last of them has run it. A virtual machine's processors may be
// the two threads of shared cores; there the figure falls far short of the
// thread count, and it bounds the route's ratio of 1 worker over 16 as
// much as the route does. The loop runs four independent chains, which keep
// a core's arithmetic units busy: one chain alone waits on each step's
// result, and two such threads share a core with no loss, hiding what it
// shares. It touches no memory, so the figure is the processors' own, not
// their caches'. One thread's seconds are the best of three.
std::string MachineThroughput() {
  const auto spin = [] {
    std::array<std::uint64_t, 4> chains = {1, 2, 3, 4};
    for (std::uint64_t i = 0; i < 200'000'000; ++i) {
      for (std::uint64_t& x : chains) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // Each chain in a register of its own: the compiler would otherwise
        // pack them two by two into vector registers, two chains that wait
        // on each step's result and so share a core as one chain does.
        asm volatile("" : "+r"(x));
      }
    }
    return chains[0] ^ chains[1] ^ chains[2] ^ chains[3];
  };
  const auto seconds = [&](std::uint64_t count) {
    std::vector<std::thread> running;
    const auto started = std::chrono::steady_clock::now();
    for (std::uint64_t t = 0; t < count; ++t) running.emplace_back(Placed([&] { benchmark::DoNotOptimize(spin()); }));
    for (std::thread& thread : running) thread.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  const double one = std::min({seconds(1), seconds(1), seconds(1)});
  std::string figures;
  for (const std::uint64_t threads : {8, 16}) {
    const double many = seconds(threads);
    if (!figures.empty()) figures += ", ";
    figures += std::to_string(threads) + " threads " +
               (many > 0 ? bench::Fixed(static_cast<double>(threads) * one / many, 1) : std::string("-")) + "x one";
  }
  return figures;
}

std::string& ThroughputBefore() {
  static std::string figures;
  return figures;
}

std::map<std::string, std::string>& LoadsBefore() {
  static std::map<std::string, std::string> loads;
  return loads;
}

// Names of the figures of the grid's routing thread, which the tables give
// without a ratio: with one worker no search runs ahead, and the route
// counts none of the routing thread's searches as its own.
constexpr std::string_view kRoutingThread = "grid's routing thread: ";

// The seconds after `marker` in `line` as a figure line "SECONDS NAME", or
// nothing where the line lacks the marker.
std::string FigureAfter(const std::string& line, std::string_view marker, std::string_view name) {
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  return bench::Fixed(std::strtod(line.c_str() + at + marker.size(), nullptr), 3) + " " + std::string(kRoutingThread) +
         std::string(name) + "\n";
}

// The child's side: the verb as a user runs it. The first line holds its
// exit code, every further line a stage of its timeline or a figure of the
// grid's routing thread, "SECONDS NAME". The grid lasts as long as its
// routing thread takes: the helpers answer questions it would otherwise
// search itself, and its own searches are what the grid's time is made of.
std::string RouteInChild(const fs::path& stripped, const fs::path& copy, std::uint64_t workers) {
  const std::vector<std::string> words = {"--here",   "--route-board", stripped.string(),       "--output",
                                          copy.string(), "--net-workers", std::to_string(workers), "--progress"};
  std::ostringstream out;
  std::ostringstream err;
  const int code = cli::RunCommandLine(app::CliWords(words.begin(), words.end()), out, err);
  std::string text = "exit " + std::to_string(code) + "\n";
  for (const std::string& stream : {out.str(), err.str()}) {
    std::istringstream lines(stream);
    for (std::string line; std::getline(lines, line);) {
      // "route_own_searches: 804 asked, 532 searched by the routing thread
      // in 5.23 s: ..., 269 planned, not started (2.61 s), ...; routing the
      // nets 6.35 s"
      if (line.starts_with("route_own_searches: ")) {
        text += FigureAfter(line, "searched by the routing thread in ", "its own searches");
        text += FigureAfter(line, "planned, not started (", "its own searches no helper had begun");
        text += FigureAfter(line, "routing the nets ", "routing the nets");
        continue;
      }
      // "timeline: 39.0582 s  grid"
      if (!line.starts_with("timeline: ")) continue;
      const std::string rest = line.substr(10);
      const std::size_t unit = rest.find(" s  ");
      if (unit == std::string::npos) continue;
      text += rest.substr(0, unit) + " " + rest.substr(unit + 4) + "\n";
    }
  }
  return text;
}

Run Route(const bench::DemoBoard& demo, std::uint64_t workers, int index) {
  Run run;
  fs::path stripped;
  if (const auto failed = bench::StripDemoBoard(demo, ScratchFolder(), stripped)) {
    run.failure = *failed;
    return run;
  }
  const fs::path copy =
      ScratchFolder() / (std::string(demo.name) + "-" + std::to_string(workers) + "w-" + std::to_string(index) +
                         ".kicad_pcb");
  fs::remove(copy);  // the verb never replaces a file
  const bench::VerbRun verb = bench::RunVerbInFork([&] { return RouteInChild(stripped, copy, workers); });
  run.wall_s = verb.wall_s;
  run.peak_mb = verb.peak_mb;
  run.exit_code = verb.exit_code;
  if (!verb.failure.empty()) {
    run.failure = verb.failure;
    return run;
  }
  for (const std::string& line : verb.lines) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    run.stages.emplace_back(line.substr(space + 1), std::strtod(line.c_str(), nullptr));
  }
  if (!fs::exists(copy)) {
    run.failure = "the verb wrote no copy (exit " + std::to_string(run.exit_code) + ")";
    return run;
  }
  run.copy = copy;
  return run;
}

void RouteBoard(benchmark::State& state, bench::DemoBoard demo, std::uint64_t workers, int index) {
  if (ThroughputBefore().empty()) ThroughputBefore() = MachineThroughput();
  if (!LoadsBefore().contains(demo.name)) LoadsBefore()[demo.name] = LoadAverage();
  const Run run = bench::TimedRun<Run>(state, [&] { return Route(demo, workers, index); });
  Runs()[demo.name][workers].push_back(run);
  if (!run.failure.empty()) {
    state.SkipWithError(run.failure.c_str());
    return;
  }
  state.counters["peak_mb"] = run.peak_mb;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string Ratio(double one, double many) { return many > 0 ? bench::Fixed(one / many, 2) + "x" : "-"; }

void PrintTables() {
  std::cout << "\nthe machine's arithmetic: " << ThroughputBefore() << " before the runs, " << MachineThroughput()
            << " after\n";
  for (const auto& [board, by_workers] : Runs()) {
    // The stages in the order the first run named them, and the figures of
    // the grid's routing thread, given under the grid's row.
    std::vector<std::string> stages;
    std::vector<std::string> grid_thread;
    bool same = true;
    const Run* reference = nullptr;
    std::string failures;
    for (const auto& [workers, runs] : by_workers) {
      for (const Run& run : runs) {
        if (!run.failure.empty()) {
          failures += "- " + std::to_string(workers) + " worker(s): " + run.failure + "\n";
          continue;
        }
        for (const auto& [name, seconds] : run.stages) {
          std::vector<std::string>& names = name.starts_with(kRoutingThread) ? grid_thread : stages;
          if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        if (reference == nullptr) {
          reference = &run;
        } else {
          same = same && bench::SameBytes(reference->copy, run.copy);
        }
      }
    }
    const auto medians = [&](std::uint64_t workers, const auto& figure) {
      std::vector<double> values;
      const auto found = by_workers.find(workers);
      if (found == by_workers.end()) return 0.0;
      for (const Run& run : found->second) {
        if (run.failure.empty()) values.push_back(figure(run));
      }
      return Median(values);
    };
    const auto row = [&](const std::string& name, const auto& figure, bool ratio) {
      const double one = medians(1, figure);
      const double many = medians(16, figure);
      std::cout << "| " << name << " | " << bench::Fixed(one, 2) << " | " << bench::Fixed(many, 2) << " | "
                << (ratio ? Ratio(one, many) : "") << " |\n";
    };
    std::cout << "\n" << board << ": median of " << kRuns << " runs per worker count, the counts taking turns; "
              << "load average " << LoadsBefore()[board] << " before, " << LoadAverage() << " after\n\n"
              << "| | 1 worker | 16 workers | 1 / 16 |\n|---|---|---|---|\n";
    row("wall s", [](const Run& run) { return run.wall_s; }, true);
    const auto seconds_of = [&](const std::string& stage) {
      return [&stage](const Run& run) {
        double seconds = 0;
        for (const auto& [name, value] : run.stages) {
          if (name == stage) seconds += value;
        }
        return seconds;
      };
    };
    for (const std::string& stage : stages) {
      row(stage + " s", seconds_of(stage), true);
      if (stage != "grid") continue;
      for (const std::string& figure : grid_thread) row(figure + " s", seconds_of(figure), false);
    }
    row("peak MB", [](const Run& run) { return run.peak_mb; }, false);
    std::cout << "\nevery run wrote the same copy: " << (reference == nullptr ? "-" : same ? "yes" : "NO") << "\n"
              << failures;
  }
}

}  // namespace
}  // namespace router

int main(int argc, char** argv) {
  using namespace router;
  for (const bench::DemoBoard& demo : bench::kDemoBoards) {
    for (int index = 0; index < kRuns; ++index) {
      for (const std::uint64_t workers : kWorkerCounts) {
        const std::string name = std::string(demo.name) + "/run:" + std::to_string(index + 1) +
                                 "/workers:" + std::to_string(workers);
        benchmark::RegisterBenchmark(name.c_str(), RouteBoard, demo, workers, index)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
      }
    }
  }
  return bench::RunDemoBenchmarks(argc, argv, PrintTables, ScratchFolder, [] { return !Runs().empty(); });
}
