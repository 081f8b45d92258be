/*
 * Walks the smd pads of each grid-array footprint and sorts them by ring: rings the mount layer
 * can serve and nets with fewer than two pads are only counted, the others are candidates for a
 * via. TryDogbone comes first, then ViaInBall, and a ball neither can serve becomes a refusal. One
 * Fanout carries the working board through the whole call, so copper placed for one package also
 * binds the packages after it. Its board and geometry must agree, so each placement ends with
 * RefreshWorkingBoard before the next ball is checked. CountThinWebs runs last, on the finished
 * board.
 */
#include "routing/escape/grid_array_fanout.h"

#include <algorithm>
#include <array>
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
#include "routing/escape/package_rules.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/via_in_pad.h"
#include "routing/model/package_shape.h"
#include "routing/validate/manufacturing_checks.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

// The class-B hole web a fab asks for between two drilled holes.
constexpr std::int64_t kMinimumHoleWebNm = 500000;
// Fills the profile handed to CheckManufacturing; CountThinWebs reads nothing but the hole webs
// from that report.
constexpr std::int64_t kMinimumAnnularRingNm = 50000;

// The smd pads' centre box in the footprint frame.
struct BallBox {
  std::int64_t x_min = 0;
  std::int64_t x_max = 0;
  std::int64_t y_min = 0;
  std::int64_t y_max = 0;
  bool found = false;
};

BallBox BallBoxOf(const Footprint& footprint) {
  BallBox box;
  for (const Pad& pad : footprint.pads) {
    if (pad.type != "smd") continue;
    if (!box.found) {
      // The first pad seeds all four bounds; starting from the zero defaults would stretch the box
      // to the footprint's origin.
      box = {pad.position.x, pad.position.x, pad.position.y, pad.position.y, true};
      continue;
    }
    box.x_min = std::min(box.x_min, pad.position.x);
    box.x_max = std::max(box.x_max, pad.position.x);
    box.y_min = std::min(box.y_min, pad.position.y);
    box.y_max = std::max(box.y_max, pad.position.y);
  }
  return box;
}

// 0 for the outermost ring of balls, counting inwards.
std::uint64_t RingOf(Point centre, const BallBox& box, std::int64_t pitch) {
  // Half a pitch is added so that the division rounds to the nearest ring: at a pitch of 800000, a
  // ball 790000 inside the edge gives 1190000 / 800000 = 1, where plain truncation would give 0.
  // The 128-bit sums cannot overflow.
  const Int128 h = pitch / 2;
  const Int128 distances[] = {Int128{box.x_max} - centre.x + h, Int128{centre.x} - box.x_min + h,
                              Int128{centre.y} - box.y_min + h, Int128{box.y_max} - centre.y + h};
  Int128 ring = distances[0] / pitch;
  for (const Int128 d : distances) ring = std::min(ring, d / pitch);
  return ring < 0 ? 0 : static_cast<std::uint64_t>(ring);
}

// The four diagonals, the one pointing away from the array's centre first (a
// ball on a centre line counts as on the + side).
std::array<std::pair<int, int>, 4> DogboneDirections(Point centre, const BallBox& box) {
  // Compares doubled coordinates with the sum of the bounds, so the centre is never halved and
  // loses no half nanometre.
  const int ox = Int128{2} * centre.x < Int128{box.x_min} + box.x_max ? -1 : 1;
  const int oy = Int128{2} * centre.y < Int128{box.y_min} + box.y_max ? -1 : 1;
  return {{{ox, oy}, {ox, -oy}, {-ox, oy}, {-ox, -oy}}};
}

// An area rule can only narrow the trace width, but its clearance replaces the configured one even
// when larger. With a width of 150000, an area minimum of 100000 gives 100000 and one of 200000
// leaves 150000.
PackageRuleInputs RuleInputs(const RoutingConfig& config, const AreaRule* area) {
  PackageRuleInputs inputs;
  inputs.trace_width = config.trace_width;
  if (area && area->track_width_min) inputs.trace_width = std::min(inputs.trace_width, *area->track_width_min);
  inputs.clearance = area && area->clearance ? *area->clearance : config.clearance;
  inputs.via_diameter = config.via_diameter;
  inputs.via_drill = config.via_drill;
  inputs.hole_clearance = config.hole_clearance;
  return inputs;
}

// The state of one call: the working board and what the result needs to
// tell dogbone vias from vias in balls afterwards.
struct Fanout {
  const RoutingConfig& config;
  WorkingBoard working;
  GridArrayFanoutResult result;
  // Exact via centres in board coordinates, which CountThinWebs looks up among the hole centres of
  // the report.
  std::set<std::pair<std::int64_t, std::int64_t>> dogbone_sites;
  std::set<std::pair<std::int64_t, std::int64_t>> ball_sites;

