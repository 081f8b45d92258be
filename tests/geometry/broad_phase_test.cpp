#include "geometry/broad_phase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/thread_placement.h"

namespace router::compute {
namespace {

constexpr std::array<BroadPhaseStep, 8> kEightNeighbours{
    {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}}};

// A 10 x 10 lattice of 1000 nm cells at the origin, inside an outline with
// 5000 nm to spare on every side.
BroadPhaseRequest OpenGrid(std::uint32_t layers = 1) {
  BroadPhaseRequest request;
  request.pitch_nm = 1000;
  request.columns = 10;
  request.rows = 10;
  request.layers = layers;
  request.steps = kEightNeighbours;
  request.inflate_nm = 100;
  request.outline_margin_nm = 50;
  request.outline = {-5000, -5000, 14000, -5000, 14000, 14000, -5000, 14000};
  return request;
}

CellWindow WholeGrid(const BroadPhaseRequest& request) {
  return CellWindow{0, 0, static_cast<std::uint32_t>(request.columns), static_cast<std::uint32_t>(request.rows)};
}

std::size_t VerdictIndex(const CellWindow& window, std::uint32_t layer, std::uint32_t column, std::uint32_t row,
                         std::size_t step) {
  const std::size_t width = window.x1 - window.x0;
  const std::size_t height = window.y1 - window.y0;
  return ((layer * height + (row - window.y0)) * width + (column - window.x0)) * 8 + step;
}

// A backend that gives every cell a thread of its own if it may: the
// lattices here are far smaller than the fewest cells a thread is given.
CpuBroadPhase EveryCellThreaded(std::uint64_t max_threads = 0) {
  CpuBroadPhase backend(max_threads);
  backend.minimum_cells_per_thread = 1;
  return backend;
}

std::vector<std::int32_t> CertifyWithBudget(const BroadPhaseRequest& request, const CellWindow& window,
                                            std::uint64_t helper_threads) {
  ScopedThreadPlacement scope(std::make_shared<const ThreadPlacement>(ThreadPlacement{helper_threads, {}}));
  return EveryCellThreaded().Certify(request, window);
}

// Every entry of Certify against the plain per-step scan; returns the first
// disagreement as text, empty when there is none.
std::string FirstDisagreement(const BroadPhaseRequest& request, const CellWindow& window,
                              const std::vector<std::int32_t>& verdicts) {
  for (std::uint32_t layer = 0; layer < request.layers; ++layer) {
    for (std::uint32_t row = window.y0; row < window.y1; ++row) {
      for (std::uint32_t column = window.x0; column < window.x1; ++column) {
        for (std::size_t s = 0; s < 8; ++s) {
          const std::int32_t expected = CertifyStep(request, layer, column, row, s);
          const std::int32_t got = verdicts[VerdictIndex(window, layer, column, row, s)];
          if (got != expected) {
            return "layer " + std::to_string(layer) + " cell (" + std::to_string(column) + ", " + std::to_string(row) +
                   ") step " + std::to_string(s) + ": Certify " + std::to_string(got) + ", CertifyStep " +
                   std::to_string(expected);
          }
        }
      }
    }
  }
  return {};
}

TEST(BroadPhase, NameAndEmptyWindows) {
  const std::unique_ptr<BroadPhaseBackend> backend = MakeCpuBroadPhase(0);
  EXPECT_EQ(backend->Name(), "cpu");
  const BroadPhaseRequest request = OpenGrid();
  EXPECT_TRUE(backend->Certify(request, CellWindow{3, 0, 3, 10}).empty());
  EXPECT_TRUE(backend->Certify(request, CellWindow{0, 4, 10, 4}).empty());
  BroadPhaseRequest no_layers = request;
  no_layers.layers = 0;
  EXPECT_TRUE(backend->Certify(no_layers, WholeGrid(no_layers)).empty());
}

TEST(BroadPhase, OpenGridCertifiesEveryStepThatStaysOnTheGrid) {
  const BroadPhaseRequest request = OpenGrid(2);
  const CellWindow window = WholeGrid(request);
  const std::vector<std::int32_t> verdicts = MakeCpuBroadPhase(0)->Certify(request, window);
  ASSERT_EQ(verdicts.size(), 10u * 10u * 2u * 8u);
  for (std::uint32_t layer = 0; layer < 2; ++layer) {
    for (std::uint32_t row = 0; row < 10; ++row) {
      for (std::uint32_t column = 0; column < 10; ++column) {
        for (std::size_t s = 0; s < 8; ++s) {
          const std::int64_t to_column = std::int64_t{column} + kEightNeighbours[s].dx;
          const std::int64_t to_row = std::int64_t{row} + kEightNeighbours[s].dy;
          const bool on_grid = to_column >= 0 && to_column < 10 && to_row >= 0 && to_row < 10;
          EXPECT_EQ(verdicts[VerdictIndex(window, layer, column, row, s)], on_grid ? 0 : -1)
              << "layer " << layer << " cell (" << column << ", " << row << ") step " << s;
        }
      }
    }
  }
}

TEST(BroadPhase, OutlineTooShortOrTouchedCertifiesNothing) {
  BroadPhaseRequest two_points = OpenGrid();
  two_points.outline = {-5000, -5000, 14000, 14000};
  for (const std::int32_t verdict : MakeCpuBroadPhase(0)->Certify(two_points, WholeGrid(two_points))) {
    ASSERT_EQ(verdict, -1);
  }

  // Step 0 from cell (9, 5) spans x 9000..10000, grown to 8900..10100. The
  // outline's right edge runs at x = right; a margin of -2 shrinks the box by
  // one for the edge test, so only the corners can fail there.
  struct Case {
    std::int64_t right;
    std::int64_t margin;
    std::int32_t verdict;
  };
  const Case cases[] = {
      {10100, -2, -1},  // two corners on the outline are not strictly inside
      {10101, -2, 0},
      {10101, 0, -1},  // edge within margin + 1 of the box
      {10102, 0, 0},
  };
  for (const Case& c : cases) {
    BroadPhaseRequest request = OpenGrid();
    request.columns = 11;
    request.outline_margin_nm = c.margin;
    request.outline = {-5000, -5000, c.right, -5000, c.right, 14000, -5000, 14000};
    EXPECT_EQ(CertifyStep(request, 0, 9, 5, 0), c.verdict) << c.right << " " << c.margin;
    EXPECT_EQ(MakeCpuBroadPhase(0)->Certify(request, CellWindow{9, 5, 10, 6})[0], c.verdict)
        << c.right << " " << c.margin;
  }
}

TEST(BroadPhase, StrictlyInsideExcludesTheOutlineItself) {
  // A concave outline: a square with a notch cut into its top edge.
  const std::vector<std::int64_t> outline = {0, 0, 40, 0, 40, 40, 30, 40, 20, 20, 10, 40, 0, 40};
  struct Case {
    std::int64_t x;
    std::int64_t y;
    bool inside;
  };
  const Case cases[] = {
      {5, 5, true},    {20, 10, true},  {20, 30, false},  // inside the notch is outside
      {0, 0, false},   {20, 0, false},  {15, 30, false},  // a vertex, an edge, a slanted edge
      {14, 30, true},  {16, 30, false}, {-1, 20, false},
      {41, 20, false}, {35, 40, false}, {20, 20, false},  // on the top edge, at the notch tip
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StrictlyInside(outline, c.x, c.y), c.inside) << c.x << ", " << c.y;
  }
  EXPECT_FALSE(StrictlyInside({0, 0, 10, 0}, 5, 0));

