/*
 * Plans and draws short stubs that lead the pads of grid-array packages out past the edge of the
 * array, so routing can continue from free grid points. For each package, PackageOf measures the
 * pad lattice, PlanStubs books lanes from the outermost ring inwards, and DrawStubs turns the
 * plans into tracks, trying another side or layer when a planned one fails. Planning tests lane
 * counts and board geometry, while drawing tests again because each drawn stub joins the working
 * board. That board and the set of taken exits persist from package to package, whereas lane
 * bookings and planned ends belong to one package. Balls that cannot get out are reported as
 * refusals in the result.
 */
#include "routing/escape/grid_array_escape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "core/saturating.h"
#include "routing/escape/fanout_workspace.h"
#include "routing/escape/grid_array_fanout.h"
#include "routing/escape/nanometre_rounding.h"
#include "routing/escape/package_rules.h"
#include "routing/escape/planar_distance.h"
#include "routing/legality/conductor_legality.h"
#include "routing/model/package_shape.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

// Used when the configured grid step is below 1, so SnapToGrid always divides by a positive
// number.
constexpr std::int64_t kDefaultGridNm = 250000;

// Sides are named in the footprint's own frame, with east along +x and south along +y. On a
// rotated footprint they differ from the board's directions.
enum Side : std::int32_t { kEast = 0, kWest = 1, kSouth = 2, kNorth = 3 };

const char* SideName(std::int32_t side) {
  switch (side) {
    case kEast:
      return "east";
    case kWest:
      return "west";
    case kSouth:
      return "south";
    default:
      return "north";
  }
}

// One surface pad placed on the package's lattice. Ring 0 is the outermost. A fanout via with both
// offsets zero sits in the pad itself; offsets of 1 or -1 put it half a pitch away diagonally.
struct Ball {
  std::uint64_t pad = 0;
  std::uint64_t column = 0;
  std::uint64_t row = 0;
  std::uint64_t ring = 0;
  std::int32_t net = 0;
  bool has_fanout_via = false;
  std::int32_t via_dx = 0;  // half pitches, footprint frame
  std::int32_t via_dy = 0;
};

// The choice of layer and side for one ball. It stays valid only while the package's ball list
// keeps its order.
struct Plan {
  std::size_t ball = 0;  // index into the package's balls
  RoutingLayer layer = 0;
  std::int32_t side = kEast;
};

using LaneCell = std::tuple<RoutingLayer, std::int64_t, std::int64_t>;
using Exit = std::tuple<RoutingLayer, std::int64_t, std::int64_t>;

struct Vector2 {
  double x = 0;
  double y = 0;
};

// Where a planned stub will leave the array. Stubs drawn earlier must keep their leads away from
// this point, since the working board does not hold the planned stub yet.
struct PlannedEnd {
  std::size_t ball = 0;
  RoutingLayer layer = 0;
  Point end;
};

Point Moved(Point from, double x, double y) {
  return {SaturatingAdd(from.x, RoundedNm(x)), SaturatingAdd(from.y, RoundedNm(y))};
}

// Grid lines are counted from the board's zero, not from the package. With a grid of 250000, the
// value 620000 is 2.48 steps and snaps to 500000. The product is formed in 128 bits and clamped,
// so it cannot wrap.
std::int64_t SnapToGrid(std::int64_t value, std::int64_t grid) {
  const Int128 index = RoundedNm(static_cast<long double>(value) / static_cast<long double>(grid));
  return ClampToInt64(index * grid);
}

// Everything of one package that the planning and drawing passes share.
struct Package {
  const Footprint* footprint = nullptr;
  std::int64_t pitch = 0;
  // Integer half, so an odd pitch loses its last half nanometre.
  std::int64_t half = 0;  // e
  std::int64_t x_min = 0;
  std::int64_t x_max = 0;
  std::int64_t y_min = 0;
  std::int64_t y_max = 0;
  std::uint64_t last_column = 0;
  std::uint64_t last_row = 0;
  // The largest of the pads' shorter sides, which is what narrows a gap on the mount layer.
  std::int64_t largest_pad = 0;
  // Starts at the configured via diameter and grows if a net on this package has a larger one.
  std::int64_t largest_via = 0;
  RoutingLayer mount = 0;
  // Every enabled routing layer except the mount layer, in stackup order, which is also the order
  // in which they are tried.
  std::vector<RoutingLayer> inner_layers;
  const AreaRule* area = nullptr;
  // How many traces may share one gap: between pads on the mount layer, between vias on the other
  // layers.
  std::uint64_t mount_lanes = 0;
  std::uint64_t inner_lanes = 0;
  // Sorted by ring, then by pad index. Plans and planned ends refer to balls by position here.
  std::vector<Ball> balls;
  Vector2 x_unit;  // the footprint's +x in board coordinates
  Vector2 y_unit;

