#include "routing/validate/routing_validator.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/parallel_work.h"
#include "core/saturating.h"
#include "core/thread_placement.h"
#include "geometry/circular_arc.h"
#include "routing/legality/arc_legality.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/routing_geometry.h"
#include "routing/legality/via_in_pad.h"
#include "routing/model/capability_evaluation.h"
#include "routing/validate/net_connectivity.h"
#include "routing/validate/preview_pair_checks.h"
#include "routing/validate/surface_pad_entry.h"
#include "scrivel/lapwatch.h"

namespace router::routing {

bool RouteValidationReport::Valid() const { return findings.empty(); }

bool ValidationFocus::Includes(std::int32_t net) const {
  const auto it = std::lower_bound(nets.begin(), nets.end(), net);
  return it != nets.end() && *it == net;
}

FindingCounts CountFindingsByCode(const std::vector<RoutingIssue>& findings) {
  FindingCounts counts;
  for (const RoutingIssue& finding : findings) ++counts[finding.code];
  return counts;
}

std::optional<RaisedFindingCount> FirstRaisedFindingCount(const FindingCounts& before, const FindingCounts& after) {
  for (const auto& [code, count] : after) {
    const auto found = before.find(code);
    const std::uint64_t earlier = found == before.end() ? 0 : found->second;
    if (count > earlier) return RaisedFindingCount{code, count - earlier};
  }
  return std::nullopt;
}

namespace {

// Layer indexes the engine can name; a larger stackup cannot be validated
// item by item (its layers do not fit a RoutingLayer).
constexpr std::uint64_t kMostRoutingLayers = 256;

void Append(RouteValidationReport& report, std::string code, std::string detail,
            std::vector<ConductorRef> conductors = {}) {
  report.findings.push_back(RoutingIssue{std::move(code), std::move(detail), std::move(conductors)});
}

std::string Index(std::uint64_t index) { return std::to_string(index); }

std::int64_t ExpectedTrackWidth(const RoutingConfig& config, std::int32_t net) {
  if (net >= 1 && static_cast<std::uint64_t>(net) < config.net_rules.size()) {
    const std::int64_t width = config.net_rules[static_cast<std::size_t>(net)].width;
    if (width >= 1) return width;
  }
  return config.trace_width;
}

std::int64_t ExpectedViaDiameter(const RoutingConfig& config, std::int32_t net) {
  if (net >= 1 && static_cast<std::uint64_t>(net) < config.net_rules.size()) {
    const std::int64_t diameter = config.net_rules[static_cast<std::size_t>(net)].via_diameter;
    if (diameter >= 1) return diameter;
  }
  return config.via_diameter;
}

std::int64_t ExpectedViaDrill(const RoutingConfig& config, std::int32_t net) {
  if (net >= 1 && static_cast<std::uint64_t>(net) < config.net_rules.size()) {
    const std::int64_t drill = config.net_rules[static_cast<std::size_t>(net)].via_drill;
    if (drill >= 1) return drill;
  }
  return config.via_drill;
}

bool InFocus(const ValidationFocus& focus, std::int32_t net) { return focus.nets.empty() || focus.Includes(net); }

// A collision that lies wholly inside a pad of the segment's own net on its
// layer is the pad's own copper, not a clash.
bool SegmentWithinOwnNetPad(const Board& board, const RoutingStackup& stackup, const RouteSegment& segment) {
  LAPWATCH_ZONE("SegmentWithinOwnNetPad");
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != segment.net || !PadOnLayer(stackup, pad, footprint, segment.layer)) continue;
      const std::array<Point, 4> corners = board.PadBoardCorners(footprint, pad);
      const std::vector<Point> polygon(corners.begin(), corners.end());
      if (SegmentWithinPad(polygon, segment.start, segment.end, segment.width / 2)) return true;
    }
  }
  return false;
}

// The items [first, last) of one kind, checked apart from the rest: their
// findings are theirs alone, in their order.
struct ItemRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

