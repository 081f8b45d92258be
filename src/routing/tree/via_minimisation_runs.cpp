#include "routing/tree/via_minimisation_internal.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "geometry/board_outline.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/routing_geometry.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/validate/routing_validator.h"
#include "scrivel/lapwatch.h"

namespace router::routing::minimise {

std::int64_t Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
}

std::vector<Run> FormRuns(const std::vector<RouteSegment>& segments) {
  std::vector<Run> runs;
  for (const RouteSegment& segment : segments) {
    if (!runs.empty()) {
      const RouteSegment& last = runs.back().segments.back();
      if (segment.start == last.end && segment.layer == last.layer && segment.width == last.width &&
          segment.net == last.net) {
        runs.back().segments.push_back(segment);
        continue;
      }
    }
    runs.push_back(Run{{segment}, segment.layer, segment.net});
  }
  return runs;
}

bool RunPassesThrough(const Run& run, Point point) {
  for (const RouteSegment& segment : run.segments) {
    if (segment.start == point || segment.end == point || PointOnSegment(point, segment.start, segment.end)) {
      return true;
    }
  }
  return false;
}

// Whether the run joins the pad: it passes the pad's centre, or one of its
// segments ends on the pad's copper, which joins it there as well (a run
// into the side of a long edge-connector finger ends far from its centre).
bool RunJoinsPad(const Board& board, const Footprint& footprint, const Pad& pad, const Run& run) {
  if (RunPassesThrough(run, board.PadBoardPosition(footprint, pad))) return true;
  return std::any_of(run.segments.begin(), run.segments.end(), [&](const RouteSegment& segment) {
    return board.PadCopperJoins(footprint, pad, segment.start) || board.PadCopperJoins(footprint, pad, segment.end);
  });
}


void AppendRunTracks(std::vector<Track>& tracks, const RoutingConfig& config, const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    const std::string layer_name(LayerName(config.stackup, run.layer));
    for (const RouteSegment& segment : run.segments) {
      tracks.push_back(Track{segment.start, segment.end, segment.width, layer_name, segment.net, std::string()});
    }
  }
}

CopperLists CopperWith(const Board& board, const RoutingConfig& config, const std::vector<Run>& runs,
                       const RoutePreview& preview) {
  CopperLists copper{board.tracks, board.track_arcs, board.vias};
  AppendRunTracks(copper.tracks, config, runs);
  for (const RouteArc& arc : preview.arcs) {
    copper.arcs.push_back(TrackArc{arc.start, arc.mid, arc.end, arc.width,
                                   std::string(LayerName(config.stackup, arc.layer)), arc.net, std::string()});
  }
  for (const RouteVia& via : preview.vias) copper.vias.push_back(ThroughViaOf(via, config.stackup));
  return copper;
}

Board BoardWithCopper(const Board& board, const RoutingConfig& config, const std::vector<Run>& runs,
                      const RoutePreview& preview) {
  Board copy = board;
  CopperLists copper = CopperWith(board, config, runs, preview);
  copy.tracks = std::move(copper.tracks);
  copy.track_arcs = std::move(copper.arcs);
  copy.vias = std::move(copper.vias);
  // The copy is read for its geometry alone, which asks what copper is
  // where and never what joins what: the connectivity would go unread, and
  // the pads, which the copper leaves as they were, keep their outlines.
  std::uint64_t pad_count = 0;
  for (const Footprint& footprint : board.footprints) pad_count += footprint.pads.size();
  std::vector<const Board::PadOutline*> known;
  if (board.pad_outlines.size() == pad_count) {
    known.reserve(pad_count);
    for (const Board::PadOutline& outline : board.pad_outlines) known.push_back(&outline);
  }
  copy.RebuildOutlinesOnly(known);
  return copy;
}

// `geometry`, built from BoardWithCopper for some layers of the runs, brought
// to the runs' layers now: a flip changes only the flipped runs' tracks, and
// a build of the whole board for every flip was most of a small trial's
// minimisation. The replacement gives the geometry a build would. `copper`,
// CopperWith's lists for some layers of the runs, is brought to the runs'
// layers with it, made on the first flip: from then on only the runs'
// tracks are made again, and the board's own copper, thousands of tracks on
// a large board, is not copied for every flip.
void LayRunsInto(RoutingGeometry& geometry, std::optional<CopperLists>& copper, const Board& board,
                 const RoutingConfig& config, const std::vector<Run>& runs, const RoutePreview& preview) {
  if (!copper) {
    copper = CopperWith(board, config, runs, preview);
  } else {
    copper->tracks.erase(copper->tracks.begin() + static_cast<std::ptrdiff_t>(board.tracks.size()),
                         copper->tracks.end());
    AppendRunTracks(copper->tracks, config, runs);
  }
  if (ReplaceGeometryCopper(geometry, copper->tracks, copper->arcs, copper->vias).has_value()) {
    geometry = BuildRoutingGeometry(BoardWithCopper(board, config, runs, preview), config);
  }
}