  // Copper-free width between two neighbours. With a pitch of 800000, pads of 400000 leave 400000
  // on the mount layer and vias of 600000 leave 200000 elsewhere. Neighbours wider than the pitch
  // give a negative gap, into which no net fits.
  std::int64_t LaneGap(RoutingLayer layer) const {
    return ClampToInt64(Int128{pitch} - (layer == mount ? largest_pad : largest_via));
  }
  std::uint64_t Capacity(RoutingLayer layer) const { return layer == mount ? mount_lanes : inner_lanes; }

  // Unit vector in board coordinates pointing out of the array through the given side, so it
  // follows the footprint's rotation.
  Vector2 Outward(std::int32_t side) const {
    switch (side) {
      case kEast:
        return x_unit;
      case kWest:
        return {-x_unit.x, -x_unit.y};
      case kSouth:
        return y_unit;
      default:
        return {-y_unit.x, -y_unit.y};
    }
  }

  // The sides a ball may leave by, nearest edge first.
  std::vector<std::int32_t> SideOrder(const Ball& ball) const {
    // Along each axis only the nearer side is offered, and both are offered on a tie. In a 10 by
    // 10 array, column 2 and row 4 give west at 2 and north at 4, so the order is west, then
    // north.
    const std::uint64_t east = last_column - ball.column;
    const std::uint64_t west = ball.column;
    const std::uint64_t south = last_row - ball.row;
    const std::uint64_t north = ball.row;
    std::vector<std::pair<std::uint64_t, std::int32_t>> sides;
    if (west < east) {
      sides.emplace_back(west, kWest);
    } else if (east < west) {
      sides.emplace_back(east, kEast);
    } else {
      sides.emplace_back(east, kEast);
      sides.emplace_back(west, kWest);
    }
    if (north < south) {
      sides.emplace_back(north, kNorth);
    } else if (south < north) {
      sides.emplace_back(south, kSouth);
    } else {
      sides.emplace_back(south, kSouth);
      sides.emplace_back(north, kNorth);
    }
    // Stability matters on equal distances: the east or west side then stays ahead of the north or
    // south one, which keeps the plan repeatable.
    std::stable_sort(sides.begin(), sides.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::int32_t> order;
    for (const auto& side : sides) order.push_back(side.second);
    return order;
  }

  // The lane cells the stub passes, from the ball outwards: along the gap on
  // the +y side of its start for east and west, on the +x side otherwise.
  std::vector<LaneCell> LaneCells(const Ball& ball, std::int32_t side, RoutingLayer layer) const {
    // Cells are counted in half pitches, so a ball's column c sits at 2c and a diagonal via at an
    // odd number. Column 3 with a via offset of 1 starts at 7; leaving east in a 10-column array
    // it passes cells 8 to 18 in line j + 1. PreviewStub draws in that same line, so the two must
    // change together.
    const std::int64_t i = 2 * static_cast<std::int64_t>(ball.column) + ball.via_dx;
    const std::int64_t j = 2 * static_cast<std::int64_t>(ball.row) + ball.via_dy;
    const std::int64_t x_last = 2 * static_cast<std::int64_t>(last_column);
    const std::int64_t y_last = 2 * static_cast<std::int64_t>(last_row);
    std::vector<LaneCell> cells;
    switch (side) {
      case kEast:
        for (std::int64_t x = i + 1; x <= x_last; ++x) cells.emplace_back(layer, x, j + 1);
        break;
      case kWest:
        for (std::int64_t x = i - 1; x >= 0; --x) cells.emplace_back(layer, x, j + 1);
        break;
      case kSouth:
        for (std::int64_t y = j + 1; y <= y_last; ++y) cells.emplace_back(layer, i + 1, y);
        break;
      default:
        for (std::int64_t y = j - 1; y >= 0; --y) cells.emplace_back(layer, i + 1, y);
        break;
    }
    return cells;
  }
};

// Working state for one run over the board. It holds references to the board and configuration, so
// both must outlive it.
struct Escape {
  const Board& board;
  const RoutingConfig& config;
  std::int64_t grid = kDefaultGridNm;
  std::map<std::int32_t, std::uint64_t> pad_counts;
  std::set<std::int32_t> poured;
  WorkingBoard working;
  // Final points of drawn stubs by layer, kept across packages so that no two stubs end on the
  // same grid point of a layer.
  std::set<Exit> taken_exits;
  GridArrayEscapeResult result;

  // Per package.
  std::map<LaneCell, std::uint64_t> lane_use;
  std::vector<PlannedEnd> planned_ends;

  const NetRule& RuleOf(std::int32_t net) const { return config.RuleFor(net); }

