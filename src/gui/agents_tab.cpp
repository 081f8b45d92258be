// The "Agents" tab: every agent the window knows of, by machine, with a
// search, a filter and the agent actions. It never calls the network: it
// draws from the cluster watch's last status and queues each action for
// the watch's next round.

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "gui/agents_table.h"
#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/widgets.h"
#include "gui/words.h"

namespace router::gui {

namespace {

// Counted in bytes of the text. A text of exactly 24 gets no tooltip, since the test below is
// "greater than".
constexpr std::size_t kLongRegistered = 24;
// OpenPopup and BeginPopupModal must both get this string, because Dear ImGui finds a popup by the
// id made from it. The leading "##" keeps it from showing as a label.
constexpr const char* kForgetPopup = "##forget-machine";

// Draws one job's progress across the whole cell. The fraction keeps the tenths of a percent while
// the text drops them: permille 456 fills the bar to 0.456 and reads "45 %".
void JobBar(std::int64_t job_id, std::int64_t permille, const std::string& detail) {
  char overlay[128];
  // The precision of 40 bounds the detail, so the line fits the buffer even with two numbers of
  // full 64-bit length.
  std::snprintf(overlay, sizeof overlay, "Job %lld  %lld %%  %.40s", static_cast<long long>(job_id),
                static_cast<long long>(permille / 10), detail.c_str());
  compat::ProgressBar(static_cast<float>(permille) / 1000.0F, ImVec2(-1, 0), overlay);
  // The hover test refers to the item drawn last, so it has to follow the bar directly. The detail
  // goes in as an argument of "%s", so a percent sign in it is not read as a format.
  if (!detail.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", detail.c_str());
}

}  // namespace

// Copies the shared status under watch_mutex and draws from the copy, so the lock is not held for
// the whole frame. The lock must be gone before DrawAgentsTable runs, because that method locks
// the same non-recursive mutex again and would block on itself.
void BoardCanvas::DrawAgentsTab() {
  agents_tab_drawn = true;
  cluster::ClusterStatusView status;
  std::int64_t status_time = 0;
  {
    const std::lock_guard<std::mutex> lock(watch_mutex);
    status = cluster_status;
    status_time = cluster_status_time;
  }
  // The order of the two tests matters: while host_starting is set, cluster_host is not touched at
  // all.
  if (!host_starting.load() && cluster_host.running.load()) {
    const std::string summary = "This machine's server: " + cluster_host.Summary();
    ImGui::TextUnformatted(summary.c_str());
  }
  // A time of 0 stands for no status yet. It is tested before reachable, so that the first frames
  // show a wait and not a failed connection.
  if (status_time == 0) {
    ImGui::TextDisabled("Asking the server...");
  } else if (status.reachable) {
    const std::size_t busy = static_cast<std::size_t>(
        std::count_if(status.agents.begin(), status.agents.end(), [](const auto& agent) { return agent.job_id; }));
    ImGui::Text("%s: %zu agent(s), %zu busy", status.server.c_str(), status.agents.size(), busy);
    ImGui::TextDisabled("Jobs: %lld queued, %lld running, %lld completed, %lld failed",
                        static_cast<long long>(status.queued), static_cast<long long>(status.running),
                        static_cast<long long>(status.completed), static_cast<long long>(status.failed));
  } else {
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
    ImGui::TextWrapped("%s", status.message.c_str());
    ImGui::PopStyleColor();
  }
  if (ui::SmallButton("Cluster settings")) select_cluster_tab = true;
  ImGui::Separator();
  DrawAgentsTable(status, "agents-tab-table");
}

// Rebuilds the rows on every call, filters them, groups them by machine and draws one tree node
// per machine with its agents below. Clicks only write to the pending_* lists, the log fields and
// the popup fields; those shared with the watch are changed under watch_mutex, in short scopes
// that never nest.
void BoardCanvas::DrawAgentsTable(const cluster::ClusterStatusView& status, const char* table_id) {
  // Must outlive kept and machines, which hold pointers to its elements. AgentRows also drops the
  // entries of pending_job_values that the status has caught up with.
  const std::vector<Row> rows = AgentRows(status, pending_job_values);

  // 45 % of the free width with a ceiling of 260: 400 free gives 180, 1000 free gives 260.
  const float search_width = std::min(0.45F * ImGui::GetContentRegionAvail().x, 260.0F);
  ImGui::SetNextItemWidth(search_width);
  (void)ui::InputTextWithHint("##agent-search", "Search machines, agents, addresses...", agent_search.data(),
                              agent_search.size());
  ImGui::SameLine();
  ImGui::SetNextItemWidth(170.0F);
  // A reference to the setting itself, so a choice in the combo below takes effect in this same
  // frame.
  std::int32_t& filter = Settings().view.agent_filter;
  // A stored value outside the list must not index the array. It shows the label of entry 0, which
  // fits RowKept, where 0 and unknown values both keep every row.
  const bool known = filter >= 0 && filter < static_cast<std::int32_t>(std::size(kAgentFilters));
  if (ui::BeginCombo("##agent-filter", known ? kAgentFilters[filter] : kAgentFilters[0])) {
    for (std::int32_t value = 0; value < static_cast<std::int32_t>(std::size(kAgentFilters)); ++value) {
      if (ui::Selectable(kAgentFilters[value], value == filter)) filter = value;
    }
    ImGui::EndCombo();
  }

  const std::string search = Lowered(agent_search.data());
  std::vector<const Row*> kept;
  for (const Row& row : rows) {
    if (RowKept(row, filter, search)) kept.push_back(&row);
  }
  const std::map<std::string, std::vector<const Row*>> machines = ByMachine(kept);
  ImGui::SameLine();
  ImGui::TextDisabled("%zu of %zu agent(s), %zu machine(s)", kept.size(), rows.size(), machines.size());
  {
    // The scope ends the lock before the buttons further down take it again.
    const std::lock_guard<std::mutex> lock(watch_mutex);
    if (!action_message.empty()) ImGui::TextDisabled("%s", action_message.c_str());
  }

  // Tests the rows before filtering. When only the filter or the search hides everything, the
  // table is still drawn with its header.
  if (rows.empty()) {
    ImGui::TextDisabled(status.reachable ? "No agents connected, paired or on the network." : "No server reached yet.");
    return;
  }

  const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuterV |
                                ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_BordersOuterH |
                                ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
  // Takes the height that is left, but at least eight lines; in a short window the tab then
  // scrolls instead of squeezing the table.
  const float height = std::max(8.0F * ImGui::GetTextLineHeightWithSpacing(), ImGui::GetContentRegionAvail().y);
  // Carries the click out of the table. A popup's id depends on the ID stack, and inside the
  // machine's PushID it would differ from the one BeginPopupModal looks up after the table.
  bool open_forget_popup = false;
  // The 11 must equal the number of TableSetupColumn calls, and the column indices 0 to 10 below
  // follow their order.
  if (ImGui::BeginTable(table_id, 11, flags, ImVec2(0, height))) {
    const float frame = ImGui::GetFrameHeight();
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Machine / agent", ImGuiTableColumnFlags_WidthStretch, 0.22F);
    ImGui::TableSetupColumn("Address", ImGuiTableColumnFlags_WidthStretch, 0.14F);
    ImGui::TableSetupColumn("Cluster", ImGuiTableColumnFlags_WidthStretch, 0.08F);
    ImGui::TableSetupColumn("Works for", ImGuiTableColumnFlags_WidthStretch, 0.12F);
    ImGui::TableSetupColumn("State", ImGuiTableColumnFlags_WidthStretch, 0.08F);
    ImGui::TableSetupColumn("Jobs", ImGuiTableColumnFlags_WidthFixed, 1.6F * frame);
    ImGui::TableSetupColumn("Registered (or last probe)", ImGuiTableColumnFlags_WidthStretch, 0.14F);
    ImGui::TableSetupColumn("Score", ImGuiTableColumnFlags_WidthStretch, 0.06F);
    ImGui::TableSetupColumn("Version", ImGuiTableColumnFlags_WidthStretch, 0.06F);
    ImGui::TableSetupColumn("Job", ImGuiTableColumnFlags_WidthStretch, 0.16F);
    ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed,
                            1.25F * ImGui::CalcTextSize("Take  Update  Forget").x);
    ImGui::TableHeadersRow();

    for (const auto& [machine, list] : machines) {
      // Every machine uses the same widget labels, such as "##machine" and "Take"; the host name
      // on the ID stack keeps them apart.
      ImGui::PushID(machine.c_str());
      ImGui::TableNextRow();
      ImGui::TableSetColumnIndex(0);
      const std::size_t busy = static_cast<std::size_t>(
          std::count_if(list.begin(), list.end(), [](const Row* row) { return row->job_id.has_value(); }));
      char label[512];
      std::snprintf(label, sizeof label, "%s  (%zu agent(s), %zu busy)", machine.c_str(), list.size(), busy);
      // The node's id is fixed and the label is passed separately, because the label holds counts
      // that change while the node should stay open.
      const bool open =
          ui::TreeNodeEx("##machine", ImGuiTreeNodeFlags_SpanFullWidth | ImGuiTreeNodeFlags_NoAutoOpenOnLog, label);
      // A closed node shows summaries in the machine's row; an open one leaves these cells blank,
      // as its agents show their own values.
      if (!open) DrawMachineRow(list);

      // These lists are collected from the kept rows only, so the machine's checkbox and buttons
      // act on the agents that pass the filter and the search, not on hidden ones.
      std::vector<std::int64_t> our_ids;
      int taking = 0;
      std::vector<std::string> takeable;
      std::vector<std::int64_t> updatable;
      std::vector<std::int64_t> forgettable;
      for (const Row* row : list) {
        if (row->ours) {
          our_ids.push_back(row->agent_id);
          if (row->takes_jobs) ++taking;
          if (row->agent_id > 0) updatable.push_back(row->agent_id);
        } else if (!row->machine_id.empty()) {
          // An agent of another server is asked for by machine id, while our own agents are
          // addressed by agent id.
          takeable.push_back(row->machine_id);
        }
        if (row->forgettable) forgettable.push_back(row->agent_id);
      }
      ImGui::TableSetColumnIndex(5);
      if (!our_ids.empty()) {
        const int count = static_cast<int>(our_ids.size());
        if (ui::TriStateCheckbox("##machine-jobs", taking, count)) {
          // Only a full set switches off; none or some switch on. With 2 of 3 taking jobs a click
          // turns all three on, with 3 of 3 it turns all three off.
          const bool on = taking != count;
          const std::lock_guard<std::mutex> lock(watch_mutex);
          pending_job_switches.push_back(JobSwitchRequest{our_ids, on});
          // Remembers the wanted value, so that AgentRows shows it until the status reports the
          // same. Without it the box would jump back on the next frame.
          for (const std::int64_t id : our_ids) pending_job_values[id] = on;
        }
        char tip[64];
        std::snprintf(tip, sizeof tip, "%d of %d take jobs.", taking, count);
        Help(tip);
      }
      ImGui::TableSetColumnIndex(10);
      bool first_button = true;
      // SameLine goes between buttons only. Called before the first one, it would place that
      // button relative to an item outside this group.
      const auto next_button = [&first_button] {
        if (!first_button) ImGui::SameLine();
        first_button = false;
      };
      if (!takeable.empty()) {
        next_button();
        if (ui::SmallButton("Take")) {
          const std::lock_guard<std::mutex> lock(watch_mutex);
          action_message = "taking " + std::to_string(takeable.size()) + " agent(s) of " + machine + "...";
          pending_takes = takeable;
        }
        Help("Move to this server.");
      }
      if (!updatable.empty()) {
        next_button();
        if (ui::SmallButton("Update")) {
          const std::lock_guard<std::mutex> lock(watch_mutex);
          pending_updates.insert(pending_updates.end(), updatable.begin(), updatable.end());
          action_message = "asking " + machine + " to update...";
        }
        Help("Update to the newest version.");
      }
      if (!forgettable.empty()) {
        next_button();
        if (ui::SmallButton("Forget")) {
          // The popup stays open over many frames while forgettable and machine are rebuilt in
          // each, so it needs copies of its own.
          forget_popup_agents = forgettable;
          forget_popup_host = machine;
          open_forget_popup = true;
        }
        char tip[64];
        std::snprintf(tip, sizeof tip, "Forget %zu inactive agent(s).", forgettable.size());
        Help(tip);
      }

      if (open) {
        for (const Row* row : list) {
          ImGui::PushID(row->name.c_str());
          ImGui::TableNextRow();
          ImGui::TableSetColumnIndex(0);
          ImGui::Indent();
          ImGui::TextUnformatted(row->name.c_str());
          ImGui::Unindent();
          const std::string* texts[] = {&row->address, &row->cluster, &row->works_for, &row->state};
          for (int column = 1; column <= 4; ++column) {
            ImGui::TableSetColumnIndex(column);
            ImGui::TextUnformatted(texts[column - 1]->c_str());
          }
          // The last item drawn is the state in column 4, so the reason for having no job appears
          // on hovering that cell.
          if (!row->waiting.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("No job: %s", row->waiting.c_str());

          ImGui::TableSetColumnIndex(5);
          if (row->ours) {
            // The agent id becomes part of the checkbox's id, so two of our agents with equal
            // names on one machine keep separate boxes.
            ImGui::PushID(std::to_string(row->agent_id).c_str());
            // The checkbox writes to a copy because the rows are const; the new value comes back
            // through pending_job_values on the next frame.
            bool takes = row->takes_jobs;
            if (ui::Checkbox("##jobs", &takes)) {
              const std::lock_guard<std::mutex> lock(watch_mutex);
              pending_job_switches.push_back(JobSwitchRequest{{row->agent_id}, takes});
              pending_job_values[row->agent_id] = takes;
            }
            Help(takes ? "Takes jobs." : "Takes no jobs.");
            ImGui::PopID();
          } else {
            ImGui::TextDisabled("-");
          }
          ImGui::TableSetColumnIndex(6);
          ImGui::TextUnformatted(row->registered_text.c_str());
          if (row->registered_text.size() > kLongRegistered && ImGui::IsItemHovered()) {
            ImGui::SetTooltip("%s", row->registered_text.c_str());
          }
          ImGui::TableSetColumnIndex(7);
          if (row->score >= 1) {
            ImGui::Text("%lld", static_cast<long long>(row->score));
            if (ImGui::IsItemHovered()) {
              ImGui::SetTooltip("Benchmark %lld, %lld after its jobs.", static_cast<long long>(row->benchmark_score),
                                static_cast<long long>(row->score));
            }
          } else {
            ImGui::TextDisabled("-");
          }
          ImGui::TableSetColumnIndex(9);
          if (row->job_id) {
            JobBar(*row->job_id, row->permille, row->detail);
          } else {
            ImGui::TextDisabled("-");
          }
          ImGui::TableSetColumnIndex(10);
          // The log can only be requested from a registered agent; LAN and merely paired rows show
          // the button greyed out.
          ImGui::BeginDisabled(!row->registered);
          if (ui::SmallButton("Log")) {
            // The request and the window's contents change under one lock. The old lines are
            // cleared with the title, so one agent's log never stands under another's name.
            const std::lock_guard<std::mutex> lock(watch_mutex);
            log_requested = true;
            log_request_agent = row->agent_id;
            // Refresh asks the agent whose title shows, before its lines came.
            log_agent = row->agent_id;
            log_title = row->name + " (" + row->hostname + ")";
            log_lines.clear();
            log_status = "asking the agent...";
            log_window_open = true;
          }
          ImGui::EndDisabled();
          if (!row->registered) Help("Only this server's agents.");
          if (row->forgettable) {
            ImGui::SameLine();
            // A single agent is queued at once, whereas the machine's button goes through the
            // popup first.
            if (ui::SmallButton("Forget")) {
              const std::lock_guard<std::mutex> lock(watch_mutex);
              pending_forgets.push_back(row->agent_id);
              action_message = "forgetting " + row->name + "...";
            }
            Help("Forget this agent.");
          }
          ImGui::PopID();
        }
        // Only an open node has pushed onto the tree stack, so the pop belongs inside this branch
        // and before the machine's PopID.
        ImGui::TreePop();
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }

  if (open_forget_popup) ImGui::OpenPopup(kForgetPopup);
  if (ui::BeginPopupModal(kForgetPopup, ImGuiWindowFlags_AlwaysAutoResize)) {
    ImGui::Text("Forget %zu agent(s) of %s?", forget_popup_agents.size(), forget_popup_host.c_str());
    if (ui::Button("Forget")) {
      const std::lock_guard<std::mutex> lock(watch_mutex);
      pending_forgets.insert(pending_forgets.end(), forget_popup_agents.begin(), forget_popup_agents.end());
      // Builds the message before the list is cleared, since it needs the count.
      action_message =
          "forgetting " + std::to_string(forget_popup_agents.size()) + " agent(s) of " + forget_popup_host + "...";
      forget_popup_agents.clear();
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ui::Button("Cancel")) {
      forget_popup_agents.clear();
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

}  // namespace router::gui
