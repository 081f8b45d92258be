// Laying and tidying a net-tree branch's copper, and keeping the exits of
// other nets' pads open while a net is routed.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"
#include "core/saturating.h"
#include "routing/grid/maze_router.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_model.h"
#include "routing/tree/maze_tree_internal.h"

namespace router::routing {

namespace {

using TrackKey = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::string, std::int64_t>;
using ViaKey = std::pair<std::int64_t, std::int64_t>;

constexpr std::int64_t kReservationReachNm = 10000000;

// Keeps the entries of `values` whose flag is set, in order; an entry past
// the flags (a list longer than its records) is dropped with them.
template <typename Value>
std::vector<Value> KeepFlagged(const std::vector<Value>& values, const std::vector<bool>& keep) {
  std::vector<Value> kept;
  const std::size_t count = std::min(values.size(), keep.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (keep[i]) kept.push_back(values[i]);
  }
  return kept;
}

struct TerminalBox {
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::int64_t max_x = 0;
  std::int64_t max_y = 0;

  [[nodiscard]] bool Contains(Point p) const { return p.x >= min_x && p.x <= max_x && p.y >= min_y && p.y <= max_y; }
};

TerminalBox ReservationBox(const NetTreeIntent& intent) {
  TerminalBox box;
  if (intent.terminals.empty()) return box;
  box.min_x = box.max_x = intent.terminals.front().position.x;
  box.min_y = box.max_y = intent.terminals.front().position.y;
  for (const TreeTerminal& terminal : intent.terminals) {
    box.min_x = std::min(box.min_x, terminal.position.x);
    box.min_y = std::min(box.min_y, terminal.position.y);
    box.max_x = std::max(box.max_x, terminal.position.x);
    box.max_y = std::max(box.max_y, terminal.position.y);
  }
  box.min_x = SaturatingAdd(box.min_x, -kReservationReachNm);
  box.min_y = SaturatingAdd(box.min_y, -kReservationReachNm);
  box.max_x = SaturatingAdd(box.max_x, kReservationReachNm);
  box.max_y = SaturatingAdd(box.max_y, kReservationReachNm);
  return box;
}

// The pads a net must keep open: every terminal of each later routable
// record of another net, then the driver's bare pads outside the run.
std::vector<ProtectedPad> ProtectedTerminals(const NetTreeIntent& intent, std::uint64_t index,
                                             const std::vector<NetTreeRouteRecord>& nets,
                                             const std::vector<ProtectedPad>& protected_pads) {
  std::vector<ProtectedPad> terminals;
  for (std::uint64_t k = index + 1; k < nets.size() && k > index; ++k) {
    const NetTreeRouteRecord& other = nets[k];
    if (other.outcome == NetOutcome::NotRoutedBecausePoured || other.intent.terminals.size() < 2 ||
        other.intent.net_id == intent.net_id) {
      continue;
    }
    for (const TreeTerminal& terminal : other.intent.terminals) {
      terminals.push_back(ProtectedPad{terminal.footprint_index, terminal.pad_index, terminal.position,
                                       other.intent.net_id});
    }
  }
  terminals.insert(terminals.end(), protected_pads.begin(), protected_pads.end());
  return terminals;
}

// Track discs along the exit's stub, never further apart than the radius,
// then one via disc on the exit's grid point for every layer.
void AppendExitDiscs(const TerminalExit& exit, std::int64_t track_radius, std::int64_t via_radius,
                     std::vector<SkeletonDisc>& discs) {
  const auto track_disc = [&](Point centre) {
    discs.push_back(SkeletonDisc{centre, track_radius, true, false, exit.layer});
  };
  for (std::size_t i = 0; i < exit.path.size(); ++i) {
    const Point here = exit.path[i];
    track_disc(here);
    if (i + 1 == exit.path.size()) break;
    const Point next = exit.path[i + 1];
    const double dx = static_cast<double>(next.x) - static_cast<double>(here.x);
    const double dy = static_cast<double>(next.y) - static_cast<double>(here.y);
    if (track_radius <= 0) continue;
    const double span = std::floor(std::hypot(dx, dy) / static_cast<double>(track_radius));
    const std::uint64_t n = span > 0.0 ? static_cast<std::uint64_t>(span) : 0;
    const double parts = static_cast<double>(n) + 1.0;
    for (std::uint64_t m = 1; m <= n; ++m) {
      const double share = static_cast<double>(m);
      track_disc(Point{SaturatingAdd(here.x, static_cast<std::int64_t>(std::llround(dx * share / parts))),
                       SaturatingAdd(here.y, static_cast<std::int64_t>(std::llround(dy * share / parts)))});
    }
  }
  if (!exit.path.empty()) {
    discs.push_back(SkeletonDisc{exit.path.back(), via_radius, false, true, std::nullopt});
  }
}

}  // namespace

void AppendAcceptedRoute(const RoutingStackup& stackup, Board& board, RoutePreview& preview,
                         const MazeRouteResult& attempt) {
  const RoutePreview& route = attempt.preview;
  if (route.segments.empty() && route.vias.empty()) return;
  preview.segments.insert(preview.segments.end(), route.segments.begin(), route.segments.end());
  preview.vias.insert(preview.vias.end(), route.vias.begin(), route.vias.end());

  // The group lists must keep one entry per record so that readers indexing
  // them by track or via find the right one; new copper joins no group until
  // the next rebuild, exactly as a reader bounds-checking a short list sees it.
  board.track_components.resize(board.tracks.size(), Board::kNoComponent);
  board.via_components.resize(board.vias.size(), Board::kNoComponent);
  LayPreview(board, route, stackup);
  board.track_components.resize(board.tracks.size(), Board::kNoComponent);
  board.via_components.resize(board.vias.size(), Board::kNoComponent);
}

void FollowTrimmedTracks(RoutePreview& preview, const std::vector<TrimmedTrack>& trimmed,
                         const RoutingStackup& stackup) {
  for (const TrimmedTrack& track : trimmed) {
    for (RouteSegment& segment : preview.segments) {
      if (segment.net != track.net || segment.start != track.start || segment.end != track.end ||
          segment.width != track.width || LayerName(stackup, segment.layer) != track.layer) {
        continue;
      }
      segment.start = track.trimmed_start;
      segment.end = track.trimmed_end;
      break;
    }
  }
}

void DropTidiedCopper(RoutePreview& preview, const Board& board, std::int32_t net_id, const FixedCopper& fixed,
                      const RoutingStackup& stackup) {
  std::map<TrackKey, std::uint64_t> tracks;
  for (std::size_t i = 0; i < board.tracks.size(); ++i) {
    if (i < fixed.tracks) continue;
    const Track& track = board.tracks[i];
    if (track.net != net_id) continue;
    ++tracks[TrackKey{track.start.x, track.start.y, track.end.x, track.end.y, track.layer, track.width}];
  }
  std::map<ViaKey, std::uint64_t> vias;
  for (std::size_t i = 0; i < board.vias.size(); ++i) {
    if (i < fixed.vias) continue;
    const Via& via = board.vias[i];
    if (via.net != net_id) continue;
    ++vias[ViaKey{via.position.x, via.position.y}];
  }

  std::vector<RouteSegment> segments;
  segments.reserve(preview.segments.size());
  for (const RouteSegment& segment : preview.segments) {
    if (segment.net != net_id) {
      segments.push_back(segment);
      continue;
    }
    const auto found = tracks.find(TrackKey{segment.start.x, segment.start.y, segment.end.x, segment.end.y,
                                            std::string(LayerName(stackup, segment.layer)), segment.width});
    if (found == tracks.end() || found->second == 0) continue;
    --found->second;
    segments.push_back(segment);
  }
  preview.segments = std::move(segments);

  std::vector<RouteVia> kept_vias;
  kept_vias.reserve(preview.vias.size());
  for (const RouteVia& via : preview.vias) {
    if (via.net != net_id) {
      kept_vias.push_back(via);
      continue;
    }
    const auto found = vias.find(ViaKey{via.position.x, via.position.y});
    if (found == vias.end() || found->second == 0) continue;
    --found->second;
    kept_vias.push_back(via);
  }
  preview.vias = std::move(kept_vias);
}

UnfoldedOverlaps UnfoldNetOverlaps(RoutePreview& preview, Board& board, std::int32_t net_id,
                                   const FixedCopper& fixed, const RoutingStackup& stackup) {
  UnfoldedOverlaps result;
  std::vector<std::size_t> mine;
  for (std::size_t i = 0; i < preview.segments.size(); ++i) {
    if (preview.segments[i].net == net_id) mine.push_back(i);
  }
  // Where each of the net's segments is cut: the ends, strictly inside it,
  // of the net's segments on its layer that lie along it. Only segments
  // whose boxes meet can overlap, so the pairs are found by a sweep along x
  // on each layer; a segment's cuts are sorted below, so the order pairs
  // are met in changes nothing.
  std::vector<std::size_t> order(mine.size());
  for (std::size_t a = 0; a < mine.size(); ++a) order[a] = a;
  const auto segment_of = [&](std::size_t a) -> const RouteSegment& { return preview.segments[mine[a]]; };
  const auto low_x = [&](std::size_t a) { return std::min(segment_of(a).start.x, segment_of(a).end.x); };
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (segment_of(a).layer != segment_of(b).layer) return segment_of(a).layer < segment_of(b).layer;
    return low_x(a) != low_x(b) ? low_x(a) < low_x(b) : a < b;
  });
  std::vector<std::vector<Point>> cuts(mine.size());
  bool overlapping = false;
  const auto cut = [&](std::size_t a, const RouteSegment& other) {
    const RouteSegment& segment = segment_of(a);
    for (const Point end : {other.start, other.end}) {
      if (end != segment.start && end != segment.end && PointOnSegment(end, segment.start, segment.end)) {
        cuts[a].push_back(end);
      }
    }
  };
  for (std::size_t i = 0; i < order.size(); ++i) {
    const RouteSegment& segment = segment_of(order[i]);
    const std::int64_t high_x = std::max(segment.start.x, segment.end.x);
    for (std::size_t j = i + 1; j < order.size(); ++j) {
      const RouteSegment& other = segment_of(order[j]);
      if (other.layer != segment.layer || low_x(order[j]) > high_x) break;
      if (std::max(segment.start.y, segment.end.y) < std::min(other.start.y, other.end.y) ||
          std::max(other.start.y, other.end.y) < std::min(segment.start.y, segment.end.y) ||
          !SegmentsOverlap(segment.start, segment.end, other.start, other.end)) {
        continue;
      }
      overlapping = true;
      cut(order[i], other);
      cut(order[j], segment);
    }
  }
  if (!overlapping) return result;
  std::size_t routed = 0;
  for (std::size_t i = fixed.tracks; i < board.tracks.size(); ++i) routed += board.tracks[i].net == net_id ? 1 : 0;
  if (routed != mine.size()) return result;

  const auto same = [](const RouteSegment& a, const RouteSegment& b) {
    return a.layer == b.layer && a.width == b.width &&
           ((a.start == b.start && a.end == b.end) || (a.start == b.end && a.end == b.start));
  };
  std::vector<RouteSegment> segments;
  std::vector<RouteSegment> kept;
  segments.reserve(preview.segments.size());
  std::size_t next = 0;
  for (const RouteSegment& segment : preview.segments) {
    if (segment.net != net_id) {
      segments.push_back(segment);
      continue;
    }
    std::vector<Point>& at = cuts[next++];
    // Every cut lies on the segment, so the distance in x plus y from its
    // start orders them along it.
    const auto from_start = [&](Point p) {
      const Int128 dx = Int128{p.x} - segment.start.x;
      const Int128 dy = Int128{p.y} - segment.start.y;
      return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
    };
    std::sort(at.begin(), at.end(), [&](Point p, Point q) { return from_start(p) < from_start(q); });
    at.erase(std::unique(at.begin(), at.end()), at.end());
    std::vector<RouteSegment> pieces;
    Point from = segment.start;
    for (const Point cut : at) {
      pieces.push_back(RouteSegment{from, cut, segment.layer, segment.width, segment.net});
      from = cut;
    }
    pieces.push_back(RouteSegment{from, segment.end, segment.layer, segment.width, segment.net});
    bool changed = pieces.size() > 1;
    for (const RouteSegment& piece : pieces) {
      if (std::any_of(kept.begin(), kept.end(), [&](const RouteSegment& k) { return same(k, piece); })) {
        changed = true;
        ++result.dropped;
        continue;
      }
      kept.push_back(piece);
      segments.push_back(piece);
      if (pieces.size() > 1) result.added.segments.push_back(piece);
    }
    if (changed) result.removed.segments.push_back(segment);
  }
  if (result.removed.segments.empty()) return result;
  preview.segments = std::move(segments);

  std::vector<Track> tracks;
  tracks.reserve(board.tracks.size());
  for (std::size_t i = 0; i < board.tracks.size(); ++i) {
    if (i < fixed.tracks || board.tracks[i].net != net_id) tracks.push_back(std::move(board.tracks[i]));
  }
  for (const RouteSegment& piece : kept) tracks.push_back(TrackOf(piece, stackup));
  board.tracks = std::move(tracks);
  return result;
}

