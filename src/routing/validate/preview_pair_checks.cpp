#include "routing/validate/preview_pair_checks.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/circular_arc.h"
#include "routing/legality/arc_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/obstacle_index.h"
#include "routing/legality/routing_geometry.h"
#include "scrivel/lapwatch.h"

// Every outer iteration of the pair and hole loops, and every area rule, is
// timed under validation's own profiler zone, "ValidateRoutePreview".

namespace router::routing {
namespace {

constexpr const char* kDifferentNetCollision = "ROUTING_PREVIEW_DIFFERENT_NET_COLLISION";

// The kernels judge an arc by chord pieces that may stray from the arc by
// their allowance (about a micrometre) and whose vertices sit a few
// nanometres off the circle; an arc's box grown by this holds all of it with
// a wide margin.
constexpr std::int64_t kArcStraySlackNm = 100000;

bool InFocus(const ValidationFocus& focus, std::int32_t net) { return focus.nets.empty() || focus.Includes(net); }

bool PairInFocus(const ValidationFocus& focus, std::int32_t a, std::int32_t b) {
  return focus.nets.empty() || focus.Includes(a) || focus.Includes(b);
}

ConductorRef SegmentRef(std::uint64_t index) { return {ConductorKind::Segment, index}; }
ConductorRef ArcRef(std::uint64_t index) { return {ConductorKind::Arc, index}; }
ConductorRef ViaRef(std::uint64_t index) { return {ConductorKind::Via, index}; }

void Append(RouteValidationReport& report, const char* code, std::string detail, std::vector<ConductorRef> conductors) {
  report.findings.push_back(RoutingIssue{code, std::move(detail), std::move(conductors)});
}

std::int64_t HalfRoundedUp(std::int64_t value) { return ClampToInt64((Int128{value} + 1) / 2); }

// The default clearance, every class clearance and every area clearance
// (an area rule without one counts as 0); pair clearances are left out.
std::int64_t LargestClearance(const RoutingConfig& config) {
  std::int64_t largest = config.clearance;
  for (const NetRule& rule : config.net_rules) largest = std::max(largest, rule.clearance);
  for (const AreaRule& rule : config.area_rules) largest = std::max(largest, rule.clearance.value_or(0));
  return largest;
}

// One piece of copper as the clearance of a pair sees it: two points, a
// width and a net. An arc is its two ends, a via its centre twice.
struct Copper {
  Point a;
  Point b;
  std::int64_t width = 0;
  std::int32_t net = 0;
};

Copper CopperOf(const RouteSegment& segment) { return {segment.start, segment.end, segment.width, segment.net}; }
Copper CopperOf(const RouteArc& arc) { return {arc.start, arc.end, arc.width, arc.net}; }
Copper CopperOf(const RouteVia& via) { return {via.position, via.position, via.diameter, via.net}; }

Bounds CopperBox(const Copper& copper) {
  Bounds box;
  box.Include(copper.a, copper.width / 2);
  box.Include(copper.b, copper.width / 2);
  return box;
}

// The pair clearance worked out afresh for every pair.
struct ClearanceEachPair {
  const RoutingConfig& config;

