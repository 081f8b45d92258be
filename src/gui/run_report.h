#pragma once

// The report of a finished route, line by line, as the log gets it when
// the result dialog opens: the counts, the hand-off and the later stages,
// and for a route that left connections open, why and what to try next.

#include <string>
#include <vector>

#include "app/records/product_run.h"
#include "gui/run_facts.h"

namespace router::gui {

// Empty for a run without a selected grid route. The counts and the open
// nets, listed last, are those of the run's copy.
[[nodiscard]] std::vector<std::string> RunReportLines(const app::ProductRun& run, const CopyFacts& copy);

}  // namespace router::gui
