#pragma once

// Via-cost variants: the whole board routed once per via price of a ladder,
// each run through the 45-degree clean-up comparison, and the variants that
// are cheapest (length plus price times vias) for some price, each with the
// band of prices in which it wins.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/tree/maze_tree_router.h"

namespace router::routing {

struct VariantPortfolioOptions {
  std::vector<std::uint64_t> via_costs;  // nm; empty means the default ladder
  std::uint64_t passes = 1;              // whole-board attempts of each comparison run
  TreeNetOrder net_order = TreeNetOrder::MostTerminalsFirst;
  std::uint32_t prim_dijkstra_gamma = 0;
  bool final_45_pass = true;
  bool minimise_vias = true;
  RoutingControl* control = nullptr;  // not owned; may be null
};

// The board routed at one via price.
struct RouteVariant {
  std::string name;  // "via <price in um, rounded down> um"
  std::uint64_t via_cost_nm = 0;
  std::uint64_t unrouted = 0;  // branches left open
  std::uint64_t vias = 0;
  std::uint64_t length_nm = 0;
  std::uint64_t segments = 0;
  bool clean = false;  // the kept copper validates without a finding
  std::int64_t runtime_ns = 0;
  RoutePreview preview;
};

// A retained variant and the prices at which it is the cheapest.
struct VariantBand {
  std::uint64_t variant = 0;  // index into VariantPortfolio::variants
  std::uint64_t from_nm = 0;  // inclusive
  std::uint64_t to_nm = 0;    // exclusive; 0 and unused when unbounded
  bool to_unbounded = false;
};

struct VariantPortfolio {
  std::vector<RouteVariant> variants;  // one per distinct price, ascending price
  std::vector<VariantBand> bands;      // ascending price; the first starts at 0, the last is unbounded
  std::uint64_t fewest_unrouted = 0;   // 0 without variants
  std::int64_t runtime_ns = 0;

  // The variant of the first band holding the price, else of the last band;
  // null without bands. Points into `variants`.
  [[nodiscard]] const RouteVariant* BestAtPrice(std::uint64_t price_nm) const;
};

// 0.5, 2, 5, 10, 25 and 60 mm of track per via.
[[nodiscard]] std::vector<std::uint64_t> DefaultViaCostLadder();

// "via " + price / 1000 (rounded down) + " um".
[[nodiscard]] std::string VariantName(std::uint64_t via_cost_nm);

// The progress phase of the price at 1-based `position` of `count` prices.
[[nodiscard]] std::string VariantPhase(std::uint64_t position, std::uint64_t count, std::uint64_t via_cost_nm);

// The bands of the variants that are cheapest at some price, among those with
// the fewest unrouted branches. Reads only `unrouted`, `vias`, `length_nm` and
// the variants' positions, which are taken to be in ascending price.
[[nodiscard]] std::vector<VariantBand> RetainOptimalVariants(const std::vector<RouteVariant>& variants);

// Routes every distinct price of the ladder in ascending order on the calling
// thread and stops before the next price once the control asks to cancel.
// Exceptions of the routing reach the caller.
[[nodiscard]] VariantPortfolio RouteVariantPortfolio(const Board& board, const RoutingConfig& config,
                                                     const VariantPortfolioOptions& options);

}  // namespace router::routing
