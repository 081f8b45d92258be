#pragma once

// The in-memory board: plain records that refer to one another only by list
// index and by net number and name, so a board copies as one value. Every
// length is a signed count of nanometres, every angle a signed count of
// thousandths of a degree, every ratio a count of parts per million.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/saturating.h"

namespace router {

// A board position or a vector; y grows downwards.
struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;

  friend bool operator==(const Point&, const Point&) = default;
};

// An axis-aligned box grown point by point. While `valid` is false the four
// numbers carry no meaning.
struct Bounds {
  std::int64_t min_x = 0;
  std::int64_t min_y = 0;
  std::int64_t max_x = 0;
  std::int64_t max_y = 0;
  bool valid = false;

  // Inline: boxes are grown point by point inside the searches' inner loops.
  void Include(Point point) {
    if (!valid) {
      min_x = max_x = point.x;
      min_y = max_y = point.y;
      valid = true;
      return;
    }
    min_x = point.x < min_x ? point.x : min_x;
    min_y = point.y < min_y ? point.y : min_y;
    max_x = point.x > max_x ? point.x : max_x;
    max_y = point.y > max_y ? point.y : max_y;
  }
  // Grows the box by the square of the given half-size around the point;
  // every coordinate saturates at the 64-bit limits, and a negative
  // half-size grows the same box as its absolute value. Inline for the same
  // reason as above: every derived-data rebuild grows the board's box by
  // each track end.
  void Include(Point point, std::int64_t half_size) {
    Include(Point{SaturatingSub(point.x, half_size), SaturatingSub(point.y, half_size)});
    Include(Point{SaturatingAdd(point.x, half_size), SaturatingAdd(point.y, half_size)});
  }

  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// The box grown by `by` on every side, saturating at the 64-bit limits;
// `valid` is kept as it was.
[[nodiscard]] inline Bounds Grown(const Bounds& box, std::int64_t by) {
  return Bounds{SaturatingAdd(box.min_x, -by), SaturatingAdd(box.min_y, -by), SaturatingAdd(box.max_x, by),
                SaturatingAdd(box.max_y, by), box.valid};
}

// Whether two valid boxes share a point; boxes that only touch do.
[[nodiscard]] inline bool BoundsTouch(const Bounds& a, const Bounds& b) {
  return a.valid && b.valid && a.min_x <= b.max_x && b.min_x <= a.max_x && a.min_y <= b.max_y && b.min_y <= a.max_y;
}

// Whether two boxes share positive area; boxes that only touch do not.
[[nodiscard]] inline bool OverlapWithArea(const Bounds& a, const Bounds& b) {
  return a.min_x < b.max_x && b.min_x < a.max_x && a.min_y < b.max_y && b.min_y < a.max_y;
}

struct Layer {
  std::int32_t ordinal = 0;
  std::string name;
  bool copper = false;  // the name is longer than two characters and ends in ".Cu"

  friend bool operator==(const Layer&, const Layer&) = default;
};

struct Net {
  std::int32_t number = 0;
  std::string name;
};

enum class GraphicKind : std::int32_t { line = 0, arc = 1, rect = 2, poly = 3 };

// A board-level drawing; those on "Edge.Cuts" form the board outline.
struct Graphic {
  GraphicKind kind = GraphicKind::line;
  // line: start, end; arc: start, mid, end; rect: two opposite corners;
  // poly: the vertices in file order.
  std::vector<Point> points;
  std::int64_t width = 0;
  std::string layer;
  bool filled = false;  // rect and poly: the inside is drawn too, not only the stroke
  // Not empty for the box a copper-layer text is taken to cover (a filled
  // poly): the text itself. The glyphs are not modelled; the box covers them.
  std::string text;

  friend bool operator==(const Graphic&, const Graphic&) = default;
};

// Geometry is in the footprint frame (position, size) or the pad frame
// (polygon, shape_polygon).
struct Pad {
  std::string number;
  std::string type;   // "smd", "thru_hole", "np_thru_hole", ...
  std::string shape;  // "rect", "roundrect", "oval", "circle", "custom", ...
  Point position;
  std::int64_t rotation = 0;  // relative to the footprint
  Point size;                 // x: width, y: height, before rotation
  std::int64_t drill = 0;
  // An oval hole's size along the pad's y axis ("drill oval W H", where
  // `drill` is W); 0 for a round hole.
  std::int64_t drill_height = 0;
  // Where the copper's centre lies from the hole, in the pad's frame (a
  // drill offset); the pad's position is the hole's.
  Point copper_offset;
  std::vector<std::string> layers;  // as written, "*.Cu" kept
  std::int32_t net = 0;
  std::string net_name;
  std::vector<Point> polygon;  // a "custom" pad's filled primitive, grown by half its stroke
  std::int64_t clearance = 0;
  std::optional<std::uint32_t> roundrect_ratio;
  std::uint32_t chamfer_ratio = 0;
  std::vector<Point> shape_polygon;  // exact copper outline, when a reader has one
  bool unsupported = false;          // never taken as joining copper

