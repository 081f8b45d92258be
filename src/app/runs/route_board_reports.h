#pragma once

// The lines the route-board verb prints itself, in the order it prints
// them, and the side files it writes. Lines made by other builders (rule
// scripts, rule listing, curves, progress, the trace's end) are theirs.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/options/board_options.h"
#include "app/options/cli_exit.h"
#include "app/records/copy_connections.h"
#include "app/records/product_run.h"
#include "app/product/product_state.h"
#include "core/board_model.h"
#include "routing/congestion/density_map.h"
#include "routing/congestion/hotspots.h"
#include "routing/congestion/instance_analysis.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/model/fabrication_rules.h"
#include "routing/model/routing_config.h"
#include "routing/model/stage_methods.h"
#include "routing/shape/finishing.h"
#include "routing/tree/variant_portfolio.h"
#include "routing/validate/routing_validator.h"

namespace router::app {

// "board_input: " to "board_airwires: ".
void PrintBoardSummary(std::ostream& out, const Board& board, std::string_view input_name);
// One "stage_method_<stage>: " line per router stage, in catalogue order.
void PrintStageMethods(std::ostream& out, const routing::RouterStageSelection& selection);
// The "instance_" lines; nothing when no gap width is required.
void PrintInstance(std::ostream& out, const routing::InstanceAnalysis& instance);
// The room map's "density: " lines.
void PrintRoom(std::ostream& out, const routing::DensityMap& map);
// "board_rules..." lines of the state's board rules.
void PrintBoardRules(std::ostream& out, const ProductState& state, const BoardCliOptions& options);
// "routing_..." values of the settings, before the broad-phase line; the
// grid step is the one the route searches on (`grid_step_nm`), which the
// board's packages give where the settings leave it at 0.
void PrintRoutingValues(std::ostream& out, const ProductSettings& settings, std::int64_t grid_step_nm);
// The fabrication check against the preset.
void PrintFabrication(std::ostream& out, const Board& board, const routing::RoutingConfig& config,
                      const routing::FabricationRules& preset);
// The connections the judged copy leaves open in the route's scope: the
// grid stage's own diagnosis of a connection where it has one for the same
// net and ends, else the copy's airwire with the nets across its line.
[[nodiscard]] routing::UnroutedDiagnosis DiagnoseCopy(const CopyJudgement& copy, const ProductRun& run);

// "route_..." lines of the selected route and its copper; the nets,
// branches, length, copper counts and validation counts are the judged
// copy's and the run time the whole route's.
void PrintRoute(std::ostream& out, const ProductRun& run, const CopyJudgement& copy);
// "finish_issue: " per issue of the finishing, in its order: among them
// the whole-board gate's, when it kept the copper as routed (no curve and
// no taut pull), which the copy's counts alone would not explain.
void PrintFinishingIssues(std::ostream& out, const routing::FinishingResult& finishing);
// The clean-up comparison's lines.
void PrintComparison(std::ostream& out, const routing::TreeCleanupComparison& comparison);
// "route_issue: " per code (ascending) and "route_blocker: " per blamed net
// (ascending number).
void PrintIssuesAndBlockers(std::ostream& out, const routing::MazeTreeRouteResult& selected);
// The same for the judged copy: its findings by code, and the grid stage's
// blamed nets only while the copy leaves a connection open.
void PrintIssuesAndBlockers(std::ostream& out, const routing::MazeTreeRouteResult& selected,
                            const CopyJudgement& copy);
// The net a "ROUTING_NO_PATH" message blames: the first run of digits after
// "blocked by net" that no "(" directly precedes; none when there is none or
// the digits name no 32-bit number.
[[nodiscard]] std::optional<std::int32_t> BlamedNet(std::string_view message);
// "blocked: <code>" for each code of a refused route, followed by what the
// capability check found for it (": " + its detail, one line per finding):
// the outline's error text with where its walk stopped, "shape <key>,
// count <n>" for refused pads with the references of their footprints.
[[nodiscard]] std::vector<std::string> BlockedLines(const Board& board, const routing::RoutingConfig& config,
                                                    const std::vector<std::string>& codes);
// The "--explain-unrouted" lines.
void PrintDiagnosis(std::ostream& out, const routing::UnroutedDiagnosis& diagnosis);
// The "--variants" lines; `configured_via_cost` picks the variant at the
// run's own price.
void PrintVariants(std::ostream& out, const routing::VariantPortfolio& portfolio, std::uint64_t configured_via_cost);
// "hotspots: " and one "hotspot: " line per shown hotspot.
void PrintHotspots(std::ostream& out, const std::vector<routing::Hotspot>& hotspots, std::uint64_t top);

// The line that ends the verb, on the error stream after the outcome, so
// that it is the last a user reads: connections routed of those wanted,
// vias, the track's length in millimetres and the copy's path as given
// (empty: none was written), and, while connections stay open, where to
// find out why (`explained`: the "--explain-unrouted" lines are above).
// `replaced_rules` ends the line when the run did not take all the
// project's rules (ReplacedRulesNote); empty otherwise.
[[nodiscard]] std::string ResultLine(const CopyJudgement& copy, const routing::RoutePreview& copper,
                                     std::string_view copy_path, bool explained, std::string_view replaced_rules);

// The code of a finished run by its final copper (after every stage and the
// finishing), validated against the board: ROUTE_INCOMPLETE while a net's
// terminals are left apart, INTERNAL_INVALID when every net is joined but
// the copper breaks a rule, else SUCCESS. The grid stage's own result may
// still list connections that the later stages joined.
[[nodiscard]] CliExit FinishedRouteCode(const routing::RouteValidationReport& final_copper);

// The "tamsket-placement-changes" document and its line end.
[[nodiscard]] std::string PlacementChangesText(std::string_view board_name, bool ahead_of_schematic,
                                               const std::vector<std::string>& changes);

// Writes a side file in full beside its destination and renames it over
// whatever is there, so a failed write never leaves half a file. Empty on
// success, else the reason.
[[nodiscard]] std::string WriteSideFile(const std::filesystem::path& path, std::string_view text);

}  // namespace router::app
