#include "geometry/board_outline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geometry/triangulation.h"

namespace router::geometry {
namespace {

constexpr std::int64_t kChordErrorNm = 10000;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

Graphic Drawing(GraphicKind kind, std::vector<Point> points, std::string layer = "Edge.Cuts") {
  return Graphic{kind, std::move(points), 100000, std::move(layer), false, {}};
}

Graphic Line(Point a, Point b) { return Drawing(GraphicKind::line, {a, b}); }
Graphic Rect(Point a, Point b) { return Drawing(GraphicKind::rect, {a, b}); }
Graphic Arc(Point s, Point m, Point e) { return Drawing(GraphicKind::arc, {s, m, e}); }

Board BoardWith(std::vector<Graphic> graphics) {
  Board board;
  board.graphics = std::move(graphics);
  return board;
}

TEST(BoardOutlineTest, RefusalsCarryStatusAndMessageAndNoVertices) {
  const Graphic square = Rect({0, 0}, {1000, 1000});
  struct Case {
    const char* name;
    std::vector<Graphic> graphics;
    std::int64_t chord_error_nm;
    std::int32_t status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no graphics", {}, kChordErrorNm, 1, "no Edge.Cuts graphics"},
      {"other layers only",
       {Drawing(GraphicKind::rect, {{0, 0}, {10, 10}}, "F.SilkS"),
        Drawing(GraphicKind::line, {{0, 0}, {5, 5}}, "Edge.Cut")},
       kChordErrorNm,
       1,
       "no Edge.Cuts graphics"},
      {"chord error checked before anything", {}, 0, 3, "outline chord error must be positive"},
      {"negative chord error", {square}, -5, 3, "outline chord error must be positive"},
      {"line with equal ends", {square, Line({5, 5}, {5, 5})}, kChordErrorNm, 2, "unsupported Edge.Cuts graphic"},
      {"line with three points",
       {Drawing(GraphicKind::line, {{0, 0}, {1, 0}, {2, 0}})},
       kChordErrorNm,
       2,
       "unsupported Edge.Cuts graphic"},
      {"flat rect", {Rect({0, 0}, {0, 10})}, kChordErrorNm, 2, "unsupported Edge.Cuts graphic"},
      {"poly repeating its first point",
       {Drawing(GraphicKind::poly, {{0, 0}, {10, 0}, {10, 10}, {0, 0}})},
       kChordErrorNm,
       2,
       "unsupported Edge.Cuts graphic"},
      {"poly of two points",
       {Drawing(GraphicKind::poly, {{0, 0}, {10, 0}})},
       kChordErrorNm,
       2,
       "unsupported Edge.Cuts graphic"},
      {"unknown kind",
       {Drawing(static_cast<GraphicKind>(7), {{0, 0}, {10, 0}})},
       kChordErrorNm,
       2,
       "unsupported Edge.Cuts graphic"},
      {"collinear arc", {Arc({0, 0}, {5, 0}, {10, 0})}, kChordErrorNm, 3, "invalid circular arc"},
      {"arc radius below 1 nm", {Arc({0, 0}, {1, 1}, {1, 0})}, kChordErrorNm, 3, "invalid circular arc"},
      {"first failure wins",
       {Line({0, 0}, {0, 0}), Arc({0, 0}, {5, 0}, {10, 0})},
       kChordErrorNm,
       2,
       "unsupported Edge.Cuts graphic"},
      {"one nanometre gap",
       {Line({0, 0}, {100, 0}), Line({100, 0}, {100, 100}), Line({100, 100}, {0, 100}), Line({0, 100}, {0, 1})},
       kChordErrorNm,
       4,
       "outline endpoints do not form one unbranched loop: the walk stopped at (0, 0) mm; the nearest free end "
       "is (0, 0.000001) mm, 0.000001 mm away"},
      {"three ends at a corner",
       {square, Line({1000, 1000}, {2000, 3000})},
       kChordErrorNm,
       4,
       "outline endpoints do not form one unbranched loop: 3 drawn ends meet at (0.001, 0.001) mm"},
      {"two closed loops",
       {square, Rect({5000, 5000}, {6000, 6000})},
       kChordErrorNm,
       4,
       "more than one outline loop is present: 2 loops; the outer one spans (0, 0) mm to (0.001, 0.001) mm; a "
       "separate loop outside it spans (0.005, 0.005) mm to (0.006, 0.006) mm; a board of separate outlines is not "
       "routed"},
      {"figure eight",
       {Line({0, 0}, {100, 100}), Line({100, 100}, {100, 0}), Line({100, 0}, {0, 100}), Line({0, 100}, {0, 0})},
       kChordErrorNm,
       5,
       "outline approximation is self-intersecting or degenerate"},
      {"loop of two collinear edges",
       {Line({0, 0}, {100, 0}), Line({100, 0}, {0, 0})},
       kChordErrorNm,
       5,
       "outline approximation is self-intersecting or degenerate"},
      {"all vertices collinear",
       {Line({0, 0}, {100, 0}), Line({100, 0}, {200, 0}), Line({200, 0}, {0, 0})},
       kChordErrorNm,
       5,
       "outline approximation is self-intersecting or degenerate"},
  };
  for (const Case& c : cases) {
    const BoardOutline outline = BuildBoardOutline(BoardWith(c.graphics), c.chord_error_nm);
    EXPECT_EQ(outline.status, c.status) << c.name;
    EXPECT_EQ(outline.error, c.error) << c.name;
    EXPECT_TRUE(outline.points.empty()) << c.name;
    EXPECT_FALSE(outline.Valid()) << c.name;
  }
}

// A board with cut-outs is refused with what the drawing holds: how many
// loops, the outer one's extent, where each other loop lies; drawings left
// that close no loop are placed as a broken outline is.
TEST(BoardOutlineTest, SeveralLoopsAreCountedAndPlaced) {
  const Graphic outer = Rect({0, 0}, {60000000, 40000000});
  const Graphic slot = Rect({10000000, 10000000}, {20000000, 15000000});
  const Graphic window = Drawing(GraphicKind::poly, {{40000000, 20000000}, {50000000, 20000000}, {45000000, 30000000}});
  const Graphic stray = Rect({-20000000, 0}, {-10000000, 5000000});
  struct Case {
    const char* name;
    std::vector<Graphic> graphics;
    std::string error;
  };
  const std::string prefix = "more than one outline loop is present: ";
  const std::string spans = "the outer one spans (0, 0) mm to (60, 40) mm";
  const Case cases[] = {
      {"two cut-outs",
       {slot, outer, window},
       prefix + "3 loops; " + spans + "; a cut-out inside it spans (10, 10) mm to (20, 15) mm; a cut-out inside it "
                "spans (40, 20) mm to (50, 30) mm; outlines with cut-outs are not routed"},
      {"a stray loop left of the board and a cut-out",
       {outer, stray, slot},
       prefix + "3 loops; " + spans + "; a separate loop outside it spans (-20, 0) mm to (-10, 5) mm; a cut-out "
                "inside it spans (10, 10) mm to (20, 15) mm; outlines with cut-outs are not routed; a board of "
                "separate outlines is not routed"},
      {"a cut-out and a line that closes nothing",
       {outer, slot, Line({30000000, 30000000}, {35000000, 30000000})},
       prefix + "2 loops and drawings that close none; " + spans +
           "; a cut-out inside it spans (10, 10) mm to (20, 15) mm; the drawings left close no loop: the walk "
           "stopped at (30, 30) mm; the nearest free end is (35, 30) mm, 5 mm away; outlines with cut-outs are not "
           "routed"},
  };
  for (const Case& c : cases) {
    const BoardOutline outline = BuildBoardOutline(BoardWith(c.graphics), kChordErrorNm);
    EXPECT_EQ(outline.status, 4) << c.name;
    EXPECT_EQ(outline.error, c.error) << c.name;
    EXPECT_TRUE(outline.points.empty()) << c.name;
  }

  // Many cut-outs: the first ten are placed, the rest counted.
  std::vector<Graphic> holes = {outer};
  for (int i = 0; i < 12; ++i) {
    holes.push_back(Rect({1000000 + i * 4000000, 30000000}, {3000000 + i * 4000000, 32000000}));
  }
  const std::string many = BuildBoardOutline(BoardWith(holes), kChordErrorNm).error;
  EXPECT_TRUE(many.starts_with(prefix + "13 loops; " + spans)) << many;
  EXPECT_TRUE(many.ends_with("; and 2 more loops; outlines with cut-outs are not routed")) << many;
}

// Every gap of a drawing is named, its two ends and how far apart, nearest
// ends paired first; one gap alone keeps the walk's words only.
TEST(BoardOutlineTest, EveryGapIsNamed) {
  const BoardOutline three = BuildBoardOutline(
      BoardWith({Line({0, 0}, {10000000, 0}), Line({10000000, 300}, {10000000, 10000000}),
                 Line({10000000, 10000000}, {0, 10000700}), Line({0, 10000000}, {0, 500})}),
      kChordErrorNm);
  EXPECT_EQ(three.status, 4);
  EXPECT_EQ(three.error,
            "outline endpoints do not form one unbranched loop: the walk stopped at (0, 0) mm; the nearest free end "
            "is (0, 0.0005) mm, 0.0005 mm away; 3 gaps in all: (0, 0) mm to (0, 0.0005) mm, 0.0005 mm apart; (0, "
            "10) mm to (0, 10.0007) mm, 0.0007 mm apart; (10, 0) mm to (10, 0.0003) mm, 0.0003 mm apart");
}

TEST(BoardOutlineTest, WalkStartsAtSmallestEndTowardsSmallerFarEnd) {
  const std::vector<Point> expected = {{0, 0}, {0, 500}, {1000, 500}, {1000, 0}};

  const BoardOutline from_rect = BuildBoardOutline(BoardWith({Rect({1000, 500}, {0, 0})}), kChordErrorNm);
  ASSERT_TRUE(from_rect.Valid()) << from_rect.error;
  EXPECT_EQ(from_rect.points, expected);
  EXPECT_EQ(from_rect.approximation_margin_nm, 0);
  EXPECT_EQ(from_rect.error, "");

  // The same loop drawn as lines in a scrambled order and mixed directions,
  // and as a polygon running the other way round.
  const BoardOutline from_lines = BuildBoardOutline(BoardWith({Line({1000, 500}, {1000, 0}), Line({0, 0}, {1000, 0}),
                                                               Line({0, 500}, {1000, 500}), Line({0, 500}, {0, 0})}),
                                                    kChordErrorNm);
  EXPECT_EQ(from_lines.points, expected);
  const BoardOutline from_poly = BuildBoardOutline(
      BoardWith({Drawing(GraphicKind::poly, {{1000, 0}, {1000, 500}, {0, 500}, {0, 0}})}), kChordErrorNm);
  EXPECT_EQ(from_poly.points, expected);
}

TEST(BoardOutlineTest, SemicircleBecomesTwelveChordsWithMargin) {
  // Radius 1 mm about (1 mm, 0), closed by its diameter.
  const Board board = BoardWith({Arc({0, 0}, {1000000, 1000000}, {2000000, 0}), Line({2000000, 0}, {0, 0})});
  const BoardOutline outline = BuildBoardOutline(board, kChordErrorNm);
  ASSERT_TRUE(outline.Valid()) << outline.error;
  EXPECT_EQ(outline.approximation_margin_nm, 10001);
  ASSERT_EQ(outline.points.size(), 13u);  // 12 chords of the arc, then the diameter closes the loop
  EXPECT_EQ(outline.points.front(), (Point{0, 0}));
  // Both pieces at the start end at (2 mm, 0): the earlier drawing is walked.
  EXPECT_GT(outline.points[1].y, 0);
  EXPECT_EQ(outline.points[12], (Point{2000000, 0}));
  for (const Point p : outline.points) {
    const double distance = std::hypot(static_cast<double>(p.x - 1000000), static_cast<double>(p.y));
    EXPECT_NEAR(distance, 1000000.0, 1.0);
    EXPECT_GE(p.y, 0);
  }
}

TEST(BoardOutlineTest, ArcWithCoarseChordErrorAndArcLoop) {
  // Two half circles make a full circle outline; every chord point is on it.
  const Board board =
      BoardWith({Arc({-500000, 0}, {0, -500000}, {500000, 0}), Arc({500000, 0}, {0, 500000}, {-500000, 0})});
  const BoardOutline outline = BuildBoardOutline(board, kChordErrorNm);
  ASSERT_TRUE(outline.Valid()) << outline.error;
  EXPECT_EQ(outline.approximation_margin_nm, 10001);
  EXPECT_EQ(outline.points.size(), 16u);  // 8 chords per half at radius 0.5 mm
  for (const Point p : outline.points) {
    EXPECT_NEAR(std::hypot(static_cast<double>(p.x), static_cast<double>(p.y)), 500000.0, 1.0);
  }
  EXPECT_TRUE(PointInOrOnPolygon({0, 0}, outline.points));
  // A point of the arc between two chord ends lies outside: the chords cut it.
  EXPECT_FALSE(PointInOrOnPolygon({97545, 490393}, outline.points));
}

TEST(BoardOutlineTest, ExtremeCoordinatesStayExact) {
  const BoardOutline outline = BuildBoardOutline(BoardWith({Rect({kMin, kMin}, {kMax, kMax})}), kChordErrorNm);
  ASSERT_TRUE(outline.Valid()) << outline.error;
  EXPECT_EQ(outline.points, (std::vector<Point>{{kMin, kMin}, {kMin, kMax}, {kMax, kMax}, {kMax, kMin}}));
  EXPECT_TRUE(PointInOrOnPolygon({0, 0}, outline.points));
  EXPECT_TRUE(PointInOrOnPolygon({kMax, 0}, outline.points));
  EXPECT_TRUE(PolygonContainsPolygon(outline.points, {{-1, -1}, {1, -1}, {0, 1}}, 1000));

  // A crossing whose cross products exceed 128 signed bits.
  const BoardOutline crossing =
      BuildBoardOutline(BoardWith({Line({kMin, kMin}, {kMax, kMax}), Line({kMax, kMax}, {kMax, kMin}),
                                   Line({kMax, kMin}, {kMin, kMax}), Line({kMin, kMax}, {kMin, kMin})}),
                        kChordErrorNm);
  EXPECT_EQ(crossing.status, 5);

  // An arc whose chord points would fall outside the 64-bit range is refused,
  // not wrapped.
  const BoardOutline huge_arc = BuildBoardOutline(
      BoardWith({Arc({kMin + 1, 0}, {0, kMax}, {kMax, 0}), Line({kMax, 0}, {kMin + 1, 0})}), std::int64_t{1} << 62);
  EXPECT_EQ(huge_arc.status, 3);
  EXPECT_EQ(huge_arc.error, "invalid circular arc");
}

TEST(PolygonTest, PointInOrOnPolygon) {
  const std::vector<Point> square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  // A five-pointed star drawn in one stroke: its centre is wound twice, so
  // the non-zero rule counts it inside where even-odd would not.
  const std::vector<Point> star = {{0, 100}, {59, -81}, {-95, 31}, {95, 31}, {-59, -81}};
  struct Case {
    Point point;
    const std::vector<Point>* polygon;
    bool inside;
  };
  const std::vector<Point> empty;
  const Case cases[] = {
      {{0, 0}, &square, true}, {{10, 10}, &square, true}, {{10, 5}, &square, true},  {{5, 0}, &square, true},
      {{5, 5}, &square, true}, {{11, 5}, &square, false}, {{5, -1}, &square, false}, {{-1, 10}, &square, false},
      {{0, 0}, &empty, false}, {{0, 0}, &star, true},     {{0, 60}, &star, true},    {{0, -70}, &star, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointInOrOnPolygon(c.point, *c.polygon), c.inside) << c.point.x << "," << c.point.y;
  }
  // Orientation does not matter.
  EXPECT_TRUE(PointInOrOnPolygon({5, 5}, {{0, 10}, {10, 10}, {10, 0}, {0, 0}}));
}

TEST(PolygonTest, PointInOrOnAreaLeavesItsHolesOut) {
  // A frame: a 100 square with a 60 square hole, and a second, degenerate
  // hole that cuts nothing.
  const std::vector<Point> outline = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  const std::vector<std::vector<Point>> holes = {{{20, 20}, {80, 20}, {80, 80}, {20, 80}}, {{5, 5}, {6, 6}}};
  struct Case {
    Point point;
    bool inside;
  };
  const Case cases[] = {
      {{10, 50}, true},   // in the band
      {{50, 50}, false},  // in the hole
      {{20, 50}, true},   // on the hole's edge: on the area's edge
      {{80, 80}, true},   // on the hole's corner
      {{0, 0}, true},     // on the outline
      {{5, 5}, true},     // the degenerate hole holds no point
      {{101, 50}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PointInOrOnArea(c.point, outline, holes), c.inside) << c.point.x << "," << c.point.y;
  }
  EXPECT_TRUE(PointInOrOnArea({50, 50}, outline, {}));
  EXPECT_FALSE(PointInOrOnArea({50, 50}, {}, {}));
}

TEST(PolygonTest, PolygonContainsPolygonWithMargin) {
  const std::vector<Point> outer = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  // A U opening upwards: the notch is x 40..60 above y 50.
  const std::vector<Point> u_shape = {{0, 0}, {100, 0}, {100, 100}, {60, 100}, {60, 50}, {40, 50}, {40, 100}, {0, 100}};
  struct Case {
    const char* name;
    const std::vector<Point>* outer;
    std::vector<Point> inner;
    std::int64_t margin_nm;
    bool contained;
  };
  const Case cases[] = {
      {"shares an edge, no margin", &outer, {{0, 0}, {50, 0}, {50, 50}, {0, 50}}, 0, true},
      {"shares an edge, margin 1", &outer, {{0, 0}, {50, 0}, {50, 50}, {0, 50}}, 1, false},
      {"exactly the margin away", &outer, {{10, 10}, {90, 10}, {90, 90}, {10, 90}}, 10, true},
      {"one short of the margin", &outer, {{10, 10}, {90, 10}, {90, 90}, {10, 90}}, 11, false},
      {"a vertex outside", &outer, {{10, 10}, {101, 10}, {90, 90}}, 0, false},
      {"spans the notch with every vertex inside", &u_shape, {{10, 90}, {90, 90}, {90, 95}, {10, 95}}, 0, false},
      {"inside one arm of the notch", &u_shape, {{10, 60}, {40, 60}, {40, 95}, {10, 95}}, 0, true},
      {"negative margin", &outer, {{10, 10}, {90, 10}, {90, 90}}, -1, false},
      {"inner of two points", &outer, {{10, 10}, {90, 90}}, 0, false},
      {"far outside, no edge near", &outer, {{300, 300}, {310, 300}, {310, 310}}, 5, false},
      {"deep inside, no edge near", &outer, {{45, 45}, {55, 45}, {55, 55}}, 5, true},
      {"surrounds the outer polygon", &outer, {{-10, -10}, {110, -10}, {110, 110}, {-10, 110}}, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PolygonContainsPolygon(*c.outer, c.inner, c.margin_nm), c.contained) << c.name;
  }
  EXPECT_FALSE(PolygonContainsPolygon({{0, 0}, {100, 0}}, {{1, 1}, {2, 1}, {1, 2}}, 0));
  // A diagonal edge is measured by its true distance: the corner (15, 15)
  // lies 10/sqrt(2) from the outer diagonal through (0, 20) and (20, 0).
  const std::vector<Point> cut = {{20, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 20}};
  const std::vector<Point> inner = {{15, 15}, {50, 15}, {50, 50}, {15, 50}};
  EXPECT_TRUE(PolygonContainsPolygon(cut, inner, 7));
  EXPECT_FALSE(PolygonContainsPolygon(cut, inner, 8));
}

// The prefilter skips only edges that cannot matter, so it answers as the
// plain scan does on star-shaped outlines with small polygons anywhere near.
TEST(PolygonTest, PrefilteredContainmentMatchesThePlainScan) {
  std::mt19937_64 random(20261218);
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  std::uint64_t contained = 0;
  std::uint64_t decided_by_box = 0;
  for (int outline = 0; outline < 60; ++outline) {
    const int corners = static_cast<int>(uniform(3, 40));
    std::vector<Point> outer;
    for (int k = 0; k < corners; ++k) {
      const double angle = 2 * 3.141592653589793 * (k + 0.5 * static_cast<double>(uniform(0, 99)) / 100) / corners;
      const double radius = static_cast<double>(uniform(300, 1000));
      outer.push_back({std::llround(radius * std::cos(angle)), std::llround(radius * std::sin(angle))});
    }
    for (int query = 0; query < 200; ++query) {
      const Point at{uniform(-1100, 1100), uniform(-1100, 1100)};
      const std::int64_t size = uniform(1, 150);
      std::vector<Point> inner = {at, {at.x + size, at.y + uniform(-20, 20)}, {at.x + uniform(-20, 20), at.y + size}};
      if (uniform(0, 1) == 1) inner.push_back({at.x + size, at.y + size});
      std::swap(inner[2], inner.back());
      const std::int64_t margin = uniform(0, 3) == 0 ? 0 : uniform(1, 60);
      const bool expected = PolygonContainsPolygonByPlainScan(outer, inner, margin);
      contained += expected ? 1 : 0;
      ASSERT_EQ(PolygonContainsPolygon(outer, inner, margin), expected)
          << "outline " << outline << " query " << query << " margin " << margin;
      Bounds box;
      for (const Point& p : inner) box.Include(p);
      const std::optional<bool> quick = ContainmentAwayFromEdges(outer, box, margin);
      if (quick) {
        ++decided_by_box;
        ASSERT_EQ(*quick, expected) << "outline " << outline << " query " << query << " margin " << margin;
      }
    }
  }
  // Both answers occur often enough for the comparison to mean something.
  EXPECT_GT(contained, 1000u);
  EXPECT_LT(contained, 11000u);
  EXPECT_GT(decided_by_box, 1000u);
}

// The simple-polygon test, which pairs only edges whose boxes meet, answers
// as the test of every pair of edges that are not neighbours, on random polygons of few distinct coordinates, where
// edges often cross, touch and overlap.
TEST(PolygonTest, SimplePolygonTestAgreesWithTheTestOfEveryPair) {
  std::mt19937_64 random(20261220);
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  std::uint64_t simple = 0;
  for (int round = 0; round < 4000; ++round) {
    const auto n = static_cast<std::size_t>(uniform(3, 9));
    const std::int64_t span = uniform(2, 12);
    std::vector<Point> polygon;
    for (std::size_t k = 0; k < n; ++k) polygon.push_back({uniform(0, span), uniform(0, span)});
    bool expected = true;
    for (std::size_t i = 0; i < n && expected; ++i) expected = polygon[i] != polygon[(i + 1) % n];
    bool turns = false;
    for (std::size_t i = 0; i < n && !turns; ++i) {
      turns = Orientation(polygon[i], polygon[(i + 1) % n], polygon[(i + 2) % n]) != 0;
    }
    expected = expected && turns;
    for (std::size_t i = 0; i < n && expected; ++i) {
      for (std::size_t j = i + 2; j < (i == 0 ? n - 1 : n) && expected; ++j) {
        expected = !SegmentsIntersect(polygon[i], polygon[(i + 1) % n], polygon[j], polygon[(j + 1) % n]);
      }
    }
    simple += expected ? 1 : 0;
    ASSERT_EQ(IsSimplePolygon(polygon), expected) << "round " << round;
  }
  // Both answers occur often enough for the comparison to mean something.
  EXPECT_GT(simple, 300u);
  EXPECT_LT(simple, 3700u);
}

// The index answers what the plain functions answer, on points, boxes and
// polygons in, on, near and outside outlines of few and of many vertices.
TEST(PolygonTest, OutlineIndexAnswersAsThePlainFunctions) {
  std::mt19937_64 random(20261219);
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  std::uint64_t inside = 0;
  std::uint64_t on_edge = 0;
  std::uint64_t decided_by_box = 0;
  for (int outline = 0; outline < 40; ++outline) {
    const int corners = static_cast<int>(outline % 4 == 0 ? uniform(200, 600) : uniform(3, 40));
    std::vector<Point> outer;
    for (int k = 0; k < corners; ++k) {
      const double angle = 2 * 3.141592653589793 * (k + 0.5 * static_cast<double>(uniform(0, 99)) / 100) / corners;
      const double radius = static_cast<double>(uniform(3000, 10000));
      outer.push_back({std::llround(radius * std::cos(angle)), std::llround(radius * std::sin(angle))});
    }
    const OutlineIndex index(outer);
    ASSERT_EQ(index.Vertices(), outer.size());
    for (std::size_t k = 0; k < outer.size(); ++k) {
      // Vertices and the points between them lie on the outline.
      const Point a = outer[k];
      const Point b = outer[(k + 1) % outer.size()];
      for (const Point p : {a, Point{(a.x + b.x) / 2, (a.y + b.y) / 2}, Point{a.x + 1, a.y}, Point{a.x, a.y - 1}}) {
        const bool expected = PointInOrOnPolygon(p, outer);
        on_edge += p == a ? 1 : 0;
        ASSERT_EQ(index.PointInOrOn(p), expected) << "outline " << outline << " point " << p.x << "," << p.y;
      }
    }
    for (int query = 0; query < 300; ++query) {
      const Point at{uniform(-11000, 11000), uniform(-11000, 11000)};
      ASSERT_EQ(index.PointInOrOn(at), PointInOrOnPolygon(at, outer)) << "outline " << outline << " query " << query;
      const std::int64_t size = uniform(1, 1500);
      std::vector<Point> inner = {at, {at.x + size, at.y + uniform(-200, 200)}, {at.x + uniform(-200, 200), at.y + size}};
      if (uniform(0, 1) == 1) inner.push_back({at.x + size, at.y + size});
      std::swap(inner[2], inner.back());
      const std::int64_t margin = uniform(0, 3) == 0 ? 0 : uniform(1, 600);
      const bool expected = PolygonContainsPolygon(outer, inner, margin);
      inside += expected ? 1 : 0;
      ASSERT_EQ(index.ContainsPolygon(inner, margin), expected)
          << "outline " << outline << " query " << query << " margin " << margin;
      Bounds box;
      for (const Point& p : inner) box.Include(p);
      const std::optional<bool> quick = ContainmentAwayFromEdges(outer, box, margin);
      decided_by_box += quick ? 1 : 0;
      ASSERT_EQ(index.ContainmentAwayFromEdges(box, margin), quick)
          << "outline " << outline << " query " << query << " margin " << margin;
    }
    EXPECT_EQ(index.ContainmentAwayFromEdges(Bounds{}, 0), std::nullopt);
    EXPECT_EQ(index.ContainmentAwayFromEdges(Bounds{0, 0, 1, 1, true}, -1), std::nullopt);
  }
  EXPECT_GT(inside, 1000u);
  EXPECT_LT(inside, 11000u);
  EXPECT_GT(decided_by_box, 1000u);
  EXPECT_GT(on_edge, 1000u);
  // No polygon, no answer: the plain functions' edge cases.
  const OutlineIndex none(std::vector<Point>{{0, 0}, {10, 0}});
  EXPECT_FALSE(none.PointInOrOn({5, 1}));
  EXPECT_TRUE(none.PointInOrOn({5, 0}));
  EXPECT_EQ(none.ContainmentAwayFromEdges(Bounds{1, 1, 2, 2, true}, 0), std::nullopt);
  EXPECT_FALSE(none.ContainsPolygon({{1, 1}, {2, 1}, {2, 2}}, 0));
  EXPECT_FALSE(OutlineIndex{}.PointInOrOn({0, 0}));
}

// Board-like outlines (a rectangle, an L, a chamfered rectangle) whose
// inside is mostly cells with no edge: boxes deep inside are answered from
// the largest rectangle of such cells, boxes whose grown sides fall on,
// just inside or just outside a cell border are not, and every answer is
// the plain function's, saturating sides included.
TEST(PolygonTest, OutlineIndexInsideBoxAnswersAsThePlainFunction) {
  std::mt19937_64 random(20261221);
  const auto uniform = [&](std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random);
  };
  const std::int64_t w = 100'000'000;
  const std::int64_t h = 80'000'000;
  const std::vector<std::vector<Point>> outlines = {
      {{0, 0}, {w, 0}, {w, h}, {0, h}},
      {{0, 0}, {w, 0}, {w, h / 3}, {3 * w / 4, h / 3}, {3 * w / 4, h}, {0, h}},
      {{5'000'000, 0}, {w - 5'000'000, 0}, {w, 5'000'000}, {w, h}, {0, h}, {0, 5'000'000}},
  };
  unsigned shift = 0;
  while ((w >> shift) >= 128) ++shift;
  const std::int64_t cell = std::int64_t{1} << shift;
  std::uint64_t inside = 0;
  std::uint64_t well_inside = 0;
  for (const std::vector<Point>& outer : outlines) {
    const OutlineIndex index(outer);
    for (int query = 0; query < 20000; ++query) {
      // Sides on a cell border of x give the borders' cases; y is random.
      const std::int64_t margin = uniform(0, 2) == 0 ? 0 : uniform(1, 3 * cell);
      std::int64_t min_x = uniform(-1, w / cell + 1) * cell + uniform(-1, 1) + margin;
      std::int64_t max_x = min_x + uniform(0, 3) * cell - 2 * margin + uniform(-1, 1);
      if (max_x < min_x) std::swap(min_x, max_x);
      const std::int64_t min_y = uniform(-cell, h + cell);
      const Bounds box{min_x, min_y, max_x, min_y + uniform(0, 4 * cell), true};
      const std::optional<bool> expected = ContainmentAwayFromEdges(outer, box, margin);
      inside += expected.value_or(false) ? 1 : 0;
      ASSERT_EQ(index.ContainmentAwayFromEdges(box, margin), expected)
          << "box " << box.min_x << "," << box.min_y << " " << box.max_x << "," << box.max_y << " margin " << margin;
      // The inline first answer never says inside where the plain one does not.
      if (index.WellInside(box, margin)) {
        ++well_inside;
        ASSERT_EQ(expected, std::optional<bool>{true})
            << "box " << box.min_x << "," << box.min_y << " " << box.max_x << "," << box.max_y << " margin " << margin;
      }
    }
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t min = std::numeric_limits<std::int64_t>::min();
    for (const Bounds& box : {Bounds{w / 4, h / 4, w / 4 + 10, h / 4 + 10, true}, Bounds{min, min, max, max, true},
                              Bounds{w / 4, h / 4, max, h / 4, true}}) {
      for (const std::int64_t margin : {std::int64_t{0}, cell, max}) {
        ASSERT_EQ(index.ContainmentAwayFromEdges(box, margin), ContainmentAwayFromEdges(outer, box, margin))
            << box.min_x << " " << box.max_x << " margin " << margin;
        if (index.WellInside(box, margin)) {
          EXPECT_EQ(ContainmentAwayFromEdges(outer, box, margin), std::optional<bool>{true});
        }
      }
    }
  }
  EXPECT_GT(inside, 20000u);
  EXPECT_GT(well_inside, 10000u);
}

}  // namespace
}  // namespace router::geometry
