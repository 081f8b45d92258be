/*
 * Answers which sizes and clearances apply to a net or a pair of nets, and whether a configuration
 * can be routed with at all. Per-net values come from a table indexed by net number, with a
 * fallback where a number is off the table or a value is not set. Clearances are worked out per
 * pair, and the largest applying one wins. The validity test and its message share one chain of
 * checks, so they cannot disagree.
 */
#include "routing/model/routing_config.h"

#include <algorithm>
#include <string>

namespace router::routing {

namespace {

// Lives as long as the program, so RuleFor can return a reference to it.
const NetRule kNoRule{};

// The binary search needs the list sorted ascending; in an unsorted list a net that is present can
// be missed.
bool Lists(const std::vector<std::int32_t>& sorted_nets, std::int32_t net) {
  return std::binary_search(sorted_nets.begin(), sorted_nets.end(), net);
}

}  // namespace

// Copies the whole configuration, rule tables included, while the borrowed pointers still refer to
// the same objects.
RoutingConfig RoutingConfig::ForNet(std::int32_t net) const {
  RoutingConfig copy = *this;
  if (net <= 0 || static_cast<std::uint64_t>(net) >= net_rules.size()) return copy;
  const NetRule& rule = net_rules[static_cast<std::size_t>(net)];
  if (rule.width > 0) copy.trace_width = rule.width;
  if (rule.via_diameter > 0) copy.via_diameter = rule.via_diameter;
  if (rule.via_drill > 0) copy.via_drill = rule.via_drill;
  return copy;
}

// Net 0 is answered from its own table entry here, while ForNet and ClearanceBetween give it the
// defaults.
const NetRule& RoutingConfig::RuleFor(std::int32_t net) const {
  if (net < 0 || static_cast<std::uint64_t>(net) >= net_rules.size()) return kNoRule;
  return net_rules[static_cast<std::size_t>(net)];
}

std::int64_t RoutingConfig::PairClearance(std::int32_t a, std::int32_t b) const {
  if (a == b) return 0;
  std::int64_t result = 0;
  for (const NetPairClearance& pair : pair_clearances) {
    // A rule no larger than the best so far cannot change the answer, so its two lists are not
    // searched.
    if (pair.clearance <= result) continue;
    const bool matches = (Lists(pair.first, a) && Lists(pair.second, b)) ||
                         (Lists(pair.first, b) && Lists(pair.second, a));
    if (matches) result = pair.clearance;
  }
  return result;
}

std::int64_t RoutingConfig::ClearanceBetween(std::int32_t a, std::int32_t b, std::int64_t area_clearance) const {
  const auto class_clearance = [this](std::int32_t net) {
    if (net <= 0 || static_cast<std::uint64_t>(net) >= net_rules.size()) return clearance;
    const std::int64_t own = net_rules[static_cast<std::size_t>(net)].clearance;
    return own > 0 ? own : clearance;
  };
  // With a default of 250000, a class clearance of 400000 for a, none for b, a pair rule of 300000
  // and no area rule, the result is 400000. For a == b only the pair part is 0; the class
  // clearance still counts.
  return LargestApplyingClearance(class_clearance(a), class_clearance(b), PairClearance(a, b), area_clearance);
}

bool RoutingConfigValuesValid(const RoutingConfig& config) { return RoutingConfigInvalidValue(config).empty(); }

std::string RoutingConfigInvalidValue(const RoutingConfig& config) {
  const auto nm = [](std::int64_t value) { return std::to_string(value) + " nm"; };
  if (config.grid_step <= 0) return "grid step " + nm(config.grid_step) + " is not above 0";
  if (config.trace_width <= 0) return "track width " + nm(config.trace_width) + " is not above 0";
  if (config.clearance < 0) return "clearance " + nm(config.clearance) + " is below 0";
  if (config.via_diameter <= 0) return "via diameter " + nm(config.via_diameter) + " is not above 0";
  if (config.via_drill <= 0) return "via drill " + nm(config.via_drill) + " is not above 0";
  // Equal sizes pass. Both values are known to be above 0 here, because the checks run in order
  // and the first failure returns.
  if (config.via_diameter < config.via_drill) {
    return "via diameter " + nm(config.via_diameter) + " is smaller than its drill of " + nm(config.via_drill);
  }
  if (config.via_cost == 0) return "via cost 0 is not above 0";
  if (config.maximum_expansions == 0) return "expansion budget 0 is not above 0";
  if (config.maximum_events == 0) return "event limit 0 is not above 0";
  if (config.minimum_grid_step == 0) return "finest retry grid step 0 nm is not above 0";
  return {};
}

}  // namespace router::routing
