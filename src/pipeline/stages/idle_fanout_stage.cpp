#include "pipeline/stages/idle_fanout_stage.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "geometry/board_outline.h"

namespace router::pipeline {
namespace {

bool WithinVia(Point point, const Via& via) {
  const Int128 dx = static_cast<Int128>(point.x) - via.position.x;
  const Int128 dy = static_cast<Int128>(point.y) - via.position.y;
  const Int128 radius = via.diameter / 2;
  return dx * dx + dy * dy <= radius * radius;
}

bool EndsAt(const Track& t, Point p) { return t.start == p || t.end == p; }
bool EndsAt(const TrackArc& a, Point p) { return a.start == p || a.end == p; }

bool SameTrack(const Track& t, const routing::RouteSegment& s) {
  return t.net == s.net && t.start == s.start && t.end == s.end;
}

bool SameTrackEitherWay(const Track& t, const routing::RouteSegment& s) {
  return t.net == s.net && ((t.start == s.start && t.end == s.end) || (t.start == s.end && t.end == s.start));
}

// Removes the tracks `matches` picks, keeping the order of the others.
template <typename Match>
std::uint64_t EraseTracks(Board& board, Match matches) {
  const auto before = board.tracks.size();
  board.tracks.erase(std::remove_if(board.tracks.begin(), board.tracks.end(), matches), board.tracks.end());
  return before - board.tracks.size();
}

std::vector<const routing::GridArrayEscapeStub*> EscapeStubs(const FanoutReport& report) {
  std::vector<const routing::GridArrayEscapeStub*> stubs;
  if (report.grid_array_escape) {
    for (const routing::GridArrayEscapeStub& stub : report.grid_array_escape->stubs) stubs.push_back(&stub);
  }
  if (report.pad_neck_escape) {
    for (const routing::GridArrayEscapeStub& stub : report.pad_neck_escape->stubs) stubs.push_back(&stub);
  }
  return stubs;
}

bool StubReached(const Board& board, const routing::GridArrayEscapeStub& stub, const std::string& layer) {
  const auto own = [&](const Track& t) {
    return std::any_of(stub.segments.begin(), stub.segments.end(),
                       [&](const routing::RouteSegment& s) { return t.start == s.start && t.end == s.end; });
  };
  for (const Track& t : board.tracks) {
    if (t.net == stub.net && t.layer == layer && !own(t) && EndsAt(t, stub.exit)) return true;
  }
  for (const TrackArc& a : board.track_arcs) {
    if (a.net == stub.net && a.layer == layer && EndsAt(a, stub.exit)) return true;
  }
  return std::any_of(board.vias.begin(), board.vias.end(),
                     [&](const Via& v) { return v.net == stub.net && v.position == stub.exit; });
}

std::string NetNameOf(const Board& board, const Via& via) {
  if (!via.net_name.empty()) return via.net_name;
  for (const Net& net : board.nets) {
    if (net.number == via.net && !net.name.empty()) return net.name;
  }
  return {};
}

// The distinct layers whose copper of the via's net meets the via.
std::set<std::string> LayersJoiningVia(const Board& board, const Via& via) {
  std::set<std::string> layers;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net == via.net && board.PadBoardPosition(footprint, pad) == via.position) layers.insert(footprint.layer);
    }
  }
  for (const Track& t : board.tracks) {
    if (t.net == via.net && (WithinVia(t.start, via) || WithinVia(t.end, via))) layers.insert(t.layer);
  }
  for (const TrackArc& a : board.track_arcs) {
    if (a.net == via.net && (WithinVia(a.start, via) || WithinVia(a.end, via))) layers.insert(a.layer);
  }
  const std::string net_name = NetNameOf(board, via);
  for (const Zone& zone : board.zones) {
    const bool of_net = zone.net > 0 ? zone.net == via.net : !zone.net_name.empty() && zone.net_name == net_name;
    if (!of_net) continue;
    for (std::size_t f = 0; f < zone.fills.size(); ++f) {
      if (!geometry::PointInOrOnPolygon(via.position, zone.fills[f])) continue;
      if (f < zone.fill_layers.size() && !zone.fill_layers[f].empty()) {
        layers.insert(zone.fill_layers[f]);
      } else {
        layers.insert(zone.layers.begin(), zone.layers.end());
      }
    }
  }
  return layers;
}

