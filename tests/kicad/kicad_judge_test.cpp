// The KiCad judge's own scripts, where KiCad itself behaves in ways that
// could mislead the judgement. Where KiCad is absent they skip, saying why,
// or fail where every judge must be here (outside_judge.h).

#include "kicad_judge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kicad/kicad_reader.h"
#include "kicad/kicad_writer.h"
#include "routing/model/routing_model.h"

namespace router::test_support {
namespace {

namespace fs = std::filesystem;

// Opens the board in a second KiCad process, strips it while that process
// keeps it open, and prints the strip script's exit code.
const char* const kStripWhileOpen = R"py(
import subprocess, sys
board, strip, output = sys.argv[1:4]
keep_open = "import pcbnew, sys; pcbnew.LoadBoard(sys.argv[1]); print('open', flush=True); sys.stdin.read()"
holder = subprocess.Popen([sys.executable, "-c", keep_open, board], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
while holder.stdout.readline().strip() != "open":
    pass
code = subprocess.run([sys.executable, strip, board, output], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode
holder.stdin.close()
holder.wait()
print("strip exit", code)
)py";

// KiCad saves a board's project file only while it holds the project's
// lock. Tests and benchmarks strip the same demo boards at the same time,
// so a stripped copy must not depend on that: without its project file the
// copy would be judged by KiCad's default rules instead of the board's own.
TEST(KicadJudge, StrippedCopyKeepsTheBoardsProjectWhileAnotherKicadHasTheBoardOpen) {
  QUORVEL_NEED_JUDGE(KicadJudgeAbsent(true));
  const fs::path source = fs::path(kKicadDemos) / "ecc83" / "ecc83-pp.kicad_pcb";
  const fs::path project = fs::path(source).replace_extension(".kicad_pro");
  QUORVEL_NEED_JUDGE(FileJudgeAbsent(project, "kicad-demos"));
  const fs::path folder = fs::temp_directory_path() / ("quorvel-kicad-judge-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const fs::path stripped = folder / "stripped.kicad_pcb";

  const RunResult run = RunProgram(
      {KicadPython(), "-c", kStripWhileOpen, source.string(), KicadScript("strip_copper.py"), stripped.string()});
  const fs::path stripped_project = fs::path(stripped).replace_extension(".kicad_pro");
  const bool kept = fs::exists(stripped_project);
  const std::string kept_text = FileBytes(stripped_project);
  fs::remove_all(folder);
  EXPECT_EQ(WithoutSwigNoise(run.output), "strip exit 0\n") << FailureOf(run);
  ASSERT_TRUE(kept) << "the stripped copy has no project file";
  EXPECT_EQ(kept_text, FileBytes(project));
}

// The quick start runs the strip script by hand: what it prints is its one
// summary line, not a "memory leak" line of KiCad's bindings per removed
// item (pic_programmer has 376 of them).
TEST(KicadJudge, StripCopperPrintsOnlyItsSummary) {
  QUORVEL_NEED_JUDGE(KicadJudgeAbsent(true));
  const fs::path source = fs::path(kKicadDemos) / "pic_programmer" / "pic_programmer.kicad_pcb";
  const fs::path folder = fs::temp_directory_path() / ("quorvel-kicad-strip-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const RunResult run =
      RunProgram({KicadPython(), KicadScript("strip_copper.py"), source.string(), (folder / "pic.kicad_pcb").string()});
  fs::remove_all(folder);
  ASSERT_EQ(run.exit_code, 0) << FailureOf(run);
  EXPECT_TRUE(run.output.starts_with("stripped: ")) << run.output.substr(0, 200);
  EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output.substr(0, 200);
  EXPECT_EQ(run.errors.find("swig/python"), std::string::npos) << run.errors.substr(0, 200);
}

// Both nets of the two-resistor board joined on the front layer: GND leaves
// R1 upwards, runs above R1's SIG pad, down and along to R2; SIG leaves R1
// downwards, runs below everything and up to R2. `gnd_y_mm` is the height of
// the run above the SIG pad, whose top edge is at 104.2 mm.
routing::RoutePreview TwoNetCopper(double gnd_y_mm) {
  const auto nm = [](double mm) { return static_cast<std::int64_t>(mm * 1e6 + 0.5); };
  const auto path = [&](std::int32_t net, const std::vector<std::pair<double, double>>& corners,
                        routing::RoutePreview& copper) {
    for (std::size_t i = 1; i < corners.size(); ++i) {
      copper.segments.push_back({{nm(corners[i - 1].first), nm(corners[i - 1].second)},
                                 {nm(corners[i].first), nm(corners[i].second)}, 0, 250000, net});
    }
  };
  routing::RoutePreview copper;
  path(1, {{108.5, 105}, {108.5, gnd_y_mm}, {114, gnd_y_mm}, {114, 115}, {118.5, 115}}, copper);
  path(2, {{111.5, 105}, {111.5, 117}, {121.5, 117}, {121.5, 115}}, copper);
  return copper;
}

// The judge's positive control. Every test that finds "no copper violation"
// believes drc.py; were KiCad's report to change its form, the count would
// read 0 for any board. So one clearance violation is planted (GND run
// 0.075 mm from the SIG pad, under KiCad's default 0.2 mm) beside the same
// copper kept clear, and KiCad must report exactly that one.
TEST(KicadJudge, ReportsExactlyTheOneClearanceViolationPlantedInACleanBoard) {
  QUORVEL_NEED_JUDGE(KicadJudgeAbsent(false));
  const fs::path input = fs::path(QUORVEL_TEST_DATA) / "two_nets_unrouted_kicad6.kicad_pcb";
  const fs::path folder = fs::temp_directory_path() / ("quorvel-kicad-control-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  const Board board = kicad::KicadReader{}.Read(input);
  const routing::RoutingStackup stackup = routing::RoutingStackupForBoard(board);
  const auto judge = [&](const char* name, double gnd_y_mm) {
    const fs::path copy = folder / name;
    const kicad::RoutedCopyResult written = kicad::WriteRoutedCopy(input, copy, board, TwoNetCopper(gnd_y_mm), stackup);
    EXPECT_TRUE(written.written) << written.code << ": " << written.message;
    return ReadDrcReport(RunKicadScript("drc.py", {copy.string()}));
  };
  const DrcReport clear = judge("clear.kicad_pcb", 103.5);
  const DrcReport planted = judge("planted.kicad_pcb", 104.0);
  fs::remove_all(folder);

  ASSERT_TRUE(clear.loaded) << clear.failure;
  EXPECT_EQ(clear.copper_violations, 0) << KindsText(clear);
  EXPECT_EQ(clear.unconnected, 0);
  EXPECT_EQ(clear.tracks, 7);
  ASSERT_TRUE(planted.loaded) << planted.failure;
  EXPECT_EQ(planted.copper_violations, 1) << KindsText(planted);
  EXPECT_EQ(planted.by_kind, (std::map<std::string, std::int64_t>{{"clearance", 1}}));
  EXPECT_EQ(planted.unconnected, 0);
}

}  // namespace
}  // namespace router::test_support
