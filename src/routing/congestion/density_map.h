#pragma once

// The congestion grid of a board: square cells from the minimum corner of
// the board bounds, holding per copper layer the tightest pad gap that
// covers each cell (room), per cell the wanted connection paths through it
// (demand, from a topological search) and the open connections blocked
// there (refusals, from a diagnosis of a route's open connections); its
// JSON document and its trace event.
//
// Cells are indexed row-major (row x columns + column), row 0 at the
// minimum y. A position falls in column (x - origin_x) / cell_nm and row
// (y - origin_y) / cell_nm, divisions truncating toward zero, each then held
// to the grid: positions off the grid land in its border cells.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "routing/congestion/instance_analysis.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/model/routing_config.h"
#include "routing/topology/topological_result.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

// A cell of a room list that shows no gap.
inline constexpr std::uint32_t kNoGap = 0xFFFFFFFF;

// The largest grid a map holds, in cells and in room entries (cells times
// copper layers): a finer cell or larger bounds is refused with
// "DENSITY_MAP_TOO_LARGE" instead of exhausting memory.
inline constexpr std::uint64_t kMaximumDensityCells = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kMaximumRoomEntries = std::uint64_t{1} << 25;

struct DensityMapParameters {
  std::int64_t cell_nm = 0;    // 0 or less: the configuration's grid step
  std::uint64_t room_cap = 4;  // the most traces a cell counts for on one layer
};

struct DensityMap {
  // One blocking net of one open connection, placed where it blocks.
  struct Refusal {
    std::uint64_t cell = 0;
    std::int32_t net_id = 0;  // of the open connection
    std::string from;         // reference:pad
    std::string to;
    std::int32_t blocking_net = 0;
    std::string blocking_name;
    std::uint64_t conductors = 0;  // of the blocking net across the connection's corridor

    friend bool operator==(const Refusal&, const Refusal&) = default;
  };

  std::int64_t cell_nm = 0;
  std::uint64_t room_cap = 0;
  std::int64_t trace_width_nm = 0;
  std::int64_t clearance_nm = 0;
  std::int64_t origin_x_nm = 0;
  std::int64_t origin_y_nm = 0;
  std::uint64_t columns = 0;  // both 0 when there is no grid
  std::uint64_t rows = 0;
  std::vector<std::string> layers;               // the board's copper layers, board order
  std::vector<PadGap> gaps;                      // gaps taking fewer than room_cap traces
  std::vector<std::vector<std::uint32_t>> room;  // per layer, per cell: position in gaps, or kNoGap
  std::vector<std::uint32_t> demand;             // per cell; empty until AddDemand
  std::uint64_t connections = 0;                 // paths counted by the last AddDemand
  std::vector<std::uint32_t> refusal_counts;     // per cell; empty until AddRefusals
  std::vector<Refusal> refusals;
  std::uint64_t unplaced = 0;  // open connections placed in no cell
  // Empty, or "DENSITY_MAP_TOO_LARGE" with a sentence: the grid asked for
  // was refused and the map has none.
  std::string error_code;
  std::string error;

  // None (null) for a layer or cell out of range and for a cell showing no gap.
  [[nodiscard]] const PadGap* GapAt(std::uint64_t layer, std::uint64_t cell) const;
  [[nodiscard]] std::uint64_t ClosedCells(std::uint64_t layer) const;
  [[nodiscard]] std::uint64_t SingleTraceCells(std::uint64_t layer) const;
  // Closed gaps of which at least one covered cell of their layer shows a
  // closed gap.
  [[nodiscard]] std::uint64_t ClosedGapsShown() const;
  // The room of the cell over all layers: the shown gap's traces, or
  // room_cap where none shows; 0 without room lists.
  [[nodiscard]] std::uint64_t Capacity(std::uint64_t cell) const;
  [[nodiscard]] std::uint64_t Overflow(std::uint64_t cell) const;
  [[nodiscard]] std::uint64_t OverflowCells() const;
  [[nodiscard]] std::uint32_t MaximumDemand() const;
};

// columns x rows, saturating at the largest 64-bit count, so that a grid too
// large to hold compares as too large instead of wrapping.
[[nodiscard]] std::uint64_t GridCellCount(std::uint64_t columns, std::uint64_t rows);

// The room layer: every kept gap projected over the cells its corridor
// covers, each cell showing the gap with the fewest traces (the earlier one
// on a tie). No grid for invalid bounds, a cell below 1 nm or no copper
// layer; a grid over the budget is refused with error_code set.
[[nodiscard]] DensityMap BuildRoom(const Board& board, const RoutingConfig& config,
                                   const DensityMapParameters& parameters);

// Replaces demand and connections: each section of the search (whose
// terminals exist) adds 1 to every cell its path, through the midpoints of
// the partition edges it crosses, touches. The partition must be the one
// the search ran on.
void AddDemand(DensityMap& map, const geometry::RoutingPartition& partition, const TopologicalSearchResult& search);

// Replaces refusal_counts, refusals and unplaced: one record per blocking
// net that has a position, in the diagnosis order.
void AddRefusals(DensityMap& map, const UnroutedDiagnosis& diagnosis);

// The "tamsket-density-map" document, version 1: one line of compact JSON
// and a line feed.
[[nodiscard]] std::string DensityMapJson(const DensityMap& map);

// The density_map_built event.
void EmitDensityMap(const RoutingTraceContext& context, const DensityMap& map);

}  // namespace router::routing
