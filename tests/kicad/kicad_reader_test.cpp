/*
 * Checks how KiCad board text becomes a Board, and how text that cannot become one is refused.
 * Most tests hand a short board text to Parse and compare the Board's fields, while a few go
 * through Read with files from the test data folder or the temporary folder. Two outcomes are kept
 * apart throughout: malformed text throws ParseError with a line and column, whereas a well-formed
 * board the router cannot fully use comes back with entries in its issues list. Expected lengths
 * are whole nanometres and expected angles whole thousandths of a degree, so comparisons are
 * exact. The tests share helpers but no changing state, so they can run in any order.
 */
#include "kicad/kicad_reader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "geometry/board_outline.h"

namespace router::kicad {
namespace {

// Has no trailing slash, as the uses append "/name". One test also opens the folder itself, to see
// a directory refused.
const std::string kData = QUORVEL_TEST_DATA;

// Two copper layers, a numbered net list and an outline: nothing to report.
Board ParseTwoLayer(const std::string& items) {
  // The items follow the outline, so tests that look at graphics must skip the Edge.Cuts entries
  // this header adds. Net 2 is deliberately called "12": a net name made of digits shows whether a
  // number and a name get mixed up.
  return KicadReader{}.Parse(
      "(kicad_pcb (version 20211014) (generator pcbnew)\n"
      " (layers (0 \"F.Cu\" signal) (31 \"B.Cu\" signal) (44 \"Edge.Cuts\" user))\n"
      " (net 0 \"\") (net 1 \"GND\") (net 2 \"12\")\n"
      " (gr_rect (start 0 0) (end 50 50) (layer \"Edge.Cuts\") (width 0.1))\n" +
      items + ")");
}

// Turns the thrown error into text so that one comparison covers position and wording. Findings on
// the board do not count: a text that parses gives "no error" even if its issues list is full. An
// exception of another type passes through and fails the test.
std::string ErrorOf(const std::string& text) {
  try {
    (void)KicadReader{}.Parse(text);
  } catch (const ParseError& error) {
    return error.what();
  }
  return "no error";
}

// Keeps the order of the issues, so comparing the result also fixes the order in which findings
// are reported.
std::vector<std::string> CodesOf(const Board& board) {
  std::vector<std::string> codes;
  for (const CapabilityIssue& issue : board.issues) {
    codes.push_back(issue.code);
  }
  return codes;
}

TEST(KicadReader, DocumentLevelErrorsAndFindings) {
  // Columns count from 1: the root takes columns 1 to 11, the blank 12, and the second list opens
  // at 13.
  EXPECT_EQ(ErrorOf("(kicad_pcb) (x)"), "line 1, column 13: unexpected content after root expression");
  // A byte order mark is not skipped. Its three bytes are taken as the root, an atom, which makes
  // the list at column 4 the surplus content; columns therefore count bytes.
  EXPECT_EQ(ErrorOf("\xEF\xBB\xBF(kicad_pcb)"), "line 1, column 4: unexpected content after root expression");
  EXPECT_EQ(ErrorOf("(footprint \"R\")"), "line 1, column 1: root expression is not kicad_pcb");
  // The position is that of the list around the bad value, not of the value: "(version" opens at
  // column 12. Exponents are refused even where the number would be whole.
  EXPECT_EQ(ErrorOf("(kicad_pcb (version 2e7))"), "line 1, column 12: invalid integer '2e7'");
  // The column counts anew on the second line, where "(start" opens at 11. A coordinate without a
  // decimal point fails in the integer part, hence "invalid integer".
  EXPECT_EQ(ErrorOf("(kicad_pcb\n (segment (start 1 x)))"), "line 2, column 11: invalid integer 'x'");
  // Coordinates stay within KiCad's 32-bit nanometres, where exact geometry
  // holds; the limit itself is a coordinate.
  EXPECT_EQ(ErrorOf("(kicad_pcb (segment (start 2147.483648 0)))"),
            "line 1, column 21: coordinate outside -2147.483647 to 2147.483647 mm");
  // -9000000000000 mm is -9e18 nm, which still fits 64 bits, so it is the coordinate range that
  // refuses it and not the overflow check of the number parser. Column 35 is the second xy, so
  // each point is located on its own.
  EXPECT_EQ(ErrorOf("(kicad_pcb (gr_poly (pts (xy 0 0) (xy 0 -9000000000000))))"),
            "line 1, column 35: coordinate outside -2147.483647 to 2147.483647 mm");
  // Both limits are accepted in one list. The range is symmetric, so the lowest 32-bit value,
  // -2147483648 nm, lies outside it.
  EXPECT_EQ(ErrorOf("(kicad_pcb (segment (start 2147.483647 -2147.483647)))"), "no error");
  // Net numbers are 32-bit: a wider one is refused, not wrapped onto net 1.
  EXPECT_EQ(ErrorOf("(kicad_pcb (net 4294967297 \"X\"))"), "line 1, column 12: invalid integer '4294967297'");
  // With one bracket per column, the 513th opens level 513 and is refused there, long before the
  // input ends. Depth is thus bounded by the limit and not by the length of the file.
  EXPECT_EQ(ErrorOf(std::string(100000, '(') + std::string(100000, ')')),
            "line 1, column 513: nesting deeper than 512 levels");

  // An empty board is no parse error. Version 0 stands for "none given" and is not refused as an
  // old format here, because there is no module list to show that it is one.
  const Board bare = KicadReader{}.Parse("(kicad_pcb)");
  EXPECT_EQ(bare.version, 0);
  EXPECT_TRUE(bare.layers.empty());
  ASSERT_EQ(bare.issues.size(), 2U);
  EXPECT_EQ(bare.issues[0].code, "ROUTING_LAYER_COUNT_UNSUPPORTED");
  EXPECT_EQ(bare.issues[0].severity, 1);
  EXPECT_EQ(bare.issues[0].message, "routing needs at least two copper layers");
  EXPECT_EQ(bare.issues[1].code, "KICAD_BOARD_OUTLINE_MISSING");
  EXPECT_EQ(bare.issues[1].severity, 2);
}

// A format the reader does not read is refused whole, by a finding that
// names its version, never read as an empty board.
TEST(KicadReader, BoardsOfFormatsNotReadAreRefusedNamingTheVersion) {
  // Has two copper layers, an outline and a pad, so the format is the only thing left to object
  // to. It also gives a reader that went on regardless something to leave behind in layers and
  // graphics.
  const std::string parts =
      " (layers (0 F.Cu signal) (31 B.Cu signal) (44 Edge.Cuts user))\n"
      " (gr_line (start 0 0) (end 9 0) (layer Edge.Cuts) (width 0.1))\n"
      " (module R (layer F.Cu) (at 5 5) (pad 1 smd rect (at 0 0) (size 1 1) (layers F.Cu)))\n";
  const std::string old_format =
      " is older than this reader reads (20201115 and later, KiCad 6 on): its footprints and pads would be lost;"
      " save it with KiCad 6 or later";
  const std::string module_lists =
      " lists its footprints as \"module\", as KiCad 5 and older wrote them, which this reader does not read;"
      " save it with KiCad 6 or later";
  struct Case {
    std::string head;
    std::string message;
  };
  // Two ways to be refused. The first two heads have a version below 20201115, and that message
  // wins although their footprints are modules too. The last two have no version or a supported
  // one, and are recognised by the module list alone. Each head leaves the root list open; the
  // loop closes it after the parts.
  const Case cases[] = {
      {"(kicad_pcb (version 20171130) (host pcbnew 5.1.5)", "board file of format 20171130" + old_format},
      {"(kicad_pcb (version 4) (host pcbnew 4.0.7)", "board file of format 4" + old_format},
      {"(kicad_pcb", "board file without a format version" + module_lists},
      {"(kicad_pcb (version 20211014)", "board file of format 20211014" + module_lists},
  };
  for (const Case& c : cases) {
    const Board board = KicadReader{}.Parse(c.head + "\n" + parts + ")");
    // Exactly one finding: the board comes back emptied, yet the layer count and outline findings
    // a bare board gets are not added on top.
    ASSERT_EQ(board.issues.size(), 1U) << c.head;
    EXPECT_EQ(board.issues[0].code, "KICAD_FORMAT_VERSION_UNSUPPORTED");
    EXPECT_EQ(board.issues[0].severity, 2);
    EXPECT_EQ(board.issues[0].message, c.message);
    // Nothing of the misread board is kept for a caller to route.
    EXPECT_TRUE(board.layers.empty() && board.graphics.empty() && board.footprints.empty()) << c.head;
  }
  // The oldest format read, and one newer than KiCad 9, read as before.
  for (const char* version : {"20201115", "20260101"}) {
    // 20201115 is itself accepted, so the lower limit is inclusive. The footprint and its pad have
    // no position, which raises no finding.
    const Board board = KicadReader{}.Parse(std::string("(kicad_pcb (version ") + version + ")" +
                                            " (layers (0 F.Cu signal) (31 B.Cu signal))"
                                            " (gr_line (start 0 0) (end 9 0) (layer Edge.Cuts) (width 0.1))"
                                            " (footprint R (layer F.Cu) (pad 1 smd rect (size 1 1) (layers F.Cu))))");
    EXPECT_TRUE(board.issues.empty()) << version;
    EXPECT_EQ(board.footprints.size(), 1U) << version;
  }
}

// A format newer than any the reader knows is read as the newest it knows,
// with a warning that says so: what a later KiCad changed may be misread.
TEST(KicadReader, ABoardOfANewerFormatIsReadWithAWarning) {
  const Board board = KicadReader{}.Parse(
      "(kicad_pcb (version 29990101) (layers (0 F.Cu signal) (31 B.Cu signal))"
      " (gr_line (start 0 0) (end 9 0) (layer Edge.Cuts) (width 0.1))"
      " (footprint R (layer F.Cu) (pad 1 smd rect (size 1 1) (layers F.Cu))))");
  // Severity 1 goes with a board that is still filled in, as the footprint count below confirms;
  // the refused formats above get severity 2 and an empty board.
  ASSERT_EQ(board.issues.size(), 1U);
  EXPECT_EQ(board.issues[0].code, "KICAD_FORMAT_VERSION_NEWER");
  EXPECT_EQ(board.issues[0].severity, 1);
  EXPECT_EQ(board.issues[0].message,
            "board file of format 29990101 is newer than any this reader knows (20261231 at most): it is read as the "
            "newest it knows, and what a later KiCad added or changed may be missed or misread; check the result in "
            "KiCad");
  EXPECT_EQ(board.footprints.size(), 1U);
}

// Catches the wider std::runtime_error, since a file that cannot be opened and a file that cannot
// be parsed both have to come back as text.
std::string ReadErrorOf(const std::string& path) {
  try {
    (void)KicadReader{}.Read(path);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "no error";
}

// Each refusal names the path and why, in the system's words.
TEST(KicadReader, ReadRefusesWhatIsNoReadableBoard) {
  // The process id in the name keeps test processes running at the same time from deleting each
  // other's files.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quorvel_reader_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string missing = kData + "/no_such_board.kicad_pcb";
  const std::string huge = (folder / "huge.kicad_pcb").string();
  // resize_file needs an existing file, so an empty one is created and closed first.
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, kMaxBoardFileBytes + 1);  // sparse: nothing is written or read
  const std::string empty = (folder / "empty.kicad_pcb").string();
  std::ofstream(empty).close();
  // The reasons for the first two are the system's own error texts, so they hold on a POSIX system
  // with English messages. The empty file does open; its error comes from parsing and has the path
  // put in front.
  const std::pair<std::string, std::string> cases[] = {
      {missing, "cannot open KiCad board read-only: " + missing + ": No such file or directory"},
      {kData, "cannot open KiCad board read-only: " + kData + ": Is a directory"},
      {huge, "KiCad board too large: " + huge + ": more than 1 GiB (1073741824 bytes)"},
      {empty, empty + ": line 1, column 1: document is empty"},
  };
  // EXPECT rather than ASSERT: a mismatch does not leave the test, so the remaining cases run and
  // the folder is still removed.
  for (const auto& [path, expected] : cases) EXPECT_EQ(ReadErrorOf(path), expected);
  std::filesystem::remove_all(folder);
}

TEST(KicadReader, ParseErrorsOfAFileKeepTheirTypeAndLocation) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("quorvel_reader_" + std::to_string(::getpid()) + "_broken.kicad_pcb");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before Read opens it.
  std::ofstream(path) << "(kicad_pcb\n (segment (start 1 x)))";
  try {
    (void)KicadReader{}.Read(path);
    // Reached only if Read returns normally. An exception other than ParseError is not caught here
    // and fails the test as well, so the type is checked along with the text.
    ADD_FAILURE();
  } catch (const ParseError& error) {
    // Read puts the path in front of the parser's message and must carry the location over too, so
    // that callers can use line and column without taking the text apart.
    EXPECT_EQ(std::string(error.what()), path.string() + ": line 2, column 11: invalid integer 'x'");
    EXPECT_EQ(error.Location(), (SourceLocation{2, 11}));
  }
  std::filesystem::remove(path);
}

TEST(KicadReader, ParseFixedIsExactOrRefuses) {
  // For a case with an error the value is not looked at.
  struct Case {
    std::string text;
    int decimals;
    std::int64_t value;
    std::string error;  // empty when the text is accepted
  };
  // The value is the text times ten to the power of decimals, so "2.54" with 6 gives 2540000 and
  // "-45.5" with 3 gives -45500. Surplus digits pass if they are zero: "1.0000000" is exact,
  // "1.0000001" is not. "9223372036854.775807" is exactly the 64-bit maximum; "9223372036854.9"
  // has an integer part that still fits and overflows when the fraction is added. "1e-3" has no
  // point and so fails as an integer, "1.5e3" in its fraction.
  const Case cases[] = {
      {"1.5", 6, 1500000, ""},
      {"+3", 6, 3000000, ""},
      {"1.", 6, 1000000, ""},
      {"1.0000000", 6, 1000000, ""},
      {"-0.1", 6, -100000, ""},
      {"2.54", 6, 2540000, ""},
      {"9223372036854.775807", 6, 9223372036854775807, ""},
      {"-45.5", 3, -45500, ""},
      {"90", 3, 90000, ""},
      {"", 6, 0, "empty fixed-point number"},
      {"-", 6, 0, "invalid fixed-point number"},
      {".5", 6, 0, "fixed-point number needs an integer part"},
      {"1.0000001", 6, 0, "number exceeds supported fixed-point precision"},
      {"90.0005", 3, 0, "number exceeds supported fixed-point precision"},
      {"1e-3", 6, 0, "invalid integer '1e-3'"},
      {"1.5e3", 6, 0, "invalid fixed-point fraction"},
      {"--1", 6, 0, "unexpected sign in fixed-point integer part"},
      {"9223372036855", 6, 0, "fixed-point number overflows internal coordinate"},
      {"9223372036854.9", 6, 0, "fixed-point number overflows internal coordinate"},
  };
  for (const Case& c : cases) {
    try {
      // An arbitrary location, so that finding it in the message proves it is the caller's that is
      // reported.
      const std::int64_t value = ParseFixed(c.text, c.decimals, SourceLocation{3, 7});
      // Fails a case that should have been refused but returned a number, and shows that number.
      EXPECT_TRUE(c.error.empty()) << c.text << " gave " << value;
      EXPECT_EQ(value, c.value) << c.text;
    } catch (const ParseError& error) {
      // Also fails a case that should have been accepted: its error is empty, so the expected text
      // ends right after the position.
      EXPECT_EQ(error.what(), "line 3, column 7: " + c.error) << c.text;
    }
  }
}

TEST(KicadReader, AnglesRoundToTheNearestThousandthHalvesAwayFromZero) {
  const struct {
    const char* text;
    // In thousandths: 33.6901 is 33690.1 and rounds down, 33.6905 is 33690.5 and goes up to 33691,
    // and its negative mirrors it.
    std::int64_t value;
  } cases[] = {{"33.6901", 33690}, {"33.6905", 33691}, {"-33.6905", -33691}, {"0.00049999", 0}, {"45.5", 45500}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseAngle(c.text, {}), c.value) << c.text;
  }
  // The x stands behind the digit that decides the rounding, so the rest of the text has to be
  // checked even though it cannot change the result.
  EXPECT_THROW((void)ParseAngle("1.0005x", {}), ParseError);
  // The board read no longer fails on such an angle; lengths stay exact.
  const Board board = ParseTwoLayer("(footprint \"X\" (layer \"F.Cu\") (at 1 2 12.3456))");
  // 12.3456 degrees is 12345.6 thousandths, hence 12346. The same surplus of digits in a length,
  // as on the next line, is refused because it would shift the geometry.
  EXPECT_EQ(board.footprints.at(0).rotation, 12346);
  EXPECT_NE(ErrorOf("(kicad_pcb (footprint \"X\" (at 1.0000001 2)))").find("exceeds supported"), std::string::npos);
}

