#include "routing/legality/geometry_edits.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

#include "routing/legality/obstacle_build.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

void MoveRange(std::vector<RoutingObstacle>& from, std::uint64_t first, std::uint64_t last,
               std::vector<RoutingObstacle>& to) {
  to.insert(to.end(), std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(first)),
            std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(last)));
}

void Append(std::vector<RoutingObstacle>& from, std::vector<RoutingObstacle>& to) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// The obstacles [first, last) whose area or own clearance, laid, raises the
// largest extra clearance above the copper-free one.
std::uint64_t RaisingObstacles(const RoutingGeometry& geometry, std::uint64_t first, std::uint64_t last) {
  const std::int64_t without = geometry.copper.extra_clearance_without_copper;
  std::uint64_t raising = 0;
  for (std::uint64_t i = first; i < last; ++i) {
    std::int64_t largest = without;
    RaiseToObstacleClearances(geometry, i, i + 1, largest);
    if (largest > without) ++raising;
  }
  return raising;
}

std::uint64_t Sum(const std::vector<std::uint32_t>& counts, std::size_t first, std::size_t last) {
  std::uint64_t sum = 0;
  for (std::size_t i = first; i < last; ++i) sum += counts[i];
  return sum;
}

// The obstacles after the layout's first via hole laid out again in their
// own list: the earlier obstacles kept where their items are (moved only by
// as many places as the changes before them add or take away), the changed
// items' made anew, and the splices that record which is which. Laying the
// whole copper out into a second list and back moved every copper obstacle
// twice, and allocated a list of them, for every search's handful of
// changed items.
class CopperAssembly {
 public:
  CopperAssembly(std::vector<RoutingObstacle>& obstacles, std::uint64_t base) : obstacles_(obstacles), at_(base) {}
  [[nodiscard]] std::uint64_t At() const { return at_; }
  // The obstacles [first, first + count) of one list of items, from `run`
  // of the list's per-item `counts`, with `made` for its middle.
  void Lay(std::uint64_t first, const std::vector<std::uint32_t>& counts, const ItemRun& run,
           std::vector<RoutingObstacle>& made) {
    const std::uint64_t middle = first + Sum(counts, 0, run.head);
    const std::uint64_t middle_end = middle + Sum(counts, run.head, run.old_end);
    const std::uint64_t last = middle_end + Sum(counts, run.old_end, counts.size());
    Keep(first, middle);
    if (middle != middle_end || !made.empty()) {
      splices_.push_back({middle, middle_end, At(), At() + made.size()});
      added_.push_back({At(), At() + made.size()});
      made_.push_back({At(), &made});
      at_ += made.size();
    }
    Keep(middle_end, last);
  }
  void Keep(std::uint64_t first, std::uint64_t last) {
    if (first < last) kept_.push_back({first, last, at_});
    at_ += last - first;
  }
  // Moves the kept obstacles to their new places and the made ones into
  // the places between; the list ends where the last laid obstacle does.
  void Finish() {
    if (at_ > obstacles_.size()) obstacles_.resize(at_);
    const auto place = [&](std::uint64_t index) { return obstacles_.begin() + static_cast<std::ptrdiff_t>(index); };
    // New places keep the old order, so a kept range moved towards the
    // front only lands on obstacles already moved or given way, and one
    // moved towards the back, last ranges first, likewise.
    for (const Kept& kept : kept_) {
      if (kept.to < kept.first) std::move(place(kept.first), place(kept.last), place(kept.to));
    }
    for (auto kept = kept_.rbegin(); kept != kept_.rend(); ++kept) {
      if (kept->to > kept->first) {
        std::move_backward(place(kept->first), place(kept->last), place(kept->to + (kept->last - kept->first)));
      }
    }
    for (const auto& [to, made] : made_) std::move(made->begin(), made->end(), place(to));
    obstacles_.resize(at_);
  }
  [[nodiscard]] const std::vector<ItemSplice>& Splices() const { return splices_; }
  [[nodiscard]] const std::vector<std::pair<std::uint64_t, std::uint64_t>>& Added() const { return added_; }

 private:
  struct Kept {
    std::uint64_t first = 0;  // old places [first, last)
    std::uint64_t last = 0;
    std::uint64_t to = 0;  // the new place of `first`
  };
  std::vector<RoutingObstacle>& obstacles_;
  std::uint64_t at_;
  std::vector<Kept> kept_;
  std::vector<std::pair<std::uint64_t, std::vector<RoutingObstacle>*>> made_;  // new place, obstacles
  std::vector<ItemSplice> splices_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> added_;  // new positions
};

// The replacement when the layout knows the items its copper was made from:
// only the items between the runs both boards share at each list's ends are
// made into obstacles again, and the index places only those.
CopperRuns RunsFrom(const CopperLayout& layout, std::span<const Track> tracks, std::span<const TrackArc> arcs,
                    std::span<const Via> vias) {
  const auto same = [](const auto& a, const auto& b) { return SameCopper(a, b); };
  return {DifferingRun(std::span<const Track>(layout.tracks), tracks, same),
          DifferingRun(std::span<const TrackArc>(layout.arcs), arcs, same),
          DifferingRun(std::span<const Via>(layout.vias), vias, same)};
}

