#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "optimise_fixtures.h"
#include "routing/optimise/route_optimisation.h"
#include "routing/optimise/route_optimisation_internal.h"

namespace router::routing {
namespace {

using namespace optimise_fixtures;
using optimisation::NearestPlaceOnLine;
using optimisation::NetPieces;
using optimisation::PiecesWithout;

// The proposal of one key on a route taken as it stands, with the result
// that counted it.
struct RejoinProbe {
  RouteOptimisationResult result;
  optimisation::Refusable<optimisation::RelayProposal> proposal;
};

RejoinProbe ProbeRejoin(const Board& board, const RoutingConfig& config, const RoutePreview& route,
                        const optimisation::RelayKey& key) {
  RejoinProbe probe;
  const RoutingScope scope = AllNets(board);
  const RouteOptimisationPolicy policy;
  optimisation::OptimisationState state =
      optimisation::StartState(board, scope, config, policy, probe.result, OptimisationAdmission::Clean, route, {});
  probe.proposal = optimisation::ProposeRejoin(state, GeometryWithRoute(board, config, route), key);
  return probe;
}

TEST(Rejoins, TheNearestPointOfAStraightOrDiagonalLine) {
  struct Case {
    Point a;
    Point b;
    Point target;
    std::optional<Point> place;
  };
  for (const Case& c : std::vector<Case>{
           {{0, 0}, {1000, 1000}, {301, 0}, Point{151, 151}},
           {{1000, 1000}, {0, 0}, {301, 0}, Point{150, 150}},
           {{0, 0}, {1000, 1000}, {-500, -900}, Point{0, 0}},
           {{0, 0}, {0, 1000}, {300, 2000}, Point{0, 1000}},
           {{0, 0}, {1000, 0}, {300, 2000}, Point{300, 0}},
           {{0, 0}, {1000, 500}, {300, 0}, std::nullopt},
           {{7, 7}, {7, 7}, {0, 0}, std::nullopt},
       }) {
    EXPECT_EQ(NearestPlaceOnLine(c.a, c.b, c.target), c.place) << c.b.x << "," << c.b.y;
  }
}

TEST(Rejoins, PlacesOnADiagonalSegmentIncludeItsPointNearestTheVia) {
  const Board board = PadBoard(30, 20, {});
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  RoutePreview route;
  route.segments = {Seg({0, 0}, {1000, 1000}, 1)};
  NetPieces pieces = PiecesWithout(board, config, route, 1, {}, 99);
  const std::optional<std::uint64_t> piece = pieces.PieceAt(1, {0, 0});
  ASSERT_TRUE(piece);
  EXPECT_EQ(optimisation::PlacesOnPiece(board, config, route, 1, pieces, *piece, 1, {301, 0}, {}, 99),
            (std::vector<Point>{{151, 151}, {0, 0}, {1000, 1000}}));
}

TEST(Rejoins, PiecesJoinAtTheSmallestNodeThroughViasAndPadGroups) {
  NetPieces pieces;
  const std::uint64_t a = pieces.Node(0, {0, 0});
  const std::uint64_t b = pieces.Node(0, {1, 0});
  const std::uint64_t c = pieces.Node(0, {2, 0});
  EXPECT_EQ(pieces.Node(0, {1, 0}), b);
  pieces.Join(c, b);
  EXPECT_EQ(pieces.PieceAt(0, {2, 0}), b);
  pieces.Join(b, a);
  EXPECT_EQ(pieces.PieceAt(0, {2, 0}), a);
  EXPECT_FALSE(pieces.PieceAt(1, {2, 0}));

  // A blind route via joins every layer; jumpered pads of one part are one piece.
  Board board = PadBoard(30, 20, {});
  board.layers.insert(board.layers.begin() + 1, Layer{1, "In1.Cu", true});
  Footprint jumper =
      fixtures::Part("JP1", Mm(20, 10), {fixtures::ThroughPad("1", {0, 0}, 1), fixtures::ThroughPad("1", Mm(5, 0), 1)});
  jumper.duplicate_pad_numbers_are_jumpers = true;
  board.footprints.push_back(jumper);
  board.RebuildDerivedData();
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  RoutePreview route;
  route.vias = {RouteVia{Mm(5, 5), 800000, 400000, 1, 0, 1}};
  NetPieces net = PiecesWithout(board, config, route, 1, {}, 99);
  EXPECT_EQ(net.PieceAt(2, Mm(5, 5)), net.PieceAt(0, Mm(5, 5)));
  ASSERT_TRUE(net.PieceAt(0, Mm(20, 10)));
  EXPECT_EQ(net.PieceAt(0, Mm(25, 10)), net.PieceAt(0, Mm(20, 10)));
  // Without the via as removed, its position joins nothing.
  NetPieces without = PiecesWithout(board, config, route, 1, {}, 0);
  EXPECT_FALSE(without.PieceAt(0, Mm(5, 5)));
}

// Net 1: a via at (10, 10) joined on B.Cu to a pad at (10, 7), and a run on
// F.Cu leaving it to the right, which the cases end in different ways.
struct ViaWithRun {
  Board board = PadBoard(30, 20, {{1, Mm(10, 7)}});
  RoutePreview route;

