#include "app/verbs/mitigate_board_verb.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/runs/board_reports.h"
#include "app/runs/saved_copper_config.h"
#include "kicad/kicad_project.h"
#include "kicad/kicad_writer.h"
#include "pipeline/added_copper.h"
#include "routing/model/package_shape.h"
#include "routing/tree/mitigate_violations.h"

namespace router::app {
namespace {

bool SameVia(const Via& via, const routing::RouteVia& added) {
  return via.position == added.position && via.diameter == added.diameter && via.drill == added.drill &&
         via.net == added.net;
}

// The added vias are the mitigated board's unmatched vias in board order, so
// each is found by walking the board's vias once; a via keeps the layers it
// joins on the board (a blind via stays blind) when the stackup has them.
void KeepViaSpans(const Board& mitigated, const routing::RoutingStackup& stackup, routing::RoutePreview& preview) {
  std::size_t next = 0;
  for (routing::RouteVia& added : preview.vias) {
    while (next < mitigated.vias.size() && !SameVia(mitigated.vias[next], added)) ++next;
    if (next == mitigated.vias.size()) return;
    const std::vector<std::string>& layers = mitigated.vias[next++].layers;
    if (layers.empty()) continue;
    const std::optional<routing::RoutingLayer> top = stackup.Find(layers.front());
    const std::optional<routing::RoutingLayer> bottom = stackup.Find(layers.back());
    if (top && bottom) {
      added.top = std::min(*top, *bottom);
      added.bottom = std::max(*top, *bottom);
    }
  }
}

}  // namespace

CliExit RunMitigateBoard(const BoardCliOptions& cli, std::ostream& out, std::ostream& err) {
  std::optional<Board> board = ReadBoardFile(cli.input, err);
  if (!board) return CliExit::INPUT_OR_PARSE;
  const std::optional<Board> source = ReadBoardFile(cli.source, err);
  if (!source) return CliExit::INPUT_OR_PARSE;
  // The copy is the source plus what the routed board adds to it, which
  // means something only when both are one design.
  if (!SameDesign(*board, *source)) {
    err << "error: MITIGATE_SOURCE_MISMATCH: routed input and source do not describe the same pads\n";
    return CliExit::INPUT_OR_PARSE;
  }
  // The rules of the routed board, whose stackup the mitigation routes on.
  routing::RoutingConfig config = ConfigForSavedCopper(cli, *board);
  // "auto" is the step the routing verbs choose for the board: a zero step
  // is no step the maze router can search on.
  const std::int64_t floor = static_cast<std::int64_t>(
      std::min<std::uint64_t>(config.minimum_grid_step, std::numeric_limits<std::int64_t>::max()));
  const std::int64_t grid_step = GridStepNm(cli.settings);
  config.grid_step = grid_step > 0 ? grid_step : routing::GridStepFromPackages(*board, 500000, floor).step;
  const std::int32_t expansions = cli.settings.maximum_expansions;
  config.maximum_expansions = static_cast<std::uint64_t>(expansions > 0 ? expansions : 0);
  config.terminal_access_rings = AccessRings(cli.settings);
  const kicad::ProjectReadResult project = kicad::ReadProjectRules(cli.source);
  PrintRuleListing(out, RunRuleRegistry(config, *board, project, cli, nullptr, nullptr));
  out << "mitigate_trace_width_nm: " << config.trace_width << '\n';
  out << "mitigate_clearance_nm: " << config.clearance << '\n';

  routing::MitigationOptions options;
  options.passes = 3;
  options.nets_per_attempt = 2;
  const routing::MitigationResult result = routing::MitigateViolations(*board, config, options);
  out << "mitigate_violations: " << result.violations_before << " -> " << result.violations_after << '\n';
  out << "mitigate_connections_open: " << result.connections_open_before << " -> " << result.connections_open_after
      << '\n';
  out << "mitigate_attempts: " << result.attempts << ", kept " << result.kept << '\n';
  for (const std::string& note : result.notes) out << "mitigate_note: " << note << '\n';

  // Only what the mitigated board adds: the source's own copper is in the
  // copied text already.
  pipeline::AddedCopperResult added = pipeline::AddedCopper(*board, *source, config.stackup);
  KeepViaSpans(*board, config.stackup, added.preview);
  // A copy appended to the source cannot take out source copper that the
  // mitigation ripped, so it would not be the mitigated board.
  for (const routing::RoutingIssue& issue : added.issues) {
    if (!issue.code.ends_with("_MISSING")) continue;
    out << "mitigate_written: no\n";
    err << "error: MITIGATE_SOURCE_COPPER_CHANGED: copper " << cli.source.filename().string()
        << " already carries was moved or removed by the mitigation (" << issue.code << ' ' << issue.detail
        << "), and a copy appended to that board cannot take it out\n";
    return CliExit::OUTPUT_FAILURE;
  }
  const kicad::RoutedCopyResult copy =
      kicad::WriteRoutedCopy(cli.source, cli.output, *source, added.preview, config.stackup);
  out << "mitigate_written: " << (copy.written ? "yes" : "no") << '\n';
  if (!copy.written) {
    err << "error: " << copy.code << ": " << copy.message << '\n';
    return CliExit::OUTPUT_FAILURE;
  }
  return result.violations_after > 0 ? CliExit::ROUTE_INCOMPLETE : CliExit::SUCCESS;
}

}  // namespace router::app
