// The status block under the inspector's view controls: the connections
// on screen or still open, the canvas's message, and the bars of a
// distributed route, a clean-up step and a route while they run.

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/run_facts.h"

namespace router::gui {

namespace {

// Draws the status lines and progress bars from state that other threads may be changing: each
// block checks whether its work is running, takes one copy of the progress, and formats it into a
// shared text buffer used at once by its bar. The blocks are independent, so several bars can show
// together. Work with a known total gets a share, with a zero total counting as 0; a step or route
// without one gets a negative fraction, which the progress bar draws as a moving block.
float Fraction(double done, double total) { return total > 0 ? static_cast<float>(done / total) : 0.0F; }

}  // namespace

void BoardCanvas::DrawCommandStatus() {
  char overlay[128];
  if (!product_state.Running()) {
    // The counts of a finished run are used only when the product state holds a run and its copy
    // exists; otherwise the board's own remaining connections decide the line.
    const RunCounts* counts = product_state.Run() && run_copy ? &run_copy->counts : nullptr;
    // With 40 routed and 2 unrouted this reads "40 of 42". A run that counted no connections falls
    // through to the board's count.
    if (counts != nullptr && counts->routed + counts->unrouted > 0) {
      ImGui::TextDisabled("Route on screen: %zu of %zu. Not kept yet.", static_cast<std::size_t>(counts->routed),
                          static_cast<std::size_t>(counts->routed + counts->unrouted));
    } else if (const std::uint64_t open = product_state.RemainingConnections(); open > 0) {
      ImGui::TextDisabled("%zu connection(s) still missing on this board.", static_cast<std::size_t>(open));
    } else {
      ImGui::TextDisabled("Every connection is routed.");
    }
  }
  if (!message.empty()) ImGui::TextWrapped("%s", message.c_str());

  if (cluster_route_running.load()) {
    std::int64_t done = 0;
    std::int64_t total = 0;
    {
      // Both numbers are read under one lock so that they belong to the same update; the drawing
      // happens after it is released.
      const std::lock_guard<std::mutex> lock(cluster_progress_mutex);
      done = cluster_progress.jobs_done;
      total = cluster_progress.jobs_total;
    }
    std::snprintf(overlay, sizeof overlay, "%lld / %lld job(s)", static_cast<long long>(done),
                  static_cast<long long>(total));
    compat::ProgressBar(Fraction(static_cast<double>(done), static_cast<double>(total)), ImVec2(-1, 0), overlay);
    if (cluster_route_cancel.load()) ImGui::TextDisabled("Stopping the cluster run...");
  }

  if (step_running.load()) {
    const routing::RoutingProgress step = step_control->Snapshot();
    // A total of 0 means the share is unknown, so the moving bar carries the phase as its text
    // instead of a count.
    if (step.total != 0) {
      // In the step's own unit: a clean-up counts nets, another step pads.
      std::snprintf(overlay, sizeof overlay, "%llu / %llu%s%s", static_cast<unsigned long long>(step.completed),
                    static_cast<unsigned long long>(step.total), step.unit.empty() ? "" : " ", step.unit.c_str());
      compat::ProgressBar(Fraction(static_cast<double>(step.completed), static_cast<double>(step.total)), ImVec2(-1, 0),
                          overlay);
      if (!step.phase.empty()) ImGui::TextDisabled("%s...", step.phase.c_str());
    } else {
      // Only the sign of this value matters: the moving bar takes its position from Dear ImGui's
      // clock, not from the number.
      compat::ProgressBar(-0.2F * static_cast<float>(ImGui::GetTime()), ImVec2(-1, 0), step.phase.c_str());
    }
  }

  if (product_state.Running()) {
    // The run's connections, as the progress tab counts them: a stage's
    // own count may be a budget or a cap.
    const routing::RoutingProgress route = route_control->Snapshot();
    if (route.connections_wanted != 0) {
      // The same joined count feeds the text and the bar, so 30 of 120 wanted connections shows
      // "30 / 120 joined" on a bar a quarter full.
      const std::uint64_t joined = JoinedSoFar(route);
      std::snprintf(overlay, sizeof overlay, "%llu / %llu joined", static_cast<unsigned long long>(joined),
                    static_cast<unsigned long long>(route.connections_wanted));
      compat::ProgressBar(Fraction(static_cast<double>(joined), static_cast<double>(route.connections_wanted)),
                          ImVec2(-1, 0), overlay);
    } else {
      const std::string stage(routing::RoutingStageName(route.stage));
      // The floor of 0.001 keeps the product below zero when the clock reads 0; a negative zero
      // would pass the bar's "at least 0" test and draw an empty bar instead of the moving block.
      compat::ProgressBar(-0.2F * std::max(static_cast<float>(ImGui::GetTime()), 0.001F), ImVec2(-1, 0), stage.c_str());
    }
    if (!route.phase.empty()) ImGui::TextWrapped("%s", route.phase.c_str());
    ImGui::Text("%.0f s elapsed", std::chrono::duration<double>(product_state.Elapsed()).count());
    // Cancelling is only a request: the run still counts as running here, so its bar stays until
    // it ends.
    if (route_control->Cancelled()) ImGui::TextDisabled("Stopping; routed copper is kept.");
  }
}

}  // namespace router::gui
