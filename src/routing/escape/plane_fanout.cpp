/*
 * Goes through the poured nets in the order given, collects each one's usable zone outlines, and
 * offers every pad of the net to a stage that holds a private working board. The stage tries the
 * cheapest shape first: a via in the pad, then a straight neck with the via at its end, then a
 * neck with a sideways leg. The searches only propose a path of points whose last one is the via
 * site; laying it is a separate step that also rebuilds the geometry the next search reads. Which
 * pads count as already joined is decided once, before any copper is added.
 */
#include "routing/escape/plane_fanout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/saturating.h"
#include "geometry/board_outline.h"
#include "routing/escape/fanout_workspace.h"
#include "routing/escape/nanometre_rounding.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/via_in_pad.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

// 40 steps of 0.05 mm, the first of them at 0, take the via at most 1.95 mm past its nearest
// place.
constexpr std::int64_t kNeckStepNm = 50000;
constexpr int kNeckSteps = 40;
// Tried in this order: the shortest leg first, and both sides of the neck at one distance before
// the next distance.
constexpr std::int64_t kDogLegOffsetsNm[] = {300000,  -300000, 500000,   -500000, 750000,
                                             -750000, 1000000, -1000000, 1500000, -1500000};

struct Direction {
  double x = 0;
  double y = 0;
};

// The outline is borrowed from the input board's zones, not from the working copy, so it stays put
// while copper is laid.
struct Plane {
  RoutingLayer layer = 0;
  const std::vector<Point>* outline = nullptr;
};

// The pad's principal escape direction (and its opposite, when allowed), or
// the four axis directions for a pad without one.
std::vector<Direction> NeckDirections(const Footprint& footprint, const Pad& pad, Point centre,
                                      const std::vector<Point>& corners, bool either_end) {
  // The order is the order of preference: both searches exhaust one direction before they turn to
  // the next, so the opposite end comes second.
  std::vector<Direction> directions;
  for (const bool reverse : {false, true}) {
    if (reverse && !either_end) break;
    // Only the direction of the escape point is used; its distance is divided out below.
    const std::optional<Point> escape = SmdPadEscapePoint(footprint, pad, centre, corners, 0, reverse, 1);
    if (!escape) continue;
    const double vx = static_cast<double>(escape->x) - static_cast<double>(centre.x);
    const double vy = static_cast<double>(escape->y) - static_cast<double>(centre.y);
    const double length = std::hypot(vx, vy);
    if (length > 0) directions.push_back({vx / length, vy / length});
  }
  if (directions.empty()) directions = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
  return directions;
}

// How far the pad reaches from its centre along u, which must be a unit vector: the largest
// projection of a corner. A pad 1000000 by 600000 gives 500000 along its long axis and 300000
// across it.
double ExtentAlong(Point centre, const std::vector<Point>& corners, Direction u) {
  double extent = 0;
  for (const Point corner : corners) {
    const double along = (static_cast<double>(corner.x) - static_cast<double>(centre.x)) * u.x +
                         (static_cast<double>(corner.y) - static_cast<double>(centre.y)) * u.y;
    extent = std::max(extent, along);
  }
  return extent;
}

Point Offset(Point from, double x, double y) {
  return {SaturatingAdd(from.x, RoundedNm(x)), SaturatingAdd(from.y, RoundedNm(y))};
}

struct PlaneNet {
  std::int32_t number = 0;
  std::string name;
  std::int64_t width = 0;     // W
  std::int64_t diameter = 0;  // D
  std::int64_t drill = 0;     // d
  std::vector<Plane> planes;
};

// Searches read working.geometry and laying writes working.board, so each change has to end in a
// refresh before the next pad is searched.
struct PlaneFanout {
  const RoutingConfig& config;
  WorkingBoard working;
  PlaneFanoutResult result;

  // Only the via's centre is held against the outlines, and a centre on an outline's edge counts
  // as inside. One plane is enough. The polygon test comes first, so sites outside the pour never
  // reach the board checks.
  bool ViaSiteLegal(Point site, const PlaneNet& net) const {
    const bool in_plane = std::any_of(net.planes.begin(), net.planes.end(), [&](const Plane& plane) {
      return geometry::PointInOrOnPolygon(site, *plane.outline);
    });
    return in_plane && CheckViaOnPads(working.board, config, site, net.diameter, net.drill, net.number).ok &&
           ClassifyViaLanding(working.geometry, config.stackup, site, net.number, net.diameter, config.clearance)
               .Legal();
  }