  // Far-apart points: the cross products exceed 64 bits and must stay exact.
  constexpr std::int64_t kBig = std::int64_t{1} << 62;
  const std::vector<std::int64_t> huge = {-kBig, -kBig, kBig, -kBig, kBig, kBig, -kBig, kBig};
  EXPECT_TRUE(StrictlyInside(huge, 0, 0));
  EXPECT_TRUE(StrictlyInside(huge, kBig - 1, kBig - 1));
  EXPECT_FALSE(StrictlyInside(huge, kBig, 0));
  EXPECT_FALSE(StrictlyInside(huge, std::numeric_limits<std::int64_t>::min(), 0));

  // The hypotenuse x + y = -1 of a triangle spanning the whole 64-bit plane:
  // deciding on which side a point lies takes products near 2^127.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<std::int64_t> triangle = {kMin, kMin, kMax, kMin, kMin, kMax};
  EXPECT_TRUE(StrictlyInside(triangle, 0, -2));
  EXPECT_FALSE(StrictlyInside(triangle, 0, -1));
  EXPECT_FALSE(StrictlyInside(triangle, 1, -2));
  EXPECT_FALSE(StrictlyInside(triangle, 0, 0));
  EXPECT_TRUE(StrictlyInside(triangle, kMax - 2, kMin + 1));
  EXPECT_FALSE(StrictlyInside(triangle, kMax - 1, kMin + 1));
}