void CheckSegments(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                   const RoutePreview& preview, const ValidationFocus& focus, const RoutingGeometry& geometry,
                   ItemRange range, RouteValidationReport& report) {
  const RoutingStackup& stackup = config.stackup;
  for (std::uint64_t i = range.first; i < range.last; ++i) {
    const RouteSegment& segment = preview.segments[i];
    if (!InFocus(focus, segment.net)) continue;
    const std::vector<ConductorRef> self{{ConductorKind::Segment, i}};
    if (!scope.Contains(segment.net)) Append(report, "ROUTING_OUT_OF_SCOPE", Index(i), self);
    if (segment.width != ExpectedTrackWidth(config, segment.net) &&
        !NeckWidthAllowed(config, segment.net, segment.width, segment.start, segment.end)) {
      Append(report, "ROUTING_WIDTH_MISMATCH", Index(i), self);
    }
    if (!stackup.Contains(segment.layer)) {
      Append(report, "ROUTING_LAYER_OUT_OF_RANGE", Index(i), self);
    } else if (!stackup.Enabled(segment.layer)) {
      Append(report, "ROUTING_LAYER_DISABLED", Index(i), self);
    }
    if (!IsSupportedRouteSegment(segment.start, segment.end, config.angle_policy)) {
      Append(report, "ROUTING_NON_ORTHOGONAL_SEGMENT", Index(i), self);
      continue;
    }
    const std::int64_t reach = config.clearance + segment.width / 2;
    if (SegmentObeysHardRules(geometry, segment.start, segment.end, segment.layer, reach)) {
      if (!IsRoutingSegmentLegal(geometry, segment.start, segment.end, segment.layer, segment.net, reach,
                                 config.angle_policy) &&
          !SegmentWithinOwnNetPad(board, stackup, segment)) {
        Append(report, "ROUTING_SEGMENT_COLLISION", Index(i), self);
      }
    } else if (SegmentLeavesBoard(geometry, segment.start, segment.end, reach)) {
      Append(report, "ROUTING_SEGMENT_OUTSIDE_OUTLINE", Index(i), self);
    } else if (SegmentEntersKeepout(geometry, segment.start, segment.end, segment.layer, reach)) {
      Append(report, "ROUTING_KEEPOUT_COLLISION", Index(i), self);
    } else {
      Append(report, "ROUTING_SEGMENT_COLLISION", Index(i), self);
    }
  }
}

void CheckArcs(const RoutingScope& scope, const RoutingConfig& config, const RoutePreview& preview,
               const ValidationFocus& focus, const RoutingGeometry& geometry, ItemRange range,
               RouteValidationReport& report) {
  const RoutingStackup& stackup = config.stackup;
  for (std::uint64_t i = range.first; i < range.last; ++i) {
    LAPWATCH_ZONE("ValidateRoutePreview");
    const RouteArc& arc = preview.arcs[i];
    if (!InFocus(focus, arc.net)) continue;
    const std::vector<ConductorRef> self{{ConductorKind::Arc, i}};
    const std::string named = "arc " + Index(i);
    if (!scope.Contains(arc.net)) Append(report, "ROUTING_OUT_OF_SCOPE", named, self);
    if (arc.width != ExpectedTrackWidth(config, arc.net) &&
        !NeckWidthAllowed(config, arc.net, arc.width, arc.start, arc.end)) {
      Append(report, "ROUTING_WIDTH_MISMATCH", named, self);
    }
    if (!stackup.Contains(arc.layer)) {
      Append(report, "ROUTING_LAYER_OUT_OF_RANGE", named, self);
    } else if (!stackup.Enabled(arc.layer)) {
      Append(report, "ROUTING_LAYER_DISABLED", named, self);
    }
    const ArcLegality verdict =
        ClassifyRoutingArc(geometry, arc.start, arc.mid, arc.end, arc.layer, arc.net,
                           SaturatingAdd(config.clearance + arc.width / 2, kArcClearanceAllowanceNm));
    if (verdict != ArcLegality::Legal) Append(report, std::string(ArcLegalityCode(verdict)), Index(i), self);
  }
}

// The ends of the preview's segments by net, layer and point, so that each
// via's question does not walk a preview of a whole board's copper. The
// few vias and segments of a search are walked as they are: sorting them
// cost more.
class SegmentEnds {
 public:
  explicit SegmentEnds(const RoutePreview& preview)
      : preview_(preview), walked_(preview.vias.size() * preview.segments.size() <= kWalkedPairs) {
    if (walked_) return;
    ends_.reserve(2 * preview.segments.size());
    for (const RouteSegment& segment : preview.segments) {
      ends_.emplace_back(segment.net, segment.layer, segment.start.x, segment.start.y);
      ends_.emplace_back(segment.net, segment.layer, segment.end.x, segment.end.y);
    }
    std::sort(ends_.begin(), ends_.end());
  }

