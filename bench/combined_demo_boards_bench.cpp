// KiCad's demo boards through the whole combined route, judged by KiCad 6.
// Each board is stripped of its copper by the KiCad judge's strip script,
// read, and routed on the one road (RouteBoardFile) under its own project rules twice:
// with the default stage plan, and with the rip-up stage on. The copper the
// route adds is written as a routed copy, its zones refilled under the
// board's project and KiCad's DRC run under the board's rules. One markdown
// table sums it up beside the figures each board should reach: KiCad's
// unconnected items after the refill, and the vias the board's own designers
// used. A board the capability check refuses is reported with its codes.
//
// Boards are chosen with the benchmark filter, e.g.
//   combined_demo_boards_bench --benchmark_filter='ecc83-pp|pic_programmer'
// Each board and plan runs on 1 and on 16 net workers, each in a forked
// child whose peak memory is its own; the table says whether both wrote the
// same bytes.
// QUORVEL_KEEP_DEMO_ROUTING keeps the written boards.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "demo_bench_support.h"
#include "kicad/kicad_project.h"
#include "kicad/kicad_reader.h"
#include "kicad/kicad_writer.h"
#include "app/records/board_file_route.h"
#include "kicad_judge.h"
#include "pipeline/added_copper.h"
#include "pipeline/combined_route.h"
#include "pipeline/open_connections.h"
#include "pipeline/project_routing.h"