  // A net rule's width counts only for a real net and when positive; otherwise the general trace
  // width applies.
  std::int64_t NetWidth(std::int32_t net) const {
    const NetRule& rule = RuleOf(net);
    return net > 0 && rule.width > 0 ? rule.width : config.trace_width;
  }
  // An area rule's minimum can narrow a track but never widen it. A 200000 net under a minimum of
  // 100000 escapes at 100000, while an 80000 net stays at 80000.
  std::int64_t EscapeWidth(const Package& package, std::int32_t net) const {
    const std::int64_t width = NetWidth(net);
    if (package.area && package.area->track_width_min) return std::min(width, *package.area->track_width_min);
    return width;
  }
  std::int64_t NetClearance(std::int32_t net) const {
    const NetRule& rule = RuleOf(net);
    return net > 0 && rule.clearance >= 1 ? rule.clearance : config.clearance;
  }
  // The reach is measured from the centre line, half the track's width plus the clearance. Any
  // angle is accepted because stubs start with a diagonal and footprints may be rotated.
  bool SegmentLegal(const RouteSegment& segment, std::int64_t reach) const {
    return ClassifyRoutingSegment(working.geometry, segment.start, segment.end, segment.layer, segment.net, reach,
                                  AnglePolicy::AnyAngle)
        .Legal();
  }

  // A single full cell blocks the whole path. An empty path counts as free, and a capacity of zero
  // blocks every path that has a cell.
  bool LanesFree(const Package& package, RoutingLayer layer, const std::vector<LaneCell>& cells) const {
    const std::uint64_t capacity = package.Capacity(layer);
    return std::all_of(cells.begin(), cells.end(), [&](const LaneCell& cell) {
      const auto use = lane_use.find(cell);
      return (use == lane_use.end() ? 0 : use->second) < capacity;
    });
  }
  // Adds one user to every cell. Release must be given the same cells to undo it.
  void Book(const std::vector<LaneCell>& cells) {
    for (const LaneCell& cell : cells) ++lane_use[cell];
  }
  // The check for a positive count keeps the unsigned number from wrapping below zero.
  void Release(const std::vector<LaneCell>& cells) {
    for (const LaneCell& cell : cells) {
      auto use = lane_use.find(cell);
      if (use != lane_use.end() && use->second > 0) --use->second;
    }
  }

  // The planned stub: one or two segments ending half a pitch beyond the
  // outermost balls.
  std::vector<RouteSegment> PreviewStub(const Package& package, const Ball& ball, RoutingLayer layer,
                                        std::int32_t side) const {
    // Builds the stub in the footprint's frame and converts each point to the board, so rotation
    // is applied in one place. An outermost ball goes straight out. A deeper one first steps
    // diagonally by half a pitch into the gap, then runs along it. With a pitch of 800000, a ball
    // at (0, 0) and x_max at 1600000, east gives (400000, 400000), then (2000000, 400000).
    const Footprint& footprint = *package.footprint;
    const Pad& pad = footprint.pads[ball.pad];
    const std::int64_t e = package.half;
    const std::int64_t x = SaturatingAdd(pad.position.x, ball.via_dx * e);
    const std::int64_t y = SaturatingAdd(pad.position.y, ball.via_dy * e);
    // The stub starts at the dogbone via if there is one, otherwise at the pad centre, which also
    // serves a via in the pad.
    const Point start = ball.via_dx != 0 || ball.via_dy != 0 ? board.FootprintBoardPosition(footprint, {x, y})
                                                             : board.PadBoardPosition(footprint, pad);
    std::vector<Point> local;
    if (ball.ring == 0) {
      switch (side) {
        case kEast:
          local = {{SaturatingAdd(package.x_max, e), y}};
          break;
        case kWest:
          local = {{SaturatingAdd(package.x_min, -e), y}};
          break;
        case kSouth:
          local = {{x, SaturatingAdd(package.y_max, e)}};
          break;
        default:
          local = {{x, SaturatingAdd(package.y_min, -e)}};
          break;
      }
    } else {
      const std::int64_t xe = SaturatingAdd(x, e);
      const std::int64_t ye = SaturatingAdd(y, e);
      switch (side) {
        case kEast:
          local = {{xe, ye}, {SaturatingAdd(package.x_max, e), ye}};
          break;
        case kWest:
          local = {{SaturatingAdd(x, -e), ye}, {SaturatingAdd(package.x_min, -e), ye}};
          break;
        case kSouth:
          local = {{xe, ye}, {xe, SaturatingAdd(package.y_max, e)}};
          break;
        default:
          local = {{xe, SaturatingAdd(y, -e)}, {xe, SaturatingAdd(package.y_min, -e)}};
          break;
      }
    }
    std::vector<RouteSegment> segments;
    Point from = start;
    const std::int64_t width = EscapeWidth(package, ball.net);
    for (const Point point : local) {
      const Point to = board.FootprintBoardPosition(footprint, point);
      segments.push_back(RouteSegment{from, to, layer, width, ball.net});
      from = to;
    }
    return segments;
  }

