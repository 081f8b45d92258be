// KiCad's demo boards through the whole combined route, judged by KiCad 6.
// Each board is stripped of its copper by the KiCad judge's strip script,
// read, and routed by RouteBoardCombined under its own project rules twice:
// with the default stage plan, and with the rip-up stage on. The copper the
// route adds is written as a routed copy, its zones refilled under the
// board's project and KiCad's DRC run under the board's rules. One markdown
// table sums it up beside the figures each board should reach: KiCad's
// unconnected items after the refill, and the vias the board's own designers
// used. A board the capability check refuses is reported with its codes.
//
// Boards are chosen with the benchmark filter, e.g.
//   combined_demo_boards_bench --benchmark_filter='ecc83-pp|pic_programmer'
// QUORVEL_KEEP_DEMO_ROUTING keeps the written boards.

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
#include <string>
#include <vector>

#include "demo_bench_support.h"
#include "kicad/kicad_project.h"
#include "kicad/kicad_reader.h"
#include "kicad/kicad_writer.h"
#include "kicad_judge.h"
#include "pipeline/added_copper.h"
#include "pipeline/combined_route.h"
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
  std::string stage_seconds;
  std::vector<std::string> notes;
  DrcReport drc;
};

fs::path ScratchFolder() { return bench::DemoScratchFolder("quorvel-combined-demo-boards-"); }

std::map<std::string, Run>& Runs() {
  static std::map<std::string, Run> runs;
  return runs;
}

std::string RunName(const DemoBoard& demo, bool rip_up) { return std::string(demo.name) + (rip_up ? " rip-up" : ""); }

// Strips, reads, routes, writes and judges; the run's figures.
Run RouteAndJudge(const DemoBoard& demo, bool rip_up) {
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
  if (test_support::RunKicadScript("strip_copper.py", {source.string(), stripped.string()}).exit_code != 0) {
    run.failure = "KiCad could not strip " + source.string();
    return run;
  }
  const Board board = kicad::KicadReader{}.Read(stripped);
  const kicad::ProjectReadResult project = kicad::ReadProjectRules(stripped);
  pipeline::CombinedRoutingOptions options;
  static_cast<pipeline::BoardRoutingOptions&>(options) =
      pipeline::OptionsUnderProject(board, project.rules.value_or(kicad::ProjectRules{}), false, false).options;
  options.rip_up = rip_up;

  const auto start = std::chrono::steady_clock::now();
  const pipeline::CombinedRoutingResult result = pipeline::RouteBoardCombined(board, options);
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& [stage, seconds] : result.stage_seconds) run.stage_seconds += stage + " " + bench::Fixed(seconds, 1) + " ";
  run.notes = result.notes;
  if (!result.grid.Routed()) {
    run.failure = "refused:";
    for (const std::string& code : result.grid.blocking_codes) run.failure += " " + code;
    return run;
  }
  run.wanted = result.connections_wanted;
  run.after_grid = result.after_grid;
  run.final_joined = result.connections_final;
  run.rip_up_kept = result.rip_up_kept;
  run.rip_up_steps = result.rip_up_steps;
  const pipeline::AddedCopperResult added = pipeline::AddedCopper(result.board, board, result.grid.config.stackup);
  run.vias = added.preview.vias.size();
  const fs::path copy = ScratchFolder() / (tag + ".kicad_pcb");
  const kicad::RoutedCopyResult written =
      kicad::WriteRoutedCopy(stripped, copy, board, added.preview, result.grid.config.stackup);
  if (!written.written) {
    run.failure = "the copy was not written: " + written.code;
    return run;
  }
  run.drc = test_support::JudgeCopyUnderProject(fs::path(stripped).replace_extension(".kicad_pro"), copy);
  if (!run.drc.loaded) run.failure = "KiCad could not judge the copy: " + run.drc.failure;
  return run;
}

void RouteDemoBoard(benchmark::State& state, DemoBoard demo, bool rip_up) {
  Run run;
  for (auto _ : state) {
    try {
      run = RouteAndJudge(demo, rip_up);
    } catch (const std::exception& error) {
      run.failure = std::string("failed: ") + error.what();
    }
    state.SetIterationTime(run.wall_s);
  }
  Runs()[RunName(demo, rip_up)] = run;
  if (!run.failure.empty()) {
    state.SkipWithError(run.failure.c_str());
    return;
  }
  state.counters["kicad_unconnected"] = static_cast<double>(run.drc.unconnected);
  state.counters["kicad_copper_violations"] = static_cast<double>(run.drc.copper_violations);
  state.counters["vias"] = static_cast<double>(run.vias);
}

std::string Target(std::int64_t value) { return value < 0 ? "-" : std::to_string(value); }

void PrintTable() {
  std::cout << "\n| board | plan | connections wanted / after grid / final | KiCad unconnected (target) "
               "| KiCad copper violations | vias (designers') | rip-up kept / steps | wall s | stage seconds |\n"
               "|---|---|---|---|---|---|---|---|---|\n";
  std::string notes;
  for (const DemoBoard& demo : kBoards) {
    for (const bool rip_up : {false, true}) {
      const auto found = Runs().find(RunName(demo, rip_up));
      if (found == Runs().end()) continue;
      const Run& run = found->second;
      for (const std::string& note : run.notes) notes += "- " + found->first + ": " + note + "\n";
      std::cout << "| " << demo.name << " | " << (rip_up ? "rip-up" : "default") << " | ";
      if (!run.failure.empty()) {
        std::cout << run.failure << " | | | | | " << bench::Fixed(run.wall_s, 1) << " | " << run.stage_seconds << " |\n";
        continue;
      }
      std::cout << run.wanted << " / " << run.after_grid << " / " << run.final_joined << " | " << run.drc.unconnected
                << " (" << Target(demo.unconnected_target) << ") | " << run.drc.copper_violations << " ("
                << test_support::KindsText(run.drc) << ") | " << run.vias << " (" << Target(demo.designers_vias)
                << ") | " << run.rip_up_kept << " / " << run.rip_up_steps << " | " << bench::Fixed(run.wall_s, 1) << " | "
                << run.stage_seconds << " |\n";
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
      const std::string name = std::string(rip_up ? "RipUp/" : "DefaultPlan/") + demo.name;
      benchmark::RegisterBenchmark(name.c_str(), RouteDemoBoard, demo, rip_up)
          ->Iterations(1)
          ->UseManualTime()
          ->Unit(benchmark::kSecond);
    }
  }
  return bench::RunDemoBenchmarks(argc, argv, PrintTable, ScratchFolder, [] { return !Runs().empty(); });
}
