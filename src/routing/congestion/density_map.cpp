/*
 * Lays pad gaps, wanted connection paths and blocked connections over one grid of cells, then
 * writes the result as JSON and as a trace event. BuildRoom comes first, because it sets the
 * origin, cell size and grid by which the later steps turn positions into cell indexes. AddDemand
 * and AddRefusals each clear and refill their own lists, so they can run in either order, or again
 * on the same map. Room entries are positions in the gaps list, so that list must keep its order
 * once the room is built. Totals such as overflow are worked out from the lists at each call.
 */
#include "routing/congestion/density_map.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "core/int128.h"
#include "core/json.h"
#include "core/saturating.h"

namespace router::routing {
namespace {

// Stands in for a count too large for 64 bits. It lies above both grid limits, so a saturated size
// is refused like any other oversized one.
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Capacity adds the caller's room_cap once per layer; a sum that wrapped to a small number would
// report overflow in a cell with plenty of room.
std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kU64Max : sum;
}

std::uint64_t CellCount(const DensityMap& map) { return GridCellCount(map.columns, map.rows); }

// The cells of the grid when a layer of per-cell values may be allocated:
// a map made by hand can name any grid, so its size is checked again here.
std::optional<std::uint64_t> AllocatableCells(const DensityMap& map) {
  // A product of columns and rows that overflows arrives here as the largest count, so it is
  // refused too. Zero cells is a valid answer, which callers handle apart from nullopt.
  const std::uint64_t cells = CellCount(map);
  if (cells > kMaximumDensityCells) return std::nullopt;
  return cells;
}

// Takes the grid size as arguments because BuildRoom refuses before storing columns and rows in
// the map. Only the two error fields change; the lists are left to the caller.
void RefuseGrid(DensityMap& map, std::uint64_t columns, std::uint64_t rows) {
  map.error_code = "DENSITY_MAP_TOO_LARGE";
  map.error = fmt::format(
      "a density grid of {} x {} cells on {} copper layers exceeds the limit of {} cells ({} over all layers); "
      "choose a larger cell size",
      columns, rows, map.layers.size(), kMaximumDensityCells, kMaximumRoomEntries);
}

// The cell size must not be 0, which callers check before they get here. With origin 100, cell 50
// and 3 columns, position 180 gives 80 / 50 = 1, position 90 is held to 0 and position 260 gives
// 3, held to 2.
std::uint64_t IndexAlong(std::int64_t position, std::int64_t origin, std::int64_t cell, std::uint64_t count) {
  if (count == 0) return 0;
  // The difference of two 64-bit positions can need 65 bits, so it is taken in 128.
  const Int128 index = (Int128{position} - origin) / cell;
  if (index <= 0) return 0;
  if (index >= static_cast<Int128>(count)) return count - 1;
  return static_cast<std::uint64_t>(index);
}

std::uint64_t ColumnOf(const DensityMap& map, std::int64_t x) {
  return IndexAlong(x, map.origin_x_nm, map.cell_nm, map.columns);
}

std::uint64_t RowOf(const DensityMap& map, std::int64_t y) {
  return IndexAlong(y, map.origin_y_nm, map.cell_nm, map.rows);
}

// On a grid with at least one cell the result is below columns x rows, since both parts are held
// to the grid. AddDemand and AddRefusals index their lists with it unchecked.
std::uint64_t CellOf(const DensityMap& map, Point point) {
  return RowOf(map, point.y) * map.columns + ColumnOf(map, point.x);
}

// The rectangle of cells a gap's corridor covers, ends included.
struct CellSpan {
  std::uint64_t column0 = 0;
  std::uint64_t column1 = 0;
  std::uint64_t row0 = 0;
  std::uint64_t row1 = 0;
};

// Holding corners to the grid means a corridor wholly outside the board still covers border cells,
// never an empty span.
CellSpan CoveredCells(const DensityMap& map, const Bounds& corridor) {
  return {ColumnOf(map, corridor.min_x), ColumnOf(map, corridor.max_x), RowOf(map, corridor.min_y),
          RowOf(map, corridor.max_y)};
}

// A linear search that returns the first match, so if two copper layers shared a name, the gaps of
// both would land on the earlier one.
std::optional<std::size_t> LayerPosition(const DensityMap& map, std::string_view layer) {
  const auto found = std::find(map.layers.begin(), map.layers.end(), layer);
  if (found == map.layers.end()) return std::nullopt;
  return static_cast<std::size_t>(found - map.layers.begin());
}

// Counts cells whose shown gap takes exactly this many traces. A cell showing no gap is not
// counted, whatever the number asked for.
std::uint64_t CellsShowing(const DensityMap& map, std::uint64_t layer, std::uint64_t traces) {
  if (layer >= map.room.size()) return 0;
  // The list and the grid can differ in length in a map filled by hand, so the shorter one bounds
  // the scan.
  const std::uint64_t cells = std::min<std::uint64_t>(CellCount(map), map.room[layer].size());
  std::uint64_t count = 0;
  for (std::uint64_t cell = 0; cell < cells; ++cell) {
    const PadGap* gap = map.GapAt(layer, cell);
    if (gap != nullptr && gap->traces == traces) ++count;
  }
  return count;
}

std::string Decimal(std::uint64_t value) { return std::to_string(value); }

// The index repeats the gap's place in the array, which is the number the room cells refer to.
std::string GapElement(const PadGap& gap, std::uint64_t index) {
  json::ObjectWriter object;
  object.Raw("index", Decimal(index))
      .Text("layer", gap.layer)
      .Integer("gap_nm", gap.gap_nm)
      .Raw("traces", Decimal(gap.traces))
      .Text("first", gap.first_reference + ":" + gap.first_pad_number)
      .Text("second", gap.second_reference + ":" + gap.second_pad_number)
      .Integer("corridor_min_x_nm", gap.corridor.min_x)
      .Integer("corridor_min_y_nm", gap.corridor.min_y)
      .Integer("corridor_max_x_nm", gap.corridor.max_x)
      .Integer("corridor_max_y_nm", gap.corridor.max_y);
  return object.Str();
}

// Each cell is written as a pair, its index and the position of its gap in the gaps array: [12,3]
// means cell 12 shows gap 3.
std::string RoomElement(const DensityMap& map, std::uint64_t layer) {
  std::string cells = "[";
  const std::vector<std::uint32_t>& list = map.room[layer];
  bool first = true;
  for (std::uint64_t cell = 0; cell < list.size(); ++cell) {
    // Skipped cells have the full room_cap, so a reader must take a missing cell as open, not as
    // unknown.
    if (map.GapAt(layer, cell) == nullptr) continue;
    if (!first) cells.push_back(',');
    first = false;
    cells += "[" + Decimal(cell) + "," + Decimal(list[cell]) + "]";
  }
  cells.push_back(']');
  json::ObjectWriter object;
  // The layer number comes from the room lists, which may outnumber the layer names in a map
  // filled by hand; the name is then empty.
  object.Text("layer", layer < map.layers.size() ? map.layers[layer] : std::string())
      .Raw("closed_cells", Decimal(map.ClosedCells(layer)))
      .Raw("single_trace_cells", Decimal(map.SingleTraceCells(layer)))
      .Raw("cells", cells);
  return object.Str();
}

// Each cell is written as index, demand and overflow: [12,7,2] means seven paths want cell 12 and
// two of them do not fit. Cells that no path wants are left out.
std::string DemandObject(const DensityMap& map) {
  std::string cells = "[";
  bool first = true;
  for (std::uint64_t cell = 0; cell < map.demand.size(); ++cell) {
    if (map.demand[cell] == 0) continue;
    if (!first) cells.push_back(',');
    first = false;
    cells += "[" + Decimal(cell) + "," + Decimal(map.demand[cell]) + "," + Decimal(map.Overflow(cell)) + "]";
  }
  cells.push_back(']');
  json::ObjectWriter object;
  object.Raw("connections", Decimal(map.connections))
      .Raw("maximum", Decimal(map.MaximumDemand()))
      .Raw("overflow_cells", Decimal(map.OverflowCells()))
      .Raw("cells", cells);
  return object.Str();
}

std::string RefusalsObject(const DensityMap& map) {
  std::string records = "[";
  for (std::size_t i = 0; i < map.refusals.size(); ++i) {
    const DensityMap::Refusal& refusal = map.refusals[i];
    if (i > 0) records.push_back(',');
    json::ObjectWriter record;
    record.Raw("cell", Decimal(refusal.cell))
        .Integer("net_id", refusal.net_id)
        .Text("from", refusal.from)
        .Text("to", refusal.to)
        .Integer("blocking_net", refusal.blocking_net)
        .Text("blocking_name", refusal.blocking_name)
        .Raw("conductors", Decimal(refusal.conductors));
    records += record.Str();
  }
  records.push_back(']');
  json::ObjectWriter object;
  object.Raw("unplaced", Decimal(map.unplaced)).Raw("records", records);
  return object.Str();
}

}  // namespace

