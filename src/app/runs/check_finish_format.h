#pragma once

// Two small formatters of the check and finish reports: lengths as
// millimetres with exactly three decimals (positions and IPC sizes of the
// check report), and the seven lines that compare the finish of copper
// before and after finishing.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "routing/shape/finishing_metrics.h"

namespace router::app {

// `length_nm` in millimetres, fixed notation, three decimals rounded to
// nearest, no unit: 1234567 gives "1.235", -12000 gives "-0.012". Not the
// KiCad writer's exact form (router::kicad::FormatMillimetres).
[[nodiscard]] std::string FormatMillimetres(std::int64_t length_nm);

// "finish_" + label + "_joins: ", "_g1_breaks: ", "_g2_breaks: ", "_arcs: "
// (counts), "_largest_curvature_jump_per_mm: ",
// "_total_curvature_jump_per_mm: ", "_length_mm: " (reals in the stream's
// default form), one line each.
void ReportFinishingMetrics(std::ostream& out, std::string_view label, const routing::FinishingMetrics& metrics);

}  // namespace router::app
