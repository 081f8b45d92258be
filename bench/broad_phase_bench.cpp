// The CPU broad phase over a 1,000 x 1,000-cell window on two layers: a
// 100 mm square board at a 100 um pitch with 20,000 obstacle boxes (pads and
// track pieces of 400 nets, one in fifty a keep-out without a net), under a
// helper-thread budget of 1 and of 16 threads.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>

#include "core/thread_placement.h"
#include "geometry/broad_phase.h"

namespace router::compute {
namespace {

// Lengths here are in nanometres, so kUm is one micrometre. The pitch is 100 * 1000 = 100,000 nm,
// and 1,000 cells span 100,000,000 nm, or 100 mm.
constexpr std::int64_t kUm = 1000;
constexpr std::int32_t kCells = 1000;
constexpr std::int64_t kPitch = 100 * kUm;

BroadPhaseRequest BenchRequest() {
  BroadPhaseRequest request;
  request.origin = {0, 0};
  request.pitch_nm = kPitch;
  request.columns = kCells;
  request.rows = kCells;
  request.layers = 2;
  request.steps = {{{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}}};
  request.inflate_nm = 150 * kUm;
  request.outline_margin_nm = 250 * kUm;
  const std::int64_t edge = kPitch * kCells;
  // Corners as x, y pairs in ring order. The low sides lie one pitch below the origin, so cell 0
  // is not on the outline itself.
  request.outline = {-kPitch, -kPitch, edge, -kPitch, edge, edge, -kPitch, edge};

  // The fixed seed gives both thread counts the same boxes. A pad draws four numbers and a track
  // three, so changing one draw shifts every later box.
  std::mt19937_64 random(7);
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  for (int i = 0; i < 20000; ++i) {
    const std::int64_t x = uniform(0, edge);
    const std::int64_t y = uniform(0, edge);
    // Odd boxes are tracks, 200 um wide. Of these i = 1, 5, 9 run along y, because `across` swaps
    // w and h below, and i = 3, 7, 11 run along x.
    const bool track = i % 2 == 1;
    const std::int64_t w = track ? uniform(100 * kUm, 3000 * kUm) : uniform(200 * kUm, 1500 * kUm);
    const std::int64_t h = track ? 200 * kUm : uniform(200 * kUm, 1500 * kUm);
    const bool across = track && i % 4 == 1;
    // Only the low corner is drawn within the board, so a box may reach past the far edge, a track
    // by up to 3 mm.
    request.items.push_back(BroadPhaseItem{x, y, x + (across ? h : w), y + (across ? w : h),
                                           i % 50 == 0 ? 0 : static_cast<std::int32_t>(1 + i % 400),
                                           static_cast<std::uint32_t>(i % 3 == 0 ? 1 : 0)});
  }
  return request;
}

void BM_BroadPhaseWindow(benchmark::State& state) {
  const BroadPhaseRequest request = BenchRequest();
  const CellWindow window{0, 0, kCells, kCells};
  const std::uint64_t threads = static_cast<std::uint64_t>(state.range(0));
  // Lives to the end of the function, so the thread budget covers both the making of the backend
  // and each Certify call.
  ScopedThreadPlacement scope(std::make_shared<const ThreadPlacement>(ThreadPlacement{threads, {}}));
  const std::unique_ptr<BroadPhaseBackend> backend = MakeCpuBroadPhase(0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(backend->Certify(request, window));
  }
  // Cells of the window, not multiplied by the two layers: 10 iterations in 2 s give 5,000,000
  // cells/s.
  state.counters["cells/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kCells * kCells, benchmark::Counter::kIsRate);
}
// Wall time, since the main thread's CPU time would leave out work done on helper threads.
BENCHMARK(BM_BroadPhaseWindow)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace router::compute
