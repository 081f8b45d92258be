// The two-terminal grid search on real boards: every net of a KiCad demo
// board (pic_programmer, video) with exactly two pads, routed one by one on
// the board with its copper taken away (tracks, arcs, vias and zones), with
// and without a legality cache shared by the searches. A second pass over the
// same nets shows what the cache saves when questions repeat; the unbounded
// variant lifts the cache's table budget. Reports expansions per second,
// routed connections, the cache's counters and the process's peak resident
// memory; run one benchmark per process (--benchmark_filter) to read the
// peak of each.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

#include "core/board_model.h"
#include "kicad/kicad_reader.h"
#include "routing/grid/maze_router.h"
#include "routing/legality/legality_cache.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {
namespace {

const char* const kBoards[] = {
    "/usr/share/kicad/demos/pic_programmer/pic_programmer.kicad_pcb",
    "/usr/share/kicad/demos/video/video.kicad_pcb",
};

struct Workload {
  Board board;
  std::vector<std::int32_t> nets;  // nets with exactly two pads, ascending
};

Workload Load(const char* path) {
  Workload w;
  if (!std::filesystem::exists(path)) return w;
  w.board = kicad::KicadReader{}.Read(path);
  w.board.tracks.clear();
  w.board.track_arcs.clear();
  w.board.vias.clear();
  w.board.zones.clear();
  w.board.RebuildDerivedData();
  std::map<std::int32_t, int> pads;
  for (const Footprint& footprint : w.board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net > 0) ++pads[pad.net];
    }
  }
  for (const auto& [net, count] : pads) {
    if (count == 2) w.nets.push_back(net);
  }
  return w;
}

// Each board is read on first use only, so a process that benchmarks one
// board holds that board alone and its peak memory is that board's.
const Workload& LoadWorkload(std::size_t board) {
  if (board == 0) {
    static const Workload pic_programmer = Load(kBoards[0]);
    return pic_programmer;
  }
  static const Workload video = Load(kBoards[1]);
  return video;
}

double PeakResidentMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void RouteEveryTwoPadNet(benchmark::State& state, bool use_cache, std::uint64_t prefill_threads,
                         std::uint64_t table_budget_bytes = kDefaultTableBudgetBytes) {
  const auto board = static_cast<std::size_t>(state.range(0));
  const auto passes = static_cast<std::uint64_t>(state.range(1));
  const Workload& workload = LoadWorkload(board);
  if (workload.nets.empty()) {
    state.SkipWithError("the demo board is missing: install the kicad-demos package");
    return;
  }
  RoutingConfig config;
  config.stackup = RoutingStackupForBoard(workload.board);
  config.use_legality_cache = use_cache;
  config.prefill_threads = prefill_threads;
  const RoutingTraceContext trace;
  std::uint64_t expansions = 0;
  std::uint64_t routed = 0;
  std::uint64_t searches = 0;
  LegalityCacheStatistics statistics;
  for (auto _ : state) {
    // One cache for the whole run, as a rip-up transaction keeps one.
    LegalityCache cache(config);
    cache.SetTableBudget(table_budget_bytes);
    RoutingConfig run_config = config;
    run_config.legality_cache = use_cache ? &cache : nullptr;
    // A second pass asks the same questions again, as retries and rip-up
    // transactions do: that is what the cache is for.
    for (std::uint64_t pass = 0; pass < passes; ++pass) {
      for (const std::int32_t net : workload.nets) {
        const RoutingScope scope{{net}, {}};
        const MazeRouteResult result =
            RouteTwoTerminalNet(workload.board, scope, run_config, trace, nullptr, {}, {}, {}, {});
        expansions += result.expansions;
        routed += result.Complete() ? 1 : 0;
        ++searches;
      }
    }
    statistics = cache.Statistics();
  }
  state.counters["nets"] = static_cast<double>(workload.nets.size());
  state.counters["routed_per_run"] =
      static_cast<double>(routed) / static_cast<double>(std::max<std::uint64_t>(state.iterations(), 1));
  state.counters["expansions_per_run"] =
      static_cast<double>(expansions) / static_cast<double>(std::max<std::uint64_t>(state.iterations(), 1));
  state.counters["expansions_per_second"] =
      benchmark::Counter(static_cast<double>(expansions), benchmark::Counter::kIsRate);
  state.counters["searches_per_second"] =
      benchmark::Counter(static_cast<double>(searches), benchmark::Counter::kIsRate);
  state.counters["peak_rss_mb"] = PeakResidentMegabytes();
  if (use_cache) {  // of the last run
    state.counters["step_hits"] = static_cast<double>(statistics.step_hits);
    state.counters["step_fills"] = static_cast<double>(statistics.step_fills);
    state.counters["via_hits"] = static_cast<double>(statistics.via_hits);
    state.counters["via_fills"] = static_cast<double>(statistics.via_fills);
    state.counters["prefilled"] = static_cast<double>(statistics.prefilled);
    state.counters["tables_evicted"] = static_cast<double>(statistics.tables_evicted);
  }
}

void BM_TwoPadNetsWithoutCache(benchmark::State& state) { RouteEveryTwoPadNet(state, false, 0); }
void BM_TwoPadNetsWithCache(benchmark::State& state) { RouteEveryTwoPadNet(state, true, 0); }
void BM_TwoPadNetsWithCacheAndPrefill(benchmark::State& state) { RouteEveryTwoPadNet(state, true, ~std::uint64_t{0}); }
// No table budget: every net's verdicts stay for the whole run.
void BM_TwoPadNetsWithUnboundedCache(benchmark::State& state) { RouteEveryTwoPadNet(state, true, 0, 0); }

// Arguments: the board (0 pic_programmer, 1 video) and the passes over its nets.
void Boards(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t board : {0, 1}) {
    for (const std::int64_t passes : {1, 2}) benchmark->Args({board, passes});
  }
  benchmark->ArgNames({"board", "passes"})->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_TwoPadNetsWithoutCache)->Apply(Boards);
BENCHMARK(BM_TwoPadNetsWithCache)->Apply(Boards);
BENCHMARK(BM_TwoPadNetsWithCacheAndPrefill)->Apply(Boards);
BENCHMARK(BM_TwoPadNetsWithUnboundedCache)->Apply(Boards);

}  // namespace
}  // namespace router::routing
