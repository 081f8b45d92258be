#include "geometry/board_outline.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::int64_t kMm = 1000000;

// A 100 mm x 80 mm board with corners rounded at 5 mm radius, flattened into
// `per_corner` points each, the way arcs of Edge.Cuts come out of the outline
// builder.
std::vector<router::Point> RoundedOutline(int per_corner) {
  const double pi = 3.141592653589793;
  const struct {
    double cx, cy, start;
  } corners[] = {{95, 75, 0}, {5, 75, pi / 2}, {5, 5, pi}, {95, 5, 3 * pi / 2}};
  std::vector<router::Point> outline;
  for (const auto& corner : corners) {
    for (int k = 0; k <= per_corner; ++k) {
      const double angle = corner.start + (pi / 2) * k / per_corner;
      outline.push_back({std::llround((corner.cx + 5 * std::cos(angle)) * kMm),
                         std::llround((corner.cy + 5 * std::sin(angle)) * kMm)});
    }
  }
  return outline;
}

// The swept square of a 0.25 mm grid step by a track of reach 0.25 mm,
// somewhere inside the board; one query in forty lies near the edge.
std::vector<std::vector<router::Point>> Queries() {
  std::vector<std::vector<router::Point>> queries;
  for (int i = 0; i < 400; ++i) {
    const std::int64_t x = (i % 40 == 0 ? 1 : 3 + (i * 7919) % 90) * kMm;
    const std::int64_t y = (3 + (i * 104729) % 70) * kMm;
    const std::int64_t r = kMm / 4;
    queries.push_back({{x - r, y - r}, {x + kMm / 4 + r, y - r}, {x + kMm / 4 + r, y + r}, {x - r, y + r}});
  }
  return queries;
}

template <bool (*Contains)(const std::vector<router::Point>&, const std::vector<router::Point>&, std::int64_t)>
void BM_OutlineContainment(benchmark::State& state) {
  const std::vector<router::Point> outline = RoundedOutline(static_cast<int>(state.range(0)));
  const std::vector<std::vector<router::Point>> queries = Queries();
  for (auto _ : state) {
    std::uint64_t inside = 0;
    for (const auto& query : queries) inside += Contains(outline, query, 10000) ? 1 : 0;
    benchmark::DoNotOptimize(inside);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * queries.size()));
  state.counters["outline_points"] = static_cast<double>(outline.size());
}

BENCHMARK_TEMPLATE(BM_OutlineContainment, router::geometry::PolygonContainsPolygon)->Arg(8)->Arg(64);
BENCHMARK_TEMPLATE(BM_OutlineContainment, router::geometry::PolygonContainsPolygonByPlainScan)->Arg(8)->Arg(64);

}  // namespace
