#pragma once

// The test hook of a test build: a script of commands that drives the real
// window frame by frame, named by QUORVEL_GUI_TEST_SCRIPT. Its input goes
// into Dear ImGui's io between the back-end's frame and Dear ImGui's own,
// so the window sees it as it would see a user's; its pictures are read
// from the framebuffer before the swap.
//
// Commands, one a line (blank lines and lines beginning with '#' skipped):
//   frames N            let N frames pass
//   click ID            click the centre of the item ID as last drawn
//   show ID             scroll the item's window until the item shows
//   drag ID DX DY       press on the item, move by DX, DY pixels, release
//   key K               press and release ctrl+o, f, enter or escape
//   type TEXT           type the text into the item that has the keyboard
//   wheel N X Y         turn the wheel N notches with the pointer at X, Y
//   move X Y            put the pointer at X, Y (a picture without it)
//   wait-log TEXT S     wait until the program log holds TEXT, S seconds at most
//   wait-idle S         wait until no run, tool, analysis or blockers thread of the
//                       window goes on, S seconds at most
//   wait-text TEXT S    wait until a frame drew TEXT, S seconds at most
//   idle S              let S seconds pass without driving frames: the window
//                       draws only what it would draw for a user meanwhile
//   screenshot FILE     write this frame's picture as a PNG file
//   items FILE          write the last frame's windows and items as JSON
//   frame-times FILE    write every frame's time so far as JSON ("frame_us",
//                       whole microseconds), with the frames that opened a
//                       board and that started a run
//   quit                leave as the menu's "Exit" does
// An ID is an item's text ("Open...", "##panel-splitter-grip"), or
// "WINDOW::ID" for the item of that text in a window whose name begins
// with WINDOW. A step that cannot be done ends the program with exit code 3
// and "test script line N: " and the reason on standard error.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/item_notes.h"

struct ImGuiIO;

namespace router::gui {

struct ScriptCommand {
  std::uint64_t line = 0;
  std::string verb;
  std::string item;  // click, show, drag
  std::string text;  // type, wait-log; the file of screenshot, items, frame-times; the key
  double dx = 0;
  double dy = 0;  // drag; wheel and move: x, y in dx, dy
  double amount = 0;  // frames, wheel notches, wait seconds
};

// The script's commands, or the first line that is not one.
struct ParsedScript {
  std::vector<ScriptCommand> commands;
  std::string error;  // "test script line N: " + reason; empty when parsed
};
[[nodiscard]] ParsedScript ParseTestScript(std::string_view text);

// The item that an ID names among `items`; null when none does.
[[nodiscard]] const NotedItem* FindNotedItem(const std::vector<NotedItem>& items, std::string_view id);

// What the script asks of the window besides its input.
struct ScriptWindow {
  std::function<bool()> idle;                       // no run of the canvas goes on
  std::function<std::string()> log_text;            // the program log as it stands
  std::function<bool(const std::filesystem::path&)> screenshot;  // of the frame just drawn
};

class TestScript {
 public:
  TestScript(std::vector<ScriptCommand> commands, ScriptWindow window);

  // Before Dear ImGui's frame: this frame's input.
  void BeforeFrame(ImGuiIO& io, double now_seconds);
  // After the frame is drawn, before the swap.
  void AfterRender();
  // Every frame's work in milliseconds, whether it opened a board and
  // whether it started a run (which may start the window's orchestrator).
  void NoteFrameTime(double milliseconds, bool loaded_a_board, bool started_a_run = false);

  [[nodiscard]] bool QuitRequested() const { return quit_; }
  // "test script line N: " + reason once a step failed.
  [[nodiscard]] const std::optional<std::string>& Failure() const { return failure_; }
  [[nodiscard]] bool Finished() const { return next_ >= commands_.size(); }
  // How long the window may go without a frame: 0 while the script drives
  // every frame; during "idle", the seconds it has left; below 0 once the
  // script has nothing left to do. `now_seconds` on the clock BeforeFrame
  // is given.
  [[nodiscard]] double FrameWait(double now_seconds) const;

 private:
  void Fail(const ScriptCommand& command, const std::string& reason);
  void Done();
  // One step of the current command; false when it wants the next frame.
  void Step(ImGuiIO& io, double now_seconds);

  std::vector<ScriptCommand> commands_;
  ScriptWindow window_;
  std::size_t next_ = 0;
  int phase_ = 0;
  int click_tries_ = 0;  // of the current click, made again when it missed
  double counted_ = 0;
  double started_ = 0;
  float mouse_x_ = -1e30F;
  float mouse_y_ = -1e30F;
  bool mouse_down_ = false;
  float target_x_ = 0;
  float target_y_ = 0;
  std::optional<std::filesystem::path> screenshot_;
  std::optional<std::string> failure_;
  bool quit_ = false;
  std::vector<double> frame_ms_;
  std::vector<std::uint64_t> load_frames_;
  std::vector<std::uint64_t> run_start_frames_;
};

// The script named by QUORVEL_GUI_TEST_SCRIPT in a test build; nothing in
// other builds or when the variable is not set. A script that cannot be
// read or parsed is a failure at its line (or line 0).
struct LoadedScript {
  std::optional<std::vector<ScriptCommand>> commands;
  std::string error;
};
[[nodiscard]] LoadedScript TestScriptFromEnvironment();

}  // namespace router::gui
