/*
 * Checks the board's value types from the bottom up: boxes and 64-bit sums that clamp instead of
 * overflowing, the copper count and unit conversion, then copying, moving and pad numbering of
 * whole boards. The derived fields, such as components, outlines and bounds, are filled by
 * RebuildDerivedData from the plain lists, so a test edits the lists first and rebuilds before it
 * reads them. The copy and move tests start from the same small routed board.
 */
#include "core/board_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace router {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(BoundsTest, IncludeGrowsAndSaturates) {
  struct Step {
    Point point;
    // None and 0 take different overloads of Include, yet both must leave the box at the point
    // alone.
    std::optional<std::int64_t> half_size;  // none: the one-point form
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    Bounds expected;
  };
  // Expected boxes read min x, min y, max x, max y, valid. In the top case 9223372036854775800
  // lies 7 below kMax, so adding 100 clamps to kMax while subtracting 100 gives
  // 9223372036854775700 exactly; each side clamps by itself. The smallest half-size has the
  // absolute value 2^63, which does not fit in 64 bits: the low side is exactly kMin and the high
  // side clamps to kMax.
  const std::vector<Case> cases = {
      {"first point sets the box", {{{5, -3}, {}}}, {5, -3, 5, -3, true}},
      {"second point grows it", {{{5, -3}, {}}, {{-2, 7}, {}}}, {-2, -3, 5, 7, true}},
      {"half-size 0 is the point alone", {{{10, 10}, 0}}, {10, 10, 10, 10, true}},
      {"negative half-size grows like its absolute value", {{{0, 0}, -4}}, {-4, -4, 4, 4, true}},
      {"positive half-size", {{{0, 0}, 4}}, {-4, -4, 4, 4, true}},
      {"saturates at the top", {{{9223372036854775800, 0}, 100}}, {9223372036854775700, -100, kMax, 100, true}},
      {"saturates at the bottom", {{{-9223372036854775800, 0}, 100}}, {kMin, -100, -9223372036854775700, 100, true}},
      {"smallest half-size", {{{0, 0}, kMin}}, {kMin, kMin, kMax, kMax, true}},
      {"point form after square form", {{{0, 0}, 1}, {{5, 0}, {}}}, {-1, -1, 5, 1, true}},
  };
  for (const Case& c : cases) {
    Bounds bounds;
    for (const Step& step : c.steps) {
      if (step.half_size) {
        bounds.Include(step.point, *step.half_size);
      } else {
        bounds.Include(step.point);
      }
    }
    EXPECT_EQ(bounds, c.expected) << c.name;
  }
  // The valid flag tells an empty box from one at the origin. If the zeros counted as a point, the
  // first case above would give {0, -3, 5, 0} instead of {5, -3, 5, -3}.
  EXPECT_EQ(Bounds{}, (Bounds{0, 0, 0, 0, false}));
}

// The reference result is computed in 128 bits, where no pair can overflow, and clamped
// afterwards. The pair 0 and kMin matters for the difference: 0 - kMin is 2^63 and must clamp to
// kMax, while negating kMin first would overflow.
TEST(SaturatingTest, SumsAndDifferencesClampLikeTheWideResult) {
  const std::int64_t values[] = {kMin, kMin + 1, -5, -1, 0, 1, 7, kMax - 1, kMax};
  for (const std::int64_t a : values) {
    for (const std::int64_t b : values) {
      EXPECT_EQ(SaturatingAdd(a, b), ClampToInt64(Int128{a} + b)) << a << " + " << b;
      EXPECT_EQ(SaturatingSub(a, b), ClampToInt64(Int128{a} - b)) << a << " - " << b;
    }
  }
}

TEST(BoardTest, CopperLayerCountCountsCopperFlags) {
  Board board;
  EXPECT_EQ(board.CopperLayerCount(), 0u);
  // Seven layers, of which four get the flag; a bare "Cu" lacks the dot and stays out.
  for (const char* name : {"F.Cu", "In1.Cu", "In2.Cu", "B.Cu", "F.SilkS", "Edge.Cuts", "Cu"}) {
    const std::string text = name;
    const bool copper = text.size() > 2 && text.ends_with(".Cu");
    board.layers.push_back(Layer{static_cast<std::int32_t>(board.layers.size()), text, copper});
  }
  EXPECT_EQ(board.CopperLayerCount(), 4u);
}

// Exact comparison holds because one division of two exactly representable numbers rounds to the
// nearest double, as the literal does. Multiplying by 0.000001 could differ in the last bit.
TEST(BoardTest, ToMillimetresDividesExactly) {
  EXPECT_EQ(ToMillimetres(1500000), 1.5);
  EXPECT_EQ(ToMillimetres(-250), -0.00025);
  EXPECT_EQ(ToMillimetres(0), 0.0);
}