namespace router {
namespace {

namespace fs = std::filesystem;
using test_support::DrcReport;

struct DemoBoard {
  const char* folder;
  const char* name;
  std::int64_t unconnected_target;  // -1: none set
  std::int64_t designers_vias;      // -1: not known
};

const DemoBoard kBoards[] = {
    {"ecc83", "ecc83-pp", 0, 0},
    {"pic_programmer", "pic_programmer", 0, 6},
    {"flat_hierarchy", "flat_hierarchy", 0, 7},
    {"complex_hierarchy", "complex_hierarchy", 0, 0},
    {"interf_u", "interf_u", 14, 84},
    {"stickhub", "StickHub", -1, -1},
    {"kit-dev-coldfire-xilinx_5213", "kit-dev-coldfire-xilinx_5213", 143, 253},
    {"video", "video", 234, 808},
};

struct Run {
  std::string failure;  // why there is no judged copy
  std::uint64_t wanted = 0;
  std::uint64_t after_grid = 0;
  std::uint64_t final_joined = 0;
  std::uint64_t vias = 0;
  std::uint64_t rip_up_kept = 0;
  std::uint64_t rip_up_steps = 0;
  double wall_s = 0;
  double peak_mb = 0;
  std::filesystem::path copy;
  std::string stage_seconds;
  std::vector<std::string> notes;
  DrcReport drc;
};

fs::path ScratchFolder() { return bench::DemoScratchFolder("quorvel-combined-demo-boards-"); }

std::map<std::string, Run>& Runs() {
  static std::map<std::string, Run> runs;
  return runs;
}

std::string RunName(const DemoBoard& demo, bool rip_up, std::uint64_t workers) {
  return std::string(demo.name) + (rip_up ? " rip-up" : "") + " " + std::to_string(workers) + "w";
}

// The child's side: read, route under the board's project, write the copy,
// and report. The first line holds the counts, the second the stage times,
// every further line one note.
std::string RouteInChild(const fs::path& stripped, const fs::path& copy, bool rip_up, std::uint64_t workers) {
  app::BoardFileRoute request{stripped, copy, {}, {}};
  request.adjust = [&](pipeline::CombinedRoutingOptions& options) {
    options.rip_up = rip_up;
    options.net_workers = static_cast<std::int64_t>(workers);
  };
  const app::BoardFileRouteResult routed = app::RouteBoardFile(request);
  const pipeline::CombinedRoutingResult& result = routed.routed.route;
  const double wall_s = routed.wall_s;
  if (!result.grid.Routed()) {
    std::string refused = "refused:";
    for (const std::string& code : result.grid.blocking_codes) refused += " " + code;
    return refused + "\n";
  }
  const pipeline::AddedCopperResult& added = routed.routed.added;
  if (!routed.written.written) return "the copy was not written: " + routed.written.code + "\n";
  const pipeline::RipUpReport& rip_up_report = pipeline::ReportOr(result.rip_up);
  std::string text = "ok " + std::to_string(result.connections_wanted) + " " + std::to_string(result.after_grid) + " " +
                     std::to_string(result.connections_final) + " " + std::to_string(added.preview.vias.size()) + " " +
                     std::to_string(rip_up_report.kept) + " " + std::to_string(rip_up_report.steps) + " " +
                     std::to_string(wall_s) + "\n";
  for (const auto& [stage, seconds] : result.stage_seconds) text += stage + " " + bench::Fixed(seconds, 1) + " ";
  text += "\n";
  std::vector<std::string> notes = result.notes;
  for (const std::string& line : pipeline::OpenConnectionLines(pipeline::ReportOpenConnections(result, 5))) {
    notes.push_back(line);
  }
  for (std::string note : notes) {
    for (char& c : note) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    text += note + "\n";
  }
  return text;
}

// Strips the board once per plan, routes it in a forked child (so its peak
// memory is its own), and judges the copy under the board's project.
Run RouteAndJudge(const DemoBoard& demo, bool rip_up, std::uint64_t workers) {
  Run run;
  if (const auto absent = test_support::KicadJudgeAbsent(true)) {
    run.failure = *absent;
    return run;
  }
  const fs::path source = fs::path(test_support::kKicadDemos) / demo.folder / (std::string(demo.name) + ".kicad_pcb");
  if (!fs::exists(source)) {
    run.failure = "the demo board " + source.string() + " is missing";
    return run;
  }
  const std::string tag = std::string(demo.name) + (rip_up ? "-rip-up" : "-plan");
  const fs::path stripped = ScratchFolder() / (tag + "-stripped.kicad_pcb");
  if (!fs::exists(stripped) &&
      test_support::RunKicadScript("strip_copper.py", {source.string(), stripped.string()}).exit_code != 0) {
    run.failure = "KiCad could not strip " + source.string();
    return run;
  }
  const fs::path copy = ScratchFolder() / (tag + "-" + std::to_string(workers) + "w.kicad_pcb");
  const bench::ForkedRun forked = bench::RunInFork([&] { return RouteInChild(stripped, copy, rip_up, workers); });
  run.peak_mb = forked.peak_mb;
  if (!forked.failure.empty()) {
    run.failure = forked.failure;
    return run;
  }
  std::istringstream lines(forked.report);
  std::string line;
  std::getline(lines, line);
  std::istringstream words(line);
  std::string word;
  words >> word;
  if (word != "ok") {
    run.failure = line;
    return run;
  }
  words >> run.wanted >> run.after_grid >> run.final_joined >> run.vias >> run.rip_up_kept >> run.rip_up_steps >>
      run.wall_s;
  std::getline(lines, run.stage_seconds);
  while (std::getline(lines, line)) run.notes.push_back(line);
  run.copy = copy;
  run.drc = test_support::JudgeCopyUnderProject(fs::path(stripped).replace_extension(".kicad_pro"), copy);
  if (!run.drc.loaded) run.failure = "KiCad could not judge the copy: " + run.drc.failure;
  return run;
}

void RouteDemoBoard(benchmark::State& state, DemoBoard demo, bool rip_up, std::uint64_t workers) {
  const Run run = bench::TimedRun<Run>(state, [&] { return RouteAndJudge(demo, rip_up, workers); });
  Runs()[RunName(demo, rip_up, workers)] = run;
  bench::JudgedCounters(state, run.failure, run.drc, static_cast<std::int64_t>(run.vias), run.peak_mb);
}

std::string Target(std::int64_t value) { return value < 0 ? "-" : std::to_string(value); }

constexpr std::uint64_t kWorkerCounts[] = {1, 16};

// One row per board and plan; the counts are those of the first worker count
// that ran, and the last column says whether every worker count wrote the
// same bytes.
void PrintTable() {
  std::cout << "\n| board | plan | connections wanted / after grid / final | KiCad unconnected (target) "
               "| KiCad copper violations | vias (designers') | rip-up kept / steps | wall s 1 / 16 workers "
               "| peak MB 1 / 16 | same copy | stage seconds (first run) |\n"
               "|---|---|---|---|---|---|---|---|---|---|---|\n";
  std::string notes;
  for (const DemoBoard& demo : kBoards) {
    for (const bool rip_up : {false, true}) {
      const bench::WorkerColumns<Run> columns = bench::ColumnsOverWorkers(
          kWorkerCounts, Runs(), [&](std::uint64_t workers) { return RunName(demo, rip_up, workers); });
      if (columns.first == nullptr) continue;
      notes += columns.notes;
      const Run& run = *columns.first;
      const std::string& walls = columns.walls;
      const std::string& peaks = columns.peaks;
      std::cout << "| " << demo.name << " | " << (rip_up ? "rip-up" : "default") << " | ";
      if (!run.failure.empty()) {
        std::cout << run.failure << " | | | | | " << walls << " | " << peaks << " | | " << run.stage_seconds << " |\n";
        continue;
      }
      std::cout << run.wanted << " / " << run.after_grid << " / " << run.final_joined << " | " << run.drc.unconnected
                << " (" << Target(demo.unconnected_target) << ") | " << run.drc.copper_violations << " ("
                << test_support::KindsText(run.drc) << ") | " << run.vias << " (" << Target(demo.designers_vias)
                << ") | " << run.rip_up_kept << " / " << run.rip_up_steps << " | " << walls << " | " << peaks << " | "
                << (columns.same ? "yes" : "NO") << " | " << run.stage_seconds << " |\n";
    }
  }
  std::cout << "\n" << notes;
}

}  // namespace
}  // namespace router

int main(int argc, char** argv) {
  using namespace router;
  for (const DemoBoard& demo : kBoards) {
    for (const bool rip_up : {false, true}) {
      for (const std::uint64_t workers : kWorkerCounts) {
        const std::string name = std::string(rip_up ? "RipUp/" : "DefaultPlan/") + demo.name + "/workers:" +
                                 std::to_string(workers);
        benchmark::RegisterBenchmark(name.c_str(), RouteDemoBoard, demo, rip_up, workers)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
      }
    }
  }
  return bench::RunDemoBenchmarks(argc, argv, PrintTable, ScratchFolder, [] { return !Runs().empty(); });
}