bool OnNeck(const std::vector<routing::RouteSegment>& neck, Point p) {
  return std::any_of(neck.begin(), neck.end(),
                     [&](const routing::RouteSegment& s) { return PointOnSegment(p, s.start, s.end); });
}

bool IsNeckSegment(const Track& t, const std::vector<routing::RouteSegment>& neck, const std::string& layer) {
  return t.layer == layer &&
         std::any_of(neck.begin(), neck.end(), [&](const routing::RouteSegment& s) { return SameTrackEitherWay(t, s); });
}

// The places away from the pad where other copper of the neck's net on its
// layer meets the neck (its pieces from the pad, `neck.front().start`, to
// its via): ends of tracks and arcs on it, neck vertices on a track that
// ends at the pad, and vias on it.
std::vector<Point> NeckJunctions(const Board& board, const std::vector<routing::RouteSegment>& neck,
                                 const std::string& layer, std::int32_t net) {
  const Point pad = neck.front().start;
  std::vector<Point> places;
  for (const Track& t : board.tracks) {
    if (t.net != net || IsNeckSegment(t, neck, layer) || t.layer != layer) continue;
    for (const Point end : {t.start, t.end}) {
      if (end != pad && OnNeck(neck, end)) places.push_back(end);
    }
    // A track from the pad, written either way round, may run on over the
    // neck's vertices without ending on the neck.
    if (t.start == pad || t.end == pad) {
      for (const routing::RouteSegment& s : neck) {
        for (const Point end : {s.start, s.end}) {
          if (end != pad && PointOnSegment(end, t.start, t.end)) places.push_back(end);
        }
      }
    }
  }
  for (const TrackArc& a : board.track_arcs) {
    if (a.net != net || a.layer != layer) continue;
    for (const Point end : {a.start, a.end}) {
      if (end != pad && OnNeck(neck, end)) places.push_back(end);
    }
  }
  for (const Via& v : board.vias) {
    if (v.net == net && v.position != pad && OnNeck(neck, v.position)) places.push_back(v.position);
  }
  return places;
}

// Cuts a neck whose via is gone back to the last of its junctions, counted
// from the pad: the pieces beyond it go and the piece holding it is
// shortened, so no tip is left ending where the via stood. A neck without a
// junction goes whole. True when the whole neck went.
bool CutNeckBack(Board& board, const std::vector<routing::RouteSegment>& neck, const std::string& layer,
                 std::int32_t net) {
  const std::vector<Point> places = NeckJunctions(board, neck, layer, net);
  // The last junction: on the latest piece, then farthest from that piece's start.
  std::size_t last_piece = 0;
  std::optional<Point> last;
  const auto from_start = [](const routing::RouteSegment& s, Point p) {
    const Int128 dx = Int128{p.x} - s.start.x;
    const Int128 dy = Int128{p.y} - s.start.y;
    return (dx < 0 ? -dx : dx) + (dy < 0 ? -dy : dy);
  };
  for (std::size_t k = 0; k < neck.size(); ++k) {
    for (const Point place : places) {
      if (!PointOnSegment(place, neck[k].start, neck[k].end)) continue;
      if (!last || k > last_piece || from_start(neck[k], place) > from_start(neck[k], *last)) {
        last_piece = k;
        last = place;
      }
    }
  }
  // Each neck piece on the board once, by its place along the neck.
  std::vector<bool> matched(neck.size(), false);
  std::vector<bool> doomed(board.tracks.size(), false);
  for (std::size_t i = 0; i < board.tracks.size(); ++i) {
    Track& t = board.tracks[i];
    if (t.net != net || t.layer != layer) continue;
    std::size_t k = 0;
    while (k < neck.size() && (matched[k] || !SameTrackEitherWay(t, neck[k]))) ++k;
    if (k == neck.size()) continue;
    matched[k] = true;
    if (!last || k > last_piece || (k == last_piece && *last == neck[k].start)) {
      doomed[i] = true;
    } else if (k == last_piece) {
      t.start = neck[k].start;
      t.end = *last;
    }
  }
  std::vector<Track> kept;
  kept.reserve(board.tracks.size());
  for (std::size_t i = 0; i < board.tracks.size(); ++i) {
    if (!doomed[i]) kept.push_back(std::move(board.tracks[i]));
  }
  board.tracks = std::move(kept);
  return !last;
}

