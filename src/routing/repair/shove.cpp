#include "routing/repair/shove.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/routing_geometry.h"
#include "routing/legality/via_in_pad.h"
#include "routing/legality/free_space_path.h"
#include "routing/repair/track_chain_stops.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

// One movable conductor: a chain of tracks of one net, layer and width,
// joined end to end where exactly two of its tracks meet and no pad centre,
// via or third track end lies.
struct Line {
  std::int32_t net = 0;
  std::string layer;
  std::int64_t width = 0;
  Point start;
  Point end;
  std::vector<std::uint64_t> tracks;  // indices into the track list the line was found in, start to end
  std::uint64_t rank = 0;             // 0 found; 1 displaced by the request; displacer's rank + 1 after
};

// A conductor in the way of a path, with how close it comes to it.
struct Pending {
  Line line;
  double gap = 0.0;
};

struct ViaMove {
  std::vector<std::uint64_t> lines;  // indices of the lines whose ends were at the via
  std::string refusal;               // empty when the via moved
};

struct DoublePoint {
  double x = 0.0;
  double y = 0.0;
};

// The options of a search that `stop` (may be null) ends: one copy a
// thread, used for the one search it makes at a time, so that no search
// allocates its windows afresh.
const FreeSpacePathOptions& SearchOptions(const RoutingControl* stop) {
  thread_local FreeSpacePathOptions options{{60, 200, 600}, 900};
  options.stop = stop;
  return options;
}

// Copper placed on the output quantum can sit up to a diagonal quantum from
// where the search put it.
std::int64_t QuantumAllowance(const RoutingConfig& config) {
  if (config.output_quantum <= 1) return 0;
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(config.output_quantum) * 1.4142135623730951));
}

std::int64_t ClearanceRadius(const RoutingConfig& config, std::int64_t width) {
  return width / 2 + config.clearance + QuantumAllowance(config);
}

bool SameTrack(const Track& a, const Track& b) {
  return a.start == b.start && a.end == b.end && a.width == b.width && a.layer == b.layer && a.net == b.net;
}

double Length(double dx, double dy) { return std::sqrt(dx * dx + dy * dy); }

// The point of the segment a-b nearest p (the projection clamped to the
// segment; a itself for a segment of zero length).
DoublePoint NearestOnSegment(DoublePoint p, DoublePoint a, DoublePoint b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double squared = dx * dx + dy * dy;
  if (squared == 0.0) return a;
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / squared, 0.0, 1.0);
  return DoublePoint{a.x + t * dx, a.y + t * dy};
}

DoublePoint AsDouble(Point point) { return DoublePoint{static_cast<double>(point.x), static_cast<double>(point.y)}; }

double PointToSegment(Point p, Point a, Point b) {
  const DoublePoint q = AsDouble(p);
  const DoublePoint nearest = NearestOnSegment(q, AsDouble(a), AsDouble(b));
  return Length(q.x - nearest.x, q.y - nearest.y);
}

double DistanceToPath(Point point, const std::vector<Point>& path) {
  if (path.empty()) return 1e300;
  if (path.size() == 1) return PointToSegment(point, path[0], path[0]);
  double best = 1e300;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) best = std::min(best, PointToSegment(point, path[i], path[i + 1]));
  return best;
}

// Orders the conductors to re-lay, nearest last; an end-to-segment measure,
// not an exact segment-to-segment distance.
double LineGapToPath(const Board& board, const Line& line, const std::vector<Point>& path) {
  if (line.tracks.empty() || path.size() < 2) return 1e30;
  double best = 1e30;
  for (const std::uint64_t index : line.tracks) {
    const Track& track = board.tracks[index];
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      const Point a = path[i];
      const Point b = path[i + 1];
      best = std::min({best, PointToSegment(track.start, a, b), PointToSegment(track.end, a, b),
                       PointToSegment(a, track.start, track.end), PointToSegment(b, track.start, track.end)});
    }
  }
  return best;
}

