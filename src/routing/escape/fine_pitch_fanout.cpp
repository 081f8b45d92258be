/*
 * Gives the surface pads of fine-pitch packages a short neck and a through via, so that their nets
 * can continue on other layers. For each eligible pad the stage finds the point where the neck
 * leaves the pad, lists grid sites beyond it, and takes the first site and path that pass the
 * checks. An accepted fanout is recorded in the result and also laid on the working board, which
 * is rebuilt at once, so later pads are tested against it. Pad order therefore affects the
 * outcome. Pad facts and the joined-copper snapshot are taken before the first piece is laid.
 */
#include "routing/escape/fine_pitch_fanout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "core/saturating.h"
#include "routing/escape/fanout_workspace.h"
#include "routing/escape/nanometre_rounding.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/via_in_pad.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

constexpr std::int64_t kFinePitchNm = 500000;
constexpr double kViaReachNm = 2500000;

// The grid multiple nearest to `value`, ties away from zero.
std::int64_t NearestGridMultiple(std::int64_t value, std::int64_t grid) {
  // Adding half a grid away from zero and then cutting the remainder rounds to nearest: with grid
  // 100, 149 becomes 199 and then 100, while -150 becomes -200. The 128-bit sum cannot overflow
  // near the ends of the range. The grid must not be 0.
  const Int128 half = grid / 2;
  const Int128 shifted = value >= 0 ? Int128{value} + half : Int128{value} - half;
  return ClampToInt64(shifted - shifted % grid);
}

// The values of one pad's fanout.
struct NetSizes {
  std::int64_t width = 0;     // w
  std::int64_t half = 0;      // h = w / 2
  std::int64_t diameter = 0;  // d
  std::int64_t drill = 0;     // r
  std::int64_t reach = 0;     // k = h + clearance
};

// The state of one run: the working board grows with each fanout while the result collects it. The
// config is held by reference and must outlive the stage.
struct FinePitch {
  const RoutingConfig& config;
  WorkingBoard working;
  FinePitchFanoutResult result;

  // Copper of the pad's own net passes the geometry's verdicts, so a neck is
  // kept off it here.
  bool ClearOfOwnNet(Point a, Point b, std::int32_t net, std::int64_t half) const {
    // Compares only with copper already laid. The candidate neck is not on the board yet, so its
    // own runs, which share end points, are not held against each other.
    for (const Track& track : working.board.tracks) {
      if (track.net == net && SegmentsTooClose(a, b, half, track.start, track.end, track.width / 2)) return false;
    }
    for (const Via& via : working.board.vias) {
      if (via.net == net && ViaTooCloseToSegment(via.position, via.diameter / 2, a, b, half)) return false;
    }
    return true;
  }

  bool ViaSiteLegal(Point site, std::int32_t net, const NetSizes& sizes) const {
    if (!CheckViaOnPads(working.board, config, site, sizes.diameter, sizes.drill, net).ok) return false;
    if (!ClassifyViaLanding(working.geometry, config.stackup, site, net, sizes.diameter, config.clearance).Legal()) {
      return false;
    }
    for (const Via& via : working.board.vias) {
      // A via at the very same point rules the site out whatever its net; the overlap test after
      // it concerns the pad's own net.
      if (via.position == site) return false;
      if (via.net == net && ViaBordersOverlap(site, sizes.diameter, via.position, via.diameter)) return false;
    }
    for (const Track& track : working.board.tracks) {
      if (track.net == net && ViaTooCloseToSegment(site, sizes.diameter / 2, track.start, track.end, track.width / 2)) {
        return false;
      }
    }
    return true;
  }