  friend bool operator==(const Pad&, const Pad&) = default;
};

struct Footprint {
  std::string name;
  std::string reference;
  std::string layer;  // "F.Cu" or "B.Cu"
  Point position;
  std::int64_t rotation = 0;
  bool locked = false;
  std::vector<Pad> pads;
  bool has_courtyard = false;
  bool courtyard_usable = true;
  std::vector<Point> courtyard;  // a point cloud in the footprint frame
  bool duplicate_pad_numbers_are_jumpers = false;
  std::vector<std::vector<std::string>> jumper_pad_groups;

  friend bool operator==(const Footprint&, const Footprint&) = default;
};

struct Track {
  Point start;
  Point end;
  std::int64_t width = 0;
  std::string layer;
  std::int32_t net = 0;
  std::string net_name;
};

struct TrackArc {
  Point start;
  Point mid;
  Point end;
  std::int64_t width = 0;
  std::string layer;
  std::int32_t net = 0;
  std::string net_name;
};

struct Via {
  Point position;
  std::int64_t diameter = 0;
  std::int64_t drill = 0;
  std::vector<std::string> layers;
  std::int32_t net = 0;
  std::string net_name;
};

// An area's outline may have holes: polygons inside it that are not part of
// the area. A point inside a hole is outside the area; a point on a hole's
// edge is on the area's edge.
struct Keepout {
  std::vector<std::string> layers;  // wildcards already expanded
  std::vector<Point> outline;
  std::vector<std::vector<Point>> holes;
  std::string label;
  std::string name;
  bool no_tracks = true;
  bool no_vias = true;
  bool no_footprints = false;
  std::string reference;  // the footprint holding the area; empty at board level
};

// A copper pour kept from the file; it does not block routing.
struct Zone {
  std::string net_name;
  std::int32_t net = 0;
  std::string name;
  std::vector<std::string> layers;
  std::vector<Point> outline;
  std::vector<std::vector<Point>> holes;  // cut out of the outline, as for a keepout
  std::vector<std::vector<Point>> fills;
  std::vector<std::string> fill_layers;  // by fill position; may be shorter or hold ""
  bool no_tracks = false;
  bool no_vias = false;
  std::string label;
  bool emit = false;

  friend bool operator==(const Zone&, const Zone&) = default;
};

// An unrouted connection between two copper components of one net.
struct Airwire {
  Point from;
  Point to;
  std::int32_t net = 0;
  std::string net_name;
};

struct CapabilityIssue {
  std::int32_t severity = 0;  // 0 info, 1 warning, 2 error
  std::string code;
  std::string message;
};

struct Board {
  // A pad in the board frame, with the inputs it was built from so users can
  // tell whether it still matches the footprint and pad.
  struct PadOutline {
    Point footprint_position;
    std::int64_t footprint_rotation = 0;
    Point pad_position;
    std::int64_t pad_rotation = 0;
    Point pad_size;
    Point centre;  // PadBoardPosition
    std::array<Point, 4> corners{};
    std::vector<Point> polygon;  // empty for a pad without a custom polygon
    Bounds bounds;
  };

  static constexpr std::uint64_t kNoComponent = ~std::uint64_t{0};

  // Each net's connectivity as rebuilds derived it, by what it was derived
  // from (derived_data.cpp).
  struct DerivedMemo;

  std::int32_t version = 0;
  std::string generator;
  std::vector<Layer> layers;
  std::vector<Net> nets;
  std::vector<Graphic> graphics;
  std::vector<Footprint> footprints;
  std::vector<Track> tracks;
  std::vector<TrackArc> track_arcs;
  std::vector<Via> vias;
  std::vector<Keepout> keepouts;
  std::vector<Zone> zones;
  std::vector<std::string> nets_without_airwires;

  // Derived by RebuildDerivedData; they describe the primary records as they
  // stood at the last rebuild. Component numbers compare only within a net.
  std::vector<Airwire> airwires;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> pad_components;  // (footprint, pad)
  std::vector<std::uint64_t> track_components;
  std::vector<std::uint64_t> via_components;
  std::vector<PadOutline> pad_outlines;  // footprint order, then pad order

  std::vector<CapabilityIssue> issues;

  Bounds bounds;  // derived

  // Read and grown by RebuildDerivedData only, and shared by every copy
  // (safely across threads): a net whose pads, zones and copper are exactly
  // those of a recent rebuild of this board or of a copy gets that rebuild's
  // components and airwires again instead of joining its copper anew. Most
  // rebuilds follow a change to the copper of one or a few nets, or lay
  // copper that a copy of the board already held.
  std::shared_ptr<DerivedMemo> derived_memo;

  [[nodiscard]] std::uint64_t CopperLayerCount() const;