// One track per leg of the path, zero-length legs included.
std::vector<Track> PathTracks(const std::vector<Point>& path, std::int32_t net, const std::string& layer,
                              std::int64_t width) {
  std::vector<Track> tracks;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    Track track;
    track.start = path[i];
    track.end = path[i + 1];
    track.width = width;
    track.layer = layer;
    track.net = net;
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// Appends the path's tracks to the board; the new tracks.
std::vector<Track> Emit(Board& board, const std::vector<Point>& path, std::int32_t net, const std::string& layer,
                        std::int64_t width) {
  std::vector<Track> laid = PathTracks(path, net, layer, width);
  board.tracks.insert(board.tracks.end(), laid.begin(), laid.end());
  return laid;
}

// The lines' track indices refer to the board's track list as it stands.
void RemoveLines(Board& board, const std::vector<Pending>& lines) {
  std::set<std::uint64_t> gone;
  for (const Pending& pending : lines) gone.insert(pending.line.tracks.begin(), pending.line.tracks.end());
  std::vector<Track> kept;
  kept.reserve(board.tracks.size());
  for (std::uint64_t i = 0; i < board.tracks.size(); ++i) {
    if (!gone.contains(i)) kept.push_back(std::move(board.tracks[i]));
  }
  board.tracks = std::move(kept);
}

// Whether a via stands in a pad, asked of each via at most once a shove:
// every search that lets vias move asks it of every via, and the pads and
// the vias not yet moved stay where they are. PadsUnderVia weighs only the
// pads whose corners' box, grown by the via's radius, holds the via's
// centre; it is asked only of the vias that some such box holds, found from
// the pads' boxes by their left edges, the same corners it reads.
class ViasInPads {
 public:
  explicit ViasInPads(const Board& board) : board_(board) {}

  // Of via `v` where it stood when the shove began.
  bool InPad(std::uint64_t v) {
    if (known_.size() != board_.vias.size()) {
      known_.assign(board_.vias.size(), kUnknown);
      IndexPads();
    }
    if (known_[v] == kUnknown) {
      const Via& via = board_.vias[v];
      const bool near = NearSomePad(via.position, via.diameter / 2);
      known_[v] = near && !PadsUnderVia(board_, via.position, via.diameter / 2).empty() ? kYes : kNo;
    }
    return known_[v] == kYes;
  }

 private:
  static constexpr std::uint8_t kUnknown = 0;
  static constexpr std::uint8_t kNo = 1;
  static constexpr std::uint8_t kYes = 2;

  void IndexPads() {
    std::uint64_t count = 0;
    for (const Footprint& footprint : board_.footprints) count += footprint.pads.size();
    const bool outlines_current = board_.pad_outlines.size() == count;
    boxes_.clear();
    widest_ = 0;
    std::uint64_t ordinal = 0;
    for (const Footprint& footprint : board_.footprints) {
      for (const Pad& pad : footprint.pads) {
        const std::array<Point, 4> corners =
            outlines_current ? board_.pad_outlines[ordinal].corners : board_.PadBoardCorners(footprint, pad);
        ++ordinal;
        Bounds box{corners[0].x, corners[0].y, corners[0].x, corners[0].y, true};
        for (const Point& corner : corners) box.Include(corner);
        boxes_.push_back(box);
        widest_ = std::max(widest_, Int128{box.max_x} - box.min_x);
      }
    }
    std::sort(boxes_.begin(), boxes_.end(), [](const Bounds& a, const Bounds& b) { return a.min_x < b.min_x; });
  }

  [[nodiscard]] bool NearSomePad(Point centre, std::int64_t radius) const {
    const Int128 grow = std::max<std::int64_t>(radius, 0);
    const Int128 lowest = Int128{centre.x} - grow - widest_;
    auto box = std::lower_bound(boxes_.begin(), boxes_.end(), lowest,
                                [](const Bounds& b, const Int128& x) { return Int128{b.min_x} < x; });
    for (; box != boxes_.end() && Int128{box->min_x} - grow <= centre.x; ++box) {
      if (centre.x <= box->max_x + grow && box->min_y - grow <= centre.y && centre.y <= box->max_y + grow) return true;
    }
    return false;
  }

  const Board& board_;
  std::vector<std::uint8_t> known_;
  std::vector<Bounds> boxes_;  // the pads' corners' boxes, ascending by left edge
  Int128 widest_ = 0;          // the widest box's width
};

// A via moves only when it belongs to another real net and stands in no
// pad; `v` has not moved.
bool MayPushVia(const Board& board, ViasInPads& in_pads, std::uint64_t v, std::int32_t net) {
  const Via& via = board.vias[v];
  return via.net != net && via.net > 0 && !in_pads.InPad(v);
}

// Where a trace leaves the surface pad of the net centred exactly at the
// point, when there is such a pad with an escape on that layer.
// The same for one surface pad centred at the point.
std::optional<Point> EscapeFromPad(const Board& board, const RoutingConfig& config, const Footprint& footprint,
                                   const Pad& pad, Point point, RoutingLayer layer, std::int32_t net,
                                   std::int64_t half_width) {
  if (pad.net != net || !PadOnLayer(config.stackup, pad, footprint, layer)) return std::nullopt;
  const std::array<Point, 4> corners = board.PadBoardCorners(footprint, pad);
  const std::vector<Point> outline(corners.begin(), corners.end());
  return SmdPadEscapePoint(footprint, pad, point, outline, half_width, false, config.output_quantum);
}

std::optional<Point> SmdEscapeAt(const Board& board, const RoutingConfig& config, Point point, RoutingLayer layer,
                                 std::int32_t net, std::int64_t half_width) {
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != net || pad.type != "smd") continue;
      if (board.PadBoardPosition(footprint, pad) != point) continue;
      if (std::optional<Point> escape = EscapeFromPad(board, config, footprint, pad, point, layer, net, half_width)) {
        return escape;
      }
    }
  }
  return std::nullopt;
}

// A surface pad by its centre.
struct SurfacePadAt {
  PointKey centre;
  std::uint64_t order = 0;  // in the board's footprint and pad order
  const Footprint* footprint = nullptr;
  const Pad* pad = nullptr;
};

