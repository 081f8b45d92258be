/*
 * Gathers failures of three checks in one report. The corner check stands alone: it files track
 * directions by net, layer and point, then takes the sharpest turn between neighbouring
 * directions. The hole checks form a chain: the allowance goes into the report, the land check
 * reads it there and returns the drilled holes, and the web check sorts those by x and measures
 * near pairs. Coordinates are widened to 128 bits before they are subtracted.
 */
#include "routing/validate/manufacturing_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/board_outline.h"

namespace router::routing {
namespace {

struct Hole {
  std::string label;
  Point at;
  std::int64_t drill_nm = 0;
};

struct Direction {
  Int128 x = 0;
  Int128 y = 0;
};

using CornerKey = std::tuple<std::int32_t, std::string, std::int64_t, std::int64_t>;
using GroupKey = std::pair<std::int32_t, std::string>;

constexpr double kPi = 3.141592653589793;

Direction Towards(Point from, Point to) { return {Int128{to.x} - from.x, Int128{to.y} - from.y}; }

double Length(const Direction& d) { return std::hypot(static_cast<double>(d.x), static_cast<double>(d.y)); }

// Exact cross and dot products need every component below 2^63 in magnitude
// (then each product stays below 2^126 and their sum or difference fits).
// Only coordinates near the 64-bit limits go beyond; those fall back to
// doubles rather than overflow.
bool ExactProductsFit(const Direction& a, const Direction& b) {
  constexpr Int128 kLimit = Int128{1} << 63;
  for (const Int128 v : {a.x, a.y, b.x, b.y}) {
    if (v >= kLimit || v <= -kLimit) return false;
  }
  return true;
}

// The turn from a to b in degrees when it is strictly between 0 and 90
// (cross and dot products both positive); -1 for any wider or reversed turn,
// which can never be the sharp corner looked for.
double TurnDegrees(const Direction& a, const Direction& b) {
  double cross = 0.0;
  double dot = 0.0;
  if (ExactProductsFit(a, b)) {
    const Int128 exact_cross = a.x * b.y - a.y * b.x;
    const Int128 exact_dot = a.x * b.x + a.y * b.y;
    if (exact_cross <= 0 || exact_dot <= 0) return -1.0;
    cross = static_cast<double>(exact_cross);
    dot = static_cast<double>(exact_dot);
  } else {
    const double ax = static_cast<double>(a.x), ay = static_cast<double>(a.y);
    const double bx = static_cast<double>(b.x), by = static_cast<double>(b.y);
    cross = ax * by - ay * bx;
    dot = ax * bx + ay * by;
    if (!(cross > 0.0) || !(dot > 0.0)) return -1.0;
  }
  // The lengths of a and b scale cross and dot alike and so cancel here: (1,0) to (1,1) and (5,0)
  // to (3,3) both give 45.
  return std::atan2(cross, dot) * 180.0 / kPi;
}

// With the directions sorted around the circle, the smallest turn lies between neighbours, so n
// directions need n tests rather than one for every pair. Returns 360 when no turn is strictly
// between 0 and 90 degrees, as for a straight run or a right angle.
double SharpestAngle(std::vector<Direction> directions) {
  std::vector<std::pair<double, Direction>> by_angle;
  by_angle.reserve(directions.size());
  for (const Direction& d : directions) {
    by_angle.emplace_back(std::atan2(static_cast<double>(d.y), static_cast<double>(d.x)), d);
  }
  std::stable_sort(by_angle.begin(), by_angle.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  double sharpest = 360.0;
  for (std::size_t i = 0; i < by_angle.size(); ++i) {
    // The modulo closes the circle: directions at -170 and 170 degrees are 20 apart across the
    // wrap. A lone direction meets itself, which TurnDegrees rejects.
    const double angle = TurnDegrees(by_angle[i].second, by_angle[(i + 1) % by_angle.size()].second);
    if (angle >= 0.0) sharpest = std::min(sharpest, angle);
  }
  return sharpest;
}

bool InVia(const Via& via, Point point) {
  if (via.diameter < 0) return false;
  // 4 (dx^2 + dy^2) <= d^2 holds exactly when dx^2 + dy^2 <= floor(d^2 / 4);
  // components beyond the diameter cannot pass and would overflow the squares.
  const Int128 dx = Int128{point.x} - via.position.x;
  const Int128 dy = Int128{point.y} - via.position.y;
  const Int128 diameter = via.diameter;
  if (dx > diameter || -dx > diameter || dy > diameter || -dy > diameter) return false;
  const UInt128 squared = static_cast<UInt128>(dx * dx) + static_cast<UInt128>(dy * dy);
  return squared <= static_cast<UInt128>(diameter * diameter) / 4;
}

bool PadHasLayer(const Pad& pad, const std::string& layer) {
  return std::any_of(pad.layers.begin(), pad.layers.end(),
                     [&](const std::string& name) { return name == layer || name == "*.Cu"; });
}

// Whether the point lies in a via or pad of the same net, whose copper then covers the corner. A
// via counts whatever the layer; a pad must be on the layer asked for.
bool CornerExempt(const Board& board, std::int32_t net, const std::string& layer, Point point) {
  for (const Via& via : board.vias) {
    if (via.net == net && InVia(via, point)) return true;
  }
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != net || !PadHasLayer(pad, layer)) continue;
      const auto corners = board.PadBoardCorners(footprint, pad);
      if (geometry::PointInOrOnPolygon(point, std::vector<Point>(corners.begin(), corners.end()))) return true;
    }
  }
  return false;
}

