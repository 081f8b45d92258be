/*
 * Checks the building blocks of a route, then the functions that apply them to a board. Arcs,
 * layer indexes, angle names and segment lengths are tested as plain values, mostly at the edges
 * of their ranges. A stackup turns layer indexes into names, and LayPreview relies on it to write
 * numbered copper onto a board as named tracks, arcs and vias. EvaluateCopper goes the other way
 * and reduces a board to four figures that BetterThan can rank. The tests share no state, since
 * each builds its own values.
 */
#include "routing/model/routing_model.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "routing/model/board_evaluation.h"

namespace router::routing {
namespace {

// Returns the message rather than a flag, so one comparison checks both that the call threw and
// what it said. Another exception type is not caught here and fails the test through gtest.
std::string OutOfRangeText(auto&& call) {
  try {
    call();
  } catch (const std::out_of_range& error) {
    return error.what();
  }
  return "no exception";
}

TEST(RoutingLayer, IndexesAbove255AreRefusedWithTheirNumber) {
  EXPECT_EQ(MakeRoutingLayer(255), 255);
  EXPECT_EQ(OutOfRangeText([] { (void)MakeRoutingLayer(256); }), "routing layer index 256 exceeds 255");
  // Narrowed to eight bits, 300 would become 44, so the message has to be built from the number
  // before conversion.
  EXPECT_EQ(OutOfRangeText([] { (void)MakeRoutingLayer(300); }), "routing layer index 300 exceeds 255");
}

TEST(ConstructRouteArc, ChecksRunInOrderAndRadiusIsDecidedExactly) {
  constexpr std::int64_t kMax = 2147483647;
  struct Case {
    Point start, mid, end;
    std::int64_t width;
    RouteArcIssue expected;
  };
  // Several rows break more than one rule, and the expected issue shows which check wins. In the
  // coincident rows the points also lie on one line, yet coincidence is reported. The range is
  // symmetric: -2147483647 is accepted in the second row, and -2147483648 is refused in the third.
  const Case cases[] = {
      {{0, 0}, {1, 1}, {2, 0}, 1, RouteArcIssue::None},  // radius exactly 1 nm
      {{kMax, 0}, {0, kMax}, {-kMax, 0}, 10, RouteArcIssue::None},
      // Range is checked before the width.
      {{-kMax - 1, 0}, {1, 1}, {2, 0}, 0, RouteArcIssue::CoordinateOutOfRange},
      {{0, 0}, {1, 1}, {2, 0}, 0, RouteArcIssue::WidthNonPositive},
      {{0, 0}, {5, 5}, {5, 5}, 1, RouteArcIssue::PointsCoincident},
      {{0, 0}, {1, 1}, {0, 0}, 1, RouteArcIssue::PointsCoincident},
      {{0, 0}, {1, 1}, {2, 2}, 1, RouteArcIssue::PointsCollinear},
      {{0, 0}, {1, 0}, {0, 1}, 1, RouteArcIssue::RadiusBelowMinimum},  // ~0.707 nm
      // Nearly straight through three far-apart points: a huge circle.
      {{-kMax, 0}, {0, 1}, {kMax, 0}, 1, RouteArcIssue::RadiusAboveMaximum},
  };
  for (const Case& c : cases) {
    const auto result = ConstructRouteArc(c.start, c.mid, c.end, 3, c.width, 7);
    EXPECT_EQ(result.issue, c.expected) << RouteArcIssueCode(c.expected);
    EXPECT_EQ(result.Valid(), c.expected == RouteArcIssue::None);
    // The arguments come back in the result even when the arc is refused, so a filled arc is no
    // sign of success; callers have to look at the issue.
    EXPECT_EQ(result.arc, (RouteArc{c.start, c.mid, c.end, 3, c.width, 7}));
  }
}

TEST(ConstructRouteArc, RadiusLimitIsInclusive) {
  // A half circle of radius 2147483647 around the origin is accepted; one
  // nanometre more is not.
  constexpr std::int64_t kMax = 2147483647;
  EXPECT_TRUE(ConstructRouteArc({-kMax, 0}, {0, kMax}, {kMax, 0}, 0, 1, 0).Valid());
  // Lowering the middle point by one makes the radius (a² + m²) / 2m with a = 2147483647 and m = a
  // - 1, which is a + 1/(2m). The excess is about 2.3e-10 nm, far below the spacing of doubles at
  // that size, so a floating-point radius could not tell the two arcs apart.
  EXPECT_EQ(ConstructRouteArc({-kMax, 0}, {0, kMax - 1}, {kMax, 0}, 0, 1, 0).issue, RouteArcIssue::RadiusAboveMaximum);
}

TEST(RouteArcIssueCode, NamesEveryIssueAndUnknownValues) {
  EXPECT_EQ(RouteArcIssueCode(RouteArcIssue::None), "");
  EXPECT_EQ(RouteArcIssueCode(RouteArcIssue::PointsCollinear), "ARC_POINTS_COLLINEAR");
  EXPECT_EQ(RouteArcIssueCode(RouteArcIssue::RadiusAboveMaximum), "ARC_RADIUS_ABOVE_MAXIMUM");
  EXPECT_EQ(RouteArcIssueCode(static_cast<RouteArcIssue>(9)), "ARC_UNKNOWN_ISSUE");
}

TEST(AnglePolicy, NamesRoundTripAndOtherSpellingsAreRefused) {
  EXPECT_EQ(AnglePolicyFromName("any"), AnglePolicy::AnyAngle);
  EXPECT_EQ(AnglePolicyFromName("any-angle"), AnglePolicy::AnyAngle);
  for (AnglePolicy policy : {AnglePolicy::Orthogonal, AnglePolicy::Octilinear, AnglePolicy::AnyAngle}) {
    EXPECT_EQ(AnglePolicyFromName(AnglePolicyName(policy)), policy);
  }
  // Matching is exact: a capital, an underscore in place of the hyphen and the empty string all
  // fail.
  for (const char* name : {"Orthogonal", "any_angle", "", "octagonal"}) {
    EXPECT_FALSE(AnglePolicyFromName(name).has_value()) << name;
  }
  // An unlisted policy is given a real policy's name, so the name alone cannot reveal a bad value.
  EXPECT_EQ(AnglePolicyName(static_cast<AnglePolicy>(7)), "orthogonal");
}

TEST(SegmentLength, EuclideanAndOctilinearMeasures) {
  struct Case {
    Point a, b;
    std::int64_t euclidean, octilinear;
  };
  // Results are rounded to the nearest whole number: 1414213.56 becomes 1414214. The measures part
  // in two rows. For (3, 4) the octilinear figure is the axis sum, 3 + 4 = 7. For the diagonal of
  // 2000000, the root gives 2828427.12 and so 2828427, while the octilinear figure is 2828428,
  // twice that of the 1000000 diagonal. In the last row the distance is 2^63, one more than the
  // type holds, and INT64_MAX is returned.
  const Case cases[] = {
      {{0, 0}, {3, 4}, 5, 7},
      {{0, 0}, {0, 7}, 7, 7},
      {{0, 0}, {1, 1}, 1, 1},
      {{0, 0}, {1000000, 1000000}, 1414214, 1414214},
      {{5, 5}, {-1999995, -1999995}, 2828427, 2828428},
      // Differences beyond the signed range stay exact on the axes.
      {{INT64_MIN, 0}, {0, 0}, INT64_MAX, INT64_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RouteSegmentLengthNm(c.a, c.b), c.euclidean) << c.b.x;
    EXPECT_EQ(RouteSegmentOctilinearLengthNm(c.a, c.b), c.octilinear) << c.b.x;
  }
}

TEST(RoutingStackup, DefaultAndFittedFlags) {
  const RoutingStackup standard;
  EXPECT_EQ(standard.Count(), 2u);
  EXPECT_EQ(standard.Name(1), "B.Cu");
  EXPECT_EQ(standard.EnabledCount(), 2u);
  EXPECT_TRUE(standard.Valid());
  EXPECT_EQ(standard.Back(), 1);
  EXPECT_EQ(standard.Find("B.Cu"), RoutingLayer{1});
  EXPECT_FALSE(standard.Find("b.cu").has_value());
  EXPECT_EQ(standard.Name(5), "");
  EXPECT_EQ(LayerName(standard, 5), "");
  EXPECT_FALSE(standard.Enabled(5));

  // Flags pair with names by position. A layer without a flag counts as enabled, so B.Cu is on
  // here and the count is 2; a surplus flag, as in the last check below, is ignored.
  const RoutingStackup fitted({"F.Cu", "In1.Cu", "B.Cu"}, {true, false});
  EXPECT_TRUE(fitted.Enabled(2));
  EXPECT_EQ(fitted.EnabledCount(), 2u);
  EXPECT_TRUE(fitted.Valid());  // no layer needs to be enabled
  EXPECT_EQ(RoutingStackup({"F.Cu", "B.Cu"}, {false, false, true}).EnabledCount(), 0u);
}

TEST(RoutingStackup, ValidityAndLimits) {
  // A usable stackup needs at least two layers with distinct, non-empty names; the repeat is found
  // even when the two are not neighbours.
  EXPECT_FALSE(RoutingStackup({"F.Cu"}, {}).Valid());
  EXPECT_FALSE(RoutingStackup({"F.Cu", "F.Cu"}, {}).Valid());
  EXPECT_FALSE(RoutingStackup({"F.Cu", ""}, {}).Valid());
  EXPECT_FALSE(RoutingStackup({"F.Cu", "In1.Cu", "F.Cu"}, {}).Valid());

  const RoutingStackup empty({}, {});
  // Front and Back both answer 0 for an empty stackup, the same as a real first layer, so Valid
  // has to be asked first.
  EXPECT_EQ(empty.Front(), 0);
  EXPECT_EQ(empty.Back(), 0);
  EXPECT_FALSE(empty.Find("").has_value());
  EXPECT_FALSE(empty.Valid());

  std::vector<std::string> names;
  for (int i = 0; i < 257; ++i) names.push_back("L" + std::to_string(i));
  const RoutingStackup too_many(names, {});
  EXPECT_FALSE(too_many.Valid());
  // 257 names put the last one at index 256, which no routing layer can hold. Back and Find throw
  // there instead of returning a wrapped index or no match.
  EXPECT_EQ(OutOfRangeText([&] { (void)too_many.Back(); }), "routing layer index 256 exceeds 255");
  EXPECT_EQ(OutOfRangeText([&] { (void)too_many.Find("L256"); }), "routing layer index 256 exceeds 255");
  names.pop_back();
  EXPECT_TRUE(RoutingStackup(names, {}).Valid());
}

TEST(RoutingStackup, DerivedFromTheBoardsCopperLayers) {
  Board board;
  for (const char* name : {"F.Cu", "F.SilkS", "In1.Cu", "B.Cu", "Edge.Cuts"}) {
    const std::string text = name;
    // Each layer gets the same leading 0, so the order of the derived stackup can come only from
    // the position in this list.
    board.layers.push_back(Layer{0, text, text.size() > 2 && text.ends_with(".Cu")});
  }
  const RoutingStackup stackup = RoutingStackupForBoard(board);
  EXPECT_EQ(stackup.Names(), (std::vector<std::string>{"F.Cu", "In1.Cu", "B.Cu"}));
  EXPECT_EQ(stackup.EnabledCount(), 3u);
  EXPECT_FALSE(RoutingStackupMatchesBoard(RoutingStackup(), board));
  // The match compares names and not enabled flags: a stackup with In1.Cu switched off still fits
  // the board.
  EXPECT_TRUE(RoutingStackupMatchesBoard(RoutingStackup({"F.Cu", "In1.Cu", "B.Cu"}, {true, false, true}), board));
}

TEST(BoardEvaluation, OrdersByUnroutedThenValidityThenViasThenLength) {
  const BoardEvaluation base{2, true, 5, 1000};
  EXPECT_TRUE((BoardEvaluation{1, false, 9, 9999}).BetterThan(base));
  EXPECT_TRUE(base.BetterThan(BoardEvaluation{2, false, 0, 0}));  // validity beats vias and length
  EXPECT_TRUE((BoardEvaluation{2, true, 4, 9999}).BetterThan(base));
  EXPECT_TRUE((BoardEvaluation{2, true, 5, 999}).BetterThan(base));
  // The comparison is strict, so equal results do not replace one another.
  EXPECT_FALSE(base.BetterThan(base));
  EXPECT_TRUE(base.SameAs(BoardEvaluation{2, true, 5, 1000}));
  EXPECT_FALSE(base.SameAs(BoardEvaluation{2, false, 5, 1000}));
}

TEST(BoardEvaluation, EvaluatesCopperAsItStands) {
  Board board;
  const BoardEvaluation empty = EvaluateCopper(board);
  EXPECT_TRUE(empty.SameAs(BoardEvaluation{0, true, 0, 0}));

  board.tracks.push_back(Track{{0, 0}, {3, 4}, 1, "F.Cu", 1, "A"});
  board.tracks.push_back(Track{{0, 0}, {1, 1}, 1, "F.Cu", 1, "A"});                 // 1.414 adds up before truncation
  board.track_arcs.push_back(TrackArc{{0, 0}, {3, 4}, {6, 0}, 1, "F.Cu", 1, "A"});  // chords 5 + 5
  board.vias.resize(2);
  board.airwires.resize(3);
  const BoardEvaluation evaluation = EvaluateCopper(board);
  // The length is 5 + 1.414 + 10 = 16.414, cut to 16, with the arc measured along its two chords
  // rather than its curve. The three airwires count as unrouted but leave the validity true.
  EXPECT_TRUE(evaluation.SameAs(BoardEvaluation{3, true, 2, 16}));
}

// The one laying of a preview: tracks, arcs and vias through every stackup
// layer, appended after the board's own, names from the stackup (none past
// its end).
TEST(LayPreview, LaysEveryListInOrderWithViasThroughTheStackup) {
  Board board;
  board.tracks.push_back(Track{{5, 5}, {6, 6}, 1, "B.Cu", 2, "own"});
  RoutePreview copper;
  // Layer 7 lies past the end of the two-layer stackup, so this track is still laid, with an empty
  // layer name.
  copper.segments.push_back({{0, 0}, {1, 0}, 7, 100, 3});
  copper.segments.push_back({{1, 0}, {2, 0}, 1, 100, 3});
  copper.arcs.push_back({{0, 0}, {1, 1}, {2, 0}, 0, 120, 4});
  copper.vias.push_back(RouteVia{{2, 0}, 600, 300, 3, 0, 1});
  const RoutingStackup stackup({"F.Cu", "B.Cu"}, {});
  LayPreview(board, copper, stackup);
  ASSERT_EQ(board.tracks.size(), 3u);
  EXPECT_EQ(board.tracks[0].net_name, "own");
  EXPECT_EQ(board.tracks[1].layer, "");
  EXPECT_EQ(board.tracks[1].net, 3);
  EXPECT_EQ(board.tracks[2].layer, "B.Cu");
  EXPECT_EQ(board.tracks[2].net_name, "");
  ASSERT_EQ(board.track_arcs.size(), 1u);
  EXPECT_EQ(board.track_arcs[0].layer, "F.Cu");
  EXPECT_EQ(board.track_arcs[0].width, 120);
  ASSERT_EQ(board.vias.size(), 1u);
  EXPECT_EQ(board.vias[0].layers, (std::vector<std::string>{"F.Cu", "B.Cu"}));

  // A default via on an empty board still receives all the layer names of the stackup.
  Board bare;
  RoutePreview via_only;
  via_only.vias.push_back(RouteVia{});
  LayPreview(bare, via_only, RoutingStackup{});
  ASSERT_EQ(bare.vias.size(), 1u);
  EXPECT_EQ(bare.vias[0].layers, RoutingStackup{}.Names());
}

}  // namespace
}  // namespace router::routing
