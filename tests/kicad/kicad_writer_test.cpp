/*
 * Checks writing routed copper into a copy of a board file, from the pure text splice up to the
 * finished file on disk. AppendRoutedCopper is tested alone on strings, then WriteRoutedCopy runs
 * inside a scratch folder that the RoutedCopyTest fixture makes for each test. Refusals are
 * compared by code and, in the tests of paths and names, by folder listing, so a stray file fails
 * the test. Successful copies are compared with the splice, read back through KicadReader and,
 * where KiCad is installed, loaded by KiCad.
 */
#include "kicad/kicad_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kicad/copper_records.h"
#include "kicad/kicad_reader.h"
#include "kicad_judge.h"

namespace router::kicad {
namespace {

namespace fs = std::filesystem;
using routing::RouteArc;
using routing::RoutePreview;
using routing::RouteSegment;
using routing::RouteVia;
using routing::RoutingStackup;

const fs::path kData = QUORVEL_TEST_DATA;
// Built from kData, so it must stay below it: namespace-scope objects of one source file are
// initialised in the order they are declared.
const fs::path kUnroutedBoard = kData / "two_nets_unrouted_kicad6.kicad_pcb";

// Binary mode keeps CR and LF bytes as stored, which the byte comparisons below rely on. A file
// that cannot be opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

// Replaces any earlier content. The stream closes when the function returns, so the text can be
// read back or handed to another process straight away.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream stream(path, std::ios::binary);
  stream << text;
}

// One track 1 mm long and 0.25 mm wide, on layer 0 and net 1; lengths are in nanometres. It is
// enough copper for tests that look at paths and refusals rather than at the records.
RoutePreview OneSegment() {
  RoutePreview preview;
  preview.segments.push_back(RouteSegment{{0, 0}, {1000000, 0}, 0, 250000, 1});
  return preview;
}

// Copper on both layers and both nets of the fixture board, including an
// arc and a via, with lengths that need all six decimals.
RoutePreview FixtureCopper() {
  RoutePreview preview;
  // The first segment ends at (108.5, 110) mm on layer 0, where the via sits and the second
  // segment starts on layer 1, so net 1 runs through both layers.
  preview.segments.push_back(RouteSegment{{108500000, 105000000}, {108500000, 110000000}, 0, 250000, 1});
  // The end at 110000001 nm is 110.000001 mm and the width of 300001 nm is 0.300001 mm; rounding
  // to fewer decimals would lose the last nanometre and fail the read-back.
  preview.segments.push_back(RouteSegment{{108500000, 110000000}, {118500000, 110000001}, 1, 300001, 1});
  // A half circle of radius 3.5 mm about (115, 105) mm: the three points are start, mid and end,
  // and the mid point decides that it bulges towards larger y.
  preview.arcs.push_back(
      RouteArc{{111500000, 105000000}, {115000000, 108500000}, {118500000, 105000000}, 1, 200000, 2});
  preview.vias.push_back(RouteVia{{108500000, 110000000}, 800000, 400000, 1, 0, 1});
  return preview;
}

TEST(AppendRoutedCopper, InsertsBeforeTheLastParenthesisKeepingEverythingElse) {
  const Board board;
  const RoutingStackup stackup;
  const RoutePreview preview = OneSegment();
  // The expected text comes from CopperRecords itself, so these cases pin where the records go and
  // how they are indented, not how a record is spelled.
  const std::string two = CopperRecords(board, preview, stackup, "  ");
  const std::string tab = CopperRecords(board, preview, stackup, "\t");
  struct Case {
    std::string input;
    std::string output;
  };
  // The indent follows the board: a file indented by tabs gets tabs, and one with no indented line
  // gets two spaces. A line feed is added before the records only if the parenthesis shares its
  // line with other text, and at the end only if the input lacks one.
  const Case cases[] = {
      {"(kicad_pcb (version 1)\n  (net 0 \"\")\n)\n", "(kicad_pcb (version 1)\n  (net 0 \"\")\n" + two + ")\n"},
      {"(kicad_pcb (version 1)\n\t(net 0 \"\")\n)\n", "(kicad_pcb (version 1)\n\t(net 0 \"\")\n" + tab + ")\n"},
      // CRLF stays; the inserted lines end in a line feed alone.
      {"(kicad_pcb\r\n  (net 0 \"\")\r\n)\r\n", "(kicad_pcb\r\n  (net 0 \"\")\r\n" + two + ")\r\n"},
      // No final newline; a parenthesis right after other text on its line.
      {"(kicad_pcb (version 1))", "(kicad_pcb (version 1)\n" + two + ")\n"},
      // Whatever follows the last parenthesis is kept.
      {"(kicad_pcb\n)  \n# tail", "(kicad_pcb\n" + two + ")  \n# tail\n"},
  };
  for (const Case& c : cases) {
    const std::string output = AppendRoutedCopper(c.input, board, preview, stackup);
    EXPECT_EQ(output, c.output) << c.input;
    // The input's bytes before and from the anchor are kept as they were.
    const std::size_t anchor = c.input.rfind(')');
    EXPECT_EQ(output.substr(0, anchor), c.input.substr(0, anchor));
  }
  // With no copper to add, the text comes back unchanged.
  EXPECT_EQ(AppendRoutedCopper("(kicad_pcb\n)\n", board, RoutePreview{}, stackup), "(kicad_pcb\n)\n");
  // An empty result is the sign of refusal. The cases are empty text, another document type, a
  // keyword in the wrong case and a board without any closing parenthesis to insert before.
  for (const char* not_a_board : {"", "(pcb (resolution um 10))", "(Kicad_pcb )", "(kicad_pcb (version 1"}) {
    EXPECT_EQ(AppendRoutedCopper(not_a_board, board, preview, stackup), "") << not_a_board;
  }
}

// Gives each test its own folder holding a private copy of the unrouted board, so links, obstacles
// and outputs can be made beside the input without touching the shared test data.
class RoutedCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart, and the test name
    // separates tests within one process.
    folder_ = fs::temp_directory_path() / ("quorvel_writer_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended before TearDown may have left a folder of this name, and its entries would
    // upset the exact listings the tests compare.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    input_ = folder_ / "board.kicad_pcb";
    fs::copy_file(kUnroutedBoard, input_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Passes the fixture's board_, which is a default Board unless the test has filled it, and a
  // default stackup. Tests that need the fixture's nets read board_ first.
  RoutedCopyResult Write(const fs::path& input, const fs::path& output, const RoutePreview& preview = OneSegment()) {
    return WriteRoutedCopy(input, output, board_, preview, RoutingStackup());
  }

  // Every entry of the folder, by name, to show that nothing was left behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so sorting is what makes two listings comparable.
    // Folders are listed by name alone; their contents are not looked into.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path folder_;
  fs::path input_;
  Board board_;
};

TEST_F(RoutedCopyTest, EveryNameOfTheInputIsTheSamePath) {
  // A hard link has a path of its own and no link to resolve, so only the identity of the file on
  // disk shows that it is the input. The symbolic link tests the case where resolving does help.
  fs::create_hard_link(input_, folder_ / "hard.kicad_pcb");
  fs::create_symlink(input_, folder_ / "soft.kicad_pcb");
  fs::create_directories(folder_ / "sub");
  const std::string before = ReadFile(input_);
  // The empty output path is refused with the same code as the real spellings of the input.
  const fs::path outputs[] = {
      "",
      input_,
      folder_ / "." / "board.kicad_pcb",
      folder_ / "sub" / ".." / "board.kicad_pcb",
      folder_ / "hard.kicad_pcb",
      folder_ / "soft.kicad_pcb",
  };
  for (const fs::path& output : outputs) {
    const RoutedCopyResult result = Write(input_, output);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.code, "KICAD_WRITE_SAME_PATH") << output;
    EXPECT_EQ(result.message, "the routed copy must not replace its input");
    EXPECT_TRUE(result.path.empty());
  }
  // The same through a relative spelling of both paths.
  const fs::path previous = fs::current_path();
  // The working directory belongs to the whole process. It is put back before TearDown deletes the
  // folder, and the check in between is an EXPECT so that a failure still reaches the line that
  // restores it.
  fs::current_path(folder_);
  EXPECT_EQ(Write("board.kicad_pcb", "./board.kicad_pcb").code, "KICAD_WRITE_SAME_PATH");
  fs::current_path(previous);
  EXPECT_EQ(ReadFile(input_), before);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"board.kicad_pcb", "hard.kicad_pcb", "soft.kicad_pcb", "sub"}));
}