Board WithoutOtherNetTraces(const Board& board, std::int32_t net_id) {
  Board copy = board;
  std::vector<bool> keep_tracks(board.tracks.size());
  for (std::size_t i = 0; i < board.tracks.size(); ++i) keep_tracks[i] = board.tracks[i].net == net_id;
  copy.tracks = KeepFlagged(board.tracks, keep_tracks);
  // The group list follows its tracks: a stale entry would hand a kept track
  // the group of a removed one.
  copy.track_components = KeepFlagged(board.track_components, keep_tracks);
  std::vector<bool> keep_arcs(board.track_arcs.size());
  for (std::size_t i = 0; i < board.track_arcs.size(); ++i) keep_arcs[i] = board.track_arcs[i].net == net_id;
  copy.track_arcs = KeepFlagged(board.track_arcs, keep_arcs);
  return copy;
}

namespace {

// The board's geometry: `kept` brought to its copper, or one built into
// `built`. A kept geometry comes out obstacle for obstacle what a build
// gives, and saves the routing thread a whole board's build for every net.
const RoutingGeometry& GeometryOf(const Board& board, const RoutingConfig& run_config, KeptGeometry* kept,
                                  std::optional<RoutingGeometry>& built) {
  if (kept != nullptr) return kept->Of(board, run_config);
  built = BuildRoutingGeometry(board, run_config);
  return *built;
}

}  // namespace