  std::string BoardNetName(std::int32_t net) const {
    for (const Net& candidate : board.nets) {
      if (candidate.number == net) return candidate.name;
    }
    return {};
  }
  bool BoardHasNet(std::int32_t net) const {
    return std::any_of(board.nets.begin(), board.nets.end(), [net](const Net& n) { return n.number == net; });
  }

  // The stub extended to a free grid point beyond the array edge, or none
  // with `reason` filled in.
  std::optional<std::vector<RouteSegment>> RealiseStub(const Package& package, std::size_t ball_index,
                                                       RoutingLayer layer, std::int32_t side,
                                                       std::string& reason) const {
    // Extends the planned stub from the array edge to a free grid point. Nothing is booked or
    // drawn here, so a failed attempt needs no undoing.
    const Ball& ball = package.balls[ball_index];
    const std::vector<RouteSegment> preview = PreviewStub(package, ball, layer, side);
    const Point end = preview.back().end;
    const std::int64_t escape_width = EscapeWidth(package, ball.net);
    const std::int64_t net_width = NetWidth(ball.net);
    // Near the array the escape width and general clearance apply; outside it, the net's own width
    // and clearance do.
    const std::int64_t inner_reach = SaturatingAdd(escape_width / 2, config.clearance);
    const std::int64_t outer_reach = SaturatingAdd(net_width / 2, NetClearance(ball.net));
    // A net wider than the gap leaves at its escape width and only widens in an extra segment
    // beyond the array.
    const bool fits = net_width <= package.LaneGap(layer);
    const Vector2 d = package.Outward(side);
    const double g = static_cast<double>(grid);

    // Searches straight ahead first, then one to three grid steps to either side. Each line
    // advances in half steps up to 20 grid steps, or 5 mm on a 250000 grid. The first candidate to
    // pass is taken, so this order decides which exit is preferred.
    for (const int k : {0, 1, -1, 2, -2, 3, -3}) {
      for (int t = 1; t <= 40; ++t) {
        const double along = t * g * 0.5;
        const double across = k * g;
        // The vector (-d.y, d.x) is the outward direction turned a quarter, which makes `across` a
        // sideways shift.
        const Point raw = Moved(end, along * d.x + across * -d.y, along * d.y + across * d.x);
        const Point candidate{SnapToGrid(raw.x, grid), SnapToGrid(raw.y, grid)};
        const double ahead = (static_cast<double>(candidate.x) - static_cast<double>(end.x)) * d.x +
                             (static_cast<double>(candidate.y) - static_cast<double>(end.y)) * d.y;
        // Snapping can pull a candidate level with the stub's end or behind it, and such a point
        // would lead back towards the array.
        if (!(ahead > 0) || taken_exits.contains({layer, candidate.x, candidate.y})) continue;
        // The working board cannot show stubs still to be drawn, so the lead is kept clear of
        // their planned ends. The distance is the other track's half width plus this one's reach:
        // two 100000 tracks with a clearance of 100000 need 200000 between centre lines.
        const bool crowds = std::any_of(planned_ends.begin(), planned_ends.end(), [&](const PlannedEnd& other) {
          if (other.ball == ball_index || other.layer != layer) return false;
          const double keep = static_cast<double>(EscapeWidth(package, package.balls[other.ball].net) / 2) +
                              static_cast<double>(inner_reach);
          return PointToSegmentDistance(other.end, end, candidate) < keep;
        });
        if (crowds) continue;
        const RouteSegment lead{end, candidate, layer, escape_width, ball.net};
        if (!SegmentLegal(lead, inner_reach)) continue;

        std::vector<RouteSegment> stub = preview;
        stub.push_back(lead);
        if (!fits) {
          // One more grid step outwards at full width. When the sides lie along the board's axes
          // this lands on another grid point, which then becomes the exit in place of the
          // candidate.
          const Point full_end = Moved(candidate, g * d.x, g * d.y);
          if (taken_exits.contains({layer, full_end.x, full_end.y})) continue;
          const RouteSegment tail{candidate, full_end, layer, net_width, ball.net};
          if (!SegmentLegal(tail, outer_reach)) continue;
          stub.push_back(tail);
        }
        // The planned part is tested again because stubs drawn since planning may now block it.
        // Segments at the full net width are held to the net's clearance. A failure ends the
        // search with the verdict as the reason, and no further candidate is tried.
        for (const RouteSegment& segment : stub) {
          const ConductorVerdict verdict =
              ClassifyRoutingSegment(working.geometry, segment.start, segment.end, segment.layer, segment.net,
                                     segment.width == net_width ? outer_reach : inner_reach, AnglePolicy::AnyAngle);
          if (verdict.Legal()) continue;
          reason = std::string(verdict.Code());
          if (!verdict.source.empty()) {
            reason += " (" + std::string(verdict.source);
            // The net's name is added only if the board knows the number.
            if (BoardHasNet(verdict.net)) reason += " of " + BoardNetName(verdict.net);
            reason += ")";
          }
          return std::nullopt;
        }
        return stub;
      }
    }
    // Reached when no candidate passed the tests for room, taken points and legal leads, so there
    // is no single obstacle to name.
    reason =
        fits ? "no free grid point beyond the array edge" : "no grid point beyond the array edge where its width fits";
    return std::nullopt;
  }