TEST_F(RoutedCopyTest, RefusalsComeInOrderAndTouchNothing) {
  WriteFile(folder_ / "empty.kicad_pcb", "");
  fs::create_directories(folder_ / "folder.kicad_pcb");
  // The target does not exist, so a plain exists check, which follows links, would call this name
  // free. The link itself must count as an existing output.
  fs::create_symlink(folder_ / "nowhere", folder_ / "dangling.kicad_pcb");
  WriteFile(folder_ / "routes.dsn", "(pcb routes (resolution um 10))");
  WriteFile(folder_ / "open.kicad_pcb", "(kicad_pcb (version 20211014");
  const fs::path missing = folder_ / "missing.kicad_pcb";
  const fs::path fresh = folder_ / "out.kicad_pcb";
  struct Case {
    fs::path input;
    fs::path output;
    std::string code;
    std::string message;
  };
  // The table pins precedence as well as wording: the output's existence is judged before the
  // input is opened, and the input's content before a temporary is created. The last two rows
  // differ only in the system error, a missing parent folder against a parent that is a file.
  const Case cases[] = {
      // An existing output wins over a missing input.
      {missing, folder_ / "empty.kicad_pcb", "KICAD_WRITE_EXISTS",
       (folder_ / "empty.kicad_pcb").string() + " already exists and is left untouched"},
      {input_, folder_ / "folder.kicad_pcb", "KICAD_WRITE_EXISTS",
       (folder_ / "folder.kicad_pcb").string() + " already exists and is left untouched"},
      {input_, folder_ / "dangling.kicad_pcb", "KICAD_WRITE_EXISTS",
       (folder_ / "dangling.kicad_pcb").string() + " already exists and is left untouched"},
      {missing, fresh, "KICAD_WRITE_INPUT_UNREADABLE", missing.string()},
      {folder_ / "routes.dsn", fresh, "KICAD_WRITE_NOT_A_BOARD",
       (folder_ / "routes.dsn").string() + " does not contain a (kicad_pcb \u2026) document"},
      {folder_ / "open.kicad_pcb", fresh, "KICAD_WRITE_NOT_A_BOARD",
       (folder_ / "open.kicad_pcb").string() + " does not contain a (kicad_pcb \u2026) document"},
      {folder_ / "empty.kicad_pcb", fresh, "KICAD_WRITE_NOT_A_BOARD",
       (folder_ / "empty.kicad_pcb").string() + " does not contain a (kicad_pcb \u2026) document"},
      // A folder that is not there is named as such, not as names taken.
      {input_, folder_ / "absent" / "out.kicad_pcb", "KICAD_WRITE_IO",
       "could not create a temporary beside " + (folder_ / "absent" / "out.kicad_pcb").string() +
           ": No such file or directory"},
      {input_, folder_ / "empty.kicad_pcb" / "out.kicad_pcb", "KICAD_WRITE_IO",
       "could not create a temporary beside " + (folder_ / "empty.kicad_pcb" / "out.kicad_pcb").string() +
           ": Not a directory"},
  };
  // Taken after all obstacles are in place, so after the loop any difference must come from the
  // refused writes.
  const std::vector<std::string> before = Entries();
  for (const Case& c : cases) {
    const RoutedCopyResult result = Write(c.input, c.output);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.code, c.code) << c.input << " -> " << c.output;
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(result.segments, 0u);
  }
  EXPECT_EQ(Entries(), before);
  EXPECT_EQ(ReadFile(folder_ / "empty.kicad_pcb"), "");
}