ExitReservation ReserveOtherNetExits(const Board& board, const RoutingConfig& run_config, const NetTreeIntent& intent,
                                     std::uint64_t index, const std::vector<NetTreeRouteRecord>& nets,
                                     const std::vector<ProtectedPad>& protected_pads, KeptGeometry* kept,
                                     PadExitMemo* memo) {
  ExitReservation reservation;
  const TerminalBox box = ReservationBox(intent);
  std::vector<ProtectedPad> near;
  for (const ProtectedPad& pad : ProtectedTerminals(intent, index, nets, protected_pads)) {
    if (box.Contains(pad.position)) near.push_back(pad);
  }
  // A net with no protected pad near it has nothing to reserve: a whole
  // board's geometry built for it was thrown away unread. Nor is one wanted
  // while the memo holds every near pad's exits: it holds exits only of a
  // board whose geometry was valid.
  if (near.empty()) return reservation;
  std::optional<RoutingGeometry> built;
  const RoutingGeometry* geometry = nullptr;
  const auto exits_of = [&](const ProtectedPad& pad) -> std::optional<PadExits> {
    const std::pair<std::uint64_t, std::uint64_t> key{pad.footprint_index, pad.pad_index};
    if (memo != nullptr) {
      if (const auto found = memo->exits.find(key); found != memo->exits.end()) return found->second;
    }
    if (geometry == nullptr) geometry = &GeometryOf(board, run_config, kept, built);
    if (!geometry->Valid()) return std::nullopt;
    std::vector<TerminalExit> exits = TerminalExits(board, run_config, *geometry, pad.footprint_index, pad.pad_index);
    PadExits kept_exits{exits.size(), std::nullopt};
    if (exits.size() == 1 || exits.size() == 2) kept_exits.first = std::move(exits.front());
    if (memo != nullptr) memo->exits.emplace(key, kept_exits);
    return kept_exits;
  };

  const std::int64_t track_radius = SaturatingAdd(run_config.trace_width, run_config.clearance);
  const std::int64_t via_radius =
      SaturatingAdd(SaturatingAdd(run_config.clearance, run_config.trace_width / 2), run_config.via_diameter / 2);
  for (const ProtectedPad& pad : near) {
    const std::optional<PadExits> exits = exits_of(pad);
    if (!exits) return ExitReservation{};
    if (exits->count == 0) continue;
    reservation.terminals.push_back(ReservedTerminal{pad, exits->count});
    if (!exits->first) continue;
    ++reservation.reserved_exits;
    AppendExitDiscs(*exits->first, track_radius, via_radius, reservation.discs);
  }
  return reservation;
}

void RecordTakenExits(const Board& board, const RoutingConfig& run_config, std::int32_t net_id,
                      const std::vector<ReservedTerminal>& reserved, std::vector<Zugzwang>& zugzwangs,
                      KeptGeometry* kept) {
  if (reserved.empty()) return;
  std::optional<RoutingGeometry> built;
  const RoutingGeometry& geometry = GeometryOf(board, run_config, kept, built);
  if (!geometry.Valid()) return;
  for (const ReservedTerminal& terminal : reserved) {
    if (!TerminalExits(board, run_config, geometry, terminal.pad.footprint_index, terminal.pad.pad_index).empty()) {
      continue;
    }
    zugzwangs.push_back(Zugzwang{net_id, terminal.pad.net_id, terminal.pad.footprint_index, terminal.pad.pad_index,
                                 terminal.exits_before});
  }
}

}  // namespace router::routing
