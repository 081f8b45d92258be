// The legality cache on a real board (KiCad's pic_programmer demo, copper as
// drawn): what a step question costs when the table remembers it, when it
// must be classified, and when a broad-phase raster certifies it; what
// Prepare costs on an unchanged board; and how many bytes one net's table
// takes, which is what the table budget trades against. On KiCad's video demo
// (its copper as drawn, the size of a rip-up's boards): what Prepare costs
// after one track comes and goes, the question every search of a rip-up
// transaction asks.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "geometry/broad_phase.h"
#include "kicad/kicad_reader.h"
#include "routing/legality/legality_cache.h"
#include "routing/model/routing_config.h"

namespace router::routing {
namespace {

const char* const kBoard = "/usr/share/kicad/demos/pic_programmer/pic_programmer.kicad_pcb";

struct Fixture {
  Board board;
  RoutingConfig config;
  std::vector<std::int32_t> nets;
};

const Fixture* BoardFixture() {
  static const Fixture* const fixture = []() -> const Fixture* {
    if (!std::filesystem::exists(kBoard)) return nullptr;
    auto* built = new Fixture;
    built->board = kicad::KicadReader{}.Read(kBoard);
    built->config.stackup = RoutingStackupForBoard(built->board);
    built->config.grid_step = 250'000;
    built->config.angle_policy = AnglePolicy::Octilinear;
    for (const Net& net : built->board.nets) {
      if (net.number > 0 && built->nets.size() < 8) built->nets.push_back(net.number);
    }
    return built;
  }();
  return fixture;
}

// Every step of a band of rows in the middle of the lattice, for a few nets.
template <typename Ask>
std::uint64_t SweepBand(LegalityCache& cache, const std::vector<std::int32_t>& nets, Ask ask) {
  const LatticeWindow lattice = cache.Lattice();
  const std::uint64_t first_row = lattice.rows / 2;
  const std::uint64_t end_row = std::min(lattice.rows, first_row + 16);
  std::uint64_t questions = 0;
  for (const std::int32_t net : nets) {
    for (std::uint64_t row = first_row; row < end_row; ++row) {
      for (std::uint64_t column = 0; column < lattice.columns; ++column) {
        const Point from{lattice.origin_x + static_cast<std::int64_t>(column) * lattice.pitch,
                         lattice.origin_y + static_cast<std::int64_t>(row) * lattice.pitch};
        for (std::uint64_t direction = 0; direction < 8; ++direction) {
          ask(net, from, direction);
          ++questions;
        }
      }
    }
  }
  return questions;
}

void Run(benchmark::State& state, bool remembered, bool broad_phase) {
  const Fixture* fixture = BoardFixture();
  if (fixture == nullptr) {
    state.SkipWithError("pic_programmer.kicad_pcb is missing: install the kicad-demos package");
    return;
  }
  compute::CpuBroadPhase cpu;
  RoutingConfig config = fixture->config;
  config.broad_phase = broad_phase ? &cpu : nullptr;
  const std::int64_t reach = config.trace_width / 2 + config.clearance;
  LegalityCache cache(config);
  if (!cache.Prepare(fixture->board, config)) {
    state.SkipWithError("the cache does not serve the board's configuration");
    return;
  }
  const auto ask = [&](std::int32_t net, Point from, std::uint64_t direction) {
    benchmark::DoNotOptimize(cache.StepVerdict(net, 0, from, direction, reach, config.angle_policy));
  };
  if (remembered || broad_phase) SweepBand(cache, fixture->nets, ask);  // fills tables or builds the raster
  const LegalityCacheStatistics before = cache.Statistics();
  std::uint64_t questions = 0;
  for (auto _ : state) {
    if (!remembered) {
      state.PauseTiming();
      cache.EvictExcept({});
      state.ResumeTiming();
    }
    questions += SweepBand(cache, fixture->nets, ask);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(questions));
  const LegalityCacheStatistics after = cache.Statistics();
  const double asked = questions > 0 ? static_cast<double>(questions) : 1.0;
  state.counters["classified_share"] = static_cast<double>(after.step_fills - before.step_fills) / asked;
  state.counters["raster_share"] = static_cast<double>(after.raster_hits - before.raster_hits) / asked;
  const LatticeWindow lattice = cache.Lattice();
  state.counters["cells"] = static_cast<double>(lattice.columns * lattice.rows);
  state.counters["table_bytes_per_net"] =
      static_cast<double>(lattice.columns * lattice.rows * (lattice.layers * sizeof(std::uint16_t) + 1));
}

void BM_StepVerdictRemembered(benchmark::State& state) { Run(state, true, false); }
void BM_StepVerdictClassified(benchmark::State& state) { Run(state, false, false); }
void BM_StepVerdictRasterCertified(benchmark::State& state) { Run(state, false, true); }
BENCHMARK(BM_StepVerdictRemembered);
BENCHMARK(BM_StepVerdictClassified);
BENCHMARK(BM_StepVerdictRasterCertified);

void BM_PrepareUnchangedBoard(benchmark::State& state) {
  const Fixture* fixture = BoardFixture();
  if (fixture == nullptr) {
    state.SkipWithError("pic_programmer.kicad_pcb is missing: install the kicad-demos package");
    return;
  }
  LegalityCache cache(fixture->config);
  for (auto _ : state) benchmark::DoNotOptimize(cache.Prepare(fixture->board, fixture->config));
  state.counters["geometry_builds"] = static_cast<double>(cache.Statistics().geometry_builds);
  state.counters["copper_items"] = static_cast<double>(fixture->board.tracks.size() + fixture->board.vias.size() +
                                                       fixture->board.track_arcs.size());
}
BENCHMARK(BM_PrepareUnchangedBoard);

// Prepare after a track of the board is taken away and put back, one
// preparation each: the cache sees one copper item change per call.
void BM_PrepareAfterOneTrackChanged(benchmark::State& state) {
  static const Board* const board = []() -> const Board* {
    const char* const path = "/usr/share/kicad/demos/video/video.kicad_pcb";
    if (!std::filesystem::exists(path)) return nullptr;
    return new Board(kicad::KicadReader{}.Read(path));
  }();
  if (board == nullptr || board->tracks.empty()) {
    state.SkipWithError("video.kicad_pcb is missing: install the kicad-demos package");
    return;
  }
  RoutingConfig config;
  config.stackup = RoutingStackupForBoard(*board);
  config.grid_step = 250'000;
  Board without = *board;
  without.tracks.pop_back();
  LegalityCache cache(config);
  if (!cache.Prepare(*board, config)) {
    state.SkipWithError("the cache does not serve the board's configuration");
    return;
  }
  bool full = true;
  for (auto _ : state) {
    benchmark::DoNotOptimize(cache.Prepare(full ? without : *board, config));
    full = !full;
  }
  const LegalityCacheStatistics statistics = cache.Statistics();
  state.counters["geometry_builds"] = static_cast<double>(statistics.geometry_builds);
  state.counters["geometry_edits"] = static_cast<double>(statistics.geometry_edits);
  state.counters["copper_items"] =
      static_cast<double>(board->tracks.size() + board->vias.size() + board->track_arcs.size());
}
BENCHMARK(BM_PrepareAfterOneTrackChanged)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace router::routing
