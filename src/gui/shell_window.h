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

// When the frame loop draws. A window that draws every frame it can takes
// a core or more while nothing changes, and draws against a route for the
// processor. So it draws at once after input and for a moment after it
// (hover delays and popups need frames to settle), at a modest pace while
// what it shows moves by itself (a run's figures, a caret), when a test
// script asks for a frame, and otherwise waits for events. Times are
// seconds on GLFW's clock.
class FramePacer {
 public:
  // What one look of the loop knows besides the time. `script_wait`: 0 when
  // a test script drives this frame, above 0 when it lets the window wait
  // that long at most, below 0 without a script that paces frames.
  struct Look {
    double now = 0;
    bool figures_move = false;
    bool typing = false;
    double script_wait = -1;
  };

  // How long the loop may wait for events before it looks again; 0 to
  // look at once.
  [[nodiscard]] double WaitSeconds(const Look& look) const;
  // Whether this look draws a frame.
  [[nodiscard]] bool Due(const Look& look) const;
  // Input came, or what the window shows changed at once: frames follow
  // until it has settled.
  void Settle(double now);
  void NoteFrame(double now) { last_frame_ = now; }

 private:
  double settled_at_ = 0;
  double last_frame_ = -1e9;
};

}  // namespace router::gui