  [[nodiscard]] bool Has(std::int32_t net, RoutingLayer layer, Point point) const {
    if (walked_) {
      return std::any_of(preview_.segments.begin(), preview_.segments.end(), [&](const RouteSegment& segment) {
        return segment.net == net && segment.layer == layer && (segment.start == point || segment.end == point);
      });
    }
    return std::binary_search(ends_.begin(), ends_.end(), std::make_tuple(net, layer, point.x, point.y));
  }

 private:
  // Via and segment pairs up to which walking is cheaper.
  static constexpr std::size_t kWalkedPairs = 1024;

  const RoutePreview& preview_;
  bool walked_ = true;
  std::vector<std::tuple<std::int32_t, RoutingLayer, std::int64_t, std::int64_t>> ends_;  // sorted, when not walked
};

// Whether the via joins at least two layers: on each, copper of its net
// ends at its centre, a pad of its net is centred there, or a zone of its
// net joins it.
bool ViaIsConnected(const Board& board, const RoutingConfig& config, const SegmentEnds& ends,
                    const BoardItemsByNet& items, const RouteVia& via) {
  // The pads' half of HasConnectionAt; the segments' half is `ends`.
  static const RoutePreview kNoPreview;
  const RoutingStackup& stackup = config.stackup;
  const bool poured = IsPouredNet(board, config.poured_nets, via.net);
  // A via of a net outside the scope has its items gathered here.
  std::optional<NetBoardItems> gathered;
  const NetBoardItems* own = items.Find(via.net);
  if (own == nullptr) own = &gathered.emplace(GatherNetBoardItems(board, via.net));
  std::uint64_t count = 0;
  for (int layer = via.top; layer <= via.bottom; ++layer) {
    const auto routing_layer = static_cast<RoutingLayer>(layer);
    if (!stackup.Contains(routing_layer)) continue;
    if (ends.Has(via.net, routing_layer, via.position) ||
        HasConnectionAt(stackup, *own, kNoPreview, via.position, routing_layer, via.net) ||
        ZoneJoinsCopperAt(board, via.net, poured, via.position, stackup.Name(routing_layer))) {
      ++count;
    }
    if (count >= 2) return true;
  }
  return false;
}

// The geometry's pad rectangles when they are the board's pads: a held
// geometry is the board's own, but one built without its rectangles, or
// for a copy of the board with pads left out, holds another number of them.
const PadRectangles* BoardPadRectangles(const Board& board, const RoutingGeometry& geometry) {
  std::uint64_t pads = 0;
  for (const Footprint& footprint : board.footprints) pads += footprint.pads.size();
  return pads == geometry.pad_rectangles.pads.size() ? &geometry.pad_rectangles : nullptr;
}

