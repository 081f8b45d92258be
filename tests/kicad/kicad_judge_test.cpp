// The KiCad judge's own scripts, where KiCad itself behaves in ways that
// could mislead the judgement. Skipped, saying why, where KiCad is absent.

#include "kicad_judge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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
  if (const auto absent = KicadJudgeAbsent(true)) GTEST_SKIP() << *absent;
  const fs::path source = fs::path(kKicadDemos) / "ecc83" / "ecc83-pp.kicad_pcb";
  const fs::path project = fs::path(source).replace_extension(".kicad_pro");
  if (!fs::exists(project)) GTEST_SKIP() << "the demo board's project " << project << " is missing";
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

}  // namespace
}  // namespace router::test_support
