#pragma once

// What the board view's analyses, the blockers and the instance panel hand
// the frame: the density view one analysis thread publishes, the blockers
// view of the open connections, and the texts that tell whether a kept
// result still belongs to the open board. Both views are immutable once
// published; readers share them through shared pointers.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/settings/product_settings.h"
#include "core/board_model.h"
#include "gui/board_canvas.h"
#include "routing/congestion/density_heat.h"
#include "routing/congestion/density_map.h"
#include "routing/congestion/hotspots.h"
#include "routing/congestion/placement_rules.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/tree/maze_tree_result.h"

namespace router::gui {

struct BoardCanvas::DensityView {
  routing::DensityMap map;                  // room per cell, refusals and demand added
  routing::HeatMap heat;                    // pressure per cell
  std::vector<routing::ReliefCell> relief;  // one per heat cell
  std::vector<bool> movable;                // one per board footprint: no lock holds it
  bool moves_enabled = false;               // the rules enable nudge, rotate or swap moves
  std::vector<routing::Hotspot> hotspots;   // worst first
  bool has_demand = false;                  // topological demand was added to `map`
  // The pressure field's colour at each grid vertex ((columns + 1) x
  // (rows + 1), row-major), worked out once with the view rather than in
  // every frame that draws it.
  std::vector<std::uint32_t> vertex_colours;
};

// One open connection of the blockers panel.
struct BlockerRow {
  std::string label;
  Bounds box;  // of the connection's two end points
};

struct BoardCanvas::BlockerView {
  std::vector<BlockerRow> open_connections;  // in the diagnosis's order
  std::string most_in_the_way;               // may be empty
};

// "footprints:nets:width:clearance", the two lengths in whole nanometres
// truncated towards zero: 12 footprints and 34 nets under 0.25 mm and
// 0.2 mm give "12:34:250000:200000". It counts parts, so a part moved on
// the board leaves it as it was: callers key on the board's revision too.
[[nodiscard]] std::string InstanceSignature(const Board& board, const app::ProductSettings& settings);

// The key of one density analysis: the instance signature, the cell size,
// the board's airwires and tracks, one digit per routed-layer flag, the
// board's revision, "demand:" when demand is asked for, then the selected
// result's revision and unrouted connections, or "no run".
[[nodiscard]] std::string DensityRequestKey(const Board& board, const app::ProductSettings& settings, bool demand,
                                            std::uint64_t board_revision,
                                            const routing::MazeTreeRouteResult* selected);

// The cell of the density grid: `density_cell_nm` when at least 1, else
// the grid step in nanometres.
[[nodiscard]] std::int64_t DensityCellNanometres(const app::ProductSettings& settings);

// The colour of each grid vertex: the mean pressure of the four cells
// around it (indices held to the grid, so edges and corners repeat their
// cells) through HeatColourFor; none for a heat map without cells.
[[nodiscard]] std::vector<std::uint32_t> PressureVertexColours(const routing::HeatMap& heat);

// The whole analysis of one request, on the thread that runs it.
struct DensityRequest {
  Board board;
  routing::RoutingConfig view_config;
  std::int64_t cell_nm = 0;
  std::set<std::int32_t> poured_nets;
  std::optional<routing::MazeTreeRouteResult> selected;
  routing::RoutingConfig run_config;
  bool demand = false;
  routing::HotspotParameters hotspots;
  routing::HeatParameters heat;
  routing::DensityMapParameters density;
  routing::PlacementRules placement;
};
[[nodiscard]] BoardCanvas::DensityView AnalyseDensity(const DensityRequest& request);

// "revision:segments:vias" of the copper the blockers were asked for.
[[nodiscard]] std::string BlockerKey(std::uint64_t board_revision, const routing::RoutePreview& copper);

// The blockers view of a diagnosis: per open connection "NET: P1 - P2" and
// ", in the way:" with the first three blocking nets, and the board's three
// nets most in the way.
[[nodiscard]] BoardCanvas::BlockerView BlockersOf(const routing::UnroutedDiagnosis& diagnosis);

// The corridor's half-width the blockers diagnosis uses: twice the via
// diameter, at least 1 mm.
[[nodiscard]] std::int64_t BlockerPitchNanometres(const routing::RoutingConfig& config);

}  // namespace router::gui