void CheckVias(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
               const RoutePreview& preview, const ValidationFocus& focus, const RoutingGeometry& geometry,
               const BoardItemsByNet& items, ItemRange range, RouteValidationReport& report) {
  const RoutingStackup& stackup = config.stackup;
  // Walking every pad of the board for each via was a tenth of the
  // finishing, which validates the whole board's copper again and again.
  const PadRectangles* rectangles = preview.vias.empty() ? nullptr : BoardPadRectangles(board, geometry);
  const std::optional<SegmentEnds> ends = preview.vias.empty() ? std::nullopt : std::optional<SegmentEnds>(preview);
  // Each arc is covered once, when a via of its net first asks about it: a
  // corner gate asks its fillet about every via of the net.
  std::vector<std::optional<ArcNearness>> arcs(preview.vias.empty() ? 0 : preview.arcs.size());
  for (std::uint64_t i = range.first; i < range.last; ++i) {
    LAPWATCH_ZONE("ValidateRoutePreview");
    const RouteVia& via = preview.vias[i];
    if (!InFocus(focus, via.net)) continue;
    const std::vector<ConductorRef> self{{ConductorKind::Via, i}};
    const std::string named = "via " + Index(i);
    if (!scope.Contains(via.net)) Append(report, "ROUTING_OUT_OF_SCOPE", named, self);
    if (via.diameter != ExpectedViaDiameter(config, via.net) || via.drill != ExpectedViaDrill(config, via.net)) {
      Append(report, "ROUTING_VIA_GEOMETRY_MISMATCH", Index(i), self);
    }
    if (via.top != stackup.Front() || via.bottom != stackup.Back() || via.top == via.bottom) {
      Append(report, "ROUTING_VIA_SPAN_UNSUPPORTED", Index(i), self);
    }
    const ViaInPadCheck pads =
        rectangles != nullptr
            ? CheckViaOnPads(board, *rectangles, config, via.position, via.diameter, via.drill, via.net)
            : CheckViaOnPads(board, config, via.position, via.diameter, via.drill, via.net);
    if (!pads.ok) Append(report, pads.code, named + ":pad " + pads.pad, self);

    bool border_overlap = false;
    bool leaves_board = false;
    bool refused = false;
    for (int layer = via.top; layer <= via.bottom; ++layer) {
      if (!stackup.Contains(static_cast<RoutingLayer>(layer))) continue;
      const ConductorVerdict verdict = ClassifyRoutingViaPlacement(
          geometry, via.position, static_cast<RoutingLayer>(layer), via.net, via.diameter, config.clearance);
      if (verdict.Legal()) continue;
      refused = true;
      if (verdict.code == ConductorLegality::ViaBorderOverlap) border_overlap = true;
      if (verdict.code == ConductorLegality::LeavesBoard) leaves_board = true;
    }
    if (border_overlap) {
      Append(report, "ROUTING_VIA_BORDER_OVERLAP", named + ":fixed via", self);
    } else if (leaves_board) {
      Append(report, "ROUTING_VIA_OUTSIDE_OUTLINE", Index(i), self);
    } else if (refused) {
      Append(report, "ROUTING_VIA_COLLISION", Index(i), self);
    }

    if (!ViaIsConnected(board, config, *ends, items, via)) {
      Append(report, "ROUTING_VIA_DISCONNECTED", Index(i), self);
    }

    const std::int64_t radius = via.diameter / 2;
    for (std::uint64_t j = 0; j < preview.segments.size(); ++j) {
      const RouteSegment& segment = preview.segments[j];
      if (segment.net != via.net) continue;
      if (!ViaSegmentContactIsCentred(via.position, radius, segment.start, segment.end, segment.width / 2)) {
        Append(report, "ROUTING_VIA_OFF_CENTRE_CONTACT", named + ":segment " + Index(j),
               {{ConductorKind::Via, i}, {ConductorKind::Segment, j}});
      }
    }
    for (std::uint64_t j = 0; j < preview.arcs.size(); ++j) {
      const RouteArc& arc = preview.arcs[j];
      if (arc.net != via.net) continue;
      if (!arcs[j]) arcs[j].emplace(arc.start, arc.mid, arc.end);
      if (arcs[j]->TooCloseToVia(arc.width / 2, via.position, radius) &&
          !geometry::PointOnArc(arc.start, arc.mid, arc.end, via.position)) {
        Append(report, "ROUTING_VIA_OFF_CENTRE_CONTACT", named + ":arc " + Index(j),
               {{ConductorKind::Via, i}, {ConductorKind::Arc, j}});
      }
    }
  }
}

}  // namespace

bool NeckWidthAllowed(const RoutingConfig& config, int net, std::int64_t width, Point a, Point b) {
  LAPWATCH_ZONE("NeckWidthAllowed");
  if (width >= ExpectedTrackWidth(config, net)) return false;
  for (const AreaRule& rule : config.area_rules) {
    if (!rule.track_width_min || *rule.track_width_min > width) continue;
    if (SegmentTouchesPolygon(a, b, rule.polygon)) return true;
  }
  return false;
}

