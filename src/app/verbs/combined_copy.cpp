/*
 * Writes the results of a combined route to disk. WriteCombinedCopy reads the base board afresh,
 * settles which copper was added, finishes or validates it and passes both to Save;
 * WriteFabricationNote then describes the vias in pads. The copy comes first, because the note
 * takes copy_written to choose between a file beside the copy and plain output. Refusals are
 * decided before Save is called, so a refused route writes no copy.
 */
#include "app/verbs/combined_copy.h"

#include <exception>
#include <string>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/runs/board_reports.h"
#include "app/records/board_save.h"
#include "app/runs/session_cli_copper.h"
#include "core/platform.h"
#include "kicad/kicad_reader.h"
#include "pipeline/added_copper.h"
#include "pipeline/hard_findings.h"
#include "routing/legality/via_in_pad.h"
#include "routing/model/routing_scope.h"
#include "routing/shape/finishing.h"
#include "rules/rule_fabrication.h"
#include "rules/rule_registry.h"

namespace router::app {
namespace {

std::string FileName(const std::filesystem::path& path) { return path.filename().string(); }

// An empty style means the copper goes out as routed. WriteCombinedCopy builds the finishing
// policy only behind this test, so the other finishing switches do nothing there without a style.
bool Finishes(const BoardCliOptions& cli) { return !cli.settings.finish_style.empty(); }

}  // namespace

routing::FinishingPolicy FinishingPolicyOf(const BoardCliOptions& cli) {
  routing::FinishingPolicy policy;
  policy.chain = FinishStyleWord(cli.settings);
  policy.merge_collinear = cli.settings.finish_merge;
  policy.taut = cli.settings.finish_taut;
  policy.wrap = cli.settings.finish_wrap;
  policy.features = cli.settings.finish_features;
  policy.tessellate = cli.settings.finish_segments;
  policy.chord_error = cli.settings.finish_chord_error_nm;
  policy.fit_tolerance = cli.settings.finish_fit_tolerance_nm;
  // Copied whole before the mode is set below; in the other order this assignment would bring back
  // the mode chosen by "--curves".
  policy.curve = cli.settings.curves;
  // Finishing is asked for by its style: the curves are wanted whatever
  // "--curves" says for the route.
  policy.curve.mode = routing::CurveMode::PreferCurves;
  return policy;
}

namespace {

// The base copper the route moved or removed: the pieces AddedCopper finds
// missing (an added piece on an unknown layer is no loss of the base's).
std::vector<routing::RoutingIssue> LostBaseCopper(const std::vector<routing::RoutingIssue>& issues) {
  std::vector<routing::RoutingIssue> lost;
  for (const routing::RoutingIssue& issue : issues) {
    // Matched by its ending, so a code for lost base copper has to end in "_MISSING" to stop the
    // copy.
    if (issue.code.ends_with("_MISSING")) lost.push_back(issue);
  }
  return lost;
}

}  // namespace

CopyOutcome WriteCombinedCopy(const BoardCliOptions& cli, const pipeline::RoutedBoard& routed, std::ostream& out,
                              std::ostream& err) {
  const pipeline::CombinedRoutingResult& result = routed.route;
  CopyOutcome outcome;
  // Tested before the base board is read, so a refused route is reported as such even if that file
  // is unreadable.
  if (!result.grid.blocking_codes.empty()) {
    out << "copy_written: no\n";
    err << "error: COPY_NOT_ROUTED: the board was refused before routing (the blocked: lines say why), so there is "
           "no route to write\n";
    outcome.failure = CliExit::CAPABILITY_BLOCKED;
    return outcome;
  }
  const std::filesystem::path& base_path = cli.source.empty() ? cli.input : cli.source;
  Board base;
  try {
    base = kicad::KicadReader{}.Read(base_path);
  } catch (const std::exception& failure) {
    err << "error: KICAD_READ_FAILED: " << failure.what() << "\n";
    outcome.failure = CliExit::INPUT_OR_PARSE;
    return outcome;
  }
  base.RebuildDerivedData();
  const routing::RoutingConfig& config = result.grid.config;
  // The routed board first: the other way round every piece reads as missing.
  // Without a source board the base is the file the route read, whose added
  // copper the route already holds.
  pipeline::AddedCopperResult added =
      cli.source.empty() ? routed.added : pipeline::AddedCopper(result.board, base, config.stackup);
  // One lost piece is enough to refuse. The message gives the number of pieces and quotes only the
  // first, which exists because the list is not empty.
  if (const std::vector<routing::RoutingIssue> lost = LostBaseCopper(added.issues); !lost.empty()) {
    out << "copy_written: no\n";
    err << "error: COPY_SOURCE_COPPER_CHANGED: " << lost.size() << " piece(s) of copper " << FileName(base_path)
        << " already carries were moved or removed by the route (first: " << lost.front().code << ' '
        << lost.front().detail
        << "), and a copy appended to that board cannot take them out; route the unrouted board, or name it with "
           "--source\n";
    outcome.failure = CliExit::OUTPUT_FAILURE;
    return outcome;
  }

  // The scope covers the nets of the base board, not just those the route touched, and serves both
  // finishing and validation.
  const routing::RoutingScope scope = routing::ResolveRoutingScope(base, EveryNet(base));
  // The issues were read above, so the preview can be moved out. Without a source board, added is
  // itself a copy, and routed stays untouched.
  routing::RoutePreview copper = std::move(added.preview);
  if (Finishes(cli)) {
    routing::FinishingResult finished = routing::FinishRoute(base, scope, config, copper, FinishingPolicyOf(cli), {});
    out << "finish_style: " << FinishStyleWord(cli.settings) << '\n'
        << "finish_hard_findings: " << finished.input_hard_findings << " -> " << finished.output_hard_findings
        << '\n';
    // Only a rise in hard findings rejects the finished copper. 2 -> 2 keeps it; 2 -> 3 writes the
    // unfinished copper and records 2, the count that belongs to what is written.
    if (finished.output_hard_findings > finished.input_hard_findings) {
      out << "finish_unfinished: the finished copper breaks " << finished.output_hard_findings
          << " rule(s) where the unfinished breaks " << finished.input_hard_findings
          << ", so the copper is written unfinished\n";
      outcome.hard_findings = static_cast<std::int64_t>(finished.input_hard_findings);
    } else {
      copper = std::move(finished.preview);
      outcome.hard_findings = static_cast<std::int64_t>(finished.output_hard_findings);
    }
  } else {
    // Without finishing there is no result to take the count from, so the copper is validated here
    // under the judging configuration.
    outcome.hard_findings =
        HardFindings(routing::ValidateRoutePreview(base, scope, pipeline::JudgingConfig(config), copper));
  }

  // The request points at the local base and copper, so both must stay alive until Save returns,
  // and copper must already hold the version chosen above.
  SaveRequest request;
  request.input = base_path;
  request.destination = cli.output;
  request.board = &base;
  request.copper = &copper;
  request.stackup = config.stackup;
  const SaveOutcome written = Save(request);
  out << "copy_written: " << (written.written ? "yes" : "no") << '\n';
  if (!written.written) {
    err << "error: " << written.code << ": " << written.message << '\n';
    // An output that is there is left as it was and, as on every board verb,
    // counts as a copy not written.
    outcome.failure = CliExit::OUTPUT_FAILURE;
    return outcome;
  }
  out << "copy_path: " << FileName(cli.output) << '\n';
  for (const std::string& line : CompanionLines(written.companions)) out << line << '\n';
  outcome.written = true;
  return outcome;
}

std::optional<CliExit> WriteFabricationNote(const BoardCliOptions& cli, const pipeline::CombinedRoutingResult& result,
                                            bool copy_written, std::ostream& out, std::ostream& err) {
  const routing::RoutingConfig& config = result.grid.config;
  const std::vector<routing::ViaInPad> vias = routing::ViasInPads(result.board, config);
  if (vias.empty()) return std::nullopt;
  const std::string note = routing::ViaInPadFabNote(vias, config);
  std::filesystem::path note_path = cli.output;
  // Appending keeps the copy's own extension: board.kicad_pcb gives board.kicad_pcb.fab-note.txt.
  note_path += ".fab-note.txt";

  // A fresh registry holding just the via-fill record, so the listing does not repeat the run's
  // other rules. The record has to be added before Mark can name it.
  rules::Registry registry;
  rules::AddViaFillRecord(registry, config);
  registry.Mark("fabrication.via_fill", rules::RuleStatus::applied,
                std::to_string(vias.size()) + " via(s) in pads; the note is " +
                    (copy_written ? FileName(note_path) : std::string("printed below")));
  PrintRuleListing(out, registry);
  out << "fab_note_vias_in_pads: " << vias.size() << '\n';
  // Without a copy there is nothing for a note file to lie beside, so the text goes to the output
  // and this counts as no failure.
  if (!copy_written) {
    out << note;
    return std::nullopt;
  }
  // Written whole beside the copy and renamed over an earlier note, so a
  // failed write never leaves half a note; the fabricator still gets the
  // text then.
  const platform::PublishResult published = platform::PublishReplacingFile(note_path, note);
  if (!published.Published()) {
    out << note;
    err << "error: FAB_NOTE_WRITE: " << note_path.string() << ": "
        << (published.reason.empty() ? std::string("the note could not be written") : published.reason) << '\n';
    return CliExit::OUTPUT_FAILURE;
  }
  out << "fab_note_path: " << FileName(note_path) << '\n';
  return std::nullopt;
}

}  // namespace router::app
