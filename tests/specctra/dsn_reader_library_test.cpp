// The section readers seen from inside: what they keep for the footprint
// step, which the finished result only shows once nothing blocks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dsn_fixtures.h"
#include "specctra/dsn_reading.h"

namespace router::specctra {
namespace {

using test::FindRecord;
using test::Replaced;
using test::TwoResistors;

// Reads a design's sections up to the network, as the reader's walk does.
struct SectionsRead {
  ParseResult parsed;
  // Holds a pointer into the tree in parsed, so both must live together and parsed must not be
  // replaced while this is in use.
  reading::Reading reading;
};

// Fills the caller's object in place, since returning one by value could leave root pointing into
// the old tree. The function is void because ASSERT macros need that; a fatal failure returns from
// here alone, and the calling test goes on.
void ReadSections(const std::string& text, SectionsRead& out) {
  out.parsed = ParseDocument(text, ParseLimits::Default());
  ASSERT_TRUE(out.parsed.ok);
  out.reading.root = &*out.parsed.root;
  ASSERT_TRUE(reading::ReadUnits(out.reading));
  ASSERT_TRUE(reading::ReadStructure(out.reading));
  ASSERT_TRUE(reading::ReadLibrary(out.reading));
  ASSERT_TRUE(reading::ReadPlacement(out.reading));
  ASSERT_TRUE(reading::ReadNetwork(out.reading));
}

struct ShapeCase {
  std::string geometry;
  std::string kind;  // empty when the shape is refused
  // In nanometres, after the conversion from the design's unit; centre_y already has the board's
  // sign.
  std::int64_t width, height, centre_x, centre_y;
  std::string refusal;  // the blocking detail when refused
};

TEST(DsnLibrary, PadstackShapesReadCaseByCase) {
  // Sizes follow from the geometry: 600 reads as 600,000 nm. The rect to (300, 201) has its middle
  // at (150, 100.5), and Y flips, giving -100,500. A path's length is the distance between its
  // points plus its width, 500 + 500 = 1000, so two equal points give a 500 by 500 oval. A
  // diameter of 600.0001 would need a tenth of a nanometre and is refused.
  const ShapeCase cases[] = {
      {"(circle F.Cu 600)", "circle", 600'000, 600'000, 0, 0, ""},
      {"(circle F.Cu 600 100 0)", "circle", 600'000, 600'000, 100'000, 0, ""},
      {"(circle F.Cu 600.0001)", "", 0, 0, 0, 0, "a circle diameter does not convert exactly"},
      {"(rect F.Cu -300 -200 300 200)", "rect", 600'000, 400'000, 0, 0, ""},
      {"(rect F.Cu 0 0 300 201)", "rect", 300'000, 201'000, 150'000, -100'500, ""},
      {"(rect F.Cu 0 0 300)", "", 0, 0, 0, 0, "padstack shape geometry is not admitted"},
      {"(path F.Cu 500  -250 0  250 0)", "oval", 1'000'000, 500'000, 0, 0, ""},
      {"(path F.Cu 500  0 0  0 0)", "oval", 500'000, 500'000, 0, 0, ""},
      {"(path F.Cu 500  0 0  1 0  2 0)", "", 0, 0, 0, 0, "an oval pad path has more than two points"},
      {"(polygon F.Cu 0  -400 -250  400 -250  400 250  -400 250)", "roundrect", 800'000, 500'000, 0, 0, ""},
      {"(polygon F.Cu 0  -400 -250  400 -250)", "", 0, 0, 0, 0, "a polygon pad is degenerate or does not convert exactly"},
      {"(polygon F.Cu 0  -400 -250  400 x  400 250)", "", 0, 0, 0, 0,
       "a polygon pad is degenerate or does not convert exactly"},
      {"(square F.Cu 600)", "", 0, 0, 0, 0, "padstack shape geometry is not admitted"},
  };
  for (const ShapeCase& c : cases) {
    // A fresh reading for each case, so that records and padstacks of one shape cannot leak into
    // the next.
    SectionsRead read;
    // Adds padstack P ahead of the via's and leaves the rest of the design as it was; a missing
    // anchor text fails the test.
    ReadSections(Replaced(TwoResistors(), "    (padstack Via600",
                          "    (padstack P (shape " + c.geometry + "))\n    (padstack Via600"),
                 read);
    const ImportReport& report = read.reading.result.report;
    const auto found = read.reading.padstacks.find("P");
    if (c.kind.empty()) {
      // A refused padstack is left out of the map entirely, not kept without shapes.
      EXPECT_EQ(found, read.reading.padstacks.end()) << c.geometry;
      // The shape's record comes first because the padstack is judged only after its shapes.
      const CapabilityRecord* refused = report.capabilities.FirstBlocking();
      ASSERT_NE(refused, nullptr) << c.geometry;
      EXPECT_EQ(refused->construct, "pcb.library.padstack.shape") << c.geometry;
      EXPECT_EQ(refused->detail, c.refusal) << c.geometry;
      // The padstack is then refused too, for having no admitted shape.
      EXPECT_NE(FindRecord(report, "pcb.library.padstack", Disposition::Blocking, "DSN_CAP_PAD_UNSUPPORTED"), nullptr);
      continue;
    }
    ASSERT_NE(found, read.reading.padstacks.end()) << c.geometry;
    ASSERT_EQ(found->second.shapes.size(), 1U);
    const reading::PadstackShape& shape = found->second.shapes[0];
    EXPECT_EQ(shape.kind, c.kind) << c.geometry;
    EXPECT_EQ(shape.width, c.width) << c.geometry;
    EXPECT_EQ(shape.height, c.height) << c.geometry;
    EXPECT_EQ(shape.centre_x, c.centre_x) << c.geometry;
    EXPECT_EQ(shape.centre_y, c.centre_y) << c.geometry;
    EXPECT_FALSE(report.Blocked()) << c.geometry;
    // Only the polygon keeps its corners; the other kinds are fully given by size and centre.
    EXPECT_EQ(shape.points.size(), c.kind == "roundrect" ? 4U : 0U) << c.geometry;
  }
}

TEST(DsnLibrary, ViaPadstackMustBeOneCircleThroughEveryLayer) {
  SectionsRead uneven;
  // Only the back layer's circle grows, so each shape is admitted on its own and only the
  // comparison between layers fails.
  ReadSections(Replaced(TwoResistors(), "(circle B.Cu 600)", "(circle B.Cu 800)"), uneven);
  EXPECT_EQ(uneven.reading.result.report.capabilities.FirstBlocking()->detail,
            "the via padstack is not the same circle on every layer");
  // The blocked via still has a diameter, 600,000 and not the changed 800,000, so a value here
  // does not mean that the via was accepted.
  EXPECT_EQ(uneven.reading.context.via.diameter_nm, 600'000);

  // With two more signal layers in the structure, the via needs a circle on each of them too.
  const std::string four = Replaced(TwoResistors(), "(boundary",
                                    "(layer In1.Cu (type signal) (property (index 2)))\n"
                                    "    (layer In2.Cu (type signal) (property (index 3)))\n    (boundary");
  SectionsRead through;
  ReadSections(Replaced(four, "(shape (circle B.Cu 600))",
                        "(shape (circle B.Cu 600)) (shape (circle In1.Cu 600)) (shape (circle In2.Cu 600))"),
               through);
  EXPECT_FALSE(through.reading.result.report.Blocked());
  // The order is that of the shapes as written, with B.Cu ahead of the inner layers, not the order
  // of the stack.
  EXPECT_EQ(through.reading.context.via.layers, (std::vector<std::string>{"F.Cu", "B.Cu", "In1.Cu", "In2.Cu"}));
}

TEST(DsnLibrary, AmbiguousLayersAndDoublyClaimedPinsKeepTheFileOrder) {
  SectionsRead same_index;
  // Both layers now claim index 0, so the indices cannot order them and the file order is used.
  ReadSections(Replaced(TwoResistors(), "(property (index 1))", "(property (index 0))"), same_index);
  ASSERT_EQ(same_index.reading.context.layer_map.size(), 2U);
  EXPECT_EQ(same_index.reading.context.layer_map[0].dsn_name, "F.Cu");
  EXPECT_EQ(same_index.reading.context.layer_map[1].dsn_name, "B.Cu");

  // Without indices the file order stands; with them, the indices.
  std::string swapped = Replaced(TwoResistors(), "(layer F.Cu", "(layer X.Cu");
  swapped = Replaced(swapped, "(layer B.Cu", "(layer F.Cu");
  swapped = Replaced(swapped, "(layer X.Cu", "(layer B.Cu");
  // B.Cu is now written first with index 2 and F.Cu second with index 1, so F.Cu can lead the map
  // only if the indices are followed.
  swapped = Replaced(swapped, "(property (index 0))", "(property (index 2))");
  SectionsRead indexed;
  ReadSections(swapped, indexed);
  EXPECT_EQ(indexed.reading.context.layer_map[0].dsn_name, "F.Cu");
  EXPECT_EQ(indexed.reading.context.layer_map[0].dsn_ordinal, 1);

  SectionsRead twice;
  ReadSections(Replaced(TwoResistors(), "(pins R1-2 R2-2)", "(pins R1-2 R2-2 R1-1)"), twice);
  // A pin listed by two nets maps to just one of them.
  EXPECT_EQ(twice.reading.pin_map.at("R1-1").name, "GND");
  EXPECT_EQ(twice.reading.pin_claims.size(), 4U);
}

TEST(DsnNetwork, ClassAndStructureRulesKeepWhatTheyState) {
  std::string text = Replaced(TwoResistors(), "(clearance 200)\n", "(clearance 200)\n      (clearance 150)\n");
  // Both classes go in ahead of kicad_default, so they take the first two places in class_rules.
  text = Replaced(text, "    (class kicad_default",
                  "    (class Power GND VCC AGND (rule (clearance 300)))\n"
                  "    (class Quiet GND (rule (width 250) (clearance 100 (type smd_smd))))\n"
                  "    (class kicad_default");
  SectionsRead read;
  ReadSections(text, read);
  const ImportContext& context = read.reading.context;
  EXPECT_EQ(context.clearance_nm, 200'000);  // two untyped clearances hold at the wider
  ASSERT_EQ(context.class_rules.size(), 3U);
  const ClassRule& power = context.class_rules[0];
  EXPECT_EQ(power.nets, (std::vector<std::string>{"GND", "VCC", "AGND"}));
  // A width the class does not state stays unset and is not filled from the structure's rule, so a
  // reader of the rule can tell the two apart.
  EXPECT_FALSE(power.width_nm.has_value());
  EXPECT_EQ(power.clearance_nm, 300'000);
  EXPECT_EQ(power.via, "");
  const ClassRule& quiet = context.class_rules[1];
  EXPECT_EQ(quiet.width_nm, 250'000);
  // The class's only clearance is limited to one type, smd_smd, and so does not become its general
  // clearance of 100,000.
  EXPECT_FALSE(quiet.clearance_nm.has_value());
  const CapabilityRecord* record =
      FindRecord(read.reading.result.report, "pcb.network.class.rule", Disposition::Supported, "");
  ASSERT_NE(record, nullptr);
  // The three classes fold into one record: the detail is that of the first, and the count tells
  // how many there were.
  EXPECT_EQ(record->detail, "class Power holds its nets to its own width and clearance");
  EXPECT_EQ(record->count, 3U);
}

TEST(DsnNetwork, DesignWithoutParserBlockNamesItsGeneratorSpecctra) {
  std::string text = TwoResistors();
  // Cuts from the parser block up to the resolution, so it relies on their order and two-space
  // indent in the test design.
  const std::size_t start = text.find("  (parser");
  const std::size_t end = text.find("  (resolution");
  text.erase(start, end - start);
  // Goes through the whole reader, because the generator is a field of the finished board, which
  // the section readers alone do not yield.
  const ReadResult result = test::ReadText(text);
  ASSERT_TRUE(result.board.has_value());
  EXPECT_EQ(result.board->generator, "specctra");
  EXPECT_EQ(result.context->host_cad, "");
  EXPECT_FALSE(result.context->policy.space_in_quoted_tokens);
  // An absent block leaves no record, so defaults are not reported as something the design
  // declared.
  EXPECT_EQ(FindRecord(result.report, "pcb.parser", Disposition::Supported, ""), nullptr);
}

}  // namespace
}  // namespace router::specctra