  [[nodiscard]] std::int64_t Between(const Copper& first, const Copper& second) const {
    const Bounds box_first = CopperBox(first);
    const Bounds box_second = CopperBox(second);
    std::int64_t area = 0;
    for (const AreaRule& rule : config.area_rules) {
      if (!rule.clearance || *rule.clearance <= area) continue;
      if (BoxTouchesPolygon(box_first, rule.polygon) || BoxTouchesPolygon(box_second, rule.polygon)) {
        area = *rule.clearance;
      }
    }
    return config.ClearanceBetween(first.net, second.net, area);
  }
};

// The same value from each item's largest touching area clearance, found
// once per item: the largest over both boxes is the larger of the two.
struct ItemAreaClearances {
  std::vector<std::int64_t> segments;
  std::vector<std::int64_t> arcs;
  std::vector<std::int64_t> vias;
};

std::int64_t LargestAreaClearanceTouching(const RoutingConfig& config, const Copper& copper) {
  const Bounds box = CopperBox(copper);
  std::int64_t area = 0;
  for (const AreaRule& rule : config.area_rules) {
    if (!rule.clearance || *rule.clearance <= area) continue;
    if (BoxTouchesPolygon(box, rule.polygon)) area = *rule.clearance;
  }
  return area;
}

template <typename Item>
std::vector<std::int64_t> AreaClearancesOf(const RoutingConfig& config, const std::vector<Item>& items) {
  std::vector<std::int64_t> out(items.size(), 0);
  bool any = false;
  for (const AreaRule& rule : config.area_rules) any = any || (rule.clearance && *rule.clearance > 0);
  if (!any) return out;
  for (std::size_t i = 0; i < items.size(); ++i) out[i] = LargestAreaClearanceTouching(config, CopperOf(items[i]));
  return out;
}

// Phases of the pair checks, written once for both forms; `Clearance`
// answers the copper clearance of a pair given by kind and index.
template <typename Clearance>
struct PairChecks {
  const RoutingConfig& config;
  const RoutePreview& preview;
  const ValidationFocus& focus;
  RouteValidationReport& report;
  std::int64_t largest_clearance = 0;
  Clearance clearance;

  void SegmentPair(std::uint64_t i, std::uint64_t j) {
    const RouteSegment& first = preview.segments[i];
    const RouteSegment& second = preview.segments[j];
    if (first.net == second.net || first.layer != second.layer) return;
    if (!PairInFocus(focus, first.net, second.net)) return;
    const Int128 margin = Int128{largest_clearance} + (Int128{first.width} + second.width) / 2 + 1;
    const auto apart = [&margin](std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
      return Int128{std::min(a0, a1)} - margin > std::max(b0, b1) ||
             Int128{std::min(b0, b1)} - margin > std::max(a0, a1);
    };
    if (apart(first.start.x, first.end.x, second.start.x, second.end.x) ||
        apart(first.start.y, first.end.y, second.start.y, second.end.y)) {
      return;
    }
    const std::int64_t c = clearance.SegmentSegment(i, j);
    if (SegmentsTooClose(first.start, first.end, SaturatingAdd(first.width / 2, c), second.start, second.end,
                         second.width / 2)) {
      Append(report, kDifferentNetCollision, std::to_string(i) + ":" + std::to_string(j),
             {SegmentRef(i), SegmentRef(j)});
    }
  }

  void ArcSegment(std::uint64_t i, std::uint64_t j) {
    const RouteArc& arc = preview.arcs[i];
    const RouteSegment& segment = preview.segments[j];
    if (segment.layer != arc.layer || segment.net == arc.net) return;
    if (!PairInFocus(focus, arc.net, segment.net)) return;
    const std::int64_t c = clearance.ArcSegment(i, j);
    if (ArcTooCloseToSegment(arc.start, arc.mid, arc.end, SaturatingAdd(arc.width / 2, c), segment.start, segment.end,
                             segment.width / 2)) {
      Append(report, kDifferentNetCollision, "arc " + std::to_string(i) + ":" + std::to_string(j),
             {ArcRef(i), SegmentRef(j)});
    }
  }

  void ArcArc(std::uint64_t i, std::uint64_t j) {
    const RouteArc& first = preview.arcs[i];
    const RouteArc& second = preview.arcs[j];
    if (second.layer != first.layer || second.net == first.net) return;
    if (!PairInFocus(focus, first.net, second.net)) return;
    const std::int64_t c = clearance.ArcArc(i, j);
    if (ArcTooCloseToArc(first.start, first.mid, first.end, SaturatingAdd(first.width / 2, c), second.start, second.mid,
                         second.end, second.width / 2)) {
      Append(report, kDifferentNetCollision, "arc " + std::to_string(i) + ":arc " + std::to_string(j),
             {ArcRef(i), ArcRef(j)});
    }
  }