  // Path points run from the pad centre through the escape point to the via site. Every run must
  // pass every test, so one bad run rejects the whole path.
  bool PathLegal(const Footprint& footprint, const Pad& pad, Point centre, const std::vector<Point>& corners,
                 const std::vector<Point>& path, RoutingLayer layer, Point via, const NetSizes& sizes) const {
    const SmdExitRule rule{config.smd_exit.either_end, config.smd_exit.side_exit_pads};
    if (!SmdPadEscapePathIsLegal(footprint, pad, centre, corners, path, rule)) return false;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      const Point a = path[i];
      const Point b = path[i + 1];
      // A run of no length is refused here. The configured angle policy is applied at this point,
      // which is why the classification below is given AnyAngle.
      if (a == b || !IsSupportedRouteSegment(a, b, config.angle_policy)) return false;
      // The first run lies inside the pad, where only the hard rules apply.
      const bool legal =
          i == 0 ? SegmentObeysHardRules(working.geometry, a, b, layer, sizes.reach)
                 : ClassifyRoutingSegment(working.geometry, a, b, layer, pad.net, sizes.reach, AnglePolicy::AnyAngle)
                       .Legal();
      if (!legal || !ClearOfOwnNet(a, b, pad.net, sizes.half)) return false;
      if (!ViaSegmentContactIsCentred(via, sizes.diameter / 2, a, b, sizes.half)) return false;
    }
    return true;
  }

  // Via sites along the axis from E outward, snapped to the grid, nearest first.
  std::vector<Point> ViaCandidates(Point escape, double ux, double uy, const NetSizes& sizes) const {
    const std::int64_t grid = config.grid_step;
    std::vector<Point> candidates;
    std::set<std::pair<std::int64_t, std::int64_t>> listed;
    // Starts half a via diameter out, so with a 600000 nm via and a 100000 nm grid it tries
    // 300000, 350000, 400000 and so on. Steps of half a grid land on the same grid point
    // repeatedly, which the set filters out. The reach limits the distance before snapping, so a
    // snapped site can lie slightly beyond it.
    for (double t = static_cast<double>(sizes.diameter) * 0.5; t <= kViaReachNm; t += static_cast<double>(grid) * 0.5) {
      const Point raw{SaturatingAdd(RoundedNm(ux * t), escape.x), SaturatingAdd(RoundedNm(uy * t), escape.y)};
      const Point site{NearestGridMultiple(raw.x, grid), NearestGridMultiple(raw.y, grid)};
      const double ahead = (static_cast<double>(site.x) - static_cast<double>(escape.x)) * ux +
                           (static_cast<double>(site.y) - static_cast<double>(escape.y)) * uy;
      // Snapping can pull a site level with or behind the escape point; the projection on the axis
      // drops those, as the neck would have to turn back.
      if (ahead > 0 && listed.emplace(site.x, site.y).second) candidates.push_back(site);
    }
    return candidates;
  }

  // The neck through the end of the axis `reverse` names, or none.
  std::optional<std::pair<std::vector<Point>, Point>> NeckAtEnd(const Footprint& footprint, const Pad& pad,
                                                                Point centre, const std::vector<Point>& corners,
                                                                bool reverse, RoutingLayer layer,
                                                                const NetSizes& sizes) const {
    const std::optional<Point> escape =
        SmdPadEscapePoint(footprint, pad, centre, corners, 0, reverse, config.output_quantum);
    if (!escape) return std::nullopt;
    const double ax = static_cast<double>(escape->x) - static_cast<double>(centre.x);
    const double ay = static_cast<double>(escape->y) - static_cast<double>(centre.y);
    const double length = std::hypot(ax, ay);
    // Without a distance from centre to escape point there is no direction, and the division below
    // would have a zero divisor.
    if (!(length > 0)) return std::nullopt;
    const double ux = ax / length;
    const double uy = ay / length;
    const Point e = *escape;
    for (const Point site : ViaCandidates(e, ux, uy, sizes)) {
      if (!ViaSiteLegal(site, pad.net, sizes)) continue;
      // Signed sideways distance of the site from the pad's axis. The jog takes that offset at the
      // escape point, and the last run then goes parallel to the axis. With the axis along x, e at
      // (300000, 0) and the site at (500000, 30000), across is 30000 and the jog is (300000,
      // 30000).
      const double across = (static_cast<double>(site.x) - static_cast<double>(e.x)) * -uy +
                            (static_cast<double>(site.y) - static_cast<double>(e.y)) * ux;
      const Point jog{SaturatingAdd(e.x, RoundedNm(-uy * across)), SaturatingAdd(e.y, RoundedNm(ux * across))};
      std::vector<std::vector<Point>> paths;
      // A jog that falls on either neighbour would make a run of no length, which PathLegal
      // refuses. The jogged path is tried before the direct one at each site.
      if (!(jog == e) && !(jog == site)) paths.push_back({centre, e, jog, site});
      paths.push_back({centre, e, site});
      for (const std::vector<Point>& path : paths) {
        if (PathLegal(footprint, pad, centre, corners, path, layer, site, sizes)) return std::pair{path, site};
      }
    }
    return std::nullopt;
  }

  // Records an accepted neck and via three times over: in the fanout itself, in the preview, and
  // on the working board. Call it only with a path NeckAtEnd returned, since nothing is checked
  // again here.
  void FanOut(std::uint64_t f, std::uint64_t p, const Footprint& footprint, RoutingLayer layer, std::vector<Point> path,
              Point site, bool under_body, const NetSizes& sizes) {
    const Pad& pad = footprint.pads[p];
    const RoutingStackup& stackup = config.stackup;
    FinePitchPadFanout fanout;
    fanout.footprint_index = f;
    fanout.pad_index = p;
    fanout.via_at = site;
    fanout.label = PadNetLabel(footprint, pad);
    fanout.net_id = pad.net;
    fanout.layer = layer;
    fanout.layer_name = std::string(stackup.Name(layer));
    // A path of four points gives three segments, a direct one of three points gives two.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      fanout.neck.push_back(RouteSegment{path[i], path[i + 1], layer, sizes.width, pad.net});
    }
    fanout.via = RouteVia{site, sizes.diameter, sizes.drill, pad.net, stackup.Front(), stackup.Back()};
    fanout.under_body = under_body;
    for (const RouteSegment& segment : fanout.neck) {
      result.preview.segments.push_back(segment);
      LayTrack(working.board, segment, stackup, pad.net_name);
    }
    result.preview.vias.push_back(fanout.via);
    LayThroughVia(working.board, fanout.via, stackup, pad.net_name);
    // Must follow the laying of both neck and via: the next pad's checks read the rebuilt
    // geometry.
    RefreshWorkingBoard(working, config);
    ++(under_body ? result.under_body : result.outward);
    // Moved last, because the neck and via are still read from it above.
    result.fanouts.push_back(std::move(fanout));
  }
};

}  // namespace

