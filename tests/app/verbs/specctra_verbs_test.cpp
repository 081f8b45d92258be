/*
 * Drives the Specctra commands in process, from command-line words to exit code, printed text and
 * files. The fixture gives a test its own folder with a copy of a two-resistor design; Run parses
 * the words, calls RunDsnCommand and returns a Ran, and Route is Run with a ready routing command.
 * Calls within a test share the folder, so a session written by one is the input of the next, or
 * stands in its way. Many cases edit a sound design or session in one place to bring out one
 * finding. The last test fills a run by hand and reads its evidence report.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/verbs/dsn_cli.h"
#include "app/verbs/specctra_run.h"

namespace router::app {
namespace {

namespace fs = std::filesystem;

// What one command left behind. The streams are kept apart because the tests also check which of
// the two a message went to.
struct Ran {
  CliExit exit = CliExit::SUCCESS;
  std::string out;
  std::string err;

  // Matches a whole line: the newline put in front lets the first line match too, and the one
  // behind keeps "dsn_layers: 2" from matching "dsn_layers: 20". A last line without its newline
  // does not match.
  [[nodiscard]] bool Has(const std::string& line) const {
    return ("\n" + out).find("\n" + line + "\n") != std::string::npos;
  }
};

class SpecctraVerbs : public ::testing::Test {
 protected:
  // The process id and the test's name keep tests that run side by side out of one another's
  // folder. Clearing it first removes what an earlier process with the same id may have left, such
  // as an r.ses that would turn a route into a conflict.
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("quorvel-specctra-verbs-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The text stays in design_ so that a test can edit a copy of it; b.dsn holds the same bytes.
    design_ = Read(fs::path(QUORVEL_TEST_DATA) / "specctra" / "two_resistors.dsn");
    Write("b.dsn", design_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The temporary stream closes at the end of the statement, so the next command sees the whole
  // text. A file of that name is replaced, which the loop over dot.ses relies on.
  void Write(const std::string& name, const std::string& text) const {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }
  [[nodiscard]] std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  // `words` is taken by value because file names are completed in place before they are parsed.
  Ran Run(std::vector<std::string> words) const {
    for (std::string& word : words) {
      const bool file = word.ends_with(".dsn") || word.ends_with(".ses") || word.ends_with(".json");
      // A bare name such as "r.ses" gets the test's folder in front, while a name with a slash,
      // such as one from Path or the data folder, is kept. Printed lines still say "b.dsn", so
      // those show the file name without its folder.
      if (file && word.find('/') == std::string::npos) word = Path(word);
    }
    // From here on `words` must not change and must outlive the command: an edit or a reallocation
    // would leave the views pointing at freed text.
    const CliWords cli(words.begin(), words.end());  // views into `words`
    const DsnCliOptions options = ParseDsnCommand(cli, "");
    std::ostringstream out, err;
    Ran ran;
    ran.exit = RunDsnCommand(options, out, err);
    ran.out = out.str();
    ran.err = err.str();
    return ran;
  }
  // The extra words go last, behind a complete command. The output is r.ses on each call, so a
  // second Route in one test meets the first one's session if that was written.
  Ran Route(std::vector<std::string> extra = {}) const {
    std::vector<std::string> words = {"--route-dsn", "b.dsn", "--output", "r.ses", "--via-drill", "300000"};
    words.insert(words.end(), extra.begin(), extra.end());
    return Run(words);
  }

  fs::path folder_;
  std::string design_;
};

TEST_F(SpecctraVerbs, AnEmptyDesignIsRefusedBeforeAnythingIsPrinted) {
  Write("empty.dsn", "");
  const Ran ran = Run({"--inspect-dsn", "empty.dsn", "--report", "ev.json"});
  EXPECT_EQ(ran.exit, CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(ran.err,
            "error: DSN_IO_UNREADABLE: input file is empty or cannot be read\n"
            "outcome: INPUT_OR_PARSE: the design does not read\n");
  EXPECT_EQ(ran.out, "");
  // The report was asked for, yet a design that does not read leaves no report file behind.
  EXPECT_FALSE(fs::exists(folder_ / "ev.json"));
}

TEST_F(SpecctraVerbs, DesignsAndSessionsThatAreNoRegularFilesAreRefusedUnread) {
  // A folder, a pipe no one writes to and an endless device: each once
  // failed late, hung or grew without bound.
  fs::create_directories(folder_ / "folder.dsn");
  fs::create_directories(folder_ / "folder.ses");
  // Opening a pipe for reading waits for a writer, and none comes here. The type has to be checked
  // before the open, or this test hangs instead of failing.
  ASSERT_EQ(::mkfifo(Path("pipe.dsn").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(Path("pipe.ses").c_str(), 0600), 0);
  // The link's target is a character device, so the check has to follow the link to see what would
  // be read.
  fs::create_symlink("/dev/zero", folder_ / "zero.dsn");
  fs::create_symlink("/dev/zero", folder_ / "zero.ses");
  for (const std::string name : {"folder", "pipe", "zero"}) {
    const Ran design = Run({"--route-dsn", name + ".dsn", "--output", "r.ses", "--via-drill", "300000"});
    EXPECT_EQ(design.exit, CliExit::INPUT_OR_PARSE) << name;
    EXPECT_EQ(design.err, "error: DSN_IO_NOT_A_REGULAR_FILE: " + Path(name + ".dsn") +
                              ": input path is not a regular file\noutcome: INPUT_OR_PARSE: the design does not read\n")
        << name;
    EXPECT_EQ(design.out, "") << name;
    const Ran session = Run({"--check-session", "b.dsn", "--session", name + ".ses"});
    EXPECT_EQ(session.exit, CliExit::INPUT_OR_PARSE) << name;
    // Only the start is compared: the code and the full path are fixed, the reason after them is
    // left open.
    EXPECT_EQ(session.err.rfind("error: SES_IO_UNREADABLE: " + Path(name + ".ses") + ": ", 0), 0u) << session.err;
    EXPECT_EQ(session.out.find("session_input: "), std::string::npos) << name;
  }
  EXPECT_FALSE(fs::exists(folder_ / "r.ses"));
}

TEST_F(SpecctraVerbs, InspectionReportsTheDesign) {
  const Ran ran = Run({"--inspect-dsn", "b.dsn"});
  EXPECT_EQ(ran.exit, CliExit::SUCCESS);
  EXPECT_EQ(ran.err, "");
  for (const std::string& line : std::vector<std::string>{"dsn_input: b.dsn", "dsn_input_bytes: " + std::to_string(design_.size()), "dsn_base_design: b.dsn",
        "dsn_blocking: 0", "dsn_routable: yes", "dsn_layers: 2", "dsn_components: 2", "dsn_nets: 2",
        "dsn_track_width_nm: 250000", "dsn_clearance_nm: 200000", "dsn_via_padstack: Via600",
        "dsn_via_diameter_nm: 600000", "outcome: SUCCESS"}) {
    EXPECT_TRUE(ran.Has(line)) << line << "\n" << ran.out;
  }
  // The loop above ignores order, so this fixes the two lines that open the report.
  EXPECT_EQ(ran.out.rfind("dsn_input: b.dsn\ndsn_input_bytes: ", 0), 0u);

  std::string blocked = design_;
  // The pattern includes the layer's name so that the edit hits B.Cu and not the first signal
  // layer in the text. If the data file were laid out otherwise, find would give npos and replace
  // would throw.
  const std::string signal = "(layer B.Cu\n      (type signal)";
  blocked.replace(blocked.find(signal), signal.size(), "(layer B.Cu\n      (type power)");
  Write("blocked.dsn", blocked);
  const Ran refused = Run({"--inspect-dsn", "blocked.dsn"});
  EXPECT_EQ(refused.exit, CliExit::CAPABILITY_BLOCKED);
  EXPECT_EQ(refused.err.rfind("blocked: DSN_CAP_LAYER_TYPE_UNSUPPORTED at line ", 0), 0u) << refused.err;
  EXPECT_TRUE(refused.Has("dsn_routable: no"));
  // A blocked design still gets its dsn_routable line, but the figures of the board, such as its
  // layer count, are left out.
  EXPECT_FALSE(refused.Has("dsn_layers: 2"));
  EXPECT_TRUE(refused.Has("outcome: CAPABILITY_BLOCKED"));

  // Unclosed parentheses are a syntax error, which exits as bad input. The power layer above reads
  // well and exits as a missing capability.
  Write("broken.dsn", "(pcb x (structure");
  const Ran unparsed = Run({"--route-dsn", "broken.dsn", "--output", "x.ses", "--via-drill", "300000"});
  EXPECT_EQ(unparsed.exit, CliExit::INPUT_OR_PARSE);
  EXPECT_TRUE(unparsed.Has("outcome: INPUT_OR_PARSE"));
  EXPECT_EQ(unparsed.err.rfind("error: DSN_SYN_", 0), 0u) << unparsed.err;
  EXPECT_FALSE(fs::exists(folder_ / "x.ses"));
}

TEST_F(SpecctraVerbs, ARouteWithoutADrillIsBlocked) {
  const Ran ran = Run({"--route-dsn", "b.dsn", "--output", "r.ses"});
  EXPECT_EQ(ran.exit, CliExit::CAPABILITY_BLOCKED);
  EXPECT_EQ(ran.err,
            "blocked: DSN_CAP_VIA_DRILL_NOT_SUPPLIED: a DSN states no via drill; give --via-drill <nanometres>\n"
            "outcome: CAPABILITY_BLOCKED: the route was refused (DSN_CAP_VIA_DRILL_NOT_SUPPLIED)\n");
  EXPECT_TRUE(ran.Has("outcome: CAPABILITY_BLOCKED"));
  // The refusal comes before any routing, so no grid line is printed and no session is written.
  EXPECT_EQ(ran.out.find("route_grid_nets: "), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "r.ses"));
}

TEST_F(SpecctraVerbs, ACompleteRouteWritesTheSessionOnceAndChecksClean) {
  const Ran ran = Route({"--report", "ev.json"});
  EXPECT_EQ(ran.exit, CliExit::SUCCESS) << ran.err;
  EXPECT_TRUE(ran.Has("route_note: DSN_NO_EDGE_CLEARANCE: the DSN carries no copper-to-edge clearance; copper may "
                      "run to the outline, which a KiCad project's min_copper_edge_clearance can refuse (give "
                      "--edge-clearance <nm>)"));
  // Kept as bytes: the test compares the file with it after the refused second route and builds
  // the crossing session from it.
  const std::string session = Read(folder_ / "r.ses");
  EXPECT_EQ(ran.err, "");
  // The length printed is the session's, as its reader measures it.
  const std::size_t length_at = ran.out.find("\nroute_length_nm: ");
  ASSERT_NE(length_at, std::string::npos);
  // The value starts behind the key and ends at the line's newline. The key is searched with a
  // newline in front, so a longer key ending in the same words is not taken for it.
  const std::size_t value_at = length_at + std::string("\nroute_length_nm: ").size();
  const std::string length = ran.out.substr(value_at, ran.out.find('\n', value_at) - value_at);
  const std::size_t written = ran.out.find("ses_outcome: written\nses_path: r.ses\nses_bytes: " +
                                           std::to_string(session.size()) + "\nses_sha256: ");
  ASSERT_NE(written, std::string::npos) << ran.out;
  // The search starts at `written`, so this block has to follow the first one. Between them lies
  // the digest, whose value is not compared. The printed route length must return as
  // ses_length_nm.
  EXPECT_NE(ran.out.find("ses_vias: 2\nses_length_nm: " + length +
                             "\n\nImport the SES in KiCad PCB Editor using File -> Import -> Specctra "
                             "Session.\nUse a disposable copy of the exact project from which this DSN was exported,\n"
                         "save that copy, and run the documented KiCad DRC gate.\noutcome: SUCCESS\n"
                         "report_path: ev.json\n",
                         written),
            std::string::npos)
      << ran.out;
  // jq -e exits with 0 only if the last result is neither false nor null, so a false condition, a
  // missing report or broken JSON makes the call non-zero. The tests that do this need jq on the
  // path.
  EXPECT_EQ(std::system(("jq -e '.outcome.exit == 0 and .session.bytes > 0' " + Path("ev.json") + " > /dev/null")
                            .c_str()),
            0);

  // The edge clearance silences the note about it. The route ends in a conflict because r.ses is
  // still there, and its bytes must be the old ones.
  const Ran again = Route({"--edge-clearance", "100000"});
  EXPECT_EQ(again.exit, CliExit::OUTPUT_CONFLICT);
  EXPECT_TRUE(again.Has("ses_outcome: destination_exists"));
  EXPECT_EQ(again.err,
            "error: SES_IO_DESTINATION_EXISTS\n"
            "outcome: OUTPUT_CONFLICT: the session was not written (SES_IO_DESTINATION_EXISTS)\n");
  EXPECT_EQ(again.out.find("route_note: DSN_NO_EDGE_CLEARANCE"), std::string::npos);
  EXPECT_EQ(Read(folder_ / "r.ses"), session);

  const Ran check = Run({"--check-session", "b.dsn", "--session", "r.ses", "--via-drill", "300000", "--report",
                         "check.json"});
  EXPECT_EQ(check.exit, CliExit::SUCCESS) << check.err;
  EXPECT_EQ(check.err, "");
  EXPECT_TRUE(check.Has("check_violations: 0"));
  EXPECT_TRUE(check.Has("check_connections_left: 0"));
  EXPECT_TRUE(check.Has("session_via_diameter_nm: 600000"));
  // A check prints no outcome line on `out` and, as the next line shows, writes no file for
  // --report.
  EXPECT_EQ(check.out.find("outcome: "), std::string::npos);
  EXPECT_FALSE(fs::exists(folder_ / "check.json"));

  // Three GND wires over VCC's copper.
  std::string crossing = session;
  // The wires go in before the session's first via. A width of 2500 is 0.25 mm at ten units to the
  // micrometre, and each wire is 10000 units, or 1 mm, long.
  crossing.insert(crossing.find("        (via Via600"),
                  "        (wire (path F.Cu 2500  70000 -55000  80000 -55000))\n"
                  "        (wire (path F.Cu 2500  90000 -55000  100000 -55000))\n"
                  "        (wire (path F.Cu 2500  110000 -55000  120000 -55000))\n");
  Write("crossing.ses", crossing);
  const Ran bad = Run({"--check-session", "b.dsn", "--session", "crossing.ses", "--via-drill", "300000"});
  EXPECT_EQ(bad.exit, CliExit::ROUTE_INCOMPLETE);
  // Findings of one kind share a line with their count: three wires, three collisions. They are
  // part of the 9 broken rules in the outcome below.
  EXPECT_TRUE(bad.Has("check_violation: ROUTING_PREVIEW_DIFFERENT_NET_COLLISION x3")) << bad.out;
  EXPECT_EQ(bad.err,
            "outcome: ROUTE_INCOMPLETE: the session breaks 9 rule(s), leaves 0 connection(s) open and holds 0 "
            "piece(s) of copper the check could not read\n")
      << bad.out;

  Write("empty.ses", "");
  const Ran empty = Run({"--check-session", "b.dsn", "--session", "empty.ses"});
  EXPECT_EQ(empty.exit, CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(empty.err,
            "error: SES_IO_UNREADABLE: the session file is empty or cannot be read\n"
            "outcome: INPUT_OR_PARSE: the session does not read\n");
}

TEST_F(SpecctraVerbs, TheSessionCheckJudgesNothingItCouldNotRead) {
  const fs::path data = fs::path(QUORVEL_TEST_DATA) / "specctra";
  const std::string design = (data / "check_session_design.dsn").string();
  // Each once passed as clean: a wire on a layer the design lacks, a wire
  // of a net it lacks across a pad, an arc that cannot be read.
  struct Case {
    std::string session;
    std::string unread_line;
  };
  const Case cases[] = {
      {"check_session_unknown_layer_wire_passes.ses", "session_wires_on_unknown_layers: 1"},
      {"check_session_unknown_net_wire_across_pad_passes.ses", "session_wires_on_unknown_nets: 1"},
      {"check_session_unread_arc_across_pad_passes.ses", "session_arcs_unread: 1"},
  };
  for (const Case& c : cases) {
    const Ran ran = Run({"--check-session", design, "--session", (data / c.session).string(), "--via-drill", "300000"});
    EXPECT_EQ(ran.exit, CliExit::ROUTE_INCOMPLETE) << c.session;
    // An unread shape shows up three times: in the line for its kind, in the total of unread
    // copper and as a violation. The violation is what makes the exit ROUTE_INCOMPLETE.
    EXPECT_TRUE(ran.Has(c.unread_line)) << c.session << "\n" << ran.out;
    EXPECT_TRUE(ran.Has("session_copper_unread: 1")) << c.session;
    EXPECT_TRUE(ran.Has("check_violations: 1")) << c.session << "\n" << ran.out;
    EXPECT_TRUE(ran.Has("check_violation: SES_COPPER_UNREAD x1")) << c.session;
  }

  // A via that gives no y once counted among the vias and went unreported.
  const Ran short_via = Run({"--check-session", design, "--session",
                             (data / "ses_reader_via_without_y_dropped_without_diagnostic.ses").string(),
                             "--via-drill", "300000"});
  EXPECT_EQ(short_via.exit, CliExit::ROUTE_INCOMPLETE);
  // The short via stays out of this count and is reported as unread copper, with its line and the
  // one number it gave.
  EXPECT_TRUE(short_via.Has("session_vias: 2")) << short_via.out;
  EXPECT_TRUE(short_via.Has("check_violation: SES_COPPER_UNREAD x1")) << short_via.out;
  EXPECT_NE(short_via.err.find("error: SES_BAD_VIA at line 23: a via on net GND does not have a padstack, an x "
                               "and a y (given: 140000)\n"),
            std::string::npos)
      << short_via.err;

  // Without the unread wire the same session is clean; a wire beside the one
  // a wire holds is copper unread too, and repeats of one wire are judged
  // once.
  std::string clean = Read(data / "check_session_unknown_layer_wire_passes.ses");
  const std::string unknown = "        (wire (path In7.Cu 2500  55000 -50000  60000 -50000))\n";
  // The text must match the file to the space: if it is not found, erase throws. What remains is
  // the base for the edited sessions below.
  clean.erase(clean.find(unknown), unknown.size());
  Write("clean.ses", clean);
  const Ran passed = Run({"--check-session", design, "--session", "clean.ses", "--via-drill", "300000"});
  EXPECT_EQ(passed.exit, CliExit::SUCCESS) << passed.out;
  EXPECT_EQ(passed.err, "");

  // The path is closed but the wire is not, so a second path can be added inside the same wire
  // here, and the copies further down add the last parenthesis themselves.
  const std::string wire = "(wire (path B.Cu 2500  135000 -40000  140000 -40000  140000 -42500  150000 -42500)";
  std::string doubled = clean;
  doubled.replace(doubled.find(wire), wire.size(), wire + " (path F.Cu 2500  55000 -50000  60000 -50000)");
  Write("doubled.ses", doubled);
  const Ran two_shapes = Run({"--check-session", design, "--session", "doubled.ses", "--via-drill", "300000"});
  EXPECT_EQ(two_shapes.exit, CliExit::ROUTE_INCOMPLETE);
  EXPECT_TRUE(two_shapes.Has("check_violation: SES_COPPER_UNREAD x1")) << two_shapes.out;

  // A GND wire without length 0.05 mm from VCC's via, as another router may
  // write it, and a one-point one: KiCad lays each as a dot of copper, and
  // the first breaks the clearance to the via.
  for (const std::string dot : {"(wire (path B.Cu 1500  134500 -55000  134500 -55000))",
                                "(wire (path B.Cu 1500  134500 -55000))"}) {
    std::string dotted = clean;
    // This via stands in GND's block, so a wire put before it belongs to GND, the net the error
    // has to name.
    const std::size_t at = dotted.find("        (via Via600 135000 -40000)");
    dotted.insert(at, "        " + dot + "\n");
    // The dot takes the line that starts at `at`. Its number is the count of newlines before that
    // point plus 1, so the expected message follows the data file if lines are added above.
    const auto line = 1 + std::count(dotted.begin(), dotted.begin() + static_cast<std::ptrdiff_t>(at), '\n');
    Write("dot.ses", dotted);
    const Ran ran = Run({"--check-session", design, "--session", "dot.ses", "--via-drill", "300000"});
    EXPECT_EQ(ran.exit, CliExit::ROUTE_INCOMPLETE) << dot;
    EXPECT_TRUE(ran.Has("session_copper_unread: 1")) << dot << "\n" << ran.out;
    EXPECT_TRUE(ran.Has("check_violation: SES_COPPER_UNREAD x1")) << dot << "\n" << ran.out;
    EXPECT_NE(ran.err.find("error: SES_DOT_WIRE at line " + std::to_string(line) + ": a wire on net GND has no length"),
              std::string::npos)
        << dot << "\n" << ran.err;
  }

  std::string repeated = clean;
  std::string copies;
  for (int i = 0; i < 50; ++i) copies += "        " + wire + ")\n";
  repeated.insert(repeated.find("        (via Via600 135000 -40000)"), copies);
  Write("repeated.ses", repeated);
  const Ran once = Run({"--check-session", design, "--session", "repeated.ses", "--via-drill", "300000"});
  EXPECT_EQ(once.exit, CliExit::SUCCESS) << once.out;
  // The wire has four points and so three segments. Fifty copies give 50 x 3 = 150 repeats; the
  // original is not one of them.
  EXPECT_TRUE(once.Has("session_segments_repeated: 150")) << once.out;
}

// A session routed with --poured leaves the poured nets to their pours; the
// judge given the same nets counts their open connections apart instead of
// failing the session for them, and still judges the rest. A name the
// design lacks is refused, as the route refuses it.
TEST_F(SpecctraVerbs, TheSessionCheckLeavesPouredNetsToTheirPours) {
  const fs::path data = fs::path(QUORVEL_TEST_DATA) / "specctra";
  const std::string design = (data / "check_session_design.dsn").string();
  std::string text = Read(data / "check_session_unknown_layer_wire_passes.ses");
  const std::size_t gnd = text.find("      (net GND");
  const std::size_t vcc = text.find("      (net VCC");
  ASSERT_NE(gnd, std::string::npos);
  ASSERT_NE(vcc, std::string::npos);
  // This needs GND's block to stand before VCC's: the other way round, vcc - gnd would wrap to a
  // huge count and erase the rest of the text. The wire on the unknown layer goes too, since the
  // check below finds no violation.
  text.erase(gnd, vcc - gnd);  // no GND copper at all
  Write("vcc_only.ses", text);
  const std::vector<std::string> words = {"--check-session", design, "--session", "vcc_only.ses", "--via-drill",
                                          "300000"};
  const Ran alone = Run(words);
  EXPECT_EQ(alone.exit, CliExit::ROUTE_INCOMPLETE);
  // GND needs one connection and has no copper left, so 1 is open. With --poured GND the same
  // connection moves to the poured line, and the count here falls to 0.
  EXPECT_TRUE(alone.Has("check_connections_left: 1")) << alone.out;

  std::vector<std::string> poured = words;
  poured.insert(poured.end(), {"--poured", "GND"});
  const Ran left_to_pours = Run(poured);
  EXPECT_EQ(left_to_pours.exit, CliExit::SUCCESS) << left_to_pours.out << left_to_pours.err;
  EXPECT_TRUE(left_to_pours.Has("check_connections_left: 0")) << left_to_pours.out;
  EXPECT_TRUE(left_to_pours.Has("check_connections_poured: 1 left to the pours of GND (not judged: the design "
                                "carries no zone)"))
      << left_to_pours.out;
  EXPECT_TRUE(left_to_pours.Has("check_violations: 0")) << left_to_pours.out;

  std::vector<std::string> unknown = words;
  unknown.insert(unknown.end(), {"--poured", "AGND"});
  const Ran refused = Run(unknown);
  // An unknown name stops the check, so a misspelt net cannot pass as one left to its pour.
  EXPECT_EQ(refused.exit, CliExit::CAPABILITY_BLOCKED);
  EXPECT_NE(refused.err.find("blocked: ROUTING_POURED_NET_UNKNOWN: AGND\n"), std::string::npos) << refused.err;
}

TEST_F(SpecctraVerbs, TheSessionCheckJudgesCopperStandingOffItsHoleWhereItIs) {
  // Q1's pad 1 has copper from 0.5 mm above its hole to 1.3 mm below (board
  // y grows downwards): a track 0.40 mm above the copper is clear, one
  // 0.096 mm below it is not, at a clearance of 0.2 mm.
  const std::string design = (fs::path(QUORVEL_TEST_DATA) / "specctra" / "offset_pad.dsn").string();
  // Both ends share y, so the track is level, from x = 8 to 11.5 mm at 10000 units to the
  // millimetre, and 0.25 mm wide.
  const auto session = [](const std::string& y) {
    return "(session offset_pad.dsn\n  (routes\n    (resolution um 10)\n    (network_out\n      (net B\n"
           "        (wire (path F.Cu 2500  80000 " + y + "  115000 " + y + "))\n      )\n    )\n  )\n)\n";
  };
  // y is 3.975 mm, so the track's lower edge is at 3.975 + 0.125 = 4.100 mm, 0.40 mm above copper
  // that starts at 4.500 mm.
  Write("clear.ses", session("-39750"));
  // y is 6.521 mm, so the track's upper edge is at 6.521 - 0.125 = 6.396 mm, 0.096 mm below copper
  // that ends at 6.300 mm.
  Write("close.ses", session("-65210"));
  const Ran clear = Run({"--check-session", design, "--session", "clear.ses", "--via-drill", "300000"});
  EXPECT_EQ(clear.exit, CliExit::SUCCESS) << clear.out;
  const Ran close = Run({"--check-session", design, "--session", "close.ses", "--via-drill", "300000"});
  EXPECT_EQ(close.exit, CliExit::ROUTE_INCOMPLETE);
  EXPECT_TRUE(close.Has("check_violations: 1")) << close.out;
}

TEST_F(SpecctraVerbs, AnIncompleteRouteIsWrittenOnlyWhenAllowed) {
  // One expansion is too few for the search to reach a pad, and the shove stage is skipped, so
  // both connections stay open.
  const std::vector<std::string> starved = {"--max-expansions", "1", "--skip-shove"};
  const Ran refused = Route(starved);
  EXPECT_EQ(refused.exit, CliExit::ROUTE_INCOMPLETE);
  EXPECT_TRUE(refused.Has("outcome: ROUTE_INCOMPLETE"));
  EXPECT_EQ(refused.out.find("ses_outcome: "), std::string::npos);
  EXPECT_EQ(refused.err,
            "outcome: ROUTE_INCOMPLETE: 2 of 2 connection(s) not routed; no session was written "
            "(--allow-incomplete writes what was routed)\n");
  EXPECT_FALSE(fs::exists(folder_ / "r.ses"));

  std::vector<std::string> allowed = starved;
  allowed.insert(allowed.end(), {"--allow-incomplete", "--report", "ev.json"});
  const Ran written = Route(allowed);
  // Allowing an incomplete route changes what is written, not the exit code: the caller is still
  // told that connections are open, and the report holds the same exit as the number 5.
  EXPECT_EQ(written.exit, CliExit::ROUTE_INCOMPLETE) << written.err;
  EXPECT_TRUE(written.Has("ses_outcome: written"));
  EXPECT_TRUE(written.Has("ses_incomplete: yes (2 connection(s) not routed; the session carries what was)"));
  EXPECT_EQ(written.err, "outcome: ROUTE_INCOMPLETE: 2 of 2 connection(s) not routed; the session carries what was\n");
  EXPECT_TRUE(fs::exists(folder_ / "r.ses"));
  EXPECT_EQ(std::system(("jq -e '.internal_validation.complete == false and .outcome.exit == 5' " + Path("ev.json") +
                         " > /dev/null")
                            .c_str()),
            0);
}

// JP1's two pads overlap as the design states them (a solder jumper whose
// notch the export lost), so the search grid finds no way out of JP1:2; the
// hand-off, which routes off the grid, joins it. Net C's pad R3:1 stands
// walled in. A pad the run joined explains nothing, and one it left open is
// explained by what blocked that run: the grid, and the hand-off switched
// off by --rip-up-completion.
TEST_F(SpecctraVerbs, AnOpenPadIsExplainedByWhatBlockedThatRun) {
  const std::string design = (fs::path(QUORVEL_TEST_DATA) / "specctra" / "overlapping_jumper_pads.dsn").string();
  const std::string jp1 =
      "JP1:2 B: no way out on the search grid for a 0.50 mm track at 0.25 mm clearance from a 1.15 x 1.50 mm pad; "
      "JP1:1 (A) is 0.00 mm away";
  const std::string r3 =
      "R3:1 C: no way out on the search grid for a 0.50 mm track at 0.25 mm clearance from a 1.00 x 1.20 mm pad; "
      "R3:2 (no net) is 1.00 mm away";
  // Added to a pad's explanation when the flag has switched the hand-off off. The default run must
  // give R3:1 without it.
  const std::string off = "; the hand-off, which routes off the grid, was switched off";
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::string> lines;
    std::vector<std::string> absent;
  };
  // By default the hand-off joins JP1:2, so R3:1 is the one dead pad. With --rip-up-completion
  // both pads stay open and are listed, each with the suffix.
  const std::vector<Case> cases = {
      {{},
       {"combined_dead_terminal: " + r3, "combined_dead_terminals: 1"},
       {"combined_dead_terminal: JP1:2"}},
      {{"--rip-up-completion"},
       {"combined_dead_terminal: " + jp1 + off, "combined_dead_terminal: " + r3 + off,
        "combined_dead_terminals: 2"},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"--route-dsn", design,        "--output",          Path("r.ses"),
                                      "--via-drill", "300000",      "--allow-incomplete"};
    words.insert(words.end(), c.flags.begin(), c.flags.end());
    // With --allow-incomplete the first case writes r.ses. Left in place, it would turn the second
    // case into an output conflict.
    fs::remove(folder_ / "r.ses");
    const Ran ran = Run(words);
    EXPECT_EQ(ran.exit, CliExit::ROUTE_INCOMPLETE) << ran.err;
    for (const std::string& line : c.lines) EXPECT_TRUE(ran.Has(line)) << line << "\n" << ran.out;
    for (const std::string& start : c.absent) EXPECT_EQ(ran.out.find(start), std::string::npos) << ran.out;
    // The certificate of an open connection at such a pad says the same.
    for (const std::string& line : c.lines) {
      // The line with the count names no pad and is skipped. For the others the prefix is cut off,
      // and the certificate must hold the same words, closed by a semicolon.
      if (!line.starts_with("combined_dead_terminal: ")) continue;
      const std::string words_of_pad = line.substr(std::string("combined_dead_terminal: ").size());
      EXPECT_NE(ran.out.find("terminal_rule_bound (restricted_model): " + words_of_pad + ";"), std::string::npos)
          << ran.out;
    }
  }
}

TEST_F(SpecctraVerbs, OutputFailuresAreNamedAndExistingFilesKept) {
  // The folder "no" is not made, so the route has nowhere to put its session. The later cases use
  // the same folder for the report and the trace.
  const Ran missing = Run({"--route-dsn", "b.dsn", "--output", Path("no/r.ses"), "--via-drill", "300000"});
  EXPECT_EQ(missing.exit, CliExit::OUTPUT_FAILURE);
  EXPECT_EQ(missing.err, "error: SES_IO_PARENT_MISSING: " + Path("no/r.ses") +
                             ": its folder does not exist\n"
                             "outcome: OUTPUT_FAILURE: the session was not written (SES_IO_PARENT_MISSING)\n");

  Write("ev.json", "mine");
  const Ran report = Run({"--inspect-dsn", "b.dsn", "--report", "ev.json"});
  EXPECT_EQ(report.exit, CliExit::OUTPUT_CONFLICT);
  // The inspection itself succeeded and says so; the exit code tells of the report that could not
  // be placed. A file in the way is a conflict, a missing folder below a failure.
  EXPECT_TRUE(report.Has("outcome: SUCCESS"));
  EXPECT_EQ(report.err, "error: report destination already exists: ev.json\n");
  EXPECT_EQ(Read(folder_ / "ev.json"), "mine");

  const Ran unwritable = Run({"--inspect-dsn", "b.dsn", "--report", Path("no/ev.json")});
  EXPECT_EQ(unwritable.exit, CliExit::OUTPUT_FAILURE);
  EXPECT_EQ(unwritable.err.rfind("error: EVIDENCE_REPORT_WRITE: " + Path("no/ev.json") + ": ", 0), 0u)
      << unwritable.err;

  // A trace that must be published but cannot be turns success into 9.
  const Ran traced = Route({"--trace-output", Path("no/run.rtrace.jsonl"), "--trace-required"});
  EXPECT_EQ(traced.exit, CliExit::TRACE_UNPUBLISHED) << traced.err;
  EXPECT_TRUE(traced.Has("outcome: TRACE_UNPUBLISHED"));
}

TEST(SpecctraEvidence, TheDocumentIsIndentedJsonWhateverTheNames) {
  DsnCliOptions options;
  DsnRun run;
  // The run holds a pointer to the options, so they have to live as long as the run does.
  run.options = &options;
  run.design_name = "b.dsn";
  run.read.context.emplace();
  run.read.context->design = "q\"b\\c\rd\x01";
  const std::string text = EvidenceReport(run);
  EXPECT_EQ(text.rfind("{\n  \"schema\": \"quorvel-specctra-evidence/v1\",\n  \"input\": {\n    \"name\": ", 0), 0u)
      << text;
  EXPECT_NE(text.find("\"base_design\": \"q\\\"b\\\\c\\rd\\u0001\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"capabilities\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"route\": {},"), std::string::npos);
  EXPECT_NE(text.find("\"session\": {},\n  \"external_validation\": null,"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 7), "\n  }\n}\n");

  // One recorded capability turns the empty list into an indented one.
  run.read.report.capabilities.Record("pcb.x", specctra::Disposition::IgnoredMetadata, "DSN_X", "d", {});
  const std::string listed = EvidenceReport(run);
  EXPECT_NE(listed.find("\"capabilities\": [\n    {\n      \"construct\": \"pcb.x\","), std::string::npos) << listed;

  // A session that can no longer be read has no digest, not that of nothing.
  run.session.outcome = specctra::SessionOutcome::Written;
  run.session.path = fs::temp_directory_path() / "quorvel-evidence-gone.ses";
  const std::string gone = EvidenceReport(run);
  // The wire count follows the name directly, so the digest is left out as a whole and not printed
  // as an empty value.
  EXPECT_NE(gone.find("\"name\": \"quorvel-evidence-gone.ses\",\n    \"wires\": 0"), std::string::npos) << gone;
  EXPECT_EQ(gone.find("e3b0c44298fc1c149afbf4c8996fb924"), std::string::npos);

  const fs::path path = fs::temp_directory_path() / ("quorvel-evidence-" + std::to_string(::getpid()) + ".json");
  std::ofstream(path, std::ios::binary) << text;
  // jq undoes the escapes and counts 8 characters: q, the quote, b, the backslash, c, the carriage
  // return, d and the control character. So the text is valid JSON, and the name survives the
  // trip.
  EXPECT_EQ(std::system(("jq -e '.profile.base_design | length == 8' " + path.string() + " > /dev/null").c_str()), 0);
  fs::remove(path);
}

}  // namespace
}  // namespace router::app