  void ArcVia(std::uint64_t i, std::uint64_t j) {
    const RouteArc& arc = preview.arcs[i];
    const RouteVia& via = preview.vias[j];
    if (via.net == arc.net || !PairInFocus(focus, arc.net, via.net)) return;
    const std::int64_t c = clearance.ArcVia(i, j);
    if (ArcTooCloseToVia(arc.start, arc.mid, arc.end, arc.width / 2, via.position,
                         SaturatingAdd(via.diameter / 2, c))) {
      Append(report, kDifferentNetCollision, "arc " + std::to_string(i) + ":via " + std::to_string(j),
             {ArcRef(i), ViaRef(j)});
    }
  }

  void ViaSegment(std::uint64_t i, std::uint64_t j) {
    const RouteVia& via = preview.vias[i];
    const RouteSegment& segment = preview.segments[j];
    if (segment.net == via.net || !PairInFocus(focus, via.net, segment.net)) return;
    const std::int64_t c = clearance.ViaSegment(i, j);
    if (ViaTooCloseToSegment(via.position, SaturatingAdd(via.diameter / 2, c), segment.start, segment.end,
                             segment.width / 2)) {
      Append(report, kDifferentNetCollision, "via " + std::to_string(i) + ":segment " + std::to_string(j),
             {ViaRef(i), SegmentRef(j)});
    }
  }

  void ViaVia(std::uint64_t i, std::uint64_t j) {
    const RouteVia& first = preview.vias[i];
    const RouteVia& second = preview.vias[j];
    if (!PairInFocus(focus, first.net, second.net)) return;
    if (first.net == second.net) {
      if (ViaBordersOverlap(first.position, first.diameter, second.position, second.diameter)) {
        Append(report, "ROUTING_VIA_BORDER_OVERLAP", "via " + std::to_string(i) + ":via " + std::to_string(j),
               {ViaRef(i), ViaRef(j)});
      }
      return;
    }
    const std::int64_t c = clearance.ViaVia(i, j);
    // The other via's radius rounds up, unlike a segment's half width.
    if (ViaTooCloseToSegment(first.position, SaturatingAdd(first.diameter / 2, c), second.position, second.position,
                             HalfRoundedUp(second.diameter))) {
      Append(report, kDifferentNetCollision, "via " + std::to_string(i) + ":via " + std::to_string(j),
             {ViaRef(i), ViaRef(j)});
    }
  }
};

// Clearance of a pair computed from the pair's own boxes on every call.
struct PlainClearance {
  const RoutingConfig& config;
  const RoutePreview& preview;

  [[nodiscard]] std::int64_t Of(const Copper& a, const Copper& b) const {
    return ClearanceEachPair{config}.Between(a, b);
  }
  [[nodiscard]] std::int64_t SegmentSegment(std::uint64_t i, std::uint64_t j) const {
    return Of(CopperOf(preview.segments[i]), CopperOf(preview.segments[j]));
  }
  [[nodiscard]] std::int64_t ArcSegment(std::uint64_t i, std::uint64_t j) const {
    return Of(CopperOf(preview.arcs[i]), CopperOf(preview.segments[j]));
  }
  [[nodiscard]] std::int64_t ArcArc(std::uint64_t i, std::uint64_t j) const {
    return Of(CopperOf(preview.arcs[i]), CopperOf(preview.arcs[j]));
  }
  [[nodiscard]] std::int64_t ArcVia(std::uint64_t i, std::uint64_t j) const {
    return Of(CopperOf(preview.arcs[i]), CopperOf(preview.vias[j]));
  }
  [[nodiscard]] std::int64_t ViaSegment(std::uint64_t i, std::uint64_t j) const {
    return Of(CopperOf(preview.vias[i]), CopperOf(preview.segments[j]));
  }
  [[nodiscard]] std::int64_t ViaVia(std::uint64_t i, std::uint64_t j) const {
    return Of(CopperOf(preview.vias[i]), CopperOf(preview.vias[j]));
  }
};

// Clearance of a pair from each item's area clearance, found once.
struct CachedClearance {
  const RoutingConfig& config;
  const RoutePreview& preview;
  ItemAreaClearances area;

