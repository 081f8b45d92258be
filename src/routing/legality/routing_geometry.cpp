/*
 * Derives from a board and its configuration the tables that routing legality and via pricing
 * read: obstacles with their clearances, net and pair rules, drilled holes, cost boxes and pad
 * rectangles. BuildRoutingGeometry gets the obstacles first, copies in the rules, and then lays
 * clearances on the obstacles, so the rules must be in place before that step. ExtraClearance
 * later combines the same tables for one net and one obstacle, while largest_extra_clearance
 * gathers the highest excess the tables and obstacles contain. When obstacles change,
 * SpliceObstacleIndex updates the spatial index from the lists kept beside it, or falls back to
 * RebuildObstacleIndex. Via-to-pad queries use either the indexed rectangles or a scan of the
 * board.
 */
#include "core/saturating.h"
#include "routing/legality/routing_geometry.h"

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <limits>
#include <utility>

#include "core/int128.h"
#include "geometry/board_outline.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/obstacle_build.h"
#include "routing/model/package_shape.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

constexpr std::uint64_t kBitsPerMaskWord = 64;

// Word `word` of net n's pair mask; nets past the end of the list have none.
std::uint64_t MaskWord(const std::vector<std::uint64_t>& masks, std::uint64_t words_per_net, std::int32_t net,
                       std::uint64_t word) {
  // Checked before the cast, since a negative net would turn into a huge index.
  if (net < 0) return 0;
  const std::uint64_t at = static_cast<std::uint64_t>(net) * words_per_net + word;
  return at < masks.size() ? masks[at] : 0;
}

// Marks a net as belonging to one side of a pair rule. With two words per net, net 3 and rule 70
// give word 3 * 2 + 1 = 7 and bit 6, and the list grows to 8 words. The net must not be negative;
// FillPairTables passes only nets above 0.
void SetMaskBit(std::vector<std::uint64_t>& masks, std::uint64_t words_per_net, std::int32_t net, std::uint64_t rule) {
  const std::uint64_t at = static_cast<std::uint64_t>(net) * words_per_net + rule / kBitsPerMaskWord;
  // Grows to the end of this net's words, so the list holds whole nets; the words already set keep
  // their place.
  if (masks.size() <= at) masks.resize((static_cast<std::uint64_t>(net) + 1) * words_per_net, 0);
  masks[at] |= std::uint64_t{1} << (rule % kBitsPerMaskWord);
}

// How far `value` exceeds `base` (negative when it falls short).
std::int64_t ExcessOver(std::int64_t value, std::int64_t base) { return ClampToInt64(static_cast<Int128>(value) - base); }

// Edges count as inside. Whether the box is valid is left to the caller.
bool BoxHolds(const Bounds& box, Point point) {
  return box.min_x <= point.x && point.x <= box.max_x && box.min_y <= point.y && point.y <= box.max_y;
}

// Compares a stored outline with the placement and size it was computed from. After a footprint or
// pad has moved, turned or been resized, the comparison fails and callers compute the corners
// afresh.
bool OutlineMatches(const Board::PadOutline& outline, const Footprint& footprint, const Pad& pad) {
  return outline.footprint_position == footprint.position && outline.footprint_rotation == footprint.rotation &&
         outline.pad_position == pad.position && outline.pad_rotation == pad.rotation && outline.pad_size == pad.size;
}

// Whether p lies within the box grown by r, edges included, computed without
// overflow.
bool WithinGrownBox(const Bounds& box, Point p, std::int64_t r) {
  // A negative radius counts as zero, so the box is never shrunk.
  const Int128 grow = std::max<std::int64_t>(r, 0);
  return static_cast<Int128>(box.min_x) - grow <= p.x && p.x <= static_cast<Int128>(box.max_x) + grow &&
         static_cast<Int128>(box.min_y) - grow <= p.y && p.y <= static_cast<Int128>(box.max_y) + grow;
}