// The board's surface pads ascending by centre, each centre's in board order.
std::vector<SurfacePadAt> SurfacePadsByCentre(const Board& board) {
  std::vector<SurfacePadAt> pads;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.type == "smd") {
        pads.push_back(SurfacePadAt{PointKeyOf(board.PadBoardPosition(footprint, pad)), pads.size(), &footprint, &pad});
      }
    }
  }
  std::sort(pads.begin(), pads.end(), [](const SurfacePadAt& a, const SurfacePadAt& b) {
    return a.centre != b.centre ? a.centre < b.centre : a.order < b.order;
  });
  return pads;
}

// For each track, a number standing for its layer name: tracks of one
// layer share one, so that grouping and looking up by layer compares numbers
// rather than names. In order of first appearance, which no caller relies on.
std::vector<std::uint32_t> LayerNumbers(const std::vector<Track>& tracks) {
  std::vector<std::string_view> names;  // a board has a few copper layers
  std::vector<std::uint32_t> numbers(tracks.size(), 0);
  for (std::uint64_t i = 0; i < tracks.size(); ++i) {
    const auto at = std::find(names.begin(), names.end(), std::string_view(tracks[i].layer));
    numbers[i] = static_cast<std::uint32_t>(at - names.begin());
    if (at == names.end()) names.emplace_back(tracks[i].layer);
  }
  return numbers;
}

// Where each track's chain goes on past each of its ends: the two tracks
// of its net and layer ending there, in board order, when exactly two do
// and the point is no stop. `layers` numbers the tracks' layers
// (LayerNumbers); `stops` ascends (TrackChainStopList).
class ChainJoints {
 public:
  ChainJoints(const std::vector<Track>& tracks, const std::vector<std::uint32_t>& layers,
              const std::vector<PointKey>& stops)
      : joints_(2 * tracks.size(), Joint{kNone, kNone}) {
    std::vector<End> ends;
    ends.reserve(2 * tracks.size());
    for (std::uint64_t i = 0; i < tracks.size(); ++i) {
      ends.push_back(End{PointKeyOf(tracks[i].start), tracks[i].net, layers[i], i, 0});
      ends.push_back(End{PointKeyOf(tracks[i].end), tracks[i].net, layers[i], i, 1});
    }
    std::sort(ends.begin(), ends.end());
    // The ends and the stops both ascend by point: one pass over each.
    auto stop = stops.begin();
    for (std::size_t first = 0; first < ends.size();) {
      const End& head = ends[first];
      std::size_t last = first + 1;
      while (last < ends.size() && ends[last].point == head.point && ends[last].net == head.net &&
             ends[last].layer == head.layer) {
        ++last;
      }
      while (stop != stops.end() && *stop < head.point) ++stop;
      const bool stopped = stop != stops.end() && *stop == head.point;
      if (last - first == 2 && !stopped) {
        const Joint joint{ends[first].track, ends[first + 1].track};
        for (std::size_t k = first; k < last; ++k) joints_[2 * ends[k].track + ends[k].side] = joint;
      }
      first = last;
    }
  }

