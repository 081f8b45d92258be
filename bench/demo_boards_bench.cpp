// KiCad's demo boards routed from bare copper and judged by KiCad 6. Each
// board is stripped of its tracks, arcs and vias (zone fills emptied) by the
// KiCad judge's strip script, read, routed on 1 and on 16 net workers and
// written as a routed copy, twice: as net trees with the default
// configuration and policy, and by the grid stage under the board's own
// project rules (sizes, net classes, custom rules, the grid step from the
// board's finest package). Each routing runs in a child process of its own, so that its
// peak memory (the child's maximum resident set) is its alone; the times
// reported are the routing call's wall and CPU (every thread) time. After the
// runs, each board's copy gets the board's own project file beside it, its
// zones refilled and KiCad's DRC under the board's rules, and two markdown
// tables sum it up: what was routed and how KiCad judged it, and the speed of
// each run (search expansions and legality queries, per second of wall time,
// and the share of the work searched ahead of the routing thread that it used).
//
// Boards are chosen with the benchmark filter, e.g.
//   demo_boards_bench --benchmark_filter='ecc83-pp|pic_programmer'
// (video alone takes several CPU minutes per worker count in a release
// build). QUORVEL_KEEP_DEMO_ROUTING keeps the written boards.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board_routing.h"
#include "demo_bench_support.h"
#include "kicad_judge.h"

