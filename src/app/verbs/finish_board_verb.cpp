/*
 * Finishes the copper that a routed board adds to its unrouted source and publishes it as a new
 * copy of the source. RunFinishBoard reads both boards, settles the style from flags and rule
 * scripts, tidies the routed board, extracts the added copper and passes it to the finisher. The
 * finished preview is first turned into text and read back by RefuseCopy, and only then written to
 * the output path. Each stage prints "finish_" lines and can end the run with its own exit, so the
 * order of the stages decides which failure is reported.
 */
#include "app/verbs/finish_board_verb.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/runs/board_reports.h"
#include "app/runs/check_finish_format.h"
#include "app/verbs/combined_copy.h"
#include "app/runs/route_board_reports.h"
#include "app/runs/run_scripts.h"
#include "app/runs/saved_copper_config.h"
#include "core/platform.h"
#include "kicad/kicad_reader.h"
#include "kicad/kicad_writer.h"
#include "pipeline/added_copper.h"
#include "pipeline/hard_findings.h"
#include "pipeline/rule_sources.h"
#include "routing/model/routing_scope.h"
#include "routing/shape/finishing_metrics.h"
#include "routing/trace/routing_trace.h"
#include "routing/validate/copper_tidy.h"
#include "rules/rule_declaration.h"
#include "rules/rule_registry.h"
#include "rules/rule_style.h"

