/*
 * Walks the input board's footprints and pads, passes over those that need no neck, and hands the
 * rest one at a time to a stage that owns a private working board. For each pad the stage searches
 * for two grid points, checks the whole path and only then lays it, so a refused pad leaves no
 * copper behind. The working geometry is rebuilt after each neck, which makes the outcome depend
 * on pad order: an early neck can take the room of a later one. Widths travel through the checks
 * as reaches, half the copper's width plus its clearance.
 */
#include "routing/escape/pad_neck_escape.h"

#include <array>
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
#include "routing/grid/maze_router.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/pad_escape.h"
#include "routing/model/package_shape.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

constexpr std::int64_t kDefaultGridNm = 250000;

using StubEnd = std::tuple<RoutingLayer, std::int64_t, std::int64_t>;

// The grid index of a coordinate, nearest with ties away from zero.
std::int64_t GridIndex(std::int64_t value, std::int64_t grid) {
  // Half a step is added away from zero because the division truncates towards zero: on a 250000
  // grid, 380000 gives 505000 / 250000 = 2, -380000 gives -2, and the tie 125000 gives 1. The
  // 128-bit sum cannot overflow for coordinates near the 64-bit limits. The grid must not be 0;
  // EscapeNeckedPads replaces a step below 1.
  const Int128 half = grid / 2;
  return ClampToInt64((value >= 0 ? Int128{value} + half : Int128{value} - half) / grid);
}

Point Snapped(Point point, std::int64_t grid) {
  return {ClampToInt64(Int128{GridIndex(point.x, grid)} * grid), ClampToInt64(Int128{GridIndex(point.y, grid)} * grid)};
}

// The values that size one pad's neck.
struct NeckSizes {
  std::int64_t neck_width = 0;  // a: the area's minimum width
  std::int64_t net_width = 0;   // W
  // Half the neck width plus the area's clearance, or the net's clearance where the area sets
  // none.
  std::int64_t neck_reach = 0;  // kn
  // Half the net width plus the net's clearance; the area's clearance plays no part in the stub.
  std::int64_t stub_reach = 0;  // ks
};

// EscapeNeckedPads fills the members by position, so a field added or moved here has to be matched
// there. config is a reference and must outlive the stage.
struct NeckEscape {
  const RoutingConfig& config;
  std::int64_t grid = kDefaultGridNm;
  WorkingBoard working;
  // Far ends of the stubs laid so far, whatever their net; two necks may share a point only on
  // different layers.
  std::set<StubEnd> claimed;
  PadNeckEscapeResult result;

  bool Legal(Point a, Point b, RoutingLayer layer, std::int32_t net, std::int64_t reach) const {
    return ClassifyRoutingSegment(working.geometry, a, b, layer, net, reach, AnglePolicy::AnyAngle).Legal();
  }

  // The first grid point beyond E, and the full-width stub end one grid step
  // further, that neither crowds copper nor reuses a claimed stub end.
  std::optional<std::pair<Point, Point>> GridPoints(Point e, double ux, double uy, RoutingLayer layer, std::int32_t net,
                                                    const NeckSizes& sizes) const {
    const double s = static_cast<double>(grid);
    // The pad's own axis is searched to its full depth before any line beside it, so a far point
    // straight ahead wins over a near one to the side.
    for (const int o : {0, 1, -1, 2, -2, 3, -3}) {
      // Samples lie half a grid step apart and reach 20 steps out, 5 mm at the default step.
      for (int k = 1; k <= 40; ++k) {
        const double along = k * s * 0.5;
        const double across = o * s;
        const Point raw{SaturatingAdd(e.x, RoundedNm(along * ux + across * -uy)),
                        SaturatingAdd(e.y, RoundedNm(along * uy + across * ux))};
        const Point g = Snapped(raw, grid);
        const double ahead = (static_cast<double>(g.x) - static_cast<double>(e.x)) * ux +
                             (static_cast<double>(g.y) - static_cast<double>(e.y)) * uy;
        // Snapping can pull a sample back behind E. With E at (30000, 30000), a 45 degree axis and
        // a 250000 grid, the first sample (118388, 118388) snaps to (0, 0), and the neck would
        // turn back into the pad.
        if (!(ahead > 0) || claimed.contains({layer, g.x, g.y})) continue;
        if (!Legal(e, g, layer, net, sizes.neck_reach)) continue;
        const Point g2 = Snapped({SaturatingAdd(g.x, RoundedNm(s * ux)), SaturatingAdd(g.y, RoundedNm(s * uy))}, grid);
        // A stub end on the same grid point as its start would make a segment of no length.
        if (GridIndex(g2.x, grid) == GridIndex(g.x, grid) && GridIndex(g2.y, grid) == GridIndex(g.y, grid)) continue;
        if (claimed.contains({layer, g2.x, g2.y})) continue;
        if (!Legal(g, g2, layer, net, sizes.stub_reach)) continue;
        return std::pair{g, g2};
      }
    }
    return std::nullopt;
  }

  // Empty when the neck passes; else the code of the first check that fails.
  // The first run lies inside the pad, where only the hard rules bind.
  std::string FinalCheck(const std::vector<RouteSegment>& segments, const NeckSizes& sizes) const {
    for (std::size_t i = 0; i < segments.size(); ++i) {
      const RouteSegment& segment = segments[i];
      // The width alone tells stub from neck, which works because only pads whose neck is strictly
      // narrower than the net's width get this far.
      const std::int64_t reach = segment.width == sizes.net_width ? sizes.stub_reach : sizes.neck_reach;
      const ConductorVerdict verdict = ClassifyRoutingSegment(working.geometry, segment.start, segment.end,
                                                              segment.layer, segment.net, reach, AnglePolicy::AnyAngle);
      if (verdict.Legal()) continue;
      // The run from the centre to the pad's edge may break the routing clearance and still stand
      // if it keeps the hard rules. It is also the one run GridPoints has not tested; the other
      // two already passed there with the same reaches and geometry.
      if (i == 0 &&
          SegmentObeysHardRules(working.geometry, segment.start, segment.end, segment.layer, sizes.neck_reach)) {
        continue;
      }
      return std::string(verdict.Code());
    }
    return {};
  }