TEST(BroadPhase, NetsOfTouchedObstaclesDecideTheVerdict) {
  // Step 0 from cell (6, 4): x 6000..7000 at y 4000, grown by 100 to the
  // box 5900..7100 x 3900..4100. Over the whole grid the buckets split at
  // x = 6900, inside that box.
  const auto item = [&](std::int32_t net) { return BroadPhaseItem{6500, 4050, 6600, 4500, net, 0}; };
  const BroadPhaseItem touching_edge{7100, 4000, 8000, 4050, 5, 0};
  const BroadPhaseItem touching_corner{7100, 3000, 8000, 3900, 5, 0};
  const BroadPhaseItem just_apart{7101, 3000, 8000, 4000, 0, 0};
  const BroadPhaseItem other_layer{6500, 4050, 6600, 4500, 7, 1};
  const BroadPhaseItem beyond_layers{6500, 4050, 6600, 4500, 7, 2};
  // Bounds given the wrong way round are taken literally by the inclusive
  // test: inverted in x within the box's x range they touch it (this one
  // across the bucket split), inverted in y beyond its top they do not.
  const BroadPhaseItem inverted_x{7000, 4050, 6800, 4500, 9, 0};
  const BroadPhaseItem inverted_y{6500, 4500, 6600, 4050, 9, 0};

  struct Case {
    const char* name;
    std::vector<BroadPhaseItem> items;
    std::int32_t verdict;
  };
  const Case cases[] = {
      {"nothing", {}, 0},
      {"net 5", {item(5)}, 5},
      {"net 5 twice", {item(5), item(5)}, 5},
      {"net 5 and net 7", {item(5), item(7)}, -1},
      {"net 0", {item(0)}, -1},
      {"negative net", {item(-3)}, -1},
      {"net 5 then net 0", {item(5), item(0)}, -1},
      {"edge contact counts", {touching_edge}, 5},
      {"corner contact counts", {touching_corner}, 5},
      {"one nanometre apart", {just_apart}, 0},
      {"another layer", {item(5), other_layer}, 5},
      {"layer beyond the request", {item(5), beyond_layers}, 5},
      {"inverted in x", {inverted_x}, 9},
      {"inverted in y", {inverted_y}, 0},
  };
  for (const Case& c : cases) {
    BroadPhaseRequest request = OpenGrid(2);
    request.items = c.items;
    EXPECT_EQ(CertifyStep(request, 0, 6, 4, 0), c.verdict) << c.name;
    const CellWindow window = WholeGrid(request);
    EXPECT_EQ(MakeCpuBroadPhase(0)->Certify(request, window)[VerdictIndex(window, 0, 6, 4, 0)], c.verdict) << c.name;
  }
}

// Odd requests where a neighbourhood box that passes the outline test does
// not vouch for every step box: the outline must then be tested per step.
TEST(BroadPhase, NeighbourhoodTestNeverHidesAFailingStep) {
  struct Case {
    const char* name;
    std::int64_t inflate;
    std::int64_t margin;
    std::vector<std::int64_t> outline;
    std::size_t failing_step;  // fails the outline test on its own
  };
  const Case cases[] = {
      // Step boxes grown by -800 are inverted; step 4's reaches x 3200,
      // beyond the outline's left edge at 3500.
      {"negative inflation", -800, 0, {3500, -5000, 14000, -5000, 14000, 14000, 3500, 14000}, 4},
      // A thin spike from the top edge ends at (4100, 3000), taking in the
      // corner (4100, 2900) of step 6's box; a margin of -600 shrinks the
      // boxes so far that no edge test sees the spike.
      {"negative margin",
       100,
       -600,
       {-5000, -5000, 4050, -5000, 4100, 3000, 4150, -5000, 14000, -5000, 14000, 14000, -5000, 14000},
       6},
  };
  for (const Case& c : cases) {
    BroadPhaseRequest request = OpenGrid();
    request.inflate_nm = c.inflate;
    request.outline_margin_nm = c.margin;
    request.outline = c.outline;
    const std::vector<std::int32_t> verdicts = MakeCpuBroadPhase(0)->Certify(request, CellWindow{4, 4, 5, 5});
    EXPECT_EQ(CertifyStep(request, 0, 4, 4, c.failing_step), -1) << c.name;
    EXPECT_EQ(CertifyStep(request, 0, 4, 4, 0), 0) << c.name;
    for (std::size_t s = 0; s < 8; ++s) {
      EXPECT_EQ(verdicts[s], CertifyStep(request, 0, 4, 4, s)) << c.name << " step " << s;
    }
  }
}

