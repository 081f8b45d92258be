/*
 * Three records hold the tuning numbers, and the Derive functions turn them back into the option
 * structs the routing code takes. Writing stores values as they come, while reading clamps them,
 * so the ranges live in the Derive calls alone. Every lookup ends in Read, which the style reader
 * uses as well; a change to its rules for missing or mistyped values reaches both.
 */
#include "rules/rule_tuning.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/saturating.h"

namespace router::rules {
namespace {

RuleRecord Weighted(std::string id, RuleZone zone, std::string kernel, std::string description,
                    std::string_view source) {
  return WeightedRecord(std::move(id), zone, std::move(kernel), std::move(description), source,
                        "implementation list 2.11, 2026-10-01");
}

// Thousandths of a fraction, truncated toward zero; a tolerance that is no
// number reads as none, one beyond the 64-bit range as its nearest limit.
std::int64_t Permille(double fraction) { return SaturatingFromDouble(std::trunc(fraction * 1000.0)); }

// Both Derive functions that need the cap call this, so the density map and the relief cannot
// disagree on it. The range 1..64 makes the cast to unsigned lossless.
std::uint64_t RoomCap(const Registry& registry) {
  return static_cast<std::uint64_t>(Read(registry, "report.density_map", "room_cap", 4, 1, 64));
}

}  // namespace

std::vector<RuleRecord> TuningRecords(const routing::DensityMapParameters& density,
                                      const routing::ReliefOptions& relief, const RemedySizes& remedies,
                                      std::string_view source) {
  std::vector<RuleRecord> out;
  out.reserve(3);

  out.push_back(Weighted("report.density_map", RuleZone::report, "density_room",
                         "The density map's room layer: a gap that takes room_cap traces or more is not projected (a "
                         "cell it crosses holds at least that many), and the corridor relief counts it open.",
                         source));
  out.back().parameters["room_cap"] = UnsignedCountValue(density.room_cap);

  out.push_back(Weighted("placement.relief", RuleZone::placement, "corridor_relief",
                         "The corridor relief before routing: at most move_budget kept moves, each adding at most "
                         "airwire_permille thousandths to the airwire length before it.",
                         source));
  out.back().parameters["move_budget"] = UnsignedCountValue(relief.move_budget);
  // Precision below a thousandth is lost here: a tolerance of 0.0255 is stored as 25 and comes
  // back from DeriveReliefOptions as 0.025.
  out.back().parameters["airwire_permille"] = CountValue(Permille(relief.airwire_tolerance));

  out.push_back(Weighted("policy.remedies", RuleZone::policy, "remedy_sizes",
                         "What a remedy the refusals point to changes: the grid step divided by grid_divisor, "
                         "access_rings_step more rings, expansions_multiplier times the expansions, passes_multiplier "
                         "times the passes and never fewer than passes_least; and the rounds Continue may run "
                         "(rounds_limit).",
                         source));
  Parameters& sizes = out.back().parameters;
  sizes["grid_divisor"] = CountValue(remedies.grid_divisor);
  sizes["access_rings_step"] = CountValue(remedies.access_rings_step);
  sizes["expansions_multiplier"] = CountValue(remedies.expansions_multiplier);
  sizes["passes_multiplier"] = CountValue(remedies.passes_multiplier);
  sizes["passes_least"] = CountValue(remedies.passes_least);
  sizes["rounds_limit"] = CountValue(remedies.rounds_limit);
  return out;
}

routing::DensityMapParameters DeriveDensityMapParameters(const Registry& registry) {
  routing::DensityMapParameters parameters;
  // No record carries the cell size, so a value given to TuningRecords does not survive the round
  // trip.
  parameters.cell_nm = 0;
  parameters.room_cap = RoomCap(registry);
  return parameters;
}

routing::ReliefOptions DeriveReliefOptions(const Registry& registry) {
  routing::ReliefOptions options;
  // Zero is within the range, so a script can keep the relief from making any move.
  options.move_budget = static_cast<std::uint64_t>(Read(registry, "placement.relief", "move_budget", 20, 0, 10000));
  options.airwire_tolerance =
      static_cast<double>(Read(registry, "placement.relief", "airwire_permille", 20, 0, 1000)) / 1000.0;
  options.room_cap = RoomCap(registry);
  return options;
}

RemedySizes DeriveRemedySizes(const Registry& registry) {
  // Fixes the record id, leaving name, fallback and bounds to vary below.
  const auto size = [&registry](std::string_view name, std::int64_t fallback, std::int64_t lower, std::int64_t upper) {
    return Read(registry, "policy.remedies", name, fallback, lower, upper);
  };
  RemedySizes sizes;
  // The fallbacks repeat the member defaults of RemedySizes and have to change with them. The
  // divisor and the multipliers start at 2 because a factor of 1 would leave the grid step,
  // expansions or passes as they were.
  sizes.grid_divisor = size("grid_divisor", 2, 2, 16);
  sizes.access_rings_step = size("access_rings_step", 4, 1, 32);
  sizes.expansions_multiplier = size("expansions_multiplier", 4, 2, 64);
  sizes.passes_multiplier = size("passes_multiplier", 4, 2, 64);
  sizes.passes_least = size("passes_least", 8, 1, 1000);
  sizes.rounds_limit = size("rounds_limit", 6, 1, 100);
  return sizes;
}

std::int64_t Read(const Registry& registry, std::string_view id, std::string_view name, std::int64_t fallback,
                  std::int64_t lower, std::int64_t upper) {
  const ParameterValue* value = ActiveParameter(registry, id, name);
  // The fallback is returned without being clamped, so callers must choose one inside their own
  // range.
  if (value == nullptr) return fallback;
  const std::int64_t* integer = Holding<std::int64_t>(value);
  // A value of another kind counts as 0 and is then clamped, so it lands on the nearest bound, not
  // on the fallback: a text for room_cap gives 1, where a missing one gives 4.
  const std::int64_t read = integer != nullptr ? *integer : 0;
  return std::min(std::max(read, lower), upper);
}

}  // namespace router::rules