  // Measures the lattice and lane capacities from the surface pads. It yields nothing only when
  // the mount layer is not in the stackup. The shape's pitch must be positive, as it is a divisor
  // below; EscapeGridArrays checks that.
  std::optional<Package> PackageOf(const Footprint& footprint, const PackageShape& shape) {
    Package package;
    package.footprint = &footprint;
    package.pitch = shape.pitch;
    package.half = shape.pitch / 2;
    const std::optional<RoutingLayer> mount = config.stackup.Find(footprint.layer);
    if (!mount) {
      result.refusals.push_back(footprint.reference + ": mount layer " + footprint.layer + " is not routable");
      return std::nullopt;
    }
    package.mount = *mount;
    package.area = AreaRuleCovering(board, config, footprint);
    package.largest_via = config.via_diameter;
    // The first surface pad sets the bounds, so a lattice lying entirely away from the footprint's
    // origin is not stretched to include zero.
    bool any = false;
    for (const Pad& pad : footprint.pads) {
      if (pad.type != "smd") continue;
      if (!any) {
        package.x_min = package.x_max = pad.position.x;
        package.y_min = package.y_max = pad.position.y;
        any = true;
      }
      package.x_min = std::min(package.x_min, pad.position.x);
      package.x_max = std::max(package.x_max, pad.position.x);
      package.y_min = std::min(package.y_min, pad.position.y);
      package.y_max = std::max(package.y_max, pad.position.y);
      package.largest_pad = std::max(package.largest_pad, std::min(pad.size.x, pad.size.y));
      // A large via on one net narrows the lanes for the whole package, since lane capacity is a
      // single number for all gaps.
      if (pad.net > 0 && RuleOf(pad.net).via_diameter > 0) {
        package.largest_via = std::max(package.largest_via, RuleOf(pad.net).via_diameter);
      }
    }
    // An area rule covering the footprint replaces the general clearance when lanes are counted.
    const std::int64_t clearance =
        package.area && package.area->clearance ? *package.area->clearance : config.clearance;
    std::int64_t width = config.trace_width;
    if (package.area && package.area->track_width_min) width = std::min(width, *package.area->track_width_min);
    package.mount_lanes = static_cast<std::uint64_t>(
        TracesThroughGap(ClampToInt64(Int128{package.pitch} - package.largest_pad), width, clearance));
    package.inner_lanes = static_cast<std::uint64_t>(
        TracesThroughGap(ClampToInt64(Int128{package.pitch} - package.largest_via), width, clearance));
    // These three fields are overwritten for each package, so the result ends up with the values
    // of the last one measured.
    result.track_width = width;
    result.clearance = clearance;
    result.traces_per_lane = package.inner_lanes;
    // Without surface pads there are no bounds to measure. EscapePackage then refuses the package,
    // because its one cell exceeds four times zero balls.
    if (!any) return package;

    // Adding half a pitch before dividing rounds to the nearest column or row. A span of 7150000
    // at a pitch of 800000 gives 7550000 / 800000, so the last column is 9, although plain
    // division would give 8.
    const Int128 e = package.half;
    package.last_column = static_cast<std::uint64_t>((Int128{package.x_max} - package.x_min + e) / package.pitch);
    package.last_row = static_cast<std::uint64_t>((Int128{package.y_max} - package.y_min + e) / package.pitch);
    for (std::uint64_t index = 0; index < config.stackup.Count(); ++index) {
      const RoutingLayer layer = MakeRoutingLayer(index);
      if (layer != package.mount && config.stackup.Enabled(layer)) package.inner_layers.push_back(layer);
    }
    // The axes are found by mapping points 1 mm from the origin through the board transform, which
    // carries over the footprint's placement. The long baseline keeps rounding to whole nanometres
    // negligible in the unit vectors.
    const Point origin = board.FootprintBoardPosition(footprint, {0, 0});
    const Point x_end = board.FootprintBoardPosition(footprint, {1000000, 0});
    const Point y_end = board.FootprintBoardPosition(footprint, {0, 1000000});
    package.x_unit = {(static_cast<double>(x_end.x) - static_cast<double>(origin.x)) / 1e6,
                      (static_cast<double>(x_end.y) - static_cast<double>(origin.y)) / 1e6};
    package.y_unit = {(static_cast<double>(y_end.x) - static_cast<double>(origin.x)) / 1e6,
                      (static_cast<double>(y_end.y) - static_cast<double>(origin.y)) / 1e6};
    package.balls = BallsOf(package);
    return package;
  }

