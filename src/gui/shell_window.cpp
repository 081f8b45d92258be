#include "gui/shell_window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <vector>

namespace router::gui {

namespace {

// The rectangle of the window while it is not maximised, as the window was
// last seen in that state: GLFW reports the maximised size while maximised.
struct NormalRectangle {
  int x = kFirstWindowX;
  int y = kFirstWindowY;
  int width = kFirstWindowWidth;
  int height = kFirstWindowHeight;
};

NormalRectangle& LastNormalRectangle() {
  static NormalRectangle rectangle;
  return rectangle;
}

std::vector<MonitorArea> Monitors() {
  std::vector<MonitorArea> areas;
  int count = 0;
  GLFWmonitor** monitors = glfwGetMonitors(&count);
  for (int i = 0; i < count; ++i) {
    MonitorArea area;
    glfwGetMonitorWorkarea(monitors[i], &area.x, &area.y, &area.width, &area.height);
    areas.push_back(area);
  }
  return areas;
}

// After input the window draws every frame for this long: the longer hover
// delay (0.40 s) and a popup's first frames fit inside it.
constexpr double kSettleSeconds = 0.6;
// While a run's figures move: ten frames a second.
constexpr double kMovingFrame = 0.1;
// A text field's caret blinks.
constexpr double kTypingFrame = 0.25;
// Nothing changes: the loop still looks this often, for an end request
// (a signal does not wake the wait) and the settings check.
constexpr double kIdleLook = 0.5;

}  // namespace

double FramePacer::WaitSeconds(const Look& look) const {
  if (look.script_wait == 0 || look.now < settled_at_) return 0;
  const double since = look.now - last_frame_;
  double wait = kIdleLook;
  if (look.figures_move) wait = std::min(wait, kMovingFrame - since);
  if (look.typing) wait = std::min(wait, kTypingFrame - since);
  if (look.script_wait > 0) wait = std::min(wait, look.script_wait);
  return std::max(wait, 0.0);
}

// A frame is due when the loop may not wait at all (the idle look is never
// due by itself).
bool FramePacer::Due(const Look& look) const { return WaitSeconds(look) == 0; }

void FramePacer::Settle(double now) { settled_at_ = std::max(settled_at_, now + kSettleSeconds); }

SavedPlacement PlacementFrom(const app::ViewSettings& view) {
  return SavedPlacement{view.window_x, view.window_y, view.window_width, view.window_height, view.window_maximised};
}

bool PlacementIsUsable(const SavedPlacement& placement, const std::vector<MonitorArea>& monitors) {
  if (placement.width < 200 || placement.height < 150) return false;
  const long long right = static_cast<long long>(placement.x) + placement.width;
  const long long bottom = static_cast<long long>(placement.y) + placement.height;
  for (const MonitorArea& monitor : monitors) {
    const long long monitor_right = static_cast<long long>(monitor.x) + monitor.width;
    const long long monitor_bottom = static_cast<long long>(monitor.y) + monitor.height;
    if (placement.x < monitor_right && monitor.x < right && placement.y < monitor_bottom && monitor.y < bottom) {
      return true;
    }
  }
  return false;
}

GLFWwindow* MakeWindow(std::string& error) {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, "QuorvelViewer");
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, "quorvel_gui");
  GLFWwindow* window = glfwCreateWindow(kFirstWindowWidth, kFirstWindowHeight, "Quorvel", nullptr, nullptr);
  if (window == nullptr) {
    error = GlfwErrorText();
    return nullptr;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);
  return window;
}

void PlaceAndShow(GLFWwindow* window, const app::ViewSettings& view) {
  const SavedPlacement saved = PlacementFrom(view);
  NormalRectangle& normal = LastNormalRectangle();
  if (PlacementIsUsable(saved, Monitors())) {
    normal = NormalRectangle{saved.x, saved.y, saved.width, saved.height};
  } else {
    normal = NormalRectangle{};
  }
  glfwSetWindowPos(window, normal.x, normal.y);
  glfwSetWindowSize(window, normal.width, normal.height);
  glfwShowWindow(window);
  if (PlacementIsUsable(saved, Monitors()) && saved.maximised) glfwMaximizeWindow(window);
}

bool ReadPlacement(GLFWwindow* window, app::ViewSettings& view) {
  if (window == nullptr) return false;
  NormalRectangle& normal = LastNormalRectangle();
  const bool maximised = glfwGetWindowAttrib(window, GLFW_MAXIMIZED) == GLFW_TRUE;
  if (!maximised && glfwGetWindowAttrib(window, GLFW_ICONIFIED) != GLFW_TRUE) {
    glfwGetWindowPos(window, &normal.x, &normal.y);
    glfwGetWindowSize(window, &normal.width, &normal.height);
  }
  view.window_x = normal.x;
  view.window_y = normal.y;
  view.window_width = normal.width;
  view.window_height = normal.height;
  view.window_maximised = maximised;
  return true;
}

std::string GlfwErrorText() {
  const char* description = nullptr;
  glfwGetError(&description);
  return description != nullptr ? description : "";
}

}  // namespace router::gui
