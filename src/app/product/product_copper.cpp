// Moving copper between the run, the working board and the source board:
// keeping a run's copper, clearing every piece, laying or adopting copper
// made elsewhere, and the working board's added copper as text.

#include <utility>

#include "app/product/product_state.h"
#include "pipeline/added_copper.h"
#include "pipeline/copper_text.h"
#include "pipeline/route_laying.h"
#include "routing/model/routing_scope.h"

namespace router::app {

namespace {

std::uint64_t Pieces(const routing::RoutePreview& copper) {
  return copper.segments.size() + copper.arcs.size() + copper.vias.size();
}

}  // namespace

// source_board must be loaded before this is called; WorkingCopper tests it first.
pipeline::AddedCopperResult ProductState::FileAddedCopper(const Board& routed,
                                                         const routing::RoutingStackup& stackup) const {
  return pipeline::AddedCopper(routed, *source_board, stackup);
}

// The checks all come before the first change, so a false return leaves the run, the board and the
// verdict as they were.
bool ProductState::KeepRoute() {
  if (!run) return false;
  const routing::RoutePreview* copper = run->Copper();
  if (copper == nullptr || !board) return false;
  if (Pieces(*copper) == 0) return false;
  kept_design_route.reset();
  if (source == BoardSource::Dsn) {
    // The session is judged by the run's copy as it was, on the board it
    // was routed on; the run goes, the verdict stays.
    kept_design_route = CopyVerdict(*board, *run);
    kept_design_stackup = run->config.stackup;
  }
  pipeline::ApplyRouteToBoard(*board, *copper, run->config.stackup);
  board->RebuildDerivedData();
  // The copper pointer was obtained from the run, so the run goes only after its pieces are laid
  // on the board.
  run.reset();
  return true;
}

std::uint64_t ProductState::ClearRoutedCopper() {
  if (!board) return 0;
  // The run's pieces are not yet on the board, so both are counted: 30 on the board and 12 in the
  // run give 42.
  std::uint64_t count = board->tracks.size() + board->track_arcs.size() + board->vias.size();
  if (run) {
    if (const routing::RoutePreview* copper = run->Copper()) count += Pieces(*copper);
    run.reset();
  }
  kept_design_route.reset();
  // With nothing to clear the save status stays, though the run and the verdict are already gone.
  if (count == 0) return 0;
  board->tracks.clear();
  board->track_arcs.clear();
  board->vias.clear();
  board->RebuildDerivedData();
  save_status.clear();
  save_companions.clear();
  return count;
}

std::uint64_t ProductState::SetWorkingCopper(const std::string& copper) {
  if (!board || !source_board) return 0;
  std::uint64_t skipped = 0;
  // Built from the source board, so copper added to the working board earlier is replaced, not
  // added to.
  board = pipeline::BoardFromCopper(*source_board, copper, &skipped);  // derived data rebuilt
  run.reset();
  kept_design_route.reset();
  return skipped;
}

std::optional<Board> ProductState::FileBoardWith(const std::string& copper, std::uint64_t* skipped_lines) const {
  if (!source_board) return std::nullopt;
  return pipeline::BoardWithOrderedCopper(*source_board, copper, skipped_lines);  // derived data rebuilt
}

WorkingCopperText ProductState::WorkingCopper() const {
  WorkingCopperText text;
  if (!board || !source_board) return text;
  text.copper = pipeline::CanonicalCopper(*board, *source_board);
  const routing::RoutingStackup stackup = NativeRunConfig().stackup;
  text.cleared_pieces = FileAddedCopper(*board, stackup).issues.size();
  return text;
}

// Returns true even when finishing is given up: the copper is then adopted as it came and
// adopt_note says why. False means no board or empty text, and only the note has been cleared.
bool ProductState::AdoptCopper(const std::string& copper) {
  adopt_note.clear();
  if (!board || copper.empty()) return false;
  Board adopted = pipeline::BoardFromCopper(source_board ? *source_board : *board, copper);  // derived data rebuilt
  run.reset();
  kept_design_route.reset();
  if (source != BoardSource::Kicad || settings.finish_style.empty()) {
    board = std::move(adopted);
    return true;
  }
  ProductRun local;
  local.config = NativeRunConfig();
  // Compared with the working board, which must therefore stay in place until this is done; the
  // preview then holds what the adopted board adds to it.
  pipeline::AddedCopperResult comparison = pipeline::AddedCopper(adopted, *board, local.config.stackup);
  if (!comparison.issues.empty()) {
    adopt_note = "not finished: the cluster's board lost copper this board has (" + comparison.issues.front().code + ")";
    board = std::move(adopted);
    return true;
  }
  routing::MazeTreeRouteResult grid;
  grid.status = routing::RouteRunStatus::Blocked;
  grid.preview = std::move(comparison.preview);
  std::vector<std::string_view> names;
  for (const Net& net : board->nets) {
    // Net number 0 is KiCad's unconnected net. The names are views into the board's nets, so the
    // board must not change before the scope is resolved.
    if (net.number != 0) names.push_back(net.name);
  }
  grid.scope = routing::ResolveRoutingScope(*board, names);
  const routing::FinishingResult finishing = Finish(grid.scope, grid.preview, local, routing::RoutingTraceContext{});
  // Starts from the working board and not from adopted, which already holds this copper in
  // unfinished form.
  Board candidate = *board;
  routing::LayPreview(candidate, finishing.preview, local.config.stackup);
  candidate.RebuildDerivedData();
  // Equal counts pass. The comparison also keeps the subtraction below from going under zero: 2
  // findings in and 5 out report 3 added.
  if (finishing.output_hard_findings > finishing.input_hard_findings) {
    adopt_note = "not finished: finishing would add " +
                 std::to_string(finishing.output_hard_findings - finishing.input_hard_findings) + " hard finding(s)";
    board = std::move(adopted);
    return true;
  }
  // Airwires are derived data, so this comparison needs both boards rebuilt first.
  if (candidate.airwires.size() > adopted.airwires.size()) {
    adopt_note = "not finished: finishing would leave " +
                 std::to_string(candidate.airwires.size() - adopted.airwires.size()) + " more connection(s) open";
    board = std::move(adopted);
    return true;
  }
  adopt_note = "finished (" + settings.finish_style + "): " + std::to_string(finishing.curved) +
               " corner(s) curved, " + std::to_string(finishing.taut_runs_pulled) + " run(s) pulled taut";
  board = std::move(candidate);
  return true;
}

}  // namespace router::app
