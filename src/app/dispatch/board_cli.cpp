/*
 * Runs one parsed board verb and turns whatever happens into an exit code. RunBoardCommand is the
 * outer shell: it switches the profiler on if a report was asked for, calls RunBoardCommandBody
 * under a guard that catches exceptions, and then writes the reports. The body passes the options
 * through a row of gates (no verb, not built, help, refused, unreadable project) and hands them to
 * the first verb that matches. The hooks supply the bodies of two verbs and the transaction
 * runners of the combined route.
 */
#include "app/dispatch/board_cli.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "app/options/board_help.h"
#include "app/runs/board_project_check.h"
#include "app/verbs/check_board_verb.h"
#include "app/verbs/combined_verb.h"
#include "app/verbs/package_report_verb.h"
#include "app/verbs/render_svg_verb.h"
#include "app/verbs/finish_board_verb.h"
#include "app/verbs/mitigate_board_verb.h"
#include "app/verbs/optimise_board_verb.h"
#include "app/runs/route_board_reports.h"
#include "app/verbs/route_board_verb.h"
#include "app/verbs/topological_verb.h"
#include "app/verbs/session_verbs.h"
#include "core/run_guarded.h"
#include "scrivel/lapwatch.h"

namespace router::app {

namespace {

// Three outcomes rather than a bool, because the caller treats them differently: only Failed can
// change the exit code, while NothingRecorded leads at most to a warning.
enum class ProfileFile { Written, NothingRecorded, Failed };

// One profiler report: not created when nothing was recorded; written
// whole through a temporary, so a failed write leaves no half file.
ProfileFile WriteProfile(const std::filesystem::path& path, const std::function<bool(std::ostream&)>& print,
                         std::ostream& err) {
  // The report is built in memory first, so whether anything was recorded is known before the file
  // is touched.
  std::ostringstream text;
  if (!print(text)) return ProfileFile::NothingRecorded;
  const std::string failure = WriteSideFile(path, text.str());
  if (failure.empty()) return ProfileFile::Written;
  err << "error: PROFILE_WRITE: " << path.string() << ": " << failure << '\n';
  return ProfileFile::Failed;
}

// The verbs still to come.
bool NotBuilt(BoardVerb verb, const BoardVerbHooks& hooks) {
  // An empty std::function tests as false, so default hooks leave both verbs not built. This check
  // has to come before the hooks are called, since calling an empty one throws
  // std::bad_function_call.
  switch (verb) {
    case BoardVerb::RouteBeam:
      return !hooks.route_beam;
    case BoardVerb::ClusterWorker:
      return !hooks.cluster_worker;
    default:
      return false;
  }
}

}  // namespace

CliExit RunBoardCommandBody(const BoardCliOptions& options, std::ostream& out, std::ostream& err,
                            const BoardVerbHooks& hooks) {
  if (options.verb == BoardVerb::None) return CliExit::USAGE;
  // A verb still to come says so whatever its options, so that it is told
  // from a mistyped one.
  if (NotBuilt(options.verb, hooks)) return RefuseNotBuilt(options.verb_word, err);
  // Help comes before the refusal check, so it is answered even when the rest of the command line
  // was refused. If the verb has no help text, the command goes on as usual.
  if (options.help) {
    if (const std::optional<std::string> text = BoardVerbHelp(options.verb_word, options.settings)) {
      out << *text;
      return CliExit::SUCCESS;
    }
  }
  if (!options.accepted) {
    err << "error: " << options.refusal_code << ": " << options.refusal_message << '\n';
    return CliExit::USAGE;
  }
  // Checked once here, ahead of every verb body, so none of them starts on a project this check
  // refuses.
  if (const std::optional<CliExit> refused = RefuseUnreadableProject(options, err)) return *refused;
  if (options.verb == BoardVerb::ClusterWorker) return hooks.cluster_worker(options, out, err);
  if (options.verb == BoardVerb::RouteBeam) return hooks.route_beam(options, out, err);
  if (options.verb == BoardVerb::RouteCombined) return RunCombined(options, out, err, hooks.transaction_runners);
  if (options.verb == BoardVerb::CheckBoard) return RunCheckBoard(options, out, err);
  if (options.verb == BoardVerb::RouteTopological) return RunTopological(options, out, err);
  if (options.verb == BoardVerb::PackageReport) return RunPackageReport(options, out, err);
  if (options.verb == BoardVerb::RenderSvg) return RunRenderSvg(options, out, err);
  if (options.verb == BoardVerb::SessionAdd) return RunSessionAdd(options, out, err);
  if (options.verb == BoardVerb::SessionList) return RunSessionList(options, out, err);
  if (options.verb == BoardVerb::SessionExport) return RunSessionExport(options, out, err);
  if (options.verb == BoardVerb::FinishBoard) return RunFinishBoard(options, out, err);
  if (options.verb == BoardVerb::OptimiseBoard) return RunOptimiseBoard(options, out, err);
  if (options.verb == BoardVerb::MitigateBoard) return RunMitigateBoard(options, out, err);
  // Reached by RouteBoard and by any verb number without a branch above.
  return RunRouteBoard(options, out, err);
}

CliExit RunBoardCommand(const BoardCliOptions& options, std::ostream& out, std::ostream& err,
                        const BoardVerbHooks& hooks) {
  // The body assigns the code only when it returns, so an exception leaves this value in place.
  CliExit code = CliExit::INTERNAL_ERROR;
  // The timers cost their clock reads only when a report is asked for.
  const bool profiling = !options.profile_base.empty();
  if (profiling) lapwatch::setRecording(true);
  const GuardedOutcome outcome = RunGuarded([&] { code = RunBoardCommandBody(options, out, err, hooks); });
  // Runs after an exception too, because the guard has already caught it. The reports of a failed
  // run are therefore still written, and writing them is not itself timed.
  if (profiling) lapwatch::setRecording(false);
  if (outcome.failed) {
    err << "blocked: ROUTING_INTERNAL_ERROR: " << outcome.message << '\n';
    code = CliExit::INTERNAL_ERROR;
  }
  if (!profiling) return code;
  // The endings are appended, not swapped in with replace_extension, so a base of run.v2 gives
  // run.v2.txt and run.v2.csv.
  std::filesystem::path text = options.profile_base;
  text += ".txt";
  std::filesystem::path csv = options.profile_base;
  csv += ".csv";
  const ProfileFile text_file = WriteProfile(text, [](std::ostream& s) { return lapwatch::printText(s); }, err);
  // Tried even when the text report failed, so one bad file does not cost the other.
  const ProfileFile csv_file = WriteProfile(csv, [](std::ostream& s) { return lapwatch::printCsv(s); }, err);
  if (text_file == ProfileFile::Written || csv_file == ProfileFile::Written) {
    out << "profile: " << options.profile_base.string() << ".txt, .csv\n";
  } else {
    err << "warning: PROFILE_NOT_WRITTEN: nothing recorded, or the files could not be written\n";
  }
  // A report asked for and not written is a missing output, as a side
  // file's is; nothing recorded is no failure.
  const bool failed = text_file == ProfileFile::Failed || csv_file == ProfileFile::Failed;
  // Only these three codes give way. With a failed CSV, SUCCESS becomes OUTPUT_FAILURE, but USAGE
  // or INTERNAL_ERROR stays, since it tells of the earlier and graver problem.
  if (failed && (code == CliExit::SUCCESS || code == CliExit::ROUTE_INCOMPLETE || code == CliExit::INTERNAL_INVALID)) {
    code = CliExit::OUTPUT_FAILURE;
  }
  return code;
}

}  // namespace router::app
