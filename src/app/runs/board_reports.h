#pragma once

// What the board verbs tell before they route (which of the board's own
// rules they took over, which rule scripts ran, which grid step they chose,
// which rule records govern the run) and after a curved route what the
// curve pass did, and the board rule set and rule registry of a verb's run.
// Every builder prints exactly its own lines, "key: value" and a line feed.

#include <ostream>
#include <string_view>
#include <vector>

#include "app/options/board_options.h"
#include "core/board_model.h"
#include "kicad/kicad_project.h"
#include "pipeline/board_rules.h"
#include "pipeline/combined_routing.h"
#include "pipeline/rule_sources.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/shape/curve_realisation.h"
#include "rules/rule_declaration.h"
#include "rules/rule_registry.h"

namespace router::app {

// The board's resolved rule set when the command uses the board's rules and
// the project was found beside the board; an empty set otherwise.
[[nodiscard]] pipeline::BoardRuleSet RuleSetFor(const Board& board, const kicad::ProjectReadResult& project,
                                                const BoardCliOptions& options,
                                                const pipeline::RuleDefaults& defaults);

// The command's four sizes under the project: the options' own, the
// project's where it decides them (SizesUnderProject), and a size typed on
// the command line the command's whatever the project says.
[[nodiscard]] pipeline::ProjectSizes CommandSizesUnderProject(const BoardCliOptions& options,
                                                              const kicad::ProjectRules& project);

// What the command line says of a run's rule sources: every typed argument
// beginning with "--" (the verb's own word included), in typed order, and
// which of the four sizes were typed.
[[nodiscard]] pipeline::RuleAttribution CommandAttribution(const BoardCliOptions& options);

// The rule registry of one verb's run: the configuration's records with
// their sources, the project's part when its rules are in use, the combined
// route's policy records when `combined` is given, then the scripts'
// declarations and the placement records' notes.
[[nodiscard]] rules::Registry RunRuleRegistry(const routing::RoutingConfig& config, const Board& board,
                                              const kicad::ProjectReadResult& project,
                                              const BoardCliOptions& options,
                                              const pipeline::CombinedRoutingOptions* combined,
                                              const rules::DeclarationSet* declarations);

// What became of the project's custom rules; `key` leads the lines of the
// unsupported ones ("board_rule_unsupported", "check_rule_unsupported").
void ReportCustomRules(std::ostream& out, const pipeline::BoardRuleSet& rule_set, bool ignore_custom_rules,
                       bool has_custom_rules, std::string_view key);

// Whether a project issue still stands: the board rules apply net classes
// and custom rules themselves, so their "unsupported" issues stand only when
// the command switched that part off.
[[nodiscard]] bool StillUnsupported(const routing::RoutingIssue& issue, const BoardCliOptions& options);

void ReportNetClasses(std::ostream& out, const std::vector<routing::NetRule>& net_rules, bool ignore_net_classes,
                      bool has_net_classes);

// Where an automatic grid step came from; nothing when the command set one.
void ReportGridStep(std::ostream& out, const routing::RoutingConfig& config, const Board& board,
                    std::int64_t grid_step_option);

// The scripts that ran, what they printed and the stage hooks they declare;
// nothing without a declaration set. `runs_hooks` says whether this verb
// runs those hooks; when it does not, the hook line says so.
void ReportRunScripts(std::ostream& out, const rules::DeclarationSet* declarations, bool runs_hooks);

// The registry's records, one line each.
void PrintRuleListing(std::ostream& out, const rules::Registry& registry);

// The statistics of a curve pass.
void ReportCurves(std::ostream& out, const routing::CurveRealisationResult& curves);

}  // namespace router::app