void ReplaceChangedCopper(RoutingGeometry& geometry, std::span<const Track> tracks, std::span<const TrackArc> arcs,
                          std::span<const Via> vias, const CopperRuns& runs) {
  CopperLayout& layout = geometry.copper;
  const ItemRun& track_run = runs.tracks;
  const ItemRun& arc_run = runs.arcs;
  const ItemRun& via_run = runs.vias;
  const std::span<const Track> new_tracks = tracks.subspan(track_run.head, track_run.new_end - track_run.head);
  const std::span<const TrackArc> new_arcs = arcs.subspan(arc_run.head, arc_run.new_end - arc_run.head);
  const std::span<const Via> new_vias = vias.subspan(via_run.head, via_run.new_end - via_run.head);
  CopperObstacles made = MakeCopperObstacles(new_tracks, new_arcs, new_vias, geometry.stackup, layout.exact_shapes,
                                             layout.hole_allowance_nm);
  // Tracks and arcs share one range, tracks first.
  std::vector<RoutingObstacle> made_arcs(
      std::make_move_iterator(made.tracks.begin() + static_cast<std::ptrdiff_t>(Sum(made.track_counts, 0, new_tracks.size()))),
      std::make_move_iterator(made.tracks.end()));
  made.tracks.resize(made.tracks.size() - made_arcs.size());

  std::vector<RoutingObstacle>& obstacles = geometry.obstacles;
  const std::uint64_t old_count = obstacles.size();
  CopperAssembly assembly(obstacles, layout.via_holes_at);
  assembly.Lay(layout.via_holes_at, layout.via_hole_counts, via_run, made.via_holes);
  const std::uint64_t tracks_at = assembly.At();
  const std::uint64_t old_arcs_at = layout.tracks_at + Sum(layout.track_counts, 0, layout.track_counts.size());
  assembly.Lay(layout.tracks_at, layout.track_counts, track_run, made.tracks);
  assembly.Lay(old_arcs_at, layout.arc_counts, arc_run, made_arcs);
  const std::uint64_t tracks_end = assembly.At();
  assembly.Keep(layout.tracks_end, layout.vias_at);
  const std::uint64_t vias_at = assembly.At();
  assembly.Lay(layout.vias_at, layout.via_counts, via_run, made.vias);
  // Only copper obstacles are replaced: the splices lie in its ranges.
  for (const ItemSplice& splice : assembly.Splices()) {
    layout.raising_obstacles -= RaisingObstacles(geometry, splice.old_first, splice.old_last);
  }
  assembly.Finish();

  SpliceInto(layout.tracks, track_run, new_tracks);
  SpliceInto(layout.arcs, arc_run, new_arcs);
  SpliceInto(layout.vias, via_run, new_vias);
  SpliceInto<std::uint32_t>(layout.via_hole_counts, via_run, made.via_hole_counts);
  SpliceInto<std::uint32_t>(layout.track_counts, track_run, made.track_counts);
  SpliceInto<std::uint32_t>(layout.arc_counts, arc_run, made.arc_counts);
  SpliceInto<std::uint32_t>(layout.via_counts, via_run, made.via_counts);
  layout.tracks_at = tracks_at;
  layout.tracks_end = tracks_end;
  layout.vias_at = vias_at;
  layout.obstacles = obstacles.size();

  // Kept obstacles keep the area clearances laid for them; only the made
  // ones are laid. The largest is taken over all the copper again only while
  // some of it raises the largest: a board without area rules or clearances
  // of its copper's own has none, and the walk over every copper obstacle
  // was much of a replacement there.
  std::int64_t unused = 0;
  for (const auto& [first, last] : assembly.Added()) {
    LayObstacleClearances(geometry, first, last, unused);
    layout.raising_obstacles += RaisingObstacles(geometry, first, last);
  }
  std::int64_t largest = layout.extra_clearance_without_copper;
  if (layout.raising_obstacles > 0) {
    RaiseToObstacleClearances(geometry, layout.via_holes_at, tracks_end, largest);
    RaiseToObstacleClearances(geometry, vias_at, obstacles.size(), largest);
  }
  geometry.largest_extra_clearance = largest;
  const bool vias_changed = via_run.head != via_run.old_end || via_run.head != via_run.new_end;
  if (!geometry.hole_spacings.empty() && vias_changed) SetViaDrilledHoles(geometry, layout.vias);
  SpliceObstacleIndex(geometry, old_count, assembly.Splices());
}

std::optional<RoutingIssue> StaleLayout(const RoutingGeometry& geometry) {
  const CopperLayout& layout = geometry.copper;
  const std::uint64_t count = geometry.obstacles.size();
  if (!layout.CurrentFor(count) || !(layout.via_holes_at <= layout.tracks_at && layout.tracks_at <= layout.tracks_end &&
                                      layout.tracks_end <= layout.vias_at && layout.vias_at <= count)) {
    return RoutingIssue{"ROUTING_GEOMETRY_LAYOUT_STALE",
                        "the geometry's obstacles no longer lie where its build put them, so its copper cannot be "
                        "replaced; build it again from the board"};
  }
  return std::nullopt;
}

}  // namespace

