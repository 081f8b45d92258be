/*
 * Checks how route variants made at different via prices are reduced to price bands, how the best
 * variant at a price is looked up, and how a whole portfolio run behaves. The retention tests need
 * only three figures per variant: they build variants, derive the bands and probe prices at and
 * around the band edges. The whole-run tests route a small board, once cancelled beforehand and
 * once watched from a second thread, and compare each variant with the same comparison called
 * directly. Bands refer to variants by index, so both lists have to stay together and in step.
 */
#include "routing/tree/variant_portfolio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/maze_tree_router.h"
#include "routing/tree/tree_cleanup_experiment.h"

#include "board_fixtures.h"

namespace router::routing {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct Figures {
  std::uint64_t unrouted = 0;
  std::uint64_t vias = 0;
  std::uint64_t length_nm = 0;
};

// Keeps the list order, so a position in the figures is also the index that bands and probes use.
std::vector<RouteVariant> VariantsWith(const std::vector<Figures>& figures) {
  std::vector<RouteVariant> variants;
  for (const Figures& f : figures) {
    RouteVariant variant;
    variant.unrouted = f.unrouted;
    variant.vias = f.vias;
    variant.length_nm = f.length_nm;
    variants.push_back(variant);
  }
  return variants;
}

// Compares to_nm even for an unbounded band, so the expected bands write 0 there, as the retention
// does.
bool SameBands(const std::vector<VariantBand>& got, const std::vector<VariantBand>& want) {
  if (got.size() != want.size()) return false;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i].variant != want[i].variant || got[i].from_nm != want[i].from_nm || got[i].to_nm != want[i].to_nm ||
        got[i].to_unbounded != want[i].to_unbounded) {
      return false;
    }
  }
  return true;
}

std::string Describe(const std::vector<VariantBand>& bands) {
  std::string text;
  for (const VariantBand& band : bands) {
    text += "{" + std::to_string(band.variant) + " [" + std::to_string(band.from_nm) + ", " +
            (band.to_unbounded ? std::string("inf") : std::to_string(band.to_nm)) + ")} ";
  }
  return text;
}

// ---------------------------------------------------------------------------
// Retention and the winner at a price