std::uint64_t GridCellCount(std::uint64_t columns, std::uint64_t rows) {
  std::uint64_t cells = 0;
  return __builtin_mul_overflow(columns, rows, &cells) ? kU64Max : cells;
}

// The checks let callers pass any layer or cell, and also cover room entries that point past the
// end of the gaps list. The pointer leads into gaps, so it is valid only until that list changes.
const PadGap* DensityMap::GapAt(std::uint64_t layer, std::uint64_t cell) const {
  if (layer >= room.size() || cell >= room[layer].size()) return nullptr;
  const std::uint32_t gap = room[layer][cell];
  if (gap == kNoGap || gap >= gaps.size()) return nullptr;
  return &gaps[gap];
}

std::uint64_t DensityMap::ClosedCells(std::uint64_t layer) const { return CellsShowing(*this, layer, 0); }

std::uint64_t DensityMap::SingleTraceCells(std::uint64_t layer) const { return CellsShowing(*this, layer, 1); }

std::uint64_t DensityMap::ClosedGapsShown() const {
  std::uint64_t shown = 0;
  // Without a grid the cell size may be 0, which the index division below cannot take.
  if (columns == 0 || rows == 0 || cell_nm < 1) return 0;
  for (const PadGap& gap : gaps) {
    if (gap.traces != 0) continue;
    const std::optional<std::size_t> layer = LayerPosition(*this, gap.layer);
    if (!layer || *layer >= room.size()) continue;
    const CellSpan span = CoveredCells(*this, gap.corridor);
    bool found = false;
    for (std::uint64_t row = span.row0; row <= span.row1 && !found; ++row) {
      for (std::uint64_t column = span.column0; column <= span.column1 && !found; ++column) {
        const PadGap* there = GapAt(*layer, row * columns + column);
        // The gap found here need not be the one being counted. Where two closed gaps overlap, a
        // cell shows only the earlier one, yet both count as shown.
        found = there != nullptr && there->traces == 0;
      }
    }
    if (found) ++shown;
  }
  return shown;
}