  // The tracks past the end of track `track` at `at`, one of its ends; none
  // when the chain stops there.
  [[nodiscard]] std::optional<std::pair<std::uint64_t, std::uint64_t>> At(const Track& track, std::uint64_t index,
                                                                          Point at) const {
    const Joint& joint = joints_[2 * index + (track.start == at ? 0 : 1)];
    if (joint.first == kNone) return std::nullopt;
    return std::make_pair(joint.first, joint.second);
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  using Joint = std::pair<std::uint64_t, std::uint64_t>;
  struct End {
    PointKey point;
    std::int32_t net = 0;
    std::uint32_t layer = 0;
    std::uint64_t track = 0;
    std::uint64_t side = 0;  // 0 its start, 1 its end
    friend auto operator<=>(const End&, const End&) = default;
  };
  std::vector<Joint> joints_;  // two per track: past its start, past its end
};

// Tracks that may not be lifted: one with another end of its net and layer
// on its body (a junction), and one ending in a surface pad's neck.
std::vector<bool> FixedTracks(const Board& board, const RoutingConfig& config,
                              const std::vector<std::uint32_t>& layers) {
  const std::vector<Track>& tracks = board.tracks;
  std::vector<bool> fixed(tracks.size(), false);
  // The tracks grouped by net and layer, each group's in board order: a
  // junction joins tracks of one group only.
  std::vector<std::uint64_t> order(tracks.size());
  for (std::uint64_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto group_of = [&](std::uint64_t i) { return std::make_tuple(tracks[i].net, layers[i], i); };
  std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) { return group_of(a) < group_of(b); });
  std::vector<PointKey> ends;
  for (std::uint64_t group = 0; group < order.size();) {
    const std::uint64_t head = order[group];
    std::uint64_t group_end = group + 1;
    while (group_end < order.size() && tracks[order[group_end]].net == tracks[head].net &&
           layers[order[group_end]] == layers[head]) {
      ++group_end;
    }
    const std::span<const std::uint64_t> members(order.data() + group, group_end - group);
    group = group_end;
    // The group's track ends by x, so each body looks only at the ends over
    // its own span.
    ends.clear();
    for (const std::uint64_t j : members) {
      ends.push_back(PointKeyOf(tracks[j].start));
      ends.push_back(PointKeyOf(tracks[j].end));
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    for (const std::uint64_t i : members) {
      const Track& body = tracks[i];
      const PointKey low{std::min(body.start.x, body.end.x), std::min(body.start.y, body.end.y)};
      const std::int64_t high_x = std::max(body.start.x, body.end.x);
      for (auto end = std::lower_bound(ends.begin(), ends.end(), low); end != ends.end() && end->x <= high_x; ++end) {
        const Point point{end->x, end->y};
        if (point != body.start && point != body.end && PointOnSegment(point, body.start, body.end)) {
          fixed[i] = true;
          break;
        }
      }
    }
  }
  // SmdEscapeAt's question, asked only of the pads centred at the end.
  const std::vector<SurfacePadAt> surface_pads = SurfacePadsByCentre(board);
  const auto by_centre = [](const SurfacePadAt& pad, PointKey centre) { return pad.centre < centre; };
  for (std::uint64_t i = 0; i < tracks.size(); ++i) {
    const Track& track = tracks[i];
    if (fixed[i]) continue;
    std::optional<RoutingLayer> layer;
    bool layer_found = false;
    for (const Point end : {track.start, track.end}) {
      const PointKey key = PointKeyOf(end);
      auto at = std::lower_bound(surface_pads.begin(), surface_pads.end(), key, by_centre);
      if (at == surface_pads.end() || at->centre != key) continue;
      // The layer is looked up only for the few ends that stand on a pad.
      if (!layer_found) {
        layer = config.stackup.Find(track.layer);
        layer_found = true;
      }
      if (!layer) break;
      for (; at != surface_pads.end() && at->centre == key; ++at) {
        if (EscapeFromPad(board, config, *at->footprint, *at->pad, end, *layer, track.net, track.width / 2)) {
          fixed[i] = true;
          break;
        }
      }
      if (fixed[i]) break;
    }
  }
  return fixed;
}

// The board's movable conductors, rank 0, in order of each line's first track.
std::vector<Line> LinesOf(const Board& board, const RoutingConfig& config) {
  LAPWATCH_ZONE("LinesOf");
  const std::vector<Track>& tracks = board.tracks;
  const std::vector<PointKey> stops = TrackChainStopList(board);
  const std::vector<std::uint32_t> layers = LayerNumbers(tracks);
  const std::vector<bool> fixed = FixedTracks(board, config, layers);
  const ChainJoints joints(tracks, layers, stops);
  std::vector<bool> used(tracks.size(), false);
  const auto free = [&](std::uint64_t i) { return !used[i] && !fixed[i]; };

  std::vector<Line> lines;
  for (std::uint64_t j = 0; j < tracks.size(); ++j) {
    if (!free(j)) continue;
    const Track& first = tracks[j];
    used[j] = true;
    // One step of a walk from `at`, an end of track `current`: the next
    // track of the chain, when the chain goes on there. Every track of a
    // chain has the first one's net and layer.
    const auto step = [&](std::uint64_t& current, Point& at) -> std::optional<std::uint64_t> {
      const std::optional<std::pair<std::uint64_t, std::uint64_t>> found = joints.At(tracks[current], current, at);
      if (!found) return std::nullopt;
      std::optional<std::uint64_t> next;
      if (free(found->first)) {
        next = found->first;
      } else if (free(found->second)) {
        next = found->second;
      } else {
        return std::nullopt;
      }
      used[*next] = true;
      const Track& track = tracks[*next];
      at = track.start == at ? track.end : track.start;
      current = *next;
      return next;
    };
    std::deque<std::uint64_t> chain{j};
    Point end = first.end;
    std::uint64_t at_end = j;
    while (const std::optional<std::uint64_t> next = step(at_end, end)) chain.push_back(*next);
    Point start = first.start;
    std::uint64_t at_start = j;
    while (const std::optional<std::uint64_t> next = step(at_start, start)) chain.push_front(*next);
    // A chain of two widths is no line; its tracks stay used and join no other.
    const bool one_width =
        std::all_of(chain.begin(), chain.end(), [&](std::uint64_t i) { return tracks[i].width == first.width; });
    if (!one_width) continue;
    lines.push_back(Line{first.net, first.layer, first.width, start, end, {chain.begin(), chain.end()}, 0});
  }
  return lines;
}

// The lines that come closer to the path than the radius allows (and every
// taken line), largest gap first, line order kept among equal gaps.
std::vector<Pending> LinesInTheWay(const Board& board, const std::vector<Line>& lines,
                                   const std::set<std::uint64_t>& taken, std::int32_t net, const std::string& layer,
                                   std::int64_t radius, const std::vector<Point>& path) {
  std::vector<Pending> in_the_way;
  for (std::uint64_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (taken.contains(i)) {
      in_the_way.push_back(Pending{line, 0.0});
      continue;
    }
    if (line.net == net || line.layer != layer || line.tracks.empty()) continue;
    bool crowds = false;
    for (const std::uint64_t t : line.tracks) {
      const Track& track = board.tracks[t];
      for (std::size_t k = 0; k + 1 < path.size() && !crowds; ++k) {
        crowds = SegmentsTooClose(path[k], path[k + 1], radius, track.start, track.end, track.width / 2);
      }
      if (crowds) break;
    }
    if (crowds) in_the_way.push_back(Pending{line, LineGapToPath(board, line, path)});
  }
  std::stable_sort(in_the_way.begin(), in_the_way.end(),
                   [](const Pending& a, const Pending& b) { return a.gap > b.gap; });
  return in_the_way;
}

// Adds the search's work to `legs`. Once the options' stop is cancelled the
// search ends unanswered, saying it was stopped.
FreeSpacePathResult Search(const RoutingGeometry& geometry, const RoutingConfig& config, Point from, Point to,
                           RoutingLayer layer, std::int32_t net, std::int64_t radius, std::uint64_t& legs,
                           const FreeSpacePathOptions& options) {
  FreeSpacePathResult found =
      FindFreeSpacePath(geometry, from, to, layer, net, radius, config.angle_policy, options);
  legs += found.legs;
  return found;
}

// Shrinks, in `vias`, the vias `may_move` lets through to a point a path
// may cross; their indices in order.
template <typename MayMove>
std::vector<std::uint64_t> ShrinkVias(std::vector<Via>& vias, MayMove may_move) {
  std::vector<std::uint64_t> shrunk;
  for (std::uint64_t v = 0; v < vias.size(); ++v) {
    if (!may_move(v)) continue;
    vias[v].diameter = 2;
    vias[v].drill = 0;
    shrunk.push_back(v);
  }
  return shrunk;
}

// The point of the path nearest `centre` (the first nearest leg wins) and
// that leg's unit direction.
std::pair<DoublePoint, DoublePoint> FootOnPath(Point centre, const std::vector<Point>& path) {
  const DoublePoint c = AsDouble(centre);
  double best = 1e300;
  DoublePoint foot;
  DoublePoint direction{1.0, 0.0};
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const DoublePoint a = AsDouble(path[i]);
    const DoublePoint b = AsDouble(path[i + 1]);
    const DoublePoint nearest = NearestOnSegment(c, a, b);
    const double distance = Length(c.x - nearest.x, c.y - nearest.y);
    if (!(distance < best)) continue;
    best = distance;
    foot = nearest;
    const double length = Length(b.x - a.x, b.y - a.y);
    direction = length == 0.0 ? DoublePoint{1.0, 0.0} : DoublePoint{(b.x - a.x) / length, (b.y - a.y) / length};
  }
  return {foot, direction};
}