TEST(KicadReader, AnglesDropWholeTurnsSoNoAngleArithmeticOverflows) {
  // Footprint and pad angles as written, and what the footprint's rotation
  // and the pad's rotation relative to it become.
  const struct {
    const char* footprint;
    const char* pad;
    // Dropping turns keeps the sign: 9223372036854775 leaves 55 degrees, its negative leaves -55.
    // The pad's rotation is its own remainder less the footprint's, -55 - 55 = -110 degrees, and
    // is not reduced again. Rounding comes first, so 359.9999 becomes 360000 and then 0.
    std::int64_t footprint_rotation;
    std::int64_t pad_rotation;
  } cases[] = {
      {"9223372036854775", "-9223372036854775", 55000, -110000},
      {"-9223372036854775.807", "9223372036854775.807", -55807, 111614},
      {"450", "-90", 90000, -180000},
      {"-360", "359.9999", 0, 0},  // rounds to a whole turn
      {"-90", "0", -90000, 90000},  // within a turn: as written
  };
  for (const auto& c : cases) {
    // The copper text takes the same angle through the reader's text handling. Nothing is asserted
    // about it; it is there so that an extreme angle must get through that path without an error.
    const Board board = ParseTwoLayer(std::string("(footprint \"X\" (at 10 10 ") + c.footprint +
                                      ") (pad \"1\" smd rect (at 1 0 " + c.pad + ") (size 1 2) (layers \"F.Cu\")))" +
                                      " (gr_text \"T\" (at 5 5 " + c.pad + ") (layer \"F.Cu\"))");
    ASSERT_EQ(board.footprints.size(), 1U) << c.footprint;
    EXPECT_EQ(board.footprints[0].rotation, c.footprint_rotation) << c.footprint;
    EXPECT_EQ(board.footprints[0].pads.at(0).rotation, c.pad_rotation) << c.pad;
  }
  // Whole turns change nothing on the board.
  const auto corners = [](const std::string& footprint, const std::string& pad) {
    const Board board = ParseTwoLayer("(footprint \"X\" (at 10 10 " + footprint + ") (pad \"1\" smd rect (at 1 0 " +
                                      pad + ") (size 1 2) (layers \"F.Cu\")))");
    // The lambda returns by value, so the corners are copied before the local board is destroyed.
    return board.pad_outlines.at(0).corners;
  };
  // 3600030 leaves 30, while -3599940 leaves -300, which is 60 less a full turn. The stored pad
  // rotations therefore differ by 360 degrees, and only the corners can show that both boards are
  // the same.
  EXPECT_EQ(corners("3600030", "-3599940"), corners("30", "60"));
  EXPECT_EQ(corners("9223372036854775", "0"), corners("55", "0"));
  // Whole turns are dropped after the conversion to thousandths, so that conversion still sets the
  // limit: 9223372036854776 x 1000 exceeds the 64-bit maximum, one degree less does not.
  EXPECT_NE(ErrorOf("(kicad_pcb (footprint \"X\" (at 0 0 9223372036854776)))").find("overflows"), std::string::npos);
  EXPECT_NE(ErrorOf("(kicad_pcb (gr_text \"T\" (at 0 0 -9223372036854776) (layer \"F.Cu\")))").find("overflows"),
            std::string::npos);
}