  // A via of `net` on the input board exactly at the point.
  bool ViaAt(Point at, std::int32_t net) const {
    return std::any_of(board.vias.begin(), board.vias.end(),
                       [&](const Via& via) { return via.net == net && via.position == at; });
  }

  // A dogbone: a track of the net on the mount layer from the ball to the
  // via, whichever way round.
  bool DogboneTo(const Footprint& footprint, std::int32_t net, Point ball, Point via) const {
    // Ends must match to the nanometre, and both the track and a via of the same net must exist
    // for the dogbone to count.
    const bool track = std::any_of(board.tracks.begin(), board.tracks.end(), [&](const Track& t) {
      return t.net == net && t.layer == footprint.layer &&
             ((t.start == ball && t.end == via) || (t.start == via && t.end == ball));
    });
    return track && ViaAt(via, net);
  }

  // Places each surface pad on the lattice and finds the via, if any, from which it can leave on
  // another layer.
  std::vector<Ball> BallsOf(const Package& package) const {
    const Footprint& footprint = *package.footprint;
    const Int128 e = package.half;
    std::vector<Ball> balls;
    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      const Pad& pad = footprint.pads[p];
      if (pad.type != "smd") continue;
      Ball ball;
      ball.pad = p;
      ball.net = pad.net;
      const Point centre = board.PadBoardPosition(footprint, pad);
      // A via in the pad is looked for first and leaves both offsets at zero, so the stub starts
      // at the pad centre.
      if (ViaAt(centre, pad.net)) {
        ball.has_fanout_via = true;
      } else if (pad.net >= 1) {
        // The four diagonal gaps around the ball are tried in a fixed order and the first dogbone
        // found wins. Pads without a net are left out.
        for (const auto& [dx, dy] : {std::pair{-1, -1}, std::pair{1, -1}, std::pair{-1, 1}, std::pair{1, 1}}) {
          const Point local{SaturatingAdd(pad.position.x, dx * package.half),
                            SaturatingAdd(pad.position.y, dy * package.half)};
          if (!DogboneTo(footprint, pad.net, centre, board.FootprintBoardPosition(footprint, local))) continue;
          ball.has_fanout_via = true;
          ball.via_dx = dx;
          ball.via_dy = dy;
          break;
        }
      }
      ball.column = static_cast<std::uint64_t>((Int128{pad.position.x} - package.x_min + e) / package.pitch);
      ball.row = static_cast<std::uint64_t>((Int128{pad.position.y} - package.y_min + e) / package.pitch);
      // Distance to the nearest edge in lattice steps. Column 2 and row 4 in a 10 by 10 array give
      // min(2, 4, 7, 5) = 2.
      ball.ring = std::min({ball.column, ball.row, package.last_column - ball.column, package.last_row - ball.row});
      balls.push_back(ball);
    }
    // Outer rings come first and so get first call on the lanes. The pad index breaks ties, so
    // equal input gives equal plans.
    std::sort(balls.begin(), balls.end(),
              [](const Ball& a, const Ball& b) { return std::tie(a.ring, a.pad) < std::tie(b.ring, b.pad); });
    return balls;
  }

  std::string Label(const Package& package, const Ball& ball) const {
    return PadNetLabel(*package.footprint, package.footprint->pads[ball.pad]);
  }

  // A ball with a fanout via leaves on the other layers only, and one without it has just the
  // mount layer.
  std::vector<RoutingLayer> CandidateLayers(const Package& package, const Ball& ball) const {
    if (ball.has_fanout_via) return package.inner_layers;
    return {package.mount};
  }

  // Tallies for one ring, covering only balls that need an escape. Each of those ends up either
  // planned on a layer or without a lane.
  struct RingCount {
    std::uint64_t balls = 0;
    std::uint64_t without_lane = 0;
    std::map<std::string, std::uint64_t> planned;  // by layer name
  };

  // Chooses a layer and side for each ball in ring order. Nothing is drawn yet, so at this stage
  // the lane counts are what share the gaps among the package's own stubs.
  std::vector<Plan> PlanStubs(const Package& package, std::map<std::uint64_t, RingCount>& rings) {
    std::vector<Plan> plans;
    for (std::size_t b = 0; b < package.balls.size(); ++b) {
      const Ball& ball = package.balls[b];
      // No stub is needed for a pad without a net, for a net with fewer than two pads, or for a
      // net that is poured.
      if (ball.net < 1 || PadCountOf(pad_counts, ball.net) < 2 || poured.contains(ball.net)) {
        ++result.balls_needing_none;
        continue;
      }
      RingCount& ring = rings[ball.ring];
      ++ring.balls;
      // On the mount layer a ring can be no deeper than the number of traces per gap. With one
      // lane, rings 0 and 1 are tried and ring 2 is refused.
      if (!ball.has_fanout_via && ball.ring > package.mount_lanes) {
        result.refusals.push_back(Label(package, ball) + ": ring " + std::to_string(ball.ring) +
                                  " has no fanout via and cannot escape on the mount layer");
        ++ring.without_lane;
        continue;
      }
      const std::optional<Plan> plan = PlanBall(package, b);
      if (!plan) {
        result.refusals.push_back(Label(package, ball) + ": ring " + std::to_string(ball.ring) +
                                  " has no lane left on any layer");
        ++ring.without_lane;
        continue;
      }
      ++ring.planned[std::string(config.stackup.Name(plan->layer))];
      plans.push_back(*plan);
    }
    return plans;
  }