TEST_F(RoutedCopyTest, TakenTemporaryNamesAreSkippedAndNeverDisturbed) {
  const fs::path output = folder_ / "out.kicad_pcb";
  // Occupies the names .tmp0 to .tmp15, even ones as folders with a child and odd ones as files
  // with text, so both kinds of obstacle are met. With all sixteen taken the writer gives up
  // instead of trying further names.
  for (int n = 0; n < 16; ++n) {
    const fs::path taken = folder_ / ("out.kicad_pcb.tmp" + std::to_string(n));
    if (n % 2 == 0) {
      fs::create_directories(taken / "kept");
    } else {
      WriteFile(taken, "kept " + std::to_string(n));
    }
  }
  const std::vector<std::string> before = Entries();
  const RoutedCopyResult refused = Write(input_, output);
  EXPECT_EQ(refused.code, "KICAD_WRITE_NO_TEMPORARY");
  EXPECT_EQ(Entries(), before);
  // Entries sees only names, so the child of a folder and the text of a file are checked
  // separately to show that the contents survived too.
  EXPECT_TRUE(fs::exists(folder_ / "out.kicad_pcb.tmp0" / "kept"));
  EXPECT_EQ(ReadFile(folder_ / "out.kicad_pcb.tmp15"), "kept 15");

  // With only .tmp0 taken, .tmp1 is claimed and removed again.
  for (int n = 1; n < 16; ++n) fs::remove_all(folder_ / ("out.kicad_pcb.tmp" + std::to_string(n)));
  const RoutedCopyResult written = Write(input_, output);
  EXPECT_TRUE(written.written) << written.code << " " << written.message;
  EXPECT_EQ(Entries(), (std::vector<std::string>{"board.kicad_pcb", "out.kicad_pcb", "out.kicad_pcb.tmp0"}));
  EXPECT_TRUE(fs::exists(folder_ / "out.kicad_pcb.tmp0" / "kept"));
}

