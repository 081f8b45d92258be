#include "routing/tree/variant_portfolio.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/int128.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/tree_cleanup_experiment.h"

namespace router::routing {
namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NanosecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

std::vector<std::uint64_t> DistinctAscendingPrices(const std::vector<std::uint64_t>& ladder) {
  std::vector<std::uint64_t> prices = ladder.empty() ? DefaultViaCostLadder() : ladder;
  std::sort(prices.begin(), prices.end());
  prices.erase(std::unique(prices.begin(), prices.end()), prices.end());
  return prices;
}

RouteVariant VariantOf(std::uint64_t via_cost_nm, const MazeTreeRouteResult& kept, std::int64_t runtime_ns) {
  RouteVariant variant;
  variant.name = VariantName(via_cost_nm);
  variant.via_cost_nm = via_cost_nm;
  variant.unrouted = kept.branch_metrics.unrouted_connections;
  variant.vias = kept.preview.vias.size();
  // A routed length is a sum of segment lengths and never negative.
  variant.length_nm = static_cast<std::uint64_t>(kept.branch_metrics.route_length_nm);
  variant.segments = kept.preview.segments.size();
  variant.clean = kept.validation.Valid();
  variant.runtime_ns = runtime_ns;
  variant.preview = kept.preview;
  return variant;
}

std::uint64_t FewestUnrouted(const std::vector<RouteVariant>& variants) {
  std::uint64_t fewest = variants.front().unrouted;
  for (const RouteVariant& variant : variants) fewest = std::min(fewest, variant.unrouted);
  return fewest;
}

// The indexes of the variants with the fewest open branches, one per via
// count (the shortest, then the lowest price), ascending in vias and strictly
// descending in length: more vias without a shorter route can never win.
std::vector<std::size_t> ParetoCandidates(const std::vector<RouteVariant>& variants) {
  const std::uint64_t fewest_unrouted = FewestUnrouted(variants);
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    if (variants[i].unrouted == fewest_unrouted) candidates.push_back(i);
  }
  // The index ends the key, so the order is total and the lower price wins ties.
  std::sort(candidates.begin(), candidates.end(), [&](std::size_t l, std::size_t r) {
    const RouteVariant& a = variants[l];
    const RouteVariant& b = variants[r];
    if (a.vias != b.vias) return a.vias < b.vias;
    if (a.length_nm != b.length_nm) return a.length_nm < b.length_nm;
    return l < r;
  });

  std::vector<std::size_t> kept;
  for (const std::size_t i : candidates) {
    if (!kept.empty() && variants[kept.back()].vias == variants[i].vias) continue;
    if (!kept.empty() && variants[i].length_nm >= variants[kept.back()].length_nm) continue;
    kept.push_back(i);
  }
  return kept;
}

// Whether b lies on or above the chord from a to c, so that it never wins
// alone: (c.length - a.length)(b.vias - a.vias) <= (b.length - a.length)
// (c.vias - a.vias). The points ascend in vias and descend strictly in
// length, so with both sides negated every factor is positive and each
// product of two 64-bit magnitudes fits an unsigned 128-bit integer, where a
// signed 64-bit product could wrap.
bool NotBelowChord(const RouteVariant& a, const RouteVariant& b, const RouteVariant& c) {
  const UInt128 lhs = UInt128{a.length_nm - c.length_nm} * UInt128{b.vias - a.vias};
  const UInt128 rhs = UInt128{a.length_nm - b.length_nm} * UInt128{c.vias - a.vias};
  return lhs >= rhs;
}

std::vector<std::size_t> LowerHull(const std::vector<RouteVariant>& variants, const std::vector<std::size_t>& points) {
  std::vector<std::size_t> hull;
  for (const std::size_t c : points) {
    while (hull.size() >= 2 &&
           NotBelowChord(variants[hull[hull.size() - 2]], variants[hull.back()], variants[c])) {
      hull.pop_back();
    }
    hull.push_back(c);
  }
  return hull;
}

