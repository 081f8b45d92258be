// Saving the open board through the one Save (a routed copy of a KiCad
// board with its project files, or a session file of a DSN design), and the
// name suggested for a save the user asked for.

#include <utility>

#include "app/product/product_state.h"
#include "app/product/product_state_parts.h"
#include "app/records/board_save.h"
#include "app/records/copy_connections.h"
#include "core/platform.h"
#include "pipeline/added_copper.h"

namespace router::app {

namespace {

// The files KiCad and the window keep beside a board: a copy saved under
// one of their names would replace the board's rules with a board.
bool NamesACompanionOf(const std::filesystem::path& board, const std::filesystem::path& destination) {
  for (const char* extension : {".kicad_pro", ".kicad_dru", ".rules.lua"}) {
    std::filesystem::path companion = board;
    companion.replace_extension(extension);
    if (platform::SamePath(companion, destination)) return true;
  }
  return false;
}

constexpr const char* kPartsMovedSentence =
    "parts were moved: no routed copy is written until a placement writer exists; save the placement record and "
    "the changes instead";

}  // namespace

KeptRouteFacts CopyVerdict(const Board& board, const ProductRun& run) {
  const routing::RoutePreview* copper = run.Copper();
  if (copper == nullptr || run.Selected() == nullptr) return {};
  const CopyJudgement copy = JudgeCopy(board, run, *copper);
  return KeptRouteFacts{copy.Complete(), copy.Valid()};
}

std::optional<std::filesystem::path> ProductState::TakeSaveRequest() {
  if (!save_requested || !board) return std::nullopt;
  save_requested = false;
  if (source == BoardSource::Dsn) {
    std::filesystem::path session = path;
    session.replace_extension(".ses");
    return session;
  }
  return path.parent_path() / (path.stem().string() + "_routed.kicad_pcb");
}

routing::RoutePreview ProductState::CopyCopper(const ProductRun& routed_run, std::uint64_t& cleared) const {
  routing::RoutePreview copper;
  cleared = 0;
  if (board && source_board) {
    pipeline::AddedCopperResult added = FileAddedCopper(*board, routed_run.config.stackup);
    copper = std::move(added.preview);
    cleared = added.issues.size();
  }
  if (const routing::RoutePreview* routed = routed_run.Copper()) product::AppendCopper(copper, *routed);
  return copper;
}

bool ProductState::IsBoardOrCompanion(const std::filesystem::path& destination) const {
  if (path.empty()) return false;
  if (platform::SamePath(path, destination)) return true;
  return source == BoardSource::Kicad && NamesACompanionOf(path, destination);
}

SaveResult ProductState::SaveTo(const std::filesystem::path& destination, bool replace) {
  const auto finish = [&](bool written, std::string status) {
    save_status = std::move(status);
    save_companions.clear();
    return SaveResult{written, save_status, {}};
  };
  if (!record_lines.empty()) return finish(false, kPartsMovedSentence);

  routing::RoutePreview copper;
  routing::RoutingStackup stackup;
  std::uint64_t cleared = 0;
  const routing::MazeTreeRouteResult* selected = nullptr;
  if (run && run->comparison && board) {
    selected = run->Selected();
    stackup = run->config.stackup;
    copper = CopyCopper(*run, cleared);
  } else {
    // Without a run: the copper on the board, a KiCad board's whatever its
    // road, a design's only while it is the route kept (its session needs
    // that route's facts).
    const bool kept_design = source == BoardSource::Dsn && kept_design_route;
    if (!board || !source_board || (source != BoardSource::Kicad && !kept_design)) {
      return finish(false, "nothing routed to save");
    }
    stackup = kept_design ? kept_design_stackup : NativeRunConfig().stackup;
    pipeline::AddedCopperResult added = FileAddedCopper(*board, stackup);
    copper = std::move(added.preview);
    cleared = added.issues.size();
    if (copper.segments.empty() && copper.arcs.empty() && copper.vias.empty()) {
      return finish(false, "nothing routed to save");
    }
  }
  // The copy starts from the file's text, so copper cleared here is still in
  // it; the status says so rather than refusing the save.
  const std::string suffix =
      cleared == 0 ? std::string()
                   : "; " + std::to_string(cleared) +
                         " piece(s) of the file's own copper were cleared here but are still in the file";

  if (source == BoardSource::Kicad && NamesACompanionOf(path, destination)) {
    return finish(false,
                  "copy refused: KICAD_WRITE_SAME_PATH - the routed copy must not replace its input's project or rule "
                  "files");
  }

  // A session never replaces the design it was routed from, even when the
  // user confirmed replacing the file there.
  if (source == BoardSource::Dsn && platform::SamePath(path, destination)) {
    return finish(false, "session refused: CLI_OUTPUT_IS_INPUT the session written may not replace its design");
  }

  SaveRequest request;
  request.form = source == BoardSource::Dsn ? SaveForm::Session : SaveForm::KicadCopy;
  request.replace = replace;
  request.input = path;
  request.destination = destination;
  request.board = &*board;
  request.copper = &copper;
  request.stackup = stackup;
  request.context = import_context ? &*import_context : nullptr;
  if (selected != nullptr && request.form == SaveForm::Session) {
    const KeptRouteFacts verdict = CopyVerdict(*board, *run);
    request.complete = verdict.complete;
    request.independently_valid = verdict.valid;
  } else if (source == BoardSource::Dsn && kept_design_route) {
    request.complete = kept_design_route->complete;
    request.independently_valid = kept_design_route->valid;
  }
  const SaveOutcome written = Save(request);
  if (request.form == SaveForm::Session) {
    if (written.written) return finish(true, "session written: " + written.path.string() + suffix);
    std::string status = "session refused: " + written.code;
    for (const std::string& issue : written.session_issues) status += " " + issue;
    return finish(false, std::move(status));
  }
  if (!written.written) return finish(false, "copy refused: " + written.code + " - " + written.message);
  SaveResult result = finish(true, "routed copy written: " + written.path.string() + " (" +
                                       std::to_string(written.segments) + " segments, " +
                                       std::to_string(written.arcs) + " arcs, " + std::to_string(written.vias) +
                                       " vias)" + suffix);
  result.companions = written.companions;
  save_companions = written.companions;
  return result;
}

}  // namespace router::app
