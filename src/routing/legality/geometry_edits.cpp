#include "routing/legality/geometry_edits.h"

#include <algorithm>
#include <iterator>
#include <optional>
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
  // The obstacles [first, first + count) of one list of items, from its
  // per-item `counts`: the items of each stretch (ascending) give way to
  // their share of `made`, whose per-item counts are `made_counts`.
  void Lay(std::uint64_t first, const std::vector<std::uint32_t>& counts, const std::vector<ItemSplice>& stretches,
           std::vector<RoutingObstacle>& made, const std::vector<std::uint32_t>& made_counts) {
    std::uint64_t at = first;
    std::size_t item = 0;
    std::uint64_t made_at = 0;
    std::size_t made_item = 0;
    for (const ItemSplice& stretch : stretches) {
      const std::uint64_t kept_end = at + Sum(counts, item, stretch.old_first);
      Keep(at, kept_end);
      const std::uint64_t replaced_end = kept_end + Sum(counts, stretch.old_first, stretch.old_last);
      const std::size_t new_items = stretch.new_last - stretch.new_first;
      const std::uint64_t new_obstacles = Sum(made_counts, made_item, made_item + new_items);
      if (kept_end != replaced_end || new_obstacles != 0) {
        splices_.push_back({kept_end, replaced_end, At(), At() + new_obstacles});
        added_.push_back({At(), At() + new_obstacles});
        made_.push_back({At(), &made, made_at, made_at + new_obstacles});
        at_ += new_obstacles;
      }
      at = replaced_end;
      item = stretch.old_last;
      made_at += new_obstacles;
      made_item += new_items;
    }
    Keep(at, at + Sum(counts, item, counts.size()));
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
    for (const Made& made : made_) {
      std::move(made.from->begin() + static_cast<std::ptrdiff_t>(made.first),
                made.from->begin() + static_cast<std::ptrdiff_t>(made.last), place(made.to));
    }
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
  struct Made {
    std::uint64_t to = 0;  // the new place of the first
    std::vector<RoutingObstacle>* from = nullptr;
    std::uint64_t first = 0;  // [first, last) of `from`
    std::uint64_t last = 0;
  };
  std::vector<Made> made_;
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

// Where each of a board's copper lists differs from the copper the layout
// records, stretch by stretch, ascending.
struct CopperStretches {
  std::vector<ItemSplice> tracks;
  std::vector<ItemSplice> arcs;
  std::vector<ItemSplice> vias;
};

std::vector<ItemSplice> StretchOf(const ItemRun& run) {
  if (run.head == run.old_end && run.head == run.new_end) return {};
  return {ItemSplice{run.head, run.old_end, run.head, run.new_end}};
}

CopperStretches StretchesOf(const CopperRuns& runs) {
  return {StretchOf(runs.tracks), StretchOf(runs.arcs), StretchOf(runs.vias)};
}

// Every field SameCopper compares but the layer names, in one word: items
// with different words differ, and equal words are compared in full.
std::uint64_t Mixed(std::uint64_t word, std::int64_t value) {
  word ^= static_cast<std::uint64_t>(value) + 0x9e3779b97f4a7c15ULL + (word << 6) + (word >> 2);
  return word;
}
std::uint64_t CopperWord(const Track& track) {
  std::uint64_t word = 0;
  for (const std::int64_t value : {track.start.x, track.start.y, track.end.x, track.end.y, track.width,
                                   std::int64_t{track.net}}) {
    word = Mixed(word, value);
  }
  return word;
}
std::uint64_t CopperWord(const TrackArc& arc) {
  std::uint64_t word = 0;
  for (const std::int64_t value : {arc.start.x, arc.start.y, arc.mid.x, arc.mid.y, arc.end.x, arc.end.y, arc.width,
                                   std::int64_t{arc.net}}) {
    word = Mixed(word, value);
  }
  return word;
}
std::uint64_t CopperWord(const Via& via) {
  std::uint64_t word = 0;
  for (const std::int64_t value :
       {via.position.x, via.position.y, via.diameter, via.drill, std::int64_t{via.net}}) {
    word = Mixed(word, value);
  }
  return word;
}

// Below this many items on either side of the run two lists differ in, the
// run is made again whole: finding what the two sides still share would
// cost more than the obstacles it spares.
constexpr std::size_t kStretchSearchItems = 16;
// Past this many stretches the rest of the run is one stretch: each costs a
// move of the rest of the record's lists.
constexpr std::size_t kMostStretches = 64;
// How far past the start of a stretch its end is looked for item by item
// before the earlier side's items are sorted to find it.
constexpr std::size_t kNearItems = 8;

// The stretches where `after` differs from `before`: the run between their
// shared ends, cut where the items it holds on both sides stand in the same
// order. A stage that tries one change after another takes a few items out
// here and there and lays its new ones at the end, so the single run from
// the first change to the end held most of the list, and all of it was
// made into obstacles and placed in the index again. Any cut is exact:
// the items kept between stretches are the same copper on both sides.
template <typename Item>
std::vector<ItemSplice> DifferingStretches(std::span<const Item> before, std::span<const Item> after) {
  const auto same = [](const Item& a, const Item& b) { return SameCopper(a, b); };
  const ItemRun run = DifferingRun(before, after, same);
  std::vector<ItemSplice> stretches = StretchOf(run);
  if (run.old_end - run.head < kStretchSearchItems || run.new_end - run.head < kStretchSearchItems) return stretches;
  stretches.clear();
  // The earlier side's items by word, then place, sorted only once a
  // stretch is not found near where it begins: sorting the whole run for
  // every question was a twentieth of the finishing.
  std::vector<std::pair<std::uint64_t, std::size_t>> placed;
  const auto place_of = [&](const Item& item, std::size_t from) -> std::optional<std::size_t> {
    if (placed.empty()) {
      placed.reserve(run.old_end - run.head);
      for (std::size_t i = run.head; i < run.old_end; ++i) placed.emplace_back(CopperWord(before[i]), i);
      std::sort(placed.begin(), placed.end());
    }
    const std::uint64_t word = CopperWord(item);
    for (auto it = std::lower_bound(placed.begin(), placed.end(), std::make_pair(word, from));
         it != placed.end() && it->first == word; ++it) {
      if (same(before[it->second], item)) return it->second;
    }
    return std::nullopt;
  };
  // The nearest place past (i, j) where the two sides meet again, taking at
  // most kNearItems items out and laying as many: the stretches of a stage's
  // questions are a run or two of tracks, or a leg cut back in place.
  const auto meet_near = [&](std::size_t i, std::size_t j) -> std::optional<std::pair<std::size_t, std::size_t>> {
    for (std::size_t sum = 1; sum <= 2 * kNearItems; ++sum) {
      for (std::size_t taken = sum > kNearItems ? sum - kNearItems : 0; taken <= std::min(sum, kNearItems); ++taken) {
        const std::size_t a = i + taken;
        const std::size_t b = j + (sum - taken);
        if (a < run.old_end && b < run.new_end && same(before[a], after[b])) return std::make_pair(a, b);
      }
    }
    return std::nullopt;
  };
  std::size_t i = run.head;
  std::size_t j = run.head;
  while (i < run.old_end && j < run.new_end && stretches.size() + 1 < kMostStretches) {
    if (same(before[i], after[j])) {
      ++i;
      ++j;
      continue;
    }
    if (const auto near = meet_near(i, j)) {
      stretches.push_back({i, near->first, j, near->second});
      i = near->first;
      j = near->second;
      continue;
    }
    // Else the stretch ends at the first later item the earlier side still
    // holds past it: the earlier items before that one were taken out, the
    // later ones before it laid.
    std::optional<std::size_t> found;
    std::size_t k = j;
    for (; k < run.new_end && !found; ++k) found = place_of(after[k], i);
    if (!found) break;
    --k;
    stretches.push_back({i, *found, j, k});
    i = *found;
    j = k;
  }
  if (i < run.old_end || j < run.new_end) stretches.push_back({i, run.old_end, j, run.new_end});
  return stretches;
}

CopperStretches StretchesFrom(const CopperLayout& layout, std::span<const Track> tracks,
                              std::span<const TrackArc> arcs, std::span<const Via> vias) {
  return {DifferingStretches(std::span<const Track>(layout.tracks), tracks),
          DifferingStretches(std::span<const TrackArc>(layout.arcs), arcs),
          DifferingStretches(std::span<const Via>(layout.vias), vias)};
}

// The later list's items of the stretches, in order: the list's own when
// there is one stretch, else gathered into `gathered`.
template <typename Item>
std::span<const Item> StretchItems(std::span<const Item> later, const std::vector<ItemSplice>& stretches,
                                   std::vector<Item>& gathered) {
  if (stretches.empty()) return {};
  if (stretches.size() == 1) return later.subspan(stretches[0].new_first, stretches[0].new_last - stretches[0].new_first);
  for (const ItemSplice& stretch : stretches) {
    gathered.insert(gathered.end(), later.begin() + static_cast<std::ptrdiff_t>(stretch.new_first),
                    later.begin() + static_cast<std::ptrdiff_t>(stretch.new_last));
  }
  return gathered;
}

// `list`, the earlier list, made the later one: each stretch's items
// replaced by its share of `made`, the stretches' later items in order.
// The last stretch first, so the earlier ones' places still hold.
template <typename T>
void SpliceStretches(std::vector<T>& list, const std::vector<ItemSplice>& stretches, std::span<const T> made) {
  std::size_t end = made.size();
  for (auto stretch = stretches.rbegin(); stretch != stretches.rend(); ++stretch) {
    const std::size_t count = stretch->new_last - stretch->new_first;
    end -= count;
    SpliceInto(list, ItemRun{stretch->old_first, stretch->old_last, stretch->old_first + count},
               made.subspan(end, count));
  }
}

void ReplaceChangedCopper(RoutingGeometry& geometry, std::span<const Track> tracks, std::span<const TrackArc> arcs,
                          std::span<const Via> vias, const CopperStretches& stretches) {
  CopperLayout& layout = geometry.copper;
  std::vector<Track> gathered_tracks;
  std::vector<TrackArc> gathered_arcs;
  std::vector<Via> gathered_vias;
  const std::span<const Track> new_tracks = StretchItems(tracks, stretches.tracks, gathered_tracks);
  const std::span<const TrackArc> new_arcs = StretchItems(arcs, stretches.arcs, gathered_arcs);
  const std::span<const Via> new_vias = StretchItems(vias, stretches.vias, gathered_vias);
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
  assembly.Lay(layout.via_holes_at, layout.via_hole_counts, stretches.vias, made.via_holes, made.via_hole_counts);
  const std::uint64_t tracks_at = assembly.At();
  const std::uint64_t old_arcs_at = layout.tracks_at + Sum(layout.track_counts, 0, layout.track_counts.size());
  assembly.Lay(layout.tracks_at, layout.track_counts, stretches.tracks, made.tracks, made.track_counts);
  assembly.Lay(old_arcs_at, layout.arc_counts, stretches.arcs, made_arcs, made.arc_counts);
  const std::uint64_t tracks_end = assembly.At();
  assembly.Keep(layout.tracks_end, layout.vias_at);
  const std::uint64_t vias_at = assembly.At();
  assembly.Lay(layout.vias_at, layout.via_counts, stretches.vias, made.vias, made.via_counts);
  // Only copper obstacles are replaced: the splices lie in its ranges.
  for (const ItemSplice& splice : assembly.Splices()) {
    layout.raising_obstacles -= RaisingObstacles(geometry, splice.old_first, splice.old_last);
  }
  assembly.Finish();

  SpliceStretches(layout.tracks, stretches.tracks, new_tracks);
  SpliceStretches(layout.arcs, stretches.arcs, new_arcs);
  SpliceStretches(layout.vias, stretches.vias, new_vias);
  SpliceStretches<std::uint32_t>(layout.via_hole_counts, stretches.vias, made.via_hole_counts);
  SpliceStretches<std::uint32_t>(layout.track_counts, stretches.tracks, made.track_counts);
  SpliceStretches<std::uint32_t>(layout.arc_counts, stretches.arcs, made.arc_counts);
  SpliceStretches<std::uint32_t>(layout.via_counts, stretches.vias, made.via_counts);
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
  const bool vias_changed = !stretches.vias.empty();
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
  ReplaceChangedCopper(geometry, board.tracks, board.track_arcs, board.vias, StretchesOf(runs));
  return std::nullopt;
}

std::optional<RoutingIssue> ReplaceGeometryCopper(RoutingGeometry& geometry, const std::vector<Track>& tracks,
                                                  const std::vector<TrackArc>& arcs, const std::vector<Via>& vias) {
  LAPWATCH_SCOPE();
  if (std::optional<RoutingIssue> stale = StaleLayout(geometry)) return stale;
  CopperLayout& layout = geometry.copper;
  if (layout.items_recorded) {
    ReplaceChangedCopper(geometry, tracks, arcs, vias, StretchesFrom(layout, tracks, arcs, vias));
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
