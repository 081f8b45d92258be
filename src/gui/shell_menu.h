#pragma once

// The main menu bar with its one menu, "File": the canvas's commands,
// enabled by its queries.

namespace router::gui {

class BoardCanvas;

struct MenuChoice {
  bool open = false;  // "Open..." chosen
  bool exit = false;  // "Exit" chosen
};

MenuChoice DrawMainMenu(BoardCanvas& canvas);

}  // namespace router::gui