namespace {

// The judged nets' copper on the board, beyond which the checks are worth
// handing out beside the item checks: below it, when each part started a
// thread of its own, the start cost more than the part.
constexpr std::size_t kNetCheckItemsBeside = 100;

// The threads a validation beside runs on, the caller's among them: one for
// each part that cannot be cut. Split item checks take no more, so that
// they wake no thread the per-net parts do not; each thread the process
// keeps holds its allocator's memory to the end, and sixteen of them
// raised kit-dev's peak by a tenth.
constexpr std::uint64_t kThreadsBeside = 5;

// From this many items of a preview (a whole board's copper) on, the item
// checks themselves go beside in runs of this many items: below it, one
// run is over before a thread is woken.
constexpr std::uint64_t kItemChecksSplit = 1024;
constexpr std::uint64_t kItemsAChunk = 256;

// Moves the findings of `part`, a part's own report, to the end of `report`.
void AppendFindings(RouteValidationReport& report, RouteValidationReport& part) {
  report.findings.insert(report.findings.end(), std::make_move_iterator(part.findings.begin()),
                         std::make_move_iterator(part.findings.end()));
}

std::size_t CopperItems(const BoardItemsByNet& items) {
  std::size_t count = 0;
  for (const std::int32_t net : items.Nets()) {
    const NetBoardItems& of = *items.Find(net);
    count += of.tracks.size() + of.arcs.size() + of.vias.size();
  }
  return count;
}

RouteValidationReport ValidateWith(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                   const RoutePreview& preview, const ValidationFocus& focus,
                                   const RoutingGeometry* held, const ValidationRun& run) {
  LAPWATCH_ZONE("ValidateRoutePreview");
  RouteValidationReport report;

  RoutingScope narrowed = scope;
  if (!focus.nets.empty()) {
    std::erase_if(narrowed.net_ids, [&](std::int32_t net) { return !focus.Includes(net); });
  }

  for (RoutingIssue& issue : EvaluateRoutingCapabilities(board, config).issues) {
    report.findings.push_back(std::move(issue));
  }
  // The capability findings already name a stackup too large to index; the
  // item checks could not even name its layers.
  if (config.stackup.Count() > kMostRoutingLayers) return report;

  if (!scope.Valid()) Append(report, "ROUTING_SCOPE_UNRESOLVED", "");

  // The judged nets' pads and copper, read once for every per-net check.
  const BoardItemsByNet items(board, narrowed.net_ids);
  std::optional<RoutingGeometry> built;
  const auto geometry = [&]() -> const RoutingGeometry& { return held != nullptr ? *held : *built; };
  // The geometry the item checks judge against, and its build errors first
  // in the report.
  const auto lay_geometry = [&] {
    if (held == nullptr) built = BuildRoutingGeometry(board, config);
    for (const RoutingIssue& issue : geometry().errors) report.findings.push_back(issue);
  };
  const auto check_items = [&] {
    lay_geometry();
    CheckSegments(board, scope, config, preview, focus, geometry(), {0, preview.segments.size()}, report);
    CheckArcs(scope, config, preview, focus, geometry(), {0, preview.arcs.size()}, report);
    CheckVias(board, scope, config, preview, focus, geometry(), items, {0, preview.vias.size()}, report);
  };
  // The pair checks, the surface-pad checks and the per-net checks read only
  // the board, the items and the preview, and write reports of their own,
  // which follow the item checks' in the report in this order either way.
  RouteValidationReport of_pairs;
  RouteValidationReport of_coupling;
  RouteValidationReport of_connectivity;
  RouteValidationReport of_ends;
  const auto check_pairs = [&] { AppendPreviewPairFindings(board, config, preview, focus, of_pairs); };
  const auto check_coupling = [&] {
    const std::int64_t tolerance = config.output_quantum < 4 ? 2 : config.output_quantum / 2;
    ValidateSurfacePadCoupling(board, config.stackup, items, preview, of_coupling, config.smd_exit,
                               config.join_package_pins, tolerance);
  };
  const auto check_connectivity = [&] {
    for (const std::int32_t net : narrowed.net_ids) {
      ValidateNetConnectivity(config.stackup, board, *items.Find(net), preview, net, of_connectivity);
    }
  };
  const auto check_ends = [&] {
    for (const std::int32_t net : narrowed.net_ids) {
      ValidateTrackEnds(config.stackup, board, *items.Find(net), preview, net,
                        IsPouredNet(board, config.poured_nets, net), of_ends);
    }
  };
  const std::uint64_t preview_items = preview.segments.size() + preview.arcs.size() + preview.vias.size();
  if (run.beside && preview_items >= kItemChecksSplit) {
    // A whole board's copper: its item checks, the longest part by far, go
    // in runs of items beside the other parts, once the geometry they judge
    // against is built.
    lay_geometry();
    enum class Kind : std::uint8_t { Segments, Arcs, Vias };
    struct Chunk {
      Kind kind = Kind::Segments;
      ItemRange range;
      RouteValidationReport found;
    };
    std::vector<Chunk> chunks;
    const auto cut = [&](Kind kind, std::uint64_t count) {
      for (std::uint64_t first = 0; first < count; first += kItemsAChunk) {
        chunks.push_back(Chunk{kind, {first, std::min(count, first + kItemsAChunk)}, {}});
      }
    };
    cut(Kind::Segments, preview.segments.size());
    cut(Kind::Arcs, preview.arcs.size());
    cut(Kind::Vias, preview.vias.size());
    const std::size_t parts = chunks.size() + 4;
    RunIndexed(parts, kThreadsBeside, [&](std::size_t part) {
      // The per-net parts first: each is one piece that cannot be cut.
      if (part == 0) check_connectivity();
      if (part == 1) check_pairs();
      if (part == 2) check_ends();
      if (part == 3) check_coupling();
      if (part < 4) return;
      Chunk& chunk = chunks[part - 4];
      switch (chunk.kind) {
        case Kind::Segments:
          CheckSegments(board, scope, config, preview, focus, geometry(), chunk.range, chunk.found);
          break;
        case Kind::Arcs:
          CheckArcs(scope, config, preview, focus, geometry(), chunk.range, chunk.found);
          break;
        case Kind::Vias:
          CheckVias(board, scope, config, preview, focus, geometry(), items, chunk.range, chunk.found);
          break;
      }
    });
    for (Chunk& chunk : chunks) AppendFindings(report, chunk.found);
  } else if (run.beside && CopperItems(items) >= kNetCheckItemsBeside) {
    // The item checks first: they are the longest part.
    RunIndexed(5, kThreadsBeside, [&](std::size_t part) {
      if (part == 0) check_items();
      if (part == 1) check_connectivity();
      if (part == 2) check_pairs();
      if (part == 3) check_ends();
      if (part == 4) check_coupling();
    });
  } else {
    check_items();
    check_pairs();
    check_coupling();
    check_connectivity();
    check_ends();
  }
  for (RouteValidationReport* part : {&of_pairs, &of_coupling, &of_connectivity, &of_ends}) {
    AppendFindings(report, *part);
  }
  return report;
}

}  // namespace

