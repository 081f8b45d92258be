#pragma once

// The shell's window on GLFW: making it (X11 class "QuorvelViewer", an
// OpenGL 3.3 core context), placing it where it was or at its first place,
// and reading its placement back for the settings.

#include <string>
#include <vector>

#include "app/settings/product_settings.h"

struct GLFWwindow;

namespace router::gui {

inline constexpr int kFirstWindowX = 100;
inline constexpr int kFirstWindowY = 100;
inline constexpr int kFirstWindowWidth = 1440;
inline constexpr int kFirstWindowHeight = 900;

// A saved placement the window may take: at least 200 by 150 pixels.
struct SavedPlacement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximised = false;
};
[[nodiscard]] SavedPlacement PlacementFrom(const app::ViewSettings& view);

// Whether a rectangle lies on a monitor: it meets the work area of one.
struct MonitorArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
[[nodiscard]] bool PlacementIsUsable(const SavedPlacement& placement, const std::vector<MonitorArea>& monitors);

// Makes the window, hidden; null with GLFW's words in `error`.
[[nodiscard]] GLFWwindow* MakeWindow(std::string& error);

// Shows the window at its saved placement when that is usable, else at its
// first place and size.
void PlaceAndShow(GLFWwindow* window, const app::ViewSettings& view);

// Copies the window's normal rectangle and whether it is maximised into the
// settings; false when the window is gone.
bool ReadPlacement(GLFWwindow* window, app::ViewSettings& view);

// The text of GLFW's latest error; empty when it has none.
[[nodiscard]] std::string GlfwErrorText();

}  // namespace router::gui