// The first price at which `fewer_vias` is the cheaper one. Below it the
// variant with more vias costs less; at an integer break-even both cost the
// same and the price goes to fewer vias, hence the ceiling.
std::uint64_t BreakEvenPrice(const RouteVariant& fewer_vias, const RouteVariant& more_vias) {
  const std::uint64_t n = fewer_vias.length_nm - more_vias.length_nm;
  const std::uint64_t d = more_vias.vias - fewer_vias.vias;  // positive: hull vias ascend strictly
  // n / d rounded up without forming n + d - 1, which could wrap.
  return n / d + (n % d != 0 ? 1 : 0);
}

}  // namespace

const RouteVariant* VariantPortfolio::BestAtPrice(std::uint64_t price_nm) const {
  if (bands.empty()) return nullptr;
  for (const VariantBand& band : bands) {
    if (band.from_nm <= price_nm && (band.to_unbounded || price_nm < band.to_nm)) return &variants[band.variant];
  }
  return &variants[bands.back().variant];
}

std::vector<std::uint64_t> DefaultViaCostLadder() {
  return {500000, 2000000, 5000000, 10000000, 25000000, 60000000};
}

std::string VariantName(std::uint64_t via_cost_nm) { return "via " + std::to_string(via_cost_nm / 1000) + " um"; }

std::string VariantPhase(std::uint64_t position, std::uint64_t count, std::uint64_t via_cost_nm) {
  return "variant " + std::to_string(position) + " of " + std::to_string(count) + ", via priced at " +
         std::to_string(via_cost_nm / 1000) + " um";
}

std::vector<VariantBand> RetainOptimalVariants(const std::vector<RouteVariant>& variants) {
  if (variants.empty()) return {};
  const std::vector<std::size_t> hull = LowerHull(variants, ParetoCandidates(variants));

  // Hull points ascend in vias; bands ascend in price, so the most vias come first.
  std::vector<VariantBand> bands;
  bands.reserve(hull.size());
  const std::size_t k = hull.size();
  for (std::size_t j = k; j-- > 0;) {
    VariantBand band;
    band.variant = hull[j];
    band.from_nm = j + 1 == k ? 0 : BreakEvenPrice(variants[hull[j]], variants[hull[j + 1]]);
    band.to_unbounded = j == 0;
    band.to_nm = j == 0 ? 0 : BreakEvenPrice(variants[hull[j - 1]], variants[hull[j]]);
    bands.push_back(band);
  }
  return bands;
}

VariantPortfolio RouteVariantPortfolio(const Board& board, const RoutingConfig& config,
                                       const VariantPortfolioOptions& options) {
  const Clock::time_point started = Clock::now();
  VariantPortfolio portfolio;
  const std::vector<std::uint64_t> prices = DistinctAscendingPrices(options.via_costs);
  const RoutingTraceContext untraced{};

  for (std::size_t i = 0; i < prices.size(); ++i) {
    if (CancelRequested(options.control)) break;
    const std::uint64_t price = prices[i];
    PublishPhase(options.control, VariantPhase(i + 1, prices.size(), price));
    ResetPublishedCopper(options.control);

    RoutingConfig priced = config;
    priced.via_cost = price;
    const Clock::time_point run_started = Clock::now();
    // Cancelled or incomplete runs are recorded as kept: retention weighs them.
    const TreeCleanupComparison comparison =
        CompareTree45Cleanup(board, priced, untraced, options.control, options.passes, options.net_order,
                             options.prim_dijkstra_gamma, options.final_45_pass, options.minimise_vias, 0);
    const std::int64_t run_ns = NanosecondsSince(run_started);
    portfolio.variants.push_back(VariantOf(price, comparison.Selected(), run_ns));
  }

  if (!portfolio.variants.empty()) {
    portfolio.fewest_unrouted = FewestUnrouted(portfolio.variants);
    portfolio.bands = RetainOptimalVariants(portfolio.variants);
  }
  portfolio.runtime_ns = NanosecondsSince(started);
  return portfolio;
}

}  // namespace router::routing