  bool NeckLegal(Point a, Point b, RoutingLayer layer, const PlaneNet& net) const {
    // Two points can round to the same place; a neck of no length needs no copper, and Lay skips
    // such a pair as well.
    if (a == b) return true;
    const std::int64_t reach = SaturatingAdd(net.width / 2, config.clearance);
    return ClassifyRoutingSegment(working.geometry, a, b, layer, net.number, reach, AnglePolicy::AnyAngle).Legal();
  }

  // The via centre starts where the via's disc just reaches the pad's extent
  // along a direction and steps outward 0.05 mm at a time.
  std::optional<std::vector<Point>> StraightNeck(const std::vector<Direction>& directions, Point centre,
                                                 const std::vector<Point>& corners, RoutingLayer layer,
                                                 const PlaneNet& net) const {
    for (const Direction u : directions) {
      const double extent = ExtentAlong(centre, corners, u);
      for (int k = 0; k < kNeckSteps; ++k) {
        // With an extent of 500000 and a via of 600000 the centre is tried at 800000, 850000 and
        // so on up to 2750000.
        const double s = static_cast<double>(net.diameter / 2) + extent + static_cast<double>(k * kNeckStepNm);
        const Point site = Offset(centre, u.x * s, u.y * s);
        if (ViaSiteLegal(site, net) && NeckLegal(centre, site, layer, net)) {
          return std::vector<Point>{centre, site};
        }
      }
    }
    return std::nullopt;
  }

  // A short neck out of the pad, then the via beside its end.
  std::optional<std::vector<Point>> DogLegNeck(const std::vector<Direction>& directions, Point centre,
                                               const std::vector<Point>& corners, RoutingLayer layer,
                                               const PlaneNet& net) const {
    for (const Direction u : directions) {
      // Clears the pad's edge by half the track width and 0.05 mm: an extent of 500000 and a width
      // of 250000 put the end at 675000.
      const double s = ExtentAlong(centre, corners, u) + static_cast<double>(net.width / 2) + kNeckStepNm;
      const Point end = Offset(centre, u.x * s, u.y * s);
      // All ten via sites share this first leg, so a blocked one rules out the whole direction at
      // once.
      if (!NeckLegal(centre, end, layer, net)) continue;
      for (const std::int64_t o : kDogLegOffsetsNm) {
        // (-u.y, u.x) is u turned by a right angle. For u = (1, 0) and an offset of 300000 the via
        // lies 300000 from the neck's end in y, with x unchanged.
        const Point site = Offset(end, -u.y * static_cast<double>(o), u.x * static_cast<double>(o));
        if (ViaSiteLegal(site, net) && NeckLegal(end, site, layer, net)) return std::vector<Point>{centre, end, site};
      }
    }
    return std::nullopt;
  }