  [[nodiscard]] std::int64_t Of(std::int64_t area_a, std::int64_t area_b, std::int32_t a, std::int32_t b) const {
    return config.ClearanceBetween(a, b, std::max(area_a, area_b));
  }
  [[nodiscard]] std::int64_t SegmentSegment(std::uint64_t i, std::uint64_t j) const {
    return Of(area.segments[i], area.segments[j], preview.segments[i].net, preview.segments[j].net);
  }
  [[nodiscard]] std::int64_t ArcSegment(std::uint64_t i, std::uint64_t j) const {
    return Of(area.arcs[i], area.segments[j], preview.arcs[i].net, preview.segments[j].net);
  }
  [[nodiscard]] std::int64_t ArcArc(std::uint64_t i, std::uint64_t j) const {
    return Of(area.arcs[i], area.arcs[j], preview.arcs[i].net, preview.arcs[j].net);
  }
  [[nodiscard]] std::int64_t ArcVia(std::uint64_t i, std::uint64_t j) const {
    return Of(area.arcs[i], area.vias[j], preview.arcs[i].net, preview.vias[j].net);
  }
  [[nodiscard]] std::int64_t ViaSegment(std::uint64_t i, std::uint64_t j) const {
    return Of(area.vias[i], area.segments[j], preview.vias[i].net, preview.segments[j].net);
  }
  [[nodiscard]] std::int64_t ViaVia(std::uint64_t i, std::uint64_t j) const {
    return Of(area.vias[i], area.vias[j], preview.vias[i].net, preview.vias[j].net);
  }
};

// ---- Holes and area rules: one pass, the same for both forms ----

void AppendHoleFindings(const Board& board, const RoutingConfig& config, const RoutePreview& preview,
                        const ValidationFocus& focus, RouteValidationReport& report) {
  if (config.hole_spacings.empty()) return;
  // Only the preview's vias are judged: a preview with none to judge (most
  // single searches) need not gather and sort every hole on the board.
  const bool any_judged = std::any_of(preview.vias.begin(), preview.vias.end(), [&](const RouteVia& via) {
    return via.drill > 0 && InFocus(focus, via.net);
  });
  if (!any_judged) return;
  constexpr std::uint64_t kBoardHole = std::numeric_limits<std::uint64_t>::max();
  const auto radius = [](std::int64_t drill) { return drill / 2 + drill % 2; };

  // HoleTooCloseTo looks no farther along x than the widest hole's radius,
  // the via's and the widest rule together, so a hole farther than that in
  // x from every judged via is never found: such holes are left out. The
  // rest keep their order, so each via finds the same first hole.
  Int128 reach = 0;
  for (const HoleSpacing& rule : config.hole_spacings) reach = std::max<Int128>(reach, rule.minimum);
  Int128 widest_hole = 0;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.drill > 0) widest_hole = std::max<Int128>(widest_hole, radius(pad.drill));
    }
  }
  for (const Via& via : board.vias) {
    if (via.drill > 0) widest_hole = std::max<Int128>(widest_hole, radius(via.drill));
  }
  Int128 widest_judged = 0;
  Int128 low_x = std::numeric_limits<std::int64_t>::max();
  Int128 high_x = std::numeric_limits<std::int64_t>::min();
  for (const RouteVia& via : preview.vias) {
    if (via.drill <= 0) continue;
    widest_hole = std::max<Int128>(widest_hole, radius(via.drill));
    if (!InFocus(focus, via.net)) continue;
    widest_judged = std::max<Int128>(widest_judged, (Int128{via.drill} + 1) / 2);
    low_x = std::min<Int128>(low_x, via.position.x);
    high_x = std::max<Int128>(high_x, via.position.x);
  }
  reach += widest_hole + widest_judged;
  const auto near = [&](Point centre) { return low_x - reach <= centre.x && centre.x <= high_x + reach; };

  std::vector<DrilledHole> collected;
  std::vector<std::uint64_t> collected_owner;  // the preview via, or kBoardHole
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.drill <= 0) continue;
      const Point centre = board.PadBoardPosition(footprint, pad);
      if (!near(centre)) continue;
      const std::int32_t net = pad.type == "np_thru_hole" ? 0 : pad.net;
      collected.push_back({centre, radius(pad.drill), net, false});
      collected_owner.push_back(kBoardHole);
    }
  }
  for (const Via& via : board.vias) {
    if (via.drill <= 0 || !near(via.position)) continue;
    collected.push_back({via.position, radius(via.drill), via.net, true});
    collected_owner.push_back(kBoardHole);
  }
  for (std::size_t k = 0; k < preview.vias.size(); ++k) {
    const RouteVia& via = preview.vias[k];
    if (via.drill <= 0 || !near(via.position)) continue;
    collected.push_back({via.position, radius(via.drill), via.net, true});
    collected_owner.push_back(k);
  }
  std::vector<std::size_t> order(collected.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return collected[a].centre.x < collected[b].centre.x; });
  std::vector<DrilledHole> holes;
  std::vector<std::uint64_t> owner;
  holes.reserve(order.size());
  owner.reserve(order.size());
  for (const std::size_t k : order) {
    holes.push_back(collected[k]);
    owner.push_back(collected_owner[k]);
  }

  // Via i is judged against the board's holes and the holes of later vias
  // only: each via's own hole leaves the list before it is judged.
  for (std::size_t i = 0; i < preview.vias.size(); ++i) {
    LAPWATCH_ZONE("ValidateRoutePreview");
    const auto own = std::find(owner.begin(), owner.end(), i);
    if (own != owner.end()) {
      holes.erase(holes.begin() + (own - owner.begin()));
      owner.erase(own);
    }
    const RouteVia& via = preview.vias[i];
    if (via.drill <= 0 || !InFocus(focus, via.net)) continue;
    const std::optional<std::uint64_t> hit =
        HoleTooCloseTo(holes, config.hole_spacings, via.position, via.net, via.drill);
    if (!hit) continue;
    const DrilledHole& hole = holes[*hit];
    std::vector<ConductorRef> conductors{ViaRef(i)};
    if (owner[*hit] != kBoardHole) conductors.push_back(ViaRef(owner[*hit]));
    Append(report, "ROUTING_HOLE_TO_HOLE",
           "via " + std::to_string(i) + " at " + std::to_string(via.position.x) + "," + std::to_string(via.position.y) +
               ": hole too near the hole at " + std::to_string(hole.centre.x) + "," + std::to_string(hole.centre.y),
           std::move(conductors));
  }
}

