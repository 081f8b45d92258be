#pragma once

// What the tests of the board view's analyses and panels share: a canvas on
// the fixture board with the program log open in the test's folder, its
// board view drawn without a window, and the log read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/records/log_file.h"
#include "gui/board_canvas.h"
#include "gui/widgets.h"
#include "gui_test_support.h"

namespace router::gui {

class AnalysesTest : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    log_.emplace(folder_ / "gui.log", false);
    canvas_.Load(board_);
    ASSERT_TRUE(canvas_.HasBoard()) << canvas_.Error();
  }
  void TearDown() override {
    canvas_.Shutdown();
    log_.reset();
    FolderTest::TearDown();
  }

  // One frame of the board view in a window of its own.
  void DrawView() {
    frames_.Noted([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1000, 700));
      ui::Begin("##main", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
      canvas_.DrawBoardView();
      ImGui::End();
    });
  }
  // Waits for the analysis thread the view started to end.
  void JoinAnalysis() {
    if (canvas_.density_thread.joinable()) canvas_.density_thread.join();
  }
  [[nodiscard]] std::string LogText() const { return FileText(folder_ / "gui.log"); }

  std::optional<app::LogFile> log_;
  HeadlessFrames frames_;
  BoardCanvas canvas_;
};

}  // namespace router::gui