std::string NetName(const Board& board, std::int32_t number) {
  std::string name;
  for (const Net& net : board.nets) {
    if (net.number == number) name = net.name;
  }
  return name;
}

// Works in two passes: the first files each track's directions under both its ends, the second
// adds tracks that run through such a point without ending there, so a T is judged as well as a
// bend.
std::vector<AcuteCorner> FindAcuteCorners(const Board& board) {
  std::map<GroupKey, std::vector<const Track*>> groups;
  std::map<CornerKey, std::vector<Direction>> entries;
  for (const Track& track : board.tracks) {
    if (track.net <= 0 || track.start == track.end) continue;
    groups[{track.net, track.layer}].push_back(&track);
    // Both entries are made even when the track is too short to add a direction, so longer tracks
    // passing through the point are still looked at below.
    auto& at_start = entries[{track.net, track.layer, track.start.x, track.start.y}];
    auto& at_end = entries[{track.net, track.layer, track.end.x, track.end.y}];
    const Direction forward = Towards(track.start, track.end);
    // A piece shorter than its own width gives no direction: at width 200000, a stub of 150000 is
    // passed over. Each half of a track met at a T has the same limit.
    if (Length(forward) >= static_cast<double>(track.width)) {
      at_start.push_back(forward);
      at_end.push_back(Towards(track.end, track.start));
    }
  }

  std::vector<AcuteCorner> corners;
  for (auto& [key, directions] : entries) {
    const auto& [net, layer, x, y] = key;
    const Point point{x, y};
    for (const Track* track : groups[{net, layer}]) {
      if (point == track->start || point == track->end) continue;
      if (!PointOnSegment(point, track->start, track->end)) continue;
      const Direction to_start = Towards(point, track->start);
      const Direction to_end = Towards(point, track->end);
      if (Length(to_start) >= static_cast<double>(track->width)) directions.push_back(to_start);
      if (Length(to_end) >= static_cast<double>(track->width)) directions.push_back(to_end);
    }
    if (directions.size() < 2) continue;
    const double angle = SharpestAngle(directions);
    if (!(angle < 90.0)) continue;
    // Comes after the angle test because it walks the board's vias and pads, which only a sharp
    // corner needs.
    if (CornerExempt(board, net, layer, point)) continue;
    corners.push_back({net, NetName(board, net), layer, point, angle});
  }
  return corners;
}

// In nanometres: level B on nine copper layers gives 250000 + 50000 = 300000, while eight layers
// still give 250000.
std::int64_t FabricationAllowance(const Board& board, char level) {
  std::int64_t allowance = level == 'A' ? 400000 : level == 'C' ? 200000 : 250000;
  if (board.CopperLayerCount() > 8) allowance += 50000;
  return allowance;
}