  // Records the via in the preview and lays it on the working board, but leaves the geometry
  // stale; the caller refreshes once all its copper is down.
  void LayVia(Point at, std::int64_t diameter, std::int64_t drill, const Pad& pad) {
    const RoutingStackup& stackup = config.stackup;
    const RouteVia via{at, diameter, drill, pad.net, stackup.Front(), stackup.Back()};
    result.preview.vias.push_back(via);
    LayThroughVia(working.board, via, stackup, pad.net_name);
  }

  // Takes both a pad check against the working board and a landing check against the working
  // geometry, so neither may lag behind the other.
  bool ViaSiteOpen(Point site, const RoutingConfig& net_config, std::int32_t net) const {
    const ViaInPadCheck check =
        CheckViaOnPads(working.board, config, site, net_config.via_diameter, net_config.via_drill, net);
    return check.ok &&
           ClassifyViaLanding(working.geometry, config.stackup, site, net, net_config.via_diameter, config.clearance)
               .Legal();
  }

  // The first open diagonal site that a run of one of the widths reaches.
  bool TryDogbone(const Footprint& footprint, const Pad& pad, Point centre, const BallBox& box, std::int64_t pitch,
                  RoutingLayer mount, const RoutingConfig& net_config, const AreaRule* area) {
    // The net's own width is tried first at each site; the area minimum follows only when it is
    // narrower, as a fallback for tight gaps.
    std::vector<std::int64_t> widths = {net_config.trace_width};
    if (area && area->track_width_min && *area->track_width_min < net_config.trace_width) {
      widths.push_back(*area->track_width_min);
    }
    const std::int64_t h = pitch / 2;
    for (const auto& [dx, dy] : DogboneDirections(pad.position, box)) {
      // The offset is applied in the footprint's frame, before conversion to board coordinates, so
      // it follows the package's rotation. At a pitch of 800000, direction (1, -1) moves the site
      // by (400000, -400000).
      const Point local{SaturatingAdd(pad.position.x, dx * h), SaturatingAdd(pad.position.y, dy * h)};
      const Point site = working.board.FootprintBoardPosition(footprint, local);
      if (!ViaSiteOpen(site, net_config, pad.net)) continue;
      for (const std::int64_t width : widths) {
        // Distance from the run's centre line that must stay free: a width of 150000 and a
        // clearance of 100000 give 175000.
        const std::int64_t reach = SaturatingAdd(width / 2, config.clearance);
        if (!ClassifyRoutingSegment(working.geometry, centre, site, mount, pad.net, reach, AnglePolicy::AnyAngle)
                 .Legal()) {
          continue;
        }
        LayVia(site, net_config.via_diameter, net_config.via_drill, pad);
        const RouteSegment run{centre, site, mount, width, pad.net};
        result.preview.segments.push_back(run);
        LayTrack(working.board, run, config.stackup, pad.net_name);
        dogbone_sites.emplace(site.x, site.y);
        ++result.dogbones;
        // Refreshes once, after both via and track are on the board; otherwise the next ball would
        // be checked against geometry without this dogbone.
        RefreshWorkingBoard(working, config);
        return true;
      }
    }
    return false;
  }

  void ViaInBall(const Pad& pad, Point centre, const RoutingConfig& net_config, const std::string& label) {
    const ViaInPadCheck check =
        CheckViaOnPads(working.board, config, centre, net_config.via_diameter, net_config.via_drill, pad.net);
    // A site that passes the check but has no hosting pad is refused too, since the via must land
    // in the ball. The fallback code covers a result without a code of its own.
    if (!check.ok || check.hosting_pads == 0) {
      result.refusals.push_back(label + ": " + (check.code.empty() ? "ROUTING_VIA_IN_PAD_NOT_PERMITTED" : check.code));
      return;
    }
    if (!ClassifyViaLanding(working.geometry, config.stackup, centre, pad.net, net_config.via_diameter,
                            config.clearance)
             .Legal()) {
      result.refusals.push_back(label + ": ROUTING_VIA_COLLISION");
      return;
    }
    LayVia(centre, net_config.via_diameter, net_config.via_drill, pad);
    ball_sites.emplace(centre.x, centre.y);
    RefreshWorkingBoard(working, config);
    ++result.vias_in_balls;
  }