Bounds PolygonBox(const std::vector<Point>& polygon) {
  Bounds box;
  for (const Point& point : polygon) box.Include(point);
  return box;
}

// Closed boxes: a run that only touches the polygon's box may still touch it.
bool ClosedBoxesMeet(const Bounds& a, const Bounds& b) {
  return a.valid && b.valid && a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

// `box_pretest` skips runs whose box misses the polygon's box: they cannot
// touch it.
void AppendAreaRuleFindings(const RoutingConfig& config, const RoutePreview& preview, RouteValidationReport& report,
                            bool box_pretest) {
  for (const AreaRule& rule : config.area_rules) {
    LAPWATCH_ZONE("ValidateRoutePreview");
    const Bounds rule_box = PolygonBox(rule.polygon);
    const auto touches = [&](Point a, Point b) {
      if (box_pretest) {
        Bounds run;
        run.Include(a);
        run.Include(b);
        if (!ClosedBoxesMeet(run, rule_box)) return false;
      }
      return SegmentTouchesPolygon(a, b, rule.polygon);
    };
    if (rule.track_width_min) {
      const std::int64_t minimum = *rule.track_width_min;
      for (std::size_t j = 0; j < preview.segments.size(); ++j) {
        const RouteSegment& segment = preview.segments[j];
        if (segment.width < minimum && touches(segment.start, segment.end)) {
          Append(report, "ROUTING_RULE_TRACK_WIDTH", rule.name + ": segment " + std::to_string(j), {SegmentRef(j)});
        }
      }
      for (std::size_t j = 0; j < preview.arcs.size(); ++j) {
        const RouteArc& arc = preview.arcs[j];
        if (arc.width < minimum && (touches(arc.start, arc.mid) || touches(arc.mid, arc.end))) {
          Append(report, "ROUTING_RULE_TRACK_WIDTH", rule.name + ": arc " + std::to_string(j), {ArcRef(j)});
        }
      }
    }
    if (rule.via_diameter_max) {
      const std::int64_t maximum = *rule.via_diameter_max;
      for (std::size_t j = 0; j < preview.vias.size(); ++j) {
        const RouteVia& via = preview.vias[j];
        if (via.diameter > maximum && touches(via.position, via.position)) {
          Append(report, "ROUTING_RULE_VIA_DIAMETER", rule.name + ": via " + std::to_string(j), {ViaRef(j)});
        }
      }
    }
  }
}

// ---- The prefilter ----

// The box grown by `by` on every side, or nothing when a side would leave
// the 64-bit range (such an item is compared with everything).
std::optional<Bounds> GrownExactly(const Bounds& box, Int128 by) {
  if (!box.valid) return std::nullopt;
  constexpr Int128 kLow = std::numeric_limits<std::int64_t>::min();
  constexpr Int128 kHigh = std::numeric_limits<std::int64_t>::max();
  const Int128 min_x = Int128{box.min_x} - by;
  const Int128 min_y = Int128{box.min_y} - by;
  const Int128 max_x = Int128{box.max_x} + by;
  const Int128 max_y = Int128{box.max_y} + by;
  if (min_x <= kLow || min_y <= kLow || max_x >= kHigh || max_y >= kHigh) return std::nullopt;
  return Bounds{static_cast<std::int64_t>(min_x), static_cast<std::int64_t>(min_y), static_cast<std::int64_t>(max_x),
                static_cast<std::int64_t>(max_y), true};
}

// Half the width rounded up, so that a via's rounded-up radius fits too.
Int128 HalfExtent(std::int64_t width) { return Int128{std::max<std::int64_t>(width, 0)} / 2 + 1; }

Bounds RunBox(Point a, Point b) {
  Bounds box;
  box.Include(a);
  box.Include(b);
  return box;
}

// Where each item's copper can be, as the kernels judge it, without any
// clearance: a segment's run or a via's centre grown by half its width, an
// arc's exact bounds grown by half its width and the stray of its chord
// pieces. An arc the kernels cannot cover is too close to everything, and an
// item near the ends of the coordinate range is not bounded here: both are
// compared with every item.
std::optional<Bounds> EnvelopeOf(const RouteSegment& segment) {
  return GrownExactly(RunBox(segment.start, segment.end), HalfExtent(segment.width));
}
std::optional<Bounds> EnvelopeOf(const RouteVia& via) {
  return GrownExactly(RunBox(via.position, via.position), HalfExtent(via.diameter));
}
std::optional<Bounds> EnvelopeOf(const RouteArc& arc) {
  // A coverable arc has its points within +-2^31 and at most 65536 pieces
  // a little over 2^36 long, so it lies far within 2^60 of the origin: only
  // an arc that cannot be covered is too close to this point. (The kernels
  // stay exact while coordinate differences are below 2^62.)
  constexpr Point kFarAway{std::int64_t{1} << 61, std::int64_t{1} << 61};
  if (ArcTooCloseToVia(arc.start, arc.mid, arc.end, 0, kFarAway, 0)) return std::nullopt;
  return GrownExactly(geometry::ArcBounds(arc.start, arc.mid, arc.end), HalfExtent(arc.width) + kArcStraySlackNm);
}

template <typename Item>
std::vector<std::optional<Bounds>> EnvelopesOf(const std::vector<Item>& items) {
  std::vector<std::optional<Bounds>> out;
  out.reserve(items.size());
  for (const Item& item : items) out.push_back(EnvelopeOf(item));
  return out;
}

// Some items of one list (`members`, ascending) by envelope: which of them
// can come within a given distance of a query envelope.
class Neighbours {
 public:
  Neighbours(const std::vector<std::optional<Bounds>>& envelopes, std::vector<std::uint64_t> members)
      : members_(std::move(members)) {
    std::vector<Bounds> boxes(members_.size());
    for (std::size_t k = 0; k < members_.size(); ++k) {
      const std::optional<Bounds>& envelope = envelopes[members_[k]];
      if (envelope) {
        boxes[k] = *envelope;
      } else {
        unbounded_.push_back(members_[k]);
      }
    }
    index_ = ObstacleIndex(std::move(boxes));
  }

  // Calls `visit` with every member from index `first` on, ascending, whose
  // envelope comes closer than `distance` + 1 to `envelope`; with every
  // member from `first` on when the envelope is unbounded.
  template <typename Visit>
  void ForEach(const std::optional<Bounds>& envelope, Int128 distance, std::uint64_t first, Visit&& visit) {
    const std::optional<Bounds> query = envelope ? GrownExactly(*envelope, distance + 1) : std::nullopt;
    if (!query) {
      for (auto it = std::lower_bound(members_.begin(), members_.end(), first); it != members_.end(); ++it) visit(*it);
      return;
    }
    index_.Overlapping(*query, found_);
    for (std::uint64_t& k : found_) k = members_[k];
    found_.insert(found_.end(), unbounded_.begin(), unbounded_.end());
    std::sort(found_.begin(), found_.end());
    for (auto it = std::lower_bound(found_.begin(), found_.end(), first); it != found_.end(); ++it) visit(*it);
  }

 private:
  std::vector<std::uint64_t> members_;
  std::vector<std::uint64_t> unbounded_;
  ObstacleIndex index_;
  std::vector<std::uint64_t> found_;
};

// The items of one list, with a second set of neighbours over the items in
// focus: a pair needs one net in focus, so an outer item outside the focus
// meets only those.
class ItemList {
 public:
  template <typename Item>
  ItemList(const std::vector<Item>& items, const ValidationFocus& focus)
      : envelopes_(EnvelopesOf(items)),
        all_(envelopes_, Members(items, focus, false)),
        focused_(envelopes_, Members(items, focus, true)) {}

  [[nodiscard]] const std::optional<Bounds>& Envelope(std::uint64_t k) const { return envelopes_[k]; }
  Neighbours& For(bool outer_in_focus) { return outer_in_focus ? all_ : focused_; }

 private:
  template <typename Item>
  static std::vector<std::uint64_t> Members(const std::vector<Item>& items, const ValidationFocus& focus,
                                            bool focus_only) {
    std::vector<std::uint64_t> out;
    // An empty focus holds every item, and every outer item is in it.
    if (focus_only && focus.nets.empty()) return out;
    for (std::uint64_t k = 0; k < items.size(); ++k) {
      if (!focus_only || InFocus(focus, items[k].net)) out.push_back(k);
    }
    return out;
  }

  std::vector<std::optional<Bounds>> envelopes_;
  Neighbours all_;
  Neighbours focused_;
};

}  // namespace