// With room_cap 4 and two layers, one showing a gap for 1 trace and the other none, the cell has
// room for 1 + 4 = 5. The cell number is not checked: one off the grid shows no gap and gets
// room_cap on every layer.
std::uint64_t DensityMap::Capacity(std::uint64_t cell) const {
  std::uint64_t capacity = 0;
  for (std::uint64_t layer = 0; layer < room.size(); ++layer) {
    const PadGap* gap = GapAt(layer, cell);
    capacity = SaturatingSum(capacity, gap != nullptr ? gap->traces : room_cap);
  }
  return capacity;
}

std::uint64_t DensityMap::Overflow(std::uint64_t cell) const {
  if (cell >= demand.size()) return 0;
  const std::uint64_t capacity = Capacity(cell);
  // The comparison comes before the unsigned subtraction, which would otherwise wrap when demand
  // is below capacity. Demand 7 against capacity 5 gives 2; demand 3 gives 0.
  return demand[cell] > capacity ? demand[cell] - capacity : 0;
}

std::uint64_t DensityMap::OverflowCells() const {
  std::uint64_t count = 0;
  for (std::uint64_t cell = 0; cell < demand.size(); ++cell) {
    // Without room lists the capacity is 0, so any wanted cell overflows; the first branch gives
    // that answer without computing it.
    if (room.empty() ? demand[cell] != 0 : demand[cell] > Capacity(cell)) ++count;
  }
  return count;
}

