#include "pipeline/board_rules.h"

#include <algorithm>

namespace router::pipeline {

RuleDefaults RuleDefaultsOf(const routing::RoutingConfig& config) {
  return RuleDefaults{config.trace_width, config.clearance, config.via_diameter, config.via_drill};
}

std::string_view StatusName(CustomRuleOutcome::Status status) {
  switch (status) {
    case CustomRuleOutcome::Status::Applied:
      return "applied";
    case CustomRuleOutcome::Status::Inert:
      return "inert";
    default:
      return "unsupported";
  }
}

std::uint64_t BoardRuleSet::UnsupportedCount() const {
  return static_cast<std::uint64_t>(std::count_if(outcomes.begin(), outcomes.end(), [](const CustomRuleOutcome& o) {
    return o.status == CustomRuleOutcome::Status::Unsupported;
  }));
}

void BoardRuleSet::ApplyTo(routing::RoutingConfig& config) const {
  config.net_rules = net_rules;
  config.pair_clearances = pair_clearances;
  config.hole_spacings = hole_spacings;
  config.area_rules = area_rules;
  config.keepouts = keepouts;
}

std::string Nanometres(std::int64_t value) { return std::to_string(value) + " nm"; }

}  // namespace router::pipeline