TEST_F(RoutedCopyTest, PublishesTheSpliceAndCountsRecords) {
  board_ = KicadReader{}.Read(input_);
  const fs::path output = folder_ / "routed.kicad_pcb";
  // Two segments, one arc and one via, which are the counts expected in the result below.
  const RoutePreview preview = FixtureCopper();
  const RoutedCopyResult result = WriteRoutedCopy(input_, output, board_, preview, RoutingStackup());
  ASSERT_TRUE(result.written) << result.code << ": " << result.message;
  EXPECT_EQ(result.code, "");
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(result.path, output);
  EXPECT_EQ(result.segments, 2u);
  EXPECT_EQ(result.arcs, 1u);
  EXPECT_EQ(result.vias, 1u);
  const std::string input_text = ReadFile(input_);
  // The file on disk must be exactly what the splice yields for the same input, which ties this
  // test to the string cases above.
  EXPECT_EQ(ReadFile(output), AppendRoutedCopper(input_text, board_, preview, RoutingStackup()));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"board.kicad_pcb", "routed.kicad_pcb"}));

  // A second run refuses rather than replacing the first copy.
  EXPECT_EQ(WriteRoutedCopy(input_, output, board_, RoutePreview{}, RoutingStackup()).code, "KICAD_WRITE_EXISTS");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"board.kicad_pcb", "routed.kicad_pcb"}));
}

TEST_F(RoutedCopyTest, CopperReadsBackToTheSameNanometres) {
  board_ = KicadReader{}.Read(input_);
  const fs::path output = folder_ / "routed.kicad_pcb";
  const RoutePreview preview = FixtureCopper();
  ASSERT_TRUE(WriteRoutedCopy(input_, output, board_, preview, RoutingStackup()).written);
  const Board copy = KicadReader{}.Read(output);

  // The sizes must match before the loop indexes both lists, so this check stops the test on
  // failure. Records are expected back in the order they were sent.
  ASSERT_EQ(copy.tracks.size(), preview.segments.size());
  for (std::size_t i = 0; i < copy.tracks.size(); ++i) {
    const RouteSegment& sent = preview.segments[i];
    const Track& read = copy.tracks[i];
    EXPECT_EQ(read.start, sent.start);
    EXPECT_EQ(read.end, sent.end);
    EXPECT_EQ(read.width, sent.width);
    // Routed copper carries a layer index while the board stores a name; the stackup translates
    // between them, here 0 to F.Cu and 1 to B.Cu.
    EXPECT_EQ(read.layer, RoutingStackup().Name(sent.layer));
    EXPECT_EQ(read.net, sent.net);
  }
  ASSERT_EQ(copy.track_arcs.size(), 1u);
  EXPECT_EQ(copy.track_arcs[0].start, preview.arcs[0].start);
  EXPECT_EQ(copy.track_arcs[0].mid, preview.arcs[0].mid);
  EXPECT_EQ(copy.track_arcs[0].end, preview.arcs[0].end);
  EXPECT_EQ(copy.track_arcs[0].layer, "B.Cu");
  EXPECT_EQ(copy.track_arcs[0].net, 2);
  ASSERT_EQ(copy.vias.size(), 1u);
  EXPECT_EQ(copy.vias[0].position, preview.vias[0].position);
  EXPECT_EQ(copy.vias[0].diameter, 800000);
  EXPECT_EQ(copy.vias[0].drill, 400000);
  EXPECT_EQ(copy.vias[0].layers, (std::vector<std::string>{"F.Cu", "B.Cu"}));
  EXPECT_EQ(copy.vias[0].net, 1);
}