TEST(KicadReader, ParseIntegerTakesTheWhole64BitRangeOnly) {
  EXPECT_EQ(ParseInteger("-9223372036854775808", {}), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(ParseInteger("9223372036854775807", {}), std::numeric_limits<std::int64_t>::max());
  for (const char* text : {"+5", "", "-", "9223372036854775808", "1 ", "1.0"}) {
    try {
      (void)ParseInteger(text, {});
      ADD_FAILURE() << text;
    } catch (const ParseError& error) {
      EXPECT_EQ(error.what(), "line 1, column 1: invalid integer '" + std::string(text) + "'");
    }
  }
}

TEST(KicadReader, RatioPartsPerMillionReadsZeroToOne) {
  const auto ratio = [](const std::string& text) {
    // Built by hand because the function takes a parsed expression and not text.
    SExpression atom;
    atom.is_atom = true;
    atom.text = text;
    return RatioPartsPerMillion(atom);
  };
  // An unusable ratio gives no value instead of an exception. Digits past the sixth round up:
  // 0.0000001 is a tenth of a millionth and gives 1, and 0.9999995 gives the full 1000000, while
  // "0.2500000" stays exact. The form is strict: "0." is accepted, but ".5", "00.5" and a sign are
  // not.
  const struct {
    std::string text;
    std::optional<std::uint32_t> value;
  } cases[] = {{"0.25", 250000}, {"1", 1000000}, {"1.0", 1000000},   {"0.", 0},
               {"0", 0},         {"0.0000001", 1}, {"0.9999995", 1000000}, {"0.2500000", 250000},
               {"1.5", {}},      {"2", {}},        {".5", {}},         {"-0.5", {}},
               {"0.25x", {}},    {"", {}},         {"00.5", {}},       {"1e-1", {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(ratio(c.text), c.value) << c.text;
  }
  // A default expression is a list, not an atom, and has no ratio to read.
  SExpression list;
  EXPECT_EQ(RatioPartsPerMillion(list), std::nullopt);
}

TEST(KicadReader, LayersNetsAndGraphicsAsTheFileGivesThem) {
  const Board board = KicadReader{}.Parse(
      "(kicad_pcb (version 20211014) (generator \"pcbnew\")"
      " (layers (0 \"F.Cu\" signal) (31 \"B.Cu\" signal \"Bottom\") (38 \"F.Cu.Mask\" user) (40 Dwgs.User)"
      "  (44 \"Edge.Cuts\" user) x)"
      " (net 0 \"\") (net 7 \"VCC\") (net \"LATE\")"
      " (gr_arc (start 0 0) (mid 1 1) (end 2 0) (layer \"Edge.Cuts\") (stroke (width 0.15)))"
      " (gr_line (start 0 0) (end 2 0) (layer \"Edge.Cuts\") (width 0.1))"
      " (gr_poly (pts (xy 0 0) (xy 1 0) (xy 1 1)) (layer \"F.Cu\") (width 0))"
      " (gr_circle (center 0 0) (end 1 0) (layer \"F.SilkS\"))"
      " (dimension (type aligned) (layer \"UNDEFINED\")))");
  EXPECT_EQ(board.version, 20211014);
  EXPECT_EQ(board.generator, "pcbnew");
  ASSERT_EQ(board.layers.size(), 4U);  // the two-item entry and the atom are skipped
  EXPECT_EQ(board.layers[1].ordinal, 31);
  // Copper is recognised by how the layer's name ends, so neither the user name "Bottom" nor ".Cu"
  // in the middle of a name decides it.
  EXPECT_TRUE(board.layers[1].copper);
  EXPECT_FALSE(board.layers[2].copper);  // F.Cu.Mask
  EXPECT_FALSE(board.layers[3].copper);
  ASSERT_EQ(board.nets.size(), 3U);  // sorted by number, stably: the unnumbered entry stays after net 0
  EXPECT_EQ(board.nets[1].name, "LATE");
  EXPECT_EQ(board.nets[1].number, 0);
  EXPECT_EQ(board.nets[2].number, 7);
  ASSERT_EQ(board.graphics.size(), 3U);  // grouped by kind: line, arc, poly; circles are no graphics
  EXPECT_EQ(board.graphics[0].kind, GraphicKind::line);
  EXPECT_EQ(board.graphics[0].width, 100000);
  EXPECT_EQ(board.graphics[1].kind, GraphicKind::arc);
  // This width is nested in a stroke list while the line's stands directly in its item; both forms
  // are read.
  EXPECT_EQ(board.graphics[1].width, 150000);
  EXPECT_EQ(board.graphics[1].points, (std::vector<Point>{{0, 0}, {1000000, 1000000}, {2000000, 0}}));
  EXPECT_EQ(board.graphics[2].points.size(), 3U);
  EXPECT_EQ(CodesOf(board), (std::vector<std::string>{"KICAD_UNSUPPORTED_LAYER"}));
}

TEST(KicadReader, CopperTextBecomesTheFilledBoxItsGlyphsStayWithin) {
  // Two characters of glyph height 2 mm and width 1 mm, stroke 0.2 mm: the
  // box is 2 x 1.25 + 0.2 = 2.7 mm wide and 1.6 x 2 + 0.2 = 3.4 mm high.
  const Board board = ParseTwoLayer(
      " (gr_text \"AB\" (at 10 10) (layer \"F.Cu\") (effects (font (size 2 1) (thickness 0.2))))\n"
      " (gr_text \"AB\" (at 10 10 90) (layer \"B.Cu\") (effects (font (size 2 1) (thickness 0.2))))\n"
      " (gr_text \"AB\\nC\" (at 20 20) (layer \"F.Cu\")"
      "  (effects (font (size 2 1) (thickness 0.2)) (justify left top)))\n"
      " (gr_text \"AB\" (at 30 30) (layer \"B.Cu\")"
      "  (effects (font (size 2 1) (thickness 0.2)) (justify left mirror)))\n"
      " (gr_text \"silk\" (at 10 10) (layer \"F.SilkS\"))\n"
      " (gr_text \"\" (at 10 10) (layer \"F.Cu\"))\n"
      " (gr_poly (pts (xy 1 1) (xy 2 1) (xy 2 2)) (layer \"F.Cu\") (width 0))\n"
      " (gr_poly (pts (xy 1 1) (xy 2 1) (xy 2 2)) (layer \"F.Cu\") (width 0.1) (fill none))\n"
      " (gr_rect (start 1 1) (end 2 2) (layer \"F.Cu\") (width 0.1) (fill solid))\n");
  std::vector<Graphic> texts;
  // Drawings only, in the board's order by kind and not the file's: the one false belongs to the
  // polygon with "fill none", which the file puts before the solid rectangle. The empty text on
  // F.Cu would show up here as a fourth entry if it became a box.
  std::vector<bool> filled;
  for (const Graphic& graphic : board.graphics) {
    if (!graphic.text.empty()) texts.push_back(graphic);
    if (graphic.layer == "F.Cu" && graphic.text.empty()) filled.push_back(graphic.filled);
  }
  // Polygons without a fill token were always filled; rectangles say so.
  EXPECT_EQ(filled, (std::vector<bool>{true, true, false}));
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0].kind, GraphicKind::poly);
  EXPECT_TRUE(texts[0].filled);
  EXPECT_EQ(texts[0].layer, "F.Cu");
  EXPECT_EQ(texts[0].text, "AB");
  // Centred on the anchor: 10 - 2.7 / 2 = 8.65 and 10 - 3.4 / 2 = 8.3 mm. With y pointing down,
  // the corners run from top left over top right.
  EXPECT_EQ(texts[0].points, (std::vector<Point>{{8650000, 8300000}, {11350000, 8300000}, {11350000, 11700000},
                                                 {8650000, 11700000}}));
  // Turned a quarter: the box stands on its end.
  Bounds turned;
  // The turn changes which corner comes first, so the extent is compared instead of the list of
  // points.
  for (const Point& p : texts[1].points) turned.Include(p);
  EXPECT_EQ(turned, (Bounds{8300000, 8650000, 11700000, 11350000, true}));
  // Justified left and top: the box starts at the anchor; a second line
  // adds 1.7 heights.
  EXPECT_EQ(texts[2].points[0], (Point{20000000, 20000000}));
  // The longer line, "AB", sets the width: 20 + 2.7 = 22.7 mm. The height is 3.4 + 1.7 x 2 = 6.8
  // mm, which ends at 26.8.
  EXPECT_EQ(texts[2].points[2], (Point{22700000, 26800000}));
  // Mirrored text runs the other way from its anchor.
  EXPECT_EQ(texts[3].points[1].x, 30000000);
  // The box is 2.7 mm wide and now ends at the anchor: 30 - 2.7 = 27.3 mm.
  EXPECT_EQ(texts[3].points[0].x, 27300000);
}

TEST(KicadReader, CopperDrawingsTextAndCirclesLandInBoardCoordinates) {
  const Board board = ParseTwoLayer(
      " (footprint \"Logo\" (layer \"F.Cu\") (at 10 20 90)\n"
      "  (fp_text reference \"G1\" (at 0 0) (layer \"F.SilkS\") (effects (font (size 1 1))))\n"
      "  (fp_text user \"AB\" (at 1 0) (layer \"F.Cu\") (effects (font (size 2 1) (thickness 0.2))))\n"
      "  (fp_text value \"hidden\" (at 0 0) (layer \"F.Cu\") hide (effects (font (size 1 1))))\n"
      "  (fp_line (start 0 0) (end 2 0) (layer \"F.Cu\") (width 0.2))\n"
      "  (fp_rect (start 0 0) (end 1 2) (layer \"B.Cu\") (width 0.1) (fill solid))\n"
      "  (fp_line (start 0 0) (end 2 0) (layer \"F.SilkS\") (width 0.2))\n"
      "  (fp_circle (center 3 0) (end 4 0) (layer \"F.Cu\") (width 0.1) (fill none)))\n"
      " (gr_circle (center 30 30) (end 32 30) (layer \"B.Cu\") (width 0.2) (fill solid))\n"
      " (gr_circle (center 30 30) (end 32 30) (layer \"F.SilkS\") (width 0.2))\n");
  ASSERT_EQ(board.footprints.size(), 1u);
  std::vector<Graphic> copper;
  for (const Graphic& graphic : board.graphics) {
    // Leaves out the outline that ParseTwoLayer adds. Silkscreen items and the hidden text must
    // not have become graphics at all, or the count below would be above five.
    if (graphic.layer != "Edge.Cuts") copper.push_back(graphic);
  }
  // The board's own drawings come first, then the footprint's in file order:
  // its text, line, rectangle and circle.
  ASSERT_EQ(copper.size(), 5u);
  // A copy, because the erase that follows moves the other elements down and would leave a
  // reference pointing at a different graphic.
  const Graphic board_circle = copper[0];
  copper.erase(copper.begin());
  // Turned a quarter (counter-clockwise on screen, y down): +x becomes -y.
  EXPECT_EQ(copper[0].text, "AB");
  EXPECT_TRUE(copper[0].filled);
  // The square around the anchor (10, 19) that holds the 2.7 x 3.4 mm box
  // in every orientation: half its diagonal, 2.17083 mm, in each direction.
  Bounds square;
  // Text on the board itself gets a box that fits its angle; text in a footprint gets this wider
  // square, which has to hold at whatever angle it is drawn.
  for (const Point& p : copper[0].points) square.Include(p);
  EXPECT_EQ(square, (Bounds{7829170, 16829170, 12170830, 21170830, true}));
  EXPECT_EQ(copper[1].kind, GraphicKind::line);
  EXPECT_EQ(copper[1].width, 200000);
  // At 90 degrees a footprint point (x, y) lands at the anchor plus (y, -x), so the end (2, 0)
  // becomes (10, 20 - 2) = (10, 18) mm.
  EXPECT_EQ(copper[1].points, (std::vector<Point>{{10000000, 20000000}, {10000000, 18000000}}));
  EXPECT_EQ(copper[2].kind, GraphicKind::poly);  // a rectangle keeps its four turned corners
  EXPECT_EQ(copper[2].layer, "B.Cu");
  EXPECT_TRUE(copper[2].filled);
  EXPECT_EQ(copper[2].points, (std::vector<Point>{{10000000, 20000000}, {10000000, 19000000}, {12000000, 19000000},
                                                  {12000000, 20000000}}));
  // Circles become the polygon around them: every side at least the radius
  // from the centre, every corner close to it.
  const auto around = [](const Graphic& circle, Point centre, double radius_nm) {
    // A regular polygon drawn around a circle has its corners at radius / cos(pi / n). With 32
    // sides that is about 0.5% beyond the radius, within the 1% allowed here.
    for (const Point& p : circle.points) {
      const double distance = std::hypot(static_cast<double>(p.x - centre.x), static_cast<double>(p.y - centre.y));
      if (distance < radius_nm || distance > radius_nm * 1.01) return false;
    }
    return circle.points.size() >= 16;
  };
  EXPECT_EQ(copper[3].layer, "F.Cu");
  EXPECT_FALSE(copper[3].filled);
  EXPECT_EQ(copper[3].width, 100000);
  // The centre (3, 0) turns to (0, -3), giving (10, 17) mm. The radius is the distance to the end
  // point, 4 - 3 = 1 mm.
  EXPECT_TRUE(around(copper[3], {10000000, 17000000}, 1e6));  // (3, 0) turned with the footprint
  EXPECT_EQ(board_circle.layer, "B.Cu");
  EXPECT_TRUE(board_circle.filled);
  EXPECT_TRUE(around(board_circle, {30000000, 30000000}, 2e6));
}

TEST(KicadReader, CopperNetsInNumberedFiles) {
  const Board board = ParseTwoLayer(
      "(segment (start 1 1) (end 2 1) (width 0.25) (layer \"F.Cu\") (net 2))"
      "(segment (start 1 2) (end 2 2) (width 0.25) (layer \"F.Cu\") (net 1 \"GND\"))"
      "(segment (start 1 3) (end 2 3) (width 0.25) (layer \"B.Cu\") (net 12a))"
      "(segment (layer \"B.Cu\"))");
  ASSERT_EQ(board.tracks.size(), 4U);
  EXPECT_EQ(board.tracks[0].net, 2);  // a lone digit item is a number here
  // The name is left as the file gives it: net 2 is listed as "12", but that is not copied into
  // the track.
  EXPECT_EQ(board.tracks[0].net_name, "");
  EXPECT_EQ(board.tracks[0].end, (Point{2000000, 1000000}));
  EXPECT_EQ(board.tracks[0].width, 250000);
  EXPECT_EQ(board.tracks[1].net, 1);
  EXPECT_EQ(board.tracks[1].net_name, "GND");
  // "12a" is not all digits, so it is a name even in a file that numbers its nets. As the list
  // does not contain it, it gets a number of its own.
  EXPECT_EQ(board.tracks[2].net_name, "12a");
  EXPECT_EQ(board.tracks[2].net, 3);  // numbered after the list's highest free number
  // A track without coordinates or a net is kept, with zeros for both.
  EXPECT_EQ(board.tracks[3].start, (Point{0, 0}));
  EXPECT_EQ(board.tracks[3].net, 0);
}

TEST(KicadReader, NameOnlyFilesNeverReadANetNameAsANumber) {
  // The opposite of the numbered case: without a net list, a lone "12" on a track or via is a
  // name. Read as a number, it would no longer meet the pad on the net of that name.
  const Board board = KicadReader{}.Read(kData + "/name_only_net_called_12.kicad_pcb");
  ASSERT_EQ(board.tracks.size(), 1U);
  ASSERT_EQ(board.vias.size(), 1U);
  const Pad& pad = board.footprints.at(0).pads.at(0);
  EXPECT_EQ(pad.net_name, "12");
  EXPECT_EQ(board.tracks[0].net_name, "12");
  EXPECT_EQ(board.vias[0].net_name, "12");
  EXPECT_EQ(board.tracks[0].net, pad.net);
  EXPECT_EQ(board.vias[0].net, pad.net);
  // Numbers are handed out from 1 in the order of the sorted names, so they do not depend on which
  // item mentions a net first.
  EXPECT_EQ(pad.net, 1);  // "12" sorts before "GND"
  EXPECT_EQ(board.footprints[0].pads[1].net, 2);
  EXPECT_TRUE(board.issues.empty());
}

TEST(KicadReader, TrackArcsNeedThreePointsOnACircle) {
  const Board board = ParseTwoLayer(
      "(arc (start 0 0) (mid 1 1) (end 2 0) (width 0.2) (layer \"F.Cu\") (net 1))"
      "(arc (start 0 0) (mid 1 0) (end 2 0) (width 0.2) (layer \"F.Cu\") (net 1))"
      "(arc (start 0 0) (mid 0 0) (end 2 0) (width 0.2) (layer \"F.Cu\") (net 1))"
      "(arc (start 0 0) (mid 2 0) (end 2 0) (width 0.2) (layer \"F.Cu\") (net 1))");
  // Only the first has a circle, around (1, 0) mm with a radius of 1 mm. The second has its three
  // points in a line, the third its middle on the start, the fourth its middle on the end; these
  // are dropped and counted in one finding.
  ASSERT_EQ(board.track_arcs.size(), 1U);
  EXPECT_EQ(board.track_arcs[0].mid, (Point{1000000, 1000000}));
  EXPECT_EQ(board.track_arcs[0].net, 1);
  ASSERT_EQ(board.issues.size(), 2U);
  EXPECT_EQ(board.issues[0].code, "KICAD_TRACK_ARC_READ");
  // Arcs share one finding that starts with their count. Including the blank in the comparison
  // keeps "1 " from matching 10 or more.
  EXPECT_EQ(board.issues[0].message.substr(0, 2), "1 ");
  EXPECT_EQ(board.issues[1].code, "KICAD_TRACK_ARC_DEGENERATE");
  EXPECT_EQ(board.issues[1].message.substr(0, 2), "3 ");
}

TEST(KicadReader, ViasNotSpanningBothOuterLayersAreReported) {
  const Board board = KicadReader{}.Read(kData + "/blind_and_through_vias.kicad_pcb");
  ASSERT_EQ(board.vias.size(), 4U);
  EXPECT_EQ(board.vias[0].diameter, 800000);
  EXPECT_EQ(board.vias[0].drill, 400000);
  EXPECT_EQ(board.vias[1].layers, (std::vector<std::string>{"F.Cu", "In1.Cu"}));
  std::vector<std::string> span_messages;
  for (const CapabilityIssue& issue : board.issues) {
    // Picks out the span findings by code, so other findings on this board would not disturb the
    // test. Unlike the arcs, each via gets its own, naming its place and layers so it can be
    // found.
    if (issue.code == "KICAD_VIA_SPAN_UNSUPPORTED") {
      EXPECT_EQ(issue.severity, 1);
      span_messages.push_back(issue.message);
    }
  }
  ASSERT_EQ(span_messages.size(), 2U);  // the blind and the micro via, not the reversed through via
  EXPECT_NE(span_messages[0].find("10, 5 mm"), std::string::npos) << span_messages[0];
  EXPECT_NE(span_messages[1].find("In2.Cu, B.Cu"), std::string::npos) << span_messages[1];
}

TEST(KicadReader, EdgeCutsCirclesBecomeTrackAndViaKeepouts) {
  const Board board = KicadReader{}.Read(kData + "/edge_circle_cutout.kicad_pcb");
  ASSERT_EQ(board.keepouts.size(), 2U);  // the silkscreen circle is not a cut-out
  const Keepout& hole = board.keepouts[0];
  // The cut-out goes through the whole board, so inner copper is barred as well as the outer
  // layers.
  EXPECT_EQ(hole.layers, (std::vector<std::string>{"F.Cu", "In1.Cu", "B.Cu"}));
  EXPECT_TRUE(hole.no_tracks);
  EXPECT_TRUE(hole.no_vias);
  EXPECT_FALSE(hole.no_footprints);
  EXPECT_EQ(hole.label, "Edge.Cuts circle 1");
  // The polygon covers the whole circle, and not much more.
  for (const Point p : {Point{12000000, 10000000}, Point{10000000, 8000000}, Point{11414214, 11414214}}) {
    EXPECT_TRUE(geometry::PointInOrOnPolygon(p, hole.outline)) << p.x << "," << p.y;
  }
  // The points above fit a circle about (10, 10) mm with a radius of 2 mm. This one lies 0.02 mm
  // beyond it, so the polygon may exceed the circle by less than 1% there.
  EXPECT_FALSE(geometry::PointInOrOnPolygon(Point{12020000, 10000000}, hole.outline));
  EXPECT_TRUE(geometry::PointInOrOnPolygon(Point{20000000, 11500000}, board.keepouts[1].outline));
  ASSERT_EQ(board.issues.size(), 1U);
  EXPECT_EQ(board.issues[0].code, "KICAD_EDGE_CIRCLE_KEEPOUT");
  // Severity 0: the circles were converted and nothing is lost, so this only informs.
  EXPECT_EQ(board.issues[0].severity, 0);
  EXPECT_EQ(board.issues[0].message.substr(0, 2), "2 ");
}

TEST(KicadReader, CircleOnlyOutlineIsStillMissing) {
  const Board board = KicadReader{}.Parse(
      "(kicad_pcb (layers (0 \"F.Cu\" signal) (31 \"B.Cu\" signal))"
      " (gr_circle (center 0 0) (end 5 0) (layer \"Edge.Cuts\")))");
  // A circle on Edge.Cuts is taken as a hole, never as the board's edge, so the outline finding
  // still follows the one about the conversion.
  EXPECT_EQ(CodesOf(board), (std::vector<std::string>{"KICAD_EDGE_CIRCLE_KEEPOUT", "KICAD_BOARD_OUTLINE_MISSING"}));
}

TEST(KicadReader, SampleBoardReadsCleanly) {
  // Reaches the examples folder by going up two levels from the data folder, so the test depends
  // on where the two lie relative to each other.
  const Board board = KicadReader{}.Read(kData + "/../../examples/sample.kicad_pcb");
  EXPECT_TRUE(board.issues.empty());
  EXPECT_EQ(board.CopperLayerCount(), 2U);
  ASSERT_EQ(board.footprints.size(), 4U);
  EXPECT_EQ(board.footprints[2].reference, "R2");
  EXPECT_EQ(board.footprints[2].rotation, 90000);
  EXPECT_EQ(board.nets.size(), 4U);
  EXPECT_TRUE(board.tracks.empty());
  // Joining n pads takes n - 1 connections, so three nets of three pads give 3 x 2 = 6.
  EXPECT_EQ(board.airwires.size(), 6U);  // unrouted: three nets of three pads
  EXPECT_TRUE(geometry::BuildBoardOutline(board, 10000).Valid());
}

}  // namespace
}  // namespace router::kicad
