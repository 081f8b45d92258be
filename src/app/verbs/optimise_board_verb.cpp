/*
 * Takes a routed board and its unrouted or partly routed source, improves the copper the routed
 * board adds, and writes the result as a new copy of the source. RunOptimiseBoard checks the two
 * boards against each other, gathers everything in one OptimiseRun and ends in WriteCopies, which
 * publishes up to two board copies. A copy is parsed back from its text and compared with the
 * route in memory before it reaches the disk. The open connections of the input must be recorded
 * in the run before WriteCopies, because its checks measure results against them. The exits of
 * WriteCopies pass through FinishWithReport, so a requested JSON report also describes runs that
 * wrote no copy.
 */
#include "app/verbs/optimise_board_verb.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/runs/board_reports.h"
#include "app/records/optimisation_report.h"
#include "app/runs/run_trace_open.h"
#include "app/runs/saved_copper_config.h"
#include "core/platform.h"
#include "kicad/kicad_project.h"
#include "kicad/kicad_reader.h"
#include "kicad/kicad_writer.h"
#include "pipeline/added_copper.h"
#include "routing/model/routing_scope.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/validate/routing_validator.h"

namespace router::app {
namespace {

namespace fs = std::filesystem;

// The one finding code that can be tolerated: RunOptimiseBoard collects the input's findings under
// it, and FindingsPass accepts no other.
constexpr const char* kDisconnected = "ROUTING_TERMINALS_DISCONNECTED";

std::string FileName(const fs::path& path) { return path.filename().string(); }

// Two stackups match when they list the same layer names in the same order and enable the same
// ones. Names are compared first, so the loop can use one index for both sides. Equal names with
// one layer disabled on a single board still count as different.
bool SameLayers(const routing::RoutingStackup& a, const routing::RoutingStackup& b) {
  if (a.Names() != b.Names()) return false;
  for (std::uint64_t layer = 0; layer < a.Count(); ++layer) {
    if (a.Enabled(static_cast<routing::RoutingLayer>(layer)) != b.Enabled(static_cast<routing::RoutingLayer>(layer))) {
      return false;
    }
  }
  return true;
}

// Only the acute corner floor, the admission of open connections and the via frontier follow the
// command line; the moves and limits are the same for every run.
routing::RouteOptimisationPolicy PolicyFor(const BoardCliOptions& cli) {
  routing::RouteOptimisationPolicy policy;
  policy.shortcuts = policy.duplicate_vias = policy.idle_copper = true;
  policy.layer_excursions = policy.via_cluster_flips = policy.close_via_spreads = true;
  policy.relays = policy.rejoins = true;
  // The option permits acute corners while the policy forbids them, hence the negation.
  // PrintReport and the report context derive their own value from the same option, so a change
  // here must be made there too.
  policy.acute_corner_floor = !cli.allow_acute_corners;
  policy.maximum_rounds = 8;
  policy.shortcut_sweeps = 4;
  policy.maximum_layer_excursions = 512;
  policy.maximum_via_spreads = 512;
  policy.maximum_relay_proposals = 32768;
  policy.maximum_rejoin_searches = 32768;
  policy.allow_incomplete = cli.allow_incomplete;
  policy.via_frontier = cli.via_frontier;
  policy.maximum_frontier_proposals = 4096;
  policy.maximum_frontier_points = 256;
  return policy;
}

// What one run holds from reading the boards to the last line.
struct OptimiseRun {
  // The three references belong to the caller, so a run must not outlive the call that built it.
  const BoardCliOptions& cli;
  std::ostream& out;
  std::ostream& err;
  // The source board is owned here; scope, validation and the written copies are all worked out
  // against it, not against the routed board.
  Board source;
  routing::RoutingConfig config;
  routing::RoutingScope scope;
  // Counted from the routed board's airwires. It is also the ceiling for the open connections of a
  // written copy when incomplete boards are allowed.
  std::uint64_t input_connections_left = 0;
  std::set<std::string> tolerated;  // messages of the input's open connections
  routing::RouteOptimisationResult result;
  // Filled in two stages: names, digests and input figures before WriteCopies, then the written
  // flags as each copy is published.
  OptimisationReportContext context;
};

// The label becomes part of each key, so "before" gives "optimise_before_vias" and "after" gives
// "optimise_after_vias".
void ReportQuality(std::ostream& out, const char* label, const routing::RouteQuality& quality) {
  const std::string key = std::string("optimise_") + label;
  out << key << "_vias: " << quality.vias << '\n';
  out << key << "_overlapping_via_pairs: " << quality.overlapping_via_pairs << '\n';
  out << key << "_length_lower_nm: " << quality.length_lower_nm << '\n';
  out << key << "_length_upper_nm: " << quality.length_upper_nm << '\n';
  out << key << "_sharp_joins: " << quality.sharp_joins << '\n';
  out << key << "_primitives: " << quality.primitives << '\n';
}

// Writes a fragment that starts with the net name and has no line end. The caller writes the key
// and the word "net" ahead of it and the line feed after it, which lets a frontier point carry a
// move on its own line.
void PrintMove(std::ostream& out, const routing::RoutingStackup& stackup, const routing::ViaLengthMove& move) {
  out << move.net << " via " << move.via.x << ',' << move.via.y << ' ' << routing::LayerName(stackup, move.from_layer)
      << "->" << routing::LayerName(stackup, move.to_layer) << " removes " << move.vias_removed << " adds_nm "
      << move.length_added_nm;
}

// The key must bring its own colon and space, as nothing is put between it and the code: a code X
// counted 3 times under "optimise_relay_refusal: " prints "optimise_relay_refusal: X x 3". An
// empty tally prints nothing.
void PrintTally(std::ostream& out, const char* key, const routing::RefusalTally& tally) {
  for (const auto& [code, count] : tally) out << key << code << " x " << count << '\n';
}

void PrintFrontier(std::ostream& out, const routing::RoutingStackup& stackup, const routing::ViaLengthFrontier& f) {
  out << "optimise_frontier_exchange_rate: none declared (the owner's to choose)\n";
  out << "optimise_frontier_moves: " << f.moves.size() << " admissible of " << f.proposals << " proposal(s)\n";
  for (std::size_t i = 0; i < f.points.size(); ++i) {
    const routing::ViaLengthFrontierPoint& point = f.points[i];
    // The figure under length_nm is the lower length bound, the same one the round lines print.
    out << "optimise_frontier_point: " << i << " vias " << point.quality.vias << " length_nm "
        << point.quality.length_lower_nm << " vias_removed " << point.vias_removed << " length_added_nm "
        << point.length_added_nm << " identity " << point.identity;
    // A point without a step ends its line after the identity.
    if (point.step) {
      out << " step net ";
      PrintMove(out, stackup, *point.step);
    }
    out << '\n';
  }
  PrintTally(out, "optimise_frontier_refusal: ", f.refusals);
  out << "optimise_frontier_dominated_dropped: " << f.dominated_points_dropped << '\n';
  out << "optimise_frontier_limited: " << (f.limited ? "yes" : "no") << '\n';
  out << "optimise_frontier_runtime_ns: " << f.runtime_ns << '\n';
}

// Runs before any copy is written, so these lines describe what the optimiser found. Whether
// something was saved is told later by the "optimise_output_written" line of WriteCopies.
void PrintReport(const OptimiseRun& run) {
  std::ostream& out = run.out;
  const routing::RouteOptimisationResult& r = run.result;
  const routing::RoutingStackup& stackup = run.config.stackup;
  out << "optimise_input: " << FileName(run.cli.input) << '\n';
  out << "optimise_source: " << FileName(run.cli.source) << '\n';
  out << "optimise_angle_policy: " << routing::AnglePolicyName(run.config.angle_policy) << '\n';
  out << "optimise_input_findings: " << r.input_findings.size() << '\n';
  // This counts airwires of the routed board, while the line above counts validation findings, so
  // the two numbers need not agree.
  out << "optimise_input_connections_left: " << run.input_connections_left << '\n';
  out << "optimise_admission: " << routing::OptimisationAdmissionName(r.admission) << '\n';
  out << "optimise_acute_corner_floor: " << (run.cli.allow_acute_corners ? "off" : "on") << '\n';
  ReportQuality(out, "before", r.before);
  ReportQuality(out, "after", r.after);
  out << "optimise_before_identity: " << r.before_identity << '\n';
  out << "optimise_after_identity: " << r.after_identity << '\n';
  out << "optimise_rounds: " << r.rounds << '\n';
  for (const routing::OptimisationRound& round : r.round_log) {
    out << "optimise_round: " << round.round << " line " << round.line_transactions << " via "
        << round.via_transactions << " vias " << round.quality.vias << " length_nm " << round.quality.length_lower_nm
        << " sharp_joins " << round.quality.sharp_joins << " primitives " << round.quality.primitives << '\n';
  }
  out << "optimise_sweeps: " << r.sweeps << '\n';
  out << "optimise_shortcuts: " << r.shortcuts_proposed << " of " << r.shortcuts_evaluated << " proposed\n";
  out << "optimise_shortcut_batches_split: " << r.shortcut_batches_split << " (" << r.shortcut_net_batches_accepted
      << " net batch(es) kept)\n";
  out << "optimise_duplicate_vias_removed: " << r.duplicate_vias_removed << '\n';
  out << "optimise_idle_pieces_removed: " << r.idle_pieces_removed << '\n';
  out << "optimise_layer_excursions: " << r.layer_excursions_collapsed << " of " << r.layer_excursions_evaluated
      << " evaluated\n";
  out << "optimise_via_cluster_flips: " << r.via_cluster_flips_applied << " of " << r.via_cluster_flips_evaluated
      << " evaluated\n";
  out << "optimise_close_via_spreads: " << r.close_via_pairs_spread << " of " << r.via_spreads_evaluated
      << " evaluated\n";
  out << "optimise_relays: " << r.relays_applied << " of " << r.relays_proposed << " proposed\n";
  for (const routing::ViaLengthMove& move : r.relays_kept) {
    out << "optimise_relay: net ";
    PrintMove(out, stackup, move);
    out << '\n';
  }
  PrintTally(out, "optimise_relay_refusal: ", r.relay_refusals);
  out << "optimise_rejoins: " << r.rejoins_applied << " of " << r.rejoins_proposed << " proposed, "
      << r.rejoin_searches << " path search(es)\n";
  for (const routing::ViaLengthMove& move : r.rejoins_kept) {
    out << "optimise_rejoin: net ";
    PrintMove(out, stackup, move);
    out << '\n';
  }
  PrintTally(out, "optimise_rejoin_refusal: ", r.rejoin_refusals);
  out << "optimise_vias_removed: " << r.vias_removed << '\n';
  out << "optimise_transactions: " << r.accepted << " of " << r.evaluated << " accepted\n";
  out << "optimise_transactions_invalid: " << r.invalid << '\n';
  out << "optimise_transactions_not_better: " << r.not_better << '\n';
  out << "optimise_transactions_vias_for_length: " << r.vias_for_length
      << " (fewer vias for more copper; no exchange rate is declared)\n";
  PrintTally(out, "optimise_candidate_rejection: ", r.rejections);
  PrintTally(out, "optimise_via_spread_rejection: ", r.via_spread_refusals);
  out << "optimise_stopped_by_limit: " << (r.stopped_by_limit ? "yes" : "no") << '\n';
  // The frontier section appears only for a traced frontier; otherwise its keys are absent rather
  // than zero.
  if (r.frontier.traced) PrintFrontier(out, stackup, r.frontier);
  out << "optimise_runtime_ns: " << r.runtime_ns << '\n';
  out << "optimise_runtime_split_ns: line " << r.runtime_split_ns.line << " via " << r.runtime_split_ns.via
      << " relay " << r.runtime_split_ns.relay << " rejoin " << r.runtime_split_ns.rejoin << " validation "
      << r.runtime_split_ns.validation << '\n';
  out << "optimise_improved: " << (r.improved ? "yes" : "no") << '\n';
  if (!r.refusal.empty()) out << "optimise_refusal: " << r.refusal << '\n';
  for (const routing::RoutingIssue& issue : r.issues) {
    out << "optimise_issue: " << issue.code << ": " << issue.detail << '\n';
  }
}

// Findings pass when there are none, or, when open connections are admitted,
// when each is one of the input's own open connections.
bool FindingsPass(const OptimiseRun& run, const std::vector<routing::RoutingIssue>& findings) {
  if (findings.empty()) return true;
  // Without the option, even an open connection the input already had fails the route.
  if (!run.cli.allow_incomplete) return false;
  for (const routing::RoutingIssue& finding : findings) {
    // A finding is recognised by its exact detail text. If the input had open connections A and B,
    // a result with only B passes, and one with C fails although the number of open connections
    // fell.
    if (finding.code != kDisconnected || !run.tolerated.contains(finding.detail)) return false;
  }
  return true;
}

// When `failure` is set, its error line is already printed and the two counts stay zero without
// meaning anything; read them only when it is empty.
struct VerifiedCopy {
  std::optional<CliExit> failure;
  std::uint64_t connections_left = 0;
  std::uint64_t findings = 0;
};

// Every refusal here becomes OUTPUT_FAILURE, an existing board file included, whereas an existing
// report file ends in OUTPUT_CONFLICT.
VerifiedCopy Refused(std::ostream& err, const std::string& code, const std::string& message) {
  err << "error: " << code << ": " << message << '\n';
  return VerifiedCopy{CliExit::OUTPUT_FAILURE};
}

// Whether the copy's text holds exactly `preview` and nothing the input did
// not have: its added copper, its findings and its open connections.
VerifiedCopy CheckCopy(const OptimiseRun& run, const std::string& document, const fs::path& destination,
                       const routing::RoutePreview& preview) {
  Board copy;
  // Covers both parsing and rebuilding, so a standard exception from either becomes an output
  // failure with an error line instead of leaving the verb.
  try {
    copy = kicad::KicadReader{}.Parse(document);
    copy.RebuildDerivedData();
  } catch (const std::exception& failure) {
    run.err << "error: OPTIMISATION_READBACK_FAILED: " << failure.what() << '\n';
    return VerifiedCopy{CliExit::OUTPUT_FAILURE};
  }
  // The same comparison that produced the optimiser's input is applied to the copy, so the two
  // previews can be compared directly.
  const pipeline::AddedCopperResult added = pipeline::AddedCopper(copy, run.source, run.config.stackup);
  // Validates the copper read back from the text, not the `preview` that was meant to be written.
  const routing::RouteValidationReport report =
      routing::ValidateRoutePreview(run.source, run.scope, run.config, added.preview);
  const std::uint64_t open = copy.airwires.size();
  // With an input of 3 open connections and incomplete boards allowed, a copy with 3 or fewer
  // holds and one with 4 does not. Without that option only 0 holds.
  const bool connections_hold = run.cli.allow_incomplete ? open <= run.input_connections_left : open == 0;
  if (!added.issues.empty() || added.preview != preview || !FindingsPass(run, report.findings) || !connections_hold) {
    run.err << "error: OPTIMISATION_READBACK_DISAGREES: " << FileName(destination)
            << " does not hold the selected route, or it reads back with a finding the input did not have\n";
    return VerifiedCopy{CliExit::OUTPUT_FAILURE};
  }
  // The findings count can be above zero only when incomplete boards are allowed, since
  // FindingsPass otherwise demands an empty list.
  return VerifiedCopy{std::nullopt, open, report.findings.size()};
}

// A routed copy of the source carrying `preview`, read back from its text
// and published only when it holds the route: a copy that fails its check
// is never seen at `destination`, and nothing there is ever replaced.
VerifiedCopy WriteVerifiedCopy(const OptimiseRun& run, const fs::path& destination,
                               const routing::RoutePreview& preview) {
  // An early exit that spares reading and checking when the destination is taken. The publish step
  // tests again, because the file may appear in between.
  if (platform::EntryExists(destination)) {
    return Refused(run.err, "KICAD_WRITE_EXISTS", destination.string() + " already exists and is left untouched");
  }
  // The source is read again as raw text because the copy is that text with copper appended, not a
  // board written out from the parsed model.
  const platform::ReadResult text = platform::ReadFileUpTo(run.cli.source, kicad::kMaxBoardFileBytes);
  if (!text.Read()) return Refused(run.err, "KICAD_WRITE_INPUT_UNREADABLE", run.cli.source.string());
  const std::string document = kicad::AppendRoutedCopper(text.bytes, run.source, preview, run.config.stackup);
  // An empty result is taken as the sign that the text held no board document to append to.
  if (document.empty()) {
    return Refused(run.err, "KICAD_WRITE_NOT_A_BOARD",
                   run.cli.source.string() + " does not contain a (kicad_pcb \u2026) document");
  }
  VerifiedCopy verified = CheckCopy(run, document, destination, preview);
  // CheckCopy has printed its own error line, so nothing is added here.
  if (verified.failure) return verified;
  const platform::PublishResult published = platform::PublishNewFile(destination, document);
  if (published.outcome == platform::PublishOutcome::DestinationExists) {
    return Refused(run.err, "KICAD_WRITE_EXISTS", destination.string() + " already exists and is left untouched");
  }
  if (!published.Published()) {
    return Refused(run.err, "KICAD_WRITE_IO", "could not write " + destination.string() + ": " + published.reason);
  }
  return verified;
}

// An empty path means no report was requested, which is no conflict. FinishWithReport still
// handles a file that appears after this check.
bool ReportExists(const BoardCliOptions& cli, std::ostream& err) {
  if (cli.optimise_report.empty() || !platform::EntryExists(cli.optimise_report)) return false;
  err << "error: OPTIMISATION_REPORT_EXISTS: " << FileName(cli.optimise_report) << '\n';
  return true;
}

// The report, when one was asked for, written whole beside its destination
// and published without replacing anything; its failure replaces `code`.
CliExit FinishWithReport(const OptimiseRun& run, CliExit code) {
  const fs::path& path = run.cli.optimise_report;
  if (path.empty()) return code;
  // The JSON is built only now, so the context flags must be set before this call; a flag set
  // later would be missing from the report.
  const std::string json = OptimisationReportJson(run.result, run.config, run.context);
  const platform::PublishResult published = platform::PublishNewFile(path, json);
  if (published.outcome == platform::PublishOutcome::DestinationExists) {
    run.err << "error: OPTIMISATION_REPORT_EXISTS: " << FileName(path) << '\n';
    // Copies published earlier stay on disk, so a run can save its board and still return a
    // conflict because of the report.
    return CliExit::OUTPUT_CONFLICT;
  }
  if (!published.Published()) {
    run.err << "error: OPTIMISATION_REPORT_FAILED: " << FileName(path) << ": " << published.reason << '\n';
    return CliExit::OUTPUT_FAILURE;
  }
  run.out << "optimise_report: " << FileName(path) << '\n';
  return code;
}

// The order matters: the findings gate comes first, then the frontier copy, then the improved
// route. A failed frontier copy ends the run before the main output is tried.
CliExit WriteCopies(OptimiseRun& run) {
  const routing::RouteOptimisationResult& r = run.result;
  // A route with findings that cannot be tolerated yields neither copy, yet the report is still
  // written.
  if (!FindingsPass(run, r.after_findings)) {
    run.out << "optimise_output_written: no\n";
    return FinishWithReport(run, CliExit::ROUTE_INCOMPLETE);
  }
  // Handled before the test for improvement, so a run that improves nothing can still save a
  // frontier route.
  if (!run.cli.frontier_output.empty()) {
    // A single point offers no alternative with fewer vias, so the copy is skipped without failing
    // the run.
    if (r.frontier.points.size() > 1) {
      const VerifiedCopy frontier = WriteVerifiedCopy(run, run.cli.frontier_output, r.frontier.route);
      if (frontier.failure) return FinishWithReport(run, *frontier.failure);
      run.context.frontier_output_written = true;
      run.out << "optimise_frontier_output_written: yes\n";
      run.out << "optimise_frontier_output: " << FileName(run.cli.frontier_output) << '\n';
      run.out << "optimise_frontier_output_connections_left: " << frontier.connections_left << '\n';
    } else {
      run.out << "optimise_frontier_output_written: no (no point with fewer vias)\n";
    }
  }
  // Finding nothing better is a success without a board copy; the caller must not expect the
  // output file to exist after exit code SUCCESS.
  if (!r.improved) {
    run.out << "optimise_output_written: no\n";
    return FinishWithReport(run, CliExit::SUCCESS);
  }
  const VerifiedCopy copy = WriteVerifiedCopy(run, run.cli.output, r.route);
  if (copy.failure) return FinishWithReport(run, *copy.failure);
  run.context.output_written = true;
  run.context.output_connections_left = static_cast<std::int64_t>(copy.connections_left);
  run.out << "optimise_output_written: yes\n";
  run.out << "optimise_output: " << FileName(run.cli.output) << '\n';
  run.out << "optimise_readback_connections_left: " << copy.connections_left << '\n';
  run.out << "optimise_readback_findings: " << copy.findings << '\n';
  // Printed before the report is published, so this line speaks for the board copy; a failing
  // report still changes the exit code.
  run.out << "optimise_result: SUCCESS\n";
  return FinishWithReport(run, CliExit::SUCCESS);
}

}  // namespace

// Failures before WriteCopies return directly and leave no JSON report. The tests run from reading
// the files to comparing pads, layers and copper, each relying on the ones before it.
CliExit RunOptimiseBoard(const BoardCliOptions& cli, std::ostream& out, std::ostream& err) {
  std::optional<Board> routed = ReadBoardFile(cli.input, err);
  if (!routed) return CliExit::INPUT_OR_PARSE;
  std::optional<Board> source = ReadBoardFile(cli.source, err);
  if (!source) return CliExit::INPUT_OR_PARSE;
  // The route is obtained as the difference between the two boards, which means something only
  // when their pads agree.
  if (!SameDesign(*routed, *source)) {
    err << "error: OPTIMISATION_SOURCE_MISMATCH: routed input and source do not describe the same pads\n";
    return CliExit::INPUT_OR_PARSE;
  }
  // The values are matched to the fields by position, so reordering OptimiseRun means changing
  // this line. The source is moved from here on: use run.source, not `source`.
  OptimiseRun run{cli, out, err, std::move(*source), {}, {}, 0, {}, {}, {}};
  run.config = ConfigForSavedCopper(cli, run.source);
  // Both the added copper and the written copy are expressed in the source's stackup, so the
  // routed board must have the same layers.
  if (!SameLayers(routing::RoutingStackupForBoard(*routed), run.config.stackup)) {
    err << "error: OPTIMISATION_STACKUP_MISMATCH: routed input and source have different copper layers\n";
    return CliExit::INPUT_OR_PARSE;
  }
  const kicad::ProjectReadResult project = kicad::ReadProjectRules(cli.source);
  PrintRuleListing(out, RunRuleRegistry(run.config, run.source, project, cli, nullptr, nullptr));
  const pipeline::AddedCopperResult added = pipeline::AddedCopper(*routed, run.source, run.config.stackup);
  // All issues are printed before the run ends, so one attempt shows every piece of copper that
  // stands in the way.
  for (const routing::RoutingIssue& issue : added.issues) err << "error: " << issue.code << ": " << issue.detail << '\n';
  if (!added.issues.empty()) return CliExit::INPUT_OR_PARSE;
  // Checked before the optimisation so that no copy is written by a run
  // whose report would then be refused.
  if (ReportExists(cli, err)) return CliExit::OUTPUT_CONFLICT;

  // Every net of the source is in scope.
  run.scope = routing::ResolveRoutingScope(run.source, EveryNet(run.source));
  run.input_connections_left = routed->airwires.size();
  run.result = routing::OptimiseRoute(run.source, run.scope, run.config, added.preview, PolicyFor(cli));
  PrintReport(run);
  // Must follow OptimiseRoute, which supplies the input findings, and precede WriteCopies, which
  // consults the set. Findings with other codes are left out, so they are not excused even when
  // the input had them.
  for (const routing::RoutingIssue& finding : run.result.input_findings) {
    if (finding.code == kDisconnected) run.tolerated.insert(finding.detail);
  }
  run.context.input_name = FileName(cli.input);
  run.context.input_sha256 = SourceDigest(cli.input);
  run.context.source_name = FileName(cli.source);
  run.context.source_sha256 = SourceDigest(cli.source);
  run.context.input_connections_left = static_cast<std::int64_t>(run.input_connections_left);
  run.context.acute_corner_floor = !cli.allow_acute_corners;
  run.context.output_name = FileName(cli.output);
  run.context.frontier_output_name = cli.frontier_output.empty() ? std::string() : FileName(cli.frontier_output);
  return WriteCopies(run);
}

}  // namespace router::app
