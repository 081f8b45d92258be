// The "Via cost" section of the Routing tab: the open board routed once per
// rung of a ladder of via costs, as one product job on this machine's
// agent driven from the variants thread with a control of its own; the
// rows no other rung beats, each with a button that routes the board at
// its cost.

#include <imgui.h>

#include <cstdio>
#include <string>
#include <utility>

#include "app/records/log_file.h"
#include "core/run_guarded.h"
#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/item_notes.h"
#include "gui/widgets.h"
#include "gui/words.h"

namespace router::gui {

void BoardCanvas::StartVariants() {
  if (variants_running.load() || Busy() || !HasBoard()) return;
  // The orchestrator is made sure of before the run counts: a running
  // variants run would keep it from being started again without an agent.
  WithOrchestrator([this](const std::string& no_agent) {
    if (!no_agent.empty()) {
      const std::lock_guard<std::mutex> lock(variants_mutex);
      variants_result = app::VariantTable{{}, "No agent could start (" + no_agent + ")."};
      app::LogWarning("variants not run: no agent could start: " + no_agent);
      return;
    }
    BeginVariants();
  });
}

void BoardCanvas::BeginVariants() {
  if (variants_thread.joinable()) variants_thread.join();
  (void)variants_running.exchange(true);
  variants_control.Reset();
  ++run_starts;
  variants_thread = std::thread([this, state = product_state, road = JobRoad(), job = analysis_seams.variants_job]() {
    app::VariantTable table;
    const GuardedOutcome guarded = RunGuarded([&] {
      table = job ? job(road, state, variants_control) : cluster::RunProductVariants(road, state, variants_control);
    });
    if (guarded.failed) table = app::VariantTable{{}, guarded.message};
    {
      const std::lock_guard<std::mutex> lock(variants_mutex);
      variants_result = std::move(table);
    }
    (void)variants_running.exchange(false);
  });
}

void BoardCanvas::DrawVariants() {
  compat::SeparatorText("Via cost");
  const bool running = variants_running.load();
  ImGui::BeginDisabled(running || Busy());
  if (ui::Button(running ? "Routing at each via cost..." : "Try a ladder of via costs")) StartVariants();
  ImGui::EndDisabled();
  Help("Fewer vias against shorter copper.");
  if (variants_running.load()) {
    const std::string detail = variants_control.Snapshot().detail;
    ImGui::TextDisabled("%s", detail.c_str());
    return;
  }
  std::optional<app::VariantTable> table;
  {
    const std::lock_guard<std::mutex> lock(variants_mutex);
    table = variants_result;
  }
  if (!table) return;
  if (!table->error.empty()) {
    ImGui::TextColored(ui::kStatusAmber, "%s", table->error.c_str());
    return;
  }
  std::size_t beaten = 0;
  for (const app::VariantRow& row : table->rows) {
    if (!row.retained) {
      ++beaten;
      continue;
    }
    char line[200];
    std::snprintf(line, sizeof(line), "%.1f mm: %zu vias, %.1f mm, %zu open%s", ToMillimetres(row.via_cost_nm),
                  static_cast<std::size_t>(row.vias), ToMillimetres(row.length_nm),
                  static_cast<std::size_t>(row.unrouted), row.clean ? "" : " (findings)");
    ImGui::TextUnformatted(line);
    ImGui::SameLine();
    ImGui::PushID(line);
    ImGui::BeginDisabled(Busy());
    if (ImGui::SmallButton("Route at this cost")) {
      Settings().via_cost_mm = ToMillimetres(row.via_cost_nm);
      char cost[64];
      std::snprintf(cost, sizeof(cost), "%f", Settings().via_cost_mm);
      app::LogInfo(std::string("via cost set to ") + cost + " mm from the ladder");
      Route();
    }
    // Noted under the row's text too: every row's button has one label.
    NoteItem(std::string("Route at this cost##") + line);
    ImGui::EndDisabled();
    ImGui::PopID();
  }
  if (beaten > 0) ImGui::TextDisabled("%zu more were beaten at every via cost.", beaten);
}

}  // namespace router::gui
