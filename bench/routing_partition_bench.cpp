/*
 * Times the routing partition of a generated board and, separately, the triangulation beneath it.
 * Both benchmarks get their input from the same deterministic generator, so equal pad counts give
 * equal boards from run to run. Board building stays outside the timed loops, and the second
 * benchmark takes its points from a finished partition.
 */
#include "geometry/routing_partition.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "geometry/triangulation.h"

namespace {

// Board coordinates are in nanometres, so this is one millimetre.
constexpr std::int64_t kMm = 1000000;

// A 200 mm x 160 mm board of two-row parts, 20 pads each, in a grid; every
// third part turned by 90 degrees and every seventh by 30, so some pad sides
// are not Delaunay edges and have to be recovered. A few rule keepouts sit
// between the parts.
router::Board GeneratedBoard(int pad_count) {
  router::Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.graphics.push_back({router::GraphicKind::rect, {{0, 0}, {200 * kMm, 160 * kMm}}, 100000, "Edge.Cuts", false, {}});
  // Rounds up, so a remainder gets a part of its own: 510 pads make 26 parts, the last with 10
  // pads.
  const int parts = (pad_count + 19) / 20;
  int columns = 1;
  while (columns * columns < parts) ++columns;
  // The smallest square grid that holds the parts, inside a 5 mm border: 2000 pads make 100 parts
  // in 10 columns, 19 mm by 15 mm apart.
  const std::int64_t pitch_x = 190 * kMm / columns;
  const std::int64_t pitch_y = 150 * kMm / columns;
  int placed = 0;
  for (int part = 0; part < parts; ++part) {
    router::Footprint footprint;
    footprint.reference = "U" + std::to_string(part + 1);
    footprint.layer = "F.Cu";
    footprint.position = {5 * kMm + pitch_x * (part % columns) + pitch_x / 2,
                          5 * kMm + pitch_y * (part / columns) + pitch_y / 2};
    // Thousandths of a degree. The test for 30 degrees comes first, so part 3, which meets both
    // conditions, is turned by 30.
    footprint.rotation = part % 7 == 3 ? 30000 : (part % 3 == 0 ? 90000 : 0);
    for (int pin = 0; pin < 20 && placed < pad_count; ++pin, ++placed) {
      router::Pad pad;
      pad.number = std::to_string(pin + 1);
      pad.type = "smd";
      pad.shape = "rect";
      const std::int64_t column = pin % 10;
      // Centres the row on the part: columns 0 to 9 run from -5.715 mm to 5.715 mm.
      pad.position = {(column - 5) * 1270000 + 635000, pin < 10 ? -2700000 : 2700000};
      pad.size = {600000, 1500000};
      pad.layers = {"F.Cu"};
      // Nets stay within 1 to 300 and repeat every 15 parts, so part 15 starts at net 1 again.
      pad.net = 1 + (part * 20 + pin) % 300;
      footprint.pads.push_back(pad);
    }
    board.footprints.push_back(footprint);
    if (part % 11 == 5) {
      router::Keepout keepout;
      const router::Point c = footprint.position;
      keepout.outline = {{c.x + pitch_x / 2 - kMm, c.y - 2 * kMm},
                         {c.x + pitch_x / 2 + kMm / 2, c.y - 2 * kMm},
                         {c.x + pitch_x / 2 + kMm / 2, c.y + 2 * kMm}};
      keepout.layers = {"F.Cu"};
      board.keepouts.push_back(keepout);
    }
  }
  return board;
}

void BM_RoutingPartition(benchmark::State& state) {
  const router::Board board = GeneratedBoard(static_cast<int>(state.range(0)));
  std::uint64_t triangles = 0;
  bool valid = false;
  for (auto _ : state) {
    const router::geometry::RoutingPartition partition = router::geometry::BuildRoutingPartition(board);
    triangles = partition.triangles.size();
    valid = partition.Valid();
    benchmark::DoNotOptimize(triangles);
  }
  state.counters["triangles"] = static_cast<double>(triangles);
  state.counters["valid"] = valid ? 1 : 0;
}
BENCHMARK(BM_RoutingPartition)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

// The triangulation of the same board's vertices alone, with finished
// triangles skipped and with every triangle scanned at every insertion.
void BM_Triangulate(benchmark::State& state) {
  const std::vector<router::Point> points =
      router::geometry::BuildRoutingPartition(GeneratedBoard(static_cast<int>(state.range(0)))).vertices;
  // The second argument picks the algorithm; both variants get identical points.
  const bool full_scan = state.range(1) != 0;
  for (auto _ : state) {
    const router::geometry::TriangulationResult result =
        full_scan ? router::geometry::TriangulateByFullScan(points) : router::geometry::Triangulate(points);
    benchmark::DoNotOptimize(result.triangles.data());
  }
  state.counters["points"] = static_cast<double>(points.size());
}
BENCHMARK(BM_Triangulate)->Args({2000, 0})->Args({2000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
