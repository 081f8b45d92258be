#include "routing/tree/failed_searches.h"

#include <algorithm>
#include <utility>

#include "geometry/circular_arc.h"

namespace router::routing {

namespace {

Bounds PointsBox(Point a, Point b, std::int64_t half_width) {
  return Grown(Bounds{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y), true},
               std::max<std::int64_t>(half_width, 0));
}

// Whether every record of `board` past the lengths `failure` kept stays
// clear of where it read.
bool LaidSinceKeepsClear(const FailedSearch& failure, const Board& board) {
  if (board.tracks.size() < failure.tracks || board.track_arcs.size() < failure.arcs ||
      board.vias.size() < failure.vias) {
    return false;
  }
  const bool laid = board.tracks.size() != failure.tracks || board.track_arcs.size() != failure.arcs ||
                    board.vias.size() != failure.vias;
  if (!laid) return true;
  if (!failure.read) return false;
  const Bounds& read = *failure.read;
  for (std::size_t i = failure.tracks; i < board.tracks.size(); ++i) {
    const Track& track = board.tracks[i];
    if (BoundsTouch(PointsBox(track.start, track.end, track.width / 2), read)) return false;
  }
  for (std::size_t i = failure.arcs; i < board.track_arcs.size(); ++i) {
    const TrackArc& arc = board.track_arcs[i];
    if (BoundsTouch(Grown(geometry::ArcBounds(arc.start, arc.mid, arc.end), std::max<std::int64_t>(arc.width / 2, 0)),
                    read)) {
      return false;
    }
  }
  for (std::size_t i = failure.vias; i < board.vias.size(); ++i) {
    const Via& via = board.vias[i];
    if (BoundsTouch(PointsBox(via.position, via.position, via.diameter / 2), read)) return false;
  }
  return true;
}

}  // namespace

const FailedSearch* FailedSearches::Find(const FailedSearchKey& key, const Board& board) const {
  // The latest first: it was searched on the board most like this one.
  for (auto failure = failures_.rbegin(); failure != failures_.rend(); ++failure) {
    if (failure->key == key && LaidSinceKeepsClear(*failure, board)) return &*failure;
  }
  return nullptr;
}

void FailedSearches::Remember(FailedSearchKey key, MazeRouteResult& failure, std::optional<Bounds> changed,
                              std::optional<Bounds> read, const Board& board) {
  // An earlier failure of the same search no longer held, or it would have
  // answered; the records that overtook it stay on the board.
  std::erase_if(failures_, [&](const FailedSearch& earlier) { return earlier.key == key; });
  FailedSearch kept;
  kept.key = std::move(key);
  std::vector<RefusedCell> expanded;
  std::swap(expanded, failure.expanded);
  kept.result = failure;
  std::swap(expanded, failure.expanded);
  kept.changed = changed;
  kept.read = read;
  kept.tracks = board.tracks.size();
  kept.arcs = board.track_arcs.size();
  kept.vias = board.vias.size();
  failures_.push_back(std::move(kept));
}

void FailedSearches::Laid() {
  std::erase_if(failures_, [](const FailedSearch& failure) { return !failure.read; });
}

void FailedSearches::Forget() { failures_.clear(); }

}  // namespace router::routing
