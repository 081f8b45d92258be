// The copper of one section: its corridor path made to leave and enter
// surface pads cleanly, turned into segments and vias with pad leads, its
// via leads repaired, the vias layer assignment planned on its pads placed
// or moved out along the copper, and then checked, first failure first.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>

#include "core/int128.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/via_in_pad.h"
#include "routing/topology/realisation_internal.h"

namespace router::routing::realisation_detail {
namespace {

// Building and checking are separate calls on one SectionCopper: BuildSectionCopper fills it from
// a plan, and CheckSectionCopper judges it and writes any refusal into it. Both derive the same
// Section of net, pads and widths from a context they only read. Building turns path points into a
// chain of segments with a parallel list of lead flags; later steps split, merge or relabel that
// chain in place, so pad vias come last. An exit fault met while building is only noted and
// becomes the first failure when checking starts. Lengths are in nanometres, so the reach below,
// for moving a pad via, is 2 mm.
constexpr std::int64_t kPadViaReachNm = 2000000;

// The pad of a terminal and what the section reads of it.
struct TerminalPad {
  // These three pointers look into the context's search and board and own nothing, so they hold
  // only while those lists stay in place.
  const TopologicalTerminal* terminal = nullptr;
  const Footprint* footprint = nullptr;
  const Pad* pad = nullptr;
  std::vector<Point> outline;  // the size rectangle's board corners
  bool surface = false;
};

TerminalPad PadOf(const SectionContext& context, std::uint64_t terminal) {
  TerminalPad out;
  out.terminal = &context.search.terminals[terminal];
  out.footprint = &context.board.footprints[out.terminal->footprint];
  out.pad = &out.footprint->pads[out.terminal->pad];
  const std::array<Point, 4> corners = context.board.PadBoardCorners(*out.footprint, *out.pad);
  out.outline.assign(corners.begin(), corners.end());
  // The match is on the exact type string. The flag later picks how a lead is cut back in
  // BuildCopper.
  out.surface = out.pad->type == "smd";
  return out;
}

std::string Label(const TerminalPad& end) { return end.terminal->reference + "." + end.terminal->pad_number; }

// Everything fixed for one section.
struct Section {
  // Held by reference, as is topo, so a Section must not outlive its context. Both entry points
  // keep it as a local and drop it on return.
  const SectionContext& context;
  const TopologicalSection& topo;
  std::uint64_t index = 0;
  std::int32_t net = 0;
  TerminalPad start;
  TerminalPad end;
  std::int64_t width = 0;       // of this net's segments
  std::int64_t half_width = 0;  // of that width
  std::int64_t keep_clear = 0;  // clearance plus that half width
  ViaSize via;

  // Members initialise in declaration order and later ones read earlier ones: topo gives the net
  // and both terminals, width gives half_width, and that gives keep_clear. Reordering the fields
  // would read unset values. With a width of 200000 and a clearance of 150000, half_width is
  // 100000 and keep_clear 250000.
  Section(const SectionContext& c, std::uint64_t section)
      : context(c),
        topo(c.search.sections[section]),
        index(section),
        net(topo.net),
        start(PadOf(c, topo.from_terminal)),
        end(PadOf(c, topo.to_terminal)),
        width(SectionTrackWidth(c.config, topo.net)),
        half_width(width / 2),
        keep_clear(c.config.clearance + half_width),
        via(ViaSizeFor(c.config, topo.net)) {}

  [[nodiscard]] const RoutingStackup& Stackup() const { return context.config.stackup; }
  [[nodiscard]] Point S() const { return start.terminal->position; }
  [[nodiscard]] Point E() const { return end.terminal->position; }

