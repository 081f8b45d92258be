/*
 * Feeds short footprint texts to the KiCad parser and checks the Footprint and Pad values that
 * come back. Each test passes its text through Read, which turns it into an S-expression and then
 * a footprint, so no board file is needed and the tests share no state. The expected values show
 * the units: millimetres in the text become whole nanometres, degrees become thousandths, and
 * ratios become parts per million. The custom pad tests look at the one polygon a pad ends up
 * with, where an empty polygon means that its drawing could not be expressed as one. Malformed
 * items are expected to throw ParseError, while well-formed ones that cannot be represented set a
 * flag or leave a field empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "kicad/kicad_reader.h"

namespace router::kicad {
namespace {

// Runs both parsing stages in one call, so a ParseError from either one reaches the EXPECT_THROW
// checks below.
Footprint Read(const std::string& text) { return ParseFootprint(ParseSExpression(text)); }

// Covers what belongs to the footprint itself, and how its rotation changes the angles stored for
// its pads.
TEST(KicadFootprints, PlacementLockAndReference) {
  // No angle and no lock item are given here, so the rotation must come out as 0 and the footprint
  // as unlocked.
  const Footprint plain = Read("(footprint \"Lib:R\" (layer \"B.Cu\") (at 1 2) (fp_text reference \"R9\"))");
  EXPECT_EQ(plain.name, "Lib:R");
  EXPECT_EQ(plain.layer, "B.Cu");
  EXPECT_EQ(plain.position, (Point{1000000, 2000000}));
  EXPECT_EQ(plain.rotation, 0);
  EXPECT_FALSE(plain.locked);
  EXPECT_EQ(plain.reference, "R9");

  // The file gives pad angles with the footprint's turn included, and the parser takes that turn
  // off. Pad 1 is written at 90 in a footprint at 90 and becomes 0; pad 2 has no angle, counts as
  // 0 and becomes -90000. The result stays negative and is not wrapped to 270000.
  const Footprint turned = Read(
      "(footprint \"X\" (locked) (at 0 0 90) (property \"Value\" \"1k\") (property \"Reference\" \"R1\")"
      " (fp_text reference \"R2\") (pad \"1\" smd rect (at 1 0 90)) (pad \"2\" smd rect (at -1 0)))");
  EXPECT_TRUE(turned.locked);
  EXPECT_EQ(turned.rotation, 90000);
  EXPECT_EQ(turned.reference, "R1");  // the property wins over the text
  ASSERT_EQ(turned.pads.size(), 2U);
  EXPECT_EQ(turned.pads[0].rotation, 0);
  EXPECT_EQ(turned.pads[1].rotation, -90000);

  // A bare (locked) locks the footprint, as above, but the item's presence is not enough: its
  // value "no" must be honoured.
  EXPECT_FALSE(Read("(footprint \"X\" (locked no))").locked);
  // An empty Reference property does not win over the text, unlike the filled one above; the
  // parser falls back to "U3".
  EXPECT_EQ(Read("(footprint \"X\" (property \"Reference\" \"\") (fp_text reference \"U3\"))").reference, "U3");
  // An empty value is allowed but a missing one is an error, and so is a footprint without a name.
  EXPECT_THROW((void)Read("(footprint \"X\" (property \"Reference\"))"), ParseError);
  EXPECT_THROW((void)Read("(footprint)"), ParseError);
}

TEST(KicadFootprints, JumperGroupsNeedTwoPadNumbers) {
  // Five groups go in and two come out. The stray x is skipped, ("1") and () are dropped for
  // having fewer than two numbers, and the nested lists (inner) and (y) are passed over without
  // spoiling their groups.
  const Footprint footprint = Read(
      "(footprint \"J\" (duplicate_pad_numbers_are_jumpers yes)"
      " (jumper_pad_groups x (\"1\") (\"2\" \"3\" (inner)) () (\"4\" (y) \"5\" \"6\")))");
  EXPECT_TRUE(footprint.duplicate_pad_numbers_are_jumpers);
  EXPECT_EQ(footprint.jumper_pad_groups,
            (std::vector<std::vector<std::string>>{{"2", "3"}, {"4", "5", "6"}}));
  EXPECT_FALSE(Read("(footprint \"J\" (duplicate_pad_numbers_are_jumpers no))").duplicate_pad_numbers_are_jumpers);
}

TEST(KicadFootprints, PadFieldsAsWritten) {
  // Each pad isolates a few spellings, and the checks below follow the pads in file order, so
  // pads[0] is pad "1". A pad added in the middle would shift the indexes after it.
  const Footprint footprint = Read(
      "(footprint \"X\" (at 0 0)"
      " (pad \"1\" thru_hole oval (at 1.27 0) (size 1.7 2.1) (drill oval 1.0 2.0) (layers \"*.Cu\" \"*.Mask\")"
      "  (net 3 \"SIG\") (clearance 0.15))"
      " (pad \"2\" smd roundrect (size 1 1) (layers \"F.Cu\") (roundrect_rratio 0.25) (net \"7\")"
      "  (clearance -0.1) (chamfer top_left) (chamfer_ratio 0.2))"
      " (pad \"3\" smd roundrect (size 1 1) (roundrect_rratio 1.5) (chamfer top_left))"
      " (pad \"4\" smd rect (roundrect_rratio 0.25) (chamfer) (drill 0.8 (offset 0 0.1)))"
      " (pad \"5\" thru_hole circle (drill 0.8 (offset -0.000 +0)))"
      " (pad \"6\" thru_hole circle (drill 0.8 (offset 0)))"
      " (pad \"7\" smd rect (padstack (mode front_inner_back)))"
      // The editor's own form for a surface pad whose copper lies off its anchor.
      " (pad \"8\" smd rect (at 0 0) (size 1 1) (drill (offset 0.5 0)) (layers \"F.Cu\" \"F.Paste\" \"F.Mask\")))");
  const std::vector<Pad>& pads = footprint.pads;
  ASSERT_EQ(pads.size(), 8U);
  EXPECT_EQ(pads[0].type, "thru_hole");
  EXPECT_EQ(pads[0].shape, "oval");
  EXPECT_EQ(pads[0].position, (Point{1270000, 0}));
  EXPECT_EQ(pads[0].size, (Point{1700000, 2100000}));
  // An oval drill gives two sizes: the first goes to drill and the second to drill_height, which
  // stays 0 for a round hole.
  EXPECT_EQ(pads[0].drill, 1000000);
  EXPECT_EQ(pads[0].drill_height, 2000000);
  EXPECT_EQ(pads[0].layers, (std::vector<std::string>{"*.Cu", "*.Mask"}));
  EXPECT_EQ(pads[0].net, 3);
  EXPECT_EQ(pads[0].net_name, "SIG");
  EXPECT_EQ(pads[0].clearance, 150000);
  EXPECT_EQ(pads[0].roundrect_ratio, std::nullopt);
  EXPECT_EQ(pads[0].chamfer_ratio, 0U);
  EXPECT_FALSE(pads[0].unsupported);

  EXPECT_EQ(pads[1].net, 0);  // a pad's lone net item is a name
  EXPECT_EQ(pads[1].net_name, "7");
  // The negative clearance of -0.1 mm is read as 0 and not kept as a negative distance.
  EXPECT_EQ(pads[1].clearance, 0);
  // Ratios are held as whole parts per million, so 0.25 becomes 250000.
  EXPECT_EQ(pads[1].roundrect_ratio, 250000U);
  EXPECT_EQ(pads[1].chamfer_ratio, 200000U);

  // A corner ratio of 1.5 is not accepted, and the pad is left without one, not clamped to a
  // limit.
  EXPECT_EQ(pads[2].roundrect_ratio, std::nullopt);
  // The chamfer names a corner but no chamfer_ratio follows, so the ratio is taken as 0.5, or
  // 500000.
  EXPECT_EQ(pads[2].chamfer_ratio, 500000U);

  EXPECT_EQ(pads[3].roundrect_ratio, std::nullopt);  // only roundrect pads carry one
  EXPECT_EQ(pads[3].chamfer_ratio, 0U);              // a chamfer list without corners
  EXPECT_EQ(pads[3].drill, 800000);
  EXPECT_EQ(pads[3].drill_height, 0);  // a round hole
  // This pad has both a 0.8 mm hole and copper shifted 0.1 mm from it. It is marked unsupported,
  // yet the shift is still recorded.
  EXPECT_TRUE(pads[3].unsupported);
  EXPECT_EQ(pads[3].copper_offset, (Point{0, 100000}));
  // The offset is written as -0.000 and +0. Both signs must read as plain zero, so the pad counts
  // as having no shift and stays supported.
  EXPECT_FALSE(pads[4].unsupported);
  EXPECT_EQ(pads[4].copper_offset, (Point{0, 0}));
  EXPECT_TRUE(pads[5].unsupported);  // an offset with one value
  EXPECT_EQ(pads[5].copper_offset, (Point{0, 0}));
  // A padstack with separate front, inner and back shapes marks the pad as unsupported.
  EXPECT_TRUE(pads[6].unsupported);
  // The drill list holds only an offset and no size, so it makes no hole but still moves the
  // copper by 0.5 mm.
  EXPECT_EQ(pads[7].drill, 0);  // no hole
  EXPECT_EQ(pads[7].copper_offset, (Point{500000, 0}));

  // The shape is required after the number and type. Numbers are read strictly too: .1 without a
  // leading digit is rejected.
  EXPECT_THROW((void)Read("(footprint \"X\" (pad \"1\" smd))"), ParseError);
  EXPECT_THROW((void)Read("(footprint \"X\" (pad \"1\" smd rect (clearance .1)))"), ParseError);
}

// An aperture, a pad on paste or mask layers only, joins nothing: it keeps
// its layers and shape but carries no net, whatever the file gives it.
TEST(KicadFootprints, AperturesCarryNoNet) {
  // Pads 1 and 2 have no copper layer. Pad 3 mixes copper with paste, pad 4 names copper by
  // wildcard, and pad 5 lists no layers at all; these three must keep their net.
  const Footprint footprint = Read(
      "(footprint \"X\" (at 0 0)"
      " (pad \"1\" smd trapezoid (size 1 1) (layers \"F.Paste\") (net 2 \"GND\"))"
      " (pad \"2\" smd rect (size 1 1) (layers \"B.Mask\" \"B.Paste\") (net \"GND\"))"
      " (pad \"3\" smd rect (size 1 1) (layers \"F.Cu\" \"F.Paste\") (net 2 \"GND\"))"
      " (pad \"4\" thru_hole circle (size 1 1) (drill 0.5) (layers \"*.Cu\" \"*.Mask\") (net 2 \"GND\"))"
      " (pad \"5\" smd rect (size 1 1) (net 2 \"GND\")))");
  const std::vector<Pad>& pads = footprint.pads;
  ASSERT_EQ(pads.size(), 5U);
  EXPECT_EQ(pads[0].shape, "trapezoid");
  EXPECT_EQ(pads[0].layers, (std::vector<std::string>{"F.Paste"}));
  for (std::size_t i = 0; i < pads.size(); ++i) {
    const bool aperture = i < 2;
    // Pad 2 gives its net by name alone, so its number would be 0 in either case; for that pad the
    // name check below is the one that shows the net was dropped.
    EXPECT_EQ(pads[i].net, aperture ? 0 : 2) << i;
    EXPECT_EQ(pads[i].net_name, aperture ? "" : "GND") << i;
  }
}

TEST(KicadFootprints, CustomPadOutlineOnlyFromOneFilledPolygon) {
  // The lambda returns the polygon by value, so the copy outlives the temporary footprint it is
  // taken from.
  const auto outline = [](const std::string& primitives) {
    return Read("(footprint \"X\" (pad \"1\" smd custom (size 1 1) (primitives " + primitives + ")))")
        .pads.at(0)
        .polygon;
  };
  // A single polygon is returned as drawn, point for point, and is not merged with the 1 mm anchor
  // under it.
  EXPECT_EQ(outline("(gr_poly (pts (xy 0 0) (xy 1 0) (xy 1 1)) (width 0) (fill yes))"),
            (std::vector<Point>{{0, 0}, {1000000, 0}, {1000000, 1000000}}));
  // The fill "solid" means the same as "yes", and a polygon without a width has no stroke to add.
  EXPECT_EQ(outline("(gr_poly (pts (xy 0 0) (xy 1 0) (xy 1 1)) (fill solid))").size(), 3U);
  EXPECT_TRUE(outline("(gr_poly (pts (xy 0 0) (xy 1 0)) (fill yes))").empty());
  EXPECT_TRUE(outline("(gr_poly (pts (xy 0 0) (xy 1 0) (xy 1 1)) (fill none))").empty());
  EXPECT_TRUE(outline("(gr_poly (pts (xy 0 0) (xy 1 0) (xy 1 1)))").empty());
  // The circle has neither fill nor width, so it yields no copper shape. The pad then gets no
  // polygon at all, not just the readable triangle.
  EXPECT_TRUE(outline("(gr_poly (pts (xy 0 0) (xy 1 0) (xy 1 1)) (fill yes)) (gr_circle (center 0 0) (end 1 0))")
                  .empty());
  EXPECT_THROW((void)outline("(gr_poly (pts (xy 0 0) (xy 1 0) (xy 1 1)) (fill))"), ParseError);
}

// A pad drawn as several polygons is their union with the anchor pad under
// them, as one polygon (a solder jumper's teeth over a square); a union
// that is no one polygon, or a primitive without a polygon, leaves none.
TEST(KicadFootprints, CustomPadOfSeveralPolygonsIsTheirUnionWithTheAnchor) {
  const auto outline = [](const std::string& options, const std::string& primitives) {
    return Read("(footprint \"X\" (pad \"1\" smd custom (size 1.5 1.5) " + options + " (primitives " + primitives +
                ")))")
        .pads.at(0)
        .polygon;
  };
  // The teeth stand on y = -0.55, inside the anchor whose upper edge is at -0.75, and their tips
  // reach about -1.05. Some coordinates are one nanometre off round values, so the union must cope
  // with corners that nearly but not exactly meet.
  const std::string teeth =
      "(gr_poly (pts (xy 0.25 -0.55) (xy -0.249999 -0.55) (xy -0.000001 -1.05)) (width 0) (fill yes))"
      "(gr_poly (pts (xy -0.249999 -0.55) (xy -0.75 -0.55) (xy -0.5 -1.049999)) (width 0) (fill yes))"
      "(gr_poly (pts (xy 0.75 -0.550001) (xy 0.25 -0.55) (xy 0.5 -1.05)) (width 0) (fill yes))";
  const std::vector<Point> jumper = outline("(options (clearance outline) (anchor rect))", teeth);
  // Thirteen points are the anchor's 4 corners plus 3 for each of the 3 teeth: its tip and the two
  // places where its sides cross the anchor's upper edge.
  ASSERT_EQ(jumper.size(), 13U);
  // Only the anchor's corners and the tips are looked up, to the exact nanometre. The six
  // crossings are computed points and are covered by the count above.
  for (const Point corner : {Point{-750000, -750000}, Point{750000, -750000}, Point{750000, 750000},
                             Point{-750000, 750000}, Point{-1, -1050000}, Point{-500000, -1049999},
                             Point{500000, -1050000}}) {
    EXPECT_NE(std::find(jumper.begin(), jumper.end(), corner), jumper.end()) << corner.x << "," << corner.y;
  }
  // A round anchor, the default, is a polygon round its disc.
  const std::vector<Point> round = outline("", teeth);
  // The disc is approximated by many short edges, so its union has more points than the one with
  // the square.
  ASSERT_GT(round.size(), 13U);
  for (const Point& point : round) EXPECT_LE(std::llabs(point.x), 1050000) << point.x;

  // The anchor reaches 0.75 mm from the centre and the first triangle starts at 2 mm, so the union
  // falls into two pieces.
  EXPECT_TRUE(outline("(options (anchor rect))",
                      "(gr_poly (pts (xy 2 2) (xy 3 2) (xy 3 3)) (fill yes)) (gr_poly (pts (xy 0 0) (xy 1 0) (xy 1 1)) (fill yes))")
                  .empty());  // a part apart from the anchor
  EXPECT_TRUE(outline("(options (anchor rect))",
                      "(gr_poly (pts (xy 0 0) (xy 1 0) (xy 1 1)) (fill yes)) (gr_circle (center 0 0) (end 1 0))")
                  .empty());
}

// Rectangles, circles and lines are read as the copper they draw: a stroke
// widens each by half its width; an outline without its inside counts only
// where the stroke fills it. Each side of the polygon's box lies at the
// copper's side or up to the round corners' tolerance beyond it.
TEST(KicadFootprints, CustomPadRectanglesCirclesAndLinesAreTheirCopper) {
  struct Case {
    std::string primitives;
    Bounds copper;  // empty (not valid) when the primitive gives no polygon
  };
  // Including two opposite corners makes the bounds valid, while a case written as {} stays
  // invalid and thereby expects no polygon.
  const auto box = [](std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
    Bounds bounds;
    bounds.Include(Point{x0, y0});
    bounds.Include(Point{x1, y1});
    return bounds;
  };
  // With fill none, a 0.2 mm stroke leaves the rectangle open inside, but a 1 mm stroke reaches
  // 0.5 mm inwards from both long sides, meets in the middle and gives a solid 3 by 2 mm shape. A
  // circle's radius is the distance from center to end: 0.5 mm plus half of 0.2 gives 0.4 to 1.6
  // mm around x = 1. That case also shows that a lone primitive is not joined with the anchor,
  // which would reach -0.5 mm.
  const std::vector<Case> cases = {
      {"(gr_rect (start -1 -0.5) (end 1 0.5) (width 0) (fill yes))", box(-1000000, -500000, 1000000, 500000)},
      {"(gr_rect (start -1 -0.5) (end 1 0.5) (width 0.2) (fill yes))", box(-1100000, -600000, 1100000, 600000)},
      {"(gr_rect (start -1 -0.5) (end 1 0.5) (width 0.2) (fill none))", {}},
      {"(gr_rect (start -1 -0.5) (end 1 0.5) (width 1) (fill none))", box(-1500000, -1000000, 1500000, 1000000)},
      {"(gr_rect (start -1 0) (end 1 0) (width 0) (fill yes))", {}},
      {"(gr_circle (center 0 0) (end 0.5 0) (width 0) (fill yes))", box(-500000, -500000, 500000, 500000)},
      {"(gr_circle (center 1 0) (end 1.5 0) (width 0.2) (fill yes))", box(400000, -600000, 1600000, 600000)},
      {"(gr_circle (center 0 0) (end 0.5 0) (width 0.2) (fill none))", {}},
      {"(gr_line (start -1 0) (end 1 0) (width 0.4))", box(-1200000, -200000, 1200000, 200000)},
      {"(gr_line (start -1 0) (end 1 0) (width 0))", {}},
      {"(gr_arc (start 0 0) (mid 1 1) (end 2 0) (width 0.2))", {}},
      // Several primitives with the 1 mm square anchor under them.
      {"(gr_line (start 0 0) (end 2 0) (width 0.3)) (gr_circle (center 2 0) (end 2.4 0) (fill yes))",
       box(-500000, -500000, 2400000, 500000)},
  };
  for (const Case& c : cases) {
    const std::vector<Point> outline =
        Read("(footprint \"X\" (pad \"1\" smd custom (size 1 1) (options (anchor rect)) (primitives " +
             c.primitives + ")))")
            .pads.at(0)
            .polygon;
    if (!c.copper.valid) {
      EXPECT_TRUE(outline.empty()) << c.primitives;
      continue;
    }
    // Stops the test on an empty outline, which would leave the box below without any point to
    // compare.
    ASSERT_GE(outline.size(), 4U) << c.primitives;
    Bounds drawn;
    for (const Point& point : outline) drawn.Include(point);
    // The allowance is one-sided: the polygon may be slightly larger than the copper but never
    // smaller. For the rectangle with a 0.2 mm stroke, min_x must lie between -1101003 and
    // -1100000.
    constexpr std::int64_t kTolerance = 1003;
    EXPECT_LE(drawn.min_x, c.copper.min_x) << c.primitives;
    EXPECT_GE(drawn.min_x, c.copper.min_x - kTolerance) << c.primitives;
    EXPECT_LE(drawn.min_y, c.copper.min_y) << c.primitives;
    EXPECT_GE(drawn.min_y, c.copper.min_y - kTolerance) << c.primitives;
    EXPECT_GE(drawn.max_x, c.copper.max_x) << c.primitives;
    EXPECT_LE(drawn.max_x, c.copper.max_x + kTolerance) << c.primitives;
    EXPECT_GE(drawn.max_y, c.copper.max_y) << c.primitives;
    EXPECT_LE(drawn.max_y, c.copper.max_y + kTolerance) << c.primitives;
  }
}

// KiCad draws a custom pad's polygon with its stroke along every edge: the
// copper reaches half the stroke's width beyond the points, corners round.
TEST(KicadFootprints, CustomPadOutlineTakesInTheStrokeOfItsPolygon) {
  const auto outline = [](const std::string& stroke) {
    return Read("(footprint \"X\" (pad \"1\" thru_hole custom (size 1 1) (drill 0.5) (primitives"
                " (gr_poly (pts (xy -1 -1) (xy 2 -1) (xy 2 1) (xy -1 1)) " +
                stroke + " (fill yes)))))")
        .pads.at(0)
        .polygon;
  };
  // The stroke width may stand directly in the primitive or inside a stroke list, and both forms
  // must give the same growth.
  for (const std::string stroke : {"(width 0.254)", "(stroke (width 0.254) (type solid))"}) {
    const std::vector<Point> grown = outline(stroke);
    // Round corners need extra points, so a result of just four would mean that the corners were
    // left square.
    ASSERT_GT(grown.size(), 4U) << stroke;
    Bounds box;
    for (const Point& point : grown) box.Include(point);
    // 0.127 mm beyond every side, rounded up a little and never down.
    EXPECT_GE(-box.min_x, 1127000) << stroke;
    EXPECT_LE(-box.min_x, 1128000) << stroke;
    EXPECT_GE(box.max_x, 2127000) << stroke;
    EXPECT_LE(box.max_x, 2128000) << stroke;
    EXPECT_GE(box.max_y, 1127000) << stroke;
    EXPECT_LE(box.max_y, 1128000) << stroke;
  }
  // Without a stroke the rectangle comes back with its own four corners and no rounding.
  EXPECT_EQ(outline("(width 0)").size(), 4U);
  // A slot that the stroke closes cannot be one polygon: the pad is left
  // without one (and refused) rather than drawn smaller than its copper.
  EXPECT_TRUE(Read("(footprint \"X\" (pad \"1\" smd custom (size 1 1) (primitives (gr_poly (pts (xy 0 0) (xy 3 0)"
                   " (xy 3 1) (xy 1.1 1) (xy 1.1 0.2) (xy 0.9 0.2) (xy 0.9 1) (xy 0 1)) (width 0.254) (fill yes)))))")
                  .pads.at(0)
                  .polygon.empty());
}

// The courtyard is a plain list of points in file order, not a joined outline. has_courtyard tells
// whether a courtyard shape was found, and courtyard_usable turns false when one of them could not
// be turned into points.
TEST(KicadFootprints, CourtyardIsAPointSetOfLinesRectsPolysAndCircles) {
  // Four lines with two ends each give 8 points, shared corners counted twice. The text on the
  // courtyard layer and the silkscreen line add nothing.
  const Footprint lines = Read(
      "(footprint \"X\""
      " (fp_line (start -1 -1) (end 1 -1) (layer \"F.CrtYd\")) (fp_line (start 1 -1) (end 1 1) (layer \"F.CrtYd\"))"
      " (fp_line (start 1 1) (end -1 1) (layer \"F.CrtYd\")) (fp_line (start -1 1) (end -1 -1) (layer \"F.CrtYd\"))"
      " (fp_text reference \"R1\" (at 0 0) (layer \"F.CrtYd\")) (fp_line (start 0 0) (end 9 9) (layer \"F.SilkS\")))");
  EXPECT_TRUE(lines.has_courtyard);
  EXPECT_TRUE(lines.courtyard_usable);
  EXPECT_EQ(lines.courtyard.size(), 8U);

  // Front and back courtyards go into the same list. The circle of radius 0.5 mm is stored as the
  // four corners of the square around it, and the point (0, 0) from the polygon is kept although
  // the rectangle already gave it.
  const Footprint shapes = Read(
      "(footprint \"X\" (fp_rect (start 0 0) (end 2 1) (layer \"B.CrtYd\"))"
      " (fp_circle (center 0 0) (end 0.5 0) (layer \"F.CrtYd\")) (fp_poly (pts (xy 0 0) (xy 1 1)) (layer \"F.CrtYd\")))");
  EXPECT_EQ(shapes.courtyard, (std::vector<Point>{{0, 0},
                                                   {2000000, 0},
                                                   {2000000, 1000000},
                                                   {0, 1000000},
                                                   {-500000, -500000},
                                                   {500000, -500000},
                                                   {500000, 500000},
                                                   {-500000, 500000},
                                                   {0, 0},
                                                   {1000000, 1000000}}));
  EXPECT_TRUE(shapes.courtyard_usable);

  // One arc makes the whole courtyard unusable, even though the line beside it can be read.
  const Footprint with_arc = Read(
      "(footprint \"X\" (fp_line (start 0 0) (end 1 0) (layer \"F.CrtYd\"))"
      " (fp_arc (start 0 0) (mid 1 1) (end 2 0) (layer \"F.CrtYd\")))");
  EXPECT_TRUE(with_arc.has_courtyard);
  EXPECT_FALSE(with_arc.courtyard_usable);

  // A rectangle without its end point still counts as a courtyard, but as an unusable one.
  const Footprint empty_rect = Read("(footprint \"X\" (fp_rect (start 0 0) (layer \"F.CrtYd\")))");
  EXPECT_TRUE(empty_rect.has_courtyard);
  EXPECT_FALSE(empty_rect.courtyard_usable);

  // Text alone makes no courtyard. courtyard_usable stays true here, so it says nothing unless
  // has_courtyard is checked as well.
  const Footprint none = Read("(footprint \"X\" (fp_text user \"x\" (layer \"F.CrtYd\")))");
  EXPECT_FALSE(none.has_courtyard);
  EXPECT_TRUE(none.courtyard_usable);
}

}  // namespace
}  // namespace router::kicad
