/*
 * Formats lengths and finish metrics as report text, in integer arithmetic for the millimetres and
 * in the stream's own number format for the metrics.
 */
#include "app/runs/check_finish_format.h"

#include <cstdio>

namespace router::app {

std::string FormatMillimetres(std::int64_t length_nm) {
  // Whole micrometres, halves away from zero, in unsigned arithmetic so that
  // every int64 value (its least one included) is exact.
  const bool negative = length_nm < 0;
  const std::uint64_t magnitude =
      negative ? std::uint64_t{0} - static_cast<std::uint64_t>(length_nm) : static_cast<std::uint64_t>(length_nm);
  // 1234567 gives 1234 plus 1, because the remainder 567 reaches 500; the 1235 micrometres then
  // print as "1.235".
  const std::uint64_t micrometres = magnitude / 1000 + (magnitude % 1000 >= 500 ? 1 : 0);
  char fraction[4];
  std::snprintf(fraction, sizeof fraction, "%03u", static_cast<unsigned>(micrometres % 1000));
  // The sign depends on the rounded value, so -499 prints "0.000" without a minus, while -500
  // prints "-0.001".
  std::string text = negative && micrometres > 0 ? "-" : "";
  text += std::to_string(micrometres / 1000);
  text += '.';
  text += fraction;
  return text;
}

void ReportFinishingMetrics(std::ostream& out, std::string_view label, const routing::FinishingMetrics& metrics) {
  // Returns the stream so that the value can follow; the label "before" gives
  // "finish_before_joins: ".
  const auto line = [&](std::string_view suffix) -> std::ostream& { return out << "finish_" << label << suffix; };
  line("_joins: ") << metrics.joins << '\n';
  line("_g1_breaks: ") << metrics.g1_breaks << '\n';
  line("_g2_breaks: ") << metrics.g2_breaks << '\n';
  line("_arcs: ") << metrics.arcs << '\n';
  line("_largest_curvature_jump_per_mm: ") << metrics.largest_curvature_jump_per_mm << '\n';
  line("_total_curvature_jump_per_mm: ") << metrics.total_curvature_jump_per_mm << '\n';
  line("_length_mm: ") << metrics.length_mm << '\n';
}

}  // namespace router::app