  // The via spans the stackup from front to back whichever two layers it joins, which is why its
  // placement is tested on every layer and not just on those two.
  [[nodiscard]] RouteVia MakeVia(Point at) const {
    return RouteVia{at, via.diameter, via.drill, net, Stackup().Front(), Stackup().Back()};
  }
};

// ---------------------------------------------------------------------------
// Building

double ExitScore(Point candidate, Point pad, Point next) {
  // A candidate on the pad centre has no direction and would divide by a zero length, so it gets a
  // fixed score. Otherwise the score is the length of the heading projected onto the candidate's
  // direction, so the candidate's own distance does not count. With the pad at 0,0 and next at
  // 300,400, candidate 100,0 scores 300 and candidate 0,100 scores 400, so the second wins.
  if (candidate == pad) return -2;
  const double cx = static_cast<double>(candidate.x) - static_cast<double>(pad.x);
  const double cy = static_cast<double>(candidate.y) - static_cast<double>(pad.y);
  const double nx = static_cast<double>(next.x) - static_cast<double>(pad.x);
  const double ny = static_cast<double>(next.y) - static_cast<double>(pad.y);
  return (cx * nx + cy * ny) / std::hypot(cx, cy);
}

// The exit of a surface pad best aligned with where the path heads, or none
// when the path already leaves the pad as the exit rule wants.
std::optional<Point> PadExitFix(const Section& s, const TerminalPad& end, const std::vector<Point>& path) {
  const RoutingConfig& config = s.context.config;
  const Point pad = end.terminal->position;
  if (SmdPadEscapePathIsLegal(*end.footprint, *end.pad, pad, end.outline, path, config.smd_exit)) return std::nullopt;
  std::vector<Point> candidates;
  const auto add = [&](std::optional<Point> point) {
    if (point) candidates.push_back(*point);
  };
  add(SmdPadEscapePoint(*end.footprint, *end.pad, pad, end.outline, s.half_width, false, config.output_quantum));
  if (config.smd_exit.either_end) {
    add(SmdPadEscapePoint(*end.footprint, *end.pad, pad, end.outline, s.half_width, true, config.output_quantum));
  }
  for (const Point side : SmdPadSideEscapePoints(*end.footprint, *end.pad, pad, end.outline,
                                                 config.smd_exit.side_exit_pads, s.half_width,
                                                 config.output_quantum)) {
    candidates.push_back(side);
  }
  // The heading is read from path[1], so a path needs two points. The path must start at the pad
  // in question, hence the reversed copy passed for the end pad. The chosen exit is not tested
  // here; FixPadExits applies the exit rule again to the finished path.
  if (candidates.empty() || path.size() < 2) return std::nullopt;
  std::optional<Point> best;
  double best_score = 0;
  for (const Point candidate : candidates) {
    const double score = ExitScore(candidate, pad, path[1]);
    // Only a strictly better score replaces the best, so on a tie the earlier candidate stays,
    // which puts the ordinary escape ahead of the side exits.
    if (!best || score > best_score) {
      best = candidate;
      best_score = score;
    }
  }
  return best;
}

void FixPadExits(const Section& s, SectionPlan& plan, SectionCopper& copper) {
  if (const auto exit = PadExitFix(s, s.start, plan.path)) {
    plan.path.insert(plan.path.begin() + 1, *exit);
    // The via indices name path points, so they must follow the insertion at 1. Indices 0, 1 and 3
    // become 0, 2 and 4; index 0 is the pad itself and stays.
    for (std::uint64_t& index : plan.via_indices) {
      if (index >= 1) ++index;
    }
  }
  // Reversed only after the start fix, so the end pad is judged on a path that already holds the
  // new start exit.
  std::vector<Point> reversed(plan.path.rbegin(), plan.path.rend());
  if (const auto exit = PadExitFix(s, s.end, reversed)) {
    const std::uint64_t last = plan.path.size() - 1;
    plan.path.insert(plan.path.begin() + static_cast<std::ptrdiff_t>(last), *exit);
    // The exit goes in just before the end pad's point, which moves up by one. In a path of five
    // points last is 4: a via at 4 becomes 5 and stays on the pad, while one at 3 keeps its index.
    for (std::uint64_t& index : plan.via_indices) {
      if (index >= last) ++index;
    }
  }
  const RoutingConfig& config = s.context.config;
  // Rebuilt because the end fix may have added a point. Both ends are then judged on the final
  // path, the start first, and only the first fault is kept.
  reversed.assign(plan.path.rbegin(), plan.path.rend());
  for (const auto& [end, path] : {std::pair{&s.start, &plan.path}, std::pair{&s.end, &reversed}}) {
    if (copper.entry_failure) break;
    if (!SmdPadEscapePathIsLegal(*end->footprint, *end->pad, end->terminal->position, end->outline, *path,
                                 config.smd_exit)) {
      copper.entry_failure = "surface-pad entry at " + Label(*end) + " does not leave outward in a straight neck";
    }
  }
}

struct Builder {
  const Section& s;
  SectionCopper& copper;
  Point current;
  RoutingLayer layer = 0;

