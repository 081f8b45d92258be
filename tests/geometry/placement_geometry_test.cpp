/*
 * Checks when two envelopes or bounds share area, how a footprint turns into an envelope, and
 * which findings a whole board produces. Small builders make the boards in nanometre coordinates.
 * A part's place in `board.footprints` is the number by which envelopes and findings name it, so
 * the order of the push_back calls is part of the expected results. Touching does not count as
 * overlap, which is why several cases sit one nanometre to either side of contact. Findings are
 * compared as ordered lists, so a missing, extra or reordered one fails.
 */
#include "geometry/placement_geometry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace router::placement {
namespace {

constexpr std::int64_t kMm = 1000000;

// The layer name is what makes a line part of the outline: the "no outline" case below changes
// nothing else and gets the missing-outline code.
Graphic EdgeLine(Point a, Point b) { return Graphic{GraphicKind::line, {a, b}, 100000, "Edge.Cuts", false, {}}; }

// A 50 mm square outline drawn as four lines, in no particular direction.
std::vector<Graphic> SquareOutline() {
  return {EdgeLine({0, 0}, {50 * kMm, 0}), EdgeLine({50 * kMm, 50 * kMm}, {50 * kMm, 0}),
          EdgeLine({50 * kMm, 50 * kMm}, {0, 50 * kMm}), EdgeLine({0, 0}, {0, 50 * kMm})};
}

Pad RectPad(Point position, Point size) {
  Pad pad;
  pad.number = "1";
  pad.type = "smd";
  pad.shape = "rect";
  pad.position = position;
  pad.size = size;
  pad.layers = {"F.Cu"};
  return pad;
}

// A part whose single pad is the square from `corner` with the given side.
Footprint SquarePart(Point corner, std::int64_t side, std::string layer = "F.Cu") {
  Footprint part;
  part.layer = std::move(layer);
  // The pad is centred on the part, so the part sits half a side in from the corner. Sides passed
  // here are even, which keeps the halving exact: corner 800 and side 400 give centre 1000 and a
  // pad from 800 to 1200.
  part.position = {corner.x + side / 2, corner.y + side / 2};
  part.pads.push_back(RectPad({0, 0}, {side, side}));
  return part;
}

Footprint CourtyardPart(Point position, std::vector<Point> courtyard, bool usable = true) {
  Footprint part;
  part.layer = "F.Cu";
  part.position = position;
  part.has_courtyard = true;
  part.courtyard_usable = usable;
  part.courtyard = std::move(courtyard);
  // The pad is there even when the courtyard is bad, so a test that gets no envelope shows that
  // pads do not stand in for a declared courtyard.
  part.pads.push_back(RectPad({0, 0}, {1000, 1000}));
  return part;
}

// Takes the points as they are and builds no hull, so callers list the corners in convex,
// counter-clockwise order.
FootprintEnvelope Envelope(std::vector<Point> points) {
  FootprintEnvelope envelope;
  // The bounds are gathered first because the next step moves the points away.
  for (const Point& p : points) envelope.bounds.Include(p);
  envelope.points = std::move(points);
  return envelope;
}

std::vector<std::string> Codes(const PlacementGeometryReport& report) {
  std::vector<std::string> codes;
  for (const PlacementGeometryIssue& issue : report.issues) codes.push_back(issue.code);
  return codes;
}

TEST(PlacementEnvelope, OverlapNeedsPositiveArea) {
  const auto square = [](std::int64_t x, std::int64_t y, std::int64_t side) {
    return Envelope({{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}});
  };
  // Far apart along a diagonal: the bounds overlap, only an edge normal of
  // the triangles separates them.
  const FootprintEnvelope lower = Envelope({{0, 0}, {100, 0}, {0, 100}});
  // Every point here has x + y of at least 101, while `lower` stops at 100, so a gap remains along
  // the diagonal although both bounds cover 1 to 100.
  const FootprintEnvelope upper = Envelope({{100, 1}, {100, 100}, {1, 100}});
  // The side from (99, 0) to (0, 99) lies on x + y = 99, one less than the hypotenuse of `lower`,
  // which leaves a thin strip of shared area.
  const FootprintEnvelope crossing = Envelope({{99, 0}, {100, 100}, {0, 99}});

  // Triangles across the whole 64-bit plane that share the hypotenuse
  // x + y = -1: the projections need more than 128 bits.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const FootprintEnvelope huge_lower = Envelope({{kMin, kMin}, {kMax, kMin}, {kMin, kMax}});
  const FootprintEnvelope huge_upper = Envelope({{kMin, kMax}, {kMax, kMin}, {kMax, kMax}});
  // The upper one with a corner pushed 9 nm past the hypotenuse.
  const FootprintEnvelope huge_upper_in = Envelope({{kMin, kMax}, {0, -10}, {kMax, kMin}, {kMax, kMax}});

  struct Case {
    const char* name;
    FootprintEnvelope a;
    FootprintEnvelope b;
    bool overlap;
  };
  // An envelope without area overlaps nothing, even when its two points span the square from side
  // to side. The square at (60, 60) starts at x + y = 120, past the triangle's 100, yet no
  // horizontal or vertical line separates the two.
  const Case cases[] = {
      {"shared edge", square(0, 0, 100), square(100, 0, 100), false},
      {"one nanometre in", square(0, 0, 100), square(99, 0, 100), true},
      {"shared corner", square(0, 0, 100), square(100, 100, 100), false},
      {"inside", square(0, 0, 100), square(10, 10, 5), true},
      {"bounds overlap, separated by a diagonal", lower, upper, false},
      {"triangles crossing", lower, crossing, true},
      {"square beyond the hypotenuse", lower, square(60, 60, 40), false},  // only the triangle's axes separate
      {"two points across a square", square(0, 0, 100), Envelope({{-10, 50}, {110, 50}}), false},
      {"empty", square(0, 0, 100), FootprintEnvelope{}, false},
      {"huge, sharing the hypotenuse", huge_lower, huge_upper, false},
      {"huge, one nanometre in", huge_lower, huge_upper_in, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnvelopesOverlapInterior(c.a, c.b), c.overlap) << c.name;
    // The separating direction may come from an edge of just one of the shapes, so the answer has
    // to hold whichever is passed first.
    EXPECT_EQ(EnvelopesOverlapInterior(c.b, c.a), c.overlap) << c.name << " (swapped)";
  }
}

TEST(PlacementEnvelope, BoundsTests) {
  const Bounds box{0, 0, 100, 100, true};
  struct Case {
    Bounds other;
    bool contains;  // box contains other
    bool overlaps;
  };
  // Containment accepts shared edges, overlap does not. The last box has coordinates well inside,
  // but its false flag makes both answers false.
  const Case cases[] = {
      {{0, 0, 100, 100, true}, true, true},   {{10, 10, 20, 20, true}, true, true},
      {{0, 0, 100, 101, true}, false, true},  {{100, 0, 200, 100, true}, false, false},  // shares an edge
      {{99, 0, 200, 100, true}, false, true}, {{10, 10, 20, 20, false}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoundsContain(box, c.other), c.contains) << c.other.min_x << " " << c.other.max_y;
    EXPECT_EQ(BoundsOverlapInterior(box, c.other), c.overlaps) << c.other.min_x << " " << c.other.max_y;
  }
  // Equal coordinates are not enough: bounds that never took in a point contain nothing, not even
  // each other.
  EXPECT_FALSE(BoundsContain(Bounds{}, Bounds{}));
}

TEST(PlacementEnvelope, BuiltFromCourtyardOrPadCorners) {
  Board board;
  // No courtyard: the pad corners, counter-clockwise from the smallest.
  board.footprints.push_back(SquarePart({800, 1900}, 400));
  // The part's centre is (1000, 2100). Moving the pad down by 100 and halving its height gives x
  // 800 to 1200 and y 1900 to 2100, the corners expected below.
  board.footprints.back().pads[0].size = {400, 200};
  board.footprints.back().pads[0].position = {0, -100};
  // A courtyard with an interior point and a collinear one, moved to the
  // part's position.
  board.footprints.push_back(CourtyardPart({10000, 0}, {{0, 0}, {50, 50}, {100, 0}, {100, 100}, {0, 100}, {50, 0}}));
  board.footprints.push_back(CourtyardPart({0, 0}, {{0, 0}, {100, 100}}));                      // too small
  board.footprints.push_back(CourtyardPart({0, 0}, {{0, 0}, {100, 0}, {0, 100}}, false));       // not usable
  board.footprints.push_back(CourtyardPart({0, 0}, {{0, 0}, {50, 50}, {100, 100}, {25, 25}}));  // collinear
  board.footprints.push_back(SquarePart({0, 0}, 0));                                            // zero-size pad
  board.footprints.push_back(Footprint{});                                                      // nothing at all

  const std::optional<FootprintEnvelope> pads = BuildFootprintEnvelope(board, 0);
  ASSERT_TRUE(pads);
  EXPECT_EQ(pads->footprint, 0u);
  EXPECT_EQ(pads->source, EnvelopeSource::pads);
  EXPECT_EQ(pads->description, "explicit courtyard absent; convex conservative envelope of transformed pad geometry");
  // The vectors are compared element by element, so the starting corner and the direction are
  // checked along with the shape.
  EXPECT_EQ(pads->points, (std::vector<Point>{{800, 1900}, {1200, 1900}, {1200, 2100}, {800, 2100}}));
  EXPECT_EQ(pads->bounds, (Bounds{800, 1900, 1200, 2100, true}));

  const std::optional<FootprintEnvelope> courtyard = BuildFootprintEnvelope(board, 1);
  ASSERT_TRUE(courtyard);
  EXPECT_EQ(courtyard->source, EnvelopeSource::courtyard);
  EXPECT_EQ(courtyard->description, "convex conservative envelope of admitted explicit courtyard geometry");
  // Six points become four: (50, 50) lies inside the hull and (50, 0) on its lower side. The
  // part's x of 10000 is added to the rest.
  EXPECT_EQ(courtyard->points, (std::vector<Point>{{10000, 0}, {10100, 0}, {10100, 100}, {10000, 100}}));

  // Parts 2 and 3 both have a usable pad, but once a courtyard is declared a bad one yields no
  // envelope instead of falling back to the pad.
  EXPECT_FALSE(BuildFootprintEnvelope(board, 2));
  EXPECT_FALSE(BuildFootprintEnvelope(board, 3));
  const std::optional<FootprintEnvelope> collinear = BuildFootprintEnvelope(board, 4);
  ASSERT_TRUE(collinear);
  // Four collinear points are admitted, unlike the two-point courtyard, and shrink to their two
  // ends. Callers can therefore receive an envelope with no area.
  EXPECT_EQ(collinear->points, (std::vector<Point>{{0, 0}, {100, 100}}));
  const std::optional<FootprintEnvelope> point = BuildFootprintEnvelope(board, 5);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->points, (std::vector<Point>{{0, 0}}));
  EXPECT_FALSE(BuildFootprintEnvelope(board, 6));
  // Index 7 is one past the last of the seven parts and gives an empty result.
  EXPECT_FALSE(BuildFootprintEnvelope(board, 7));
}