bool IsFinePitchPackage(const PackageShape& shape) {
  const bool family = shape.family == PackageFamily::SmallOutline || shape.family == PackageFamily::QuadFlat ||
                      shape.family == PackageFamily::QuadNoLead;
  // A pitch of exactly 0.5 mm still counts as fine; a pitch below 1, such as 0, does not.
  return family && shape.pitch >= 1 && shape.pitch <= kFinePitchNm;
}

FinePitchFanoutResult FanoutFinePitchPackages(const Board& board, const RoutingConfig& config) {
  LAPWATCH_ZONE("FanoutFinePitchPackages");
  // A grid below 1 would leave the snapping with a zero divisor and the site search with a step
  // that never advances.
  if (config.grid_step < 1) return {};
  const std::map<std::int32_t, std::uint64_t> pad_counts = PadCountsByNet(board);
  const std::set<std::int32_t> poured = PouredNetNumbers(board, config.poured_nets);
  FinePitch stage{config, MakeWorkingBoard(board, config), {}};
  if (!stage.working.geometry.Valid()) return {};
  // Taken after MakeWorkingBoard has rebuilt the derived data and before any fanout is laid, so it
  // shows what the input copper joined and not what this stage adds.
  const JoinedCopper joined = SnapshotJoinedCopper(stage.working.board);

  for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
    // Refers to the input board, so the reference stays valid while the working copy changes. The
    // indices fit both boards, as only tracks and vias are appended to the copy.
    const Footprint& footprint = board.footprints[f];
    if (!IsFinePitchPackage(ClassifyPackage(footprint))) continue;
    const std::optional<RoutingLayer> layer = config.stackup.Find(footprint.layer);
    // A package on a layer that the stackup lacks or has disabled is not counted at all.
    if (!layer || !config.stackup.Enabled(*layer)) continue;
    ++stage.result.packages;

    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      const Pad& pad = footprint.pads[p];
      // Only surface pads that still need a connection qualify: a net with a single pad has
      // nothing to reach, poured nets are left out, and a pad already joined to a track or via of
      // its net is skipped.
      const bool eligible = pad.net > 0 && pad.type == "smd" && PadCountOf(pad_counts, pad.net) >= 2 &&
                            !poured.contains(pad.net) && PadOnLayer(config.stackup, pad, footprint, *layer) &&
                            !joined.PadJoined(f, p, pad.net);
      if (!eligible) continue;
      const Point centre = board.PadBoardPosition(footprint, pad);
      const std::array<Point, 4> box = board.PadBoardCorners(footprint, pad);
      const std::vector<Point> corners(box.begin(), box.end());
      // Only asks whether an escape point exists; NeckAtEnd works it out again with the output
      // quantum. Pads without one are neither counted nor refused.
      if (!SmdPadEscapePoint(footprint, pad, centre, corners, 0, false, 1)) continue;
      ++stage.result.pads;

      const RoutingConfig net_config = config.ForNet(pad.net);
      NetSizes sizes;
      sizes.width = net_config.trace_width;
      sizes.half = sizes.width / 2;
      sizes.diameter = net_config.via_diameter;
      sizes.drill = net_config.via_drill;
      // Reach is measured from the neck's centre line: a width of 150000 and a clearance of 100000
      // give 75000 + 100000 = 175000.
      sizes.reach = SaturatingAdd(sizes.half, config.clearance);

      std::vector<bool> ends;  // reverse flags, in the order tried
      // When either end is permitted, the reverse end is tried first, and a success there counts
      // as under the body; the outward end is then the fallback.
      if (config.smd_exit.either_end) ends.push_back(true);
      ends.push_back(false);
      bool fanned = false;
      for (const bool reverse : ends) {
        const auto neck = stage.NeckAtEnd(footprint, pad, centre, corners, reverse, *layer, sizes);
        if (!neck) continue;
        stage.FanOut(f, p, footprint, *layer, neck->first, neck->second, reverse, sizes);
        fanned = true;
        break;
      }
      // One refusal per pad, written only after every permitted end has failed.
      if (!fanned) {
        stage.result.refusals.push_back(PadNetLabel(footprint, pad) +
                                        ": no legal via site along the pad's axis within 2500 um");
      }
    }
  }
  // The result is a member and not a local variable, so without the move it would be copied.
  return std::move(stage.result);
}

// Keeps just the pad's indices and the via position, in the order the fanouts were laid; necks and
// refusals are dropped.
std::vector<PadFanout> PadFanoutsOf(const FinePitchFanoutResult& result) {
  std::vector<PadFanout> fanouts;
  fanouts.reserve(result.fanouts.size());
  for (const FinePitchPadFanout& fanout : result.fanouts) {
    fanouts.push_back(PadFanout{fanout.footprint_index, fanout.pad_index, fanout.via_at});
  }
  return fanouts;
}

}  // namespace router::routing