// Whether run `moved`, put on `layer`, would lie along copper of its net
// already there. A route that goes out on one layer to a via and comes back
// over the same ground on the other folds onto itself once the via goes, and
// the tip of the fold leads nowhere: the via stays instead.
bool LiesAlongNetCopper(const Board& board, const RoutingConfig& config, const std::vector<Run>& runs,
                        std::uint64_t moved, RoutingLayer layer) {
  const Run& run = runs[moved];
  const auto along = [&](Point a, Point b) {
    return std::any_of(run.segments.begin(), run.segments.end(),
                       [&](const RouteSegment& segment) { return SegmentsOverlap(segment.start, segment.end, a, b); });
  };
  for (std::uint64_t r = 0; r < runs.size(); ++r) {
    if (r == moved || runs[r].net != run.net || runs[r].layer != layer) continue;
    for (const RouteSegment& other : runs[r].segments) {
      if (along(other.start, other.end)) return true;
    }
  }
  const std::string_view name = LayerName(config.stackup, layer);
  return std::any_of(board.tracks.begin(), board.tracks.end(), [&](const Track& track) {
    return track.net == run.net && track.layer == name && along(track.start, track.end);
  });
}

// The run with its segments in the opposite order, each from its end to its
// start: still a chain.
void Reverse(Run& run) {
  std::reverse(run.segments.begin(), run.segments.end());
  for (RouteSegment& segment : run.segments) std::swap(segment.start, segment.end);
}

// Whether the routed or fixed copper of the moved run's net, other than the
// runs `moved` and `kept` and the via at `via`, touches the piece from `a`
// to `b` anywhere but at `joint`; the copper taken away there must have led
// nowhere else.
bool OtherCopperTouches(const Board& board, const std::vector<Run>& runs, const RoutePreview& preview,
                        std::uint64_t moved, std::uint64_t kept, Point via, Point joint, Point a, Point b) {
  const std::int32_t net = runs[moved].net;
  const auto on = [&](Point p) { return p != joint && PointOnSegment(p, a, b); };
  const auto ends_on = [&](Point start, Point end) { return on(start) || on(end); };
  for (std::uint64_t r = 0; r < runs.size(); ++r) {
    if (runs[r].net != net || r == moved || r == kept) continue;
    for (const RouteSegment& segment : runs[r].segments) {
      if (ends_on(segment.start, segment.end)) return true;
    }
  }
  for (const RouteVia& other : preview.vias) {
    if (other.net == net && other.position != via && on(other.position)) return true;
  }
  // A pad is met at its centre, or anywhere on it by an end of the piece
  // that does not go on.
  std::vector<Point> outline(4);
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != net) continue;
      if (on(board.PadBoardPosition(footprint, pad))) return true;
      const auto corners = board.PadBoardCorners(footprint, pad);
      outline.assign(corners.begin(), corners.end());
      for (const Point end : {a, b}) {
        if (end != joint && geometry::PointInOrOnPolygon(end, outline)) return true;
      }
    }
  }
  for (const Via& fixed : board.vias) {
    if (fixed.net == net && on(fixed.position)) return true;
  }
  for (const TrackArc& arc : board.track_arcs) {
    if (arc.net == net && ends_on(arc.start, arc.end)) return true;
  }
  const bool arc_touches = std::any_of(preview.arcs.begin(), preview.arcs.end(), [&](const RouteArc& arc) {
    return arc.net == net && ends_on(arc.start, arc.end);
  });
  return arc_touches || std::any_of(board.tracks.begin(), board.tracks.end(), [&](const Track& track) {
           return track.net == net && (ends_on(track.start, track.end) || PointOnSegment(a, track.start, track.end) ||
                                       PointOnSegment(b, track.start, track.end));
         });
}