void FillNetTables(const RoutingConfig& config, RoutingGeometry& geometry) {
  // The clearance table stays empty when no net differs from the default; ExtraClearance then
  // finds every net past its end and uses the default.
  const bool any_class_clearance =
      std::any_of(config.net_rules.begin(), config.net_rules.end(),
                  [&](const NetRule& rule) { return rule.clearance > 0 && rule.clearance != config.clearance; });
  if (any_class_clearance) {
    geometry.net_clearances.reserve(config.net_rules.size());
    for (const NetRule& rule : config.net_rules) {
      // Rules without a clearance are stored as well, because the position in this list is the net
      // number.
      geometry.net_clearances.push_back(rule.clearance);
      geometry.largest_extra_clearance =
          std::max(geometry.largest_extra_clearance, ExcessOver(rule.clearance, config.clearance));
    }
  }
  geometry.via_drill = config.via_drill;
  geometry.net_via_drills.reserve(config.net_rules.size());
  // Filled whether or not a rule sets a drill, which keeps the positions equal to those in the
  // configuration's net rules.
  for (const NetRule& rule : config.net_rules) geometry.net_via_drills.push_back(rule.via_drill);
}

// Only x is compared, so holes at equal x keep their earlier order under the stable sort and
// merge.
bool CentreLeftOf(const DrilledHole& a, const DrilledHole& b) { return a.centre.x < b.centre.x; }

void CollectDrilledHoles(const Board& board, RoutingGeometry& geometry) {
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.drill <= 0) continue;
      // The radius is rounded up, so a drill of 301 gives 151 and the stored hole is never smaller
      // than the real one. An unplated hole is recorded under net 0 whatever net its pad names.
      geometry.holes.push_back({board.PadBoardPosition(footprint, pad), (pad.drill + 1) / 2,
                                pad.type == "np_thru_hole" ? 0 : pad.net, false});
    }
  }
  // The pads' holes must be in order before the next call, which merges them with the vias' holes
  // and does not sort them itself.
  std::stable_sort(geometry.holes.begin(), geometry.holes.end(), CentreLeftOf);
  SetViaDrilledHoles(geometry, board.vias);
}

// Every pair rule is laid out, however many there are: a rule left out would
// let the legality tests admit copper that ClearanceBetween forbids.
void FillPairTables(const RoutingConfig& config, RoutingGeometry& geometry) {
  const std::uint64_t rules = config.pair_clearances.size();
  // Rounds up to whole words: 64 rules need one word, 65 need two, and no rules need none.
  geometry.pair_mask_words = (rules + kBitsPerMaskWord - 1) / kBitsPerMaskWord;
  geometry.pair_clearances.reserve(rules);
  for (std::uint64_t i = 0; i < rules; ++i) {
    const NetPairClearance& rule = config.pair_clearances[i];
    // A rule's number is both its bit in the masks and its position in this list, so each rule is
    // appended, whatever its value.
    geometry.pair_clearances.push_back(rule.clearance);
    for (const std::int32_t net : rule.first) {
      // Net 0 and negative numbers take part in no pair rule; a negative one would also wrap round
      // as an index.
      if (net > 0) SetMaskBit(geometry.pair_first, geometry.pair_mask_words, net, i);
    }
    for (const std::int32_t net : rule.second) {
      if (net > 0) SetMaskBit(geometry.pair_second, geometry.pair_mask_words, net, i);
    }
    geometry.largest_extra_clearance =
        std::max(geometry.largest_extra_clearance, ExcessOver(rule.clearance, config.clearance));
  }
}

std::int64_t AreaClearanceOfBox(const std::vector<AreaRule>& rules, const Bounds& box) {
  std::int64_t best = 0;
  for (const AreaRule& rule : rules) {
    // Rules that could not raise the result are passed over before the costlier polygon test. The
    // largest clearance among the touching rules wins, and 0 means that none applies.
    if (!rule.clearance || *rule.clearance <= best) continue;
    if (BoxTouchesPolygon(box, rule.polygon)) best = *rule.clearance;
  }
  return best;
}


