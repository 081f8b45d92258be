// What depends on the cluster watch at the start of every frame: the
// "Agent log" window with one agent's recent lines, and the decision
// whether the watch runs at all (only while the Agents or Cluster tab was
// drawn in the last frame, or the log window is open).

#include <imgui.h>

#include <system_error>

#include "app/records/log_file.h"
#include "gui/board_canvas.h"
#include "gui/copyable_lines.h"
#include "gui/side_files.h"
#include "gui/widgets.h"

namespace router::gui {

namespace {

// Runs once per frame: it draws the agent log window from copies of what the watch thread stored,
// then starts or stops that thread. The window and the thread meet only in fields guarded by the
// watch mutex, where a refresh leaves a request flag that a later round takes and answers. Saving
// turns the title into a file name, writes the lines beside the other logs, and leaves a note for
// the window to show.
bool LetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

void BoardCanvas::DrawClusterWindow() {
  DrawAgentLogWindow();
  bool wanted = false;
  // The tab flags are used up here, so a tab must set its flag again on the next draw to keep the
  // watch alive.
  if (agents_tab_drawn) {
    agents_tab_drawn = false;
    cluster_tab_drawn = false;
    wanted = true;
  } else if (cluster_tab_drawn) {
    cluster_tab_drawn = false;
    wanted = true;
  } else {
    wanted = log_window_open;
  }
  if (!wanted) {
    StopClusterWatch();
    return;
  }
  {
    // The inputs are stored before the start, so the first round of a new thread already reads
    // this frame's server and cluster.
    const std::lock_guard<std::mutex> lock(watch_mutex);
    watch_server = EffectiveClusterServer();
    watch_cluster = Settings().cluster.name;
  }
  StartClusterWatch();
}

void BoardCanvas::DrawAgentLogWindow() {
  if (!log_window_open) return;
  std::string title;
  std::vector<std::string> lines;
  std::string status;
  {
    // Copied under the lock and drawn without it, so a round that stores a new log does not wait
    // for the drawing.
    const std::lock_guard<std::mutex> lock(watch_mutex);
    title = log_title;
    lines = log_lines;
    status = log_status;
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_FirstUseEver, ImVec2(0.5F, 0.5F));
  ImGui::SetNextWindowSize(ImVec2(760, 480), ImGuiCond_FirstUseEver);
  if (!ui::Begin("Agent log", &log_window_open)) {
    // Dear ImGui needs End after every Begin, even when a collapsed window returns false.
    ImGui::End();
    return;
  }
  ImGui::TextUnformatted(title.c_str());
  if (ui::SmallButton("Refresh")) {
    const std::lock_guard<std::mutex> lock(watch_mutex);
    log_requested = true;
    log_request_agent = log_agent;
    log_status = "asking the agent...";
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(lines.empty());
  if (ui::SmallButton("Copy")) ImGui::SetClipboardText(JoinedLines(lines).c_str());
  ImGui::SameLine();
  if (ui::SmallButton("Save")) SaveAgentLog(title, lines);
  ImGui::EndDisabled();
  std::string note;
  {
    // Read after the Save button, which may have just set it, so the note appears in the same
    // frame. SaveAgentLog locks this mutex itself, so it must be called with the mutex free.
    const std::lock_guard<std::mutex> lock(watch_mutex);
    note = log_save_note;
  }
  if (!note.empty()) {
    ImGui::SameLine();
    ImGui::TextDisabled("%s", note.c_str());
  }
  if (!status.empty()) ImGui::TextDisabled("%s", status.c_str());
  CopyableLines("##agent-log-lines", lines, ImVec2(-FLT_MIN, -FLT_MIN));
  ImGui::End();
}

void BoardCanvas::SaveAgentLog(const std::string& title, const std::vector<std::string>& lines) {
  std::string name = "agent-";
  // Each byte other than an ASCII letter or digit becomes one underscore, which keeps path
  // separators out of the name: "Agent 7 (lab)" gives "agent-Agent_7__lab_.log".
  for (const char c : title) name += LetterOrDigit(c) ? c : '_';
  name += ".log";
  const std::filesystem::path folder = log_folder.empty() ? std::filesystem::path(".") : log_folder;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  const std::filesystem::path file = folder / name;
  const SideFileResult written = WriteSideFile(file, JoinedLines(lines), HasBoard() ? Path() : std::filesystem::path());
  if (written.written) {
    app::LogInfo("agent log saved to " + file.string());
  } else {
    app::LogWarning(CouldNotWrite(file) + ": " + written.reason);
  }
  const std::lock_guard<std::mutex> lock(watch_mutex);
  log_save_note = written.written ? "saved to " + file.string() : CouldNotWrite(file);
}

}  // namespace router::gui