// A fold at the via at `via`: run `moved` leaves it on one layer and run
// `kept` on the other over the same ground. Both lose the doubled stretch,
// the moved run is put on the kept run's layer from where they part, and
// the two then meet there without the via. False, with both runs as they
// were, when the runs do not double each other from the via, when the kept
// run would lose all its copper or when copper of the net meets the stretch
// taken away.
bool TrimFold(const Board& board, std::vector<Run>& runs, const RoutePreview& preview, std::uint64_t moved,
              std::uint64_t kept, Point via) {
  Run r = runs[moved];
  Run s = runs[kept];
  bool reversed[2] = {false, false};
  for (std::size_t i = 0; i < 2; ++i) {
    Run& run = i == 0 ? r : s;
    if (run.segments.empty()) return false;
    if (run.segments.back().end == via && run.segments.front().start != via) {
      Reverse(run);
      reversed[i] = true;
    }
    if (run.segments.front().start != via) return false;
  }
  // Walk both runs from the via while their first segments overlap: both
  // start at one point, so they overlap only going the same way.
  Point joint = via;
  std::vector<std::pair<Point, Point>> taken;
  while (!r.segments.empty() && !s.segments.empty()) {
    RouteSegment& a = r.segments.front();
    RouteSegment& b = s.segments.front();
    if (!SegmentsOverlap(a.start, a.end, b.start, b.end)) break;
    // On one line from one point, the larger coordinate step is the longer.
    const auto step = [](const RouteSegment& segment) {
      return std::max(std::abs(segment.end.x - segment.start.x), std::abs(segment.end.y - segment.start.y));
    };
    const Point next = step(a) <= step(b) ? a.end : b.end;
    taken.emplace_back(joint, next);
    if (a.end == next) {
      r.segments.erase(r.segments.begin());
    } else {
      a.start = next;
    }
    if (b.end == next) {
      s.segments.erase(s.segments.begin());
    } else {
      b.start = next;
    }
    joint = next;
  }
  if (joint == via || s.segments.empty()) return false;
  for (const auto& [a, b] : taken) {
    if (OtherCopperTouches(board, runs, preview, moved, kept, via, joint, a, b)) return false;
  }
  // The runs' own remaining copper must not come back onto the stretch.
  for (const Run* run : {&r, &s}) {
    for (const RouteSegment& segment : run->segments) {
      for (const auto& [a, b] : taken) {
        const auto on = [&](Point p) { return p != joint && PointOnSegment(p, a, b); };
        if (on(segment.start) || on(segment.end)) return false;
      }
    }
  }
  r.layer = s.layer;
  for (RouteSegment& segment : r.segments) segment.layer = s.layer;
  // The runs keep the direction they came in.
  if (reversed[0]) Reverse(r);
  if (reversed[1]) Reverse(s);
  runs[moved] = std::move(r);
  runs[kept] = std::move(s);
  return true;
}

// Needed when at least two runs meet at the via and they do not all lie on
// one layer. The runs of group `flipped` (a group index, or any larger value
// for none) are judged on `flipped_layer` instead of their current layer.
bool ViaNeeded(const std::vector<std::uint64_t>& runs_at, const std::vector<Run>& runs,
               const std::vector<std::uint64_t>& group_of, std::uint64_t flipped, RoutingLayer flipped_layer) {
  if (runs_at.size() < 2) return false;
  const auto layer_of = [&](std::uint64_t run) { return group_of[run] == flipped ? flipped_layer : runs[run].layer; };
  const RoutingLayer first = layer_of(runs_at.front());
  for (const std::uint64_t run : runs_at) {
    if (layer_of(run) != first) return true;
  }
  return false;
}

// The pads of each net that have copper on every enabled layer: a through
// hole joins its net's copper on all of them, as a via does.
std::map<std::int32_t, std::vector<std::pair<const Footprint*, const Pad*>>> PadsOnEveryLayer(
    const Board& board, const RoutingConfig& config) {
  std::map<std::int32_t, std::vector<std::pair<const Footprint*, const Pad*>>> pads;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net <= 0 || !PadOnEveryEnabledLayer(config.stackup, pad, footprint)) continue;
      pads[pad.net].emplace_back(&footprint, &pad);
    }
  }
  return pads;
}

