/*
 * Resolves which rules and sizes govern a run and prints what was decided, as plain lines on a
 * stream. The option settings, the typed flags and the project read beside the board flow through
 * RuleSetFor, CommandSizesUnderProject and CommandAttribution into RunRuleRegistry, which builds
 * the registry that PrintRuleListing can print. The report functions change nothing they are
 * given: they turn finished results, such as rule outcomes, net rules or curve statistics, into
 * text. Several of them print nothing when there is nothing to tell, so a missing line has a
 * meaning.
 */
#include "app/runs/board_reports.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "geometry/circular_arc.h"
#include "pipeline/board_routing.h"
#include "pipeline/combined_policy.h"
#include "pipeline/rule_sources.h"
#include "routing/model/package_shape.h"
#include "rules/rule_placement.h"

namespace router::app {

namespace {

// The last component of a script path; empty when the path ends in a
// separator.
std::string ScriptFileName(const std::string& path) {
  // Only '/' separates: "rules/power.py" gives "power.py", and a path without a slash comes back
  // whole.
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A real length written rounded to the nearest integer, halves away from
// zero.
long long Rounded(double value) { return std::llround(value); }

}  // namespace

pipeline::BoardRuleSet RuleSetFor(const Board& board, const kicad::ProjectReadResult& project,
                                  const BoardCliOptions& options, const pipeline::RuleDefaults& defaults) {
  // `project.rules` is dereferenced only after Found() has held, so this test must stay ahead of
  // the call below.
  if (!options.settings.use_board_rules || !project.Found()) return pipeline::BoardRuleSet{};
  return pipeline::ResolveBoardRules(board, *project.rules, defaults, options.settings.ignore_net_classes,
                                     options.settings.ignore_custom_rules);
}

pipeline::ProjectSizes CommandSizesUnderProject(const BoardCliOptions& options, const kicad::ProjectRules& project) {
  const ProductSettings& s = options.settings;
  // The settings' own values are the starting point that SizesUnderProject may replace. They are
  // kept in `own` so that a typed size can be put back afterwards.
  const pipeline::RuleDefaults own{TraceWidthNm(s), ClearanceNm(s), ViaDiameterNm(s), ViaDrillNm(s)};
  pipeline::ProjectSizes sizes = pipeline::SizesUnderProject(project, own);
  if (options.trace_width_given) sizes.sizes.trace_width = own.trace_width;
  if (options.clearance_given) sizes.sizes.clearance = own.clearance;
  if (options.via_diameter_given) sizes.sizes.via_diameter = own.via_diameter;
  if (options.via_drill_given) sizes.sizes.via_drill = own.via_drill;
  // A typed size no longer comes from the project, so its name must leave both lists too;
  // otherwise a report would credit the project with a value the command line set. For example, a
  // typed trace width is restored above and then dropped from `taken` and `raised`.
  std::erase_if(sizes.taken, [&](const std::string& setting) { return SizeTyped(options, setting); });
  std::erase_if(sizes.raised, [&](const pipeline::RaisedSize& raised) { return SizeTyped(options, raised.setting); });
  return sizes;
}

pipeline::RuleAttribution CommandAttribution(const BoardCliOptions& options) {
  pipeline::RuleAttribution attribution;
  for (const std::string& word : options.typed) {
    // Keeps the flags and drops their separate values: of the typed words "--broad-phase" and
    // "off", only the first is recorded.
    if (word.starts_with("--")) attribution.flags.push_back(word);
  }
  attribution.trace_width_from_flag = options.trace_width_given;
  attribution.clearance_from_flag = options.clearance_given;
  attribution.via_diameter_from_flag = options.via_diameter_given;
  attribution.via_drill_from_flag = options.via_drill_given;
  return attribution;
}

// The order matters: the attribution must be complete before RuleRegistryFor reads it, the
// scripts' declarations change the registry only once it exists, and the placement check runs last
// so that it sees the declared records as well. Both pointers may be null, which skips their part.
rules::Registry RunRuleRegistry(const routing::RoutingConfig& config, const Board& board,
                                const kicad::ProjectReadResult& project, const BoardCliOptions& options,
                                const pipeline::CombinedRoutingOptions* combined,
                                const rules::DeclarationSet* declarations) {
  pipeline::RuleAttribution attribution = CommandAttribution(options);
  if (options.settings.use_board_rules && project.Found()) {
    // The defaults are taken from the run's configuration, not from the options, so the rule set
    // is resolved against the values the run really uses.
    pipeline::BoardRuleSet rule_set = RuleSetFor(board, project, options, pipeline::RuleDefaultsOf(config));
    // With custom rules switched off or absent, no outcome may be attributed to them. The rest of
    // the rule set stays in place.
    if (options.settings.ignore_custom_rules || project.rules->custom_rules.empty()) rule_set.outcomes.clear();
    pipeline::AttributeProject(attribution, board, project.project, *project.rules, project.issues, rule_set,
                               CommandSizesUnderProject(options, *project.rules).taken,
                               options.settings.ignore_net_classes, options.settings.ignore_custom_rules);
    // These verbs take the project's sizes where no flag gives them.
    attribution.defaults_from_project = true;
  }
  std::vector<rules::RuleRecord> policy;
  if (combined != nullptr) policy = pipeline::CombinedPolicyRecords(*combined, "default");
  rules::Registry registry = pipeline::RuleRegistryFor(config, attribution, std::move(policy));
  if (declarations != nullptr) {
    rules::ApplyDeclarations(registry, *declarations, rules::NetResolverFor(board, declarations->net_classes));
  }
  (void)rules::CheckPlacementRecords(registry, board);
  return registry;
}

void ReportCustomRules(std::ostream& out, const pipeline::BoardRuleSet& rule_set, bool ignore_custom_rules,
                       bool has_custom_rules, std::string_view key) {
  // Both conditions are needed: the flag alone, on a project without custom rules, prints no
  // "ignored" line. The return keeps the outcomes from being listed after it.
  if (has_custom_rules && ignore_custom_rules) {
    out << "board_rules_custom: ignored (--ignore-custom-rules); the rules stand unread\n";
    return;
  }
  for (const pipeline::CustomRuleOutcome& outcome : rule_set.outcomes) {
    // Only unsupported rules are printed under the caller's `key`; every other status goes under
    // the fixed "board_rule" with its status name.
    if (outcome.status == pipeline::CustomRuleOutcome::Status::Unsupported) {
      out << key << ": PROJECT_CUSTOM_RULE_UNSUPPORTED: " << outcome.name << ": " << outcome.reason << '\n';
    } else {
      out << "board_rule: " << outcome.name << ": " << pipeline::StatusName(outcome.status) << ": "
          << outcome.reason << '\n';
    }
  }
}

bool StillUnsupported(const routing::RoutingIssue& issue, const BoardCliOptions& options) {
  // With net classes in use this returns false and the issue can be dropped; with
  // --ignore-net-classes it returns true. Codes other than the two tested here always stand.
  if (issue.code == "PROJECT_NET_CLASSES_UNSUPPORTED") return options.settings.ignore_net_classes;
  if (issue.code == "PROJECT_CUSTOM_RULES_UNSUPPORTED") return options.settings.ignore_custom_rules;
  return true;
}

void ReportNetClasses(std::ostream& out, const std::vector<routing::NetRule>& net_rules, bool ignore_net_classes,
                      bool has_net_classes) {
  if (has_net_classes && ignore_net_classes) {
    out << "board_rules_net_classes: ignored (--ignore-net-classes); every net routes by the default class\n";
    return;
  }
  // An empty list prints nothing, not a count of zero.
  if (net_rules.empty()) return;
  out << "board_rules_net_classes: " << pipeline::NetsWithOwnRules(net_rules) << " net(s) route by their own class\n";
}

void ReportGridStep(std::ostream& out, const routing::RoutingConfig& config, const Board& board,
                    std::int64_t grid_step_option) {
  // Zero means that the command set no step, so the choice was automatic and needs explaining.
  if (grid_step_option != 0) return;
  // The minimum is capped at the largest int64 before the cast, since a larger unsigned value
  // would turn negative and make a meaningless floor.
  const std::int64_t floor = static_cast<std::int64_t>(
      std::min<std::uint64_t>(config.minimum_grid_step, std::numeric_limits<std::int64_t>::max()));
  // This lookup only explains the choice: the step printed is the one already in `config`, while
  // the package supplies the reference, family, pad count and pitch. If the arguments here differ
  // from those used when the step was chosen, the line can name the wrong source.
  const routing::PackageGridStep from = routing::GridStepFromPackages(board, 500000, floor);
  out << "grid_step: " << config.grid_step << " nm";
  if (from.found) {
    out << " from " << from.reference << " (" << routing::PackageFamilyName(from.family) << ", " << from.pads
        << " pad(s), pitch " << from.pitch << " nm, a quarter)\n";
  } else {
    out << " (the default: no package has a pitch)\n";
  }
}

void ReportRunScripts(std::ostream& out, const rules::DeclarationSet* declarations, bool runs_hooks) {
  if (declarations == nullptr) return;
  for (const rules::ScriptInfo& script : declarations->scripts) {
    const std::string name = ScriptFileName(script.path);
    out << "rule_script: " << script.path << " sha256=" << script.sha256 << " declarations=" << script.declarations
        << '\n';
    for (const std::string& printed : script.printed) out << "rule_script_print: " << name << ": " << printed << '\n';
    // A script without hooks gets no hook line, so the note about hooks that are not run appears
    // only where there are some.
    if (script.hooks.empty()) continue;
    out << "rule_script_hooks: " << name << ':';
    for (const std::string& hook : script.hooks) out << ' ' << hook;
    if (!runs_hooks) out << " (not run by this command: stage hooks run in --route-combined and --route-beam)";
    out << '\n';
  }
}

void PrintRuleListing(std::ostream& out, const rules::Registry& registry) {
  for (const std::string& line : rules::ListRules(registry)) out << line << '\n';
}

void ReportCurves(std::ostream& out, const routing::CurveRealisationResult& curves) {
  out << "curve_sharp_joins_before: " << curves.sharp_joins_before << '\n'
      << "curve_sharp_joins_after: " << curves.sharp_joins_after << '\n'
      << "curve_corners_considered: " << curves.corners_considered << '\n'
      << "curve_corners_curved: " << curves.corners_curved << '\n'
      << "curve_rejected_straight: " << curves.rejected_as_straight << '\n'
      << "curve_rejected_too_tight: " << curves.rejected_as_too_tight << '\n'
      << "curve_rejected_ornamental: " << curves.rejected_as_ornamental << '\n'
      << "curve_rejected_tangent_error: " << curves.rejected_by_tangent_error << '\n'
      << "curve_rejected_construction: " << curves.rejected_by_construction << '\n'
      << "curve_rejected_validation: " << curves.rejected_by_validation << '\n'
      << "curve_worst_tangent_error_ppm: " << curves.worst_tangent_error_ppm << '\n'
      << "curve_smallest_radius_nm: " << curves.smallest_radius_nm << '\n';
  // The tangent statistics are optional; without them the whole "curve_tangent_" block is left
  // out, not printed as zeros.
  if (const routing::TangentRealisationStats* tangent = curves.tangent ? &*curves.tangent : nullptr) {
    out << "curve_tangent_runs_considered: " << tangent->runs_considered << '\n'
        << "curve_tangent_runs_realised: " << tangent->runs_realised << '\n'
        << "curve_tangent_arcs: " << tangent->arcs_added << '\n'
        << "curve_tangent_sharp_joins_left: " << tangent->sharp_joins_left << '\n'
        << "curve_tangent_length_before_nm: " << Rounded(tangent->length_before_nm) << '\n'
        << "curve_tangent_length_after_nm: " << Rounded(tangent->length_after_nm) << '\n'
        << "curve_tangent_worst_tangent_error_ppm: " << tangent->worst_tangent_error_ppm << '\n'
        << "curve_tangent_smallest_radius_nm: " << tangent->smallest_radius_nm << '\n';
    for (const auto& [reason, count] : tangent->refusals) out << "curve_tangent_refused: " << reason << ": " << count << '\n';
  }
  // Two sums bracket the total length. A straight segment adds the same whole number of nanometres
  // to both, while an arc adds its lower and upper bound: a segment of 1000 and an arc between
  // 1570 and 1571 give 2570 and 2571.
  std::uint64_t lower = 0;
  std::uint64_t upper = 0;
  for (const routing::RouteSegment& segment : curves.preview.segments) {
    const auto length = static_cast<std::uint64_t>(routing::RouteSegmentLengthNm(segment.start, segment.end));
    lower += length;
    upper += length;
  }
  for (const routing::RouteArc& arc : curves.preview.arcs) {
    const auto [low, high] = geometry::ArcLengthBoundsNm(arc.start, arc.mid, arc.end);
    lower += low;
    upper += high;
  }
  out << "curve_length_lower_nm: " << lower << '\n' << "curve_length_upper_nm: " << upper << '\n';
  for (const routing::RoutingIssue& issue : curves.issues) {
    out << "curve_issue: " << issue.code << ": " << issue.detail << '\n';
  }
}

}  // namespace router::app
