// The board view's density analysis: each frame with the Density view on,
// the inputs of an analysis are told by a key; when the key differs from
// the last one started and no analysis runs, one starts on a thread of its
// own with copies of everything it reads, and publishes an immutable view
// under `density_mutex` when it ends. One analysis at a time: a key that
// changes meanwhile is taken up by the first frame after it.

#include <cmath>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/options/board_options.h"
#include "app/records/log_file.h"
#include "core/run_guarded.h"
#include "geometry/routing_partition.h"
#include "gui/board_analyses.h"
#include "gui/heat_colours.h"
#include "gui/item_notes.h"
#include "pipeline/rule_sources.h"
#include "routing/model/routing_scope.h"
#include "routing/topology/topological_search.h"
#include "rules/rule_hotspots.h"
#include "rules/rule_placement.h"
#include "rules/rule_tuning.h"

namespace router::gui {

namespace {

// Turns the board, the settings and the selected run into a density view without holding up the
// frame. The frame thread builds a key from the inputs, copies them into a request and hands that
// to a worker, which computes map, hotspots, heat and relief and swaps the result in under the
// mutex. An atomic flag marks the worker as busy from before its start until after the swap.
// Callers get a shared pointer to the latest finished view, which may be older than the current
// inputs or null before the first one.
std::int64_t Nanometres(double millimetres) { return std::llround(1'000'000.0 * millimetres); }

// The stackup of the board's copper layers, each enabled unless its
// "route on" byte is 0; layers past the bytes stay enabled.
routing::RoutingStackup ViewStackup(const Board& board, const std::vector<std::uint8_t>& route_layers) {
  const routing::RoutingStackup all = routing::RoutingStackupForBoard(board);
  std::vector<bool> enabled;
  enabled.reserve(all.Names().size());
  // With four layers and bytes {1, 0}, the result is on, off, on, on.
  for (std::size_t i = 0; i < all.Names().size(); ++i) enabled.push_back(i >= route_layers.size() || route_layers[i] != 0);
  return routing::RoutingStackup(all.Names(), std::move(enabled));
}

}  // namespace

// Gives one colour per grid corner, not per cell, row by row: 3 columns by 2 rows give 4 x 3 = 12
// colours. An empty grid, or one with fewer heat values than cells, gives an empty list.
std::vector<std::uint32_t> PressureVertexColours(const routing::HeatMap& heat) {
  std::vector<std::uint32_t> colours;
  const std::uint64_t cells = routing::GridCellCount(heat.columns, heat.rows);
  if (heat.rows == 0 || heat.columns == 0 || heat.heat.size() < cells) return colours;
  colours.reserve(static_cast<std::size_t>((heat.columns + 1) * (heat.rows + 1)));
  const auto at = [&](std::uint64_t column, std::uint64_t row) {
    // Indices past the last row or column are clamped to it, which serves the corners on the far
    // edges, where i equals columns or j equals rows.
    return heat.heat[static_cast<std::size_t>(std::min(row, heat.rows - 1) * heat.columns +
                                              std::min(column, heat.columns - 1))];
  };
  for (std::uint64_t j = 0; j <= heat.rows; ++j) {
    for (std::uint64_t i = 0; i <= heat.columns; ++i) {
      const std::uint64_t left = i == 0 ? 0 : i - 1;
      const std::uint64_t up = j == 0 ? 0 : j - 1;
      // Averages the four cells around the corner. On an edge two cells count twice, so 0.2 and
      // 0.6 give 0.4; at a corner of the grid the one cell counts four times and keeps its own
      // value.
      const double mean = (at(left, up) + at(i, up) + at(left, j) + at(i, j)) / 4.0;
      colours.push_back(HeatColourFor(mean));
    }
  }
  return colours;
}

// A cell size below 1 nm means none is set, and the grid step is used; the result also goes into
// the key, so changing either one in use starts a new analysis.
std::int64_t DensityCellNanometres(const app::ProductSettings& settings) {
  return settings.density_cell_nm >= 1 ? settings.density_cell_nm : app::GridStepNm(settings);
}

std::string DensityRequestKey(const Board& board, const app::ProductSettings& settings, bool demand,
                              std::uint64_t board_revision, const routing::MazeTreeRouteResult* selected) {
  std::string key = InstanceSignature(board, settings) + ":" + std::to_string(DensityCellNanometres(settings)) + ":" +
                    std::to_string(board.airwires.size()) + ":" + std::to_string(board.tracks.size()) + ":";
  // Each byte is reduced to on or off, as the stackup does it: {1, 0, 7} adds "101", so changing 7
  // to 1 starts nothing.
  for (const std::uint8_t flag : settings.route_layers) key += flag != 0 ? '1' : '0';
  // The board's revision stands for its parts and copper: moving a part
  // changes neither the counts nor the signature.
  key += ":" + std::to_string(board_revision) + ":";
  if (demand) key += "demand:";
  if (selected == nullptr) return key + "no run";
  return key + std::to_string(board_revision) + ":" + std::to_string(selected->branch_metrics.unrouted_connections);
}

// Reads only the request, so it can run off the frame thread. The order matters: refusals and
// demand are added to the map first, because hotspots, heat and relief are all computed from the
// finished map.
BoardCanvas::DensityView AnalyseDensity(const DensityRequest& request) {
  BoardCanvas::DensityView view;
  routing::DensityMapParameters density = request.density;
  // The cell size from the settings replaces whatever the rules gave in the density parameters.
  density.cell_nm = request.cell_nm;
  view.map = routing::BuildRoom(request.board, request.view_config, density);
  if (request.selected) {
    const routing::UnroutedDiagnosis diagnosis =
        routing::DiagnoseUnrouted(request.board, *request.selected, request.run_config, 0);
    routing::AddRefusals(view.map, diagnosis);
  }
  if (request.demand) {
    const geometry::RoutingPartition partition = geometry::BuildRoutingPartition(request.board);
    std::vector<std::string_view> names;
    for (const Net& net : request.board.nets) {
      // Nets numbered 0 or below are left out of the demand search. The names are views into the
      // request's board, which must stay unchanged while they are in use.
      if (net.number > 0) names.push_back(net.name);
    }
    const routing::RoutingScope scope = routing::ResolveRoutingScope(request.board, names);
    const routing::TopologicalSearchResult search = routing::SearchTopology(
        request.board, partition, scope, request.view_config, {}, routing::RoutingTraceContext{}, {});
    routing::AddDemand(view.map, partition, search);
    view.has_demand = true;
  }
  view.hotspots = routing::FindHotspots(view.map, request.hotspots);
  view.heat = routing::BuildHeat(request.board, request.view_config, view.map, request.poured_nets, request.heat);
  // The heat rule is in thousandths, the relief threshold a share: 850 becomes 0.85.
  view.relief = routing::ClassifyRelief(request.board, view.map, view.heat, request.placement,
                                        static_cast<double>(request.heat.relief_from_permille) / 1000.0);
  // Every footprint starts as movable and each lock clears its own entry; a lock whose index lies
  // past the footprints is ignored.
  view.movable.assign(request.board.footprints.size(), true);
  for (const routing::FootprintLock& lock : routing::FootprintLocks(request.board, request.placement)) {
    if (lock.footprint < view.movable.size()) view.movable[static_cast<std::size_t>(lock.footprint)] = false;
  }
  view.moves_enabled = request.placement.nudge || request.placement.rotate || request.placement.swap;
  view.vertex_colours = PressureVertexColours(view.heat);
  return view;
}

// The lock covers only the copy of the pointer. A caller's view stays valid after a newer one is
// swapped in, since the shared pointer keeps it alive.
std::shared_ptr<const BoardCanvas::DensityView> BoardCanvas::CurrentDensityView() {
  const std::lock_guard<std::mutex> lock(density_mutex);
  return density_view;
}

// Called on the frame thread, which alone touches the stored key and the thread handle. It returns
// at once with the latest view, even when it has just started a new analysis.
std::shared_ptr<const BoardCanvas::DensityView> BoardCanvas::RequestDensityView() {
  const Board& board = product_state.BoardData();
  const app::ProductSettings& settings = Settings();
  const std::optional<app::ProductRun>& run = product_state.Run();
  const routing::MazeTreeRouteResult* selected = run && run->Routed() ? run->Selected() : nullptr;
  const std::string key = DensityRequestKey(board, settings, density_demand, board_revision, selected);
  if (key != density_request && !density_measuring.load()) {
    // The previous worker clears the busy flag as its last step, so this join hardly waits. It is
    // needed because assigning to a std::thread that is still joinable ends the program.
    if (density_thread.joinable()) density_thread.join();
    // Recorded at the start and not at the end, so an analysis that fails is not started again on
    // each frame, only once the key changes.
    density_request = key;

    DensityRequest request;
    request.board = board;
    // Millimetres are rounded to the nearest nanometre, so 0.15 mm becomes 150000 even though 0.15
    // has no exact binary form.
    request.view_config.trace_width = Nanometres(settings.trace_width_mm);
    request.view_config.clearance = Nanometres(settings.clearance_mm);
    request.view_config.stackup = ViewStackup(board, settings.route_layers);
    request.cell_nm = DensityCellNanometres(settings);
    // Poured nets come as names but the heat needs numbers; a name with no net on the board adds
    // nothing.
    for (const std::string& name : product_state.PouredNetNames()) {
      for (const Net& net : board.nets) {
        if (net.name == name) request.poured_nets.insert(net.number);
      }
    }
    if (selected != nullptr) {
      // Copied by value, since the pointer leads into the product state's run, which may change
      // while the worker reads.
      request.selected = *selected;
      request.run_config = run->config;
    }
    request.demand = density_demand;
    // The rule parameters are derived here, on the frame thread, so the worker never reads the
    // product state.
    pipeline::RuleAttribution attribution;
    const rules::Registry registry = product_state.RuleRegistry(attribution);
    request.hotspots = rules::DeriveHotspotParameters(registry);
    request.heat = rules::DeriveHeatParameters(registry);
    request.density = rules::DeriveDensityMapParameters(registry);
    request.placement = rules::DerivePlacementRules(registry, &board);

    (void)density_measuring.exchange(true);
    ++density_starts;
    // The busy flag is set before the thread exists; set afterwards, it could overwrite the
    // clearing by a fast worker and block every later analysis. The request is moved in, and the
    // worker uses the canvas for its mutex, view and flag, so the canvas must outlive it.
    density_thread = std::thread([this, request = std::move(request), start = analysis_seams.density_start]() {
      std::shared_ptr<const DensityView> view;
      const GuardedOutcome guarded = RunGuarded([&] {
        if (start) start();
        view = std::make_shared<const DensityView>(AnalyseDensity(request));
      });
      if (guarded.failed) {
        // The previous view stays: a failed analysis publishes nothing.
        app::LogWarning("density analysis failed: " + guarded.message);
      } else {
        // A map with an error code is logged but still published, unlike an analysis that throws.
        // The check comes before the move below, which empties the local pointer.
        if (!view->map.error_code.empty()) {
          app::LogWarning("density analysis: " + view->map.error_code + ": " + view->map.error);
        }
        const std::lock_guard<std::mutex> lock(density_mutex);
        density_view = std::move(view);
      }
      // Last: the frame never sees the analysis idle before its view.
      (void)density_measuring.exchange(false);
    });
  }
  NoteCount("density_analyses", density_starts);
  return CurrentDensityView();
}

}  // namespace router::gui