TEST(BroadPhase, CellsBeyondSixtyFourBitsAreNeverCertified) {
  // Pitch 2^62 from x = -2^61: column 4 lies at 2^64 - 2^61, which a 64-bit
  // sum would wrap onto column 0's position, well inside the outline.
  constexpr std::int64_t kQuarter = std::int64_t{1} << 62;
  BroadPhaseRequest request = OpenGrid();
  request.origin = {-kQuarter / 2, -kQuarter / 2};
  request.pitch_nm = kQuarter;
  request.columns = 5;
  request.rows = 2;
  request.outline = {-kQuarter, -kQuarter, kQuarter, -kQuarter, kQuarter, kQuarter, -kQuarter, kQuarter};
  constexpr std::size_t kDown = 2;  // step (0, 1)
  EXPECT_EQ(CertifyStep(request, 0, 0, 0, kDown), 0);
  EXPECT_EQ(CertifyStep(request, 0, 4, 0, kDown), -1);
  const CellWindow window = WholeGrid(request);
  const std::vector<std::int32_t> verdicts = MakeCpuBroadPhase(0)->Certify(request, window);
  EXPECT_EQ(FirstDisagreement(request, window, verdicts), "");
}

TEST(BroadPhase, OversizedVerdictListsAreRefusedBeforeAnyWork) {
  BroadPhaseRequest request = OpenGrid();
  request.columns = request.rows = 1 << 30;
  struct Case {
    const char* name;
    std::uint32_t layers;
  };
  // 2^30 x 2^30 cells x 2 layers x 8 steps is exactly 2^64 entries: an
  // unchecked product wraps to 0.
  const Case cases[] = {{"wraps to zero", 2}, {"wraps past zero", 3}, {"fits 64 bits but not memory", 1}};
  for (const Case& c : cases) {
    request.layers = c.layers;
    EXPECT_THROW((void)MakeCpuBroadPhase(0)->Certify(request, CellWindow{0, 0, 1u << 30, 1u << 30}), std::length_error)
        << c.name;
  }
}

TEST(BroadPhase, WindowsOutsideTheLatticeAreRefused) {
  const BroadPhaseRequest request = OpenGrid();
  const CellWindow windows[] = {{5, 0, 4, 10}, {0, 5, 10, 4}, {0, 0, 11, 10}, {0, 0, 10, 11}};
  for (const CellWindow& window : windows) {
    EXPECT_THROW((void)MakeCpuBroadPhase(0)->Certify(request, window), std::invalid_argument)
        << window.x0 << " " << window.y0 << " " << window.x1 << " " << window.y1;
  }
}

TEST(BroadPhase, ThreadCountFollowsBudgetWindowHeightAndWork) {
  struct Case {
    std::uint64_t budget;
    std::uint64_t max_threads;
    std::uint32_t rows;
    std::uint64_t minimum_cells;
    int threads_started;
  };
  // One worker runs on the calling thread and starts nothing. Windows ten
  // columns wide: a thread is given at least the minimum of cells, so a
  // small window is done where it was asked for.
  const Case cases[] = {{8, 0, 3, 1, 3},  {8, 0, 10, 1, 8},  {1, 0, 10, 1, 0},  {8, 2, 10, 1, 2},
                        {2, 5, 10, 1, 2}, {8, 0, 1, 1, 0},   {8, 0, 10, 40, 2}, {8, 0, 10, 101, 0},
                        {8, 0, 10, kMinimumCellsPerThread, 0}};
  for (const Case& c : cases) {
    std::atomic<int> started{0};
    ScopedThreadPlacement scope(
        std::make_shared<const ThreadPlacement>(ThreadPlacement{c.budget, [&started] { ++started; }}));
    const BroadPhaseRequest request = OpenGrid();
    CpuBroadPhase backend(c.max_threads);
    backend.minimum_cells_per_thread = c.minimum_cells;
    (void)backend.Certify(request, CellWindow{0, 0, 10, c.rows});
    EXPECT_EQ(started.load(), c.threads_started)
        << c.budget << " " << c.max_threads << " " << c.rows << " " << c.minimum_cells;
  }
}

TEST(BroadPhase, ExceptionOnAHelperThreadReachesTheCaller) {
  ScopedThreadPlacement scope(std::make_shared<const ThreadPlacement>(
      ThreadPlacement{4, [] { throw std::runtime_error("start action failed"); }}));
  const BroadPhaseRequest request = OpenGrid();
  EXPECT_THROW((void)EveryCellThreaded().Certify(request, WholeGrid(request)), std::runtime_error);
}

