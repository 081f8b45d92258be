// KiCad 6 as the outside judge of the DSN reader: its own Specctra export
// of a small board imports with the pads, nets and layers pcbnew has, and
// its exports of zones and tracks are refused as the copper they are.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "dsn_fixtures.h"
#include "kicad_judge.h"
#include "specctra/dsn_reader.h"

namespace router::specctra {
namespace {

namespace fs = std::filesystem;

// One "pad" line of the export script. The position is on the board, so it is compared with
// PadBoardPosition() and not with a pad's own position, which is relative to its part.
struct KicadPad {
  std::string reference;
  std::string number;
  Point position;
  std::string net;
  std::vector<std::string> layers;
};

std::string FixtureBoard() { return test::DataPath("rotated_front_and_back_parts.kicad_pcb").string(); }

class KicadSpecctraExport : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVEL_NEED_JUDGE(test_support::KicadJudgeAbsent(false));
    temporary_.emplace("quorvel-dsn-export-");
    folder_ = temporary_->Path();
  }

  // Exports the fixture board (with the flag's extra copper) and returns
  // pcbnew's pads; the design is at `dsn`.
  std::vector<KicadPad> Export(const fs::path& dsn, const std::string& flag) {
    std::vector<std::string> args = {FixtureBoard(), dsn.string()};
    if (!flag.empty()) args.push_back(flag);
    const test_support::RunResult run = test_support::RunKicadScript("export_specctra.py", args);
    // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function returning void.
    // After a failed run the pads that were printed are still returned.
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    std::vector<KicadPad> pads;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string word;
      KicadPad pad;
      // Blank lines and other output of the script are passed over.
      if (!(words >> word) || word != "pad") continue;
      // The order follows the script's line. The layers come last because their number varies and
      // they take all the words that are left.
      words >> pad.reference >> pad.number >> pad.position.x >> pad.position.y >> pad.net;
      while (words >> word) pad.layers.push_back(word);
      pads.push_back(std::move(pad));
    }
    return pads;
  }

  // Optional because the folder is made in SetUp, after the check for the judge, and not along
  // with the fixture object.
  std::optional<test::TemporaryFolder> temporary_;
  fs::path folder_;
};

TEST_F(KicadSpecctraExport, BoardImportsWithPcbnewsPadsNetsAndLayers) {
  const fs::path dsn = folder_ / "board.dsn";
  const std::vector<KicadPad> expected = Export(dsn, "");
  // The loop below would pass without checking anything if the script printed no pads.
  ASSERT_EQ(expected.size(), 6U);
  const ReadResult result = test::ReadPath(dsn);
  // A reading can fail on a diagnostic or on a blocking record, so the message is taken from
  // whichever there is.
  ASSERT_TRUE(result.board.has_value()) << (result.report.diagnostics.empty()
                                                ? result.report.capabilities.FirstBlocking()->detail
                                                : result.report.diagnostics[0].message);
  const Board& board = *result.board;
  ASSERT_EQ(board.layers.size(), 2U);
  std::size_t pads = 0;
  for (const Footprint& footprint : board.footprints) pads += footprint.pads.size();
  // The loop only looks for pads that pcbnew has; the equal totals rule out extra ones on the
  // imported board.
  EXPECT_EQ(pads, expected.size());
  for (const KicadPad& want : expected) {
    const auto footprint = std::find_if(board.footprints.begin(), board.footprints.end(),
                                        [&](const Footprint& f) { return f.reference == want.reference; });
    ASSERT_NE(footprint, board.footprints.end()) << want.reference;
    const auto pad = std::find_if(footprint->pads.begin(), footprint->pads.end(),
                                  [&](const Pad& p) { return p.number == want.number; });
    ASSERT_NE(pad, footprint->pads.end()) << want.reference << "-" << want.number;
    const std::string name = want.reference + "-" + want.number;
    // An exact match, with no tolerance: the import must not lose a single unit to rounding, on
    // turned and back-side parts too.
    EXPECT_EQ(board.PadBoardPosition(*footprint, *pad), want.position) << name;
    EXPECT_EQ(pad->net_name, want.net) << name;
    // Sorted copies, since the order of the layers carries no meaning here and the board is const.
    std::vector<std::string> layers = pad->layers;
    std::sort(layers.begin(), layers.end());
    std::vector<std::string> want_layers = want.layers;
    std::sort(want_layers.begin(), want_layers.end());
    EXPECT_EQ(layers, want_layers) << name;
  }
}

TEST_F(KicadSpecctraExport, ZonesAndTracksAreRefusedAsThePlanesAndWiresKicadWrites) {
  const fs::path zoned = folder_ / "zoned.dsn";
  (void)Export(zoned, "--zone");
  const ReadResult with_zone = test::ReadPath(zoned);
  EXPECT_FALSE(with_zone.board.has_value());
  // The code matters as much as the refusal: a board missing for some other reason, such as a
  // failed export, would not show that the zone was recognised.
  EXPECT_TRUE(with_zone.report.capabilities.HasCode("DSN_CAP_PLANE_UNSUPPORTED"));

  const fs::path tracked = folder_ / "tracked.dsn";
  (void)Export(tracked, "--track");
  const ReadResult with_track = test::ReadPath(tracked);
  EXPECT_FALSE(with_track.board.has_value());
  EXPECT_TRUE(with_track.report.capabilities.HasCode("DSN_CAP_EXISTING_WIRING"));
}

}  // namespace
}  // namespace router::specctra