TEST(RetainOptimalVariants, KeepsTheCheapestVariantOfEveryPriceWithItsBand) {
  struct Probe {
    std::uint64_t price_nm;
    // An index into the case's variants, not a rank by price or vias.
    std::uint64_t winner;
  };
  struct Case {
    std::string name;
    std::vector<Figures> variants;
    // In ascending price order, which means falling via counts. A band takes in from_nm and leaves
    // out to_nm, so one with both equal wins no price.
    std::vector<VariantBand> bands;
    std::vector<Probe> probes;
  };
  // A break-even price is the length saved divided by the extra vias, rounded up. In the first
  // case (100 - 60) / (6 - 2) = 10, and at exactly 10 the variant with fewer vias wins. In the
  // rounding case 11 / 5 and 13 / 5 both become 3, which leaves the middle variant the empty band
  // [3, 3).
  const std::vector<Case> cases = {
      {"a point on the line between its neighbours is dropped",
       {{0, 2, 100}, {0, 4, 80}, {0, 6, 60}},
       {{2, 0, 10, false}, {0, 10, 0, true}},
       {{0, 2}, {9, 2}, {10, 0}, {kMax, 0}}},
      {"every point of a strictly convex hull wins somewhere",
       {{0, 1, 100}, {0, 2, 95}, {0, 3, 91}},
       {{2, 0, 4, false}, {1, 4, 5, false}, {0, 5, 0, true}},
       {{0, 2}, {3, 2}, {4, 1}, {5, 0}, {kMax, 0}}},
      {"a band emptied by rounding still lists its variant",
       {{0, 1, 100}, {0, 6, 87}, {0, 11, 76}},
       {{2, 0, 3, false}, {1, 3, 3, false}, {0, 3, 0, true}},
       {{2, 2}, {3, 0}, {4, 0}}},
      {"a single variant wins every price", {{5, 7, 1000}}, {{0, 0, 0, true}}, {{0, 0}, {kMax, 0}}},
      {"equal figures keep the lower price", {{1, 3, 100}, {1, 3, 100}}, {{0, 0, 0, true}}, {{0, 0}}},
      {"more vias at the same length never win", {{0, 3, 100}, {0, 1, 100}}, {{1, 0, 0, true}}, {{0, 1}}},
      {"more vias and longer never win", {{0, 1, 100}, {0, 4, 120}}, {{0, 0, 0, true}}, {{0, 0}}},
      {"more open branches lose however short and via-free",
       {{1, 0, 10}, {0, 5, 100}, {2, 0, 1}},
       {{1, 0, 0, true}},
       {{0, 1}, {kMax, 1}}},
      {"the via order, not the list order, shapes the hull",
       {{0, 3, 91}, {0, 1, 100}, {0, 2, 95}},
       {{0, 0, 4, false}, {2, 4, 5, false}, {1, 5, 0, true}},
       {{3, 0}, {4, 2}, {5, 1}}},
      // Signed 64-bit hull products, or a ceiling formed as (n + d - 1) / d, would wrap here.
      {"huge lengths neither overflow the hull test nor the break-even price",
       {{0, 0, kMax}, {0, 1, kMax / 2}, {0, std::uint64_t{1} << 63, 0}},
       {{2, 0, 1, false}, {1, 1, std::uint64_t{1} << 63, false}, {0, std::uint64_t{1} << 63, 0, true}},
       {{0, 2}, {1, 1}, {std::uint64_t{1} << 63, 0}}},
      {"a length difference near the top of the range rounds up without wrapping",
       {{0, 0, kMax}, {0, 2, 0}},
       {{1, 0, std::uint64_t{1} << 63, false}, {0, std::uint64_t{1} << 63, 0, true}},
       {{(std::uint64_t{1} << 63) - 1, 1}, {std::uint64_t{1} << 63, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VariantPortfolio portfolio;
    portfolio.variants = VariantsWith(c.variants);
    portfolio.bands = RetainOptimalVariants(portfolio.variants);
    EXPECT_TRUE(SameBands(portfolio.bands, c.bands)) << Describe(portfolio.bands);
    for (const Probe& probe : c.probes) {
      SCOPED_TRACE(probe.price_nm);
      // Compares addresses: the winner is an element of portfolio.variants itself, so the pointer
      // is good only as long as that vector is neither changed nor destroyed.
      EXPECT_EQ(portfolio.BestAtPrice(probe.price_nm), &portfolio.variants[probe.winner]);
    }
  }
}

TEST(RetainOptimalVariants, NoVariantsGiveNoBandsAndNoWinner) {
  EXPECT_TRUE(RetainOptimalVariants({}).empty());
  const VariantPortfolio empty;
  EXPECT_EQ(empty.BestAtPrice(0), nullptr);
  EXPECT_EQ(empty.BestAtPrice(10000000), nullptr);
}

// The bands are written by hand with a gap below 5 and no unbounded end, unlike those the
// retention tests expect. 5 and 10 hit the inclusive lower edges; 3 lies before the first band and
// 20 is the excluded end of the second, so both get the last band's variant.
TEST(VariantPortfolio, APriceOutsideEveryBandFallsToTheLastBand) {
  VariantPortfolio portfolio;
  portfolio.variants = VariantsWith({{0, 4, 10}, {0, 1, 50}});
  portfolio.bands = {{0, 5, 10, false}, {1, 10, 20, false}};
  EXPECT_EQ(portfolio.BestAtPrice(5), &portfolio.variants[0]);
  EXPECT_EQ(portfolio.BestAtPrice(10), &portfolio.variants[1]);
  EXPECT_EQ(portfolio.BestAtPrice(3), &portfolio.variants[1]);
  EXPECT_EQ(portfolio.BestAtPrice(20), &portfolio.variants[1]);
}

// ---------------------------------------------------------------------------
// Ladder and texts

TEST(VariantPortfolio, TheDefaultLadderAndItsNames) {
  EXPECT_EQ(DefaultViaCostLadder(),
            (std::vector<std::uint64_t>{500000, 2000000, 5000000, 10000000, 25000000, 60000000}));
  std::vector<std::string> names;
  for (const std::uint64_t price : DefaultViaCostLadder()) names.push_back(VariantName(price));
  EXPECT_EQ(names, (std::vector<std::string>{"via 500 um", "via 2000 um", "via 5000 um", "via 10000 um",
                                             "via 25000 um", "via 60000 um"}));
  // Micrometres are rounded down.
  EXPECT_EQ(VariantName(0), "via 0 um");
  EXPECT_EQ(VariantName(1999), "via 1 um");
  // The variant number counts from 1, and the price is rounded down as in the names: 500999 nm
  // reads 500 um.
  EXPECT_EQ(VariantPhase(1, 2, 500999), "variant 1 of 2, via priced at 500 um");
}

// ---------------------------------------------------------------------------
// Whole runs on a small board

Board CrossingBoard() {
  // The straight line of net 1 along y = 10 crosses that of net 2 along x = 10 at (10, 10), so the
  // nets compete for the same ground.
  return fixtures::ThroughHoleBoard(20, 20, {{0, ""}, {1, "N1"}, {2, "N2"}},
                                    {{1, {{3, 10}, {17, 10}}}, {2, {{10, 3}, {10, 17}, {17, 17}}}});
}

TEST(RouteVariantPortfolio, ACancelBeforeTheCallRoutesNothing) {
  const Board board = CrossingBoard();
  RoutingControl control;
  control.Cancel();
  VariantPortfolioOptions options;
  options.control = &control;
  const VariantPortfolio portfolio = RouteVariantPortfolio(board, RoutingConfig{}, options);
  EXPECT_TRUE(portfolio.variants.empty());
  EXPECT_TRUE(portfolio.bands.empty());
  // With no variants this 0 does not mean that everything was routed; look at variants first.
  EXPECT_EQ(portfolio.fewest_unrouted, 0u);
  EXPECT_GT(portfolio.runtime_ns, 0);
  EXPECT_EQ(portfolio.BestAtPrice(RoutingConfig{}.via_cost), nullptr);
  EXPECT_EQ(control.Snapshot().phase, "");  // not even the first price was announced
}

TEST(RouteVariantPortfolio, RoutesEachDistinctPriceAscendingAsTheComparisonKeepsIt) {
  const Board board = CrossingBoard();
  RoutingConfig config;
  config.seed = 3;
  RoutingControl control;
  VariantPortfolioOptions options;
  // Unsorted and with a repeat: the run has to sort the prices and drop the second 10000000,
  // leaving two variants.
  options.via_costs = {10000000, 500000, 10000000};
  options.net_order = TreeNetOrder::DescendingId;
  options.control = &control;

  // Every phase an observer can see while the run lasts. Timing decides which
  // ones it catches, so only their texts and order are checked.
  std::atomic<bool> done{false};
  std::vector<std::string> phases;
  // Polls while the main thread routes and records a phase only when it differs from the last one
  // recorded. The vector has no lock, so the main thread may read it only after the join.
  std::thread observer([&] {
    while (!done.load()) {
      std::string phase = control.Snapshot().phase;
      if (phases.empty() || phases.back() != phase) phases.push_back(std::move(phase));
      std::this_thread::yield();
    }
  });
  const VariantPortfolio portfolio = RouteVariantPortfolio(board, config, options);
  done = true;
  // Has to come before any ASSERT: one that failed would return from the test, and destroying a
  // thread that is still joinable ends the program.
  observer.join();

  const std::vector<std::string> announced = {"variant 1 of 2, via priced at 500 um",
                                              "variant 2 of 2, via priced at 10000 um"};
  std::size_t next = 0;
  for (const std::string& phase : phases) {
    // Skips whatever the control shows outside the variants, such as the empty phase before the
    // first announcement.
    if (phase.rfind("variant ", 0) != 0) continue;
    while (next < announced.size() && announced[next] != phase) ++next;
    // The index only moves forward. Seeing just the second phase takes it from 0 to 1 and passes;
    // seeing the first phase after the second runs it to 2, the end, and fails.
    EXPECT_LT(next, announced.size()) << "unexpected or out-of-order phase: " << phase;
  }

  // Stops the test here on a wrong count, since the loop below indexes both variants.
  ASSERT_EQ(portfolio.variants.size(), 2u);
  const std::vector<std::uint64_t> prices = {500000, 10000000};
  std::int64_t variant_time_ns = 0;
  std::optional<std::uint64_t> fewest;
  for (std::size_t i = 0; i < prices.size(); ++i) {
    SCOPED_TRACE(prices[i]);
    const RouteVariant& variant = portfolio.variants[i];
    // The same comparison at that price, made directly, keeps the same copper.
    RoutingConfig priced = config;
    // Only the price differs from the run's config; the seed stays, and the call below repeats the
    // net order given in the options. Were either to differ, the copper could differ too.
    priced.via_cost = prices[i];
    const TreeCleanupComparison direct =
        CompareTree45Cleanup(board, priced, RoutingTraceContext{}, nullptr, 1, TreeNetOrder::DescendingId, 0, true,
                             true, 0);
    const MazeTreeRouteResult& kept = direct.Selected();
    EXPECT_EQ(variant.name, VariantName(prices[i]));
    EXPECT_EQ(variant.via_cost_nm, prices[i]);
    EXPECT_EQ(variant.unrouted, kept.branch_metrics.unrouted_connections);
    EXPECT_EQ(variant.length_nm, static_cast<std::uint64_t>(kept.branch_metrics.route_length_nm));
    EXPECT_EQ(variant.vias, kept.preview.vias.size());
    EXPECT_EQ(variant.segments, kept.preview.segments.size());
    // Checks that the flag agrees with the validation, not that the copper is valid.
    EXPECT_EQ(variant.clean, kept.validation.Valid());
    // Segments and vias are compared element by element, so their order has to match as well as
    // their number.
    EXPECT_EQ(variant.preview.segments, kept.preview.segments);
    EXPECT_EQ(variant.preview.vias, kept.preview.vias);
    EXPECT_GT(variant.length_nm, 0u);
    EXPECT_GT(variant.runtime_ns, 0);
    variant_time_ns += variant.runtime_ns;
    // kMax stands in until the first variant has set a count, so any real count replaces it.
    fewest = std::min(fewest.value_or(kMax), variant.unrouted);
  }
  EXPECT_EQ(portfolio.variants[0].name, "via 500 um");
  EXPECT_EQ(portfolio.variants[1].name, "via 10000 um");
  EXPECT_EQ(portfolio.fewest_unrouted, *fewest);
  EXPECT_TRUE(SameBands(portfolio.bands, RetainOptimalVariants(portfolio.variants)));
  ASSERT_FALSE(portfolio.bands.empty());
  // The config's own via price was not in the list given to the run; the bands still have to yield
  // a winner for it.
  EXPECT_NE(portfolio.BestAtPrice(config.via_cost), nullptr);
  // Holds as long as the variants' times do not overlap; variants routed side by side could add up
  // to more than the whole run.
  EXPECT_GE(portfolio.runtime_ns, variant_time_ns);
}

}  // namespace
}  // namespace router::routing