  // The path must hold at least one point. A via in the pad comes as a single point, so the loop
  // adds no track and only the via is laid.
  void Lay(const std::vector<Point>& path, RoutingLayer layer, const PlaneNet& net) {
    const RoutingStackup& stackup = config.stackup;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      if (path[i] == path[i + 1]) continue;
      const RouteSegment segment{path[i], path[i + 1], layer, net.width, net.number};
      result.preview.segments.push_back(segment);
      LayTrack(working.board, segment, stackup, net.name);
    }
    const RouteVia via{path.back(), net.diameter, net.drill, net.number, stackup.Front(), stackup.Back()};
    result.preview.vias.push_back(via);
    LayThroughVia(working.board, via, stackup, net.name);
    RefreshWorkingBoard(working, config);
  }

  // Pads that leave before tried is raised are not sought for; each one after it ends up in either
  // fanned or refused.
  void HandlePad(std::uint64_t f, std::uint64_t p, const JoinedCopper& joined, const PlaneNet& net) {
    const Footprint& footprint = working.board.footprints[f];
    const Pad& pad = footprint.pads[p];
    const RoutingStackup& stackup = config.stackup;
    if (joined.PadJoined(f, p, net.number)) {
      ++result.already_joined;
      return;
    }
    // A pad with copper on a plane's layer meets the plane directly.
    const bool on_plane = std::any_of(net.planes.begin(), net.planes.end(), [&](const Plane& plane) {
      return PadOnLayer(stackup, pad, footprint, plane.layer);
    });
    if (on_plane) return;
    std::optional<RoutingLayer> layer;
    // Takes the first layer in stackup order on which the pad has copper. The neck runs there, so
    // it starts on the pad itself.
    for (std::uint64_t index = 0; index < stackup.Count() && !layer; ++index) {
      const RoutingLayer candidate = MakeRoutingLayer(index);
      if (PadOnLayer(stackup, pad, footprint, candidate)) layer = candidate;
    }
    if (!layer) return;

    ++result.tried;
    const std::string label = PadNetLabel(footprint, pad);
    const Point centre = working.board.PadBoardPosition(footprint, pad);
    const std::array<Point, 4> box = working.board.PadBoardCorners(footprint, pad);
    const std::vector<Point> corners(box.begin(), box.end());

    std::optional<std::vector<Point>> path;
    // Both tests are needed: the first asks whether this pad may carry a via at all, the second
    // whether this net's via is legal at its centre.
    if (PadMayHostVia(working.board, config, f, p) && ViaSiteLegal(centre, net)) path = std::vector<Point>{centre};
    if (!path) {
      const std::vector<Direction> directions =
          NeckDirections(footprint, pad, centre, corners, config.smd_exit.either_end);
      path = StraightNeck(directions, centre, corners, *layer, net);
      if (!path) path = DogLegNeck(directions, centre, corners, *layer, net);
    }
    if (!path) {
      result.refused.push_back(label + ": no legal via site within reach of the pad");
      return;
    }
    Lay(*path, *layer, net);
    result.fanned.push_back(label);
  }
};

}  // namespace

PlaneFanoutResult FanoutToPlanes(const Board& board, const RoutingConfig& config,
                                 const std::vector<std::string>& poured_nets) {
  LAPWATCH_ZONE("FanoutToPlanes");
  PlaneFanout stage{config, MakeWorkingBoard(board, config), {}};
  // Taken before any copper is laid: the group numbers of later rebuilds do
  // not compare with these.
  const JoinedCopper joined = SnapshotJoinedCopper(stage.working.board);

  for (const std::string& name : poured_nets) {
    const auto found =
        std::find_if(board.nets.begin(), board.nets.end(), [&](const Net& net) { return net.name == name; });
    if (found == board.nets.end()) continue;
    PlaneNet net;
    net.number = found->number;
    net.name = name;
    // Width and via sizes come from the configuration resolved for this net, so nets with their
    // own rules get their own necks and vias.
    const RoutingConfig net_config = config.ForNet(net.number);
    net.width = net_config.trace_width;
    net.diameter = net_config.via_diameter;
    net.drill = net_config.via_drill;
    for (const Zone& zone : board.zones) {
      // Fewer than three points enclose no area. A zone on several layers yields one plane per
      // layer, all pointing to the same outline.
      if (zone.net_name != name || zone.outline.size() < 3) continue;
      for (const std::string& layer_name : zone.layers) {
        if (const std::optional<RoutingLayer> layer = config.stackup.Find(layer_name)) {
          net.planes.push_back(Plane{*layer, &zone.outline});
        }
      }
    }
    // Also reached when the net has zones but each was dropped, for its outline or because the
    // stackup does not know its layers.
    if (net.planes.empty()) {
      stage.result.no_plane.push_back(name);
      continue;
    }
    // The loops read the input board while HandlePad looks up the same indices in the working
    // copy, so laying copper must not reorder footprints or pads.
    for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
      const Footprint& footprint = board.footprints[f];
      for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
        const Pad& pad = footprint.pads[p];
        if (pad.net == net.number && pad.type != "np_thru_hole") stage.HandlePad(f, p, joined, net);
      }
    }
  }
  return std::move(stage.result);
}

}  // namespace router::routing