// Two footprints of one net joined by a track; enough to give every derived
// field something to hold.
Board SmallRoutedBoard() {
  Board board;
  board.version = 20240108;
  board.generator = "pcbnew";
  board.layers = {{0, "F.Cu", true}, {31, "B.Cu", true}, {44, "Edge.Cuts", false}};
  board.nets = {{0, ""}, {1, "N1"}};
  board.graphics.push_back(
      Graphic{GraphicKind::rect, {{-5000000, -5000000}, {15000000, 5000000}}, 100000, "Edge.Cuts", false, {}});
  for (std::int64_t x : {0, 10000000}) {
    Footprint footprint;
    footprint.reference = x == 0 ? "R1" : "R2";
    footprint.layer = "F.Cu";
    footprint.position = {x, 0};
    Pad pad;
    pad.number = "1";
    pad.type = "smd";
    pad.shape = "rect";
    pad.size = {1000000, 1000000};
    pad.layers = {"F.Cu"};
    pad.net = 1;
    pad.net_name = "N1";
    footprint.pads.push_back(pad);
    board.footprints.push_back(footprint);
  }
  // The ends lie on the two footprint positions, and the arc below shares them, so the copper
  // forms one connected piece.
  board.tracks.push_back(Track{{0, 0}, {10000000, 0}, 250000, "F.Cu", 1, "N1"});
  board.track_arcs.push_back(TrackArc{{0, 0}, {5000000, 2000000}, {10000000, 0}, 250000, "F.Cu", 1, "N1"});
  board.vias.push_back(Via{{5000000, 0}, 600000, 300000, {"F.Cu", "B.Cu"}, 1, "N1"});
  board.keepouts.push_back(Keepout{});
  board.zones.push_back(Zone{});
  board.issues.push_back(CapabilityIssue{1, "KICAD_ZONE_READ", "A zone was read."});
  // Comes last, because the derived fields reflect the lists as they stand at this call.
  board.RebuildDerivedData();
  return board;
}

TEST(BoardTest, CopyIsDeepAndKeepsDerivedDataAsItStood) {
  const Board source = SmallRoutedBoard();
  ASSERT_EQ(source.track_components.size(), 1u);
  Board copy = source;
  // Compared before any rebuild, so the values must have come across with the copy.
  EXPECT_EQ(copy.track_components, source.track_components);
  EXPECT_EQ(copy.pad_components, source.pad_components);
  EXPECT_EQ(copy.bounds, source.bounds);
  EXPECT_EQ(copy.pad_outlines.size(), source.pad_outlines.size());

  copy.tracks.push_back(Track{{0, 0}, {0, 1000000}, 250000, "F.Cu", 1, "N1"});
  copy.RebuildDerivedData();
  EXPECT_EQ(copy.track_components.size(), 2u);
  EXPECT_EQ(source.tracks.size(), 1u);
  EXPECT_EQ(source.track_components.size(), 1u);

  // Built empty first, so that the next line runs copy assignment and not the copy constructor.
  Board assigned;
  assigned = source;
  assigned.footprints[0].pads[0].number = "2";
  EXPECT_EQ(source.footprints[0].pads[0].number, "1");
}

TEST(BoardTest, MoveEmptiesTheSourceAndKeepsItsScalars) {
  for (const bool by_assignment : {false, true}) {
    Board source = SmallRoutedBoard();
    // Saved before the move, since the component list is empty in the source afterwards.
    const Bounds bounds = source.bounds;
    const std::uint64_t track_component = source.track_components.at(0);
    ASSERT_TRUE(bounds.valid);

    Board target;
    if (by_assignment) {
      target = std::move(source);
    } else {
      Board constructed(std::move(source));
      target = constructed;
    }
    EXPECT_EQ(target.tracks.size(), 1u);
    EXPECT_EQ(target.track_components.at(0), track_component);

    EXPECT_EQ(source.version, 20240108);
    EXPECT_EQ(source.bounds, bounds);
    // The standard leaves a moved-from std::string unspecified, so this asks more of Board than a
    // plain member-wise move promises.
    EXPECT_TRUE(source.generator.empty());
    EXPECT_TRUE(source.layers.empty());
    EXPECT_TRUE(source.nets.empty());
    EXPECT_TRUE(source.graphics.empty());
    EXPECT_TRUE(source.footprints.empty());
    EXPECT_TRUE(source.tracks.empty());
    EXPECT_TRUE(source.track_arcs.empty());
    EXPECT_TRUE(source.vias.empty());
    EXPECT_TRUE(source.keepouts.empty());
    EXPECT_TRUE(source.zones.empty());
    EXPECT_TRUE(source.airwires.empty());
    EXPECT_TRUE(source.pad_components.empty());
    EXPECT_TRUE(source.track_components.empty());
    EXPECT_TRUE(source.via_components.empty());
    EXPECT_TRUE(source.pad_outlines.empty());
    EXPECT_TRUE(source.issues.empty());
    // A moved-from board can be assigned to again.
    source = SmallRoutedBoard();
    EXPECT_EQ(source.footprints.size(), 2u);
  }
}

TEST(BoardTest, PadOutlinesAreNumberedAcrossFootprints) {
  Board board;
  for (const std::int64_t pad_count : {4, 6, 3}) {
    Footprint footprint;
    // The size before the push is this footprint's index, so the footprints stand at x = 0,
    // 10000000 and 20000000.
    footprint.position = {static_cast<std::int64_t>(board.footprints.size()) * 10000000, 0};
    for (std::int64_t p = 0; p < pad_count; ++p) {
      Pad pad;
      pad.position = {p * 1000000, 0};
      pad.size = {500000, 500000};
      footprint.pads.push_back(pad);
    }
    board.footprints.push_back(footprint);
  }
  board.RebuildDerivedData();
  ASSERT_EQ(board.pad_outlines.size(), 13u);
  // The first two footprints hold 4 + 6 = 10 pads, so index 11 is the second pad of the third one.
  // Its corner is 20000000 + 1000000 - 250000 = 20750000 in x and -250000 in y, half the pad size
  // off the centre. Unequal pad counts expose numbering that assumes the same count for every
  // footprint.
  const Board::PadOutline& outline = board.pad_outlines[11];
  EXPECT_EQ(outline.footprint_position, (Point{20000000, 0}));
  EXPECT_EQ(outline.pad_position, (Point{1000000, 0}));
  EXPECT_EQ(outline.corners[0], (Point{20750000, -250000}));
}

}  // namespace
}  // namespace router