  // Takes the first layer and side that is both free and legal, and books its lanes before
  // returning. The caller must therefore draw the plan or release those cells.
  std::optional<Plan> PlanBall(const Package& package, std::size_t b) {
    const Ball& ball = package.balls[b];
    const std::int64_t reach = SaturatingAdd(config.clearance, EscapeWidth(package, ball.net) / 2);
    for (const RoutingLayer layer : CandidateLayers(package, ball)) {
      for (const std::int32_t side : package.SideOrder(ball)) {
        const std::vector<LaneCell> cells = package.LaneCells(ball, side, layer);
        // Outermost balls run straight out without entering a gap, so they neither need nor book
        // lanes.
        if (ball.ring > 0 && !LanesFree(package, layer, cells)) continue;
        const std::vector<RouteSegment> stub = PreviewStub(package, ball, layer, side);
        if (!std::all_of(stub.begin(), stub.end(), [&](const RouteSegment& s) { return SegmentLegal(s, reach); })) {
          // Counts rejected combinations of layer and side, not balls: one ball can add several
          // here and still be planned.
          ++result.lanes_closed;
          continue;
        }
        if (ball.ring > 0) Book(cells);
        return Plan{b, layer, side};
      }
    }
    return std::nullopt;
  }

  // Writes one line per ring, outermost first, such as "U1 ring 2: 20 ball(s): 18 on In1 2 without
  // a lane". The figures are those of planning, so stubs refused later while drawing still count
  // as planned.
  void AddCapacityNotes(const Package& package, const std::map<std::uint64_t, RingCount>& rings) {
    for (const auto& [ring, count] : rings) {
      std::string note = package.footprint->reference + " ring " + std::to_string(ring) + ": " +
                         std::to_string(count.balls) + " ball(s):";
      for (const auto& [layer, planned] : count.planned) note += " " + std::to_string(planned) + " on " + layer;
      if (count.without_lane > 0) note += " " + std::to_string(count.without_lane) + " without a lane";
      result.capacity_notes.push_back(std::move(note));
    }
  }

  // Commits a stub to the preview, the working board and the counters. It expects segments that
  // RealiseStub has accepted and at least one of them.
  void Draw(const Package& package, const Plan& plan, std::vector<RouteSegment> segments) {
    const Ball& ball = package.balls[plan.ball];
    const Footprint& footprint = *package.footprint;
    const Pad& pad = footprint.pads[ball.pad];
    const Point exit = segments.back().end;
    taken_exits.emplace(plan.layer, exit.x, exit.y);
    // Once drawn, the stub is guarded by the working board's geometry, so its planned end is no
    // longer needed.
    std::erase_if(planned_ends, [&](const PlannedEnd& end) { return end.ball == plan.ball; });
    for (const RouteSegment& segment : segments) {
      result.preview.segments.push_back(segment);
      LayTrack(working.board, segment, config.stackup, pad.net_name);
    }
    // The legality tests read the derived geometry, so it must be refreshed before the next stub
    // is tried, or that stub could be laid across this one.
    RefreshWorkingBoard(working, config);
    const std::string layer_name(config.stackup.Name(plan.layer));
    ++result.stubs_per_layer[layer_name];
    ++result.stub_count;
    // The same comparison by which RealiseStub decides to add the wide end segment, so the flag
    // tells whether the stub has one.
    const bool full_width = NetWidth(ball.net) > package.LaneGap(plan.layer);
    if (full_width) ++result.full_width_ends;
    result.stubs.push_back(GridArrayEscapeStub{PadNetLabel(footprint, pad), ball.net, ball.ring, plan.layer,
                                               SideName(plan.side), board.PadBoardPosition(footprint, pad), exit,
                                               full_width, std::move(segments)});
  }

