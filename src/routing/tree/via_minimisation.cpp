#include "routing/tree/via_minimisation.h"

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

namespace router::routing {
namespace {

using Clock = std::chrono::steady_clock;

// A maximal chain of consecutive input segments, each starting where the one
// before ends, with one layer, width and net.
struct Run {
  std::vector<RouteSegment> segments;
  RoutingLayer layer = 0;
  std::int32_t net = 0;
};

// One possible flip: the runs of group `group` onto `layer`, which is entry
// `order` of the group's allowed layers; `delta` is the change in the number
// of needed vias.
struct Candidate {
  std::int64_t delta = 0;
  std::uint64_t order = 0;
  std::uint64_t group = 0;
  RoutingLayer layer = 0;
};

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

// The routed arcs stay where they are, but they are copper a flipped run
// must keep clear of: without them a flip onto an arc's layer would pass the
// legality test, fail the final validation and take every good flip with it.
// The board's own copper first, then the runs', the arcs' and the vias', as
// a board carrying them lists them.
struct CopperLists {
  std::vector<Track> tracks;
  std::vector<TrackArc> arcs;
  std::vector<Via> vias;
};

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

// Findings counted by code and by the net they concern; kNoNet stands for
// a finding that names no net.
constexpr std::int32_t kNoNet = -1;
using NetFindingCounts = std::map<std::pair<std::string, std::int32_t>, std::uint64_t>;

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

}  // namespace

ViaMinimisationResult MinimiseVias(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                                   const RoutePreview& preview, ViaFindings findings, std::uint64_t wanted_below,
                                   KeptGeometry* kept_geometry) {
  LAPWATCH_SCOPE();
  const Clock::time_point start = Clock::now();
  ViaMinimisationResult result;
  result.preview = preview;
  result.vias_before = preview.vias.size();
  result.vias_after = result.vias_before;

  // Every validation judges copper on the same board: its geometry is
  // built once, the one each validation would build.
  std::optional<RoutingGeometry> board_geometry;
  const auto validate = [&](const RoutePreview& copper) {
    if (!board_geometry) board_geometry = BuildRoutingGeometry(board, config);
    return ValidateRoutePreview(board, scope, config, copper, *board_geometry).findings;
  };
  const auto finish = [&]() {
    if (findings == ViaFindings::WhenJudged) result.issues.clear();
    result.runtime_ns = Since(start);
    return std::move(result);
  };
  // The input copper, when what the flips could leave has at least as many
  // vias as the caller takes.
  const auto too_many = [&]() {
    result.refusal = "the flips cannot leave fewer than " + std::to_string(wanted_below) + " vias";
    result.issues.clear();
    result.runtime_ns = Since(start);
    return std::move(result);
  };

  std::vector<Run> runs = FormRuns(preview.segments);
  if (runs.empty() || preview.vias.empty()) {
    if (findings == ViaFindings::Returned) result.issues = validate(preview);
    result.refusal = "there are no vias to remove";
    return finish();
  }

  // Which runs meet at each via, and which vias each run carries.
  const std::uint64_t run_count = runs.size();
  std::vector<std::vector<std::uint64_t>> runs_at(preview.vias.size());
  std::vector<std::vector<std::uint64_t>> vias_on(run_count);
  for (std::uint64_t v = 0; v < preview.vias.size(); ++v) {
    const RouteVia& via = preview.vias[v];
    for (std::uint64_t r = 0; r < run_count; ++r) {
      if (runs[r].net == via.net && RunPassesThrough(runs[r], via.position)) {
        runs_at[v].push_back(r);
        vias_on[r].push_back(v);
      }
    }
  }
  // A via that joins fewer than two runs stays whatever the flips do.
  if (static_cast<std::uint64_t>(std::count_if(runs_at.begin(), runs_at.end(), [](const std::vector<std::uint64_t>& at) {
        return at.size() < 2;
      })) >= wanted_below) {
    return too_many();
  }

  // A run joining one of its net's pads may only use layers that pad has
  // copper on.
  std::vector<RoutingLayer> enabled;
  for (std::uint64_t index = 0; index < config.stackup.Count(); ++index) {
    const RoutingLayer layer = MakeRoutingLayer(index);
    if (config.stackup.Enabled(layer)) enabled.push_back(layer);
  }
  std::vector<std::vector<RoutingLayer>> allowed(run_count, enabled);
  for (std::uint64_t r = 0; r < run_count; ++r) {
    for (const Footprint& footprint : board.footprints) {
      for (const Pad& pad : footprint.pads) {
        if (pad.net != runs[r].net || !RunJoinsPad(board, footprint, pad, runs[r])) continue;
        std::erase_if(allowed[r],
                      [&](RoutingLayer layer) { return !PadOnLayer(config.stackup, pad, footprint, layer); });
      }
    }
  }

  std::optional<RoutingGeometry> own;
  RoutingGeometry& geometry = kept_geometry != nullptr
                                  ? kept_geometry->Of(BoardWithCopper(board, config, runs, preview), config)
                                  : own.emplace(BuildRoutingGeometry(BoardWithCopper(board, config, runs, preview), config));
  std::optional<CopperLists> laid;  // what LayRunsInto last gave the geometry
  if (!geometry.Valid()) {
    result.refused_issues = geometry.errors;
    if (findings == ViaFindings::Returned) result.issues = validate(preview);
    result.refusal = "the routed board has no usable geometry";
    return finish();
  }

  // The groups that change layer as one, each with its runs, the vias on
  // them and the layers every one of its runs may use (in stackup order).
  std::vector<std::uint64_t> group_of = GroupRunsJoinedWithoutVia(board, config, runs, preview);
  const std::uint64_t group_count = run_count == 0 ? 0 : *std::max_element(group_of.begin(), group_of.end()) + 1;
  std::vector<std::vector<std::uint64_t>> members(group_count);
  std::vector<std::vector<std::uint64_t>> vias_of_group(group_count);
  std::vector<std::vector<RoutingLayer>> allowed_of_group(group_count, enabled);
  for (std::uint64_t r = 0; r < run_count; ++r) {
    const std::uint64_t g = group_of[r];
    members[g].push_back(r);
    vias_of_group[g].insert(vias_of_group[g].end(), vias_on[r].begin(), vias_on[r].end());
    std::erase_if(allowed_of_group[g], [&](RoutingLayer layer) {
      return std::find(allowed[r].begin(), allowed[r].end(), layer) == allowed[r].end();
    });
  }
  for (std::vector<std::uint64_t>& vias : vias_of_group) {
    std::sort(vias.begin(), vias.end());
    vias.erase(std::unique(vias.begin(), vias.end()), vias.end());
  }

  const std::int64_t reach = config.clearance + config.trace_width / 2;
  // The change in needed vias when group `g` moves onto `layer`.
  const auto flip_delta = [&](std::uint64_t g, RoutingLayer layer) {
    std::int64_t delta = 0;
    for (const std::uint64_t v : vias_of_group[g]) {
      const bool before = ViaNeeded(runs_at[v], runs, group_of, group_count, 0);
      const bool after = ViaNeeded(runs_at[v], runs, group_of, g, layer);
      delta += static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
    }
    return delta;
  };
  const auto flip_legal = [&](std::uint64_t g, RoutingLayer layer) {
    return std::all_of(members[g].begin(), members[g].end(), [&](std::uint64_t r) {
      return std::all_of(runs[r].segments.begin(), runs[r].segments.end(), [&](const RouteSegment& segment) {
        return IsRoutingSegmentLegal(geometry, segment.start, segment.end, layer, segment.net, reach,
                                     config.angle_policy);
      });
    });
  };
  const auto flip_folds = [&](std::uint64_t g, RoutingLayer layer) {
    return std::any_of(members[g].begin(), members[g].end(),
                       [&](std::uint64_t r) { return LiesAlongNetCopper(board, config, runs, r, layer); });
  };
  // A flip of a group with one via that folds the group's run at the via
  // onto the run it meets there is made by trimming the doubled copper
  // (TrimFold) and moving the group's other runs as in any flip; the group
  // then joins the other run's group, as it meets it without a via.
  const auto flip_trimming_fold = [&](std::uint64_t g, RoutingLayer layer) {
    if (vias_of_group[g].size() != 1) return false;
    const std::uint64_t v = vias_of_group[g].front();
    if (runs_at[v].size() != 2 || group_of[runs_at[v][0]] == group_of[runs_at[v][1]]) return false;
    const bool first_moves = group_of[runs_at[v][0]] == g;
    const std::uint64_t moved = first_moves ? runs_at[v][0] : runs_at[v][1];
    const std::uint64_t kept = first_moves ? runs_at[v][1] : runs_at[v][0];
    if (runs[kept].layer != layer) return false;
    std::vector<Run> before;
    for (const std::uint64_t r : members[g]) before.push_back(runs[r]);
    const Run kept_before = runs[kept];
    if (!TrimFold(board, runs, preview, moved, kept, preview.vias[v].position)) return false;
    for (const std::uint64_t r : members[g]) {
      runs[r].layer = layer;
      for (RouteSegment& segment : runs[r].segments) segment.layer = layer;
    }
    if (std::any_of(members[g].begin(), members[g].end(),
                    [&](std::uint64_t r) { return LiesAlongNetCopper(board, config, runs, r, layer); })) {
      for (std::uint64_t i = 0; i < members[g].size(); ++i) runs[members[g][i]] = before[i];
      runs[kept] = kept_before;
      return false;
    }
    const std::uint64_t into = group_of[kept];
    for (const std::uint64_t r : members[g]) {
      group_of[r] = into;
      members[into].push_back(r);
    }
    std::sort(members[into].begin(), members[into].end());
    members[g].clear();
    vias_of_group[g].clear();
    std::erase_if(allowed_of_group[into], [&](RoutingLayer allowed_layer) {
      return std::find(allowed_of_group[g].begin(), allowed_of_group[g].end(), allowed_layer) ==
             allowed_of_group[g].end();
    });
    return true;
  };
  // A flip that would cross one run of another net on its new layer may
  // still go when that run's group leaves the layer at the same time and
  // the two together need fewer vias: two nets that each change layer to
  // cross each other can often cross with each on one layer. The trial lays
  // both in the geometry, and takes them out again when it fails, so the
  // trials are bounded.
  constexpr std::uint64_t kPairTrials = 256;
  std::uint64_t pair_trials = 0;
  // The pair trials lay their copper in a copy of the geometry, so that a
  // failed trial leaves `geometry` as it was without laying the copper back:
  // a replacement gives the geometry a build would, whatever copper the copy
  // last held. The copy and its lists are made at the first trial.
  std::optional<RoutingGeometry> trial_geometry;
  std::optional<CopperLists> trial_laid;
  std::uint64_t pairs_before = 0;
  const auto move_group = [&](std::uint64_t g, RoutingLayer layer) {
    for (const std::uint64_t r : members[g]) {
      runs[r].layer = layer;
      for (RouteSegment& segment : runs[r].segments) segment.layer = layer;
    }
  };
  // The group of the routed run of another net that refuses `verdict`, if
  // the refusing copper is such a run on `layer`.
  const auto refusing_group = [&](const ConductorVerdict& verdict, RoutingLayer layer) -> std::optional<std::uint64_t> {
    if (verdict.obstacle >= geometry.obstacles.size()) return std::nullopt;
    const RoutingObstacle& obstacle = geometry.obstacles[verdict.obstacle];
    if (obstacle.source != "track" || obstacle.shape != ObstacleShape::Segment) return std::nullopt;
    for (std::uint64_t r = 0; r < run_count; ++r) {
      if (runs[r].net != obstacle.net || runs[r].layer != layer) continue;
      for (const RouteSegment& other : runs[r].segments) {
        if ((other.start == obstacle.start && other.end == obstacle.end) ||
            (other.start == obstacle.end && other.end == obstacle.start)) {
          return group_of[r];
        }
      }
    }
    return std::nullopt;
  };
  // Group `g` onto `layer` together with the one group whose run it first
  // crosses there onto another of that group's layers, when they need fewer
  // vias together and every moved segment is legal with both laid: true,
  // with the geometry laid so. Else false, with the runs and the geometry
  // as they were.
  const auto flip_pair = [&](std::uint64_t g, RoutingLayer layer) {
    std::optional<std::uint64_t> crossed;
    bool refused = false;
    for (std::uint64_t i = 0; i < members[g].size() && !refused; ++i) {
      for (const RouteSegment& segment : runs[members[g][i]].segments) {
        const ConductorVerdict verdict = ClassifyRoutingSegment(geometry, segment.start, segment.end, layer,
                                                                segment.net, reach, config.angle_policy);
        if (verdict.Legal()) continue;
        crossed = refusing_group(verdict, layer);
        refused = true;
        break;
      }
    }
    if (!crossed || *crossed == g || members[*crossed].empty()) return false;
    const std::uint64_t h = *crossed;
    const RoutingLayer g_layer = runs[members[g].front()].layer;
    for (const RoutingLayer other : allowed_of_group[h]) {
      if (other == layer || pair_trials >= kPairTrials) continue;
      const std::int64_t h_delta = flip_delta(h, other);
      move_group(h, other);
      const std::int64_t g_delta = flip_delta(g, layer);
      if (h_delta + g_delta >= 0 || flip_folds(h, other) || flip_folds(g, layer)) {
        move_group(h, layer);
        continue;
      }
      move_group(g, layer);
      ++pair_trials;
      if (!trial_geometry) {
        trial_geometry = geometry;
        trial_laid = laid;
      }
      LayRunsInto(*trial_geometry, trial_laid, board, config, runs, preview);
      const auto legal_in = [&](std::uint64_t group, RoutingLayer on) {
        return std::all_of(members[group].begin(), members[group].end(), [&](std::uint64_t r) {
          return std::all_of(runs[r].segments.begin(), runs[r].segments.end(), [&](const RouteSegment& segment) {
            return IsRoutingSegmentLegal(*trial_geometry, segment.start, segment.end, on, segment.net, reach,
                                         config.angle_policy);
          });
        });
      };
      if (trial_geometry->Valid() && legal_in(g, layer) && legal_in(h, other)) {
        // The trial's copper stands: the geometry takes it, and the copy the
        // copper it had.
        std::swap(geometry, *trial_geometry);
        std::swap(laid, trial_laid);
        return true;
      }
      move_group(g, g_layer);
      move_group(h, layer);
    }
    return false;
  };
  for (;;) {
    std::vector<Candidate> candidates;
    for (std::uint64_t g = 0; g < group_count; ++g) {
      if (vias_of_group[g].empty()) continue;
      for (std::uint64_t k = 0; k < allowed_of_group[g].size(); ++k) {
        const RoutingLayer layer = allowed_of_group[g][k];
        if (layer == runs[members[g].front()].layer) continue;
        const std::int64_t delta = flip_delta(g, layer);
        if (delta < 0) candidates.push_back(Candidate{delta, k, g, layer});
      }
    }
    if (candidates.empty()) break;
    // (order, group) is unique per candidate, so the keys are distinct.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
      if (a.delta != b.delta) return a.delta < b.delta;
      if (a.order != b.order) return a.order < b.order;
      return a.group < b.group;
    });

