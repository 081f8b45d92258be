// How a board gets into the window and the routed result out: opening a
// KiCad board or a Specctra design, keeping the held route, clearing the
// copper in the window (never in the file), the working copy that the
// command-line tools work on, and the save the user asked for.

#include <string>
#include <system_error>
#include <utility>

#include "app/records/board_save.h"
#include "app/records/log_file.h"
#include "app/runs/board_checks.h"
#include "app/runs/board_project_check.h"
#include "core/platform.h"
#include "gui/board_canvas.h"
#include "gui/tools_folders.h"
#include "kicad/kicad_reader.h"
#include "specctra/dsn_reader.h"

namespace router::gui {

namespace {

constexpr std::string_view kNothingRoutedToSave = "nothing routed to save";

bool IsDsnPath(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  return extension == ".dsn" || extension == ".DSN";
}

// Something stands at the path (links followed) and it is not a regular
// file: a folder, a pipe, a device. Such a path is refused before it is
// opened, since opening a pipe would wait for a writer.
bool IsSomethingElseThanAFile(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status)) return false;
  return !std::filesystem::is_regular_file(status);
}

std::filesystem::path WithExtension(std::filesystem::path path, const char* extension) {
  path.replace_extension(extension);
  return path;
}

// Removes the entry at `path`; false with `error` set when it is still there.
bool RemoveLeftOver(const std::filesystem::path& path, std::string& error) {
  const platform::RemoveResult removed = platform::RemoveEntry(path);
  if (removed.removed) return true;
  error = "the earlier working copy " + path.string() + " could not be removed: " + removed.reason;
  return false;
}

// The log of a KiCad board that opened: the line itself, the nets poured
// from their filled zones, what the project does not enforce or raised,
// and its rule script, which is loaded here.
void LogOpenedKicadBoard(app::ProductState& state) {
  app::LogInfo("opened " + state.Path().string());
  const Board& opened = state.BoardData();
  const std::vector<std::uint8_t>& poured = state.Settings().poured_nets;
  for (std::size_t index = 0; index < poured.size() && index < opened.nets.size(); ++index) {
    if (poured[index] != 0) app::LogInfo("poured, from its filled zone: " + opened.nets[index].name);
  }
  const app::BoardRulesOrigin& rules = state.BoardRules();
  if (rules.project) {
    for (const routing::RoutingIssue& issue : rules.project->unsupported) {
      app::LogWarning("rule not enforced: " + issue.detail);
    }
    for (const routing::RoutingIssue& issue : rules.project->adjustments) {
      app::LogInfo("rule raised: " + issue.detail);
    }
    for (const pipeline::RaisedSize& raised : rules.raised_sizes) {
      app::LogInfo("rule raised: " + pipeline::RaisedSizeText(raised));
    }
  }
  state.LoadBoardRuleScript();
  if (!state.RuleScriptPath().empty()) {
    std::string line = "rule script " + state.RuleScriptPath().filename().string();
    if (!state.RuleScriptError().empty()) line += " does not load: " + state.RuleScriptError();
    app::LogInfo(line);
  }
}

}  // namespace

void BoardCanvas::Load(const std::filesystem::path& path) {
  // A run works on a copy of the open board and is adopted into it when it
  // ends: opening another board now would hand that run the wrong board.
  if (Busy() || verb_running.load() || variants_running.load()) {
    message = kNotOpenedWhileRunning;
    app::LogWarning("not opened: a route is still running");
    return;
  }

  focus_bounds.reset();
  loaded_board_sha256.clear();
  selected_footprint = -1;
  fit_requested = true;
  unrouted_nets.clear();
  show_only_unrouted = false;
  show_result_dialog = false;

  const auto fail = [&](const std::string& text) {
    product_state.Fail(path, text);
    app::LogWarning("open failed: " + path.string() + ": " + text);
  };

  try {
    if (IsSomethingElseThanAFile(path)) {
      fail(path.string() + ": not a regular file");
    } else if (IsDsnPath(path)) {
      specctra::ReadRequest request;
      request.path = path;
      request.limits = specctra::ParseLimits::Default();
      request.max_capability_records = 256;
      specctra::ReadResult read = specctra::DsnReader{}.Read(request);
      if (!read.board || !read.context || read.report.Blocked()) {
        // The DSN verbs' own words for what stops the import.
        const std::string refusal = specctra::ImportRefusal(read.report);
        fail("the DSN could not be imported: " + (refusal.empty() ? std::string("no diagnostic") : refusal));
      } else {
        product_state.LoadDsn(std::move(*read.board), std::move(*read.context), std::move(read.report), path);
        app::LogInfo("opened " + path.string());
      }
    } else {
      // Read before the board: a file changed in between then counts as
      // changed since it was opened.
      loaded_board_sha256 = BoardFileDigest(path);
      Board board = kicad::KicadReader{}.Read(path);
      // Refused as the board verbs refuse them, in their words: a board of a
      // format the reader does not read (a KiCad 5 file would open empty and
      // pass for routed), and a project beside it that cannot be read, whose
      // rules would otherwise be replaced by the defaults without a word.
      std::optional<std::string> refusal = app::FormatRefusal(board);
      if (!refusal) {
        product_state.LoadNative(std::move(board), path);
        const app::BoardRulesOrigin& origin = product_state.BoardRules();
        if (Settings().use_board_rules) refusal = app::UnreadableProjectRefusal(origin.project_path, origin.read_issues);
      }
      if (refusal) {
        fail(*refusal);
      } else {
        LogOpenedKicadBoard(product_state);
      }
    }
  } catch (const std::exception& error) {
    fail(error.what());
  }

  board_revision = NextBoardRevision();
  ResetRuleEdits();
  rule_edits_status.clear();
}