RouteValidationReport ValidateRoutePreview(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                           const RoutePreview& preview, const ValidationFocus& focus) {
  return ValidateWith(board, scope, config, preview, focus, nullptr, ValidationRun{});
}

RouteValidationReport ValidateRoutePreview(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                           const RoutePreview& preview, const RoutingGeometry& geometry) {
  return ValidateWith(board, scope, config, preview, ValidationFocus{}, &geometry, ValidationRun{});
}

RouteValidationReport ValidateRoutePreview(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                           const RoutePreview& preview, const ValidationRun& run) {
  return ValidateWith(board, scope, config, preview, ValidationFocus{}, nullptr, run);
}

ValidationRun ValidationRunFor(const RoutingConfig& config) {
  return ValidationRun{CapHelperThreads(config.net_workers) > 1};
}

RouteValidationReport ValidateRoutePreview(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                           const RoutePreview& preview, const RoutingGeometry& geometry,
                                           const ValidationRun& run) {
  return ValidateWith(board, scope, config, preview, ValidationFocus{}, &geometry, run);
}

void EmitValidationEvents(const RoutingTraceContext& trace, const RouteValidationReport& report) {
  for (const RoutingIssue& finding : report.findings) {
    trace.Emit(TraceEvent::ValidationFinding, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Rejected;
      envelope.reason_code = finding.code;
      envelope.fields.push_back(TraceText("detail", finding.detail));
    });
  }
  const bool valid = report.Valid();
  trace.Emit(TraceEvent::ValidationEnded, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = valid ? TraceDecision::Accepted : TraceDecision::Rejected;
    envelope.fields.push_back(TraceCount("findings", report.findings.size()));
    envelope.fields.push_back(TraceFlag("valid", valid));
  });
}

RouteValidationReport ValidateRoutePreview(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                           const RoutePreview& preview) {
  return ValidateRoutePreview(board, scope, config, preview, ValidationFocus{});
}

}  // namespace router::routing