  // Webs between a dogbone via and a via in a ball, found by their centres.
  void CountThinWebs() {
    if (dogbone_sites.empty() || ball_sites.empty()) return;
    const ManufacturingReport report =
        CheckManufacturing(working.board, ManufacturingProfile{'B', kMinimumAnnularRingNm, kMinimumHoleWebNm});
    const auto is = [](const std::set<std::pair<std::int64_t, std::int64_t>>& sites, Point at) {
      return sites.contains({at.x, at.y});
    };
    for (const HoleWeb& web : report.hole_webs) {
      const bool pair = (is(dogbone_sites, web.first_at) && is(ball_sites, web.second_at)) ||
                        (is(ball_sites, web.first_at) && is(dogbone_sites, web.second_at));
      if (!pair) continue;
      // The first web found sets the minimum; comparing it with the initial 0 would keep the
      // result at 0.
      result.smallest_web = result.thin_webs == 0 ? web.web_nm : std::min(result.smallest_web, web.web_nm);
      ++result.thin_webs;
    }
  }
};

}  // namespace

const AreaRule* AreaRuleCovering(const Board& board, const RoutingConfig& config, const Footprint& footprint) {
  Bounds box;
  // Every pad counts towards this box, whatever its type, unlike BallBoxOf, which takes smd pads
  // only.
  for (const Pad& pad : footprint.pads) box.Include(board.PadBoardPosition(footprint, pad));
  const AreaRule* covering = nullptr;
  for (const AreaRule& rule : config.area_rules) {
    if ((rule.clearance || rule.track_width_min) && BoxTouchesPolygon(box, rule.polygon)) covering = &rule;
  }
  return covering;
}

GridArrayFanoutResult FanoutGridArrays(const Board& board, const RoutingConfig& config, bool allow_dogbones) {
  LAPWATCH_ZONE("FanoutGridArrays");
  // Returns before the board is copied, as neither kind of via could be placed.
  if (!allow_dogbones && !ViaInPadEnabled(config)) return {};

  const std::map<std::int32_t, std::uint64_t> pad_counts = PadCountsByNet(board);
  Fanout fanout{config, MakeWorkingBoard(board, config), {}, {}, {}};
  GridArrayFanoutResult& result = fanout.result;

  for (const Footprint& footprint : board.footprints) {
    const PackageShape shape = ClassifyPackage(footprint);
    // A pitch of zero must not get past this line, because RingOf divides by it.
    if (shape.family != PackageFamily::GridArray || shape.pitch <= 0) continue;
    ++result.arrays;
    // Valid because the loop variable is a reference into the vector; a copied footprint would
    // break the pointer subtraction.
    const std::uint64_t index = static_cast<std::uint64_t>(&footprint - board.footprints.data());
    const AreaRule* area = AreaRuleCovering(board, config, footprint);
    const std::uint64_t mount_lanes =
        EvaluateGridArray(board, index, shape, RuleInputs(config, area)).mount_channel_traces;
    const std::optional<RoutingLayer> mount = config.stackup.Find(footprint.layer);
    const BallBox box = BallBoxOf(footprint);

    for (const Pad& pad : footprint.pads) {
      if (pad.type != "smd") continue;
      ++result.balls;
      // Ring 0 needs no gap to escape and each further ring needs one more lane, so the comparison
      // includes equality: with 2 lanes, rings 0, 1 and 2 stay on the mount layer. This test
      // precedes the net test, so outer balls without a net count here.
      if (RingOf(pad.position, box, shape.pitch) <= mount_lanes) {
        ++result.mount_layer_balls;
        continue;
      }
      if (pad.net <= 0 || PadCountOf(pad_counts, pad.net) < 2) {
        ++result.no_via_needed;
        continue;
      }
      const Point centre = board.PadBoardPosition(footprint, pad);
      const std::string label = PadNetLabel(footprint, pad);
      const RoutingConfig net_config = config.ForNet(pad.net);
      // A mount layer the stackup does not know rules out the dogbone track, and the ball goes
      // straight to ViaInBall.
      if (allow_dogbones && mount) {
        if (fanout.TryDogbone(footprint, pad, centre, box, shape.pitch, *mount, net_config, area)) continue;
        if (!ViaInPadEnabled(config)) {
          result.refusals.push_back(label + ": no dogbone fits and the board declares no vias in pads");
          continue;
        }
      }
      fanout.ViaInBall(pad, centre, net_config, label);
    }
  }
  // Waits until all packages are done, so that webs between vias of different packages are counted
  // as well.
  fanout.CountThinWebs();
  return std::move(fanout.result);
}

}  // namespace router::routing