// Appends the land when it fails; sums saturate so extreme drills stay sane.
void CheckLand(const std::string& label, Point at, std::int64_t land, std::int64_t drill,
               const ManufacturingProfile& profile, std::int64_t allowance, ManufacturingReport& report) {
  ++report.lands_checked;
  // A drill of 300000, a minimum ring of 50000 and an allowance of 250000 need a land of 650000. A
  // land of 600000 fails although its ring of 150000 is wide enough, so ring_below stays false.
  const std::int64_t required =
      ClampToInt64(Int128{drill} + Int128{2} * profile.minimum_annular_ring_nm + allowance);
  const bool ring_below = (Int128{land} - drill) / 2 < profile.minimum_annular_ring_nm;
  if (land < required || ring_below) report.undersized_lands.push_back({label, at, land, drill, required, ring_below});
}

// A drilled pad whose type is not thru_hole adds its hole for the web check but has no land
// checked, so holes_checked can exceed lands_checked.
std::vector<Hole> CheckLands(const Board& board, const ManufacturingProfile& profile, ManufacturingReport& report) {
  std::vector<Hole> holes;
  for (const Via& via : board.vias) {
    if (via.drill <= 0) continue;
    CheckLand("via", via.position, via.diameter, via.drill, profile, report.allowance_nm, report);
    holes.push_back({"via", via.position, via.drill});
  }
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.drill <= 0) continue;
      const Point centre = board.PadBoardPosition(footprint, pad);
      std::string label = footprint.reference + ":" + pad.number;
      if (pad.type == "thru_hole") {
        CheckLand(label, centre, std::min(pad.size.x, pad.size.y), pad.drill, profile, report.allowance_nm, report);
      }
      holes.push_back({std::move(label), centre, pad.drill});
    }
  }
  return holes;
}

std::int64_t RoundedWeb(double web) {
  // Beyond these bounds llround has no defined result; webs that far out are
  // only reachable with coordinates near the 64-bit limits.
  constexpr double kLimit = 9.2e18;
  if (web >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (web <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  // llround takes halves away from zero: an odd sum of drills can give 99.5, which becomes 100,
  // and -0.5 becomes -1.
  return static_cast<std::int64_t>(std::llround(web));
}

// A web is the material between two hole edges: centres 1000000 apart with drills of 600000 and
// 400000 leave 500000. Overlapping holes give a negative web.
void CheckHoleWebs(std::vector<Hole> holes, const ManufacturingProfile& profile, ManufacturingReport& report) {
  std::stable_sort(holes.begin(), holes.end(), [](const Hole& a, const Hole& b) {
    return a.at.x != b.at.x ? a.at.x < b.at.x : a.at.y < b.at.y;
  });
  std::int64_t largest_drill = 0;
  for (const Hole& hole : holes) largest_drill = std::max(largest_drill, hole.drill_nm);
  // Half the sum of two drills is at most the largest drill. With a minimum web of 250000 and a
  // largest drill of 1000000, holes 1300000 apart in x keep at least 300000 and cannot fail. The
  // smallest web reported covers just the pairs within this reach in x.
  const Int128 reach = Int128{profile.minimum_hole_web_nm} + largest_drill;
  bool measured = false;
  for (std::size_t i = 0; i + 1 < holes.size(); ++i) {
    const Hole& first = holes[i];
    for (std::size_t j = i + 1; j < holes.size(); ++j) {
      const Hole& second = holes[j];
      // Sorted by x, so no later hole can be nearer than this one in x.
      if (Int128{second.at.x} - first.at.x > reach) break;
      const double distance = Length(Towards(first.at, second.at));
      const double half_drills = static_cast<double>(Int128{first.drill_nm} + second.drill_nm) / 2.0;
      const std::int64_t web = RoundedWeb(distance - half_drills);
      // The flag is needed because the report's value starts at 0, which would beat any positive
      // web.
      if (!measured || web < report.smallest_hole_web_nm) report.smallest_hole_web_nm = web;
      measured = true;
      if (web < profile.minimum_hole_web_nm) {
        report.hole_webs.push_back({first.label, second.label, first.at, second.at, web});
      }
    }
  }
}

}  // namespace

ManufacturingReport CheckManufacturing(const Board& board, const ManufacturingProfile& profile) {
  ManufacturingReport report;
  report.acute_corners = FindAcuteCorners(board);
  // Set before CheckLands, which reads it from the report; the hole count below is likewise taken
  // before the list is moved away.
  report.allowance_nm = FabricationAllowance(board, profile.level);
  std::vector<Hole> holes = CheckLands(board, profile, report);
  report.holes_checked = holes.size();
  CheckHoleWebs(std::move(holes), profile, report);
  return report;
}

}  // namespace router::routing