std::uint32_t DensityMap::MaximumDemand() const {
  // max_element returns the end iterator for an empty list, which must not be read.
  return demand.empty() ? 0 : *std::max_element(demand.begin(), demand.end());
}

DensityMap BuildRoom(const Board& board, const RoutingConfig& config, const DensityMapParameters& parameters) {
  DensityMap map;
  map.cell_nm = parameters.cell_nm >= 1 ? parameters.cell_nm : config.grid_step;
  map.room_cap = parameters.room_cap;
  map.trace_width_nm = config.trace_width;
  map.clearance_nm = config.clearance;
  for (const Layer& layer : board.layers) {
    if (layer.copper) map.layers.push_back(layer.name);
  }
  // The map returned here has no grid but keeps its parameters and layer names. Columns and rows
  // stay 0 and room stays empty, which later steps take as zero cells.
  if (!board.bounds.valid || map.cell_nm < 1 || map.layers.empty()) return map;

  // Checked before anything is allocated: a 1 nm cell over a real board
  // would otherwise ask for more memory than any machine has.
  const auto count = [&](std::int64_t low, std::int64_t high) {
    // The extra cell gives the maximum edge a place of its own: bounds 0 to 1000 with cell 250
    // make 1000 / 250 + 1 = 5 cells, and position 1000 falls in column 4.
    const Int128 cells = (Int128{high} - low) / map.cell_nm + 1;
    return cells > static_cast<Int128>(kU64Max) ? kU64Max : static_cast<std::uint64_t>(cells);
  };
  const std::uint64_t columns = count(board.bounds.min_x, board.bounds.max_x);
  const std::uint64_t rows = count(board.bounds.min_y, board.bounds.max_y);
  const std::uint64_t cells = GridCellCount(columns, rows);
  // Both limits are inclusive. A grid of 2^22 cells passes with 8 copper layers, which is exactly
  // 2^25 entries, and is refused with 9.
  if (cells > kMaximumDensityCells || GridCellCount(cells, map.layers.size()) > kMaximumRoomEntries) {
    RefuseGrid(map, columns, rows);
    return map;
  }
  map.origin_x_nm = board.bounds.min_x;
  map.origin_y_nm = board.bounds.min_y;
  map.columns = columns;
  map.rows = rows;
  map.room.assign(map.layers.size(), std::vector<std::uint32_t>(cells, kNoGap));

  for (PadGap& gap : FindPadGaps(board, config)) {
    // A gap that takes room_cap traces or more restricts nothing beyond what an empty cell already
    // counts for. With a cap of 4, a gap for 3 traces is kept and one for 4 is dropped.
    if (gap.traces < map.room_cap && gap.corridor.valid) map.gaps.push_back(std::move(gap));
  }
  // A room entry holds a gap's position in 32 bits, all ones meaning none.
  const std::size_t projected = std::min<std::size_t>(map.gaps.size(), kNoGap);
  // Gaps past this count stay in the list but show in no cell, so no stored position can equal
  // kNoGap.
  for (std::size_t n = 0; n < projected; ++n) {
    const PadGap& gap = map.gaps[n];
    const std::optional<std::size_t> layer = LayerPosition(map, gap.layer);
    if (!layer) continue;
    std::vector<std::uint32_t>& list = map.room[*layer];
    const CellSpan span = CoveredCells(map, gap.corridor);
    for (std::uint64_t row = span.row0; row <= span.row1; ++row) {
      for (std::uint64_t column = span.column0; column <= span.column1; ++column) {
        std::uint32_t& shown = list[row * columns + column];
        // The strict comparison keeps the earlier gap on a tie, so the result depends on the order
        // FindPadGaps returns.
        if (shown == kNoGap || gap.traces < map.gaps[shown].traces) shown = static_cast<std::uint32_t>(n);
      }
    }
  }
  return map;
}