TEST(PlacementValidation, PartsInsideOnTwoLayersAreValid) {
  Board board;
  board.graphics = SquareOutline();
  board.footprints.push_back(SquarePart({10 * kMm, 10 * kMm}, 2 * kMm, "F.Cu"));
  board.footprints.push_back(SquarePart({10 * kMm, 10 * kMm}, 2 * kMm, "B.Cu"));  // stacked under it
  board.footprints.push_back(SquarePart({12 * kMm, 10 * kMm}, 2 * kMm, "F.Cu"));  // touching the first
  board.footprints.push_back(SquarePart({48 * kMm, 0}, 2 * kMm, "F.Cu"));         // touching the outline
  const PlacementGeometryReport report = ValidatePlacementBounds(board);
  EXPECT_TRUE(report.Valid()) << testing::PrintToString(Codes(report));
  // Guards against a board that looks valid only because parts were left without an envelope and
  // so were not compared.
  EXPECT_EQ(report.envelopes.size(), 4u);
}

TEST(PlacementValidation, EveryFindingIsReportedInOrder) {
  Board board;
  board.graphics = SquareOutline();
  board.footprints.push_back(SquarePart({10 * kMm, 10 * kMm}, 2 * kMm));               // 0
  board.footprints.push_back(CourtyardPart({0, 0}, {{0, 0}, {1, 1}, {2, 2}}, false));  // 1
  board.footprints.push_back(CourtyardPart({0, 0}, {{0, 0}, {100, 100}}));             // 2
  board.footprints.push_back(SquarePart({49 * kMm, 20 * kMm}, 2 * kMm));               // 3: crosses the edge
  board.footprints.push_back(SquarePart({11 * kMm, 11 * kMm}, 2 * kMm));               // 4: overlaps 0
  // The point lies well within the outline, yet the outside finding is expected: an envelope
  // without area does not count as contained.
  board.footprints.push_back(SquarePart({20 * kMm, 20 * kMm}, 0));                     // 5: one point
  board.footprints.push_back(SquarePart({11 * kMm, 11 * kMm}, 2 * kMm, "B.Cu"));       // 6: other layer
  const PlacementGeometryReport report = ValidatePlacementBounds(board);

  struct Expected {
    std::string code;
    std::vector<std::uint64_t> footprints;
  };
  // Findings come in stages, not part by part: envelope problems first, then containment, then
  // overlapping pairs with the lower index first. Parts 0 and 4 share the square from 11 mm to 12
  // mm; part 6 lies in the same place as 4 but on the other layer, so it adds nothing.
  const std::vector<Expected> expected = {
      {"PLACEMENT_COURTYARD_UNSUPPORTED", {1}},  {"PLACEMENT_ENVELOPE_MISSING", {2}},
      {"PLACEMENT_OUTSIDE_SIMPLE_OUTLINE", {3}}, {"PLACEMENT_OUTSIDE_SIMPLE_OUTLINE", {5}},
      {"PLACEMENT_ENVELOPE_OVERLAP", {0, 4}},
  };
  ASSERT_EQ(report.issues.size(), expected.size()) << testing::PrintToString(Codes(report));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(report.issues[i].code, expected[i].code) << i;
    EXPECT_EQ(report.issues[i].footprints, expected[i].footprints) << i;
  }
  std::vector<std::uint64_t> enveloped;
  for (const FootprintEnvelope& envelope : report.envelopes) enveloped.push_back(envelope.footprint);
  // Parts 1 and 2 have no envelope, so a position in `envelopes` is not a footprint index; the
  // `footprint` field has to be used.
  EXPECT_EQ(enveloped, (std::vector<std::uint64_t>{0, 3, 4, 5, 6}));
}

