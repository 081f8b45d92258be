#pragma once

// Routing pressure per density cell: the traces the open connections want
// through a cell against the traces that fit there (1 = full), refusals
// counting extra, blurred over neighbouring cells; and, for the hot cells,
// whether moving a part could open them.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/congestion/density_map.h"
#include "routing/congestion/placement_rules.h"
#include "routing/model/routing_config.h"

namespace router::routing {

// The most room samples (one byte each) one layer of a heat map may take: a
// finer sampling is refused with "HEAT_MAP_TOO_LARGE".
inline constexpr std::uint64_t kMaximumHeatSamples = std::uint64_t{1} << 26;

struct HeatParameters {
  std::int64_t blur_cells = 2;                  // radius of the box blur in cells
  std::int64_t refusal_weight_permille = 2000;  // wanted traces one refusal adds
  std::int64_t samples = 4;                     // room samples along each cell side
  std::int64_t least_room_permille = 500;       // the smallest room a cell counts with
  std::int64_t relief_from_permille = 750;      // the pressure from which callers class cells
};

// Per-cell lists, indexed like the density map's cells.
struct HeatMap {
  std::int64_t origin_x_nm = 0;
  std::int64_t origin_y_nm = 0;
  std::int64_t cell_nm = 0;
  std::uint64_t columns = 0;
  std::uint64_t rows = 0;
  std::vector<double> wanted;           // traces the airwires want through the cell
  std::vector<double> room;             // traces that fit, over the enabled layers
  std::vector<std::uint32_t> refusals;  // the density map's refusal counts
  std::vector<double> heat;             // pressure after the blur
  double maximum = 0;
  std::uint64_t over_full = 0;  // cells whose heat is above 1
  // Empty, or "HEAT_MAP_TOO_LARGE" with a sentence: the lists stay empty.
  std::string error_code;
  std::string error;
};

enum class ReliefClass : std::uint8_t {
  Below = 0,       // heat below the threshold
  Relaxable = 1,   // the tightest gap lies between two parts, at least one not locked
  InsidePart = 2,  // the tightest gap lies between two pads of one part
  BothLocked = 3,  // between two parts that are both locked
  NoGap = 4,       // no gap shown in the cell: crowded by wiring alone
};

inline constexpr std::uint32_t kNoReliefGap = 0xFFFFFFFF;

struct ReliefCell {
  ReliefClass relief_class = ReliefClass::Below;
  std::uint32_t gap = kNoReliefGap;  // position in the density map's gaps

  friend bool operator==(const ReliefCell&, const ReliefCell&) = default;
};

// The airwires of nets in `left_out` want nothing.
[[nodiscard]] HeatMap BuildHeat(const Board& board, const RoutingConfig& config, const DensityMap& map,
                                const std::set<std::int32_t>& left_out, const HeatParameters& parameters);

// One cell per heat cell; cells whose heat reaches the threshold are classed
// by their tightest shown gap. Locks are worked out once, here.
[[nodiscard]] std::vector<ReliefCell> ClassifyRelief(const Board& board, const DensityMap& map, const HeatMap& heat,
                                                     const PlacementRules& rules, double threshold);

}  // namespace router::routing
