#pragma once

// What a route the window could not run says: each blocking code in the
// command line's words (with what the capability check found), and for a
// value the router cannot work with, where that value comes from: the
// setting of the Routing tab that holds it, or the board's project or
// design that states it.

#include <string>
#include <vector>

#include "app/product/product_state.h"
#include "app/records/product_run.h"

namespace router::gui {

// The lines in the order of the run's codes; a run that was not blocked
// has none.
[[nodiscard]] std::vector<std::string> BlockedRunLines(const app::ProductState& state, const app::ProductRun& run);

}  // namespace router::gui
