/*
 * Checks what a board works out from its pads, tracks, vias, arcs and zones: components, airwires,
 * pad outlines and bounds. Small builders make the parts, a test changes the copper by hand, and a
 * refresh call then brings the plain result fields up to date before they are compared. Earlier
 * tests hold the results against numbers worked out by hand; later ones compare a board that
 * carries results over from rebuild to rebuild with a copy that has had them dropped. Coordinates
 * are in nanometres and rotations in thousandths of a degree, so 90000 is a quarter turn.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"

namespace router {
namespace {

// Stands for a track or via that takes no part in connectivity, such as net 0 copper or a track on
// a layer the board lacks.
constexpr std::uint64_t kNone = Board::kNoComponent;
// One millimetre in nanometres, the unit of the coordinates and sizes below.
constexpr std::int64_t kMm = 1000000;

// The position is relative to the footprint, not to the board. Each pad gets the number "1", which
// the jumper case relies on, and nets above 0 get names such as N1, which zones and
// nets_without_airwires refer to. With the default 1 mm square, a pad centred at x = 0 has its
// edge at x = 500000.
Pad MakePad(Point position, std::int32_t net, std::vector<std::string> layers = {"F.Cu"},
            Point size = {kMm, kMm}) {
  Pad pad;
  pad.number = "1";
  pad.type = "smd";
  pad.shape = "rect";
  pad.position = position;
  pad.size = size;
  pad.layers = std::move(layers);
  pad.net = net;
  pad.net_name = net > 0 ? "N" + std::to_string(net) : "";
  return pad;
}

// Pads keep the offsets they were made with. With a pad at {0, 0} the part's position is also the
// pad's centre, which many cases below use to place pads directly.
Footprint Part(Point position, std::vector<Pad> pads) {
  Footprint footprint;
  footprint.layer = "F.Cu";
  footprint.position = position;
  footprint.pads = std::move(pads);
  return footprint;
}

// Direction matters to the expected numbers: the component of the end is put under that of the
// start, so swapping the two points can change the number a case must expect.
Track TrackOf(Point start, Point end, std::int32_t net, std::string layer = "F.Cu") {
  return Track{start, end, 250000, std::move(layer), net, net > 0 ? "N" + std::to_string(net) : ""};
}

// 600000 is the full diameter: in the bounds test a via at y = 4 mm reaches y = 4300000. The via
// spans both copper layers of TwoLayerBoard.
Via ViaAt(Point position, std::int32_t net) {
  return Via{position, 600000, 300000, {"F.Cu", "B.Cu"}, net, net > 0 ? "N" + std::to_string(net) : ""};
}

// The flag tells copper from other layers. Edge.Cuts carries false, which leaves two layers for
// connectivity.
Board TwoLayerBoard() {
  Board board;
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  return board;
}

// The net number is 1 whatever name is passed, so a case that passes another name, such as GND,
// shows that the name decides what the fill joins.
Zone ZoneOf(std::string net_name, std::vector<Point> fill, std::vector<std::string> layers,
            std::vector<std::string> fill_layers) {
  Zone zone;
  zone.net_name = std::move(net_name);
  zone.net = 1;
  zone.layers = std::move(layers);
  // Copied before the next line moves the points out of the parameter; in the other order the
  // outline would lose them.
  zone.outline = fill;
  zone.fills = {std::move(fill)};
  zone.fill_layers = std::move(fill_layers);
  // Read from the zone, since the parameter was moved from above.
  zone.label = zone.net_name;
  return zone;
}

// The corners run around the shape in order, and the first is not repeated at the end.
std::vector<Point> Rectangle(Point low, Point high) { return {low, {high.x, low.y}, high, {low.x, high.y}}; }

// Airwires become text so that a failed comparison prints readable lines. The order is kept, so
// the tests also fix the order in which airwires come out.
std::vector<std::string> Describe(const std::vector<Airwire>& airwires) {
  std::vector<std::string> lines;
  for (const Airwire& airwire : airwires) {
    lines.push_back(std::to_string(airwire.net) + " " + airwire.net_name + " (" + std::to_string(airwire.from.x) +
                    "," + std::to_string(airwire.from.y) + ")->(" + std::to_string(airwire.to.x) + "," +
                    std::to_string(airwire.to.y) + ")");
  }
  return lines;
}

using PadComponents = std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>;

// One board with the results a rebuild must give. The component numbers are exact, not just equal
// or different, so a change in how nodes are numbered or joined shows up here even where the
// connectivity stays the same.
struct Case {
  const char* name;
  Board board;
  std::vector<std::string> airwires;
  // One entry for each track in board order, with kNone for a track that is left out. Track arcs
  // have no entry.
  std::vector<std::uint64_t> track_components;
  std::vector<std::uint64_t> via_components;
  // Keyed by footprint index, then by the pad's index in that footprint. Pads of net 0 have no
  // entry.
  PadComponents pad_components;
};

// Two one-pad parts of net 1, 5 mm apart, and a track from the second pad's
// centre to the given end near the first pad.
Board TrackEndingAt(Point end) {
  Board board = TwoLayerBoard();
  board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1)}), Part({5 * kMm, 0}, {MakePad({0, 0}, 1)})};
  // Starting at the second pad makes its node 1 the root, so the cases where the track joins both
  // pads expect 1 and not 0.
  board.tracks = {TrackOf({5 * kMm, 0}, end, 1)};
  return board;
}

// A component is named by the node at its root, and nodes are counted per net: pads first in board
// order, one node for each copper layer, then new track ends, then new via points. A point already
// met on the same layer gives no new node. In the first case the track from node 3 to node 0 puts
// 0 under 3, so both pads report 3.
std::vector<Case> ConnectivityCases() {
  std::vector<Case> cases;
  {
    // Pads 0 to 3; a track from pad 3 to pad 0 hangs pad 0's node under pad
    // 3's, so the lowest root is pad 1's, and root 3 is first met at pad 0.
    Board board = TwoLayerBoard();
    board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1), MakePad({5 * kMm, 0}, 1), MakePad({10 * kMm, 0}, 1),
                                      MakePad({0, 5 * kMm}, 1)})};
    board.tracks = {TrackOf({0, 5 * kMm}, {0, 0}, 1)};
    cases.push_back({"three components: a star from the lowest component's first pad",
                     board,
                     {"1 N1 (5000000,0)->(10000000,0)", "1 N1 (5000000,0)->(0,0)"},
                     {3},
                     {},
                     {{{0, 0}, 3}, {{0, 1}, 1}, {{0, 2}, 2}, {{0, 3}, 3}}});
  }
  // The pad reaches to x = 500000, so an end at 480000 lies inside it although it misses the
  // centre.
  cases.push_back({"a track end 20000 nm inside a rect pad joins it",
                   TrackEndingAt({480000, 0}),
                   {},
                   {1},
                   {},
                   {{{0, 0}, 1}, {{1, 0}, 1}}});
  // Here the end is at exactly half the pad size. Touching the edge is not enough, so pad 0 stays
  // component 0 and an airwire is due.
  cases.push_back({"a track end on the pad's edge does not join it",
                   TrackEndingAt({500000, 0}),
                   {"1 N1 (0,0)->(5000000,0)"},
                   {1},
                   {},
                   {{{0, 0}, 0}, {{1, 0}, 1}}});
  {
    Board board = TrackEndingAt({500000, 0});
    // Nets are listed by name. Only the airwire goes: the pads still hold components 0 and 1, so
    // an empty airwire list does not prove that a net is connected.
    board.nets_without_airwires = {"N1"};
    cases.push_back({"a net without airwires keeps its components", board, {}, {1}, {}, {{{0, 0}, 0}, {{1, 0}, 1}}});
  }
  {
    // Starts from an empty board, because TwoLayerBoard would supply the copper layers this case
    // must do without.
    Board board;
    board.layers = {{44, "Edge.Cuts", false}};
    board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1, {"B.Cu"})}),
                        Part({5 * kMm, 0}, {MakePad({0, 0}, 1, {"B.Cu"})})};
    // The B.Cu track joins the pads. The In1.Cu track runs over the same points, but its layer is
    // not one of the two that are assumed, so it gets kNone.
    board.tracks = {TrackOf({0, 0}, {5 * kMm, 0}, 1, "B.Cu"), TrackOf({0, 0}, {5 * kMm, 0}, 1, "In1.Cu")};
    cases.push_back({"without copper layers the board has F.Cu and B.Cu",
                     board,
                     {},
                     {0, kNone},
                     {},
                     {{{0, 0}, 0}, {{1, 0}, 0}}});
  }
  {
    Board board = TwoLayerBoard();
    Pad hole = MakePad({0, 0}, 1, {"*.Cu"});
    hole.type = "thru_hole";
    board.footprints = {Part({0, 0}, {hole})};
    // The pad's two layers are nodes 0 and 1, and the first via falls on them. The net 0 via takes
    // no number, so the last via starts at 2.
    board.vias = {ViaAt({0, 0}, 1), ViaAt({2 * kMm, 2 * kMm}, 0), ViaAt({3 * kMm, 3 * kMm}, 1)};
    cases.push_back({"a via of net 0 keeps no component", board, {}, {}, {0, kNone, 2}, {{{0, 0}, 0}}});
  }
  {
    // The via sits in the middle of the F.Cu track, not at an end.
    Board board = TwoLayerBoard();
    board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1)}), Part({10 * kMm, 0}, {MakePad({0, 0}, 1, {"B.Cu"})})};
    board.tracks = {TrackOf({0, 0}, {6 * kMm, 0}, 1), TrackOf({3 * kMm, 0}, {10 * kMm, 0}, 1, "B.Cu")};
    // The track ends that miss the pads are nodes 2 and 3. The via finds node 3 on B.Cu and adds
    // node 4 on F.Cu, which becomes the root of everything it joins.
    board.vias = {ViaAt({3 * kMm, 0}, 1)};
    cases.push_back({"a via in the middle of a track joins it",
                     board,
                     {},
                     {4, 4},
                     {4},
                     {{{0, 0}, 4}, {{1, 0}, 4}}});
  }
  {
    // Twenty loose stubs put enough tracks on F.Cu that finding the tracks
    // under a node has to search, not scan.
    Board board = TwoLayerBoard();
    board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1)}),
                        Part({20 * kMm, 10 * kMm}, {MakePad({0, 0}, 1, {"B.Cu"})})};
    std::vector<std::uint64_t> track_components;
    for (std::int64_t i = 0; i < 20; ++i) {
      board.tracks.push_back(TrackOf({i * kMm, 5 * kMm}, {i * kMm, 6 * kMm}, 1));
      // The pads hold nodes 0 and 1, and each stub adds two more with its start as root: stub 0 is
      // component 2 and stub 19 is component 40.
      track_components.push_back(2 + 2 * static_cast<std::uint64_t>(i));
    }
    board.tracks.push_back(TrackOf({0, 0}, {20 * kMm, 0}, 1));
    board.tracks.push_back(TrackOf({12 * kMm, 0}, {20 * kMm, 10 * kMm}, 1, "B.Cu"));
    board.vias = {ViaAt({12 * kMm, 0}, 1)};
    // The stubs use nodes up to 41, the long track's far end is 42 and the B.Cu track's start is
    // 43, so the via's F.Cu point is 44 and names the whole group.
    track_components.insert(track_components.end(), {44, 44});
    cases.push_back({"a via in the middle of one of many tracks joins it",
                     board,
                     {},
                     track_components,
                     {44},
                     {{{0, 0}, 44}, {{1, 0}, 44}}});
  }
  {
    Board board = TrackEndingAt({480000, 0});
    // The track end at 480000 lies within the pad's area, just as in the case where it joins. The
    // hole takes nodes 0 and 1 for its two layers, which moves the second pad to node 2.
    board.footprints[0].pads[0].type = "np_thru_hole";
    board.footprints[0].pads[0].layers = {"*.Cu"};
    cases.push_back({"an unplated hole keeps its layers apart and joins no track end",
                     board,
                     {"1 N1 (0,0)->(5000000,0)"},
                     {2},
                     {},
                     {{{0, 0}, 0}, {{1, 0}, 2}}});
  }
  {
    Board board = TwoLayerBoard();
    Pad a = MakePad({0, 0}, 1);
    Pad b = MakePad({5 * kMm, 0}, 1);
    a.type = b.type = "thru_hole";
    board.footprints = {Part({0, 0}, {a, b})};
    // MakePad gave both pads the number 1. No copper runs between them, so this flag alone is what
    // joins them.
    board.footprints[0].duplicate_pad_numbers_are_jumpers = true;
    cases.push_back({"pads with one number in a jumpered part are one component",
                     board,
                     {},
                     {},
                     {},
                     {{{0, 0}, 0}, {{0, 1}, 0}}});
  }
  {
    Board board = TwoLayerBoard();
    // The small pad covers x from 200000 to 400000, inside the first pad's copper, which ends at
    // 500000. The third pad touches neither and stays node 2.
    board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1)}),
                        Part({300000, 0}, {MakePad({0, 0}, 1, {"F.Cu"}, {200000, 200000})}),
                        Part({5 * kMm, 0}, {MakePad({0, 0}, 1)})};
    cases.push_back({"pads that share copper are one component",
                     board,
                     {"1 N1 (0,0)->(5000000,0)"},
                     {},
                     {},
                     {{{0, 0}, 0}, {{1, 0}, 0}, {{2, 0}, 2}}});
  }
  {
    Board board = TwoLayerBoard();
    board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1)}), Part({2 * kMm, 0}, {MakePad({0, 0}, 1)})};
    // The arc ends on both pad centres. track_components goes by the index in board.tracks, which
    // holds no arcs, so it stays empty.
    board.track_arcs = {TrackArc{{0, 0}, {kMm, kMm}, {2 * kMm, 0}, 250000, "F.Cu", 1, "N1"}};
    cases.push_back({"an arc joins its ends and gets no entry", board, {}, {}, {}, {{{0, 0}, 0}, {{1, 0}, 0}}});
  }
  {
    Board board = TwoLayerBoard();
    board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1)}), Part({5 * kMm, 0}, {MakePad({0, 0}, 1)})};
    // The rectangle reaches 1 mm past both pad centres, so the fill alone connects them.
    board.zones = {ZoneOf("N1", Rectangle({-kMm, -kMm}, {6 * kMm, kMm}), {"F.Cu"}, {""})};
    cases.push_back({"a zone fill joins the pads of the net it names",
                     board,
                     {},
                     {},
                     {},
                     {{{0, 0}, 0}, {{1, 0}, 0}}});
  }
  {
    Board board = TwoLayerBoard();
    board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1)}), Part({5 * kMm, 0}, {MakePad({0, 0}, 1)})};
    // A loose track inside the fill and clear of both pads. It keeps its own node 2, which shows
    // that the fill picks up no track ends either.
    board.tracks = {TrackOf({kMm, 0}, {2 * kMm, 0}, 1)};
    board.zones = {ZoneOf("GND", Rectangle({-kMm, -kMm}, {6 * kMm, kMm}), {"F.Cu"}, {""})};
    cases.push_back({"a zone whose net name no pad carries joins nothing",
                     board,
                     {"1 N1 (0,0)->(5000000,0)"},
                     {2},
                     {},
                     {{{0, 0}, 0}, {{1, 0}, 1}}});
  }
  {
    // The fill's own layer (B.Cu) wins over the zone's layers (F.Cu): it
    // joins the via and the end of the B.Cu track that leads to pad 1.
    Board board = TwoLayerBoard();
    board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1)}), Part({8 * kMm, 0}, {MakePad({0, 0}, 1, {"B.Cu"})})};
    board.tracks = {TrackOf({0, 0}, {3 * kMm, 0}, 1), TrackOf({5 * kMm, 0}, {8 * kMm, 0}, 1, "B.Cu")};
    board.vias = {ViaAt({3 * kMm, 0}, 1)};
    // The fill runs from x = 2 mm to 6 mm, so it covers the via at 3 mm and the track start at 5
    // mm but neither pad. The path is pad 0, F.Cu track, via, fill, B.Cu track, pad 1.
    board.zones = {ZoneOf("N1", Rectangle({2 * kMm, -kMm}, {6 * kMm, kMm}), {"F.Cu"}, {"B.Cu"})};
    cases.push_back({"a zone fill joins vias and track ends on its fill layer",
                     board,
                     {},
                     {0, 0},
                     {0},
                     {{{0, 0}, 0}, {{1, 0}, 0}}});
  }
  {
    Board board = TwoLayerBoard();
    board.footprints = {Part({0, 0}, {MakePad({0, 0}, 0), MakePad({5 * kMm, 0}, 0)})};
    // The track runs from centre to centre, yet the pads get no entry at all and the track gets
    // kNone, as net 0 is not a net to connect.
    board.tracks = {TrackOf({0, 0}, {5 * kMm, 0}, 0)};
    cases.push_back({"copper of net 0 takes no part", board, {}, {kNone}, {}, {}});
  }
  {
    Board board = TwoLayerBoard();
    // Net 2 is met first on the board, so the order of discovery and the order of the numbers
    // differ. Both nets use components 0 and 1: a component number means something only together
    // with its net.
    board.footprints = {Part({0, 0}, {MakePad({0, 0}, 2), MakePad({0, 5 * kMm}, 1)}),
                        Part({5 * kMm, 0}, {MakePad({0, 0}, 2), MakePad({0, 5 * kMm}, 1)})};
    cases.push_back({"airwires come in ascending net number",
                     board,
                     {"1 N1 (0,5000000)->(5000000,5000000)", "2 N2 (0,0)->(5000000,0)"},
                     {},
                     {},
                     {{{0, 0}, 0}, {{0, 1}, 0}, {{1, 0}, 1}, {{1, 1}, 1}}});
  }
  return cases;
}

TEST(DerivedDataTest, ConnectivityAndAirwiresFollowTheCopper) {
  // Taken by non-const reference because the rebuild writes to the case's board. The checks are
  // not fatal, so a failing case is named and the loop goes on.
  for (Case& c : ConnectivityCases()) {
    c.board.RebuildDerivedData();
    EXPECT_EQ(Describe(c.board.airwires), c.airwires) << c.name;
    EXPECT_EQ(c.board.track_components, c.track_components) << c.name;
    EXPECT_EQ(c.board.via_components, c.via_components) << c.name;
    EXPECT_EQ(c.board.pad_components, c.pad_components) << c.name;
  }
}

TEST(DerivedDataTest, RebuildReplacesEverythingAfterACopperChange) {
  Board board = TwoLayerBoard();
  board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1)}), Part({5 * kMm, 0}, {MakePad({0, 0}, 1)})};
  board.tracks = {TrackOf({5 * kMm, 0}, {0, 0}, 1)};
  board.RebuildDerivedData();
  EXPECT_TRUE(board.airwires.empty());
  EXPECT_EQ(board.pad_components.at({0, 0}), board.pad_components.at({1, 0}));

  // Holds the first results, since the next rebuild overwrites the board's fields. A second run on
  // unchanged copper must add nothing, such as another set of outlines.
  const Board once = board;
  board.RebuildDerivedData();
  EXPECT_EQ(board.track_components, once.track_components);
  EXPECT_EQ(board.pad_components, once.pad_components);
  EXPECT_EQ(board.pad_outlines.size(), once.pad_outlines.size());
  EXPECT_EQ(board.bounds, once.bounds);

  // With its only track gone the net falls apart again: the airwire returns and the old track's
  // entry must not linger, while both pad outlines stay.
  board.tracks.clear();
  board.RebuildDerivedData();
  EXPECT_EQ(Describe(board.airwires), (std::vector<std::string>{"1 N1 (0,0)->(5000000,0)"}));
  EXPECT_TRUE(board.track_components.empty());
  EXPECT_EQ(board.pad_outlines.size(), 2u);
}

// Hundreds of nodes, met in a scattered order, with the same points on both
// layers: every end must find the node it shares with the track before it,
// and a point on one layer is not the same node as on the other.
TEST(DerivedDataTest, ManyNodesJoinByLayerAndPointOnly) {
  constexpr std::int64_t kLinks = 300;
  Board board = TwoLayerBoard();
  board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1, {"F.Cu", "B.Cu"})}),
                      Part({kLinks * kMm, 0}, {MakePad({0, 0}, 1, {"F.Cu", "B.Cu"})})};
  for (std::int64_t step = 0; step < kLinks; ++step) {
    // This works because 7 and 300 share no factor. A kLinks that is a multiple of 7 would repeat
    // some links and leave others out.
    const std::int64_t i = (step * 7) % kLinks;  // every link once, out of order
    const Point from{i * kMm, 0};
    const Point to{(i + 1) * kMm, 0};
    // F.Cu runs the whole way; B.Cu over the same points misses one link.
    board.tracks.push_back(TrackOf(from, to, 1, "F.Cu"));
    // The gap is link 150, from x = 150 mm to 151 mm. It leaves B.Cu links 0 to 149 on the left
    // and 151 to 299 on the right.
    if (i != kLinks / 2) board.tracks.push_back(TrackOf(from, to, 1, "B.Cu"));
  }
  board.RebuildDerivedData();
  EXPECT_TRUE(board.airwires.empty());
  std::map<std::pair<std::string, bool>, std::vector<std::uint64_t>> by_side;
  for (std::size_t t = 0; t < board.tracks.size(); ++t) {
    const Track& track = board.tracks[t];
    // The start point decides the side, so link 149, which ends at 150 mm, still counts as left
    // and the split falls exactly at the gap.
    by_side[{track.layer, track.start.x < (kLinks / 2) * kMm}].push_back(board.track_components[t]);
  }
  // kNone is ruled out so that a side left out of connectivity as a whole does not pass as joined.
  const auto one_component = [](const std::vector<std::uint64_t>& components) {
    return std::all_of(components.begin(), components.end(),
                       [&](std::uint64_t c) { return c == components.front() && c != kNone; });
  };
  for (const auto& [side, components] : by_side) EXPECT_TRUE(one_component(components)) << side.first;
  // The F.Cu chain holds both pads; each B.Cu half touches one pad's B.Cu
  // copper, which the pad joins to F.Cu.
  const auto first = [&](const char* layer, bool left) { return by_side[{layer, left}].front(); };
  EXPECT_EQ(first("F.Cu", false), first("F.Cu", true));
  EXPECT_EQ(first("B.Cu", true), first("F.Cu", true));
  EXPECT_EQ(first("B.Cu", false), first("F.Cu", true));

  // Without the pads' B.Cu copper the two B.Cu halves are loose copper of
  // their own, apart from each other and from F.Cu.
  for (Footprint& footprint : board.footprints) footprint.pads.front().layers = {"F.Cu"};
  board.RebuildDerivedData();
  // Later tracks overwrite earlier ones, so each side is represented by its last track only.
  std::map<std::pair<std::string, bool>, std::uint64_t> component;
  for (std::size_t t = 0; t < board.tracks.size(); ++t) {
    const Track& track = board.tracks[t];
    component[{track.layer, track.start.x < (kLinks / 2) * kMm}] = board.track_components[t];
  }
  const auto of = [&](const char* layer, bool left) { return component[{layer, left}]; };
  EXPECT_EQ(of("F.Cu", true), of("F.Cu", false));
  EXPECT_NE(of("B.Cu", true), of("B.Cu", false));
  EXPECT_NE(of("B.Cu", true), of("F.Cu", true));
  EXPECT_NE(of("B.Cu", false), of("F.Cu", true));
}

TEST(DerivedDataTest, EmptyBoardHasNoDerivedData) {
  Board board;
  // Leftovers that the rebuild must clear. Without them the test would also pass on a rebuild that
  // wrote nothing.
  board.airwires.push_back(Airwire{});
  board.bounds.Include({1, 1});
  board.RebuildDerivedData();
  EXPECT_TRUE(board.pad_outlines.empty());
  EXPECT_TRUE(board.airwires.empty());
  EXPECT_TRUE(board.pad_components.empty());
  EXPECT_TRUE(board.track_components.empty());
  EXPECT_TRUE(board.via_components.empty());
  EXPECT_EQ(board.bounds, Bounds{});
}

// Each side of the expected box comes from a different item. The arc's end gives the low x,
// -3000000 - 50000 = -3050000, and the via gives the high y, 4000000 + 300000 = 4300000. The track
// gives the low y and the pad the high x. The keepout, the zone and the F.SilkS line reach much
// further, so counting one of them would show at once.
TEST(DerivedDataTest, BoundsCoverOutlinePartsAndCopperOnly) {
  Board board = TwoLayerBoard();
  // The second Edge.Cuts graphic has no points, so the rebuild must cope with an outline item that
  // adds nothing.
  board.graphics = {Graphic{GraphicKind::rect, {{-kMm, -kMm}, {kMm, kMm}}, 100000, "Edge.Cuts", false, {}},
                    Graphic{GraphicKind::line, {}, 100000, "Edge.Cuts", false, {}},
                    Graphic{GraphicKind::line, {{50 * kMm, 50 * kMm}, {60 * kMm, 60 * kMm}}, 100000, "F.SilkS", false, {}}};
  // Turning the part moves the pad but does not turn its sides: the 400000 side still lies along
  // the board's x, so the pad reaches 3000000 + 200000 = 3200000.
  Footprint part = Part({2 * kMm, 0}, {MakePad({0, kMm}, 0, {"F.Cu"}, {400000, 200000})});
  part.rotation = 90000;  // the pad lands at (3 mm, 0)
  board.footprints = {part};
  // The odd width fixes the rounding: half of 250001 is taken as 125000, which puts the low y at
  // -3125000.
  board.tracks = {Track{{0, -3 * kMm}, {0, 0}, 250001, "F.Cu", 0, ""}};
  board.track_arcs = {TrackArc{{-kMm, 0}, {-2 * kMm, kMm}, {-3 * kMm, 0}, 100000, "B.Cu", 0, ""}};
  board.vias = {ViaAt({0, 4 * kMm}, 0)};
  Keepout keepout;
  keepout.layers = {"F.Cu"};
  keepout.outline = Rectangle({-90 * kMm, -90 * kMm}, {90 * kMm, 90 * kMm});
  board.keepouts = {keepout};
  board.zones = {ZoneOf("N1", Rectangle({-80 * kMm, -80 * kMm}, {80 * kMm, 80 * kMm}), {"F.Cu"}, {})};
  board.RebuildDerivedData();
  EXPECT_EQ(board.bounds, (Bounds{-3050000, -3125000, 3200000, 4300000, true}));
}

TEST(DerivedDataTest, PadOutlinesHoldEveryPadInBoardFrame) {
  Board board = TwoLayerBoard();
  Pad custom = MakePad({0, 0}, 0, {"F.Cu"}, {200000, 200000});
  custom.shape = "custom";
  custom.polygon = {{0, 0}, {kMm, 0}, {0, 500000}};
  Pad hole = MakePad({3 * kMm, 0}, 0, {"*.Cu"});
  hole.type = "np_thru_hole";
  Footprint part = Part({10 * kMm, 10 * kMm}, {custom, hole});
  // A quarter turn takes an offset (x, y) to (y, -x). The polygon point (1 mm, 0) becomes (0, -1
  // mm) from the part, which is (10 mm, 9 mm) on the board.
  part.rotation = 90000;
  board.footprints = {part};
  board.RebuildDerivedData();

  ASSERT_EQ(board.pad_outlines.size(), 2u);
  const Board::PadOutline& outline = board.pad_outlines[0];
  EXPECT_EQ(outline.footprint_position, (Point{10 * kMm, 10 * kMm}));
  EXPECT_EQ(outline.footprint_rotation, 90000);
  EXPECT_EQ(outline.pad_size, (Point{200000, 200000}));
  // Shows only that the outline stores what PadBoardCorners computes; the bounds below tie it to
  // actual numbers.
  EXPECT_EQ(outline.corners, board.PadBoardCorners(part, custom));
  EXPECT_EQ(outline.polygon, (std::vector<Point>{{10 * kMm, 10 * kMm}, {10 * kMm, 9 * kMm}, {10500000, 10 * kMm}}));
  // The bounds cover the pad's size box as well as its polygon: the box gives 9900000 and
  // 10100000, the polygon gives 9 mm and 10500000.
  EXPECT_EQ(outline.bounds, (Bounds{9900000, 9 * kMm, 10500000, 10100000, true}));
  EXPECT_TRUE(board.pad_outlines[1].polygon.empty());
  // This position stays in the footprint's frame, unlike the corners and the polygon, which are in
  // the board's.
  EXPECT_EQ(board.pad_outlines[1].pad_position, (Point{3 * kMm, 0}));
  EXPECT_TRUE(board.pad_outlines[1].bounds.valid);
}

// A rebuild keeps the outlines it already holds, so each one must still be
// what a board without them derives after pads move, turn, grow, appear and
// go, and the centres it reads from them must give the same connectivity.
TEST(DerivedDataTest, KeptOutlinesMatchAFreshRebuildAfterPadsChange) {
  Board board = TwoLayerBoard();
  Pad custom = MakePad({0, 0}, 1, {"F.Cu"}, {200000, 200000});
  custom.shape = "custom";
  custom.polygon = {{0, 0}, {kMm, 0}, {0, 500000}};
  Footprint turned = Part({4 * kMm, 0}, {MakePad({0, 0}, 1), MakePad({kMm, 0}, 2)});
  turned.rotation = 45000;
  board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1), custom}), turned, Part({8 * kMm, 0}, {MakePad({0, 0}, 2)})};
  board.tracks = {TrackOf({0, 0}, {4 * kMm, 0}, 1)};
  board.RebuildDerivedData();

  // The steps build on one another, as one board is carried through them all. Steps 4 and 6 remove
  // something that stands before other pads, so those pads move to lower indices and a kept
  // outline cannot be matched by its place alone.
  const auto change = [](Board& b, int step) {
    switch (step) {
      case 0: b.footprints[2].position = {9 * kMm, 2 * kMm}; break;
      case 1: b.footprints[1].rotation = 90000; break;
      case 2: b.footprints[0].pads[0].size = {3 * kMm, kMm}; break;
      case 3: b.footprints[1].pads[1].position = {0, kMm}; break;
      case 4: b.footprints[0].pads.erase(b.footprints[0].pads.begin()); break;
      case 5: b.footprints.push_back(Part({-3 * kMm, 0}, {MakePad({0, 0}, 1)})); break;
      default: b.footprints.erase(b.footprints.begin()); break;
    }
  };
  for (int step = 0; step < 7; ++step) {
    change(board, step);
    board.RebuildDerivedData();
    Board fresh = board;
    // The copy brought the kept outlines along. If they stayed, a stale one could appear on both
    // sides of the comparison and go unnoticed.
    fresh.pad_outlines.clear();
    fresh.RebuildDerivedData();
    // Fatal, because the loop reads both lists with the same index.
    ASSERT_EQ(board.pad_outlines.size(), fresh.pad_outlines.size()) << "step " << step;
    for (std::size_t i = 0; i < fresh.pad_outlines.size(); ++i) {
      const Board::PadOutline& kept = board.pad_outlines[i];
      const Board::PadOutline& want = fresh.pad_outlines[i];
      EXPECT_EQ(kept.centre, want.centre) << "step " << step << " pad " << i;
      EXPECT_EQ(kept.corners, want.corners) << "step " << step << " pad " << i;
      EXPECT_EQ(kept.polygon, want.polygon) << "step " << step << " pad " << i;
      EXPECT_EQ(kept.bounds, want.bounds) << "step " << step << " pad " << i;
    }
    EXPECT_EQ(board.bounds, fresh.bounds) << "step " << step;
    EXPECT_EQ(board.pad_components, fresh.pad_components) << "step " << step;
    EXPECT_EQ(Describe(board.airwires), Describe(fresh.airwires)) << "step " << step;
  }
}

// A working copy refreshed for its pads and copper only: its outlines and
// bounds are a full rebuild's, and it claims no connectivity rather than
// the components of the copper it was copied with.
TEST(DerivedDataTest, OutlinesOnlyRefreshGivesTheRebuildsOutlinesAndBoundsAndNoConnectivity) {
  Board board = TwoLayerBoard();
  board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1)}), Part({5 * kMm, 0}, {MakePad({0, 0}, 1)})};
  board.tracks = {TrackOf({5 * kMm, 0}, {0, 0}, 1)};
  board.RebuildDerivedData();

  Board copy = board;
  copy.tracks.push_back(TrackOf({0, 0}, {0, 9 * kMm}, 1));
  // The pad now begins at x = 5.5 mm, clear of the track that starts at 5 mm, so the components
  // copied from the board no longer hold.
  copy.footprints[1].position = {6 * kMm, 0};
  copy.RefreshOutlinesOnly();
  Board rebuilt = copy;
  rebuilt.pad_outlines.clear();
  rebuilt.RebuildDerivedData();

  ASSERT_EQ(copy.pad_outlines.size(), rebuilt.pad_outlines.size());
  for (std::size_t i = 0; i < copy.pad_outlines.size(); ++i) {
    EXPECT_EQ(copy.pad_outlines[i].centre, rebuilt.pad_outlines[i].centre) << "pad " << i;
    EXPECT_EQ(copy.pad_outlines[i].corners, rebuilt.pad_outlines[i].corners) << "pad " << i;
    EXPECT_EQ(copy.pad_outlines[i].bounds, rebuilt.pad_outlines[i].bounds) << "pad " << i;
  }
  EXPECT_EQ(copy.bounds, rebuilt.bounds);
  // Empty here means that airwires were not worked out, not that the nets are fully routed.
  EXPECT_TRUE(copy.airwires.empty());
  EXPECT_TRUE(copy.pad_components.empty());
  // The list still has one entry for each track, the added one included, so code that indexes it
  // by track stays within range.
  EXPECT_EQ(copy.track_components, std::vector<std::uint64_t>(2, Board::kNoComponent));
  EXPECT_TRUE(copy.via_components.empty());
}

// A rebuild takes a net's earlier results when its copper, the pads, the
// zones and the layers are as they were at some earlier rebuild: after every
// kind of change, to one net or to what all nets read, and after copper
// comes back as it was, the results must be a rebuild from nothing.
TEST(DerivedDataTest, RebuildAfterEachChangeMatchesOneFromNothing) {
  Board board = TwoLayerBoard();
  board.footprints = {Part({0, 0}, {MakePad({0, 0}, 1, {"F.Cu", "B.Cu"}), MakePad({0, 3 * kMm}, 2)}),
                      Part({6 * kMm, 0}, {MakePad({0, 0}, 1), MakePad({0, 3 * kMm}, 2), MakePad({0, 6 * kMm}, 3)}),
                      Part({12 * kMm, 0}, {MakePad({0, 0}, 1, {"B.Cu"}), MakePad({0, 6 * kMm}, 3)})};
  // Net 2's two tracks lie on either side of net 3's, so removing or moving a track shifts those
  // of other nets. track_components goes by position, so a net whose own copper is unchanged may
  // still need its results at new indices.
  board.tracks = {TrackOf({0, 0}, {6 * kMm, 0}, 1), TrackOf({0, 3 * kMm}, {3 * kMm, 3 * kMm}, 2),
                  TrackOf({6 * kMm, 6 * kMm}, {9 * kMm, 6 * kMm}, 3),
                  TrackOf({3 * kMm, 3 * kMm}, {6 * kMm, 3 * kMm}, 2)};
  board.vias = {ViaAt({9 * kMm, 0}, 1)};
  board.RebuildDerivedData();

  struct Change {
    const char* name;
    // A plain function pointer is enough, as the lambdas capture nothing and get the board as an
    // argument.
    void (*apply)(Board&);
  };
  // Applied in order to one board, so each entry starts from what the earlier ones left. The via
  // goes off, back and off again so that a rebuild meets copper it last saw two rebuilds before,
  // not just in the previous one.
  const std::vector<Change> changes = {
      {"nothing", [](Board&) {}},
      {"a track joins net 1 to its via", [](Board& b) { b.tracks.push_back(TrackOf({6 * kMm, 0}, {9 * kMm, 0}, 1)); }},
      {"net 2's first track goes, the others move up", [](Board& b) { b.tracks.erase(b.tracks.begin() + 1); }},
      {"net 3's track is laid after net 1's",
       [](Board& b) { std::rotate(b.tracks.begin() + 1, b.tracks.begin() + 2, b.tracks.end()); }},
      {"the via moves off its track", [](Board& b) { b.vias[0].position = {9 * kMm, kMm}; }},
      {"the via moves back, as two rebuilds ago", [](Board& b) { b.vias[0].position = {9 * kMm, 0}; }},
      {"and off again", [](Board& b) { b.vias[0].position = {9 * kMm, kMm}; }},
      {"a track only grows wider", [](Board& b) { b.tracks[0].width *= 2; }},
      {"a track moves to the back", [](Board& b) { b.tracks[0].layer = "B.Cu"; }},
      {"net 3 reaches its last pad",
       [](Board& b) { b.tracks.push_back(TrackOf({9 * kMm, 6 * kMm}, {12 * kMm, 6 * kMm}, 3)); }},
      {"a fill of net 1 covers the via and the back pad",
       [](Board& b) { b.zones = {ZoneOf("N1", Rectangle({8 * kMm, -kMm}, {13 * kMm, 2 * kMm}), {"B.Cu"}, {})}; }},
      {"net 2 loses its airwires", [](Board& b) { b.nets_without_airwires = {"N2"}; }},
      {"a pad changes net",
       [](Board& b) {
         // Pads carry the net as a number and as a name, so both change together. Net 3's newest
         // track now ends on a pad of net 2.
         b.footprints[2].pads[1].net = 2;
         b.footprints[2].pads[1].net_name = "N2";
       }},
      {"the back layer is renamed", [](Board& b) { b.layers[1].name = "In1.Cu"; }},
      {"net 1's copper goes", [](Board& b) {
         // The zone of net 1 stays, so the net loses its tracks and vias but keeps its fill and
         // its pads.
         std::erase_if(b.tracks, [](const Track& t) { return t.net == 1; });
         b.vias.clear();
       }}};
  for (const Change& change : changes) {
    change.apply(board);
    board.RebuildDerivedData();
    Board fresh = board;
    // Drops the results of earlier rebuilds from the copy only, so the copy works out each net
    // anew while the board goes on using what it has kept.
    fresh.derived_memo.reset();
    fresh.RebuildDerivedData();
    EXPECT_EQ(Describe(board.airwires), Describe(fresh.airwires)) << change.name;
    EXPECT_EQ(board.track_components, fresh.track_components) << change.name;
    EXPECT_EQ(board.via_components, fresh.via_components) << change.name;
    EXPECT_EQ(board.pad_components, fresh.pad_components) << change.name;
    EXPECT_EQ(board.bounds, fresh.bounds) << change.name;
  }
}

}  // namespace
}  // namespace router
