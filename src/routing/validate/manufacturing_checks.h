#pragma once

// Producibility checks on a board's copper and drilled holes: acute copper
// corners, lands too small for their hole under an IPC-2221A level, and thin
// webs of board material between two holes. Nothing on the board changes.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"

namespace router::routing {

struct ManufacturingProfile {
  char level = 'B';  // 'A', 'B' or 'C'; anything else counts as 'B'
  std::int64_t minimum_annular_ring_nm = 0;
  std::int64_t minimum_hole_web_nm = 0;
};

struct AcuteCorner {
  std::int32_t net = 0;
  std::string net_name;
  std::string layer;
  Point at;
  double angle_degrees = 0.0;
};

struct UndersizedLand {
  std::string label;  // "via", or footprint reference + ":" + pad number
  Point at;
  std::int64_t land_nm = 0;
  std::int64_t drill_nm = 0;
  std::int64_t required_land_nm = 0;
  bool annular_ring_below_minimum = false;
};

struct HoleWeb {
  std::string first_label;
  std::string second_label;
  Point first_at;
  Point second_at;
  std::int64_t web_nm = 0;
};

struct ManufacturingReport {
  std::vector<AcuteCorner> acute_corners;  // by net, layer name, x, y
  std::uint64_t lands_checked = 0;
  std::vector<UndersizedLand> undersized_lands;
  std::uint64_t holes_checked = 0;
  std::vector<HoleWeb> hole_webs;
  std::int64_t smallest_hole_web_nm = 0;  // 0 when no pair of holes was measured
  std::int64_t allowance_nm = 0;
};

[[nodiscard]] ManufacturingReport CheckManufacturing(const Board& board, const ManufacturingProfile& profile);

}  // namespace router::routing