  // Ends in exactly one refusal or one neck, which keeps the count of pads equal to necked plus
  // refusals.
  void Neck(std::uint64_t f, std::uint64_t p, RoutingLayer layer, const NeckSizes& sizes) {
    const Footprint& footprint = working.board.footprints[f];
    const Pad& pad = footprint.pads[p];
    const std::string label = PadNetLabel(footprint, pad);
    const Point centre = working.board.PadBoardPosition(footprint, pad);
    const std::array<Point, 4> box = working.board.PadBoardCorners(footprint, pad);
    const std::vector<Point> corners(box.begin(), box.end());
    const std::optional<Point> escape =
        SmdPadEscapePoint(footprint, pad, centre, corners, sizes.neck_width / 2, false, config.output_quantum);
    // A missing escape point becomes a zero vector, so it shares one refusal with an escape point
    // on the centre, and the divisions by length below never see 0.
    const double ax = escape ? static_cast<double>(escape->x) - static_cast<double>(centre.x) : 0;
    const double ay = escape ? static_cast<double>(escape->y) - static_cast<double>(centre.y) : 0;
    const double length = std::hypot(ax, ay);
    if (!(length > 0)) {
      result.refusals.push_back(label + ": the pad has no outward end for a neck");
      return;
    }
    const std::optional<std::pair<Point, Point>> points =
        GridPoints(*escape, ax / length, ay / length, layer, pad.net, sizes);
    if (!points) {
      result.refusals.push_back(label + ": no grid point beyond the pad where its width fits");
      return;
    }
    const auto [g, g2] = *points;
    std::vector<RouteSegment> segments = {{centre, *escape, layer, sizes.neck_width, pad.net},
                                          {*escape, g, layer, sizes.neck_width, pad.net},
                                          {g, g2, layer, sizes.net_width, pad.net}};
    const std::string failure = FinalCheck(segments, sizes);
    if (!failure.empty()) {
      result.refusals.push_back(label + ": " + failure);
      return;
    }
    claimed.emplace(layer, g2.x, g2.y);
    for (const RouteSegment& segment : segments) {
      result.preview.segments.push_back(segment);
      LayTrack(working.board, segment, config.stackup, pad.net_name);
    }
    // LayTrack writes to the working board while the legality checks read its geometry, so without
    // this step the next pad would not see the neck. Once after the last segment is enough, as
    // nothing is tested in between.
    RefreshWorkingBoard(working, config);
    ++result.necked;
    result.stubs.push_back(
        GridArrayEscapeStub{label, pad.net, 0, layer, "outward", centre, g2, true, std::move(segments)});
  }
};

}  // namespace

PadNeckEscapeResult EscapeNeckedPads(const Board& board, const RoutingConfig& config) {
  LAPWATCH_ZONE("EscapeNeckedPads");
  const std::map<std::int32_t, std::uint64_t> pad_counts = PadCountsByNet(board);
  const std::set<std::int32_t> poured = PouredNetNumbers(board, config.poured_nets);
  NeckEscape stage{
      config, config.grid_step < 1 ? kDefaultGridNm : config.grid_step, MakeWorkingBoard(board, config), {}, {}};
  if (!stage.working.geometry.Valid()) return {};

  for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    if (ClassifyPackage(footprint).family == PackageFamily::GridArray) continue;
    const AreaRule* area = AreaRuleCovering(board, config, footprint);
    if (!area || !area->track_width_min) continue;
    const std::int64_t neck_width = *area->track_width_min;
    const std::optional<RoutingLayer> layer = config.stackup.Find(footprint.layer);

    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      const Pad& pad = footprint.pads[p];
      const NetRule& rule = config.RuleFor(pad.net);
      const std::int64_t net_width = rule.width > 0 ? rule.width : config.trace_width;
      // The layer must be tested before it is dereferenced. A net with fewer than two pads has
      // nothing to join, and a neck as wide as the net's track would gain nothing.
      const bool eligible = pad.net > 0 && pad.type == "smd" && PadCountOf(pad_counts, pad.net) >= 2 &&
                            !poured.contains(pad.net) && layer && config.stackup.Enabled(*layer) &&
                            neck_width < net_width;
      if (!eligible) continue;
      // Pads their net's own width can leave need no neck.
      if (!TerminalExits(stage.working.board, config.ForNet(pad.net), stage.working.geometry, f, p).empty()) continue;
      // The exits were sought on the working board, so a pad that was free on the input board can
      // still arrive here once an earlier neck has hemmed it in.
      ++stage.result.pads;
      const std::int64_t net_clearance = rule.clearance > 0 ? rule.clearance : config.clearance;
      NeckSizes sizes;
      sizes.neck_width = neck_width;
      sizes.net_width = net_width;
      // With a neck of 100000 and an area clearance of 90000 this is 140000; a net width of 250000
      // with a clearance of 200000 gives the stub 325000.
      sizes.neck_reach = SaturatingAdd(neck_width / 2, area->clearance ? *area->clearance : net_clearance);
      sizes.stub_reach = SaturatingAdd(net_width / 2, net_clearance);
      stage.Neck(f, p, *layer, sizes);
    }
  }
  // A member of a local is not moved implicitly on return; without std::move the whole result
  // would be copied.
  return std::move(stage.result);
}

}  // namespace router::routing