std::int64_t MarginOf(std::uint64_t margin) {
  // The setting is unsigned, so values above the signed maximum are cut to it and cannot turn
  // negative.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(margin, std::numeric_limits<std::int64_t>::max()));
}

// The box of the package grown by the escape margin: growing each point
// grows the box of the points by the same amount.
void FillViaCostBoxes(const Board& board, const RoutingConfig& config, RoutingGeometry& geometry) {
  const std::int64_t margin = MarginOf(config.escape_via_margin);
  for (const Footprint& footprint : board.footprints) {
    const PackageShape package = ClassifyPackage(footprint);
    if (package.family != PackageFamily::GridArray) continue;
    Bounds box;
    // A courtyard needs at least three points to enclose an area. Without one, the box is taken
    // round the pad centres.
    if (footprint.has_courtyard && footprint.courtyard.size() > 2) {
      for (const Point& local : footprint.courtyard)
        box.Include(board.FootprintBoardPosition(footprint, local), margin);
    } else {
      // The pitch stands in for the package body beyond the outer pads: a pitch of 800 and a
      // margin of 200 extend the box 1000 past the outermost pad centres.
      const std::int64_t grow = ClampToInt64(static_cast<Int128>(package.pitch) + margin);
      for (const Pad& pad : footprint.pads) box.Include(board.PadBoardPosition(footprint, pad), grow);
    }
    if (box.valid) geometry.via_cost_boxes.push_back(box);
  }
}

}  // namespace

bool RoutingGeometry::Valid() const { return errors.empty() && outline.size() >= 3; }

bool RoutingGeometry::OutlineContains(const std::vector<Point>& polygon) const {
  // The index answers only while it has as many vertices as the outline; otherwise the outline
  // itself is searched.
  if (outline_index.Vertices() == outline.size()) return outline_index.ContainsPolygon(polygon, outline_margin);
  return geometry::PolygonContainsPolygon(outline, polygon, outline_margin);
}

std::optional<bool> RoutingGeometry::OutlineContainmentAwayFromEdges(const Bounds& box) const {
  if (outline_index.Vertices() == outline.size()) return outline_index.ContainmentAwayFromEdges(box, outline_margin);
  return geometry::ContainmentAwayFromEdges(outline, box, outline_margin);
}

std::int64_t RoutingGeometry::AreaClearanceAt(Point a, Point b, std::int64_t grow) const {
  if (area_rules.empty()) return 0;
  Bounds box;
  // The rules are tested against the box round both ends, not the segment. A slanted segment can
  // thus take on an area clearance that only a corner of its box touches, which errs towards
  // keeping more distance.
  box.Include(a, grow);
  box.Include(b, grow);
  return AreaClearanceOfBox(area_rules, box);
}

