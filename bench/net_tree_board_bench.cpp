// Whole-board net-tree routing of two real KiCad demo boards with their
// copper removed (tracks, arcs and vias dropped, zone fills emptied, as
// tools/kicad/strip_copper.py does), default configuration and policy, on
// 1 and 16 net workers. The counters give what the run achieved: branches
// routed of all, vias, the branches' summed length and the length of the
// copper laid (after clean-up, as KiCad measures it).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "kicad/kicad_reader.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"

namespace router::routing {
namespace {

const char* const kEcc83 = "/usr/share/kicad/demos/ecc83/ecc83-pp.kicad_pcb";
const char* const kPicProgrammer = "/usr/share/kicad/demos/pic_programmer/pic_programmer.kicad_pcb";

Board StrippedBoard(const char* path) {
  Board board = kicad::KicadReader{}.Read(path);
  board.tracks.clear();
  board.track_arcs.clear();
  board.vias.clear();
  for (Zone& zone : board.zones) {
    zone.fills.clear();
    zone.fill_layers.clear();
  }
  board.RebuildDerivedData();
  return board;
}

void RouteDemoBoard(benchmark::State& state, const char* path) {
  if (!std::filesystem::exists(path)) {
    state.SkipWithError("the demo board is missing: install the kicad-demos package");
    return;
  }
  const Board board = StrippedBoard(path);
  RoutingConfig config;
  config.stackup = RoutingStackupForBoard(board);
  config.net_workers = static_cast<std::uint64_t>(state.range(0));
  MazeTreeRouteResult result;
  for (auto _ : state) {
    result = RouteAllNetTrees(board, config, TreeRoutingPolicy{}, RoutingTraceContext{}, nullptr);
    benchmark::DoNotOptimize(result.preview.segments.data());
  }
  std::uint64_t routed = 0;
  std::uint64_t unrouted = 0;
  for (const NetTreeRouteRecord& record : result.nets) {
    routed += record.routed_branches;
    unrouted += record.unrouted_branches;
  }
  state.counters["branches_routed"] = static_cast<double>(routed);
  state.counters["branches_total"] = static_cast<double>(routed + unrouted);
  state.counters["vias"] = static_cast<double>(result.preview.vias.size());
  std::int64_t laid_nm = 0;
  for (const RouteSegment& segment : result.preview.segments) {
    laid_nm += RouteSegmentLengthNm(segment.start, segment.end);
  }
  state.counters["length_mm"] = static_cast<double>(result.branch_metrics.route_length_nm) / 1e6;
  state.counters["laid_mm"] = static_cast<double>(laid_nm) / 1e6;
  state.counters["findings"] = static_cast<double>(result.validation.findings.size());
  state.counters["net_rounds"] = static_cast<double>(result.net_rounds);
  state.counters["rounds_used"] = static_cast<double>(result.net_rounds_used);
  state.counters["rounds_recomputed"] = static_cast<double>(result.net_rounds_recomputed);
  state.counters["fine_grid_retries"] = static_cast<double>(result.branch_metrics.fine_grid_retries);
  state.counters["branch_seconds"] = std::chrono::duration<double>(result.branch_metrics.runtime).count();
}

void BM_RouteEcc83Pp(benchmark::State& state) { RouteDemoBoard(state, kEcc83); }
BENCHMARK(BM_RouteEcc83Pp)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoutePicProgrammer(benchmark::State& state) { RouteDemoBoard(state, kPicProgrammer); }
BENCHMARK(BM_RoutePicProgrammer)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace router::routing