void AddDemand(DensityMap& map, const geometry::RoutingPartition& partition, const TopologicalSearchResult& search) {
  // Old demand goes before the size check, so a refused map holds no stale values and its empty
  // list keeps demand out of the JSON and the trace event.
  map.demand.clear();
  map.connections = 0;
  const std::optional<std::uint64_t> cells = AllocatableCells(map);
  if (!cells) {
    RefuseGrid(map, map.columns, map.rows);
    return;
  }
  map.demand.assign(*cells, 0);
  // The size check above does not cover the cell size, which both the index division and the
  // sample spacing need to be positive.
  if (*cells == 0 || map.cell_nm < 1) return;

  constexpr std::uint64_t kNoSection = ~std::uint64_t{0};
  // The last section that counted each cell, so no section counts a cell twice.
  std::vector<std::uint64_t> marked(*cells, kNoSection);
  // Comparing with the section number avoids clearing the marks between sections. It works because
  // each section finishes before the next starts; interleaving them would count cells twice.
  const auto mark = [&](std::uint64_t section, Point point) {
    const std::uint64_t cell = CellOf(map, point);
    if (marked[cell] == section) return;
    marked[cell] = section;
    ++map.demand[cell];
  };
  // Samples at most an eighth of a cell apart.
  const double spacing = static_cast<double>(map.cell_nm) * 0.125;
  std::vector<Point> path;
  for (std::uint64_t i = 0; i < search.sections.size(); ++i) {
    const TopologicalSection& section = search.sections[i];
    // A skipped section adds neither demand nor a connection, but the loop index still moves on,
    // so section numbers stay unique.
    if (section.from_terminal >= search.terminals.size() || section.to_terminal >= search.terminals.size()) continue;
    path.clear();
    path.push_back(search.terminals[section.from_terminal].position);
    for (const geometry::PartitionEdge& edge : section.edges) {
      // An edge with an unknown vertex is left out, and the path then runs straight between its
      // neighbours.
      if (edge.a >= partition.vertices.size() || edge.b >= partition.vertices.size()) continue;
      const Point a = partition.vertices[edge.a];
      const Point b = partition.vertices[edge.b];
      // Halving the difference truncates toward a, so the edge's direction can shift the midpoint
      // by 1 nm: from 10 to 15 gives 12, from 15 to 10 gives 13.
      path.push_back({ClampToInt64(a.x + (Int128{b.x} - a.x) / 2), ClampToInt64(a.y + (Int128{b.y} - a.y) / 2)});
    }
    path.push_back(search.terminals[section.to_terminal].position);
    ++map.connections;
    // The loop below starts each segment after its first point, so the very first point of the
    // path is marked here.
    mark(i, path.front());
    for (std::size_t k = 1; k < path.size(); ++k) {
      const Point p = path[k - 1];
      const Point q = path[k];
      const double dx = static_cast<double>(Int128{q.x} - p.x);
      const double dy = static_cast<double>(Int128{q.y} - p.y);
      // With a 1000 nm cell the spacing is 125, so a 1000 nm segment takes 8 + 1 = 9 samples,
      // about 111 nm apart. The added one also keeps the count above 0 for two equal points, so f
      // never divides by 0.
      const std::uint64_t samples = static_cast<std::uint64_t>(std::ceil(std::hypot(dx, dy) / spacing)) + 1;
      for (std::uint64_t s = 1; s <= samples; ++s) {
        const double f = static_cast<double>(s) / static_cast<double>(samples);
        mark(i, {SaturatingAdd(p.x, std::llround(dx * f)), SaturatingAdd(p.y, std::llround(f * dy))});
      }
    }
  }
}

void AddRefusals(DensityMap& map, const UnroutedDiagnosis& diagnosis) {
  map.refusal_counts.clear();
  map.refusals.clear();
  map.unplaced = 0;
  const std::optional<std::uint64_t> cells = AllocatableCells(map);
  if (!cells) RefuseGrid(map, map.columns, map.rows);
  // Without a usable grid the loop still runs, and every connection is then counted as unplaced.
  const bool placeable = cells && *cells > 0 && map.cell_nm >= 1;
  if (placeable) map.refusal_counts.assign(*cells, 0);
  for (const UnroutedConnection& connection : diagnosis.connections) {
    bool placed = false;
    for (const BlockingNet& blocker : connection.blockers) {
      if (!blocker.refusal_point || !placeable) continue;
      const std::uint64_t cell = CellOf(map, *blocker.refusal_point);
      ++map.refusal_counts[cell];
      // One record per blocker, not per connection: three blockers of which two have a point give
      // two records, and the connection is not unplaced. FindHotspots later refers to these
      // records by position.
      map.refusals.push_back({cell, connection.net_id, connection.from_pad, connection.to_pad, blocker.net_id,
                              blocker.name, blocker.conductors});
      placed = true;
    }
    if (!placed) ++map.unplaced;
  }
}