// Returns how much more than the default clearance must be kept between the net and the obstacle,
// and never less than 0. Class, pair and area values are gathered separately and combined at the
// end.
std::int64_t RoutingGeometry::ExtraClearance(std::int32_t net, const RoutingObstacle& obstacle,
                                             std::int64_t area_clearance_nm) const {
  const std::int64_t base = clearance;
  if (base <= 0) return 0;
  const std::int32_t other = obstacle.net;
  const auto class_clearance = [&](std::int32_t n) {
    // Net 0, nets past the table and nets with no clearance of their own fall back to the default.
    if (n >= 1 && static_cast<std::uint64_t>(n) < net_clearances.size() && net_clearances[n] > 0) {
      return net_clearances[n];
    }
    return base;
  };

  std::int64_t pair = 0;
  // Pair rules apply only between two different nets, both above 0.
  if (!pair_clearances.empty() && net >= 1 && other >= 1 && net != other) {
    for (std::uint64_t word = 0; word < pair_mask_words; ++word) {
      // A rule has two sides without direction, so it counts when the nets stand on opposite sides
      // in either order. Combining whole words finds up to 64 such rules at once.
      std::uint64_t joined =
          (MaskWord(pair_first, pair_mask_words, net, word) & MaskWord(pair_second, pair_mask_words, other, word)) |
          (MaskWord(pair_first, pair_mask_words, other, word) & MaskWord(pair_second, pair_mask_words, net, word));
      while (joined != 0) {
        const std::uint64_t rule = word * kBitsPerMaskWord + static_cast<std::uint64_t>(std::countr_zero(joined));
        // Bits are taken from the lowest upwards, so once one lies past the list the rest of the
        // word does too.
        if (rule >= pair_clearances.size()) break;
        pair = std::max(pair, pair_clearances[rule]);
        // Clears the lowest set bit: a word of binary 10100 yields rule 2, then rule 4, and then
        // ends the loop.
        joined &= joined - 1;
      }
    }
  }

  // A pad's own clearance takes the place of the area rules at the pad (a
  // value set on the pad outranks rules drawn over it), but the class
  // clearances of both nets still hold beside it. A class clearance below
  // the default never lowers what copper keeps.
  const std::int64_t own = obstacle.own_clearance;
  const std::int64_t area = own > 0 ? own : std::max(area_clearance_nm, obstacle.area_clearance);
  // Only the part above the default is returned: with a default of 200, a combined clearance of
  // 300 gives 100, and one of 150 gives 0.
  return std::max(LargestApplyingClearance(class_clearance(net), class_clearance(other), pair, area), base) - base;
}

std::uint64_t ViaCostAt(const RoutingGeometry& geometry, const RoutingConfig& config, Point point) {
  // An escape cost of 0 means that no special price is set, not that vias are free there.
  if (config.escape_via_cost == 0) return config.via_cost;
  for (const Bounds& box : geometry.via_cost_boxes) {
    // One box holding the point is enough; overlapping boxes do not add up.
    if (box.valid && BoxHolds(box, point)) return config.escape_via_cost;
  }
  return config.via_cost;
}

// A lower bound on what ViaCostAt returns at any point. The escape cost may be above or below the
// ordinary one, and it counts only if there is a box to charge it in.
std::uint64_t LeastViaCost(const RoutingGeometry& geometry, const RoutingConfig& config) {
  if (config.escape_via_cost == 0 || geometry.via_cost_boxes.empty()) return config.via_cost;
  return std::min(config.via_cost, config.escape_via_cost);
}

// Replaces the vias' holes and leaves the pads' holes alone, so it can be called again whenever
// the vias change. The flag stored with each hole tells the two kinds apart.
void SetViaDrilledHoles(RoutingGeometry& geometry, const std::vector<Via>& vias) {
  std::vector<DrilledHole> via_holes;
  for (const Via& via : vias) {
    if (via.drill > 0) via_holes.push_back({via.position, (via.drill + 1) / 2, via.net, true});
  }
  std::stable_sort(via_holes.begin(), via_holes.end(), CentreLeftOf);
  std::vector<DrilledHole> pad_holes;
  pad_holes.reserve(geometry.holes.size());
  // Filtering keeps the pads' holes in their sorted order, so only the vias' holes need sorting.
  std::copy_if(geometry.holes.begin(), geometry.holes.end(), std::back_inserter(pad_holes),
               [](const DrilledHole& hole) { return !hole.via; });
  geometry.holes.clear();
  // A merge keeps the pads' holes first among equal x, as one stable sort of
  // the pads' holes followed by the vias' would.
  std::merge(pad_holes.begin(), pad_holes.end(), via_holes.begin(), via_holes.end(), std::back_inserter(geometry.holes),
             CentreLeftOf);
  // Started again from zero because the widest hole may have belonged to a via that is no longer
  // there.
  geometry.widest_hole_radius = 0;
  for (const DrilledHole& hole : geometry.holes) {
    geometry.widest_hole_radius = std::max(geometry.widest_hole_radius, hole.radius);
  }
  // Records how many holes the radius above was taken over.
  geometry.widest_hole_count = geometry.holes.size();
}

