// Our reader and our board summary against KiCad's own: the item counts of
// KiCad's demo boards, as KiCad 6's Python module reports them. Skipped where
// KiCad is not installed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/verbs/legacy_cli.h"
#include "kicad/kicad_reader.h"
#include "kicad_judge.h"

namespace router::app {
namespace {

namespace fs = std::filesystem;

using test_support::RunKicadScript;
using test_support::RunResult;

// "key: value" lines.
std::map<std::string, std::string> CountsOf(const std::string& output) {
  std::map<std::string, std::string> counts;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) {
      counts[line.substr(0, colon)] = line.substr(colon + 2);
    }
  }
  return counts;
}

// The format version from the file's first bytes; 0 when there is none.
long FormatVersion(const fs::path& board) {
  std::ifstream in(board, std::ios::binary);
  std::string head(256, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t at = head.find("(version ");
  return at == std::string::npos ? 0 : std::atol(head.c_str() + at + 9);
}

// The boards in KiCad 6's own format; older ones KiCad converts on loading
// (a reader of the old format is not ours to judge) and newer ones it
// cannot open.
std::vector<fs::path> KicadSixDemoBoards() {
  std::vector<fs::path> boards;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(test_support::kKicadDemos)) {
    if (entry.is_regular_file() && entry.path().extension() == ".kicad_pcb") {
      const long version = FormatVersion(entry.path());
      if (version >= 20210000 && version <= 20219999) {
        boards.push_back(entry.path());
      }
    }
  }
  std::sort(boards.begin(), boards.end());
  return boards;
}

TEST(KicadDemoCounts, ReaderAndSummaryCountsEqualKicadsOnEveryKicadSixDemoBoard) {
  QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(true));
  const std::vector<fs::path> boards = KicadSixDemoBoards();
  ASSERT_FALSE(boards.empty());
  for (const fs::path& path : boards) {
    SCOPED_TRACE(path.string());
    const RunResult kicad = RunKicadScript("count_items.py", {path.string()});
    ASSERT_EQ(kicad.exit_code, 0);
    const std::map<std::string, std::string> expected = CountsOf(kicad.output);
    const Board board = kicad::KicadReader{}.Read(path);
    std::size_t pads = 0;
    for (const Footprint& footprint : board.footprints) {
      pads += footprint.pads.size();
    }
    // Arcs whose three points lie on no circle are not admitted as copper
    // (KICAD_TRACK_ARC_DEGENERATE); KiCad keeps them. Add them back so the
    // comparison still covers every arc of the file.
    std::size_t dropped_arcs = 0;
    for (const CapabilityIssue& issue : board.issues) {
      if (issue.code == "KICAD_TRACK_ARC_DEGENERATE") {
        dropped_arcs = std::stoul(issue.message);
      }
    }
    EXPECT_EQ(std::to_string(board.footprints.size()), expected.at("footprints"));
    EXPECT_EQ(std::to_string(pads), expected.at("pads"));
    EXPECT_EQ(std::to_string(board.tracks.size()), expected.at("tracks"));
    EXPECT_EQ(std::to_string(board.track_arcs.size() + dropped_arcs), expected.at("track_arcs"));
    EXPECT_EQ(std::to_string(board.vias.size()), expected.at("vias"));
    EXPECT_EQ(std::to_string(board.CopperLayerCount()), expected.at("copper_layers"));

    // The summary prints the board's own lists, so where nothing was dropped
    // its lines are KiCad's counts word for word.
    std::ostringstream out, err;
    const std::string board_path = path.string();
    ASSERT_EQ(RunLegacyCommand({board_path}, out, err), 0) << err.str();
    const std::map<std::string, std::string> summary = CountsOf(out.str());
    for (const char* key : {"footprints", "pads", "tracks", "vias", "copper_layers"}) {
      EXPECT_EQ(summary.at(key), expected.at(key)) << key;
    }
    if (dropped_arcs == 0) {
      EXPECT_EQ(summary.at("track_arcs"), expected.at("track_arcs"));
    }
  }
}

}  // namespace
}  // namespace router::app
