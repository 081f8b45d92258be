// The density panel of the Board tab over views put in its slot by hand:
// drawn only with the Density view on, its hotspot rows and what a click
// on one does, when the hotspot file can be saved, and the two files it
// writes beside the board, never over the board's own files.

#include <gtest/gtest.h>
#include <imgui.h>

#include <filesystem>
#include <memory>
#include <string>

#include "analyses_test_support.h"
#include "core/json.h"
#include "gui/board_analyses.h"
#include "gui/beside_board.h"
#include "gui/test_script.h"

namespace router::gui {
namespace {

class DensityPanel : public AnalysesTest {
 protected:
  void SetUp() override {
    AnalysesTest::SetUp();
    canvas_.Settings().view.show_density = true;
  }
  void DrawPanel() {
    DrawAlone(frames_, ImVec2(400, 700), [&] { canvas_.DrawDensityPanel(); });
  }
  void Click(std::string_view id) {
    ClickOn(frames_, id, [&] { DrawPanel(); });
  }
  // A view of the fixture board's own analysis with `hotspots` hotspots.
  void Publish(std::size_t hotspots) {
    DensityRequest request;
    request.board = canvas_.product_state.BoardData();
    request.cell_nm = 500000;
    BoardCanvas::DensityView view = AnalyseDensity(request);
    for (std::size_t i = 0; i < hotspots; ++i) {
      routing::Hotspot hotspot;
      hotspot.box.Include(Point{110'000'000 + static_cast<std::int64_t>(i) * 1'000'000, 102'000'000});
      hotspot.box.Include(Point{112'000'000 + static_cast<std::int64_t>(i) * 1'000'000, 104'000'000});
      hotspot.open_connections = i + 1;
      view.hotspots.push_back(hotspot);
    }
    const std::lock_guard<std::mutex> lock(canvas_.density_mutex);
    canvas_.density_view = std::make_shared<const BoardCanvas::DensityView>(std::move(view));
  }
};

TEST_F(DensityPanel, NothingIsDrawnWithTheDensityViewOff) {
  Publish(1);
  canvas_.Settings().view.show_density = false;
  DrawPanel();
  EXPECT_FALSE(TextHolds("Density"));
  EXPECT_EQ(Drawn("Demand from a topological search"), nullptr);
  canvas_.Settings().view.show_density = true;
  DrawPanel();
  EXPECT_TRUE(TextHolds("Density"));
  EXPECT_NE(Drawn("Demand from a topological search"), nullptr);
}

TEST_F(DensityPanel, BeforeAViewOnlyTheSwitchAndTheMeasuringShow) {
  canvas_.density_measuring.store(true);
  DrawPanel();
  EXPECT_TRUE(TextHolds("Measuring..."));
  EXPECT_EQ(Drawn("Save the map"), nullptr);
  Click("Demand from a topological search");
  EXPECT_TRUE(canvas_.density_demand);
  canvas_.density_measuring.store(false);
}

TEST_F(DensityPanel, HotspotRowsBringTheBoardViewToTheirBox) {
  Publish(3);
  DrawPanel();
  EXPECT_TRUE(TextHolds("Hotspots (3)"));
  ASSERT_NE(Drawn("1. 1 open, 0 refused, 0 tight##hs0"), nullptr);
  ASSERT_NE(Drawn("3. 3 open, 0 refused, 0 tight##hs2"), nullptr);
  EXPECT_TRUE(Drawn("Save the hotspots")->enabled);
  Click("2. 2 open, 0 refused, 0 tight##hs1");
  ASSERT_TRUE(canvas_.focus_bounds.has_value());
  EXPECT_EQ(canvas_.focus_bounds->min_x, 111'000'000);
  EXPECT_TRUE(canvas_.select_board_tab);
}

TEST_F(DensityPanel, WithoutHotspotsTheirFileCannotBeSavedAndTheTextSaysWhy) {
  Publish(0);
  DrawPanel();
  EXPECT_FALSE(Drawn("Save the hotspots")->enabled);
  EXPECT_TRUE(TextHolds("Route to find the hotspots."));
  canvas_.FinishRun(HeldRun(canvas_.product_state.RunConfig(), routing::RoutePreview{}));
  DrawPanel();
  EXPECT_TRUE(TextHolds("No hotspot: nothing was refused."));
}

TEST_F(DensityPanel, TheMapAndTheHotspotsAreSavedBesideTheBoard) {
  Publish(2);
  DrawPanel();
  Click("Save the map");
  const std::filesystem::path map = folder_ / "amp.density.json";
  std::string error;
  const std::optional<json::Value> document = json::ParseDocument(FileText(map), &error);
  ASSERT_TRUE(document.has_value()) << error;
  EXPECT_EQ(FileText(map), routing::DensityMapJson(canvas_.CurrentDensityView()->map));
  EXPECT_NE(LogText().find("density map saved: " + map.string()), std::string::npos) << LogText();

  Click("Save the hotspots");
  const std::filesystem::path hotspots = folder_ / "amp.hotspots.txt";
  EXPECT_NE(FileText(hotspots).find("; hotspot 1 of 2 on amp.kicad_pcb"), std::string::npos) << FileText(hotspots);
  EXPECT_NE(LogText().find("hotspots saved: " + hotspots.string()), std::string::npos);

  // Saved again, the map replaces the old one; a place that takes no file
  // is said in the log, and nothing else is left beside the board.
  Click("Save the map");
  std::filesystem::remove(map);
  std::filesystem::create_directory(map);
  Click("Save the map");
  EXPECT_NE(LogText().find("could not write " + map.string()), std::string::npos) << LogText();
  std::size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
    (void)entry;
    ++entries;
  }
  EXPECT_EQ(entries, 4u);  // the board, the log, the hotspots, the folder in the map's place
}

TEST_F(DensityPanel, NoSideFileIsWrittenOverTheBoardOrItsProjectFiles) {
  const std::string before = FileSha256(board_);
  EXPECT_FALSE(WriteBesideBoard(board_, "{}", board_, "saved: "));
  EXPECT_EQ(FileSha256(board_), before);
  EXPECT_NE(LogText().find("could not write " + board_.string() + ": it is the open board's amp.kicad_pcb"),
            std::string::npos)
      << LogText();
  // Another name of the project file is the same file.
  const std::filesystem::path project = folder_ / "amp.kicad_pro";
  Write(project, "{}\n");
  EXPECT_FALSE(WriteBesideBoard(folder_ / "." / "amp.kicad_pro", "[]", board_, "saved: "));
  EXPECT_EQ(FileText(project), "{}\n");
  EXPECT_TRUE(WriteBesideBoard(folder_ / "amp.record.txt", "x", board_, "saved: "));
}

}  // namespace
}  // namespace router::gui