// KiCad itself judges the copy when its Python module is installed.
std::string RunKicad(const fs::path& script, const fs::path& board) {
  return test_support::RunKicadScript(script.string(), {board.string()}).output;
}

TEST_F(RoutedCopyTest, KicadLoadsTheCopyWithItemsOnTheirNetsAndLayers) {
  // Must come first: without KiCad's Python module there is nothing to run the script with.
  QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(false));
  board_ = KicadReader{}.Read(input_);
  // The zone is known by net name alone and its number is left unset, yet KiCad must find it on
  // /SIG. The outline is a triangle, hence the 3 corners in the last expected line.
  Zone zone;
  zone.net_name = "/SIG";
  zone.layers = {"B.Cu"};
  zone.outline = {{111000000, 111000000}, {120000000, 111000000}, {111000000, 119000000}};
  // Marks the zone for writing; zones read from a file have this off, as the zone reader's tests
  // check.
  zone.emit = true;
  board_.zones.push_back(zone);
  const fs::path output = folder_ / "routed.kicad_pcb";
  ASSERT_TRUE(WriteRoutedCopy(input_, output, board_, FixtureCopper(), RoutingStackup()).written);
  const fs::path script = folder_ / "list_tracks.py";
  // Prints one line per item: class, net, layer, start, width, then the end for tracks and arcs or
  // the two outer layers and drill for vias, and last the mid point of an arc. Coordinates are
  // KiCad's integer nanometres, so the comparison needs no tolerance.
  WriteFile(script,
            "import sys, pcbnew\n"
            "board = pcbnew.LoadBoard(sys.argv[1])\n"
            "for t in board.GetTracks():\n"
            "    s = t.GetStart()\n"
            "    line = [t.GetClass(), t.GetNetname(), t.GetLayerName(), str(s.x), str(s.y), str(t.GetWidth())]\n"
            "    if t.GetClass() == 'PCB_VIA':\n"
            "        line += [board.GetLayerName(t.TopLayer()), board.GetLayerName(t.BottomLayer()), "
            "str(t.GetDrill())]\n"
            "    else:\n"
            "        e = t.GetEnd()\n"
            "        line += [str(e.x), str(e.y)]\n"
            "    if t.GetClass() == 'PCB_ARC':\n"
            "        m = t.GetMid()\n"
            "        line += [str(m.x), str(m.y)]\n"
            "    print(' '.join(line))\n"
            "for z in board.Zones():\n"
            "    print('ZONE', z.GetNetname(), z.GetLayerName(), z.GetNumCorners())\n");
  // For a via the width column is its diameter, 800000, and the start is its centre.
  EXPECT_EQ(RunKicad(script, output),
            "PCB_TRACK GND F.Cu 108500000 105000000 250000 108500000 110000000\n"
            "PCB_TRACK GND B.Cu 108500000 110000000 300001 118500000 110000001\n"
            "PCB_ARC /SIG B.Cu 111500000 105000000 200000 118500000 105000000 115000000 108500000\n"
            "PCB_VIA GND F.Cu 108500000 110000000 800000 F.Cu B.Cu 400000\n"
            "ZONE /SIG B.Cu 3\n");
}

}  // namespace
}  // namespace router::kicad
