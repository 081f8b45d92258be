/*
 * Checks which footprints must stay put and how long a part's body is. FootprintLocks reads a
 * board together with PlacementRules and gives an entry per locked footprint, with its index and
 * the reasons found. The cases build small boards, add copper and look at whether a lock appears.
 * Others cover the step and reason names, with their fallbacks for values outside the enums.
 */
#include "routing/congestion/placement_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "congestion_boards.h"

namespace router::routing {
namespace {

using namespace congestion_boards;

TEST(PlacementRulesNames, UnknownValuesNameAsTheFallbackRow) {
  EXPECT_EQ(RotationStepName(RotationStep::Degrees45), "45");
  EXPECT_EQ(RotationStepName(RotationStep::AnyAngle), "any");
  // The cast gives a value with no enumerator. It takes the name of Degrees90, so a bad value
  // reads the same as that step.
  EXPECT_EQ(RotationStepName(static_cast<RotationStep>(7)), "90");
  EXPECT_EQ(LockReasonName(LockReason::Kicad), "kicad");
  EXPECT_EQ(LockReasonName(LockReason::DesignerCopper), "designer_copper");
  EXPECT_EQ(LockReasonName(static_cast<LockReason>(5)), "rules");
  EXPECT_EQ(RotationStepFromName("45"), RotationStep::Degrees45);
  EXPECT_EQ(RotationStepFromName("90"), RotationStep::Degrees90);
  EXPECT_EQ(RotationStepFromName("any"), RotationStep::AnyAngle);
  // Parsing is exact: another case, a leading space, an unlisted angle and empty text each give
  // nullopt, not the fallback that naming uses.
  for (const char* text : {"Any", " 90", "180", ""}) EXPECT_EQ(RotationStepFromName(text), std::nullopt) << text;
}

TEST(FootprintLocks, ReasonsComeInOrderEachOnce) {
  Board board = BoardWith({OnePadPart("U1", {10 * kMm, 10 * kMm}, 1), OnePadPart("U2", {20 * kMm, 10 * kMm}, 2),
                           OnePadPart("U3", {30 * kMm, 10 * kMm}, 3)});
  board.footprints[0].locked = true;
  board.tracks.push_back(fixtures::MakeTrack({10 * kMm, 10 * kMm}, {15 * kMm, 10 * kMm}, "F.Cu", 1));
  PlacementRules rules;
  // U1 is locked three ways: by its own flag, by the net 1 track that starts on its pad, and by
  // this list. U2 has none of these, so the second entry carries index 2, not 1.
  rules.locked_parts = {"U1", "U3"};
  const std::vector<FootprintLock> locks = FootprintLocks(board, rules);
  ASSERT_EQ(locks.size(), 2u);
  EXPECT_EQ(locks[0], (FootprintLock{0, {LockReason::Kicad, LockReason::DesignerCopper, LockReason::Rules}}));
  EXPECT_EQ(locks[1], (FootprintLock{2, {LockReason::Rules}}));
  EXPECT_TRUE(FootprintLocks(Board{}, rules).empty());
}

// Whether copper added to a board with one netted pad (net 1, 1 mm square
// on F.Cu at (10, 10) mm) locks its footprint.
struct CopperCase {
  const char* what;
  std::vector<std::string> pad_layers;
  std::int32_t pad_net;
  Track track;
  bool via = false;
  bool locks = false;
};

TEST(FootprintLocks, DesignerCopperOfThePadsNetOnItsLayerLocks) {
  const Point centre{10 * kMm, 10 * kMm};
  const Point away{20 * kMm, 10 * kMm};
  // The track starts 10 mm to the right of the pad, so what varies is where it ends, by default on
  // the pad centre.
  const auto track = [&](const char* layer, std::int32_t net, Point end = {10 * kMm, 10 * kMm}) {
    return fixtures::MakeTrack(away, end, layer, net);
  };
  // The pad covers 9.5 to 10.5 mm on both axes. An end at (10.3, 10.2) is inside, while x = 10.6
  // lies 0.1 mm past the edge.
  const CopperCase cases[] = {
      {"track ending on the centre", {"F.Cu"}, 1, track("F.Cu", 1), false, true},
      {"track ending inside the copper", {"F.Cu"}, 1, track("F.Cu", 1, {10300000, 10200000}), false, true},
      {"track ending outside it", {"F.Cu"}, 1, track("F.Cu", 1, {10600000, 10 * kMm}), false, false},
      {"track of another net", {"F.Cu"}, 1, track("F.Cu", 2), false, false},
      {"track on a layer the pad is not on", {"F.Cu"}, 1, track("B.Cu", 1), false, false},
      {"pad of no net", {"F.Cu"}, 0, track("F.Cu", 0), false, false},
      {"F&B.Cu pad, track on B.Cu", {"F&B.Cu"}, 1, track("B.Cu", 1), false, true},
      {"F&B.Cu pad, track on In1.Cu", {"F&B.Cu"}, 1, track("In1.Cu", 1), false, false},
      {"*.Cu pad, track on In1.Cu", {"*.Cu"}, 1, track("In1.Cu", 1), false, true},
      {"via in the copper, any layers", {"F.Cu"}, 1, track("F.Cu", 3), true, true},
  };
  for (const CopperCase& c : cases) {
    Board board = BoardWith({OnePadPart("U1", centre, c.pad_net)});
    board.footprints[0].pads[0].layers = c.pad_layers;
    board.tracks.push_back(c.track);
    if (c.via) {
      // The via is on the pad's net but on two layers the pad lacks. The track in that row is on
      // net 3, so the lock can come from the via alone.
      Via via = fixtures::MakeVia({10200000, 9800000}, 1);
      via.layers = {"In2.Cu", "In3.Cu"};
      board.vias.push_back(via);
    }
    const std::vector<FootprintLock> locks = FootprintLocks(board, {});
    EXPECT_EQ(!locks.empty(), c.locks) << c.what;
    if (!locks.empty()) {
      EXPECT_EQ(LockReasonName(locks[0].reasons[0]), "designer_copper") << c.what;
    }
  }
  // A pad without layers is on its footprint's side only.
  Board sided = BoardWith({OnePadPart("U1", centre, 1)});
  sided.footprints[0].pads[0].layers.clear();
  sided.tracks.push_back(track("B.Cu", 1));
  EXPECT_TRUE(FootprintLocks(sided, {}).empty());
  // The same B.Cu track locks the part once the part itself is on that side.
  sided.footprints[0].layer = "B.Cu";
  EXPECT_EQ(FootprintLocks(sided, {}).size(), 1u);
}

TEST(FootprintLocks, ZoneFillsAreTestedOnTheirOwnLayerElseOnTheZonesLayers) {
  // A 2 mm square around the pad centre, so the result turns on the layers alone.
  const std::vector<Point> fill = {{9 * kMm, 9 * kMm}, {11 * kMm, 9 * kMm}, {11 * kMm, 11 * kMm}, {9 * kMm, 11 * kMm}};
  struct Case {
    std::vector<std::string> zone_layers;
    std::vector<std::string> fill_layers;
    bool locks;
  };
  const Case cases[] = {
      {{"B.Cu", "F.Cu"}, {}, true},    // no own layer: any of the zone's
      {{"B.Cu", "F.Cu"}, {""}, true},  // an empty own layer counts as none
      {{"F.Cu"}, {"B.Cu"}, false},     // its own layer wins over the zone's
      {{"B.Cu"}, {}, false},
  };
  for (const Case& c : cases) {
    Board board = BoardWith({OnePadPart("U1", {10 * kMm, 10 * kMm}, 1)});
    Zone zone;
    zone.net = 1;
    zone.layers = c.zone_layers;
    zone.fills = {fill};
    zone.fill_layers = c.fill_layers;
    board.zones.push_back(zone);
    EXPECT_EQ(FootprintLocks(board, {}).size(), c.locks ? 1u : 0u) << c.zone_layers.size() << c.fill_layers.size();
  }
}

TEST(BodyLength, TheLargerSideOfTheCourtyardElseOfThePads) {
  Footprint part = OnePadPart("C1", {5 * kMm, 5 * kMm});
  const Board board = BoardWith({part});
  EXPECT_EQ(BodyLength(board, part), kMm);

  part.has_courtyard = true;
  part.courtyard = {{-kMm, -625000}, {kMm, -625000}, {kMm, 625000}, {-kMm, 625000}};
  part.rotation = 90000;
  // The courtyard is 2 by 1.25 mm, and the longer side counts however the part is turned. The
  // board's copy was taken before the courtyard was set, so the outline comes from the part passed
  // in.
  EXPECT_EQ(BodyLength(board, part), 2 * kMm);

  Footprint empty;
  EXPECT_EQ(BodyLength(board, empty), 0);
}

}  // namespace
}  // namespace router::routing
