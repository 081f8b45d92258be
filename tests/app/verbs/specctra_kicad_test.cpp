// KiCad 6 as the outside judge of the Specctra road: a small demo board,
// its copper and zones taken away, exported by KiCad, routed by --route-dsn
// into a session, and that session laid on the KiCad board through pcbnew
// passes KiCad's own DRC under the board's project.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/verbs/dsn_cli.h"
#include "app/verbs/specctra_report_lines.h"
#include "specctra/dsn_reader.h"
#include "specctra/ses_reader.h"
#include "kicad_judge.h"

namespace router::app {
namespace {

namespace fs = std::filesystem;

TEST(SpecctraKicadJudge, ARoutedSessionPassesKicadsDrc) {
  QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(true));
  const fs::path folder = fs::temp_directory_path() / ("quorvel-specctra-judge-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path board = folder / "ecc83-pp.kicad_pcb";
  const test_support::RunResult stripped = test_support::RunKicadScript(
      "strip_copper.py", {(fs::path(test_support::kKicadDemos) / "ecc83" / "ecc83-pp.kicad_pcb").string(),
                          board.string()});
  ASSERT_EQ(stripped.exit_code, 0) << stripped.errors;
  const fs::path dsn = folder / "board.dsn";
  const fs::path session = folder / "board.ses";
  const test_support::RunResult exported =
      test_support::RunKicadScript("export_specctra.py", {board.string(), dsn.string(), "--no-zones"});
  ASSERT_EQ(exported.exit_code, 0) << exported.errors;

  const std::vector<std::string> words = {"--route-dsn", dsn.string(), "--output", session.string(), "--via-drill",
                                          "600000"};
  const DsnCliOptions options = ParseDsnCommand(CliWords(words.begin(), words.end()), "");
  std::ostringstream out, err;
  ASSERT_EQ(RunDsnCommand(options, out, err), CliExit::SUCCESS) << err.str() << out.str();

  const test_support::DrcReport report = test_support::ReadDrcReport(
      test_support::RunKicadScript("session_judge.py", {board.string(), session.string(), "600000"}));
  ASSERT_TRUE(report.loaded) << report.failure;
  EXPECT_EQ(report.copper_violations, 0) << test_support::KindsText(report);
  EXPECT_EQ(report.unconnected, 0);
  EXPECT_GT(report.tracks, 0);
  fs::remove_all(folder);
}

// The value of the report line "key: value", or empty.
std::string LineValue(const std::string& report, const std::string& key) {
  const std::size_t at = ("\n" + report).find("\n" + key + ": ");
  if (at == std::string::npos) return {};
  const std::size_t start = at + key.size() + 2;
  return report.substr(start, report.find('\n', start) - start);
}

// The route's length is the written session's: on these boards the route
// held copper that the session states once (a trace and its pieces split
// at a junction), and the length printed was 12.000 and 5.500 mm longer.
TEST(SpecctraKicadJudge, TheRouteLengthIsTheWrittenSessionsOnDemoBoards) {
  QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(true));
  const fs::path folder = fs::temp_directory_path() / ("quorvel-specctra-length-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  for (const std::string demo : {"pic_programmer/pic_programmer", "flat_hierarchy/flat_hierarchy"}) {
    const std::string name = fs::path(demo).filename().string();
    const fs::path board = folder / (name + ".kicad_pcb");
    const test_support::RunResult stripped = test_support::RunKicadScript(
        "strip_copper.py", {(fs::path(test_support::kKicadDemos) / (demo + ".kicad_pcb")).string(), board.string()});
    ASSERT_EQ(stripped.exit_code, 0) << stripped.errors;
    const fs::path dsn = folder / (name + ".dsn");
    const test_support::RunResult exported =
        test_support::RunKicadScript("export_specctra.py", {board.string(), dsn.string(), "--no-zones"});
    ASSERT_EQ(exported.exit_code, 0) << exported.errors;
    const fs::path report = folder / (name + ".json");
    const std::vector<std::string> words = {"--route-dsn", dsn.string(),    "--output",          (folder / (name + ".ses")).string(),
                                            "--via-drill", "600000",        "--allow-incomplete", "--report",
                                            report.string()};
    const DsnCliOptions options = ParseDsnCommand(CliWords(words.begin(), words.end()), "");
    std::ostringstream out, err;
    const CliExit exit = RunDsnCommand(options, out, err);
    ASSERT_TRUE(exit == CliExit::SUCCESS || exit == CliExit::ROUTE_INCOMPLETE) << name << "\n" << err.str();
    const std::string route = LineValue(out.str(), "route_length_nm");
    ASSERT_FALSE(route.empty()) << out.str();
    EXPECT_EQ(route, LineValue(out.str(), "ses_length_nm")) << name;
    // Measured again on the file written, as the session reader reads it.
    specctra::ReadRequest design;
    design.path = dsn;
    const specctra::ReadResult read = specctra::DsnReader{}.Read(design);
    ASSERT_TRUE(read.board && read.context) << name;
    const specctra::SessionReadResult written =
        specctra::ReadSession(test_support::FileBytes(folder / (name + ".ses")), *read.board, *read.context, 600000,
                              specctra::ParseLimits::Default());
    ASSERT_TRUE(written.route) << name;
    EXPECT_EQ(route, std::to_string(RouteLengthNm(*written.route))) << name;
    EXPECT_NE(test_support::FileBytes(report).find("\"length_nm\": " + route + ","), std::string::npos)
        << name << "\n" << test_support::FileBytes(report);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace router::app