// Works on the half-open range from first to last, cut off at the end of the obstacle list. The
// caller passes in its running maximum, which is raised but never lowered, so several ranges can
// be laid one after another.
void LayObstacleClearances(RoutingGeometry& geometry, std::uint64_t first, std::uint64_t last,
                           std::int64_t& largest) {
  if (!geometry.area_rules.empty()) {
    for (std::uint64_t i = first; i < last && i < geometry.obstacles.size(); ++i) {
      RoutingObstacle& obstacle = geometry.obstacles[i];
      // The rule is matched against the obstacle's bounding box, so a rule area that touches only
      // an empty corner of the box still counts.
      obstacle.area_clearance = AreaClearanceOfBox(geometry.area_rules, obstacle.bounds);
    }
  }
  RaiseToObstacleClearances(geometry, first, last, largest);
}

void RaiseToObstacleClearances(const RoutingGeometry& geometry, std::uint64_t first, std::uint64_t last,
                               std::int64_t& largest) {
  for (std::uint64_t i = first; i < last && i < geometry.obstacles.size(); ++i) {
    const RoutingObstacle& obstacle = geometry.obstacles[i];
    // An unset clearance of 0 gives a zero or negative excess under a default of 0 or more, so it
    // cannot raise a maximum that is already at least 0.
    largest = std::max({largest, ExcessOver(obstacle.area_clearance, geometry.clearance),
                        ExcessOver(obstacle.own_clearance, geometry.clearance)});
  }
}

namespace {

// Appends to both lists in obstacle order, so callers hand in empty ones; entry i of each
// describes obstacle i.
void ObstacleBoxes(const RoutingGeometry& geometry, std::vector<Bounds>& boxes, std::vector<std::uint32_t>& layers) {
  boxes.reserve(geometry.obstacles.size());
  layers.reserve(geometry.obstacles.size());
  for (const RoutingObstacle& obstacle : geometry.obstacles) {
    boxes.push_back(obstacle.bounds);
    layers.push_back(obstacle.layer);
  }
}

// The boxes and planes of the obstacles after the splices, from those the
// grid kept for the list before them: outside the splices the two lists
// hold the same boxes on the same planes, so only the splices' own
// obstacles are read. False when the splices do not account for the list.
bool SplicedBoxes(const RoutingGeometry& geometry, const PlaneGrid& before, const std::vector<ItemSplice>& splices,
                  std::vector<Bounds>& boxes, std::vector<std::uint32_t>& layers) {
  boxes.clear();
  layers.clear();
  boxes.reserve(geometry.obstacles.size());
  layers.reserve(geometry.obstacles.size());
  // Copies a half-open run of old entries, boxes and planes alike, so the two lists stay in step.
  const auto keep = [&](std::uint64_t first, std::uint64_t last) {
    boxes.insert(boxes.end(), before.boxes.begin() + static_cast<std::ptrdiff_t>(first),
                 before.boxes.begin() + static_cast<std::ptrdiff_t>(last));
    layers.insert(layers.end(), before.item_planes.begin() + static_cast<std::ptrdiff_t>(first),
                  before.item_planes.begin() + static_cast<std::ptrdiff_t>(last));
  };
  std::uint64_t kept_to = 0;
  for (const ItemSplice& splice : splices) {
    // Splices must come in ascending order without overlap and stay inside both lists. This is
    // checked before copying, as a bad range would reach outside the kept lists.
    if (splice.old_first < kept_to || splice.old_last < splice.old_first || splice.old_last > before.count ||
        splice.new_last < splice.new_first || splice.new_last > geometry.obstacles.size()) {
      return false;
    }
    keep(kept_to, splice.old_first);
    // The entries so far must end exactly where the splice's new items begin. With a splice from
    // old 3..5 to new 3..6 in a list of 10, three entries are kept, three are read, and old 5..10
    // follow, 11 in all.
    if (boxes.size() != splice.new_first) return false;
    for (std::uint64_t i = splice.new_first; i < splice.new_last; ++i) {
      boxes.push_back(geometry.obstacles[i].bounds);
      layers.push_back(geometry.obstacles[i].layer);
    }
    kept_to = splice.old_last;
  }
  keep(kept_to, before.count);
  // Catches a change in length that the splices did not mention.
  return boxes.size() == geometry.obstacles.size();
}

}  // namespace