std::string DensityMapJson(const DensityMap& map) {
  json::ObjectWriter parameters;
  parameters.Integer("cell_nm", map.cell_nm)
      .Raw("room_cap", Decimal(map.room_cap))
      .Integer("trace_width_nm", map.trace_width_nm)
      .Integer("clearance_nm", map.clearance_nm);
  json::ObjectWriter grid;
  grid.Integer("origin_x_nm", map.origin_x_nm)
      .Integer("origin_y_nm", map.origin_y_nm)
      .Raw("columns", Decimal(map.columns))
      .Raw("rows", Decimal(map.rows))
      .Texts("layers", map.layers);
  std::string gaps = "[";
  // Written in list order, since the room cells name gaps by position.
  for (std::uint64_t i = 0; i < map.gaps.size(); ++i) {
    if (i > 0) gaps.push_back(',');
    gaps += GapElement(map.gaps[i], i);
  }
  gaps.push_back(']');
  std::string room = "[";
  for (std::uint64_t layer = 0; layer < map.room.size(); ++layer) {
    if (layer > 0) room.push_back(',');
    room += RoomElement(map, layer);
  }
  room.push_back(']');

  json::ObjectWriter document;
  document.Text("schema", "tamsket-density-map")
      .Integer("version", 1)
      .Raw("parameters", parameters.Str())
      .Raw("grid", grid.Str())
      .Raw("closed_gaps_shown", Decimal(map.ClosedGapsShown()))
      .Raw("gaps", gaps)
      .Raw("room", room);
  // The test is on the list's length, not its values: a search that wanted nothing still writes a
  // demand object with zero totals, while a map that never had demand writes none.
  if (!map.demand.empty()) document.Raw("demand", DemandObject(map));
  if (!map.refusal_counts.empty()) document.Raw("refusals", RefusalsObject(map));
  return document.Str() + "\n";
}

void EmitDensityMap(const RoutingTraceContext& context, const DensityMap& map) {
  context.Emit(TraceEvent::DensityMapBuilt, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Generated;
    std::vector<TraceField>& fields = envelope.fields;
    fields.push_back(TraceNanometres("cell_nm", map.cell_nm));
    fields.push_back(TraceCount("columns", map.columns));
    fields.push_back(TraceCount("rows", map.rows));
    fields.push_back(TraceCount("room_cap", map.room_cap));
    fields.push_back(TraceCount("gaps", map.gaps.size()));
    fields.push_back(TraceCount("closed_gaps_shown", map.ClosedGapsShown()));
    if (!map.demand.empty()) {
      fields.push_back(TraceCount("demand_connections", map.connections));
      fields.push_back(TraceCount("demand_maximum", map.MaximumDemand()));
      fields.push_back(TraceCount("overflow_cells", map.OverflowCells()));
    }
    if (!map.refusal_counts.empty()) {
      fields.push_back(TraceCount("refusals", map.refusals.size()));
      fields.push_back(TraceCount("refusals_unplaced", map.unplaced));
    }
    // The field names repeat for every layer, so a reader must pair each layer name with the two
    // counts after it. Layers without room lists report 0 for both.
    for (std::uint64_t layer = 0; layer < map.layers.size(); ++layer) {
      fields.push_back(TraceText("layer", map.layers[layer]));
      fields.push_back(TraceCount("closed_cells", map.ClosedCells(layer)));
      fields.push_back(TraceCount("single_trace_cells", map.SingleTraceCells(layer)));
    }
  });
}

}  // namespace router::routing