// `geometry` is the board's without the via, with the tracks the path will
// leave behind.
ViaMove MoveViaOffPath(Board& board, const RoutingConfig& config, const RoutingGeometry& geometry,
                       std::uint64_t via_index, const std::vector<Point>& path, std::int64_t radius,
                       const std::vector<Track>& laid, std::vector<Line>& lines) {
  const Via via = board.vias[via_index];

  const auto [foot, leg] = FootOnPath(via.position, path);
  const DoublePoint offset{static_cast<double>(via.position.x) - foot.x, static_cast<double>(via.position.y) - foot.y};
  const double away = Length(offset.x, offset.y);
  std::vector<DoublePoint> directions;
  if (away >= 1.0) {
    directions.push_back(DoublePoint{offset.x / away, offset.y / away});
  } else {
    // A via centred on the path has no side of its own: left of the leg first.
    directions.push_back(DoublePoint{-leg.y, leg.x});
    directions.push_back(DoublePoint{leg.y, -leg.x});
  }
  const std::int64_t clearance = config.clearance + QuantumAllowance(config);
  std::optional<Point> landing;
  for (const double factor : {0.0, 0.25, 0.5, 1.0, 1.5}) {
    for (const DoublePoint& direction : directions) {
      const double distance = static_cast<double>(via.diameter) * factor + static_cast<double>(via.diameter) / 2.0 +
                              static_cast<double>(radius) + 2.0;
      const Point candidate{std::llround(foot.x + direction.x * distance),
                            std::llround(foot.y + direction.y * distance)};
      if (ViaLandingIsLegal(geometry, config.stackup, candidate, via.net, via.diameter, clearance)) {
        landing = candidate;
        break;
      }
    }
    if (landing) break;
  }
  if (!landing) return ViaMove{{}, "a via in the way had nowhere legal to go"};

  std::uint64_t track_ends = 0;
  for (const Track& track : board.tracks) {
    if (track.net != via.net || (track.start != via.position && track.end != via.position)) continue;
    ++track_ends;
    const bool already_laid =
        std::any_of(laid.begin(), laid.end(), [&](const Track& other) { return SameTrack(track, other); });
    if (already_laid) return ViaMove{{}, "a via in the way ends copper this shove has already laid"};
  }
  std::vector<std::uint64_t> held;
  std::uint64_t line_ends = 0;
  for (std::uint64_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.net != via.net) continue;
    const std::uint64_t ends = (line.start == via.position ? 1 : 0) + (line.end == via.position ? 1 : 0);
    if (ends == 0) continue;
    held.push_back(i);
    line_ends += ends;
  }
  if (line_ends != track_ends) {
    return ViaMove{
        {},
        "a via in the way is held by copper the shove may not re-lay (a pad's neck, a junction, a line of two widths)"};
  }
  board.vias[via_index].position = *landing;
  for (const std::uint64_t i : held) {
    if (lines[i].start == via.position) lines[i].start = *landing;
    if (lines[i].end == via.position) lines[i].end = *landing;
  }
  return ViaMove{std::move(held), {}};
}