// Brings the index up to date after a few obstacles were replaced, where old_count is the length
// of the list before the edit. If the layer index did not cover that list or cannot be spliced,
// the whole index is rebuilt.
void SpliceObstacleIndex(RoutingGeometry& geometry, std::uint64_t old_count, const std::vector<ItemSplice>& splices) {
  // The box hierarchy is built only for lists the layer index cannot hold.
  if (geometry.index.count == 0 && geometry.layer_index.count == old_count) {
    // The lists are read only while the grid is spliced: kept from edit to
    // edit, a large board's are not allocated and faulted in again for every
    // search's handful of changed items. The grid then keeps them, and these
    // take over the blocks of the lists it kept before.
    thread_local std::vector<Bounds> boxes;
    thread_local std::vector<std::uint32_t> layers;
    PlaneGrid& before = geometry.layer_index;
    if (before.KeptBoxes() == nullptr || !SplicedBoxes(geometry, before, splices, boxes, layers)) {
      // A failed splice may leave the lists partly filled, so they are emptied before all
      // obstacles are read.
      boxes.clear();
      layers.clear();
      ObstacleBoxes(geometry, boxes, layers);
    }
    std::optional<PlaneGrid> grid = SplicedPlaneGrid(before, boxes, layers, splices);
    if (grid) {
      // The old lists are taken out first, because assigning the new grid would discard them. They
      // end up in the thread's buffers, where their storage serves the next splice.
      std::vector<Bounds> old_boxes = std::move(before.boxes);
      std::vector<std::uint32_t> old_layers = std::move(before.item_planes);
      geometry.layer_index = std::move(*grid);
      geometry.layer_index.boxes.swap(boxes);
      geometry.layer_index.item_planes.swap(layers);
      boxes = std::move(old_boxes);
      layers = std::move(old_layers);
      return;
    }
  }
  RebuildObstacleIndex(geometry);
}

void RebuildObstacleIndex(RoutingGeometry& geometry) {
  std::vector<Bounds> boxes;
  std::vector<std::uint32_t> layers;
  ObstacleBoxes(geometry, boxes, layers);
  geometry.layer_index = PlaneGrid(boxes, layers);
  // Equal counts show that the layer index took in the whole list. Its input lists are then stored
  // with it, since a later splice copies unchanged entries from them.
  if (geometry.layer_index.count == geometry.obstacles.size()) {
    geometry.layer_index.boxes = std::move(boxes);
    geometry.layer_index.item_planes = std::move(layers);
    // Emptied so that only one index is in use; SpliceObstacleIndex takes a count of 0 here as the
    // sign that the layer index is the current one.
    geometry.index = ObstacleIndex{};
    return;
  }
  geometry.index = ObstacleIndex(std::move(boxes));
}

namespace {

// The via overlaps the rectangle: the point inside or on it, or closer than
// the radius to one of its edges.
bool ViaOverlapsRectangle(const std::array<Point, 4>& corners, std::vector<Point>& rectangle, Point point,
                          std::int64_t radius) {
  // Writes into existing elements, so the caller's vector must already hold at least four. Reusing
  // it avoids an allocation for each pad.
  std::copy(corners.begin(), corners.end(), rectangle.begin());
  bool overlaps = geometry::PointInOrOnPolygon(point, rectangle);
  for (std::size_t i = 0; i < 4 && !overlaps; ++i) {
    overlaps = PointCloserThanToSegment(point, corners[i], corners[(i + 1) % 4], radius);
  }
  return overlaps;
}

}  // namespace

