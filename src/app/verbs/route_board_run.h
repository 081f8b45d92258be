#pragma once

// The route-board verb's two worker threads: the route of the product state
// and, with "--variants", the variant portfolio after it. The calling thread
// prints progress while a worker runs (only when asked) and reads a result
// only after the join; nothing a worker throws leaves it.

#include <optional>
#include <ostream>
#include <string>

#include "app/records/product_run.h"
#include "app/product/product_state.h"
#include "routing/model/routing_control.h"
#include "routing/tree/variant_portfolio.h"

namespace router::app {

// Routes the state on a worker thread and returns its run. The state's
// settings must already point at `control`. With `progress`, progress lines
// and the timeline go to `err` while it routes. An exception that escaped
// the route comes back as the run's blocking codes "ROUTING_INTERNAL_ERROR"
// and its text.
[[nodiscard]] ProductRun RouteOnWorker(const ProductState& state, const routing::RoutingControl& control,
                                       bool progress, std::ostream& err);

struct VariantRun {
  std::optional<routing::VariantPortfolio> portfolio;
  std::string failure;  // the text of what escaped the portfolio; empty when it finished
};

// The variant portfolio of the board on a worker thread; `options.control`
// must be set, since progress is read from it.
[[nodiscard]] VariantRun VariantsOnWorker(const Board& board, const routing::RoutingConfig& config,
                                          const routing::VariantPortfolioOptions& options, bool progress,
                                          std::ostream& err);

}  // namespace router::app
