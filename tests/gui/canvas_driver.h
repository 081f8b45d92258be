#pragma once

// A whole canvas drawn frame by frame without a window and driven with the
// test hook's own commands (click, show, type, key), with the notes the
// hook reads: how the panel tests reach every tab and panel.

#include <gtest/gtest.h>
#include <imgui.h>

#include <string>
#include <string_view>

#include "gui/board_canvas.h"
#include "gui/item_notes.h"
#include "gui/test_script.h"
#include "gui_test_support.h"

namespace router::gui {

// Frames of a canvas without a window, with the notes the test hook reads.
class PanelDriver {
 public:
  explicit PanelDriver(BoardCanvas& canvas) : canvas_(canvas) {
    EnableItemNotes(true);
    Frame();
  }
  ~PanelDriver() { EnableItemNotes(false); }
  PanelDriver(const PanelDriver&) = delete;
  PanelDriver& operator=(const PanelDriver&) = delete;

  void Frame() {
    frames_.Frame([&] {
      BeginItemNotes();
      canvas_.Draw();
    });
    EndItemNotes();
  }

  // Runs test-hook commands as the window's script does, a frame a step.
  void Run(const std::string& script) {
    ParsedScript parsed = ParseTestScript(script);
    ASSERT_TRUE(parsed.error.empty()) << parsed.error;
    TestScript runner(std::move(parsed.commands), ScriptWindow{});
    for (int frame = 0; frame < 1000 && !runner.Finished(); ++frame) {
      runner.BeforeFrame(ImGui::GetIO(), ImGui::GetTime());
      Frame();
    }
    ASSERT_TRUE(runner.Finished());
    ASSERT_FALSE(runner.Failure().has_value()) << *runner.Failure();
    // The pointer off the panel again, and the last edit ended.
    frames_.PointAt(ImVec2(-1000, -1000));
    Frame();
  }

  // Types `text` into the item after bringing it into view and clicking it.
  void TypeInto(const std::string& id, const std::string& text) {
    Run("show " + id + "\nclick " + id + "\ntype " + text + "\nkey enter\nframes 2\n");
  }
  void Click(const std::string& id) { Run("show " + id + "\nclick " + id + "\nframes 1\n"); }
  void OpenHeaders() {
    for (const char* header :
         {"Advanced search", "Topological hand-off", "Shove and rip-up", "Finishing details", "Runs"}) {
      if (!Drawn(header)) continue;
      Click(header);
    }
  }

  [[nodiscard]] const NotedItem* Item(std::string_view id) const { return FindNotedItem(LastFrameItems(), id); }
  [[nodiscard]] bool Drawn(std::string_view id) const { return Item(id) != nullptr; }
  [[nodiscard]] static const std::string& Text() { return LastFrameText(); }
  [[nodiscard]] bool Shows(std::string_view text) const { return Text().find(text) != std::string::npos; }

 private:
  HeadlessFrames frames_;
  BoardCanvas& canvas_;
};

}  // namespace router::gui