std::array<Point, 4> PadCopperCorners(const Board& board, std::uint64_t ordinal, const Footprint& footprint,
                                      const Pad& pad) {
  // The ordinal counts pads across all footprints in board order, the order of the stored
  // outlines. An entry that is absent or does not match costs only a fresh computation.
  if (ordinal < board.pad_outlines.size() && OutlineMatches(board.pad_outlines[ordinal], footprint, pad)) {
    return board.pad_outlines[ordinal].corners;
  }
  return board.PadBoardCorners(footprint, pad);
}

std::vector<Point> PadCopperPolygon(const Board& board, std::uint64_t ordinal, const Footprint& footprint,
                                    const Pad& pad) {
  // An outline's match says nothing of a custom polygon's points.
  if (!pad.polygon.empty()) return board.PadBoardPolygon(footprint, pad);
  const std::array<Point, 4> corners = PadCopperCorners(board, ordinal, footprint, pad);
  return std::vector<Point>(corners.begin(), corners.end());
}

PadRectangles BuildPadRectangles(const Board& board) {
  PadRectangles rectangles;
  std::vector<Bounds> boxes;
  std::uint64_t ordinal = 0;
  for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      // The ordinal advances once for each pad, which keeps it in line with the stored outlines
      // and makes it the position in the corner, pad and box lists alike.
      const std::array<Point, 4> corners = PadCopperCorners(board, ordinal++, footprint, footprint.pads[p]);
      Bounds box;
      for (const Point& corner : corners) box.Include(corner);
      rectangles.corners.push_back(corners);
      rectangles.pads.emplace_back(f, p);
      boxes.push_back(box);
    }
  }
  rectangles.index = ObstacleIndex(std::move(boxes));
  return rectangles;
}

std::optional<std::string> ViaOverlappingPad(const Board& board, const PadRectangles& rectangles, Point point,
                                             std::int64_t radius) {
  LAPWATCH_SCOPE();
  // Rectangles whose boxes, grown by the radius, hold the point (edges
  // included): the index finds strict overlaps, so the query grows by one
  // more nanometre. The exact test then decides, lowest board position first.
  const Int128 grow = Int128{std::max<std::int64_t>(radius, 0)} + 1;
  const auto clamp = [](Int128 value) { return ClampToInt64(value); };
  // For a point at 1000 and a radius of 300 the query runs from 699 to 1301, so a rectangle that
  // ends exactly at 700 still overlaps it strictly.
  Bounds query;
  query.min_x = clamp(Int128{point.x} - grow);
  query.min_y = clamp(Int128{point.y} - grow);
  query.max_x = clamp(Int128{point.x} + grow);
  query.max_y = clamp(Int128{point.y} + grow);
  query.valid = true;
  thread_local std::vector<std::uint64_t> candidates;
  rectangles.index.Overlapping(query, candidates);
  // Puts candidates in board order, so that when several pads overlap the first one is reported,
  // as in the scan of the board.
  std::sort(candidates.begin(), candidates.end());
  thread_local std::vector<Point> rectangle(4);
  for (const std::uint64_t candidate : candidates) {
    if (!ViaOverlapsRectangle(rectangles.corners[candidate], rectangle, point, radius)) continue;
    const auto [f, p] = rectangles.pads[candidate];
    // Rectangles of another board than this one: ask the board itself.
    if (f >= board.footprints.size() || p >= board.footprints[f].pads.size()) {
      // The stored positions do not exist on this board, so the rectangles cannot be relied on and
      // the answer comes from a full scan.
      return ViaOverlappingPad(board, point, radius);
    }
    return board.footprints[f].reference + ":" + board.footprints[f].pads[p].number;
  }
  return std::nullopt;
}

