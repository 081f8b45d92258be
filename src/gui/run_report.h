#pragma once

// The report of a finished route, line by line, as the log gets it when
// the result dialog opens: the counts, the hand-off and the later stages,
// and for a route that left connections open, why and what to try next.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/records/product_run.h"

namespace router::gui {

// Empty for a run without a selected grid route. `unrouted_nets`: the nets
// the run left open, listed last.
[[nodiscard]] std::vector<std::string> RunReportLines(const app::ProductRun& run,
                                                      const std::set<std::int32_t>& unrouted_nets);

}  // namespace router::gui
