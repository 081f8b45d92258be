/*
 * Runs the package report on the fixture's board and on a generated board without footprints, and
 * checks the lines it prints. Report fills the two streams, and Has and HasPrefix then search the
 * output by whole line or by the start of a line. The second test puts its own board and a project
 * file in the fixture's folder before the run, since the net class lines come from the project
 * beside the board.
 */
#include "app/verbs/package_report_verb.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "board_command_support.h"

namespace router::app {
namespace {

class PackageReportTest : public BoardCommandTest {
 protected:
  CliExit Report(std::vector<std::string> more = {}) {
    out_.str("");
    err_.str("");
    return RunPackageReport(Command(std::move(more), "--package-report"), out_, err_);
  }
  // The newline put in front lets the first line match like the others, and those around the
  // searched text force a whole line. A search for "package_family: chip 2" would therefore not
  // accept "package_family: chip 20".
  [[nodiscard]] bool Has(const std::string& line) const {
    return ("\n" + out_.str()).find("\n" + line + "\n") != std::string::npos;
  }
  // For lines whose tail the test leaves open. The newline anchors the text to a line start, so a
  // match in the middle of a line does not count.
  [[nodiscard]] bool HasPrefix(const std::string& prefix) const {
    return ("\n" + out_.str()).find("\n" + prefix) != std::string::npos;
  }

  std::ostringstream out_, err_;
};

// A board of nine nets N1 to N9 and no footprints, a class that takes them
// all by pattern, a declared class no net falls into and a pattern that
// matches nothing.
std::string NineNetBoard() {
  std::string text = "(kicad_pcb (version 20211014) (generator quorvel_tests)\n"
                     "  (layers (0 \"F.Cu\" signal) (31 \"B.Cu\" signal) (44 \"Edge.Cuts\" user))\n"
                     "  (net 0 \"\")\n";
  // Net 0 is the unnamed net that KiCad reserves for no connection, so the named nets begin at 1.
  for (int net = 1; net <= 9; ++net) {
    text += "  (net " + std::to_string(net) + " \"N" + std::to_string(net) + "\")\n";
  }
  return text + ")\n";
}

TEST_F(PackageReportTest, ReportsEachFootprintTheRulesTheFitsAndTheDensity) {
  ASSERT_EQ(Report(), CliExit::SUCCESS) << err_.str();
  EXPECT_EQ(err_.str(), "");
  // Two 1206 chips with 3 mm between their pads' centres.
  EXPECT_TRUE(Has("package: R1 chip pads=2 pitch_nm=3000000 grid=1x2 library=quorvel:R_1206")) << out_.str();
  EXPECT_TRUE(Has("package_family: chip 2")) << out_.str();
  EXPECT_TRUE(HasPrefix("rule: package.density ")) << out_.str();
  EXPECT_TRUE(HasPrefix("package_rules: trace ")) << out_.str();
  EXPECT_TRUE(Has("package_channels_closed: 0 footprint(s) with no trace between neighbouring pins")) << out_.str();
  EXPECT_TRUE(Has("package_pad_entries: 0 oblique(<80deg)=0 acute(<45deg)=0")) << out_.str();
  // 4 pins on 30 mm by 20 mm: far below the warning.
  EXPECT_TRUE(HasPrefix("board_density: 4 pins over 0.93")) << out_.str();
  // 30 mm by 20 mm is 600 square millimetres, about 0.93 square inches, so four pins come to
  // roughly 4.3 per square inch.
  EXPECT_FALSE(HasPrefix("board_density_warning: ")) << out_.str();
  EXPECT_FALSE(HasPrefix("net_class: ")) << "no project beside the board";
}

TEST_F(PackageReportTest, WithoutFootprintsTheRulesAndDensityStillComeAndClassesListEightNames) {
  // Takes the place of the fixture's board under the same name. The project written next shares
  // the stem amp, which is how the two belong together.
  Write("amp.kicad_pcb", NineNetBoard());
  Write("amp.kicad_pro",
        ProjectWithDefaultClass(R"("track_width":0.2)", R"(,{"name":"Power"},{"name":"Spare"})",
                                R"([{"netclass":"Power","pattern":"N*"},{"netclass":"Power","pattern":"VCC*"}])"));
  ASSERT_EQ(Report({"--trace-width", "150000"}), CliExit::SUCCESS) << err_.str();
  EXPECT_FALSE(HasPrefix("package: ")) << out_.str();
  EXPECT_FALSE(HasPrefix("package_family: ")) << out_.str();
  EXPECT_TRUE(HasPrefix("rule: package.pad_entry ")) << out_.str();
  // The project's default class asks for 0.2 mm, or 200000 nm, so 150000 here shows that the
  // option wins over the project.
  EXPECT_TRUE(HasPrefix("package_rules: trace 150000 nm, clearance ")) << out_.str();
  EXPECT_TRUE(Has("package_channels_closed: 0 footprint(s) with no trace between neighbouring pins"));
  EXPECT_TRUE(HasPrefix("board_density: 0 pins over ")) << out_.str();
  EXPECT_FALSE(HasPrefix("board_density_warning: ")) << out_.str();
  EXPECT_TRUE(Has("net_class: Default 0 net(s)")) << out_.str();
  // Nine nets are counted but only eight named; N9 is what the dots stand for. As N* takes all
  // nine, Default is left with none.
  EXPECT_TRUE(Has("net_class: Power 9 net(s): N1, N2, N3, N4, N5, N6, N7, N8, ...")) << out_.str();
  EXPECT_TRUE(Has("net_class: Spare 0 net(s)")) << out_.str();
  EXPECT_TRUE(Has("net_class_unused_pattern: VCC* (Power) matches no net")) << out_.str();
  EXPECT_FALSE(HasPrefix("net_class_unused_pattern: N*")) << out_.str();
}

TEST_F(PackageReportTest, AnUnreadableBoardIsAnInputErrorWithNothingReported) {
  // The outer parenthesis is never closed, so the text ends inside the board expression and cannot
  // be parsed.
  Write("amp.kicad_pcb", "(kicad_pcb (net 0 \"\")");
  EXPECT_EQ(Report(), CliExit::INPUT_OR_PARSE);
  EXPECT_EQ(out_.str(), "");
  // Searching backwards from position 0 can only match at the very start, so this tests a prefix.
  EXPECT_EQ(err_.str().rfind("error: KICAD_READ_FAILED: ", 0), 0u) << err_.str();
}

}  // namespace
}  // namespace router::app