namespace router {
namespace {

namespace fs = std::filesystem;
using test_support::DrcReport;

using bench::DemoBoard;
using bench::kDemoBoards;

const std::uint64_t kWorkerCounts[] = {1, 16};

// One routing of one board, as its child process reported it.
struct RouteRun {
  std::string failure;  // empty when the copy was written
  std::uint64_t routed_branches = 0;
  std::uint64_t all_branches = 0;
  std::uint64_t vias = 0;
  std::uint64_t expansions = 0;
  std::uint64_t legality_queries = 0;
  double wall_s = 0;
  double cpu_s = 0;
  double peak_mb = 0;
  std::string blocked;  // the first issue's code when the router did not start
  std::int64_t grid_nm = 0;
  std::string failed;  // failed branches by code, "CODE:count,..."; "-" for none
  std::uint64_t speculation_kept = 0;       // expansions searched ahead and used
  std::uint64_t speculation_discarded = 0;  // and of those thrown away
  fs::path copy;
};

struct BoardRows {
  std::string skipped;  // why the board was not routed at all
  fs::path stripped;
  std::map<std::uint64_t, RouteRun> runs;  // by worker count
};

fs::path ScratchFolder() { return bench::DemoScratchFolder("quorvel-demo-boards-"); }

// Rows are kept by board name, and by name and " (board rules)" for the runs
// under the board's own rules.
std::string RowName(const DemoBoard& demo, bool board_rules) {
  return std::string(demo.name) + (board_rules ? " (board rules)" : "");
}

std::map<std::string, BoardRows>& Rows() {
  static std::map<std::string, BoardRows> rows;
  return rows;
}

// The board stripped once, by whichever worker count comes first.
bool StripOnce(const DemoBoard& demo, BoardRows& rows) {
  if (rows.stripped.empty() && rows.skipped.empty()) rows.skipped = bench::StripDemoBoard(demo, ScratchFolder(), rows.stripped).value_or("");
  return rows.skipped.empty();
}

// The child's side: read, route, write, and the one line that reports it.
std::string RouteInChild(const fs::path& stripped, const fs::path& copy, std::uint64_t workers, bool board_rules) {
  const bench::BoardRouting run = bench::RouteBoard(stripped, copy, workers, board_rules);
  if (!run.write_failure.empty()) return "the copy was not written: " + run.write_failure + "\n";
  return "ok " + std::to_string(run.routed_branches) + " " + std::to_string(run.all_branches) + " " +
         std::to_string(run.vias) + " " + std::to_string(run.expansions) + " " + std::to_string(run.legality_queries) +
         " " + std::to_string(run.wall_s) + " " + std::to_string(run.cpu_s) + " " +
         (run.blocked.empty() ? std::string("-") : run.blocked) + " " + std::to_string(run.grid_nm) + " " +
         (run.failed_branches.empty() ? "-" : run.failed_branches) + " " +
         std::to_string(run.speculative_expansions_kept) + " " + std::to_string(run.speculative_expansions_discarded) +
         "\n";
}

// Routes in a forked child and collects its report and its peak memory.
RouteRun RouteInFork(const fs::path& stripped, const fs::path& copy, std::uint64_t workers, bool board_rules) {
  RouteRun run;
  run.copy = copy;
  const bench::ForkedRun forked =
      bench::RunInFork([&] { return RouteInChild(stripped, copy, workers, board_rules); });
  run.peak_mb = forked.peak_mb;
  if (!forked.failure.empty()) {
    run.failure = forked.failure;
    return run;
  }
  std::istringstream words(forked.report);
  std::string word;
  words >> word;
  if (word == "ok") {
    words >> run.routed_branches >> run.all_branches >> run.vias >> run.expansions >> run.legality_queries >>
        run.wall_s >> run.cpu_s >> run.blocked >> run.grid_nm >> run.failed >> run.speculation_kept >>
        run.speculation_discarded;
    if (run.blocked == "-") run.blocked.clear();
  } else {
    run.failure = forked.report.substr(0, forked.report.size() - 1);
  }
  return run;
}

double PerSecond(std::uint64_t count, double seconds) {
  return seconds > 0 ? static_cast<double>(count) / seconds : 0.0;
}

void RouteDemoBoard(benchmark::State& state, DemoBoard demo, std::uint64_t workers, bool board_rules) {
  BoardRows& rows = Rows()[RowName(demo, board_rules)];
  if (!StripOnce(demo, rows)) {
    state.SkipWithError(rows.skipped.c_str());
    return;
  }
  const fs::path copy = ScratchFolder() / (std::string(demo.name) + (board_rules ? "-rules-" : "-") +
                                           std::to_string(workers) + "w.kicad_pcb");
  RouteRun run;
  for (auto _ : state) {
    run = RouteInFork(rows.stripped, copy, workers, board_rules);
    state.SetIterationTime(run.wall_s);
  }
  rows.runs[workers] = run;
  if (!run.failure.empty()) {
    state.SkipWithError(run.failure.c_str());
    return;
  }
  state.counters["branches_routed"] = static_cast<double>(run.routed_branches);
  state.counters["branches_all"] = static_cast<double>(run.all_branches);
  state.counters["vias"] = static_cast<double>(run.vias);
  state.counters["expansions"] = static_cast<double>(run.expansions);
  state.counters["expansions_per_s"] = PerSecond(run.expansions, run.wall_s);
  state.counters["legality_queries_per_s"] = PerSecond(run.legality_queries, run.wall_s);
  state.counters["cpu_s"] = run.cpu_s;
  state.counters["peak_mb"] = run.peak_mb;
}

// KiCad's verdict on a routed copy under the board's project file.
DrcReport Judge(const fs::path& stripped, const fs::path& copy) {
  return test_support::JudgeCopyUnderProject(fs::path(stripped).replace_extension(".kicad_pro"), copy);
}

std::string Count(std::int64_t value) { return value < 0 ? "?" : std::to_string(value); }

// "a" when both runs agree (or only one ran), "a / b" when they differ.
std::string OneOrTwo(const std::vector<std::string>& values) {
  if (values.size() == 2 && values[0] != values[1]) return values[0] + " / " + values[1];
  return values.empty() ? "-" : values[0];
}

void PrintRow(const std::string& name, const BoardRows& rows) {
  if (!rows.skipped.empty()) {
    std::cout << "| " << name << " | skipped: " << rows.skipped << " | | | | | | | | | |\n";
    return;
  }
  std::vector<const RouteRun*> done;
  for (const auto& [workers, run] : rows.runs) {
    if (run.failure.empty()) done.push_back(&run);
  }
  const bool identical =
      done.size() == 2 && test_support::FileBytes(done[0]->copy) == test_support::FileBytes(done[1]->copy);
  // One copy speaks for both when they are the same bytes.
  std::vector<std::string> grid, routed, unconnected, copper, vias, failed;
  for (const RouteRun* run : done) {
    if (identical && run != done[0]) break;
    const DrcReport drc = Judge(rows.stripped, run->copy);
    if (!drc.loaded) std::cerr << "KiCad could not judge " << run->copy.string() << ": " << drc.failure << "\n";
    grid.push_back(std::to_string(run->grid_nm));
    routed.push_back(std::to_string(run->routed_branches) + "/" + std::to_string(run->all_branches) +
                     (run->blocked.empty() ? "" : " (blocked: " + run->blocked + ")"));
    unconnected.push_back(drc.loaded ? Count(drc.unconnected) : "KiCad failed");
    // Track ends that join nothing are the router's own fault whatever the
    // board's rules, so they are named beside the count.
    const auto dangling = drc.by_kind.find("track_dangling");
    std::string copper_text = drc.loaded ? Count(drc.copper_violations) : "KiCad failed";
    if (drc.loaded && dangling != drc.by_kind.end()) copper_text += " (" + Count(dangling->second) + " dangling)";
    copper.push_back(copper_text);
    vias.push_back(std::to_string(run->vias));
    failed.push_back(run->failed == "-" ? "none" : run->failed);
  }
  const auto cell = [&](std::uint64_t workers, auto&& text) -> std::string {
    const auto run = rows.runs.find(workers);
    if (run == rows.runs.end()) return "-";
    if (!run->second.failure.empty()) return "failed: " + run->second.failure;
    return text(run->second);
  };
  const auto wall = [](const RouteRun& run) { return bench::Fixed(run.wall_s, 2); };
  const auto peak = [](const RouteRun& run) { return bench::Fixed(run.peak_mb, 0); };
  std::cout << "| " << name << " | " << OneOrTwo(grid) << " | " << OneOrTwo(routed) << " | " << OneOrTwo(unconnected)
            << " | " << OneOrTwo(copper) << " | " << OneOrTwo(vias) << " | " << cell(1, wall) << " | "
            << cell(16, wall) << " | " << cell(1, peak) << " / " << cell(16, peak) << " | "
            << (done.size() == 2 ? (identical ? "yes" : "no") : "-") << " | " << OneOrTwo(failed) << " |\n";
}

// Each board under the routing defaults, then under its own rules.
void PrintTable() {
  std::cout << "\n| board | grid nm | connections routed | KiCad unconnected | KiCad copper violations | vias "
               "| wall s 1 worker | wall s 16 workers | peak MB 1 / 16 | 1 and 16 copies identical "
               "| failed branches |\n"
               "|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const DemoBoard& demo : kDemoBoards) {
    for (const bool board_rules : {false, true}) {
      const auto found = Rows().find(RowName(demo, board_rules));
      if (found != Rows().end()) PrintRow(found->first, found->second);
    }
  }
}

// The share of the expansions searched ahead of the routing thread that it
// used; "-" for a run that searched none ahead.
std::string SpeculationKept(const RouteRun& run) {
  const std::uint64_t all = run.speculation_kept + run.speculation_discarded;
  if (all == 0) return "-";
  return bench::Fixed(100.0 * static_cast<double>(run.speculation_kept) / static_cast<double>(all), 0) + " %";
}

// One row per run: how much searching it did and how fast.
void PrintSpeedTable() {
  std::cout << "\n| board | net workers | expansions | expansions/s | legality queries/s | wall s | CPU s "
               "| peak MB | searched ahead, used |\n"
               "|---|---|---|---|---|---|---|---|---|\n";
  for (const DemoBoard& demo : kDemoBoards) {
    for (const bool board_rules : {false, true}) {
      const auto found = Rows().find(RowName(demo, board_rules));
      if (found == Rows().end()) continue;
      for (const auto& [workers, run] : found->second.runs) {
        std::cout << "| " << found->first << " | " << workers << " | ";
        if (!run.failure.empty()) {
          std::cout << "failed: " << run.failure << " | | | | | | |\n";
          continue;
        }
        std::cout << run.expansions << " | " << bench::Fixed(PerSecond(run.expansions, run.wall_s), 0) << " | "
                  << bench::Fixed(PerSecond(run.legality_queries, run.wall_s), 0) << " | " << bench::Fixed(run.wall_s, 2)
                  << " | " << bench::Fixed(run.cpu_s, 2) << " | " << bench::Fixed(run.peak_mb, 0) << " | "
                  << SpeculationKept(run) << " |\n";
      }
    }
  }
}

}  // namespace
}  // namespace router

int main(int argc, char** argv) {
  using namespace router;
  for (const DemoBoard& demo : kDemoBoards) {
    for (const bool board_rules : {false, true}) {
      for (const std::uint64_t workers : kWorkerCounts) {
        const std::string name = std::string(board_rules ? "BoardRules/" : "DemoBoard/") + demo.name +
                                 "/workers:" + std::to_string(workers);
        benchmark::RegisterBenchmark(name.c_str(), RouteDemoBoard, demo, workers, board_rules)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
      }
    }
  }
  const auto print = [] {
    PrintTable();
    PrintSpeedTable();
  };
  return bench::RunDemoBenchmarks(argc, argv, print, ScratchFolder, [] { return !Rows().empty(); });
}