void BoardCanvas::KeepRoute() {
  if (!CanKeep()) return;
  if (!product_state.KeepRoute()) return;
  board_revision = NextBoardRevision();
  const std::uint64_t open = product_state.RemainingConnections();
  message = open > 0 ? "Kept. " + std::to_string(open) + " connection(s) still missing."
                     : std::string("Kept. Every connection is on the board.");
  unrouted_nets.clear();
}

void BoardCanvas::ClearCopper() {
  if (!CanClear()) return;
  const std::uint64_t cleared = product_state.ClearRoutedCopper();
  board_revision = NextBoardRevision();
  unrouted_nets.clear();
  show_only_unrouted = false;
  live_copper = routing::RoutingPreview{};
  message = cleared > 0 ? "Cleared " + std::to_string(cleared) + " track(s), arc(s) and via(s); the file is untouched."
                        : std::string();
}

bool BoardCanvas::PrepareToolsFolder(std::string& error) {
  if (!tools_folder.empty()) return true;
  // One folder per process, made afresh with a random name and readable by
  // this user alone: another user cannot plant a link under a name a copy
  // is about to take.
  std::optional<std::filesystem::path> made = MakeToolsFolder(error);
  if (!made) return false;
  tools_folder = std::move(*made);
  return true;
}

std::optional<std::filesystem::path> BoardCanvas::WorkingCopy(std::string& error) {
  if (!HasBoard() || Path().empty()) {
    error = "no board is open";
    return std::nullopt;
  }
  if (!PrepareToolsFolder(error)) return std::nullopt;
  const std::filesystem::path copy = tools_folder / Path().filename();
  // An earlier copy of a board of the same name, and its project files, must
  // not stand in for this board's.
  for (const std::filesystem::path& left : {copy, WithExtension(copy, ".kicad_pro"), WithExtension(copy, ".kicad_dru")}) {
    if (!RemoveLeftOver(left, error)) return std::nullopt;
  }

  std::vector<app::CompanionCopy> companions;
  // The save works on a copy of the state, so the user's own save status
  // still shows in the panel afterwards.
  app::ProductState saving = product_state;
  const app::SaveResult saved =
      product_state.Source() == app::BoardSource::Kicad ? saving.SaveTo(copy) : app::SaveResult{};
  if (saved.written) {
    companions = saved.companions;
  } else if (product_state.Source() == app::BoardSource::Kicad && saved.message != kNothingRoutedToSave) {
    error = saved.message;
    return std::nullopt;
  } else {
    // Nothing added in the window (a Specctra design is never saved for the
    // tools, which read the design itself): the tools get the file as it is.
    const platform::ReadResult bytes = platform::ReadRegularFileUpTo(Path(), kicad::kMaxBoardFileBytes);
    if (!bytes.Read()) {
      error = "the board file could not be read: " + Path().string() +
              (bytes.reason.empty() ? std::string() : ": " + bytes.reason);
      return std::nullopt;
    }
    const platform::PublishResult published = platform::PublishNewFile(copy, bytes.bytes);
    if (!published.Published()) {
      error = "the working copy could not be written: " + copy.string() +
              (published.reason.empty() ? std::string() : ": " + published.reason);
      return std::nullopt;
    }
    if (product_state.Source() == app::BoardSource::Kicad) companions = app::CopyProjectFiles(Path(), copy);
  }
  // Without its project files a tool would judge the copy under default rules.
  for (const app::CompanionCopy& companion : companions) {
    if (companion.written) continue;
    error = "the working copy's " + companion.path.filename().string() + " was not written: " + companion.reason;
    (void)platform::RemoveEntry(copy);
    return std::nullopt;
  }
  return copy;
}

std::optional<std::filesystem::path> BoardCanvas::TakeSaveRequest() { return product_state.TakeSaveRequest(); }

void BoardCanvas::SaveTo(const std::filesystem::path& path, bool replace) {
  const app::SaveResult saved = product_state.SaveTo(path, replace);
  if (saved.written) {
    app::LogInfo("saved: " + saved.message);
  } else {
    app::LogWarning("not saved: " + saved.message);
  }
  // The project files beside the copy, in the command line's words.
  for (const std::string& line : app::CompanionLines(saved.companions)) app::LogInfo(line);
}

}  // namespace router::gui
