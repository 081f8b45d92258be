// The blockers panel of the Result section: after a route that left
// connections open, a button diagnoses every open airwire of the board
// with the run's copper laid on it, on a thread of its own; the result
// names the nets whose copper lies across each open connection and the
// nets most in the way, and is shown while the copper it was made for is
// the copper held.

#include <imgui.h>

#include <algorithm>
#include <string>
#include <utility>

#include "app/records/log_file.h"
#include "core/run_guarded.h"
#include "gui/board_analyses.h"
#include "gui/widgets.h"
#include "gui/words.h"
#include "pipeline/route_laying.h"

namespace router::gui {

namespace {

constexpr std::size_t kBlockersNamed = 3;
constexpr std::int64_t kLeastPitchNm = 1'000'000;

std::string Named(const routing::BlockingNet& net) {
  return net.name + " (" + std::to_string(net.conductors) + ")";
}

}  // namespace

std::string BlockerKey(std::uint64_t board_revision, const routing::RoutePreview& copper) {
  return std::to_string(board_revision) + ":" + std::to_string(copper.segments.size()) + ":" +
         std::to_string(copper.vias.size());
}

std::int64_t BlockerPitchNanometres(const routing::RoutingConfig& config) {
  return std::max(2 * config.via_diameter, kLeastPitchNm);
}

BoardCanvas::BlockerView BlockersOf(const routing::UnroutedDiagnosis& diagnosis) {
  BoardCanvas::BlockerView view;
  view.open_connections.reserve(diagnosis.connections.size());
  for (const routing::UnroutedConnection& connection : diagnosis.connections) {
    BlockerRow row;
    row.box.Include(connection.from);
    row.box.Include(connection.to);
    row.label = connection.net_name + ": " + connection.from_pad + " - " + connection.to_pad;
    if (!connection.blockers.empty()) row.label += ", in the way:";
    for (std::size_t i = 0; i < connection.blockers.size() && i < kBlockersNamed; ++i) {
      row.label += " " + Named(connection.blockers[i]);
    }
    view.open_connections.push_back(std::move(row));
  }
  for (std::size_t i = 0; i < diagnosis.blockers.size() && i < kBlockersNamed; ++i) {
    if (!view.most_in_the_way.empty()) view.most_in_the_way += ", ";
    view.most_in_the_way += Named(diagnosis.blockers[i]);
  }
  return view;
}

void BoardCanvas::DrawBlockers() {
  const std::optional<app::ProductRun>& run = product_state.Run();
  if (!run) return;
  const routing::RoutePreview* copper = run->Copper();
  const routing::MazeTreeRouteResult* selected = run->Selected();
  if (copper == nullptr || selected == nullptr || selected->branch_metrics.unrouted_connections == 0) return;

  // The board's revision tells this run's copper from any other: it is
  // raised by every change of the board's copper, parts or run.
  const std::string key = BlockerKey(board_revision, *copper);
  std::shared_ptr<const BlockerView> view;
  {
    const std::lock_guard<std::mutex> lock(blocker_mutex);
    if (blocker_key == key) view = blocker_view;
  }
  if (view) {
    if (!view->most_in_the_way.empty()) ImGui::TextWrapped("Most in the way: %s", view->most_in_the_way.c_str());
    if (ImGui::TreeNodeEx("Open connections", ImGuiTreeNodeFlags_DefaultOpen, "Open connections (%zu)",
                          view->open_connections.size())) {
      for (std::size_t i = 0; i < view->open_connections.size(); ++i) {
        const BlockerRow& row = view->open_connections[i];
        const std::string label = row.label + "##open" + std::to_string(i);
        if (ui::Selectable(label.c_str(), false)) FocusOn(row.box);
      }
      ImGui::TreePop();
    }
    return;
  }

  const bool running = blocker_running.load();
  ImGui::BeginDisabled(running);
  const bool clicked = ui::Button(running ? "Looking..." : "Name what blocks the open connections");
  ImGui::EndDisabled();
  Help("Which nets' copper lies across each open connection.");
  if (!clicked || blocker_running.load()) return;

  if (blocker_thread.joinable()) blocker_thread.join();
  (void)blocker_running.exchange(true);
  Board board = product_state.BoardData();
  pipeline::ApplyRouteToBoard(board, *copper, run->config.stackup);
  blocker_thread = std::thread([this, board = std::move(board), config = run->config, key,
                                start = analysis_seams.blockers_start]() mutable {
    std::shared_ptr<const BlockerView> found;
    const GuardedOutcome guarded = RunGuarded([&] {
      if (start) start();
      board.RebuildDerivedData();
      found = std::make_shared<const BlockerView>(
          BlockersOf(routing::DiagnoseBoardAirwires(board, config, BlockerPitchNanometres(config))));
    });
    if (guarded.failed) {
      // Nothing is published: the button comes back for another try.
      app::LogWarning("blockers failed: " + guarded.message);
    } else {
      const std::lock_guard<std::mutex> lock(blocker_mutex);
      blocker_view = std::move(found);
      blocker_key = key;
    }
    (void)blocker_running.exchange(false);
  });
}

}  // namespace router::gui
