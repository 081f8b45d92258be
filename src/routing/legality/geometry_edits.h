#pragma once

// A routing geometry brought in step with new copper without a build: the
// board's pads, holes, drawings, keepouts, zones and outline stay, and only
// the obstacles made from tracks, track arcs and vias are made again. A
// stage that tries one rearrangement of copper after another keeps one
// geometry of the board and swaps its copper for each question.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// Where two lists of items differ: they share [0, head) and their last
// items from old_end (the earlier list) and new_end (the later) on.
struct ItemRun {
  std::size_t head = 0;
  std::size_t old_end = 0;
  std::size_t new_end = 0;
};

// The run by `same(earlier item, later item)`: copper a search leaves alone
// keeps its place at both ends of a board's lists.
template <typename Item, typename Same>
ItemRun DifferingRun(std::span<const Item> before, std::span<const Item> after, Same&& same) {
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && same(before[head], after[head])) ++head;
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         same(before[before.size() - 1 - tail], after[after.size() - 1 - tail])) {
    ++tail;
  }
  return {head, before.size() - tail, after.size() - tail};
}

// Everything that makes a copper item an obstacle (and a via a drilled
// hole), with a via's stated layers: the geometry's record of its copper
// then carries every field the legality cache's copper prints are made of,
// so the cache reads that record instead of keeping a copy of its own. A
// name is not compared.
[[nodiscard]] bool SameCopper(const Track& a, const Track& b);
[[nodiscard]] bool SameCopper(const TrackArc& a, const TrackArc& b);
[[nodiscard]] bool SameCopper(const Via& a, const Via& b);

// Where each of a board's copper lists differs from another's.
struct CopperRuns {
  ItemRun tracks;
  ItemRun arcs;
  ItemRun vias;
};

// `list`, the earlier list of a run, made the later one: its middle
// replaced by `made`, the later list's middle.
template <typename T>
void SpliceInto(std::vector<T>& list, const ItemRun& run, std::span<const T> made) {
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(run.head), list.begin() + static_cast<std::ptrdiff_t>(run.old_end));
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(run.head), made.begin(), made.end());
}

// Gives `geometry`, built by BuildRoutingGeometry, the copper `tracks`,
// `arcs` and `vias` in place of the copper it was built with: their
// obstacles (vias' holes included) go where the build put its copper, the
// vias' holes among `holes` follow (with hole-spacing rules), the copper's
// share of largest_extra_clearance is worked out again and the indexes are
// brought up to date. From the second replacement on the geometry knows the
// copper it holds, so only the items where each list differs from it are
// made into obstacles and placed in the layer index again (the index is
// rebuilt whole when the new copper changes its cells): between the runs
// the lists share at both ends, the items found on both sides in the same
// order are kept too, since a stage trying one change after another leaves
// a few items out here and there and lays its own at the end. A search
// changes a handful of items of a board of thousands. The result equals, obstacle by obstacle in the same order and
// field by field, the geometry built afresh from the same board carrying the
// new copper, so every legality verdict, and every obstacle number a verdict
// or a legality cache names, is the rebuild's. Anything else about the board
// must not have changed.
//
// "ROUTING_GEOMETRY_LAYOUT_STALE" when the geometry's copper layout is not
// current (obstacles were added after the build, or it was not built by the
// builders); the geometry is then left as it was.
[[nodiscard]] std::optional<RoutingIssue> ReplaceGeometryCopper(RoutingGeometry& geometry,
                                                                const std::vector<Track>& tracks,
                                                                const std::vector<TrackArc>& arcs,
                                                                const std::vector<Via>& vias);

// The copper of `board` (its tracks, track arcs and vias).
[[nodiscard]] std::optional<RoutingIssue> ReplaceGeometryCopper(RoutingGeometry& geometry, const Board& board);

// Where the board's copper lists differ, by SameCopper, from the copper
// `layout` records; none while it records none. A caller that needs the
// runs itself (the legality cache makes its prints from them) finds them
// once here and hands them to the replacement below.
[[nodiscard]] std::optional<CopperRuns> RecordedCopperRuns(const CopperLayout& layout, const Board& board);

// ReplaceGeometryCopper with the runs RecordedCopperRuns found for the same
// geometry and board, neither changed since.
[[nodiscard]] std::optional<RoutingIssue> ReplaceGeometryCopper(RoutingGeometry& geometry, const Board& board,
                                                                const CopperRuns& runs);

// A board's routing geometry kept across the checks a caller makes on boards
// that differ from one another in their copper alone (the via reduction's
// re-route trials, the finishing's corner gates, the taut pull's runs): the
// geometry of the next board takes that board's tracks, arcs and vias in
// place of the last one's instead of being built again, and comes out
// obstacle for obstacle what a build would give. One thread at a time.
class KeptGeometry {
 public:
  // BuildRoutingGeometry(board, config). `config`, and everything about
  // `board` but its copper, must be what they were at the first call.
  [[nodiscard]] RoutingGeometry& Of(const Board& board, const RoutingConfig& config);

 private:
  std::optional<RoutingGeometry> geometry_;
};

}  // namespace router::routing