// Walks the pads in board order and names the first one overlapped. Neither net nor layer is
// looked at, so a pad of the via's own net counts as well.
std::optional<std::string> ViaOverlappingPad(const Board& board, Point point, std::int64_t radius) {
  LAPWATCH_SCOPE();
  std::vector<Point> rectangle(4);
  std::uint64_t ordinal = 0;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      // Taken before the pad can be skipped, as a missed step would pair later pads with the wrong
      // outlines.
      const std::uint64_t this_pad = ordinal++;
      const bool outline_current =
          this_pad < board.pad_outlines.size() && OutlineMatches(board.pad_outlines[this_pad], footprint, pad);
      if (outline_current) {
        const Board::PadOutline& outline = board.pad_outlines[this_pad];
        // Passes over distant pads cheaply, and only when the stored outline is current. The box
        // includes its edges, so no pad the exact test would accept is lost.
        if (outline.bounds.valid && !WithinGrownBox(outline.bounds, point, radius)) continue;
      }
      const std::array<Point, 4> corners = PadCopperCorners(board, this_pad, footprint, pad);
      if (ViaOverlapsRectangle(corners, rectangle, point, radius)) return footprint.reference + ":" + pad.number;
    }
  }
  return std::nullopt;
}

bool ViaOverlapsPadCopper(const Board& board, Point point, std::int64_t radius) {
  LAPWATCH_SCOPE();
  return ViaOverlappingPad(board, point, radius).has_value();
}

// Assembles the complete geometry for a board. The order matters from the clearance and area rules
// onwards, because laying obstacle clearances reads both from the geometry and not from the
// configuration.
RoutingGeometry BuildRoutingGeometry(const Board& board, const RoutingConfig& config) {
  // The allowance makes copper that keeps the ordinary clearance from a hole
  // obstacle keep `hole_clearance` from the hole's edge.
  const std::int64_t hole_allowance = std::max<std::int64_t>(0, ExcessOver(config.hole_clearance, config.clearance));
  RoutingGeometry geometry =
      BuildRoutingGeometryWith(board, config.stackup, config.exact_obstacle_shapes, hole_allowance,
                               config.keepouts.empty() ? nullptr : &config.keepouts);
  // Adds to the margin the builder already set, saturating at the 64-bit limits.
  geometry.outline_margin = ClampToInt64(static_cast<Int128>(geometry.outline_margin) + config.edge_clearance);
  geometry.clearance = config.clearance;
  FillNetTables(config, geometry);
  geometry.hole_spacings = config.hole_spacings;
  // Holes are gathered only if there are spacing rules to test them against.
  if (!geometry.hole_spacings.empty()) CollectDrilledHoles(board, geometry);
  FillPairTables(config, geometry);
  geometry.area_rules = config.area_rules;
  // The copper's share of the largest extra clearance is kept apart, so that
  // new copper can replace it (ReplaceGeometryCopper).
  CopperLayout& copper = geometry.copper;
  // Starts from the class and pair excess found above, so the final value covers all sources.
  std::int64_t largest = geometry.largest_extra_clearance;
  // The copper layout cuts the obstacle list into four runs. The first and third are laid here;
  // the via hole and track run and the via run follow after the snapshot.
  LayObstacleClearances(geometry, 0, copper.via_holes_at, largest);
  LayObstacleClearances(geometry, copper.tracks_end, copper.vias_at, largest);
  // Must be stored before the two remaining runs are laid, or it would include the copper it is
  // meant to leave out.
  copper.extra_clearance_without_copper = largest;
  LayObstacleClearances(geometry, copper.via_holes_at, copper.tracks_end, largest);
  LayObstacleClearances(geometry, copper.vias_at, geometry.obstacles.size(), largest);
  geometry.largest_extra_clearance = largest;
  // With no escape cost ViaCostAt never reads the boxes, so they are not built.
  if (config.escape_via_cost != 0) FillViaCostBoxes(board, config, geometry);
  geometry.pad_rectangles = BuildPadRectangles(board);
  return geometry;
}

std::vector<std::string> PouredNetsFromZones(const Board& board) {
  std::vector<std::string> names;
  for (const Zone& zone : board.zones) {
    // Zones without a net name contribute nothing.
    if (!zone.net_name.empty()) names.push_back(zone.net_name);
  }
  // Sorting brings equal names together, which the removal of duplicates needs because it compares
  // neighbours only.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace router::routing