// Lines on the stack that ended at a moved via follow it.
void FollowMovedVia(std::vector<Pending>& stack, std::int32_t net, Point from, Point to) {
  for (Pending& pending : stack) {
    Line& line = pending.line;
    if (line.net != net) continue;
    if (line.start == from) line.start = to;
    if (line.end == from) line.end = to;
  }
}

void PushDisplaced(std::vector<Pending>& stack, std::vector<Pending> displaced, std::uint64_t rank) {
  for (Pending& pending : displaced) {
    pending.line.rank = rank;
    stack.push_back(std::move(pending));
  }
}

constexpr const char* kStopped = "the shove was stopped before the board settled";

class Shove {
 public:
  Shove(Board& board, const RoutingConfig& config, const ShoveRequest& request, const ShoveOptions& options,
        const RoutingControl* control)
      : board_(board), config_(config), request_(request), options_(options), control_(control), vias_in_pads_(board) {}

  ShoveResult Run();

 private:
  ShoveResult Refuse(std::string refusal) {
    result_.refusal = std::move(refusal);
    return result_;
  }
  // The derived data are rebuilt only once the board has settled, so they
  // still describe the board as it came.
  ShoveResult Restore(std::string refusal) {
    board_.tracks = saved_tracks_;
    board_.vias = saved_vias_;
    return Refuse(std::move(refusal));
  }
  // Moves the vias near the path that `candidates` names; a refusal when one
  // cannot move.
  std::optional<std::string> MoveVias(const std::vector<std::uint64_t>& candidates, const std::vector<Point>& path,
                                      std::int64_t radius, const std::vector<Track>& test_tracks,
                                      std::vector<Line>& lines, std::set<std::uint64_t>& taken);
  std::optional<std::string> Relay(Pending pending);
  std::optional<std::string> Settle();
  // The geometry of the board with `tracks` and `vias` for copper: the one
  // geometry of the shove given that copper, as a build of such a board
  // would be.
  const RoutingGeometry& GeometryWith(const std::vector<Track>& tracks, const std::vector<Via>& vias);
  // The search for the request's path on the board without its tracks and
  // with `vias`; the memo's answer when it holds one.
  FreeSpacePathResult SearchBare(const std::vector<Via>& vias, Point from, Point to, RoutingLayer layer,
                                 std::int64_t radius);

  Board& board_;
  const RoutingConfig& config_;
  const ShoveRequest& request_;
  const ShoveOptions& options_;
  const RoutingControl* control_;
  ShoveResult result_;
  std::vector<Track> saved_tracks_;
  std::vector<Via> saved_vias_;
  std::vector<Track> laid_;
  std::vector<Pending> stack_;
  std::set<std::uint64_t> moved_vias_;
  ViasInPads vias_in_pads_;
  // Built once from the board; the shove changes only tracks and vias, so
  // each question swaps the copper in (GeometryWith).
  RoutingGeometry geometry_;
};

const RoutingGeometry& Shove::GeometryWith(const std::vector<Track>& tracks, const std::vector<Via>& vias) {
  LAPWATCH_ZONE("Shove.GeometryWith");
  if (ReplaceGeometryCopper(geometry_, tracks, board_.track_arcs, vias)) {
    LAPWATCH_ZONE("Shove.GeometryRebuilt");
    Board board = board_;
    board.tracks = tracks;
    board.vias = vias;
    geometry_ = BuildRoutingGeometry(board, config_);
  }
  return geometry_;
}

FreeSpacePathResult Shove::SearchBare(const std::vector<Via>& vias, Point from, Point to, RoutingLayer layer,
                                      std::int64_t radius) {
  ShoveSearchMemo* memo = options_.memo;
  const ShoveSearchMemo::Question question{{request_.net, layer, from, to, radius}, &board_.track_arcs, &vias};
  if (memo == nullptr) {
    return Search(GeometryWith({}, vias), config_, from, to, layer, request_.net, radius, result_.search_legs,
                  SearchOptions(control_));
  }
  if (std::optional<FreeSpacePathResult> known = memo->Claim(question)) {
    result_.search_legs += known->legs;
    return std::move(*known);
  }
  // Others asking the same wait for this search, so the claim ends however
  // the search does.
  struct Claim {
    ShoveSearchMemo& memo;
    const ShoveSearchMemo::Question& question;
    bool kept = false;
    ~Claim() {
      if (!kept) memo.Drop(question);
    }
  } claim{*memo, question};
  // Not stopped with the shove: the question is the same on every board the
  // memo serves, and the try begun again on the board that replaced this
  // one asks it moments later.
  FreeSpacePathResult found =
      Search(GeometryWith({}, vias), config_, from, to, layer, request_.net, radius, result_.search_legs,
             SearchOptions(options_.memo_stop));
  // A stopped search answered nothing.
  if (!found.stopped) {
    memo->Keep(question, found);
    claim.kept = true;
  }
  return found;
}