TEST(PlacementValidation, OutlineFailuresHaveTheirOwnCodesAndSkipContainment) {
  struct Case {
    const char* name;
    std::vector<Graphic> graphics;
    const char* code;
  };
  std::vector<Graphic> open = SquareOutline();
  // One nanometre is enough to open the outline: the bottom line now ends at x = 49999999 and the
  // right side still starts at 50000000.
  open[0].points[1].x -= 1;
  // The path closes, but its two diagonals cross at (25 mm, 25 mm), so it fails for its shape and
  // not for a gap.
  std::vector<Graphic> figure_eight = {EdgeLine({0, 0}, {50 * kMm, 50 * kMm}),
                                       EdgeLine({50 * kMm, 50 * kMm}, {50 * kMm, 0}),
                                       EdgeLine({50 * kMm, 0}, {0, 50 * kMm}), EdgeLine({0, 50 * kMm}, {0, 0})};
  std::vector<Graphic> unsupported = SquareOutline();
  // A line with a single point cannot be drawn. The square beside it is complete, so one bad
  // drawing spoils the whole outline.
  unsupported.push_back(Graphic{GraphicKind::line, {{1, 1}}, 100000, "Edge.Cuts", false, {}});
  std::vector<Graphic> other_layer = SquareOutline();
  for (Graphic& graphic : other_layer) graphic.layer = "F.SilkS";
  const Case cases[] = {
      {"no outline", other_layer, "PLACEMENT_OUTLINE_MISSING"},
      {"open", open, "PLACEMENT_OUTLINE_MULTIPLE_OR_OPEN"},
      {"figure eight", figure_eight, "PLACEMENT_OUTLINE_NOT_SIMPLE"},
      {"unsupported drawing", unsupported, "PLACEMENT_OUTLINE_UNSUPPORTED"},
  };
  for (const Case& c : cases) {
    Board board;
    board.graphics = c.graphics;
    board.footprints.push_back(SquarePart({100 * kMm, 0}, 2 * kMm));  // far outside: not tested
    board.footprints.push_back(SquarePart({101 * kMm, 0}, 2 * kMm));  // overlaps: still found
    const PlacementGeometryReport report = ValidatePlacementBounds(board);
    // Exactly two codes are expected: both parts lie far outside, so a containment check against a
    // failed outline would add more.
    EXPECT_EQ(Codes(report), (std::vector<std::string>{c.code, "PLACEMENT_ENVELOPE_OVERLAP"})) << c.name;
    ASSERT_FALSE(report.issues.empty());
    // An outline finding belongs to the board and names no part.
    EXPECT_TRUE(report.issues[0].footprints.empty()) << c.name;
    EXPECT_EQ(report.envelopes.size(), 2u) << c.name;
  }
}