// The dogbone necks of a via that is gone: each is cut back to the last
// place where other copper of the net on its layer meets it, and goes when
// nothing does.
void DropNecks(Board& board, const routing::RoutePreview& fanout, const Via& via,
               const routing::RoutingStackup& stackup) {
  for (const routing::RouteSegment& neck : fanout.segments) {
    if (neck.net != via.net || (neck.start != via.position && neck.end != via.position)) continue;
    // From the pad to the via, as a neck is cut back from its far end.
    routing::RouteSegment from_pad = neck;
    if (from_pad.start == via.position) std::swap(from_pad.start, from_pad.end);
    (void)CutNeckBack(board, {from_pad}, std::string(stackup.Name(neck.layer)), via.net);
  }
}

struct FinePitchCounts {
  std::uint64_t vias = 0;
  std::uint64_t necks = 0;
  std::uint64_t access_stubs = 0;

  friend bool operator==(const FinePitchCounts&, const FinePitchCounts&) = default;
};

bool PadOnNamedLayer(const Pad& pad, const Footprint& footprint, const std::string& layer) {
  if (pad.layers.empty()) return footprint.layer == layer;
  return std::any_of(pad.layers.begin(), pad.layers.end(),
                     [&](const std::string& name) { return name == layer || name == "*.Cu"; });
}

// The far end of an access stub meets other copper of its net on its layer.
bool AccessStubInUse(const Board& board, std::size_t index, Point far) {
  const Track& stub = board.tracks[index];
  for (std::size_t i = 0; i < board.tracks.size(); ++i) {
    const Track& t = board.tracks[i];
    if (i != index && t.net == stub.net && t.layer == stub.layer && PointOnSegment(far, t.start, t.end)) return true;
  }
  for (const TrackArc& a : board.track_arcs) {
    if (a.net == stub.net && a.layer == stub.layer && EndsAt(a, far)) return true;
  }
  for (const Via& v : board.vias) {
    if (v.net == stub.net && v.position == far) return true;
  }
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net == stub.net && PadOnNamedLayer(pad, footprint, stub.layer) &&
          board.PadCopperContains(footprint, pad, far)) {
        return true;
      }
    }
  }
  return false;
}

// One fanout in one pass: its idle access stubs, then its via when it joins
// one layer at most, then its neck when its via is gone.
void DropIdleFinePitchFanout(Board& board, const routing::FinePitchPadFanout& fanout, FinePitchCounts& counts) {
  const std::int32_t net = fanout.net_id;
  const auto via = std::find_if(board.vias.begin(), board.vias.end(),
                                [&](const Via& v) { return v.net == net && v.position == fanout.via_at; });
  if (via != board.vias.end()) {
    const Via found = *via;
    std::vector<std::size_t> idle;
    for (std::size_t i = 0; i < board.tracks.size(); ++i) {
      const Track& t = board.tracks[i];
      if (t.net != net || !EndsAt(t, found.position) || IsNeckSegment(t, fanout.neck, fanout.layer_name)) continue;
      if (!AccessStubInUse(board, i, t.start == found.position ? t.end : t.start)) idle.push_back(i);
    }
    for (auto i = idle.rbegin(); i != idle.rend(); ++i) {
      board.tracks.erase(board.tracks.begin() + static_cast<std::ptrdiff_t>(*i));
      ++counts.access_stubs;
    }
    std::set<std::string> layers;
    for (const Track& t : board.tracks) {
      if (t.net == net && (WithinVia(t.start, found) || WithinVia(t.end, found))) layers.insert(t.layer);
    }
    for (const TrackArc& a : board.track_arcs) {
      if (a.net == net && (WithinVia(a.start, found) || WithinVia(a.end, found))) layers.insert(a.layer);
    }
    if (layers.size() >= 2) return;
    board.vias.erase(via);  // erasing tracks left the via list as it was
    ++counts.vias;
  }
  if (fanout.neck.empty()) return;
  const bool present = std::any_of(board.tracks.begin(), board.tracks.end(), [&](const Track& t) {
    return t.net == net && IsNeckSegment(t, fanout.neck, fanout.layer_name);
  });
  if (present && CutNeckBack(board, fanout.neck, fanout.layer_name, net)) ++counts.necks;
}

}  // namespace