std::optional<std::string> Shove::MoveVias(const std::vector<std::uint64_t>& candidates, const std::vector<Point>& path,
                                           std::int64_t radius, const std::vector<Track>& test_tracks,
                                           std::vector<Line>& lines, std::set<std::uint64_t>& taken) {
  for (const std::uint64_t v : candidates) {
    const Via via = board_.vias[v];
    if (!(DistanceToPath(via.position, path) < static_cast<double>(via.diameter) / 2.0 + static_cast<double>(radius))) {
      continue;
    }
    std::vector<Via> others = board_.vias;
    others.erase(others.begin() + static_cast<std::ptrdiff_t>(v));
    const ViaMove move =
        MoveViaOffPath(board_, config_, GeometryWith(test_tracks, others), v, path, radius, laid_, lines);
    if (!move.refusal.empty()) return move.refusal;
    taken.insert(move.lines.begin(), move.lines.end());
    moved_vias_.insert(v);
    ++result_.vias_moved;
    FollowMovedVia(stack_, via.net, via.position, board_.vias[v].position);
  }
  return std::nullopt;
}

std::optional<std::string> Shove::Relay(Pending pending) {
  const Line& line = pending.line;
  const std::optional<RoutingLayer> layer = config_.stackup.Find(line.layer);
  if (!layer) return "a conductor to be pushed is on a layer the stackup does not name";
  const std::int64_t radius = ClearanceRadius(config_, line.width);
  // These searches ask of this board alone: a shove no longer wanted stops
  // in the middle of one rather than after it.
  FreeSpacePathResult found = Search(GeometryWith(board_.tracks, board_.vias), config_, line.start, line.end, *layer,
                                     line.net, radius, result_.search_legs, SearchOptions(control_));
  if (found.stopped) return kStopped;
  if (found.path.empty()) {
    // Lower-ranked copper becomes movable: only what this shove laid stays.
    found = Search(GeometryWith(laid_, board_.vias), config_, line.start, line.end, *layer, line.net, radius,
                   result_.search_legs, SearchOptions(control_));
    if (found.stopped) return kStopped;
    std::vector<std::uint64_t> shrunk;
    if (found.path.empty() && options_.move_vias) {
      std::vector<Via> shrunk_vias = board_.vias;
      shrunk = ShrinkVias(shrunk_vias, [&](std::uint64_t v) {
        return !moved_vias_.contains(v) && MayPushVia(board_, vias_in_pads_, v, line.net);
      });
      if (!shrunk.empty()) {
        found = Search(GeometryWith(laid_, shrunk_vias), config_, line.start, line.end, *layer, line.net, radius,
                       result_.search_legs, SearchOptions(control_));
        if (found.stopped) return kStopped;
      }
    }
    if (found.path.empty()) {
      return "a conductor in the way had nowhere else to go even after lower-ranked copper was made movable" +
             BoundedBy(found);
    }
    std::vector<Line> lines = LinesOf(board_, config_);
    std::vector<Track> test_tracks = laid_;
    const std::vector<Track> planned = PathTracks(found.path, line.net, line.layer, line.width);
    test_tracks.insert(test_tracks.end(), planned.begin(), planned.end());
    std::set<std::uint64_t> taken;
    if (std::optional<std::string> refusal = MoveVias(shrunk, found.path, radius, test_tracks, lines, taken)) {
      return refusal;
    }
    std::vector<Pending> displaced = LinesInTheWay(board_, lines, taken, line.net, line.layer, radius, found.path);
    RemoveLines(board_, displaced);
    PushDisplaced(stack_, std::move(displaced), line.rank + 1);
  }
  const std::vector<Track> laid = Emit(board_, found.path, line.net, line.layer, line.width);
  laid_.insert(laid_.end(), laid.begin(), laid.end());
  ++result_.conductors_moved;
  return std::nullopt;
}

