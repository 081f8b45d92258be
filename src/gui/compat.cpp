#include "gui/compat.h"

#include <imgui_internal.h>

#include <cmath>

namespace router::gui::compat {

void SeparatorText(const char* label) {
  ImGui::TextUnformatted(label);
  ImGui::SameLine();
  const ImVec2 cursor = ImGui::GetCursorScreenPos();
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  const float middle = cursor.y + ImGui::GetTextLineHeight() * 0.5F;
  if (right > cursor.x) {
    ImGui::GetWindowDrawList()->AddLine(ImVec2(cursor.x, middle), ImVec2(right, middle),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
  }
  ImGui::NewLine();
}

bool CtrlChordPressed(int glfw_key) {
  const ImGuiIO& io = ImGui::GetIO();
  return io.KeyCtrl && ImGui::IsKeyPressed(glfw_key, false);
}

bool KeyPressed(int glfw_key, bool repeat) { return ImGui::IsKeyPressed(glfw_key, repeat); }

void ScrollNextWindowToEnd(float content_height) {
  ImGui::SetNextWindowContentSize(ImVec2(0.0F, content_height));
  // A target of FLT_MAX would read as no target at all; the scroll is held
  // to its end anyway.
  ImGui::SetNextWindowScroll(ImVec2(-1.0F, content_height));
}

void SetFontScaleDpi(float scale) { ImGui::GetIO().FontGlobalScale = scale; }

void ProgressBar(float fraction, const ImVec2& size, const char* overlay) {
  if (fraction >= 0.0F) {
    ImGui::ProgressBar(fraction, size, overlay);
    return;
  }
  ImGui::ProgressBar(0.0F, size, overlay);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const float width = max.x - min.x;
  const float block = width * 0.3F;
  // Back and forth once every two seconds.
  const double phase = std::fmod(ImGui::GetTime(), 2.0);
  const float share = static_cast<float>(phase < 1.0 ? phase : 2.0 - phase);
  const float left = min.x + (width - block) * share;
  const float inset = ImGui::GetStyle().FrameBorderSize;
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(left, min.y + inset), ImVec2(left + block, max.y - inset),
                                            ImGui::GetColorU32(ImGuiCol_PlotHistogram),
                                            ImGui::GetStyle().FrameRounding);
}

bool ItemHoveredFor(double delay_seconds) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return false;
  struct Timer {
    ImGuiID id = 0;
    ImVec2 min;
    int frame = -2;
    double since = 0.0;
  };
  static Timer timer;
  const ImGuiID id = ImGui::GetItemID();
  const ImVec2 min = ImGui::GetItemRectMin();
  const int frame = ImGui::GetFrameCount();
  const double now = ImGui::GetTime();
  // Texts have no id, so the item is known by its id and its corner; a
  // frame without this item hovered starts the wait again.
  if (id != timer.id || min.x != timer.min.x || min.y != timer.min.y || frame > timer.frame + 1) {
    timer.id = id;
    timer.min = min;
    timer.since = now;
  }
  timer.frame = frame;
  return now - timer.since >= delay_seconds;
}

}  // namespace router::gui::compat
