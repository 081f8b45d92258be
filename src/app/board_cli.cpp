/*
 * Runs a parsed board verb under a guard, then writes the profiler's recordings if a base path was
 * given. The verb is sorted in a fixed order: none, not built, refused options, and last the
 * routing itself. A failure reported by the guard becomes a message and INTERNAL_ERROR, and the
 * profile is still attempted.
 */
#include "app/board_cli.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "app/route_board_reports.h"
#include "app/route_board_verb.h"
#include "core/run_guarded.h"
#include "scrivel/lapwatch.h"

namespace router::app {

namespace {

// One profiler report: not created when nothing was recorded; written
// whole through a temporary, so a failed write leaves no half file.
bool WriteProfile(const std::filesystem::path& path, const std::function<bool(std::ostream&)>& print,
                  std::ostream& err) {
  std::ostringstream text;
  if (!print(text)) return false;
  const std::string failure = WriteSideFile(path, text.str());
  if (failure.empty()) return true;
  err << "error: PROFILE_WRITE: " << path.string() << ": " << failure << '\n';
  return false;
}

}  // namespace

CliExit RunBoardCommandBody(const BoardCliOptions& options, std::ostream& out, std::ostream& err) {
  if (options.verb == BoardVerb::None) return CliExit::USAGE;
  // A verb still to come says so whatever its options, so that it is told
  // from a mistyped one.
  const auto number = static_cast<std::uint32_t>(options.verb);
  // The range relies on the numeric order of BoardVerb: moving or inserting an enumerator changes
  // which verbs are refused here.
  if (number >= 2 && number <= 14) return RefuseNotBuilt(options.verb_word, err);
  if (!options.accepted) {
    err << "error: " << options.refusal_code << ": " << options.refusal_message << '\n';
    return CliExit::USAGE;
  }
  return RunRouteBoard(options, out, err);
}

CliExit RunBoardCommand(const BoardCliOptions& options, std::ostream& out, std::ostream& err) {
  // Stands as the result if the body ends before it can assign a code.
  CliExit code = CliExit::INTERNAL_ERROR;
  const GuardedOutcome outcome = RunGuarded([&] { code = RunBoardCommandBody(options, out, err); });
  if (outcome.failed) {
    err << "blocked: ROUTING_INTERNAL_ERROR: " << outcome.message << '\n';
    code = CliExit::INTERNAL_ERROR;
  }
  if (options.profile_base.empty()) return code;
  std::filesystem::path text = options.profile_base;
  // Appends to the name and keeps any extension: "run.v2" becomes "run.v2.txt".
  text += ".txt";
  std::filesystem::path csv = options.profile_base;
  csv += ".csv";
  const bool text_written = WriteProfile(text, [](std::ostream& s) { return lapwatch::printText(s); }, err);
  // Written whether or not the text report succeeded. Neither result changes the exit code.
  const bool csv_written = WriteProfile(csv, [](std::ostream& s) { return lapwatch::printCsv(s); }, err);
  if (text_written || csv_written) {
    out << "profile: " << options.profile_base.string() << ".txt, .csv\n";
  } else {
    err << "warning: PROFILE_NOT_WRITTEN: nothing recorded, or the files could not be written\n";
  }
  return code;
}

}  // namespace router::app