// Random lattices, outlines (convex and notched), obstacles, steps and
// windows, odd values included: Certify with one thread and with many must
// equal CertifyStep everywhere.
TEST(BroadPhase, CertifyMatchesCertifyStepWhateverTheThreadCount) {
  std::mt19937_64 random(20240611);
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  for (int round = 0; round < 100; ++round) {
    BroadPhaseRequest request;
    const bool odd = round % 4 == 3;  // negative or far-reaching values
    request.pitch_nm = odd ? uniform(-300, 300) : uniform(1, 300);
    request.origin = {uniform(-2000, 2000), uniform(-2000, 2000)};
    request.columns = static_cast<std::int32_t>(uniform(1, 30));
    request.rows = static_cast<std::int32_t>(uniform(1, 30));
    request.layers = static_cast<std::uint32_t>(uniform(1, 3));
    for (BroadPhaseStep& step : request.steps) {
      const std::int64_t reach = odd ? 3 : 1;
      step = {static_cast<std::int32_t>(uniform(-reach, reach)), static_cast<std::int32_t>(uniform(-reach, reach))};
    }
    if (!odd && round % 2 == 0) request.steps = kEightNeighbours;
    const std::int64_t pitch = std::abs(request.pitch_nm) + 1;
    request.inflate_nm = odd ? uniform(-pitch, 2 * pitch) : uniform(0, pitch);
    request.outline_margin_nm = odd ? uniform(-pitch, pitch / 2) : uniform(0, pitch / 2);

    // Around the lattice with some room, or cutting into it; with a notch
    // from the top edge that sometimes reaches the cells.
    const std::int64_t far_x = request.origin.x + request.pitch_nm * (request.columns - 1);
    const std::int64_t far_y = request.origin.y + request.pitch_nm * (request.rows - 1);
    const std::int64_t span = pitch * 31 + 8;
    const std::int64_t room = pitch + std::abs(request.inflate_nm) + std::abs(request.outline_margin_nm);
    const std::int64_t left = std::min(request.origin.x, far_x) - room - uniform(-span / 8, span / 4);
    const std::int64_t top = std::min(request.origin.y, far_y) - room - uniform(-span / 8, span / 4);
    const std::int64_t right =
        std::max(std::max(request.origin.x, far_x) + room + uniform(-span / 8, span / 4), left + 4);
    const std::int64_t bottom =
        std::max(std::max(request.origin.y, far_y) + room + uniform(-span / 8, span / 4), top + 4);
    const std::int64_t notch = uniform(left + 1, right - 3);
    const std::int64_t notch_end = uniform(notch + 1, right - 1);
    request.outline = {
        left,  top,    notch, top,   uniform(notch, notch_end), top + uniform(0, span / 3), notch_end, top, right, top,
        right, bottom, left,  bottom};
    if (round % 5 == 0) request.outline = {left, top, right, top, right, bottom, left, bottom};
    if (round == 7) request.outline.resize(4);

    const int items = static_cast<int>(uniform(0, 120));
    for (int i = 0; i < items; ++i) {
      const std::int64_t x = uniform(left - span / 4, right + span / 4);
      const std::int64_t y = uniform(top - span / 4, bottom + span / 4);
      const std::int64_t size = i % 29 == 0 ? span : uniform(0, 2 * pitch);
      BroadPhaseItem item{x,
                          y,
                          x + uniform(0, size),
                          y + uniform(0, size),
                          static_cast<std::int32_t>(i % 8 == 0 ? uniform(-1, 0) : uniform(1, 4)),
                          static_cast<std::uint32_t>(uniform(0, request.layers))};
      if (odd && i % 5 == 0) std::swap(item.min_x, item.max_x);
      request.items.push_back(item);
    }

    const std::uint32_t x0 = static_cast<std::uint32_t>(uniform(0, request.columns - 1));
    const std::uint32_t y0 = static_cast<std::uint32_t>(uniform(0, request.rows - 1));
    const CellWindow window{x0, y0, static_cast<std::uint32_t>(uniform(x0 + 1, request.columns)),
                            static_cast<std::uint32_t>(uniform(y0 + 1, request.rows))};

    const std::vector<std::int32_t> one = CertifyWithBudget(request, window, 1);
    const std::vector<std::int32_t> many = CertifyWithBudget(request, window, 7);
    const std::vector<std::int32_t> capped = EveryCellThreaded(3).Certify(request, window);
    ASSERT_EQ(one, many) << "round " << round;
    ASSERT_EQ(one, capped) << "round " << round;
    ASSERT_EQ(FirstDisagreement(request, window, one), "") << "round " << round;
  }
}

}  // namespace
}  // namespace router::compute