    bool flipped = false;
    for (const Candidate& candidate : candidates) {
      ++result.flips_evaluated;
      if (!flip_legal(candidate.group, candidate.layer)) continue;
      if (flip_folds(candidate.group, candidate.layer)) {
        if (!flip_trimming_fold(candidate.group, candidate.layer)) continue;
      } else {
        for (const std::uint64_t r : members[candidate.group]) {
          runs[r].layer = candidate.layer;
          for (RouteSegment& segment : runs[r].segments) segment.layer = candidate.layer;
        }
      }
      ++result.flips_applied;
      flipped = true;
      break;
    }
    for (std::uint64_t c = 0; !flipped && c < candidates.size() && pair_trials < kPairTrials; ++c) {
      if (flip_legal(candidates[c].group, candidates[c].layer)) continue;
      if (flip_pair(candidates[c].group, candidates[c].layer)) {
        result.flips_applied += 2;
        result.pair_flips_applied += 1;
        flipped = true;
      }
    }
    if (!flipped) break;
    if (result.pair_flips_applied > pairs_before) {
      pairs_before = result.pair_flips_applied;
      continue;  // the pair's trial left its copper laid
    }

    LayRunsInto(geometry, laid, board, config, runs, preview);
    if (!geometry.Valid()) {
      // The flips made so far stand; validation still judges them below.
      result.refused_issues = geometry.errors;
      break;
    }
  }

  // Nets whose copper the validation found worse for the flips go back as
  // they came, vias and all, and the reduction of every other net stands:
  // each net's connections hang on its own copper alone, and a clash names
  // the copper of both nets, so putting the nets a finding names back
  // leaves the rest judged as before. A finding that names no net puts
  // every net back.
  const std::vector<Run> original = FormRuns(preview.segments);
  std::set<std::int32_t> put_back;
  const auto assemble = [&]() {
    for (std::uint64_t r = 0; r < run_count; ++r) {
      if (put_back.count(runs[r].net) > 0) runs[r] = original[r];
    }
    RoutePreview copper;
    copper.segments.reserve(preview.segments.size());
    for (const Run& run : runs) copper.segments.insert(copper.segments.end(), run.segments.begin(), run.segments.end());
    copper.arcs = preview.arcs;
    for (std::uint64_t v = 0; v < preview.vias.size(); ++v) {
      const bool redundant = put_back.count(preview.vias[v].net) == 0 && runs_at[v].size() >= 2 &&
                             !ViaNeeded(runs_at[v], runs, group_of, group_count, 0);
      if (!redundant) copper.vias.push_back(preview.vias[v]);
    }
    return copper;
  };

  RoutePreview reduced = assemble();
  if (reduced.vias.size() >= wanted_below) return too_many();
  // Reduced copper that is the input again has the input's findings, and
  // then raises none: most calls flip nothing, and their findings are read
  // once, or not at all when the caller does not want them.
  const bool unchanged = reduced == preview;
  std::vector<RoutingIssue> input_issues;
  if (!unchanged || findings == ViaFindings::Returned) input_issues = validate(preview);
  const FindingCounts input_codes = CountFindingsByCode(input_issues);
  const NetFindingCounts input_nets = CountFindingsByNet(input_issues, preview);
  std::vector<RoutingIssue> reduced_issues = unchanged ? input_issues : validate(reduced);
  const std::optional<RaisedFindingCount> introduced =
      FirstRaisedFindingCount(input_codes, CountFindingsByCode(reduced_issues));
  std::vector<RoutingIssue> first_refused;
  if (introduced) first_refused = reduced_issues;
  for (std::optional<RaisedFindingCount> raised = introduced; raised;) {
    const std::optional<std::set<std::int32_t>> nets =
        NetsWithRaisedFindings(input_nets, CountFindingsByNet(reduced_issues, reduced));
    bool grew = false;
    if (nets) {
      for (const std::int32_t net : *nets) grew = put_back.insert(net).second || grew;
    }
    if (!grew) {
      result.refusal = "reassigning layers introduced " + std::to_string(introduced->added) + " x " + introduced->code;
      result.refused_issues = std::move(first_refused);
      result.issues = std::move(input_issues);
      return finish();
    }
    reduced = assemble();
    reduced_issues = validate(reduced);
    raised = FirstRaisedFindingCount(input_codes, CountFindingsByCode(reduced_issues));
  }
  if (introduced) {
    result.nets_put_back.assign(put_back.begin(), put_back.end());
    result.put_back_because = std::to_string(introduced->added) + " x " + introduced->code;
  }

  // Why each via still needed stays: the reason of the flip that came
  // closest to making it unneeded, a pad's layers < no gain < other copper
  // < a fold; a via of a net put back stays for that.
  static constexpr std::string_view kReasons[] = {"one run meets it", "a pad's layers", "no gain", "other copper",
                                                  "a fold"};
  std::map<std::string, std::uint64_t> kept;
  std::map<std::int32_t, std::set<std::int32_t>> blocking;
  // The net of the first track of another net that refuses group `g` on
  // `layer`, if a track refuses it.
  const auto blocking_net = [&](std::uint64_t g, RoutingLayer layer) -> std::optional<std::int32_t> {
    for (const std::uint64_t r : members[g]) {
      for (const RouteSegment& segment : runs[r].segments) {
        const ConductorVerdict verdict = ClassifyRoutingSegment(geometry, segment.start, segment.end, layer,
                                                                segment.net, reach, config.angle_policy);
        if (verdict.Legal()) continue;
        if (verdict.obstacle >= geometry.obstacles.size()) return std::nullopt;
        const RoutingObstacle& obstacle = geometry.obstacles[verdict.obstacle];
        if (obstacle.source != "track" || obstacle.net <= 0 || obstacle.net == segment.net) return std::nullopt;
        return obstacle.net;
      }
    }
    return std::nullopt;
  };
  for (std::uint64_t v = 0; v < preview.vias.size() && geometry.Valid(); ++v) {
    if (put_back.count(preview.vias[v].net) > 0) {
      ++kept["its net put back"];
      continue;
    }
    if (runs_at[v].size() < 2) {
      ++kept[std::string(kReasons[0])];
      continue;
    }
    if (!ViaNeeded(runs_at[v], runs, group_of, group_count, 0)) continue;
    std::size_t closest = 1;
    std::vector<std::uint64_t> groups_at;
    for (const std::uint64_t r : runs_at[v]) groups_at.push_back(group_of[r]);
    std::sort(groups_at.begin(), groups_at.end());
    groups_at.erase(std::unique(groups_at.begin(), groups_at.end()), groups_at.end());
    for (const std::uint64_t g : groups_at) {
      for (const RoutingLayer layer : allowed_of_group[g]) {
        if (layer == runs[members[g].front()].layer || ViaNeeded(runs_at[v], runs, group_of, g, layer)) continue;
        std::size_t reason = 2;
        if (flip_delta(g, layer) < 0) reason = !flip_legal(g, layer) ? 3 : flip_folds(g, layer) ? 4 : 2;
        if (reason == 3) {
          if (const std::optional<std::int32_t> net = blocking_net(g, layer)) {
            blocking[preview.vias[v].net].insert(*net);
          }
        }
        closest = std::max(closest, reason);
      }
    }
    ++kept[std::string(kReasons[closest])];
  }

  if (reduced.vias.size() >= preview.vias.size()) {
    if (introduced) {
      // Every net that lost a via was put back.
      result.refusal = "reassigning layers introduced " + std::to_string(introduced->added) + " x " + introduced->code;
      result.refused_issues = std::move(first_refused);
      result.nets_put_back.clear();
      result.put_back_because.clear();
    } else {
      result.refusal = result.flips_applied > 0 ? "the flips removed no via" : "no run could change layer";
    }
    result.kept_vias_by_reason = std::move(kept);
    result.blocking_nets = std::move(blocking);
    result.issues = std::move(input_issues);
    return finish();
  }

  result.preview = std::move(reduced);
  result.kept_vias_by_reason = std::move(kept);
  result.blocking_nets = std::move(blocking);
  result.issues = std::move(reduced_issues);
  result.applied = true;
  result.vias_after = result.preview.vias.size();
  return finish();
}

}  // namespace router::routing