  void Append(Point to, bool lead) {
    // Each segment starts where the previous one ended, so the chain has no gaps;
    // SpreadCloseViaPairs gives up on a chain that has one. A flag is pushed with every segment
    // because CheckSegments and the repairs pair the two lists by index.
    copper.segments.push_back(RouteSegment{current, to, layer, s.width, s.net});
    copper.leads.push_back(lead);
    current = to;
  }
};

void BuildCopper(const Section& s, const SectionPlan& plan, SectionCopper& copper) {
  const std::vector<Point>& path = plan.path;
  if (path.empty()) return;
  Builder b{s, copper, path.front(), plan.first_layer};
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    for (std::size_t k = 0; k < plan.via_indices.size() && k < plan.via_sites.size(); ++k) {
      const std::uint64_t at = plan.via_indices[k];
      // A via at point n is handled on the leg that arrives there, leg n - 1, so that the arriving
      // segment keeps the old layer and the next leg takes the new one. For index 2, leg 1 runs to
      // path[2] on the old layer, the via goes down, and leg 2 leaves on the new layer. Index 0
      // has no arriving leg: its via is laid at the start before anything is drawn.
      if ((at == 0 ? 0 : at - 1) != i || at >= path.size()) continue;
      const Point point = path[at];
      if (point != b.current) b.Append(point, false);
      copper.vias.push_back(s.MakeVia(point));
      b.layer = plan.via_sites[k].second;
    }
    const Point q = path[i + 1];
    // True when the via step above has already drawn this leg to its end, or when two path points
    // coincide. Going on would add a segment of no length.
    if (q == b.current) continue;
    Point exit;
    // The stretch of the first leg inside the start pad becomes a segment of its own, flagged as a
    // lead, so that CheckSegments can apply the own-pad exemption to it. It is cut back by the
    // half width because that exemption also takes the trace's width into account.
    if (i == 0 && LeavesPadAt(s.start.outline, b.current, q, exit) && exit != q) {
      const Point lead_end = s.start.surface ? PullBackOnLeg(b.current, exit, q, s.half_width)
                                             : PullBack(b.current, exit, s.half_width);
      if (lead_end != b.current) b.Append(lead_end, true);
    }
    // Measured from the end pad back towards the current point, which a start lead may just have
    // moved. A path with a single leg can therefore give three segments: start lead, middle, end
    // lead. If nothing would remain between the pads' leads, the rest of the leg is drawn as one
    // plain segment.
    if (i + 2 == path.size() && LeavesPadAt(s.end.outline, q, b.current, exit) && exit != b.current) {
      const Point lead_start =
          s.end.surface ? PullBackOnLeg(q, exit, b.current, s.half_width) : PullBack(q, exit, s.half_width);
      if (lead_start != q && lead_start != b.current) {
        b.Append(lead_start, false);
        b.Append(q, true);
        continue;
      }
    }
    b.Append(q, false);
  }
}

bool EndsAt(const RouteSegment& segment, Point point) { return segment.start == point || segment.end == point; }

bool ViaAt(const std::vector<RouteVia>& vias, Point point) {
  return std::any_of(vias.begin(), vias.end(), [&](const RouteVia& via) { return via.position == point; });
}

void PlacePadVia(const Section& s, const TerminalPad& end, SectionCopper& copper) {
  const SectionContext& c = s.context;
  const Point t = end.terminal->position;
  for (const RouteSegment& segment : copper.segments) {
    // Copper already arrives on a layer the pad occupies, so no via is needed to join them.
    if (EndsAt(segment, t) && PadOnLayer(s.Stackup(), *end.pad, *end.footprint, segment.layer)) return;
  }
  const auto planned = std::find_if(c.layers.vias.begin(), c.layers.vias.end(),
                                    [&](const RouteVia& via) { return via.position == t && via.net == s.net; });
  // Only a via that the layer plan placed on this pad is considered. One that BuildCopper already
  // laid here as a layer change must not be doubled, since CheckViaPairs would refuse the two as
  // overlapping.
  if (planned == c.layers.vias.end() || ViaAt(copper.vias, t)) return;
  // An earlier section of the net already laid its via here: this section
  // joins that via rather than moving a second one out of its way.
  const bool shared = std::any_of(c.laid.vias.begin(), c.laid.vias.end(),
                                  [&](const RouteVia& via) { return via.net == s.net && via.position == t; });
  if (shared) {
    copper.vias.push_back(*planned);
    return;
  }

  const bool hosted = CheckViaOnPads(c.board, c.geometry.pad_rectangles, c.config, t, s.via.diameter, s.via.drill,
                                     s.net)
                          .hosting_pads >= 1;
  // The via may stay on the pad only if the via-on-pad check finds a pad hosting it and the spot
  // is legal on every layer of the stackup. The loop stops at the first layer that refuses.
  bool fits = hosted;
  for (std::uint64_t i = 0; fits && i < s.Stackup().Count(); ++i) {
    fits = IsRoutingViaPlacementLegal(c.geometry, t, MakeRoutingLayer(i), s.net, s.via.diameter, c.config.clearance);
  }
  if (fits) {
    copper.vias.push_back(*planned);
    return;
  }
  std::optional<RoutingLayer> pad_layer;
  for (std::uint64_t i = 0; !pad_layer && i < s.Stackup().Count(); ++i) {
    if (PadOnLayer(s.Stackup(), *end.pad, *end.footprint, MakeRoutingLayer(i))) pad_layer = MakeRoutingLayer(i);
  }
  const bool from_start = t == s.S();
  if (pad_layer) {
    if (const std::optional<Escape> escape =
            RoomAlongCopper(c.board, c.geometry, copper.segments, from_start, c.config, s.net, kPadViaReachNm)) {
      // Read before the move, because EscapeToVia puts the near part of this segment on the pad's
      // layer and may insert a new segment after it. The same index could then name the pad's side
      // of the via.
      const RoutingLayer beyond = copper.segments[escape->segment].layer;
      if (EscapeToVia(copper.segments, copper.leads, from_start, *escape, *pad_layer, copper.vias)) {
        RouteVia moved = *planned;
        moved.position = escape->at;
        copper.vias.push_back(moved);
        // Kept for CheckLayerChanges, which quotes both layers if the moved via turns out to join
        // too little copper.
        copper.escapes.push_back({escape->at, *pad_layer, beyond});
        ++copper.pad_vias_escaped;
        return;
      }
    }
  }
  // With no way out the via still goes down at the pad, counted as stuck, and the verdict is left
  // to the checks.
  ++copper.pad_vias_stuck;
  copper.vias.push_back(*planned);
}

// ---------------------------------------------------------------------------
// Checks

// A failure; the flag says whether it binds.
void Fail(SectionCopper& copper, std::string sentence, std::uint64_t segment, bool binding) {
  copper.failed = true;
  copper.sentence = std::move(sentence);
  copper.failing_segment = segment;
  copper.binding = binding;
}

// Integer division drops the fraction towards zero, so 1234567,-999 reads as 1234,0. The result
// serves only for messages.
std::string Micrometres(Point p) { return std::to_string(p.x / 1000) + "," + std::to_string(p.y / 1000); }

bool ReachesCentre(const RouteSegment& segment, Point centre) {
  return EndsAt(segment, centre) || PointOnSegment(centre, segment.start, segment.end);
}

// Copper that ends on a surface pad of the net must have some copper on
// that layer reaching the pad's centre.
bool CheckPadCentres(const Section& s, SectionCopper& copper) {
  const SectionContext& c = s.context;
  for (const Footprint& footprint : c.board.footprints) {
    for (const Pad& pad : footprint.pads) {
      // Every surface pad of the net on the board is looked at, not just the two terminals, since
      // the copper may touch others on its way. A pad is passed over for its size only when both
      // dimensions are zero.
      if (pad.net != s.net || pad.type != "smd" || (pad.size.x == 0 && pad.size.y == 0)) continue;
      const Point centre = c.board.PadBoardPosition(footprint, pad);
      for (const RouteSegment& segment : copper.segments) {
        for (const Point end : {segment.start, segment.end}) {
          if (end == centre || !c.board.PadCopperJoins(footprint, pad, end)) continue;
          if (!PadOnLayer(s.Stackup(), pad, footprint, segment.layer)) continue;
          const std::string_view layer_name = s.Stackup().Name(segment.layer);
          const auto reaches = [&](const RouteSegment& other) {
            return other.layer == segment.layer && ReachesCentre(other, centre);
          };
          // The copper that reaches the centre need not be the segment that touched the pad. Any
          // segment of the section, laid segment of the net or board track of the net will do, if
          // it is on the same layer and ends at the centre or passes through it.
          bool reached = std::any_of(copper.segments.begin(), copper.segments.end(), reaches);
          for (const RouteSegment& laid : c.laid.segments) reached = reached || (laid.net == s.net && reaches(laid));
          // Board tracks carry their layer as a name, not a number, so they are compared with the
          // stackup's name for the segment's layer.
          for (const Track& track : c.board.tracks) {
            reached = reached || (track.net == s.net && track.layer == layer_name &&
                                  (track.start == centre || track.end == centre ||
                                   PointOnSegment(centre, track.start, track.end)));
          }
          if (!reached) {
            Fail(copper, "copper reaches " + footprint.reference + "." + pad.number + " only away from its centre", 0,
                 true);
            return false;
          }
        }
      }
    }
  }
  return true;
}

bool SameNetViaAt(const Section& s, const SectionCopper& copper, Point point) {
  // Generic because board vias are of another type than routed ones; only their net and position
  // are read.
  const auto of_net = [&](const auto& vias) {
    return std::any_of(vias.begin(), vias.end(),
                       [&](const auto& via) { return via.net == s.net && via.position == point; });
  };
  return of_net(copper.vias) || of_net(s.context.laid.vias) || of_net(s.context.board.vias);
}

bool CheckTerminalLayers(const Section& s, SectionCopper& copper) {
  for (const TerminalPad* end : {&s.start, &s.end}) {
    const Point t = end->terminal->position;
    // A via of the net at the pad's centre, from whichever source, connects the pad to other
    // layers, so the layer of the trace ending there no longer matters.
    if (SameNetViaAt(s, copper, t)) continue;
    for (const RouteSegment& segment : copper.segments) {
      if (!EndsAt(segment, t)) continue;
      if (SameNetPadCopperAt(s.context.board, s.Stackup(), t, segment.layer, s.net)) continue;
      Fail(copper,
           "a trace ends at surface pad " + Label(*end) + " on a layer the pad does not occupy, without a via", 0,
           true);
      return false;
    }
  }
  return true;
}

bool CheckSegments(const Section& s, SectionCopper& copper) {
  const SectionContext& c = s.context;
  for (std::size_t i = 0; i < copper.segments.size(); ++i) {
    const RouteSegment& segment = copper.segments[i];
    const bool lead = i < copper.leads.size() && copper.leads[i];
    if (lead) {
      const bool inside = SegmentWithinPad(s.start.outline, segment.start, segment.end, s.half_width) ||
                          SegmentWithinPad(s.end.outline, segment.start, segment.end, s.half_width);
      // A lead escapes the full classification only if it lies within one of the two end pads and
      // still obeys the hard rules. If either fails, it is judged below like any other segment,
      // and the message adds that the exemption did not apply.
      if (inside && SegmentObeysHardRules(c.geometry, segment.start, segment.end, segment.layer, s.keep_clear)) {
        continue;
      }
    }
    const ConductorVerdict verdict = ClassifyRoutingSegment(c.geometry, segment.start, segment.end, segment.layer,
                                                            segment.net, s.keep_clear, c.config.angle_policy);
    if (verdict.Legal()) continue;
    std::string sentence(verdict.Code());
    if (verdict.obstacle != kNoObstacle) {
      sentence += " (" + std::string(verdict.source);
      if (verdict.net != 0) sentence += " of net " + std::to_string(verdict.net);
      sentence += ")";
    }
    if (lead) sentence += "; the own-pad exemption did not apply";
    Fail(copper, sentence, i, false);
    return false;
  }
  return true;
}

bool CheckLaidClearance(const Section& s, SectionCopper& copper) {
  const SectionContext& c = s.context;
  for (std::size_t i = 0; i < copper.segments.size(); ++i) {
    const RouteSegment& segment = copper.segments[i];
    std::optional<std::string> sentence;
    for (const RouteSegment& other : c.laid.segments) {
      if (other.layer != segment.layer || other.net == segment.net) continue;
      if (!SegmentsTooClose(segment.start, segment.end, s.keep_clear, other.start, other.end, s.half_width)) continue;
      sentence = "at (" + Micrometres(segment.start) + ")um-(" + Micrometres(segment.end) +
                 ")um comes within clearance of net " + std::to_string(other.net) + " at (" +
                 Micrometres(other.start) + ")um-(" + Micrometres(other.end) + ")um";
      break;
    }
    // This runs even after a trace conflict was found for the segment, and a via conflict then
    // replaces that sentence.
    for (const RouteVia& via : c.laid.vias) {
      if (via.net == segment.net) continue;
      if (ViaTooCloseToSegment(via.position, via.diameter / 2 + c.config.clearance, segment.start, segment.end,
                               s.half_width)) {
        sentence = "comes within clearance of a via already placed";
        break;
      }
    }
    if (sentence) {
      Fail(copper, *sentence, i, false);
      return false;
    }
  }
  return true;
}

std::set<RoutingLayer> PadLayers(const Section& s, const TerminalPad& end) {
  std::set<RoutingLayer> layers;
  for (std::uint64_t i = 0; i < s.Stackup().Count(); ++i) {
    // A pad present on several layers yields them all, so it can by itself give a via on its
    // centre the two layers CheckLayerChanges asks for.
    if (PadOnLayer(s.Stackup(), *end.pad, *end.footprint, MakeRoutingLayer(i))) layers.insert(MakeRoutingLayer(i));
  }
  return layers;
}

bool CheckLayerChanges(const Section& s, SectionCopper& copper) {
  for (const RouteVia& via : copper.vias) {
    std::set<RoutingLayer> joined;
    std::uint64_t meeting = 0;
    for (const RouteSegment& segment : copper.segments) {
      // Only segments that end at the via count; one that merely runs through it does not.
      if (!EndsAt(segment, via.position)) continue;
      joined.insert(segment.layer);
      ++meeting;
    }
    for (const TerminalPad* end : {&s.start, &s.end}) {
      if (via.position != end->terminal->position) continue;
      const std::set<RoutingLayer> pad = PadLayers(s, *end);
      joined.insert(pad.begin(), pad.end());
    }
    // Layers are counted once each, however many segments share them. A pad on layer 0 with a
    // trace on layer 2 gives two and passes; two traces and a pad all on layer 0 give one and
    // fail, with two segments reported as meeting the via.
    if (joined.size() >= 2) continue;
    std::string sentence = "a layer change has copper on only " + std::to_string(joined.size()) +
                           " of the layers it joins, layer ";
    bool first = true;
    for (const RoutingLayer layer : joined) {
      if (!first) sentence += "+";
      sentence += std::to_string(layer);
      first = false;
    }
    const SectionCopper::EscapeRecord* escaped = nullptr;
    for (const SectionCopper::EscapeRecord& record : copper.escapes) {
      if (record.at == via.position) escaped = &record;
    }
    if (escaped != nullptr) {
      sentence += " (escaped to a pad on layer " + std::to_string(escaped->pad_layer) + ", copper beyond on layer " +
                  std::to_string(escaped->copper_layer) + ", ";
    } else {
      sentence += " (";
    }
    sentence += std::to_string(meeting) + " segment(s) meet it)";
    Fail(copper, sentence, 0, false);
    return false;
  }
  return true;
}

// Each pair is compared once. SpreadCloseViaPairs may have parted such a pair while building, but
// only if widen_via_hops is set and it found room, so overlaps can still arrive here.
bool CheckViaPairs(SectionCopper& copper) {
  for (std::size_t i = 0; i < copper.vias.size(); ++i) {
    for (std::size_t j = i + 1; j < copper.vias.size(); ++j) {
      const RouteVia& a = copper.vias[i];
      const RouteVia& b = copper.vias[j];
      if (ViaBordersOverlap(a.position, a.diameter, b.position, b.diameter)) {
        Fail(copper, "two vias in the section interpenetrate each other's outer borders", 0, true);
        return false;
      }
    }
  }
  return true;
}

bool Centred(const RouteVia& via, const RouteSegment& segment) {
  return ViaSegmentContactIsCentred(via.position, via.diameter / 2, segment.start, segment.end, segment.width / 2);
}

// Whether every segment of the section that touches a via at `position`
// meets it at its barrel centre.
bool SegmentsCentredOn(Point position, std::int64_t diameter, const SectionCopper& copper) {
  return std::all_of(copper.segments.begin(), copper.segments.end(), [&](const RouteSegment& segment) {
    return ViaSegmentContactIsCentred(position, diameter / 2, segment.start, segment.end, segment.width / 2);
  });
}

// Vias of the net that stand before the section: those earlier sections laid,
// and the board's own (the grid stage's, say), which the laid preview does
// not hold but the whole-board check holds a track to just the same. A
// section across one off its centre is refused here, where another layer
// can still be tried, instead of sinking the whole hand-off later.
bool CheckEarlierViaContacts(const Section& s, SectionCopper& copper) {
  // The build step bends runs through these vias, but it leaves pad leads and their neighbouring
  // segments alone and stops after four passes, so a graze can remain.
  for (const RouteVia& via : s.context.laid.vias) {
    if (via.net != s.net || SegmentsCentredOn(via.position, via.diameter, copper)) continue;
    Fail(copper, "same-net trace copper touches a via away from its barrel centre (a via laid before it)", 0, true);
    return false;
  }
  // LeadRunsThroughEarlierVias is given only the laid vias, so contact with a via on the board
  // gets no repair aimed at it before this test.
  for (const Via& via : s.context.board.vias) {
    if (via.net != s.net || SegmentsCentredOn(via.position, via.diameter, copper)) continue;
    Fail(copper, "same-net trace copper touches a via away from its barrel centre (a via on the board)", 0, true);
    return false;
  }
  return true;
}

bool CheckVias(const Section& s, SectionCopper& copper) {
  const SectionContext& c = s.context;
  const std::int64_t reach = c.config.clearance + c.config.via_diameter / 2;
  for (const RouteVia& via : copper.vias) {
    if (!CheckViaOnPads(c.board, c.geometry.pad_rectangles, c.config, via.position, via.diameter, via.drill, via.net)
             .ok) {
      Fail(copper, "a via overlaps pad copper while via-in-pad placement is disabled", 0, true);
      return false;
    }
    for (const RouteSegment& segment : copper.segments) {
      if (segment.net != via.net || Centred(via, segment)) continue;
      Fail(copper, "same-net trace copper touches a via away from its barrel centre (the section's own)", 0, true);
      return false;
    }
    for (const RouteSegment& segment : c.laid.segments) {
      if (segment.net != via.net || Centred(via, segment)) continue;
      Fail(copper, "same-net trace copper touches a via away from its barrel centre (copper laid before it)", 0,
           true);
      return false;
    }
    // A via of the net that earlier copper already stands on this very spot
    // is that same via, shared: it was judged when it was laid, and against
    // itself it would read as an overlapping barrel.
    const bool shared = std::any_of(c.laid.vias.begin(), c.laid.vias.end(), [&](const RouteVia& laid) {
      return laid.net == via.net && laid.position == via.position;
    });
    // The pad and centring tests above still apply to a shared via, because this section's
    // segments are new to it. Only the placement and clearance tests are skipped.
    if (shared) continue;
    // This changes the wording and adds the hint about room, not the verdict.
    const bool pad_access = via.position == s.S() || via.position == s.E();
    for (std::uint64_t i = 0; i < s.Stackup().Count(); ++i) {
      const ConductorVerdict verdict = ClassifyRoutingViaPlacement(c.geometry, via.position, MakeRoutingLayer(i),
                                                                   via.net, via.diameter, c.config.clearance);
      if (verdict.Legal()) continue;
      std::string sentence = std::string(pad_access ? "a pad-access via" : "a layer-change via") +
                             " has nowhere legal to sit, on layer " + std::to_string(i);
      if (pad_access) {
        const bool from_start = via.position == s.S() || s.topo.from_terminal == s.topo.to_terminal;
        const std::optional<Escape> room =
            RoomAlongCopper(c.board, c.geometry, copper.segments, from_start, c.config, via.net, kPadViaReachNm);
        // The 2 mm in the text is written out by hand and must follow kPadViaReachNm if that
        // changes.
        sentence += room ? "; room " + std::to_string(room->along / 1000) + " um out along its own copper"
                         : "; no room within 2 mm out along its own copper";
      }
      Fail(copper, sentence, 0, verdict.code == ConductorLegality::ViaBorderOverlap);
      return false;
    }
    if (!c.commit) continue;
    for (const RouteSegment& segment : c.laid.segments) {
      if (segment.net == via.net) continue;
      if (ViaTooCloseToSegment(via.position, reach, segment.start, segment.end, s.half_width)) {
        Fail(copper, "a via it needs is within clearance of a trace already laid", 0, false);
        return false;
      }
    }
    for (const RouteVia& laid : c.laid.vias) {
      // A via of the net on exactly the same spot was passed over as shared, so this concerns one
      // at a different position. It may stand nearer than the clearance, but the borders must not
      // overlap.
      if (laid.net == via.net) {
        if (ViaBordersOverlap(via.position, via.diameter, laid.position, laid.diameter)) {
          Fail(copper, "a via it needs interpenetrates a same-net via already placed", 0, true);
          return false;
        }
        continue;
      }
      const Int128 dx = static_cast<Int128>(via.position.x) - laid.position.x;
      const Int128 dy = static_cast<Int128>(via.position.y) - laid.position.y;
      // Squares are compared in 128 bits, which keeps the test exact without a root. With a reach
      // of 450000 and a laid diameter of 600000 the limit is 750000: vias offset by 500000 both
      // ways are about 707107 apart and fail, while a distance of exactly 750000 passes. The sign
      // test keeps a negative limit from turning positive when squared.
      const Int128 limit = static_cast<Int128>(reach) + laid.diameter / 2;
      if (limit > 0 && dx * dx + dy * dy < limit * limit) {
        Fail(copper, "a via it needs is within clearance of a via already placed", 0, false);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// The plan is taken by value because FixPadExits inserts points into its path and shifts its via
// indices. That must precede BuildCopper, which reads both to draw the segments.
SectionCopper BuildSectionCopper(const SectionContext& context, SectionPlan plan) {
  const Section s(context, plan.section);
  SectionCopper copper;
  FixPadExits(s, plan, copper);
  BuildCopper(s, plan, copper);
  // Spreading moves vias and cuts segments, so it comes before the steps that lead runs through
  // via centres. The callback tests a new spot against pads only; the other placement rules wait
  // for CheckVias.
  if (context.config.widen_via_hops) {
    SpreadCloseViaPairs(copper.segments, copper.leads, copper.vias, [&](const RouteVia& via, Point at) {
      return CheckViaOnPads(context.board, context.geometry.pad_rectangles, context.config, at, via.diameter,
                            via.drill, via.net)
          .ok;
    });
  }
  LeadRunsThroughOwnVias(copper.segments, copper.leads, copper.vias);
  LeadRunsThroughEarlierVias(copper.segments, copper.leads, context.laid.vias, s.net);
  // Pad vias need the repaired chain, since an escape walks along it. The start goes first, and
  // the end's escape then sees the start's via and refuses to move copper past it.
  PlacePadVia(s, s.start, copper);
  PlacePadVia(s, s.end, copper);
  return copper;
}

// The section must be the one the copper was built for. The outcome is left in the copper's
// failure fields; a pass writes nothing, so a failure set earlier is not cleared.
void CheckSectionCopper(const SectionContext& context, std::uint64_t section, SectionCopper& copper) {
  const Section s(context, section);
  if (copper.entry_failure) {
    Fail(copper, *copper.entry_failure, 0, true);
    return;
  }
  if (!CheckPadCentres(s, copper)) return;
  if (!CheckTerminalLayers(s, copper)) return;
  if (!CheckSegments(s, copper)) return;
  // Distances to other nets' laid copper are tested only when committing; CheckVias applies the
  // same condition to its own distance tests.
  if (context.commit && !CheckLaidClearance(s, copper)) return;
  if (!CheckLayerChanges(s, copper)) return;
  if (!CheckViaPairs(copper)) return;
  if (!CheckEarlierViaContacts(s, copper)) return;
  CheckVias(s, copper);
}

}  // namespace router::routing::realisation_detail
