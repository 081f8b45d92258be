// Segment legality on a real board: the routing geometry of KiCad's largest
// demo board, video.kicad_pcb, built with the default routing configuration,
// queried with a fixed set of straight track runs on one thread. This is the
// inner loop of the grid search and of validation.
//
// The counters also report heap allocations per query: the segment test may
// allocate only its swept square (one list of at most eight points).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <random>
#include <vector>

#include "kicad/kicad_reader.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}  // namespace

// The counting allocator pairs malloc with free behind operator new and
// delete; GCC cannot see that pairing once the operators are inlined.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace router::routing {
namespace {

const char* const kVideoBoard = "/usr/share/kicad/demos/video/video.kicad_pcb";

struct Query {
  Point start;
  Point end;
  RoutingLayer layer = 0;
  std::int32_t net = 0;
};

struct Fixture {
  RoutingGeometry geometry;
  std::vector<Query> queries;
  std::int64_t reach = 0;
};

// Built once: reading and building take far longer than the queries.
const Fixture* VideoFixture() {
  static const Fixture* const fixture = []() -> const Fixture* {
    if (!std::filesystem::exists(kVideoBoard)) return nullptr;
    const Board board = kicad::KicadReader{}.Read(kVideoBoard);
    RoutingConfig config;
    config.stackup = RoutingStackupForBoard(board);
    auto* built = new Fixture{BuildRoutingGeometry(board, config), {}, config.trace_width / 2 + config.clearance};
    Bounds area;
    for (const Point& p : built->geometry.outline) area.Include(p);
    std::vector<std::int32_t> nets{0};
    for (const Net& net : board.nets) {
      if (net.number > 0) nets.push_back(net.number);
    }
    // Axis-parallel and diagonal runs of 0.5 to 5 mm anywhere on the board,
    // on every layer, for random nets: a mix of legal runs and refusals of
    // every kind, the way a search meets them.
    std::mt19937_64 random(5106);
    const auto uniform = [&](std::int64_t lo, std::int64_t hi) {
      return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };
    const std::uint64_t layers = std::max<std::uint64_t>(built->geometry.stackup.Count(), 1);
    for (int i = 0; i < 4096; ++i) {
      const Point start{uniform(area.min_x, area.max_x), uniform(area.min_y, area.max_y)};
      const std::int64_t length = uniform(500'000, 5'000'000);
      const int direction = static_cast<int>(uniform(0, 3));
      const std::int64_t dx = direction == 1 ? 0 : direction == 3 ? -length : length;
      const std::int64_t dy = direction == 0 ? 0 : length;
      built->queries.push_back(
          {start,
           {start.x + dx, start.y + dy},
           static_cast<RoutingLayer>(uniform(0, static_cast<std::int64_t>(layers) - 1)),
           nets[static_cast<std::size_t>(uniform(0, static_cast<std::int64_t>(nets.size()) - 1))]});
    }
    return built;
  }();
  return fixture;
}

void BM_SegmentLegalityVideoBoard(benchmark::State& state) {
  const Fixture* fixture = VideoFixture();
  if (fixture == nullptr) {
    state.SkipWithError("video.kicad_pcb is missing: install the kicad-demos package");
    return;
  }
  const RoutingGeometry& geometry = fixture->geometry;
  std::uint64_t legal = 0;
  std::size_t next = 0;
  // Warm the thread's candidate list before counting allocations.
  for (const Query& q : fixture->queries) {
    benchmark::DoNotOptimize(
        ClassifyRoutingSegment(geometry, q.start, q.end, q.layer, q.net, fixture->reach, AnglePolicy::Octilinear));
  }
  const std::uint64_t allocations_before = g_allocations.load();
  for (auto _ : state) {
    const Query& q = fixture->queries[next];
    next = next + 1 == fixture->queries.size() ? 0 : next + 1;
    const ConductorVerdict verdict =
        ClassifyRoutingSegment(geometry, q.start, q.end, q.layer, q.net, fixture->reach, AnglePolicy::Octilinear);
    legal += verdict.Legal() ? 1 : 0;
    benchmark::DoNotOptimize(verdict);
  }
  const double queries = static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  state.counters["obstacles"] = static_cast<double>(geometry.obstacles.size());
  state.counters["legal_share"] = queries > 0 ? static_cast<double>(legal) / queries : 0.0;
  state.counters["allocations_per_query"] =
      queries > 0 ? static_cast<double>(g_allocations.load() - allocations_before) / queries : 0.0;
  if (!geometry.Valid()) state.SetLabel("geometry invalid: every query refused with code 2");
}
BENCHMARK(BM_SegmentLegalityVideoBoard);

}  // namespace
}  // namespace router::routing