// Runs of one net and layer that meet where neither a via of the net nor a
// pad of it on every layer stands are joined only by lying on one layer, so
// they change layer together: a flip of one alone would part the net there.
// Where they meet on such a pad, the pad joins them on any layer and each
// may change layer alone. The group of each run, groups numbered in the
// order of their first run.
std::vector<std::uint64_t> GroupRunsJoinedWithoutVia(const Board& board, const RoutingConfig& config,
                                                     const std::vector<Run>& runs, const RoutePreview& preview) {
  std::vector<std::uint64_t> parent(runs.size());
  for (std::uint64_t r = 0; r < runs.size(); ++r) parent[r] = r;
  const auto root = [&](std::uint64_t r) {
    while (parent[r] != r) r = parent[r] = parent[parent[r]];
    return r;
  };
  std::set<std::tuple<std::int64_t, std::int64_t, std::int32_t>> vias;
  for (const RouteVia& via : preview.vias) vias.emplace(via.position.x, via.position.y, via.net);
  const auto through_pads = PadsOnEveryLayer(board, config);
  const auto via_at = [&](Point point, std::int32_t net) {
    if (vias.count({point.x, point.y, net}) > 0) return true;
    const auto pads = through_pads.find(net);
    return pads != through_pads.end() &&
           std::any_of(pads->second.begin(), pads->second.end(), [&](const auto& pad) {
             return board.PadCopperJoins(*pad.first, *pad.second, point);
           });
  };
  // Whether an end of a segment of `a` lies on `b` where no via stands.
  const auto meets = [&](const Run& a, const Run& b) {
    return std::any_of(a.segments.begin(), a.segments.end(), [&](const RouteSegment& segment) {
      return (RunPassesThrough(b, segment.start) && !via_at(segment.start, a.net)) ||
             (RunPassesThrough(b, segment.end) && !via_at(segment.end, a.net));
    });
  };
  // Only runs of one net and layer can meet: compare within those buckets.
  std::map<std::pair<std::int32_t, RoutingLayer>, std::vector<std::uint64_t>> buckets;
  for (std::uint64_t r = 0; r < runs.size(); ++r) buckets[{runs[r].net, runs[r].layer}].push_back(r);
  for (const auto& [key, bucket] : buckets) {
    for (std::size_t i = 0; i < bucket.size(); ++i) {
      for (std::size_t j = i + 1; j < bucket.size(); ++j) {
        const std::uint64_t a = root(bucket[i]), b = root(bucket[j]);
        if (a == b || !(meets(runs[bucket[i]], runs[bucket[j]]) || meets(runs[bucket[j]], runs[bucket[i]]))) continue;
        parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  // A root is the smallest run of its group, so numbering roots in run
  // order numbers groups in the order of their first run.
  std::vector<std::uint64_t> group_of(runs.size());
  std::vector<std::uint64_t> number(runs.size(), runs.size());
  std::uint64_t groups = 0;
  for (std::uint64_t r = 0; r < runs.size(); ++r) {
    const std::uint64_t top = root(r);
    if (number[top] == runs.size()) number[top] = groups++;
    group_of[r] = number[top];
  }
  return group_of;
}


// The nets a finding names: those of the preview items it concerns, and
// the net of a finding whose detail is "net N".
std::set<std::int32_t> FindingNets(const RoutingIssue& finding, const RoutePreview& copper) {
  std::set<std::int32_t> nets;
  for (const ConductorRef& conductor : finding.conductors) {
    const std::uint64_t i = conductor.index;
    if (conductor.kind == ConductorKind::Segment && i < copper.segments.size()) nets.insert(copper.segments[i].net);
    if (conductor.kind == ConductorKind::Arc && i < copper.arcs.size()) nets.insert(copper.arcs[i].net);
    if (conductor.kind == ConductorKind::Via && i < copper.vias.size()) nets.insert(copper.vias[i].net);
  }
  constexpr std::string_view kNet = "net ";
  const std::string_view detail = finding.detail;
  std::int32_t net = 0;
  if (detail.starts_with(kNet)) {
    const char* first = detail.data() + kNet.size();
    const char* last = detail.data() + detail.size();
    const auto [end, error] = std::from_chars(first, last, net);
    if (error == std::errc{} && end == last && first != last) nets.insert(net);
  }
  return nets;
}

NetFindingCounts CountFindingsByNet(const std::vector<RoutingIssue>& findings, const RoutePreview& copper) {
  NetFindingCounts counts;
  for (const RoutingIssue& finding : findings) {
    const std::set<std::int32_t> nets = FindingNets(finding, copper);
    if (nets.empty()) ++counts[{finding.code, kNoNet}];
    for (const std::int32_t net : nets) ++counts[{finding.code, net}];
  }
  return counts;
}

// The nets with more findings of some code after than before; none when a
// code rose among the findings that name no net.
std::optional<std::set<std::int32_t>> NetsWithRaisedFindings(const NetFindingCounts& before,
                                                            const NetFindingCounts& after) {
  std::set<std::int32_t> nets;
  for (const auto& [key, count] : after) {
    const auto found = before.find(key);
    if (found != before.end() && found->second >= count) continue;
    if (key.second == kNoNet) return std::nullopt;
    nets.insert(key.second);
  }
  return nets;
}

}  // namespace router::routing::minimise