namespace router::app {
namespace {

// One pair for both measurements, so the "before" and "after" metrics can be compared.
constexpr routing::FinishingMetricsThresholds kThresholds{0.01, 0.1};


// The cast assigns only the FinishingPolicy base of the settings; tidy lies outside that base and
// is set by itself.
rules::StyleSettings StyleOf(const BoardCliOptions& cli) {
  rules::StyleSettings style;
  static_cast<routing::FinishingPolicy&>(style) = FinishingPolicyOf(cli);
  style.tidy = cli.settings.finish_tidy;
  return style;
}

// The style records as the command set them, then as the scripts change them.
void PrintStyleListing(std::ostream& out, const BoardCliOptions& cli, const rules::StyleSettings& style,
                       const rules::DeclarationSet* declarations, const Board& source) {
  // Keeps the typed words that begin with "--", so the listing can name the flag a record came
  // from; ordinary values after the flags are dropped.
  std::vector<std::string> flags;
  for (const std::string& word : cli.typed) {
    if (word.size() > 1 && word.starts_with("--")) flags.push_back(word);
  }
  rules::Registry registry;
  for (rules::RuleRecord record : rules::StyleRecords(style, "default")) {
    // An empty answer means no typed flag set this record, which then keeps the source it was
    // created with.
    if (std::string from = pipeline::FlagSource(record.id, flags); !from.empty()) record.source = std::move(from);
    registry.Add(std::move(record));
  }
  if (declarations != nullptr) {
    // The declarations go in after the loop, because they change records that must already be in
    // the registry. Net names and classes are resolved against the source board.
    rules::ApplyDeclarations(registry, *declarations, rules::NetResolverFor(source, declarations->net_classes));
  }
  for (const std::string& line : rules::ListRules(registry)) out << line << '\n';
}

// One line per map entry, and nothing for an empty map. With key "finish_taut_refusal: ", between
// " x", code A and count 3, the line reads "finish_taut_refusal: A x3".
template <typename Map>
void Keyed(std::ostream& out, std::string_view key, const Map& counts, std::string_view between) {
  for (const auto& [code, count] : counts) out << key << code << between << count << '\n';
}

void ReportFinishing(std::ostream& out, const BoardCliOptions& cli, const routing::FinishingResult& result) {
  out << "finish_style: " << FinishStyleWord(cli.settings) << '\n';
  out << "finish_input_hard_findings: " << result.input_hard_findings << '\n';
  out << "finish_collinear_merged: " << result.collinear_merged << '\n';
  out << "finish_taut_runs: " << result.taut_runs << '\n';
  out << "finish_taut_runs_pulled: " << result.taut_runs_pulled << '\n';
  out << "finish_taut_vertices_removed: " << result.taut_vertices_removed << '\n';
  out << "finish_taut_refused_by_validation: " << result.taut_refused_by_validation << '\n';
  out << "finish_taut_wraps: " << result.taut_wraps << '\n';
  // Present only when the finisher returned tangent figures; without them these lines are left
  // out, not printed as zeros. Lengths are rounded to whole nanometres.
  if (result.tangent) {
    const routing::TangentRealisationStats& tangent = *result.tangent;
    out << "finish_tangent_runs: " << tangent.runs_realised << " of " << tangent.runs_considered << " realised, "
        << tangent.arcs_added << " arc(s), " << tangent.sharp_joins_left << " sharp join(s) left, "
        << static_cast<std::int64_t>(std::llround(tangent.length_before_nm)) << " nm -> "
        << static_cast<std::int64_t>(std::llround(tangent.length_after_nm)) << " nm\n";
    Keyed(out, "finish_tangent_refused: ", tangent.refusals, ": ");
  }
  out << "finish_compound_bends: " << result.compound_bends_smoothed << " of " << result.compound_bends_found << '\n';
  out << "finish_s_bends: " << result.s_bends_smoothed << " of " << result.s_bends_found << '\n';
  if (cli.settings.finish_segments) {
    out << "finish_tessellated: " << result.tessellated_arcs << " arc(s) into " << result.tessellation_segments
        << " segment(s) within " << cli.settings.finish_chord_error_nm << " nm, " << result.tessellation_kept_arcs
        << " kept as arcs\n";
  }
  Keyed(out, "finish_feature_refusal: ", result.feature_refusals, " x");
  Keyed(out, "finish_taut_wrap_skip: ", result.taut_wrap_skips, " x");
  Keyed(out, "finish_taut_wrap_refusal: ", result.taut_wrap_refusal_codes, " x");
  Keyed(out, "finish_taut_refusal: ", result.taut_refusal_codes, " x");
  out << "finish_joins: " << result.joins << '\n';
  out << "finish_protected_width_changes: " << result.protected_width_changes << '\n';
  out << "finish_neck_limited_legs: " << result.neck_limited_legs << '\n';
  out << "finish_proposed: " << result.proposed << '\n';
  out << "finish_curved: " << result.curved << '\n';
  out << "finish_refused_by_validation: " << result.refused_by_validation << '\n';
  Keyed(out, "finish_curved_by_style: ", result.curved_by_style, " x");
  Keyed(out, "finish_refused_by_style: ", result.refused_by_style, " x");
  for (const routing::RoutingIssue& issue : result.issues) {
    out << "finish_issue: " << issue.code << ": " << issue.detail << '\n';
  }
}

// Names must agree in order, and so must each layer's enabled state: two boards with equal layer
// names still differ when one of them has a layer disabled.
bool SameStackup(const routing::RoutingStackup& a, const routing::RoutingStackup& b) {
  if (a.Names() != b.Names()) return false;
  for (routing::RoutingLayer layer = 0; layer < a.Count(); ++layer) {
    if (a.Enabled(layer) != b.Enabled(layer)) return false;
  }
  return true;
}

// Why the copy `document` may not be published (the error line and the
// exit), or nothing: read back from its own text into `copy` it must keep
// the tidied board's open connections and every join of the routed board.
std::optional<CliExit> RefuseCopy(const std::string& document, const Board& tidied, const Board& routed, Board& copy,
                                  std::ostream& err) {
  try {
    // The caller's board is filled here because RunFinishBoard measures it later. The derived data
    // is rebuilt before the airwires are counted. An exception from either step becomes an output
    // failure, not an invalid result.
    copy = kicad::KicadReader{}.Parse(document);
    copy.RebuildDerivedData();
  } catch (const std::exception& failure) {
    err << "error: FINISH_READBACK_FAILED: " << failure.what() << '\n';
    return CliExit::OUTPUT_FAILURE;
  }
  // Only the number of open connections is compared, so one net opening while another closes would
  // pass here; the join test that follows looks at the nets themselves.
  if (copy.airwires.size() != tidied.airwires.size()) {
    err << "error: FINISH_CONNECTIVITY_CHANGED: " << tidied.airwires.size() << " open before, "
        << copy.airwires.size() << " after\n";
    return CliExit::INTERNAL_INVALID;
  }
  // Compared with the board as it was before tidying, so a join lost by the tidy step is caught as
  // well. Only the first such net is named.
  if (const std::vector<std::int32_t> lost = pipeline::NetsThatLostAJoin(routed, copy); !lost.empty()) {
    err << "error: FINISH_PARTITION_CHANGED: net " << lost.front() << " lost a join\n";
    return CliExit::INTERNAL_INVALID;
  }
  return std::nullopt;
}

}  // namespace

// Without curved joins the text is the header line alone, so the report file still has its
// columns.
std::string FinishReportText(const routing::FinishingResult& result) {
  std::ostringstream text;
  text << "x_nm,y_nm,net,style,largest_jump_per_mm,length_change_um,largest_turn_rad\n";
  for (const routing::CurvedJoin& join : result.curved_joins) {
    text << join.at.x << ',' << join.at.y << ',' << join.net_id << ',' << join.style << ','
         << join.largest_jump_per_mm << ',' << join.length_change_um << ',' << join.largest_turn_radians << '\n';
  }
  return text.str();
}

// The output board is written only near the end, after the checks. The CSV report is written
// earlier and can therefore remain on disk when a later check refuses the copy.
CliExit RunFinishBoard(const BoardCliOptions& options, std::ostream& out, std::ostream& err) {
  std::optional<Board> routed = ReadBoardFile(options.input, err);
  if (!routed) return CliExit::INPUT_OR_PARSE;
  const std::optional<Board> source = ReadBoardFile(options.source, err);
  if (!source) return CliExit::INPUT_OR_PARSE;
  // The source supplies the nets, the rules and the text the copper is appended to, so a routed
  // board with other pads has no meaning against it.
  if (!SameDesign(*routed, *source)) {
    err << "error: FINISH_SOURCE_MISMATCH: routed input and source do not describe the same pads\n";
    return CliExit::INPUT_OR_PARSE;
  }
  // Two styles are kept: `asked` holds what the command set, `style` what the scripts made of it.
  // The listing takes `asked` because it applies the declarations itself; the tidy and finish
  // steps use `style`.
  const rules::StyleSettings asked = StyleOf(options);
  const RunScripts scripts = LoadRunScripts(options, *source);
  if (!scripts.error_text.empty()) {
    err << "error: RULE_SCRIPT_FAILED: " << scripts.error_text << '\n';
    return CliExit::INPUT_OR_PARSE;
  }
  ReportRunScripts(out, scripts.declarations.get(), false);
  const rules::StyleSettings style = rules::StyleThroughRegistry(asked, scripts.declarations.get());
  PrintStyleListing(out, options, asked, scripts.declarations.get(), *source);

  // TidyCopper changes the routed board in place, so the untouched state is copied first. It
  // serves the connection count below, the join test on the copy and the "before" metrics.
  const Board before_tidy = *routed;
  routing::CopperTidyResult tidy;
  if (style.tidy) tidy = routing::TidyCopper(*routed, {}, routing::FixedCopper{}, {});
  out << "finish_tidy_tracks_removed: " << tidy.tracks_removed << '\n';
  out << "finish_tidy_arcs_removed: " << tidy.arcs_removed << '\n';
  out << "finish_tidy_vias_removed: " << tidy.vias_removed << '\n';
  // Tidying may remove copper but not change what is connected. A difference in either direction
  // ends the run, so 4 open connections becoming 3 is refused just like 4 becoming 5.
  if (before_tidy.airwires.size() != routed->airwires.size()) {
    err << "error: FINISH_TIDY_CHANGED_CONNECTIVITY: " << before_tidy.airwires.size() << " open before, "
        << routed->airwires.size() << " after\n";
    return CliExit::INTERNAL_INVALID;
  }

  // The configuration comes from the source, while the copper comes from the routed board. The
  // stackups must agree before AddedCopper reads that copper through config.stackup.
  const routing::RoutingConfig config = ConfigForSavedCopper(options, *source);
  if (!SameStackup(config.stackup, routing::RoutingStackupForBoard(*routed))) {
    err << "error: FINISH_STACKUP_MISMATCH: routed input and source have different copper layers\n";
    return CliExit::INPUT_OR_PARSE;
  }
  const pipeline::AddedCopperResult added = pipeline::AddedCopper(*routed, *source, config.stackup);
  // All issues are printed before the return, so the user sees the whole list in one run.
  for (const routing::RoutingIssue& issue : added.issues) err << "error: " << issue.code << ": " << issue.detail << '\n';
  if (!added.issues.empty()) return CliExit::INPUT_OR_PARSE;

  // The scope is resolved on the source, the same board FinishRoute receives; the routed copper
  // reaches it only as added.preview.
  const routing::RoutingScope scope = routing::ResolveRoutingScope(*source, EveryNet(*source));
  // The time covers FinishRoute alone, without tidying, reading or writing; a steady clock is not
  // moved by changes to the system time.
  const auto started = std::chrono::steady_clock::now();
  const routing::FinishingResult result =
      routing::FinishRoute(*source, scope, config, added.preview, style, routing::RoutingTraceContext{});
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  ReportFinishing(out, options, result);
  out << "finish_runtime_ms: " << elapsed.count() << '\n';

  if (!options.finish_report.empty()) {
    if (const std::string failure = WriteSideFile(options.finish_report, FinishReportText(result)); !failure.empty()) {
      err << "error: FINISH_REPORT_WRITE: " << options.finish_report.string() << ": " << failure << '\n';
      return CliExit::OUTPUT_FAILURE;
    }
    out << "finish_report: " << options.finish_report.filename().string() << '\n';
  }

  out << "finish_output_hard_findings: " << result.output_hard_findings << '\n';
  // Findings the input already had are not held against the finish: 2 before and 2 after passes, 2
  // before and 3 after is refused.
  if (result.input_hard_findings < result.output_hard_findings) {
    err << "error: FINISH_ADDED_FINDINGS: the finished copper has more hard findings than the input\n";
    return CliExit::INTERNAL_INVALID;
  }

  // The copy is proved from the very text the writer publishes, before it
  // is published: a copy that fails is never left on disk.
  const platform::ReadResult source_text = platform::ReadFileUpTo(options.source, kicad::kMaxBoardFileBytes);
  if (!source_text.Read()) {
    err << "error: KICAD_WRITE_INPUT_UNREADABLE: " << options.source.string() << '\n';
    return CliExit::OUTPUT_FAILURE;
  }
  // An empty document is the sign that the source text holds no board to append to.
  const std::string document = kicad::AppendRoutedCopper(source_text.bytes, *source, result.preview, config.stackup);
  if (document.empty()) {
    err << "error: KICAD_WRITE_NOT_A_BOARD: " << options.source.string()
        << " does not contain a (kicad_pcb \u2026) document\n";
    return CliExit::OUTPUT_FAILURE;
  }
  Board copy;
  // The tidied board gives the expected count of open connections, the board before tidying the
  // joins to keep.
  if (const std::optional<CliExit> refused = RefuseCopy(document, *routed, before_tidy, copy, err)) return *refused;
  const kicad::RoutedCopyResult written =
      kicad::WriteRoutedCopy(options.source, options.output, *source, result.preview, config.stackup);
  if (!written.written) {
    err << "error: " << written.code << ": " << written.message << '\n';
    return CliExit::OUTPUT_FAILURE;
  }
  out << "finish_output_bytes: " << document.size() << '\n';

  // "After" is measured on the copy read back from its text, not on the preview in memory, so it
  // describes what the document holds.
  ReportFinishingMetrics(out, "before", routing::MeasureFinishing(before_tidy, kThresholds));
  ReportFinishingMetrics(out, "after", routing::MeasureFinishing(copy, kThresholds));
  out << "finish_connections_left: " << copy.airwires.size() << '\n';
  out << "finish_output: " << options.output.filename().string() << '\n';
  return CliExit::SUCCESS;
}

}  // namespace router::app