  // Draws the plans one at a time, each against the board left by those before it, and falls back
  // to another lane when the planned one no longer works.
  void DrawStubs(const Package& package, std::vector<Plan> plans) {
    // Stubs whose net fits the lane go first, so a wide net's full-width end
    // cannot take the room a narrow one needs.
    std::stable_sort(plans.begin(), plans.end(), [&](const Plan& a, const Plan& b) {
      const auto fits = [&](const Plan& plan) {
        return NetWidth(package.balls[plan.ball].net) <= package.LaneGap(plan.layer);
      };
      return fits(a) && !fits(b);
    });
    // The list is filled for all plans before the first is drawn, so even the first stub leaves
    // room for the others.
    planned_ends.clear();
    for (const Plan& plan : plans) {
      const Ball& ball = package.balls[plan.ball];
      planned_ends.push_back(
          PlannedEnd{plan.ball, plan.layer, PreviewStub(package, ball, plan.layer, plan.side).back().end});
    }

    for (const Plan& plan : plans) {
      const Ball& ball = package.balls[plan.ball];
      std::string reason;
      std::optional<std::vector<RouteSegment>> stub = RealiseStub(package, plan.ball, plan.layer, plan.side, reason);
      Plan drawn = plan;
      if (!stub) {
        // The ball's own booking is given back first; otherwise it could make a shared lane look
        // full during the search for another.
        if (ball.ring > 0) Release(package.LaneCells(ball, plan.side, plan.layer));
        stub = OtherLane(package, plan, drawn);
        if (stub) ++result.stubs_on_other_lane;
      }
      if (!stub) {
        // The reason is that of the planned lane, as the failures on other lanes are not kept.
        result.refusals.push_back(Label(package, ball) + ": " + reason);
        continue;
      }
      Draw(package, drawn, std::move(*stub));
    }
  }

  // Tries the remaining layers and sides in the same order as planning. Lanes are booked only
  // after a stub has been realised, and `drawn` is changed only on success.
  std::optional<std::vector<RouteSegment>> OtherLane(const Package& package, const Plan& plan, Plan& drawn) {
    const Ball& ball = package.balls[plan.ball];
    for (const RoutingLayer layer : CandidateLayers(package, ball)) {
      for (const std::int32_t side : package.SideOrder(ball)) {
        if (layer == plan.layer && side == plan.side) continue;
        const std::vector<LaneCell> cells = package.LaneCells(ball, side, layer);
        if (ball.ring > 0 && !LanesFree(package, layer, cells)) continue;
        std::string scratch;
        std::optional<std::vector<RouteSegment>> stub = RealiseStub(package, plan.ball, layer, side, scratch);
        if (!stub) continue;
        if (ball.ring > 0) Book(cells);
        drawn = Plan{plan.ball, layer, side};
        return stub;
      }
    }
    return std::nullopt;
  }

  void EscapePackage(const Footprint& footprint, const PackageShape& shape) {
    const std::optional<Package> package = PackageOf(footprint, shape);
    if (!package) return;
    result.balls += package->balls.size();
    // A real array, depopulated or of unequal pitches, fills at least a
    // quarter of its lane grid; a far sparser one would cost lane cells by
    // the million for a handful of balls.
    const Int128 cells = (Int128{package->last_column} + 1) * (Int128{package->last_row} + 1);
    // For example, a 10 by 10 lattice has 100 cells and needs at least 25 balls to go on.
    if (cells > 4 * static_cast<Int128>(package->balls.size())) {
      result.refusals.push_back(footprint.reference + ": " + std::to_string(package->balls.size()) +
                                " ball(s) are too sparse for a grid of " + std::to_string(package->last_column + 1) +
                                " x " + std::to_string(package->last_row + 1));
      return;
    }
    // Lane cells are numbered from the package's own corner, so bookings of an earlier package
    // would mean other places here.
    lane_use.clear();
    std::map<std::uint64_t, RingCount> rings;
    std::vector<Plan> plans = PlanStubs(*package, rings);
    AddCapacityNotes(*package, rings);
    DrawStubs(*package, std::move(plans));
  }
};

}  // namespace

// Handles packages in the board's footprint order, so a later package must fit around the stubs of
// earlier ones. The input board is only read.
GridArrayEscapeResult EscapeGridArrays(const Board& board, const RoutingConfig& config) {
  LAPWATCH_ZONE("EscapeGridArrays");
  // The values follow the member order of Escape. The four empty ones are the taken exits, the
  // result, the lane use and the planned ends, so a new member must be added in both places.
  Escape escape{board,
                config,
                config.grid_step < 1 ? kDefaultGridNm : config.grid_step,
                PadCountsByNet(board),
                PouredNetNumbers(board, config.poured_nets),
                MakeWorkingBoard(board, config),
                {},
                {},
                {},
                {}};
  for (const Footprint& footprint : board.footprints) {
    const PackageShape shape = ClassifyPackage(footprint);
    // A pitch of zero or less is skipped because the lattice calculations divide by it.
    if (shape.family != PackageFamily::GridArray || shape.pitch <= 0) continue;
    ++escape.result.packages;
    escape.EscapePackage(footprint, shape);
  }
  // A member of a local object is not moved implicitly on return, so without the explicit move the
  // whole result would be copied.
  return std::move(escape.result);
}

}  // namespace router::routing