void DropIdleFanoutVias(CombinedRoutingResult& result) {
  // Escape stubs are judged whenever escapes were laid, with or without a
  // grid-array fanout: a stub no route reached is copper leading nowhere.
  if (!result.fanout) return;
  FanoutReport& report = *result.fanout;
  if (!report.grid_array_fanout && !report.grid_array_escape && !report.pad_neck_escape) return;
  Board& board = result.board;
  const routing::RoutingStackup& stackup = result.grid.config.stackup;

  std::uint64_t stubs_dropped = 0;
  for (const routing::GridArrayEscapeStub* stub : EscapeStubs(report)) {
    const std::string layer(stackup.Name(stub->layer));
    if (StubReached(board, *stub, layer)) continue;
    const std::uint64_t removed = EraseTracks(board, [&](const Track& t) {
      return std::any_of(stub->segments.begin(), stub->segments.end(),
                         [&](const routing::RouteSegment& s) { return SameTrack(t, s); });
    });
    if (removed > 0) ++stubs_dropped;
  }
  report.escape_idle_dropped = stubs_dropped;

  std::uint64_t vias_dropped = 0;
  if (report.grid_array_fanout) {
    const routing::RoutePreview& fanout = report.grid_array_fanout->preview;
    for (const routing::RouteVia& planned : fanout.vias) {
      const auto via = std::find_if(board.vias.begin(), board.vias.end(), [&](const Via& v) {
        return v.net == planned.net && v.position == planned.position;
      });
      if (via == board.vias.end() || LayersJoiningVia(board, *via).size() >= 2) continue;
      const Via idle = *via;
      board.vias.erase(via);
      DropNecks(board, fanout, idle, stackup);
      ++vias_dropped;
    }
    report.grid_array_fanout->idle_dropped = vias_dropped;
  }

  if (stubs_dropped == 0 && vias_dropped == 0) return;
  board.RebuildDerivedData();
  result.notes.push_back(std::to_string(vias_dropped) + " fanout via(s) and " + std::to_string(stubs_dropped) +
                         " escape stub(s) no route reached were dropped.");
}

void DropIdleFinePitchFanouts(CombinedRoutingResult& result) {
  if (!result.fanout || !result.fanout->fine_pitch_fanout || result.fanout->fine_pitch_fanout->fanouts.empty()) return;
  routing::FinePitchFanoutResult& fine = *result.fanout->fine_pitch_fanout;
  FinePitchCounts counts;
  // Removing one fanout's stub or via can leave another idle: pass again
  // until a pass drops nothing.
  for (;;) {
    const FinePitchCounts before = counts;
    for (const routing::FinePitchPadFanout& fanout : fine.fanouts) DropIdleFinePitchFanout(result.board, fanout, counts);
    if (counts == before) break;
  }
  fine.idle_vias_dropped += counts.vias;
  fine.idle_necks_dropped += counts.necks;
  fine.access_stubs_dropped += counts.access_stubs;
  if (counts == FinePitchCounts{}) return;
  result.board.RebuildDerivedData();
  result.notes.push_back(std::to_string(counts.vias) + " fine-pitch fanout via(s) no route used, " +
                         std::to_string(counts.necks) + " neck(s) and " + std::to_string(counts.access_stubs) +
                         " access stub(s) left joining nothing were dropped.");
}

StageReport RunIdleFanoutStage(StageContext& context) {
  if (context.later_stages) DropIdleFanoutVias(context.result);
  DropIdleFinePitchFanouts(context.result);
  return {};
}

}  // namespace router::pipeline
