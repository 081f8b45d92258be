/*
 * Carries the heat map's and the hotspot finder's parameters into report-zone records and back out
 * of a registry. Writing stores the values as given; reading goes through Read with a fallback and
 * bounds for each value, so limits apply only on the way back. The two directions meet only in the
 * record ids and parameter names, which must be spelt alike in both and in the kernel catalogue.
 */
#include "rules/rule_hotspots.h"

#include <cstdint>
#include <limits>
#include <utility>

#include "rules/rule_tuning.h"

namespace router::rules {
namespace {

// Fixes the zone to report; kind and the remaining fields come from WeightedRecord.
RuleRecord Report(std::string id, std::string kernel, std::string description, std::string_view source,
                  std::string reference) {
  return WeightedRecord(std::move(id), RuleZone::report, std::move(kernel), std::move(description), source,
                        std::move(reference));
}

// Upper bound for a value with no practical limit: the largest signed 64-bit count, which also
// fits an unsigned 64-bit field.
constexpr std::int64_t kUnbounded = std::numeric_limits<std::int64_t>::max();

}  // namespace

// Returns a one-element list. No bound is checked here, so a blur of 50 is recorded as 50 and
// meets the limit of 20 only when read back.
std::vector<RuleRecord> HeatRecords(const routing::HeatParameters& heat, std::string_view source) {
  std::vector<RuleRecord> out;
  out.push_back(Report("report.heat", "heat",
                       "The density map as a heat map: each cell's wanted wiring (RUDY) over the traces that fit "
                       "there, a refusal adding refusal_weight_permille thousandths of a trace, blurred over "
                       "blur_cells, room sampled samples to a cell side, a cell counting least_room_permille "
                       "thousandths of a trace at the least; from relief_from_permille thousandths up a cell is "
                       "classed for relief (a tight gap between two parts, one movable).",
                       source, "2026-10-01, the owner's heat map"));
  // The reference points into the vector, so nothing more may be pushed while it is in use: a
  // reallocation would leave it dangling.
  Parameters& p = out.back().parameters;
  p["blur_cells"] = CountValue(heat.blur_cells);
  p["refusal_weight_permille"] = CountValue(heat.refusal_weight_permille);
  p["samples"] = CountValue(heat.samples);
  p["least_room_permille"] = CountValue(heat.least_room_permille);
  p["relief_from_permille"] = CountValue(heat.relief_from_permille);
  return out;
}

std::vector<RuleRecord> HotspotRecords(const routing::HotspotParameters& hotspots, std::string_view source) {
  std::vector<RuleRecord> out;
  out.push_back(Report("report.hotspots", "hotspots",
                       "Where a finished route is stuck: refused cells at most join_cells apart form one hotspot, "
                       "its box grown by margin_cells, with the gaps of tight_traces traces or fewer that meet it; a "
                       "report names the worst top.",
                       source, "Feature 030, FR-001, FR-002"));
  Parameters& p = out.back().parameters;
  p["join_cells"] = CountValue(hotspots.join_cells);
  // The two cell distances differ in type: join_cells is a signed count, while margin_cells and
  // the two fields below it are unsigned and need the other helper.
  p["margin_cells"] = UnsignedCountValue(hotspots.margin_cells);
  p["tight_traces"] = UnsignedCountValue(hotspots.tight_traces);
  p["top"] = UnsignedCountValue(hotspots.top);
  return out;
}

// The lambda fixes the registry and record id, leaving name, fallback, lower and upper bound on
// each line, in that order.
routing::HeatParameters DeriveHeatParameters(const Registry& registry) {
  const auto read = [&registry](std::string_view name, std::int64_t fallback, std::int64_t lower, std::int64_t upper) {
    return Read(registry, "report.heat", name, fallback, lower, upper);
  };
  routing::HeatParameters heat;
  heat.blur_cells = read("blur_cells", 2, 0, 20);
  // In thousandths: the fallback of 2000 makes one refusal weigh as much as two traces.
  heat.refusal_weight_permille = read("refusal_weight_permille", 2000, 0, 100000);
  heat.samples = read("samples", 4, 1, 16);
  // The lower bound of 10, a hundredth of a trace, keeps the room that wanted wiring is divided by
  // above zero.
  heat.least_room_permille = read("least_room_permille", 500, 10, 10000);
  heat.relief_from_permille = read("relief_from_permille", 750, 0, 100000);
  return heat;
}

routing::HotspotParameters DeriveHotspotParameters(const Registry& registry) {
  const auto read = [&registry](std::string_view name, std::int64_t fallback, std::int64_t lower, std::int64_t upper) {
    return Read(registry, "report.hotspots", name, fallback, lower, upper);
  };
  routing::HotspotParameters hotspots;
  hotspots.join_cells = read("join_cells", 1, 0, kMostHotspotCells);
  // The lower bound of 0 comes before the cast: a negative count cast to unsigned would turn into
  // a huge distance.
  hotspots.margin_cells = static_cast<std::uint64_t>(read("margin_cells", 1, 0, kMostHotspotCells));
  hotspots.tight_traces = static_cast<std::uint64_t>(read("tight_traces", 1, 0, kMostHotspotCells));
  // At least one hotspot is named, five by fallback.
  hotspots.top = static_cast<std::uint64_t>(read("top", 5, 1, kUnbounded));
  return hotspots;
}

}  // namespace router::rules