bool SameCopper(const Track& a, const Track& b) {
  return a.start == b.start && a.end == b.end && a.width == b.width && a.net == b.net && a.layer == b.layer;
}
bool SameCopper(const TrackArc& a, const TrackArc& b) {
  return a.start == b.start && a.mid == b.mid && a.end == b.end && a.width == b.width && a.net == b.net &&
         a.layer == b.layer;
}
bool SameCopper(const Via& a, const Via& b) {
  return a.position == b.position && a.diameter == b.diameter && a.drill == b.drill && a.net == b.net &&
         a.layers == b.layers;
}

std::optional<CopperRuns> RecordedCopperRuns(const CopperLayout& layout, const Board& board) {
  if (!layout.items_recorded) return std::nullopt;
  return RunsFrom(layout, board.tracks, board.track_arcs, board.vias);
}

std::optional<RoutingIssue> ReplaceGeometryCopper(RoutingGeometry& geometry, const Board& board,
                                                  const CopperRuns& runs) {
  if (!geometry.copper.items_recorded) return ReplaceGeometryCopper(geometry, board);
  LAPWATCH_ZONE("ReplaceGeometryCopper");
  if (std::optional<RoutingIssue> stale = StaleLayout(geometry)) return stale;
  ReplaceChangedCopper(geometry, board.tracks, board.track_arcs, board.vias, runs);
  return std::nullopt;
}

std::optional<RoutingIssue> ReplaceGeometryCopper(RoutingGeometry& geometry, const std::vector<Track>& tracks,
                                                  const std::vector<TrackArc>& arcs, const std::vector<Via>& vias) {
  LAPWATCH_SCOPE();
  if (std::optional<RoutingIssue> stale = StaleLayout(geometry)) return stale;
  CopperLayout& layout = geometry.copper;
  if (layout.items_recorded) {
    ReplaceChangedCopper(geometry, tracks, arcs, vias, RunsFrom(layout, tracks, arcs, vias));
    return std::nullopt;
  }
  CopperObstacles copper =
      MakeCopperObstacles(tracks, arcs, vias, geometry.stackup, layout.exact_shapes, layout.hole_allowance_nm);
  layout.items_recorded = true;
  layout.tracks = tracks;
  layout.arcs = arcs;
  layout.vias = vias;
  layout.via_hole_counts = std::move(copper.via_hole_counts);
  layout.track_counts = std::move(copper.track_counts);
  layout.arc_counts = std::move(copper.arc_counts);
  layout.via_counts = std::move(copper.via_counts);
  // Everything before the via holes stays where it is: on a large board
  // that is most of the obstacles, and moving them all into a new list for
  // every search's handful of changed items cost a fresh allocation of the
  // whole list each time.
  std::vector<RoutingObstacle>& edited = geometry.obstacles;
  std::vector<RoutingObstacle> between;
  MoveRange(edited, layout.tracks_end, layout.vias_at, between);
  edited.erase(edited.begin() + static_cast<std::ptrdiff_t>(layout.via_holes_at), edited.end());
  const std::uint64_t via_holes_at = edited.size();
  Append(copper.via_holes, edited);
  const std::uint64_t tracks_at = edited.size();
  Append(copper.tracks, edited);
  const std::uint64_t tracks_end = edited.size();
  Append(between, edited);
  const std::uint64_t vias_at = edited.size();
  Append(copper.vias, edited);
  layout.via_holes_at = via_holes_at;
  layout.tracks_at = tracks_at;
  layout.tracks_end = tracks_end;
  layout.vias_at = vias_at;
  layout.obstacles = geometry.obstacles.size();

  std::int64_t largest = layout.extra_clearance_without_copper;
  LayObstacleClearances(geometry, via_holes_at, tracks_end, largest);
  LayObstacleClearances(geometry, vias_at, geometry.obstacles.size(), largest);
  geometry.largest_extra_clearance = largest;
  layout.raising_obstacles =
      RaisingObstacles(geometry, via_holes_at, tracks_end) + RaisingObstacles(geometry, vias_at, layout.obstacles);
  if (!geometry.hole_spacings.empty()) SetViaDrilledHoles(geometry, vias);
  RebuildObstacleIndex(geometry);
  return std::nullopt;
}

std::optional<RoutingIssue> ReplaceGeometryCopper(RoutingGeometry& geometry, const Board& board) {
  return ReplaceGeometryCopper(geometry, board.tracks, board.track_arcs, board.vias);
}

RoutingGeometry& KeptGeometry::Of(const Board& board, const RoutingConfig& config) {
  // A replacement that cannot follow the geometry's copper leaves it as it
  // was: it is built afresh.
  if (!geometry_ || ReplaceGeometryCopper(*geometry_, board).has_value()) {
    geometry_ = BuildRoutingGeometry(board, config);
  }
  return *geometry_;
}

}  // namespace router::routing