void AppendPreviewPairFindingsByPlainScan(const Board& board, const RoutingConfig& config, const RoutePreview& preview,
                                          const ValidationFocus& focus, RouteValidationReport& report) {
  PairChecks<PlainClearance> checks{
      config, preview, focus, report, LargestClearance(config), PlainClearance{config, preview}};
  const std::uint64_t segments = preview.segments.size();
  const std::uint64_t arcs = preview.arcs.size();
  const std::uint64_t vias = preview.vias.size();
  for (std::uint64_t i = 0; i < segments; ++i) {
    LAPWATCH_ZONE("ValidateRoutePreview");
    for (std::uint64_t j = i + 1; j < segments; ++j) checks.SegmentPair(i, j);
  }
  for (std::uint64_t i = 0; i < arcs; ++i) {
    LAPWATCH_ZONE("ValidateRoutePreview");
    for (std::uint64_t j = 0; j < segments; ++j) checks.ArcSegment(i, j);
    for (std::uint64_t j = i + 1; j < arcs; ++j) checks.ArcArc(i, j);
    for (std::uint64_t j = 0; j < vias; ++j) checks.ArcVia(i, j);
  }
  AppendHoleFindings(board, config, preview, focus, report);
  for (std::uint64_t i = 0; i < vias; ++i) {
    LAPWATCH_ZONE("ValidateRoutePreview");
    for (std::uint64_t j = 0; j < segments; ++j) checks.ViaSegment(i, j);
    for (std::uint64_t j = i + 1; j < vias; ++j) checks.ViaVia(i, j);
  }
  AppendAreaRuleFindings(config, preview, report, false);
}

