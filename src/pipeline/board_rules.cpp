/*
 * Settles a run's four sizes against a project's rules and copies a finished rule set into a
 * routing configuration. RuleDefaultsOf reads the run's own sizes, SizesUnderProject puts each
 * through Settle, and RaisedSizeText words an entry of the resulting `raised` list. All lengths
 * are whole nanometres.
 */
#include "pipeline/board_rules.h"

#include <algorithm>
#include <optional>

namespace router::pipeline {

RuleDefaults RuleDefaultsOf(const routing::RoutingConfig& config) {
  return RuleDefaults{config.trace_width, config.clearance, config.via_diameter, config.via_drill};
}

namespace {

std::string_view SizeLabel(std::string_view setting) {
  if (setting == "trace_width") return "track width";
  if (setting == "clearance") return "clearance";
  // Serves as the label for every other setting. The via drill does not get here through `raised`,
  // because it is settled without a minimum.
  return "via diameter";
}

// One size: the class's when it states one, else the run's own, at least
// the minimum. (The reader raised a stated size already; rules made by
// hand may not have.)
void Settle(ProjectSizes& result, std::int64_t& size, const std::optional<std::int64_t>& stated,
            const std::optional<std::int64_t>& minimum, const char* setting) {
  // A stated size is listed in `taken` but never in `raised`, even when the minimum lifts it:
  // 200000 stated under a minimum of 250000 gives 250000 with no raise reported. Without a
  // minimum, the stated size is compared with itself and stands.
  if (stated) {
    size = std::max(*stated, minimum.value_or(*stated));
    result.taken.emplace_back(setting);
  } else if (minimum && size < *minimum) {
    // Records the old size before the next line overwrites it. A size equal to the minimum is not
    // raised and stays the run's own.
    result.raised.push_back({setting, size, *minimum});
    size = *minimum;
    result.taken.emplace_back(setting);
  }
}

}  // namespace

ProjectSizes SizesUnderProject(const kicad::ProjectRules& project, const RuleDefaults& own) {
  ProjectSizes result;
  // Must come before the calls below: Settle gets a reference into these sizes and reads the run's
  // own value from it. The order of the calls fixes the order of `taken` and `raised`.
  result.sizes = own;
  Settle(result, result.sizes.trace_width, project.track_width, project.min_track_width, "trace_width");
  Settle(result, result.sizes.clearance, project.clearance, project.min_clearance, "clearance");
  Settle(result, result.sizes.via_diameter, project.via_diameter, project.min_via_diameter, "via_diameter");
  Settle(result, result.sizes.via_drill, project.via_drill, std::nullopt, "via_drill");
  return result;
}

std::string RaisedSizeText(const RaisedSize& raised) {
  return "the run's own " + std::string(SizeLabel(raised.setting)) + " " + std::to_string(raised.own) +
         " nm is under the board setup's minimum " + std::to_string(raised.minimum) + " nm and is raised to it";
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

// Empty lists replace too, clearing what the configuration held. CopyOptions writes the same five
// lists, so this has to run after it for the set to stand. The outcomes and net origins do not
// reach the configuration.
void BoardRuleSet::ApplyTo(routing::RoutingConfig& config) const {
  config.net_rules = net_rules;
  config.pair_clearances = pair_clearances;
  config.hole_spacings = hole_spacings;
  config.area_rules = area_rules;
  config.keepouts = keepouts;
}

std::string Nanometres(std::int64_t value) { return std::to_string(value) + " nm"; }

}  // namespace router::pipeline
