/*
 * Builds small boards in memory, renders them to SVG text and compares pieces of that text, so
 * coordinates, colours and tag order are fixed to the character. The helpers fill in board items
 * in nanometres, while the expected strings are in millimetres. The earlier picture tests search
 * for substrings or count tags. The last test gives a rendered comparison to an external XML
 * parser instead, because finding substrings cannot show that the tags nest properly.
 */
#include "app/verbs/svg_picture.h"
#include "outside_judge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace router::app {
namespace {

// Nanometres in a millimetre; board coordinates are integers in this unit, so 25'400'000 is
// written as 25.4.
constexpr std::int64_t kMm = 1'000'000;

// The search resumes one character after each hit, so overlapping matches would be counted too.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The layer is fixed to Edge.Cuts, and it is the rectangle built here that sets the region in the
// outline test.
Graphic Drawing(GraphicKind kind, std::vector<Point> points, std::int64_t width) {
  Graphic graphic;
  graphic.kind = kind;
  graphic.points = std::move(points);
  graphic.width = width;
  graphic.layer = "Edge.Cuts";
  return graphic;
}

Pad PadOf(const std::string& shape, Point position, Point size, std::int64_t drill, std::vector<std::string> layers) {
  Pad pad;
  pad.shape = shape;
  pad.position = position;
  pad.size = size;
  pad.drill = drill;
  pad.layers = std::move(layers);
  return pad;
}

Track TrackOn(const std::string& layer) { return Track{{0, 0}, {kMm, 0}, 200'000, layer, 1, "N"}; }

TEST(SvgPicture, MillimetresAreWrittenExactlyWithoutTrailingZeros) {
  // -5 needs a sign in front of a zero whole part and zeros padded up to six decimals. The
  // smallest 64-bit value has no positive counterpart in its type, so a conversion that simply
  // negated it first would overflow.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "0"},          {-1, "-0.000001"},        {1'000'001, "1.000001"}, {25'400'000, "25.4"},
      {2'000'000, "2"},  {1'500'000, "1.5"},       {-250'000, "-0.25"},     {123, "0.000123"},
      {-5, "-0.000005"}, {std::numeric_limits<std::int64_t>::min(), "-9223372036854.775808"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(SvgMillimetres(value), text) << value;
}

TEST(SvgPicture, AnEmptyBoardIsFourMillimetresSquareWithRoomForItsEscapedTitle) {
  const std::string one = RenderBoardSvg(Board{}, {}, "R");
  // The inner find stops at the first newline and the outer one at the second, so the XML
  // declaration and the whole svg tag are compared. The title adds 3 mm above the 4 mm square: the
  // top moves from -2 to -5 and the height grows from 4 to 7.
  EXPECT_EQ(one.substr(0, one.find('\n', one.find('\n') + 1) + 1),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-2 -5 4 7\" width=\"4mm\" height=\"7mm\">\n");
  EXPECT_NE(one.find("<text x=\"-2\" y=\"-3\" font-family=\"sans-serif\" font-size=\"0.5\" fill=\"#202020\">R</text>\n"),
            std::string::npos)
      << one;
  EXPECT_NE(one.find("<clipPath id=\"board\"><rect x=\"-2\" y=\"-2\" width=\"4\" height=\"4\"/></clipPath>\n"
                     "<g clip-path=\"url(#board)\">\n"),
            std::string::npos);
  EXPECT_EQ(one.substr(one.size() - 12), "</g>\n</svg>\n");

  // Ampersands and angle brackets would break the markup and must be escaped; double quotes are
  // legal in element text and stay as they are.
  const std::string escaped = RenderBoardSvg(Board{}, {}, "R&D <rev B> \"q\"");
  EXPECT_NE(escaped.find(">R&amp;D &lt;rev B&gt; \"q\"</text>"), std::string::npos) << escaped;
  // Without a title the picture starts at the region's top.
  EXPECT_NE(RenderBoardSvg(Board{}, {}, "").find("viewBox=\"-2 -2 4 4\""), std::string::npos);
}

TEST(SvgPicture, TheOutlineSetsTheRegionAndTracksOutsideItDoNot) {
  Board board;
  // A width of 0 is still drawn, with a stroke of 0.05 mm.
  board.graphics.push_back(Drawing(GraphicKind::rect, {{0, 0}, {100 * kMm, 80 * kMm}}, 0));
  board.graphics.push_back(Drawing(GraphicKind::line, {}, 0));
  board.tracks.push_back(Track{{200 * kMm, 0}, {300 * kMm, 0}, 200'000, "F.Cu", 1, "N"});
  const std::string picture = RenderBoardSvg(board, {}, "T");
  // The 100 by 80 mm outline grows by 1 mm on each side to 102 by 82, and the title takes 3 mm
  // more at the top. That gives y = -1 - 3 = -4 and a height of 85. Had the track counted, the
  // width would have reached past 300.
  EXPECT_NE(picture.find("viewBox=\"-1 -4 102 85\""), std::string::npos) << picture;
  EXPECT_NE(picture.find("font-size=\"1.6\""), std::string::npos);
  EXPECT_NE(picture.find("<rect x=\"0\" y=\"0\" width=\"100\" height=\"80\" fill=\"none\" stroke=\"#9a9a20\" "
                         "stroke-width=\"0.05\"/>"),
            std::string::npos);
  EXPECT_EQ(Count(picture, "<polyline"), 0u) << "a graphic without points is not drawn";
  // The layer's group stays, empty: its one track lies outside the region.
  EXPECT_NE(picture.find("fill=\"none\">\n</g>\n"), std::string::npos) << picture;
  EXPECT_EQ(Count(picture, "<line"), 0u);
}

TEST(SvgPicture, LayersAreDrawnBottomFirstAndPadsTakeTheirLayersColour) {
  Board board;
  // The layers are added out of stacking order, so the order found below cannot simply be the
  // order of insertion.
  for (const char* layer : {"F.Cu", "User.1", "In2.Cu", "B.Cu", "In1.Cu"}) board.tracks.push_back(TrackOn(layer));
  Footprint footprint;
  footprint.pads.push_back(PadOf("rect", {}, {kMm, kMm}, 0, {"*.Cu"}));
  footprint.pads.push_back(PadOf("rect", {}, {kMm, kMm}, 0, {"B.Cu"}));
  footprint.pads.push_back(PadOf("rect", {}, {kMm, kMm}, 0, {}));
  board.footprints.push_back(footprint);
  const std::string picture = RenderBoardSvg(board, {}, "");
  std::vector<std::string> order;
  for (std::size_t at = picture.find("<g stroke=\""); at != std::string::npos;
       at = picture.find("<g stroke=\"", at + 1)) {
    // The searched text is 11 characters long, so the colour starts at offset 11 and "#rrggbb"
    // takes 7.
    order.push_back(picture.substr(at + 11, 7));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"#3c6ec8", "#c8a000", "#32a064", "#8c8c8c", "#c83232"}));
  const std::size_t first = picture.find("<polygon");
  ASSERT_NE(first, std::string::npos);
  // These three searches start at the same first polygon, so they prove that each fill is present
  // but not the order of the pads. The pad without layers gets a grey that also appears among the
  // track colours.
  EXPECT_NE(picture.find("fill=\"#d4a017\" fill-opacity=\"0.55\"", first), std::string::npos);
  EXPECT_NE(picture.find("fill=\"#3c6ec8\" fill-opacity=\"0.55\"", first), std::string::npos);
  EXPECT_NE(picture.find("fill=\"#8c8c8c\" fill-opacity=\"0.55\"", first), std::string::npos);
}

TEST(SvgPicture, TheCombTicksEveryTwentiethOfAMillimetreUpToItsCap) {
  Board board;
  // A quarter turn of radius 1 mm about the origin: 1.571 mm long.
  const auto at = [](double turn, double radius) {
    // In floating point the cosine of a quarter turn is not exactly zero; rounding to whole
    // nanometres puts the end at exactly (0, 1 mm), which the path's final "0 1" relies on.
    return Point{static_cast<std::int64_t>(std::llround(radius * std::cos(turn))),
                 static_cast<std::int64_t>(std::llround(radius * std::sin(turn)))};
  };
  const double quarter = std::numbers::pi / 2;
  board.track_arcs.push_back(TrackArc{at(0, kMm), at(quarter / 2, kMm), at(quarter, kMm), 100'000, "F.Cu", 1, "N"});
  SvgRenderOptions options;
  options.curvature_comb = true;
  const std::string small = RenderBoardSvg(board, options, "");
  // 1.571 mm divided by 0.05 mm is 31.4, rounded up to 32 steps; with a tick at both ends that
  // makes 33.
  EXPECT_EQ(Count(small, "stroke-width=\"0.02\"/>"), 33u);
  // The first tick runs from the arc out by 0.1 mm.
  EXPECT_NE(small.find("<line x1=\"1\" y1=\"0\" x2=\"1.1\" y2=\"0\" stroke=\"#7a2bb5\""), std::string::npos) << small;
  // Less than half a turn, turning from +x towards +y.
  EXPECT_NE(small.find(" 0 0 1 0 1\" stroke-width=\"0.1\"/>"), std::string::npos) << small;
  EXPECT_EQ(Count(RenderBoardSvg(board, {}, ""), "#7a2bb5"), 0u);

  // Half a turn of radius 160 mm would take 10,055 ticks.
  board.track_arcs = {TrackArc{at(0, 160e6), at(quarter, 160e6), at(2 * quarter, 160e6), 100'000, "F.Cu", 1, "N"}};
  // The region is given explicitly so that it holds the whole 160 mm arc; the comb option is still
  // on from above.
  options.region = Bounds{-200 * kMm, -200 * kMm, 200 * kMm, 200 * kMm, true};
  EXPECT_EQ(Count(RenderBoardSvg(board, options, ""), "stroke-width=\"0.02\"/>"), kMaximumCombTicks);
}

TEST(SvgPicture, AComparisonDrawsBothBoardsInTheLeftRegion) {
  Board right;
  right.tracks.push_back(Track{{50 * kMm, 0}, {60 * kMm, 0}, 200'000, "F.Cu", 1, "N"});
  const std::string picture = RenderBoardComparisonSvg(Board{}, "left", right, "right", {});
  // Two regions 4 mm wide with a 2 mm gap make a width of 10, and the right drawing is shifted by
  // 4 + 2 = 6.
  EXPECT_NE(picture.find("viewBox=\"-2 -5 10 7\""), std::string::npos) << picture;
  EXPECT_NE(picture.find("<g transform=\"translate(6,0)\">\n<text"), std::string::npos) << picture;
  // Both drawings share one document, where a clip path is referenced by id, so the two ids must
  // differ.
  EXPECT_NE(picture.find("<clipPath id=\"left\">"), std::string::npos);
  EXPECT_NE(picture.find("<clipPath id=\"right\">"), std::string::npos);
  EXPECT_EQ(Count(picture, "<line"), 0u) << "the right board's track lies outside the left region";
  EXPECT_EQ(picture.substr(picture.size() - 17), "</g>\n</g>\n</svg>\n");
}

TEST(SvgPicture, EveryKindOfItemMakesWellFormedXml) {
  QUORVEL_NEED_JUDGE(test_support::ProgramJudgeAbsent("xmllint", {"--version"}, "libxml2-utils"));
  Board board;
  board.graphics.push_back(Drawing(GraphicKind::arc, {{0, 0}, {5 * kMm, 5 * kMm}, {10 * kMm, 0}}, 100'000));
  board.graphics.push_back(Drawing(GraphicKind::poly, {{0, 0}, {kMm, 0}, {0, kMm}}, 100'000));
  board.graphics.push_back(Drawing(GraphicKind::line, {{0, 0}, {0, 9 * kMm}}, 100'000));
  Footprint footprint;
  footprint.position = {3 * kMm, 3 * kMm};
  footprint.pads.push_back(PadOf("circle", {}, {kMm, kMm}, 400'000, {"*.Cu"}));
  footprint.pads.push_back(PadOf("oval", {2 * kMm, 0}, {kMm, 2 * kMm}, 0, {"F.Cu"}));
  board.footprints.push_back(footprint);
  board.tracks.push_back(TrackOn("F.Cu"));
  board.track_arcs.push_back(TrackArc{{0, 0}, {kMm, kMm}, {2 * kMm, 0}, 100'000, "B.Cu", 1, "N"});
  board.vias.push_back(Via{{kMm, kMm}, 800'000, 400'000, {"F.Cu", "B.Cu"}, 1, "N"});
  SvgRenderOptions options;
  options.curvature_comb = true;
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("quorvel_svg_" + std::to_string(::getpid()) + ".svg");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before xmllint reads it. The titles contain markup characters, so a missed escape would
  // fail the parse.
  std::ofstream(file, std::ios::binary) << RenderBoardComparisonSvg(board, "a & b", board, "<c>", options);
  // This is an EXPECT and not an ASSERT, so a failure still reaches the removal of the file.
  EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0);
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace router::app