  ViaWithRun() {
    route.segments = {Seg(Mm(10, 10), Mm(10, 7), 1), Seg(Mm(10, 10), Mm(20, 10), 0)};
    route.vias = {ThroughVia(Mm(10, 10))};
  }
  [[nodiscard]] std::string Refusal() const {
    const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
    return ProbeRejoin(board, config, route, {1, Mm(10, 10), 0}).proposal.refusal;
  }
};

TEST(Rejoins, TheFarCopperMustBeThereAndApartFromTheNearCopper) {
  // A run ending in nothing.
  EXPECT_EQ(ViaWithRun{}.Refusal(), "REJOIN_FAR_END_IDLE");

  // Ending inside a segment of the net: that segment's piece is the far one.
  ViaWithRun tee;
  tee.board = PadBoard(30, 20, {{1, Mm(10, 7)}, {1, Mm(20, 15)}});
  tee.route.segments.push_back(Seg(Mm(20, 5), Mm(20, 15), 0));
  const std::string apart = tee.Refusal();
  EXPECT_NE(apart, "REJOIN_FAR_END_IDLE");
  EXPECT_NE(apart, "REJOIN_STILL_JOINED");

  // The same far copper joined to the near pad another way: a loop.
  ViaWithRun loop = tee;
  loop.route.segments.push_back(Seg(Mm(10, 7), Mm(20, 7), 0));
  EXPECT_EQ(loop.Refusal(), "REJOIN_STILL_JOINED");
}

TEST(Rejoins, NoMoreThanEightPlacesAreSearchedForOneKey) {
  // The far piece is a pad at (10.5, 13) with a B.Cu segment on to
  // (12.5, 13) and seven vias along it: nine places, none of them reachable
  // from (10, 10) in a direction the orthogonal policy allows.
  const Board board = PadBoard(30, 20, {{1, Mm(10, 7)}, {1, Mm(10.5, 13)}});
  const RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  RoutePreview route;
  route.segments = {Seg(Mm(10, 10), Mm(10, 7), 1), Seg(Mm(10, 10), Mm(9, 10), 0), Seg(Mm(9, 10), Mm(9, 13), 0),
                    Seg(Mm(9, 13), Mm(10.5, 13), 0), Seg(Mm(10.5, 13), Mm(12.5, 13), 1)};
  route.vias = {ThroughVia(Mm(10, 10))};
  for (std::int64_t i = 1; i <= 7; ++i) route.vias.push_back(ThroughVia({10'500'000 + i * 250'000, 13'000'000}));
  const RejoinProbe probe = ProbeRejoin(board, config, route, {1, Mm(10, 10), 0});
  EXPECT_EQ(probe.proposal.refusal, "REJOIN_NO_PATH_NO_LONGER");
  EXPECT_EQ(probe.result.rejoin_searches, optimisation::kRejoinSearchesPerKey);
  EXPECT_EQ(probe.result.rejoins_proposed, 1u);
}

// A via at (10, 10) joined on B.Cu to a pad at (10, 7) and by a 5 mm run on
// F.Cu to a pad at (10, 13), which B.Cu joins on to a pad at (13, 10): the
// far pads are both 3 mm from the via.
struct TwoPlacesInReach {
  Board board = PadBoard(30, 20, {{1, Mm(10, 7)}, {1, Mm(10, 13)}, {1, Mm(13, 10)}});
  RoutingConfig config = fixtures::ConfigFor(board, AnglePolicy::Orthogonal);
  RoutePreview route;

  TwoPlacesInReach() {
    route.segments = {Seg(Mm(10, 10), Mm(10, 7), 1), Seg(Mm(10, 10), Mm(9, 10), 0),  Seg(Mm(9, 10), Mm(9, 13), 0),
                      Seg(Mm(9, 13), Mm(10, 13), 0), Seg(Mm(10, 13), Mm(13, 13), 1), Seg(Mm(13, 13), Mm(13, 10), 1)};
    route.vias = {ThroughVia(Mm(10, 10))};
  }
  [[nodiscard]] RouteOptimisationResult Rejoin(std::uint64_t budget) const {
    RouteOptimisationPolicy policy = NothingEnabled();
    policy.rejoins = true;
    policy.maximum_rejoin_searches = budget;
    return OptimiseRoute(board, AllNets(board), config, route, policy);
  }
};

TEST(Rejoins, ARunIsReplacedByTheShortestPathToTheFarCopper) {
  const TwoPlacesInReach fixture;
  const RouteOptimisationResult result = fixture.Rejoin(32768);
  ASSERT_TRUE(result.input_findings.empty()) << result.input_findings[0].code;
  EXPECT_EQ(result.rejoins_applied, 1u);
  ASSERT_EQ(result.rejoins_kept.size(), 1u);
  EXPECT_EQ(result.rejoins_kept[0], (ViaLengthMove{1, Mm(10, 10), 0, 1, 1, -2'000'000}));
  EXPECT_EQ(result.vias_removed, 1u);
  EXPECT_TRUE(result.route.vias.empty());
  EXPECT_TRUE(result.after_findings.empty());
}

TEST(Rejoins, TheBudgetRefusesAKeyEvenAfterItFoundAPath) {
  const TwoPlacesInReach fixture;
  // The first search finds the path to (10, 13); the second place is as near,
  // and the budget is spent: the key is refused, path and all.
  const RouteOptimisationResult spent = fixture.Rejoin(1);
  EXPECT_EQ(spent.rejoin_searches, 1u);
  EXPECT_EQ(spent.rejoin_refusals, (RefusalTally{{"REJOIN_SEARCH_BUDGET", 1}}));
  EXPECT_TRUE(spent.stopped_by_limit);
  EXPECT_EQ(spent.rejoins_applied, 0u);
  EXPECT_TRUE(spent.route == fixture.route);

  // One more search: the first key is proposed, the second meets the budget,
  // and the candidate gathered before it is still offered and kept.
  const RouteOptimisationResult offered = fixture.Rejoin(2);
  EXPECT_EQ(offered.rejoin_refusals, (RefusalTally{{"REJOIN_SEARCH_BUDGET", 1}}));
  EXPECT_EQ(offered.rejoins_applied, 1u);
  EXPECT_TRUE(offered.stopped_by_limit);
}

}  // namespace
}  // namespace router::routing
