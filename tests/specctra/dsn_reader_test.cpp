/*
 * Feeds small designs to the DSN reader and compares the board, the import context and the report
 * that come back. A case starts from the text of TwoResistors(), usually edited with Replaced(),
 * from a short literal or from a data file. FoldedRecords() gives the whole list of judgements,
 * while FindRecord() picks one by construct, disposition and code. A blocking record or a syntax
 * diagnostic leaves the reading without a board, so the tests assert that the board is there
 * before they look into it. Expected lengths are in nanometres and angles in millidegrees; the
 * text of TwoResistors() is in micrometres and degrees.
 */
#include "specctra/dsn_reader.h"

#include <gtest/gtest.h>

#include <array>

#include <string>
#include <vector>

#include "dsn_fixtures.h"

namespace router::specctra {
namespace {

using test::DataFile;
using test::DataPath;
using test::FindRecord;
using test::Folded;
using test::FoldedRecords;
using test::ReadPath;
using test::ReadText;
using test::Replaced;
using test::TwoResistors;

constexpr Disposition kSupported = Disposition::Supported;
constexpr Disposition kApproximated = Disposition::ConservativeApproximation;
constexpr Disposition kIgnored = Disposition::IgnoredMetadata;
constexpr Disposition kBlocking = Disposition::Blocking;

// The baseline for the edited boards below: if this text did not import, a variant that blocks
// would prove nothing about its own edit.
TEST(DsnReader, HandMadeBoardImportsWithEveryConstructJudged) {
  const ReadResult result = ReadText(TwoResistors());
  // Compared as an ordered list, so an extra, missing or moved judgement fails the test. Like
  // records fold into one row with a count: the two layers give a single pcb.structure.layer row
  // with 2.
  const std::vector<Folded> expected = {
      {"pcb.parser", kSupported, "", 1},
      {"pcb.resolution", kSupported, "", 1},
      {"pcb.structure.layer", kSupported, "", 2},
      {"pcb.structure.boundary", kSupported, "", 1},
      {"pcb.structure.keepout", kSupported, "", 1},
      {"pcb.structure.rule.clearance.type", kIgnored, "", 1},
      {"pcb.structure.rule", kSupported, "", 1},
      {"pcb.structure.via", kSupported, "", 1},
      {"pcb.library.image.outline", kIgnored, "", 1},
      {"pcb.network.class.rule", kSupported, "", 1},
      {"pcb.wiring", kSupported, "", 1},
      {"pcb.structure.plane", kIgnored, "DSN_CAP_NO_POUR_INFORMATION", 1},
      {"pcb.placement.component", kSupported, "", 1},
  };
  EXPECT_EQ(FoldedRecords(result.report), expected);
  EXPECT_TRUE(result.report.diagnostics.empty());
  // The polygon is what is stored, not a box around it.
  EXPECT_EQ(FindRecord(result.report, "pcb.structure.keepout", kSupported, "")->detail,
            "structure polygon keepout blocked by its polygon");
  // Both layers share this record, and its text is that of the first: index 0 belongs to F.Cu,
  // index 1 to B.Cu.
  EXPECT_EQ(FindRecord(result.report, "pcb.structure.layer", kSupported, "")->detail,
            "mapped signal layer, ordered by its (property (index 0))");
  // ASSERT rather than EXPECT, since the rest of the test dereferences both optionals.
  ASSERT_TRUE(result.board.has_value());
  ASSERT_TRUE(result.context.has_value());
  EXPECT_EQ(result.report.source_name, "board.dsn");
  EXPECT_EQ(result.report.input_bytes, TwoResistors().size());

  const Board& board = *result.board;
  EXPECT_EQ(board.generator, "hand written");
  ASSERT_EQ(board.layers.size(), 2U);
  EXPECT_EQ(board.layers[1].name, "B.Cu");
  EXPECT_EQ(board.layers[1].ordinal, 1);
  EXPECT_TRUE(board.layers[1].copper);
  // Entry 0 stands before the design's own nets, which makes GND number 1 and VCC number 2; the
  // pads below refer to nets by these numbers.
  ASSERT_EQ(board.nets.size(), 3U);
  EXPECT_EQ(board.nets[0].name, "");
  EXPECT_EQ(board.nets[2].name, "VCC");
  ASSERT_EQ(board.graphics.size(), 1U);
  EXPECT_EQ(board.graphics[0].layer, "Edge.Cuts");
  // An outline of 20 mm by 10 mm. The ring closes by itself: the first corner is not repeated at
  // the end.
  EXPECT_EQ(board.graphics[0].points,
            (std::vector<Point>{{0, 0}, {20'000'000, 0}, {20'000'000, 10'000'000}, {0, 10'000'000}}));
  ASSERT_EQ(board.keepouts.size(), 1U);
  // A keep-out of the structure section is labelled with its layer; one that comes from an image
  // carries the part's reference and image name instead, such as "R1 R0603".
  EXPECT_EQ(board.keepouts[0].label, "structure B.Cu");
  EXPECT_EQ(board.keepouts[0].layers, (std::vector<std::string>{"B.Cu"}));
  EXPECT_EQ(board.keepouts[0].outline.size(), 4U);
  // The area stops tracks and vias but leaves parts free to stand there.
  EXPECT_TRUE(board.keepouts[0].no_tracks && board.keepouts[0].no_vias && !board.keepouts[0].no_footprints);

  ASSERT_EQ(board.footprints.size(), 2U);
  const Footprint& r1 = board.footprints[0];
  EXPECT_EQ(r1.name, "R0603");
  EXPECT_EQ(r1.reference, "R1");
  EXPECT_EQ(r1.layer, "F.Cu");
  // The file places R1 at 5000 -5000. At 1,000 nm a unit that is 5,000,000 and -5,000,000, and y
  // then changes sign because board y grows downward.
  EXPECT_EQ(r1.position, (Point{5'000'000, 5'000'000}));
  ASSERT_EQ(r1.pads.size(), 2U);
  const Pad& pad = r1.pads[0];
  EXPECT_EQ(pad.number, "1");
  EXPECT_EQ(pad.type, "smd");
  EXPECT_EQ(pad.shape, "rect");
  // Relative to the part, not to the board: this is the pin's own -750 um, without R1's place
  // added.
  EXPECT_EQ(pad.position, (Point{-750'000, 0}));
  // The padstack's rect runs from -300 to 300 and from -400 to 400, hence 600 um by 800 um.
  EXPECT_EQ(pad.size, (Point{600'000, 800'000}));
  EXPECT_EQ(pad.layers, (std::vector<std::string>{"F.Cu"}));
  EXPECT_EQ(pad.net, 1);
  EXPECT_EQ(pad.net_name, "GND");
  EXPECT_FALSE(pad.unsupported);
  const Footprint& r2 = board.footprints[1];
  // R2 is placed on the back at 90 degrees. The mirror is already worked into its stored pads: pin
  // 1, at -750 in the image, lies at +750,000, and copper drawn on F.Cu is on B.Cu. The turn is
  // not worked in; it stays in the footprint's rotation, so applying it to the pads as well would
  // turn them twice.
  EXPECT_EQ(r2.layer, "B.Cu");
  EXPECT_EQ(r2.rotation, 90'000);
  EXPECT_EQ(r2.pads[0].position, (Point{750'000, 0}));
  EXPECT_EQ(r2.pads[0].layers, (std::vector<std::string>{"B.Cu"}));
  EXPECT_EQ(r2.pads[1].net_name, "VCC");
  EXPECT_EQ(board.pad_outlines.size(), 4U);  // derived data rebuilt

  const ImportContext& context = *result.context;
  EXPECT_EQ(context.design, "board.dsn");
  EXPECT_EQ(context.host_cad, "hand written");
  EXPECT_EQ(context.host_version, "1");
  EXPECT_TRUE(context.policy.space_in_quoted_tokens);
  EXPECT_EQ(context.unit, EngineeringUnit::Um);
  EXPECT_EQ(context.resolution, 10);
  // The 10 of (resolution um 10) does not scale the coordinates. A unit is a whole micrometre, so
  // 5000 reads as 5 mm; dividing by 10 would make it 0.5 mm.
  EXPECT_EQ(context.nanometres_per_unit, 1'000);
  ASSERT_EQ(context.layer_map.size(), 2U);
  EXPECT_EQ(context.layer_map[1].dsn_name, "B.Cu");
  EXPECT_EQ(context.layer_map[1].dsn_ordinal, 1);
  EXPECT_EQ(context.layer_map[1].board_ordinal, 1);
  // Entry 0 of board.nets is not in this list, so an index here is not a net number: GND is at 0
  // here and is net 1 on the board.
  EXPECT_EQ(context.net_names, (std::vector<std::string>{"GND", "VCC"}));
  EXPECT_EQ(context.via.name, "Via600");
  EXPECT_EQ(context.via.diameter_nm, 600'000);
  EXPECT_EQ(context.via.drill_nm, 0);
  EXPECT_EQ(context.via.layers, (std::vector<std::string>{"F.Cu", "B.Cu"}));
  EXPECT_EQ(context.track_width_nm, 250'000);
  EXPECT_EQ(context.clearance_nm, 200'000);
  ASSERT_EQ(context.class_rules.size(), 1U);
  EXPECT_EQ(context.class_rules[0].nets, (std::vector<std::string>{"GND", "VCC"}));
  EXPECT_EQ(context.class_rules[0].width_nm, 250'000);
  EXPECT_EQ(context.class_rules[0].via, "Via600");
}

// One edit of the two-resistor text and the record it has to cause. The `from` text must occur in
// the board as the fixture spells it, line breaks and spaces included, or the case tests nothing.
struct VariantCase {
  std::string name;
  std::string from;
  std::string to;
  // Construct, disposition and code look the record up; the count is compared afterwards, so a
  // wrong count is not reported as a missing record.
  Folded finding;
  std::string detail;  // compared when not empty
};

TEST(DsnReader, EachUnhonouredConstructIsFoundInAHandMadeVariant) {
  // Takes the place of "(boundary" and ends with that same word, so the boundary list stays whole
  // behind the two added layers.
  const std::string four_layers =
      "(layer In1.Cu (type signal) (property (index 2)))\n"
      "    (layer In2.Cu (type signal) (property (index 3)))\n    (boundary";
  // Some cases sit just past a limit: 90.0005 degrees is 90,000.5 millidegrees and 12.3456 degrees
  // is 12,345.6, neither of them whole. In the four-layer case the via still has copper on F.Cu
  // and B.Cu alone, hence 2 of 4. Where the count is 2, the detail is that of the first finding:
  // with the image renamed both R1 and R2 fail and R1 is named, and U9-3 is named ahead of R1-3.
  const VariantCase cases[] = {
      {"unit in capitals", "(resolution um 10)\n  (unit um)", "(resolution mm 1000)\n  (unit MM)",
       {"pcb.unit", kBlocking, "DSN_NUM_CONFLICTING_UNIT", 1}, "unit and resolution name different engineering units"},
      {"fractional resolution", "(resolution um 10)\n  (unit um)", "(resolution mil 2.5)\n  (unit mil)",
       {"pcb.resolution", kBlocking, "DSN_NUM_BAD_RESOLUTION", 1}, "resolution is not a whole number"},
      {"zero resolution", "(resolution um 10)", "(resolution um 0)",
       {"pcb.resolution", kBlocking, "DSN_NUM_NONPOSITIVE_RESOLUTION", 1}, "resolution must be a positive integer"},
      {"same index", "(property (index 1))", "(property (index 0))",
       {"pcb.structure.layer.property.index", kBlocking, "DSN_CAP_LAYER_ORDER_AMBIGUOUS", 1},
       "layers F.Cu and B.Cu state the same index 0"},
      {"power layer", "(layer B.Cu\n      (type signal)", "(layer B.Cu\n      (type power)",
       {"pcb.structure.layer", kBlocking, "DSN_CAP_LAYER_TYPE_UNSUPPORTED", 1}, "layer B.Cu is not a signal layer"},
      {"via on two of four layers", "(boundary", four_layers,
       {"pcb.structure.via", kBlocking, "DSN_CAP_VIA_SPAN_PARTIAL", 1},
       "only a through via spanning every signal layer is admitted; this padstack covers 2 of 4"},
      {"pin rotation past millidegrees", "(pin Rect600 1 -750 0)", "(pin Rect600 (rotate 90.0005) 1 -750 0)",
       {"pcb.library.image.pin", kBlocking, "DSN_PAD_ROTATION_INEXACT", 1}, ""},
      {"pin of two nets", "(pins R1-2 R2-2)", "(pins R1-2 R2-2 R1-1)",
       {"pcb.network.net.pins", kBlocking, "DSN_ID_PIN_DUPLICATE", 1}, "pin R1-1 is claimed by more than one net"},
      {"existing wiring", "(wiring\n  )", "(wiring (wire (path F.Cu 250  0 0  100 0)))",
       {"pcb.wiring", kBlocking, "DSN_CAP_EXISTING_WIRING", 1}, ""},
      {"no wiring section", "(wiring\n  )", "", {"pcb.wiring", kBlocking, "DSN_CAP_NO_WIRING_SECTION", 1}, ""},
      {"plane", "(via Via600)", "(plane GND (polygon B.Cu 0  0 0  100 0  100 -100))\n    (via Via600)",
       {"pcb.structure.plane", kBlocking, "DSN_CAP_PLANE_UNSUPPORTED", 1}, ""},
      {"side", "back 90)", "top 90)", {"pcb.placement.component.place", kBlocking, "DSN_CAP_SIDE_UNSUPPORTED", 1}, ""},
      {"class via", "(use_via Via600)", "(use_via Other)",
       {"pcb.network.class.circuit.use_via", kBlocking, "DSN_CAP_VIA_UNSUPPORTED", 1},
       "class kicad_default uses via Other, not the structure's Via600"},
      {"undefined image", "(component R0603", "(component R0805",
       {"pcb.placement.component", kBlocking, "DSN_ID_IMAGE_UNRESOLVED", 2},
       "component R1 references undefined image R0805"},
      {"twice placed", "(place R2 15000", "(place R1 15000",
       {"pcb.placement.component.place", kBlocking, "DSN_ID_COMPONENT_DUPLICATE", 1},
       "component reference R1 is placed more than once"},
      // A network pin that names no pad would let a route pass as complete.
      {"pin of no pad", "(pins R1-1 R2-1)", "(pins R1-1 R2-1 U9-3 R1-3)",
       {"pcb.network.net.pins", kBlocking, "DSN_ID_PIN_UNRESOLVED", 2}, "pin U9-3 names no pad of a placed component"},
      // A mistyped layer name would make the keep-out or the pad's copper vanish.
      {"keepout on an unmapped layer", "(polygon B.Cu 0", "(polygon B.Cux 0",
       {"pcb.structure.keepout", kBlocking, "DSN_CAP_KEEPOUT_UNSUPPORTED", 1},
       "keepout layer B.Cux is not a mapped signal layer"},
      {"image keepout on an unmapped layer", "(pin Rect600 2 750 0)",
       "(pin Rect600 2 750 0)\n      (keepout \"\" (circle Inner 100))",
       {"pcb.library.image.keepout", kBlocking, "DSN_CAP_KEEPOUT_UNSUPPORTED", 1},
       "keepout layer Inner is not a mapped signal layer"},
      {"pad shape on an unmapped layer", "(rect F.Cu -300", "(rect Top -300",
       {"pcb.library.padstack.shape", kBlocking, "DSN_CAP_PAD_UNSUPPORTED", 1},
       "padstack shape layer Top is not a mapped signal layer"},
      {"component angle past millidegrees", "back 90)", "back 12.3456)",
       {"pcb.placement.component.place", kBlocking, "DSN_NUM_INEXACT", 1},
       "a component rotation cannot be stated exactly in millidegrees"},
  };
  for (const VariantCase& c : cases) {
    // Each case edits a fresh copy of the text, so no edit carries over into the next one.
    const ReadResult result = ReadText(Replaced(TwoResistors(), c.from, c.to));
    const Folded& f = c.finding;
    const CapabilityRecord* record = FindRecord(result.report, f.construct, f.disposition, f.code);
    EXPECT_NE(record, nullptr) << c.name;
    // The record is dereferenced below, so a missing one ends this case; the loop goes on, and a
    // single run shows every case that fails.
    if (record == nullptr) continue;
    EXPECT_EQ(record->count, f.count) << c.name;
    if (!c.detail.empty()) {
      EXPECT_EQ(record->detail, c.detail) << c.name;
    }
    // Finding the record is not enough. The block has to reach the result as well, or a caller
    // could route a board that was read only in part.
    EXPECT_TRUE(result.report.Blocked()) << c.name;
    EXPECT_FALSE(result.board.has_value()) << c.name;
    EXPECT_FALSE(result.context.has_value()) << c.name;
  }
}

// The edits sit in three different sections, two of them blocking and one accepted. All three must
// show in the report, so that a user sees every obstacle in one reading instead of one per
// attempt.
TEST(DsnReader, BlockedReadingStillReportsEveryFinding) {
  std::string text = Replaced(TwoResistors(), "(wiring\n  )", "(wiring (wire x))");
  // 1e2 would be 100 degrees, but an exponent is not an accepted way to write an angle, so the
  // placement is refused as invalid rather than as inexact.
  text = Replaced(text, "(place R2 15000 -5000 back 90)", "(place R2 15000 -5000 back 1e2)");
  text = Replaced(text, "(pin Rect600 1 -750 0)", "(pin Rect600 (rotate 30) 1 -750 0)");
  const ReadResult result = ReadText(text);
  EXPECT_FALSE(result.board.has_value());
  EXPECT_NE(FindRecord(result.report, "pcb.wiring", kBlocking, "DSN_CAP_EXISTING_WIRING"), nullptr);
  EXPECT_NE(FindRecord(result.report, "pcb.placement.component.place", kBlocking, "DSN_NUM_INVALID_ANGLE"), nullptr);
  // R1 is still placed, so the supported record stands beside the blocking one for R2.
  EXPECT_NE(FindRecord(result.report, "pcb.placement.component", kSupported, ""), nullptr);
  const CapabilityRecord* rotated = FindRecord(result.report, "pcb.library.image.pin.rotate", kSupported, "");
  ASSERT_NE(rotated, nullptr);
  EXPECT_EQ(rotated->detail, "1 pin(s) carry a rotation, applied exactly to the pad geometry");
  // R2 was left out, so its pins name no pad.
  const CapabilityRecord* unresolved = FindRecord(result.report, "pcb.network.net.pins", kBlocking, "DSN_ID_PIN_UNRESOLVED");
  ASSERT_NE(unresolved, nullptr);
  // One from each net: R2-1 in GND and R2-2 in VCC.
  EXPECT_EQ(unresolved->count, 2U);
}

// Covers two kinds of early end. A wrong root or broken syntax gives a diagnostic, while a missing
// resolution or library gives a blocking record and then ends the walk.
TEST(DsnReader, WhatStopsTheReadingBeforeAnyConstructIsADiagnostic) {
  const ReadResult session = ReadText("(session x (routes))");
  ASSERT_EQ(session.report.diagnostics.size(), 1U);
  EXPECT_EQ(session.report.diagnostics[0].code, "DSN_SYN_UNEXPECTED_ROOT");
  EXPECT_EQ(session.report.diagnostics[0].message, "the root list is not a pcb list");
  EXPECT_TRUE(session.report.capabilities.Records().empty());
  EXPECT_FALSE(session.board.has_value());

  // The inner list is closed but the outer one is not, so the text ends inside pcb.
  const ReadResult broken = ReadText("(pcb (a \"b\" c)");
  ASSERT_EQ(broken.report.diagnostics.size(), 1U);
  EXPECT_EQ(broken.report.diagnostics[0].code, "DSN_SYN_UNTERMINATED_LIST");
  // What was read before the error still counts: pcb, a, "b" and c are the 4 atoms, and the 14
  // bytes are the whole text with its brackets, quotes and spaces.
  EXPECT_EQ(broken.report.atoms, 4U);
  EXPECT_EQ(broken.report.source_bytes, 14U);

  // With no resolution, no number can be turned into a length. This is therefore the only record,
  // and the empty structure is not judged at all.
  const ReadResult no_units = ReadText("(pcb x (structure))");
  EXPECT_EQ(FoldedRecords(no_units.report),
            (std::vector<Folded>{{"pcb.resolution", kBlocking, "DSN_NUM_MISSING_UNIT_TRANSFORM", 1}}));
  // The misspelling takes the library away while its contents stay in the text. The untouched
  // board has a supported pcb.wiring record, so its absence below shows that the reader went no
  // further.
  const ReadResult no_library = ReadText(Replaced(TwoResistors(), "(library", "(librar"));
  EXPECT_NE(FindRecord(no_library.report, "pcb.library", kBlocking, "DSN_CAP_NO_LIBRARY"), nullptr);
  EXPECT_EQ(FindRecord(no_library.report, "pcb.wiring", kSupported, ""), nullptr);  // the walk stopped
}

TEST(DsnReader, PlacementsAndPinsBecomeFootprintsAndPadsOnTheRightSide) {
  std::string text = Replaced(TwoResistors(), "(place R2 15000 -5000 back 90)", "(place R2 1000 2000 back 90.5)");
  const ReadResult placed = ReadText(text);
  ASSERT_TRUE(placed.board.has_value());
  const Footprint& r2 = placed.board->footprints[1];
  // Here y is positive in the file, so it lands at -2,000,000. The half degree is kept: 90.5
  // becomes 90,500 millidegrees.
  EXPECT_EQ(r2.position, (Point{1'000'000, -2'000'000}));
  EXPECT_EQ(r2.layer, "B.Cu");
  EXPECT_EQ(r2.rotation, 90'500);

  // A back placement mirrors x and turns the pin the other way.
  text = Replaced(TwoResistors(), "(pin Rect600 2 750 0)", "(pin Rect600 (rotate 45) 2 1000 0)");
  const ReadResult rotated = ReadText(text);
  ASSERT_TRUE(rotated.board.has_value());
  // Both parts use this one image pin. The front pad shows it as written, with x at 1,000,000 and
  // a turn of 45,000; the back pad below has both values negated.
  const Pad& front_pad = rotated.board->footprints[0].pads[1];
  EXPECT_EQ(front_pad.position, (Point{1'000'000, 0}));
  EXPECT_EQ(front_pad.rotation, 45'000);
  const Footprint& back = rotated.board->footprints[1];
  // Only the pad's turn changes sign on the back; the part's own rotation stays at the 90 degrees
  // of the file.
  EXPECT_EQ(back.rotation, 90'000);
  EXPECT_EQ(back.layer, "B.Cu");
  EXPECT_EQ(back.pads[1].position, (Point{-1'000'000, 0}));
  EXPECT_EQ(back.pads[1].rotation, -45'000);
  EXPECT_EQ(back.pads[1].layers, (std::vector<std::string>{"B.Cu"}));

  // Pins 3@1 and 3@2 are two pads numbered 3, each with its own net.
  text = Replaced(TwoResistors(), "  (library\n",
                  "  (library\n    (image Pair (pin Rect600 3@1 0 0) (pin Rect600 3@2 2000 0))\n");
  // Goes in front of R0603, which makes U5 footprint 0: footprints follow the order of the
  // placements in the file.
  text = Replaced(text, "    (component R0603\n", "    (component Pair (place U5 10000 -2000 front 0))\n    (component R0603\n");
  text = Replaced(text, "(pins R1-1 R2-1)", "(pins R1-1 R2-1 U5-3@1)");
  text = Replaced(text, "(pins R1-2 R2-2)", "(pins R1-2 R2-2 U5-3@2)");
  const ReadResult pair = ReadText(text);
  ASSERT_TRUE(pair.board.has_value());
  const Footprint& u5 = pair.board->footprints[0];
  ASSERT_EQ(u5.pads.size(), 2U);
  // The text from @ on tells the two pins apart in the net lists but is dropped from the pad
  // number. Code that looks up a pad of such a part by number alone cannot tell which of the two
  // it has found.
  EXPECT_EQ(u5.pads[0].number, "3");
  EXPECT_EQ(u5.pads[1].number, "3");
  EXPECT_EQ(u5.pads[0].net_name, "GND");
  EXPECT_EQ(u5.pads[1].net_name, "VCC");
}

// KiCad quotes a reference holding a hyphen and writes the pin number right
// after the closing quote; apart, the two words are two pin references.
TEST(DsnReader, AQuotedReferenceAndThePinTouchingItAreOnePin) {
  // The placement and both pin lists have to be renamed together; a pin left as R2 would name no
  // placed part and block the board.
  std::string text = Replaced(TwoResistors(), "(place R2 15000 -5000 back 90)", "(place \"TA-1\" 15000 -5000 back 90)");
  text = Replaced(text, "(pins R1-1 R2-1)", "(pins R1-1 \"TA-1\"-1)");
  text = Replaced(text, "(pins R1-2 R2-2)", "(pins R1-2 \"TA-1\"-2)");
  const ReadResult joined = ReadText(text);
  ASSERT_TRUE(joined.board.has_value());
  const Footprint& ta = joined.board->footprints[1];
  // The hyphen inside the quotes belongs to the reference, and the one after the closing quote
  // separates the pin number. Splitting at the first hyphen would look for a part named TA.
  EXPECT_EQ(ta.reference, "TA-1");
  EXPECT_EQ(ta.pads[0].net_name, "GND");
  EXPECT_EQ(ta.pads[1].net_name, "VCC");

  // Only the VCC list gets the extra space; the GND list still joins its words, so the one space
  // is what turns an importing board into a blocked one.
  const ReadResult apart = ReadText(Replaced(text, "(pins R1-2 \"TA-1\"-2)", "(pins R1-2 \"TA-1\" -2)"));
  EXPECT_FALSE(apart.board.has_value());
  EXPECT_NE(FindRecord(apart.report, "pcb.network.net.pins", kBlocking, "DSN_ID_PIN_UNRESOLVED"), nullptr);
}

TEST(DsnReader, PadsTakeTheirPadstackLayersTypeAndFlags) {
  // Four layers; R1's pads on F.Cu and In1.Cu, of two sizes; R2 is on the back.
  std::string text = Replaced(TwoResistors(), "(boundary",
                              "(layer In1.Cu (type signal) (property (index 2)))\n"
                              "    (layer In2.Cu (type signal) (property (index 3)))\n    (boundary");
  // B.Cu moves from index 1 to 4, behind the inner layers at 2 and 3. Nothing has index 1 any
  // more, and the reader accepts the gap: the indices give an order and need not be consecutive.
  text = Replaced(text, "(layer B.Cu\n      (type signal)\n      (property (index 1))",
                  "(layer B.Cu\n      (type signal)\n      (property (index 4))");
  text = Replaced(text, "(shape (rect F.Cu -300 -400 300 400))",
                  "(shape (circle F.Cu 600)) (shape (circle In1.Cu 800))");
  // The via has to reach all four layers now, or the reading would block with
  // DSN_CAP_VIA_SPAN_PARTIAL before any pad could be checked.
  text = Replaced(text, "(shape (circle B.Cu 600))",
                  "(shape (circle In1.Cu 600)) (shape (circle In2.Cu 600)) (shape (circle B.Cu 600))");
  const ReadResult result = ReadText(text);
  ASSERT_TRUE(result.board.has_value()) << result.report.capabilities.FirstBlocking()->detail;
  const Pad& front = result.board->footprints[0].pads[0];
  // The type follows from copper on more than one layer, not from a hole: the drill is 0, and the
  // same pin with a single F.Cu shape reads as smd.
  EXPECT_EQ(front.type, "thru_hole");
  EXPECT_EQ(front.drill, 0);
  // Taken from the F.Cu circle of 600. The 800 on In1.Cu does not show in the size, which is why
  // the pad has to be flagged below.
  EXPECT_EQ(front.size, (Point{600'000, 600'000}));
  EXPECT_EQ(front.layers, (std::vector<std::string>{"F.Cu", "In1.Cu"}));
  EXPECT_TRUE(front.unsupported);  // copper that changes from layer to layer
  const Pad& back = result.board->footprints[1].pads[0];
  // On the back F.Cu is exchanged for B.Cu, but In1.Cu stays In1.Cu and is not swapped for In2.Cu.
  EXPECT_EQ(back.layers, (std::vector<std::string>{"B.Cu", "In1.Cu"}));

}

// The evidence says how each polygon pad is read: a round rectangle centred
// on its pin as its box, one drawn off its pin or of another shape (a
// house) as drawn; the report named every polygon widened to its box.
TEST(DsnReader, EachPolygonPadIsRecordedAsItIsRead) {
  const std::string rect = "(shape (rect F.Cu -300 -400 300 400))";
  struct Case {
    std::string polygon;
    Disposition disposition;
    std::string code;
    std::string detail;
  };
  // First, a 600 by 800 box with its corners cut by 10, centred on the pin. Second, a house with
  // its peak at 0 400: its box is centred too, so it is the shape that decides. Third, a plain
  // rectangle from y -200 to 600, whose middle lies 200 um off the pin, so here it is the offset
  // that decides.
  const Case cases[] = {
      {"(shape (polygon F.Cu 0  -290 -400  290 -400  300 -390  300 390  290 400  -290 400  -300 390  -300 -390))",
       Disposition::ConservativeApproximation, "DSN_CAP_PAD_BOUNDING_BOX",
       "round-rectangle polygon widened to its bounding box"},
      {"(shape (polygon F.Cu 0  -300 -400  300 -400  300 200  0 400  -300 200))", kSupported, "",
       "polygon pad read as drawn about its pin"},
      {"(shape (polygon F.Cu 0  -300 -200  300 -200  300 600  -300 600))", kSupported, "",
       "polygon pad read as drawn about its pin"},
  };
  for (const Case& c : cases) {
    const ReadResult read = ReadText(Replaced(TwoResistors(), rect, c.polygon));
    ASSERT_TRUE(read.board.has_value()) << c.polygon;
    const CapabilityRecord* record =
        FindRecord(read.report, "pcb.library.padstack.shape.polygon", c.disposition, c.code);
    ASSERT_NE(record, nullptr) << c.polygon;
    EXPECT_EQ(record->detail, c.detail) << c.polygon;
    const bool drawn = c.code.empty();
    // The record and the pad must agree: a widened polygon becomes a roundrect, while one read as
    // drawn keeps its own points as a custom shape.
    EXPECT_EQ(read.board->footprints[0].pads[0].shape, drawn ? "custom" : "roundrect") << c.polygon;
  }
}

TEST(DsnReader, CopperDrawnOffItsPinIsReadAsDrawnAboutThePin) {
  // A TO-92 pad whose copper stands 0.4 mm off its hole, as KiCad writes it:
  // the copper reaches 1.3 mm to one side of the pin and 0.5 mm to the
  // other, on the board as in the design, and the pad stays at the pin.
  const ReadResult read = ReadPath(DataPath("offset_pad.dsn"));
  ASSERT_TRUE(read.board.has_value()) << read.report.capabilities.FirstBlocking()->detail;
  const Pad& pad = read.board->footprints[0].pads[0];
  EXPECT_EQ(pad.position, (Point{0, 0}));
  EXPECT_EQ(pad.shape, "custom");
  // The file draws the rect as -550 -1300 550 500. Changing the sign of y swaps its ends, so the
  // copper runs from -500,000 to 1,300,000.
  EXPECT_EQ(pad.polygon, (std::vector<Point>{{-550'000, -500'000}, {550'000, -500'000}, {550'000, 1'300'000},
                                             {-550'000, 1'300'000}}));
  // The anchor is centred on the pin, so the nearer edge sets each side: twice 500 um in y,
  // although the copper is 1,800 um high, and twice 550 um in x.
  EXPECT_EQ(pad.size, (Point{1'100'000, 1'000'000}));  // the anchor, inside the copper
  EXPECT_FALSE(pad.unsupported);

  // The copper on the board, as a box: it turns with the pin and is
  // mirrored with a part on the back; a polygon reads as the rect does.
  const std::string rect_pin = "(pin \"Rect[A][0,-400]Pad_1100x1800_um\" 1 0 0)";
  struct Case {
    std::string from;
    std::string to;
    Bounds copper;
  };
  // The first case replaces the pin by itself and is the control: the pin stands at 10 mm, 5 mm
  // and the copper spans y 4.5 to 6.3 mm. Turned by 90 degrees, the long side points to +x, from
  // 9.5 to 11.3 mm. On the back the box stays the same, because the mirror is in x, where the
  // copper is even about the pin; a mirror in y would give 3.7 to 5.5 mm. A pin at 1000 shifts the
  // box by 1 mm.
  const Case cases[] = {
      {rect_pin, rect_pin, {9'450'000, 4'500'000, 10'550'000, 6'300'000}},
      {rect_pin, "(pin \"Rect[A][0,-400]Pad_1100x1800_um\" (rotate 90) 1 0 0)",
       {9'500'000, 4'450'000, 11'300'000, 5'550'000}},
      {"front 0)", "back 0)", {9'450'000, 4'500'000, 10'550'000, 6'300'000}},
      {rect_pin, "(pin \"Rect[A][0,-400]Pad_1100x1800_um\" 1 1000 0)", {10'450'000, 4'500'000, 11'550'000, 6'300'000}},
      {"(rect F.Cu -550 -1300 550 500)", "(polygon F.Cu 0  -550 500  550 500  550 -1300  -550 -1300)",
       {9'450'000, 4'500'000, 10'550'000, 6'300'000}},
  };
  for (const Case& c : cases) {
    std::string text = Replaced(DataFile("offset_pad.dsn"), c.from, c.to);
    const ReadResult turned = ReadText(text);
    ASSERT_TRUE(turned.board.has_value()) << c.to;
    const Board& board = *turned.board;
    Bounds copper;
    // Checks the copper where it lies on the board, after the part's place and the pin's turn, so
    // a mistake in either shows up even if the stored polygon is right.
    for (const Point& point : board.PadBoardPolygon(board.footprints[0], board.footprints[0].pads[0])) {
      copper.Include(point);
    }
    EXPECT_EQ(copper.min_x, c.copper.min_x) << c.to;
    EXPECT_EQ(copper.min_y, c.copper.min_y) << c.to;
    EXPECT_EQ(copper.max_x, c.copper.max_x) << c.to;
    EXPECT_EQ(copper.max_y, c.copper.max_y) << c.to;
  }

  // A circle drawn off its pin has no polygon: the pad moves to where the
  // circle is.
  const ReadResult circle = ReadText(Replaced(DataFile("offset_pad.dsn"), "(shape (circle F.Cu 1000))",
                                              "(shape (circle F.Cu 1000 0 -400))"));
  ASSERT_TRUE(circle.board.has_value());
  // The circle's centre of 0 -400 is added to the pin with y turned over: x stays at 2,540,000 and
  // y becomes +400,000.
  EXPECT_EQ(circle.board->footprints[0].pads[1].position, (Point{2'540'000, 400'000}));
  EXPECT_TRUE(circle.board->footprints[0].pads[1].unsupported);  // B.Cu's circle is still on the pin
}

TEST(DsnReader, ImageKeepoutCircleIsPlacedAndSquaredOnTheBoard) {
  std::string text = Replaced(TwoResistors(), "(pin Rect600 2 750 0)",
                              "(pin Rect600 2 750 0)\n      (keepout \"\" (circle F.Cu 2000))");
  text = Replaced(text, "(place R1 5000 -5000 front 0)", "(place R1 10000 5000 front 90)");
  const ReadResult result = ReadText(text);
  ASSERT_TRUE(result.board.has_value());
  ASSERT_EQ(result.board->keepouts.size(), 3U);  // the structure's, then R1's and R2's
  const Keepout& keepout = result.board->keepouts[1];
  EXPECT_EQ(keepout.label, "R1 R0603");
  EXPECT_EQ(keepout.layers, (std::vector<std::string>{"F.Cu"}));
  // R1 stands at 10000 5000, so the centre is (10,000,000, -5,000,000). The 2000 is a diameter,
  // which makes the square reach 1,000,000 to each side. The corners start at the least x and y
  // although the part is turned by 90 degrees: the square is drawn on the board and not turned
  // with the part.
  EXPECT_EQ(keepout.outline, (std::vector<Point>{{9'000'000, -6'000'000},
                                                 {11'000'000, -6'000'000},
                                                 {11'000'000, -4'000'000},
                                                 {9'000'000, -4'000'000}}));
  // The image names F.Cu, but R2 is on the back, so its copy of the keep-out moves to B.Cu with
  // the part.
  EXPECT_EQ(result.board->keepouts[2].layers, (std::vector<std::string>{"B.Cu"}));
  const CapabilityRecord* record =
      FindRecord(result.report, "pcb.library.image.keepout", kApproximated, "DSN_CAP_KEEPOUT_AS_OBSTACLE");
  // A square blocks more than the circle it stands for, so the record is an approximation, unlike
  // the polygon keep-out of the first test.
  ASSERT_NE(record, nullptr);
}

TEST(DsnReader, CircleKeepoutSquareNeverFallsInsideTheCircle) {
  // 1.001 um is 1001 nm: half of it rounds up to 501.
  const std::string text = Replaced(TwoResistors(), "(polygon B.Cu 0  1000 -1000  2000 -1000  2000 -2000  1000 -2000)",
                                    "(circle F.Cu 1.001)");
  const ReadResult result = ReadText(text);
  ASSERT_TRUE(result.board.has_value());
  // The circle gives no centre and is placed about the origin. With a half side of 500 the circle
  // would stick out by half a nanometre on each side.
  EXPECT_EQ(result.board->keepouts[0].outline, (std::vector<Point>{{-501, -501}, {501, -501}, {501, 501}, {-501, 501}}));
  EXPECT_NE(FindRecord(result.report, "pcb.structure.keepout", kApproximated, "DSN_CAP_KEEPOUT_AS_OBSTACLE"), nullptr);
}

TEST(DsnReader, NetsAreNumberedByNameInByteOrder) {
  const std::string network =
      "(network (net VCC (pins R1-2)) (net GND (pins R1-1)) (net AGND) (net net10) (net Net2 (pins R2-1 R2-2)))";
  std::string text = TwoResistors();
  // Swaps out everything from the network list up to the wiring list, the net class included, so
  // the five nets above are the only ones. This relies on network standing before wiring in the
  // fixture.
  const std::size_t start = text.find("  (network");
  const std::size_t end = text.find("  (wiring");
  text.replace(start, end - start, "  " + network + "\n");
  const ReadResult result = ReadText(text);
  ASSERT_TRUE(result.board.has_value());
  std::vector<std::pair<std::int32_t, std::string>> nets;
  for (const Net& net : result.board->nets) nets.emplace_back(net.number, net.name);
  // Capitals sort before small letters, so net10 comes last, behind VCC, and digits are compared
  // as bytes, not as numbers. AGND and net10 have no pins but are numbered all the same.
  EXPECT_EQ(nets, (std::vector<std::pair<std::int32_t, std::string>>{
                      {0, ""}, {1, "AGND"}, {2, "GND"}, {3, "Net2"}, {4, "VCC"}, {5, "net10"}}));
  // The context keeps the order of the file instead, so its indices cannot be used as board net
  // numbers.
  EXPECT_EQ(result.context->net_names, (std::vector<std::string>{"VCC", "GND", "AGND", "net10", "Net2"}));
  EXPECT_EQ(result.board->footprints[0].pads[1].net, 4);
  EXPECT_EQ(result.board->footprints[1].pads[0].net, 3);
}

TEST(DsnReader, WhatItCannotReadOrApplyBlocksWithItsPath) {
  // Designs that once routed through a wall or at a clearance the design
  // does not allow; the control is the same board spelled right.
  struct Case {
    std::string file;
    std::string construct;
    std::string code;
  };
  // One design can fail on two counts. The file with only a typed clearance is listed twice,
  // because its reading must report both that no general clearance is given and that the typed one
  // is not applied.
  const Case cases[] = {
      {"dsn_reader_misspelled_keepout_dropped_silently.dsn", "pcb.structure.keepuot", "DSN_CAP_CONSTRUCT_UNKNOWN"},
      {"dsn_reader_second_structure_dropped_silently.dsn", "pcb.structure", "DSN_CAP_RECORD_REPEATED"},
      {"dsn_reader_second_rule_dropped_silently.dsn", "pcb.structure.rule", "DSN_CAP_RECORD_REPEATED"},
      {"dsn_reader_typed_clearance_only_routes_at_zero.dsn", "pcb.structure.rule.clearance",
       "DSN_CAP_NO_GENERAL_CLEARANCE"},
      {"dsn_reader_typed_clearance_only_routes_at_zero.dsn", "pcb.structure.rule.clearance.type",
       "DSN_CAP_TYPED_CLEARANCE_UNSUPPORTED"},
      {"dsn_reader_wider_typed_clearance_ignored.dsn", "pcb.structure.rule.clearance.type",
       "DSN_CAP_TYPED_CLEARANCE_UNSUPPORTED"},
  };
  for (const Case& c : cases) {
    const ReadResult read = ReadPath(DataPath(c.file));
    EXPECT_FALSE(read.board.has_value()) << c.file;
    EXPECT_NE(FindRecord(read.report, c.construct, kBlocking, c.code), nullptr) << c.file << " " << c.construct;
  }
  // Without a board of this kind that imports, the refusals above might come from something all
  // those files share.
  const ReadResult control = ReadPath(DataPath("dsn_reader_wall_keepout_control.dsn"));
  ASSERT_TRUE(control.board.has_value());
  EXPECT_EQ(control.board->keepouts.size(), 2U);
  // A typed clearance no wider than the general one is met by it.
  EXPECT_NE(FindRecord(control.report, "pcb.structure.rule.clearance.type", Disposition::IgnoredMetadata, ""), nullptr);

  // Deeper lists are held to what they may say too; a class's typed
  // clearance is judged against the class's own.
  struct Edit {
    std::string from;
    std::string to;
    std::string construct;
    std::string code;
  };
  // A repeated record blocks even when it says the same thing again, as the second (unit um) does.
  // The class's typed clearance of 250 is wider than its general 200, so routing at 200 would
  // break it.
  const Edit edits[] = {
      {"(attach off)", "(attach off) (attach off)", "pcb.library.padstack.attach", "DSN_CAP_RECORD_REPEATED"},
      {"(pin Rect600 2 750 0)", "(pin Rect600 2 750 0) (wire_keepout (rect F.Cu 0 0 1 1))",
       "pcb.library.image.wire_keepout", "DSN_CAP_CONSTRUCT_UNKNOWN"},
      {"(rule (width 250) (clearance 200))", "(rule (width 250) (clearance 200) (clearance 250 (type smd_smd)))",
       "pcb.network.class.rule.clearance.type", "DSN_CAP_TYPED_CLEARANCE_UNSUPPORTED"},
      {"(pins R1-1 R2-1)", "(pins R1-1 R2-1) (pins R1-1)", "pcb.network.net.pins", "DSN_CAP_RECORD_REPEATED"},
      {"(unit um)", "(unit um) (unit um)", "pcb.unit", "DSN_CAP_RECORD_REPEATED"},
  };
  for (const Edit& e : edits) {
    const ReadResult read = ReadText(Replaced(TwoResistors(), e.from, e.to));
    EXPECT_FALSE(read.board.has_value()) << e.to;
    EXPECT_NE(FindRecord(read.report, e.construct, kBlocking, e.code), nullptr) << e.to;
  }
  // The same typed 250 is covered once the class's general clearance is 300, so this reading does
  // not block.
  const ReadResult wider_class =
      ReadText(Replaced(TwoResistors(), "(rule (width 250) (clearance 200))",
                        "(rule (width 250) (clearance 300) (clearance 250 (type smd_smd)))"));
  EXPECT_TRUE(wider_class.board.has_value());
}

}  // namespace
}  // namespace router::specctra