void AppendPreviewPairFindings(const Board& board, const RoutingConfig& config, const RoutePreview& preview,
                               const ValidationFocus& focus, RouteValidationReport& report) {
  CachedClearance clearance{
      config, preview,
      ItemAreaClearances{AreaClearancesOf(config, preview.segments), AreaClearancesOf(config, preview.arcs),
                         AreaClearancesOf(config, preview.vias)}};
  const std::int64_t largest = LargestClearance(config);
  PairChecks<CachedClearance> checks{config, preview, focus, report, largest, std::move(clearance)};

  // No pair clearance can exceed this, whatever areas the pair's boxes touch.
  Int128 reach = std::max<std::int64_t>(largest, 0);
  for (const NetPairClearance& pair : config.pair_clearances) reach = std::max<Int128>(reach, pair.clearance);

  ItemList segments(preview.segments, focus);
  ItemList arcs(preview.arcs, focus);
  ItemList vias(preview.vias, focus);

  for (std::uint64_t i = 0; i < preview.segments.size(); ++i) {
    LAPWATCH_ZONE("ValidateRoutePreview");
    const bool in_focus = InFocus(focus, preview.segments[i].net);
    segments.For(in_focus).ForEach(segments.Envelope(i), reach, i + 1,
                                   [&](std::uint64_t j) { checks.SegmentPair(i, j); });
  }
  for (std::uint64_t i = 0; i < preview.arcs.size(); ++i) {
    LAPWATCH_ZONE("ValidateRoutePreview");
    const bool in_focus = InFocus(focus, preview.arcs[i].net);
    const std::optional<Bounds>& envelope = arcs.Envelope(i);
    segments.For(in_focus).ForEach(envelope, reach, 0, [&](std::uint64_t j) { checks.ArcSegment(i, j); });
    arcs.For(in_focus).ForEach(envelope, reach, i + 1, [&](std::uint64_t j) { checks.ArcArc(i, j); });
    vias.For(in_focus).ForEach(envelope, reach, 0, [&](std::uint64_t j) { checks.ArcVia(i, j); });
  }
  AppendHoleFindings(board, config, preview, focus, report);
  for (std::uint64_t i = 0; i < preview.vias.size(); ++i) {
    LAPWATCH_ZONE("ValidateRoutePreview");
    const bool in_focus = InFocus(focus, preview.vias[i].net);
    const std::optional<Bounds>& envelope = vias.Envelope(i);
    segments.For(in_focus).ForEach(envelope, reach, 0, [&](std::uint64_t j) { checks.ViaSegment(i, j); });
    vias.For(in_focus).ForEach(envelope, reach, i + 1, [&](std::uint64_t j) { checks.ViaVia(i, j); });
  }
  AppendAreaRuleFindings(config, preview, report, true);
}

}  // namespace router::routing