// Only copper the shove laid or moved is judged: a board that already holds
// an illegal track elsewhere must not make every shove fail.
std::optional<std::string> Shove::Settle() {
  LAPWATCH_ZONE("Shove.Settle");
  const RoutingGeometry& geometry = GeometryWith(board_.tracks, board_.vias);
  for (const Track& track : board_.tracks) {
    const std::optional<RoutingLayer> layer = config_.stackup.Find(track.layer);
    if (!layer) continue;
    const bool laid =
        std::any_of(laid_.begin(), laid_.end(), [&](const Track& other) { return SameTrack(track, other); });
    if (!laid) continue;
    if (!IsRoutingSegmentLegal(geometry, track.start, track.end, *layer, track.net, track.width / 2 + config_.clearance,
                               config_.angle_policy)) {
      return "the rearrangement did not settle: something it laid is still in something else";
    }
  }
  for (std::uint64_t v = 0; v < board_.vias.size() && v < saved_vias_.size(); ++v) {
    const Via& via = board_.vias[v];
    if (via.position == saved_vias_[v].position) continue;
    std::vector<Via> without = board_.vias;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(v));
    const RoutingGeometry& rest = GeometryWith(board_.tracks, without);
    if (!ViaLandingIsLegal(rest, config_.stackup, via.position, via.net, via.diameter, config_.clearance)) {
      return "the rearrangement did not settle: a via it moved is in something else";
    }
  }
  return std::nullopt;
}

ShoveResult Shove::Run() {
  if (config_.angle_policy != AnglePolicy::AnyAngle) {
    return Refuse("the free-space path this is built on serves the any-angle policy only");
  }
  const std::optional<RoutingLayer> layer = config_.stackup.Find(request_.layer);
  if (!layer) return Refuse("the board has no layer named " + request_.layer);
  // A track without width would pass every clearance test and still be no
  // conductor.
  if (request_.width <= 0) return Refuse("the requested track has no width");
  const std::int64_t radius = ClearanceRadius(config_, request_.width);
  saved_tracks_ = board_.tracks;
  saved_vias_ = board_.vias;

  {
    LAPWATCH_ZONE("Shove.BuildGeometry");
    geometry_ = BuildRoutingGeometry(board_, config_);
  }
  // Every movable conductor taken away: the board without tracks.
  std::vector<Via> ghost_vias = board_.vias;
  const std::int64_t half_width = request_.width / 2;
  const std::optional<Point> start_escape =
      SmdEscapeAt(board_, config_, request_.start, *layer, request_.net, half_width);
  const std::optional<Point> end_escape = SmdEscapeAt(board_, config_, request_.end, *layer, request_.net, half_width);
  const Point from = start_escape.value_or(request_.start);
  const Point to = end_escape.value_or(request_.end);
  if (CancelRequested(control_)) return Refuse(kStopped);
  FreeSpacePathResult found = SearchBare(ghost_vias, from, to, *layer, radius);
  if (found.stopped) return Refuse(kStopped);
  std::vector<std::uint64_t> shrunk;
  if (found.path.empty() && options_.move_vias) {
    shrunk = ShrinkVias(ghost_vias, [&](std::uint64_t v) { return MayPushVia(board_, vias_in_pads_, v, request_.net); });
    if (!shrunk.empty()) {
      found = SearchBare(ghost_vias, from, to, *layer, radius);
      if (found.stopped) return Refuse(kStopped);
    }
  }
  if (found.path.empty()) {
    return Refuse(
        "no path found even with every movable conductor taken away, so nothing could be pushed aside to make one" +
        BoundedBy(found));
  }
  std::vector<Point> path = std::move(found.path);
  if (start_escape) path.insert(path.begin(), request_.start);
  if (end_escape) path.push_back(request_.end);

  laid_ = Emit(board_, path, request_.net, request_.layer, request_.width);
  std::vector<Line> lines = LinesOf(board_, config_);
  std::set<std::uint64_t> taken;
  if (std::optional<std::string> refusal = MoveVias(shrunk, path, radius, laid_, lines, taken)) {
    return Restore(*refusal);
  }
  std::vector<Pending> displaced = LinesInTheWay(board_, lines, taken, request_.net, request_.layer, radius, path);
  RemoveLines(board_, displaced);
  PushDisplaced(stack_, std::move(displaced), 1);

  while (!stack_.empty()) {
    Pending pending = std::move(stack_.back());
    stack_.pop_back();
    const std::uint64_t rank = pending.line.rank;
    result_.maximum_rank = std::max(result_.maximum_rank, rank);
    if (rank > options_.rank_limit) {
      return Restore("a conductor was pushed " + std::to_string(rank) +
                     " times without the board settling, so the attempt was abandoned");
    }
    if (CancelRequested(control_)) return Restore(kStopped);
    if (result_.conductors_moved >= options_.move_limit) {
      return Restore("making room would have moved more than " + std::to_string(options_.move_limit) +
                     " conductors, which is a rearrangement rather than a shove");
    }
    if (std::optional<std::string> refusal = Relay(std::move(pending))) return Restore(*refusal);
  }
  if (std::optional<std::string> refusal = Settle()) return Restore(*refusal);
  LAPWATCH_ZONE("Shove.RebuildDerivedData");
  board_.RebuildDerivedData();
  result_.shoved = true;
  return result_;
}

}  // namespace

ShoveResult ShoveRoute(Board& board, const RoutingConfig& config, const ShoveRequest& request,
                       const ShoveOptions& options, const RoutingControl* control) {
  LAPWATCH_ZONE("ShoveRoute");
  return Shove(board, config, request, options, control).Run();
}

}  // namespace router::routing