TEST(PlacementValidation, ArcInTheOutlineKeepsPartsAwayFromEveryEdge) {
  // The square's left side bulges out as an arc; parts near the straight
  // right side must then keep the approximation margin of 10001 nm too.
  std::vector<Graphic> with_arc = SquareOutline();
  with_arc[3] = Graphic{GraphicKind::arc, {{0, 50 * kMm}, {-5 * kMm, 25 * kMm}, {0, 0}}, 100000, "Edge.Cuts", false, {}};
  struct Case {
    bool arc;
    std::int64_t gap_nm;  // from the part to the right edge
    bool inside;
  };
  const Case cases[] = {{false, 0, true}, {true, 10000, false}, {true, 10001, true}, {false, -1, false}};
  for (const Case& c : cases) {
    Board board;
    board.graphics = c.arc ? with_arc : SquareOutline();
    // The part's right side lands at 50 mm minus the gap, so a gap of 10001 puts it at 49989999. A
    // gap of -1 sticks out by one nanometre.
    board.footprints.push_back(SquarePart({48 * kMm - c.gap_nm, 20 * kMm}, 2 * kMm));
    const PlacementGeometryReport report = ValidatePlacementBounds(board);
    EXPECT_EQ(report.Valid(), c.inside) << c.arc << " " << c.gap_nm << " " << testing::PrintToString(Codes(report));
  }
}

