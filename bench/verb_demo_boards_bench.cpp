// KiCad's demo boards through the user's verb, judged by KiCad 6. Each board
// is stripped of its copper by the KiCad judge's strip script and routed by
// `quorvel_cli --here --route-board` (the same words a user types, with the
// built-in settings and the board's own project beside it), once as it
// comes and once with --rip-up-completion, on 1 and on 16 net workers. Each
// run goes in a forked child whose wall time and peak memory are its own;
// its copy is refilled under the board's project and judged by KiCad's DRC.
// One markdown table sums it up: KiCad's unconnected items and copper
// violations, vias, track mm, wall seconds and peak memory, and whether
// both worker counts wrote the same bytes; then the stage notes of the
// verb's --progress.
//
// Boards are chosen with the benchmark filter, e.g.
//   verb_demo_boards_bench --benchmark_filter='ecc83-pp|pic_programmer'
// QUORVEL_KEEP_DEMO_ROUTING keeps the written boards.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_entry.h"
#include "demo_bench_support.h"
#include "kicad_judge.h"

namespace router {
namespace {

namespace fs = std::filesystem;
using test_support::DrcReport;

struct Run {
  std::string failure;  // why there is no judged copy
  int exit_code = -1;
  double wall_s = 0;
  double peak_mb = 0;
  fs::path copy;
  std::vector<std::string> notes;  // the verb's stage notes
  DrcReport drc;
};

fs::path ScratchFolder() { return bench::DemoScratchFolder("quorvel-verb-demo-boards-"); }

std::map<std::string, Run>& Runs() {
  static std::map<std::string, Run> runs;
  return runs;
}

std::string RunName(const bench::DemoBoard& demo, bool rip_up, std::uint64_t workers) {
  return std::string(demo.name) + (rip_up ? " rip-up" : "") + " " + std::to_string(workers) + "w";
}

// The child's side: the verb as a user runs it. The first line holds its
// exit code, every further line one of its stage notes.
std::string RouteInChild(const fs::path& stripped, const fs::path& copy, bool rip_up, std::uint64_t workers) {
  std::vector<std::string> words = {"--here",      "--route-board", stripped.string(), "--output", copy.string(),
                                    "--net-workers", std::to_string(workers), "--progress"};
  if (rip_up) words.emplace_back("--rip-up-completion");
  std::ostringstream out;
  std::ostringstream err;
  const int code = cli::RunCommandLine(app::CliWords(words.begin(), words.end()), out, err);
  std::string text = "exit " + std::to_string(code) + "\n";
  std::istringstream lines(err.str());
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("stage_note: ")) text += line.substr(12) + "\n";
  }
  return text;
}

Run RouteAndJudge(const bench::DemoBoard& demo, bool rip_up, std::uint64_t workers) {
  Run run;
  fs::path stripped;
  if (const auto failed = bench::StripDemoBoard(demo, ScratchFolder(), stripped)) {
    run.failure = *failed;
    return run;
  }
  const std::string tag = std::string(demo.name) + (rip_up ? "-rip-up-" : "-") + std::to_string(workers);
  const fs::path copy = ScratchFolder() / (tag + "w.kicad_pcb");
  bench::VerbRun verb = bench::RunVerbInFork([&] { return RouteInChild(stripped, copy, rip_up, workers); });
  run.wall_s = verb.wall_s;
  run.peak_mb = verb.peak_mb;
  run.exit_code = verb.exit_code;
  run.notes = std::move(verb.lines);
  if (!verb.failure.empty()) {
    run.failure = verb.failure;
    return run;
  }
  if (!fs::exists(copy)) {
    run.failure = "the verb wrote no copy (exit " + std::to_string(run.exit_code) + ")";
    return run;
  }
  run.copy = copy;
  run.drc = test_support::JudgeCopyUnderProject(fs::path(stripped).replace_extension(".kicad_pro"), copy);
  if (!run.drc.loaded) run.failure = "KiCad could not judge the copy: " + run.drc.failure;
  return run;
}

void RouteDemoBoard(benchmark::State& state, bench::DemoBoard demo, bool rip_up, std::uint64_t workers) {
  const Run run = bench::TimedRun<Run>(state, [&] { return RouteAndJudge(demo, rip_up, workers); });
  Runs()[RunName(demo, rip_up, workers)] = run;
  bench::JudgedCounters(state, run.failure, run.drc, run.drc.vias, run.peak_mb);
}

constexpr std::uint64_t kWorkerCounts[] = {1, 16};

// One row per board and road; KiCad's counts are those of the first worker
// count that ran.
void PrintTable() {
  std::cout << "\n| board | road | exit | KiCad unconnected | KiCad copper violations | vias | track mm "
               "| wall s 1 / 16 workers | peak MB 1 / 16 | same copy |\n"
               "|---|---|---|---|---|---|---|---|---|---|\n";
  std::string notes;
  for (const bench::DemoBoard& demo : bench::kDemoBoards) {
    for (const bool rip_up : {false, true}) {
      const bench::WorkerColumns<Run> columns = bench::ColumnsOverWorkers(
          kWorkerCounts, Runs(), [&](std::uint64_t workers) { return RunName(demo, rip_up, workers); });
      if (columns.first == nullptr) continue;
      notes += columns.notes;
      const Run& run = *columns.first;
      const std::string& walls = columns.walls;
      const std::string& peaks = columns.peaks;
      std::cout << "| " << demo.name << " | " << (rip_up ? "--rip-up-completion" : "built-in") << " | ";
      if (!run.failure.empty()) {
        std::cout << run.failure << " | | | | | " << walls << " | " << peaks << " | |\n";
        continue;
      }
      std::cout << run.exit_code << " | " << run.drc.unconnected << " | " << run.drc.copper_violations << " ("
                << test_support::KindsText(run.drc) << ") | " << run.drc.vias << " | "
                << bench::Fixed(static_cast<double>(run.drc.length_nm) / 1e6, 0) << " | " << walls << " | " << peaks
                << " | " << (columns.same ? "yes" : "NO") << " |\n";
    }
  }
  std::cout << "\n" << notes;
}

}  // namespace
}  // namespace router

int main(int argc, char** argv) {
  using namespace router;
  for (const bench::DemoBoard& demo : bench::kDemoBoards) {
    for (const bool rip_up : {false, true}) {
      for (const std::uint64_t workers : kWorkerCounts) {
        const std::string name = std::string(rip_up ? "RipUpCompletion/" : "BuiltIn/") + demo.name +
                                 "/workers:" + std::to_string(workers);
        benchmark::RegisterBenchmark(name.c_str(), RouteDemoBoard, demo, rip_up, workers)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
      }
    }
  }
  return bench::RunDemoBenchmarks(argc, argv, PrintTable, ScratchFolder, [] { return !Runs().empty(); });
}