  [[nodiscard]] Point FootprintBoardPosition(const Footprint& footprint, Point local) const;
  [[nodiscard]] Point PadBoardPosition(const Footprint& footprint, const Pad& pad) const;
  // Corners of the pad's size rectangle: (-w/2, -h/2), (w/2, -h/2),
  // (w/2, h/2), (-w/2, h/2) in the pad frame, halves truncated.
  [[nodiscard]] std::array<Point, 4> PadBoardCorners(const Footprint& footprint, const Pad& pad) const;
  // The pad's custom polygon on the board, or its corners when it has none.
  [[nodiscard]] std::vector<Point> PadBoardPolygon(const Footprint& footprint, const Pad& pad) const;

  // Exact even-odd containment in the pad's corner rectangle or custom
  // polygon; circles by radius; other shapes contain nothing.
  [[nodiscard]] bool PadCopperContains(const Footprint& footprint, const Pad& pad, Point point) const;
  // Reads the board's layer list: the pads must share a copper layer.
  [[nodiscard]] bool PadsShareCopper(const Footprint& footprint_a, const Pad& pad_a,
                                     const Footprint& footprint_b, const Pad& pad_b) const;
  // Both pads belong to `footprint`; true when the part joins them inside.
  [[nodiscard]] static bool PadsJumpered(const Footprint& footprint, const Pad& pad_a, const Pad& pad_b);
  // True when the point lies at least 10000 nm inside the pad's copper.
  [[nodiscard]] bool PadCopperJoins(const Footprint& footprint, const Pad& pad, Point point) const;
  // `sorted_fill` is SortedByX(fill), computed once per fill by the caller.
  [[nodiscard]] bool FillReachesPad(const std::vector<Point>& fill, const std::vector<Point>& sorted_fill,
                                    const Footprint& footprint, const Pad& pad) const;

  // Replaces every derived field from the primary records. The pad outlines
  // already held for the same placement and size are kept as they are, since
  // a rebuild would derive them again unchanged, and so is the connectivity
  // of every net whose inputs the memo holds unchanged.
  void RebuildDerivedData();
  // Replaces the pad outlines and the bounds from the primary records and
  // empties the connectivity (components and airwires) instead of deriving
  // it: for a working copy that is read for its pads and copper but never
  // asked what joins what, where the connectivity would cost more than the
  // rest of its use.
  void RebuildOutlinesOnly();
  // The same, where `known` holds one entry per pad (footprint order, then
  // pad order): an outline another board derived for the pad, or null. One
  // recorded for the same placement and size, of a pad without a custom
  // polygon, is the outline a rebuild would derive, and is taken as it is;
  // any other is derived again. A copy of a large board keeps its pads'
  // outlines so without working out every pad's corners again.
  void RebuildOutlinesOnly(std::span<const PadOutline* const> known);
  // The same, taking `box` as the bounds instead of finding them from every
  // item: for a copy whose readers never ask for its box, where walking
  // every track for it was a good part of the copy's cost.
  void RebuildOutlinesOnly(std::span<const PadOutline* const> known, const Bounds& box);
  // The same, keeping every outline the board holds for its pad's placement
  // and size, as RebuildDerivedData does: for a working copy of a board that
  // already holds its pads' outlines, judged for its pads and copper only,
  // whose changes of copper would otherwise join every changed net again.
  void RefreshOutlinesOnly();
};

[[nodiscard]] double ToMillimetres(std::int64_t length_nm);
// Exact millimetres: at most six decimals, no trailing zeros, a minus sign
// for a negative length ("0.3", "2", "-0.000001").
[[nodiscard]] std::string ExactMillimetres(std::int64_t length_nm);

// Bounds the distance from the pad centre to any of its copper along either
// axis, for any rotation.
[[nodiscard]] std::int64_t PadCopperReach(const Pad& pad);

// A bound on how far from its centre the containment test can find a pad's
// copper, with room for the rounding of the board transform and of the
// crossing test; 0 when the pad is too large for that bound to be sure.
// The connectivity checks skip pad pairs farther apart than both bounds.
[[nodiscard]] std::int64_t ContainmentReach(const Pad& pad);

// Exact: p lies on the closed segment from a to b.
[[nodiscard]] bool PointOnSegment(Point p, Point a, Point b);

// Exact: the closed segments a-b and c-d lie on one line and share a piece
// of positive length, not only a point. False when either has no length.
[[nodiscard]] bool SegmentsOverlap(Point a, Point b, Point c, Point d);

// Even-odd test, half-open in y: points on minimum edges of an axis-aligned
// rectangle count as inside, points on maximum edges as outside.
[[nodiscard]] bool PointInFill(Point point, const std::vector<Point>& polygon);

// The points ascending by x, then by y.
[[nodiscard]] std::vector<Point> SortedByX(std::vector<Point> points);

}  // namespace router