TEST(PlacementValidation, OutlineBoundsFallBackToTheDrawnPoints) {
  Board board;
  board.graphics = SquareOutline();
  board.graphics.push_back(Graphic{GraphicKind::line, {{-7, -7}, {900, 900}}, 1, "F.SilkS", false, {}});
  // The silkscreen line reaches from -7 to 900 but lies on another layer, so it must not widen the
  // box.
  EXPECT_EQ(BoardOutlineBounds(board), (Bounds{0, 0, 50 * kMm, 50 * kMm, true}));

  // Open: an arc (its middle point included) and a line that do not meet.
  board.graphics = {EdgeLine({0, 0}, {10 * kMm, 0}),
                    Graphic{GraphicKind::arc, {{20 * kMm, 0}, {25 * kMm, -5 * kMm}, {30 * kMm, 0}}, 1, "Edge.Cuts", false, {}}};
  // The lowest y, -5 mm, comes from the arc's middle point alone; its two ends and the line all
  // lie at y = 0.
  EXPECT_EQ(BoardOutlineBounds(board), (Bounds{0, -5 * kMm, 30 * kMm, 0, true}));

  board.graphics.clear();
  EXPECT_FALSE(BoardOutlineBounds(board).valid);
}

}  // namespace
}  // namespace router::placement
