// The "Cluster" tab (this machine's server, the server the window uses and
// the settings of a distributed search) and the distributed route's
// progress in the "Routing progress" tab. Both only read what the cluster
// watch and the route thread publish, and write settings and requests.

#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "gui/board_canvas.h"
#include "gui/compat.h"
#include "gui/copyable_lines.h"
#include "gui/widgets.h"
#include "gui/words.h"

namespace router::gui {

namespace {

constexpr int kStep = 1;
constexpr int kFastStep = 100;

// Fills a fixed input buffer and keeps it null-terminated: the buffer is zeroed first and at most
// size - 1 bytes are copied. With a size of 8, "discover" is cut to "discove". `size` must be at
// least 1, because size - 1 would wrap round at 0.
void CopyInto(std::string_view text, char* buffer, std::size_t size) {
  std::memset(buffer, 0, size);
  std::memcpy(buffer, text.data(), std::min(text.size(), size - 1));
}

// ImGui::TextDisabled does not wrap, so the disabled colour is put round TextWrapped instead; the
// push and the pop must stay paired.
void DisabledWrapped(const std::string& text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetStyleColorVec4(ImGuiCol_TextDisabled));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// Edits through a local int, the type Dear ImGui takes, and stores it back when it changed. No
// range is checked here: the caller clamps afterwards.
void IntegerInput(const char* label, std::int32_t& value, const char* help = nullptr) {
  int shown = value;
  if (ui::InputInt(label, &shown, kStep, kFastStep)) value = shown;
  if (help != nullptr) Help(help);
}

// Zero stays allowed where it has a meaning, such as no time budget or one variant per agent,
// while `keep` needs at least one board. A typed depth of 12 becomes 8, and -3 rounds become 0.
void ClampSearchSettings(app::ClusterSettings& cluster) {
  cluster.variants = std::max(cluster.variants, 0);
  cluster.keep = std::max(cluster.keep, 1);
  cluster.rounds = std::max(cluster.rounds, 0);
  cluster.continuations = std::max(cluster.continuations, 0);
  cluster.budget_minutes = std::max(cluster.budget_minutes, 0);
  cluster.rip_up_depth = std::clamp(cluster.rip_up_depth, 1, 8);
  cluster.rip_up_branching = std::clamp(cluster.rip_up_branching, 1, 8);
  cluster.rip_up_capacity = std::clamp(cluster.rip_up_capacity, 1, 32);
}

}  // namespace

// The widgets edit the settings in place through one reference, so there is no apply step: a
// change holds from the frame it is made in. The host options are locked while the server runs,
// and the server's state is drawn from a copy taken under the watch mutex.
void BoardCanvas::DrawClusterTab() {
  cluster_tab_drawn = true;
  const bool hosting = Hosting();
  app::ClusterSettings& cluster = Settings().cluster;
  // The text fields need fixed buffers, which are filled from the settings on the first draw. From
  // then on text flows the other way, from buffer to settings, so the flag must be cleared to have
  // the settings read again.
  if (!cluster_inputs_loaded) {
    CopyInto(cluster.server, cluster_address_input.data(), cluster_address_input.size());
    CopyInto(cluster.name, cluster_name_input.data(), cluster_name_input.size());
    cluster_inputs_loaded = true;
  }

  compat::SeparatorText("This machine's server");
  ImGui::BeginDisabled(hosting);
  IntegerInput("Port", cluster.host_port);
  // Clamped in the same frame as the input, before the start button further down can use it: 70000
  // becomes 65535 and 0 becomes 1.
  cluster.host_port = std::clamp(cluster.host_port, 1, 65535);
  ui::Checkbox("Pairing mode", &cluster.host_pairing);
  Help("Record every agent that connects.");
  // Disabled scopes nest, and a disabled checkbox keeps its value, so the choice made here is back
  // when pairing mode is switched off.
  ImGui::BeginDisabled(cluster.host_pairing);
  ui::Checkbox("Paired agents only", &cluster.host_paired_only);
  ImGui::EndDisabled();
  Help(cluster.host_pairing ? "Pairing mode serves every agent." : "Refuse agents never paired with this server.");
  ui::Checkbox("Offer this build to older agents", &cluster.host_publish);
  Help("Older agents download this build and restart.");
  ui::Checkbox("Route on this machine too", &cluster.host_local_agents);
  Help("Run agents on this machine too.");
  ImGui::BeginDisabled(!cluster.host_local_agents);
  ui::Checkbox("Pin agents to cores", &cluster.host_pin_agents);
  ImGui::EndDisabled();
  Help("A core each; the first is the window's.");
  ui::Checkbox("Start with the application", &cluster.host_on_start);
  ImGui::EndDisabled();

  // While a run uses this machine's server, toggling it would end the run:
  // the button is disabled and its tooltip says why (ToggleClusterHost
  // refuses such a toggle too, for the callers that cannot be disabled).
  const bool in_use = ServerInUse();
  ImGui::BeginDisabled(in_use);
  if (ui::Button(hosting ? "Stop the server" : "Start the server")) ToggleClusterHost();
  ImGui::EndDisabled();
  Help(in_use ? kServerInUse.data() : "Runs a cluster server in this application.");
  ImGui::SameLine();
  // The error is tested first, so a failed start stays readable instead of being hidden by the
  // server's summary.
  if (!host_error.empty()) {
    ImGui::TextDisabled("could not start: %s", host_error.c_str());
  } else if (host_starting.load()) {
    ImGui::TextDisabled("starting this machine's agent...");
  } else {
    ImGui::TextDisabled("%s", cluster_host.Summary().c_str());
  }

  if (hosting) {
    // Fetched once per frame, so the Copy button and the list work on the same lines.
    const std::vector<std::string> lines = cluster_host.RecentLines();
    if (ui::SmallButton("Copy##host-lines")) ImGui::SetClipboardText(JoinedLines(lines).c_str());
    CopyableLines("##cluster-host-lines", lines, ImVec2(-1, 140));
    compat::SeparatorText("Server");
    ImGui::TextDisabled("Using this machine's server.");
  } else {
    compat::SeparatorText("Server");
  }
  // While hosting, the window uses its own server; the address is kept, just not editable.
  ImGui::BeginDisabled(hosting);
  if (ui::InputText("Address", cluster_address_input.data(), cluster_address_input.size())) {
    cluster.server = cluster_address_input.data();
  }
  ImGui::EndDisabled();
  Help("discover (local network) or HOST:PORT.");
  if (ui::InputText("Cluster name", cluster_name_input.data(), cluster_name_input.size())) {
    cluster.name = cluster_name_input.data();
  }
  Help("With discover, only this cluster's server answers.");

  cluster::ClusterStatusView status;
  std::int64_t status_time = 0;
  {
    // The lock covers the copying alone, so the watch is not held up while the widgets are drawn.
    const std::lock_guard<std::mutex> lock(watch_mutex);
    status = cluster_status;
    status_time = cluster_status_time;
  }
  // Zero means no status has been stored yet, which is shown differently from a server that did
  // not answer.
  if (status_time == 0) {
    ImGui::TextDisabled("Asking...");
  } else if (status.reachable) {
    ImGui::Text("%s: %zu agent(s); jobs queued %lld, running %lld, completed %lld, failed %lld", status.server.c_str(),
                status.agents.size(), static_cast<long long>(status.queued), static_cast<long long>(status.running),
                static_cast<long long>(status.completed), static_cast<long long>(status.failed));
    // The stored time is compared with steady_clock in nanoseconds, so whoever sets it must use
    // the same clock. The division drops the fraction: 2,700,000,000 ns reads as 2 s.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    ImGui::TextDisabled("%s, read %lld s ago", status.message.c_str(),
                        static_cast<long long>((now - status_time) / 1'000'000'000));
  } else {
    DisabledWrapped(status.message);
  }

  compat::SeparatorText("Search");
  // The same condition StartClusterRoute checks: a cluster route needs an open KiCad board.
  ImGui::BeginDisabled(!HasBoard() || product_state.Source() != app::BoardSource::Kicad);
  ui::Checkbox("Distributed computing", &cluster.enabled);
  ImGui::EndDisabled();
  IntegerInput("Variants (0: one per agent)", cluster.variants, "Net orders routed at once, one job each.");
  IntegerInput("Keep", cluster.keep, "Boards kept per round.");
  IntegerInput("Rounds", cluster.rounds, "Continuation rounds; 0 keeps the best variant.");
  IntegerInput("Continuations per kept board (0: fill the agents)", cluster.continuations,
               "Jobs that continue each kept board.");
  IntegerInput("Time budget (minutes, 0: none)", cluster.budget_minutes, "Stop after this; the best board returns.");
  ui::Checkbox("Rip-up in the continuation rounds", &cluster.rip_up);
  Help("Rip up blocking copper and route again.");
  // Switching rip-up off hides these three inputs but keeps their values for the next time.
  if (cluster.rip_up) {
    ImGui::Indent();
    IntegerInput("Rip-up depth", cluster.rip_up_depth, "Nets deep per connection (1 to 8).");
    IntegerInput("Rip-up branching", cluster.rip_up_branching, "Alternatives tried at each level (1 to 8).");
    IntegerInput("Rip-up capacity", cluster.rip_up_capacity, "Candidate boards held at once (1 to 32).");
    ImGui::Unindent();
  }
  ui::Checkbox("BGA escape with via-in-pad", &cluster.bga_escape);
  Help("A via in every ball, stubs out first.");
  // Comes after the search inputs, so a value typed out of range is corrected before the frame
  // ends.
  ClampSearchSettings(cluster);
}

void BoardCanvas::DrawClusterProgressContent() {
  cluster::ClusterProgress progress;
  {
    const std::lock_guard<std::mutex> lock(cluster_progress_mutex);
    // Drawn from a copy, since the route thread's search updates the original under this mutex.
    progress = cluster_progress;
  }
  // Without a job total there is no fraction to show, and dividing would be by zero. A negative,
  // moving fraction makes Dear ImGui draw an indeterminate bar; at -0.2 per second one sweep takes
  // 5 seconds.
  if (progress.jobs_total < 1) {
    compat::ProgressBar(-0.2F * static_cast<float>(ImGui::GetTime()), ImVec2(-1, 0), progress.text.c_str());
  } else {
    char overlay[96];
    std::snprintf(overlay, sizeof overlay, "%lld / %lld job(s)", static_cast<long long>(progress.jobs_done),
                  static_cast<long long>(progress.jobs_total));
    compat::ProgressBar(static_cast<float>(progress.jobs_done) / static_cast<float>(progress.jobs_total), ImVec2(-1, 0),
                        overlay);
  }
  DisabledWrapped(progress.text);
  if (progress.best_job_id) {
    ImGui::Text("Best so far: job %lld, %lld connection(s) left, %lld hard finding(s)",
                static_cast<long long>(*progress.best_job_id), static_cast<long long>(progress.best_connections_left),
                static_cast<long long>(progress.best_hard_findings));
  }
  if (!progress.server.empty()) {
    ImGui::TextDisabled("Server %s, search %lld", progress.server.c_str(), static_cast<long long>(progress.search_id));
  }
  ImGui::Separator();
  if (progress.agents.empty()) {
    ImGui::TextDisabled("No agents connected to the server.");
  } else {
    std::vector<cluster::ClusterAgentProgress> agents = progress.agents;
    // Sorted by host and then name so that rows hold their places whatever order the agents arrive
    // in; equal ones keep their given order. For example beta/1, alpha/2, alpha/1 is shown as
    // alpha/1, alpha/2, beta/1.
    std::stable_sort(agents.begin(), agents.end(), [](const auto& a, const auto& b) {
      return a.hostname != b.hostname ? a.hostname < b.hostname : a.name < b.name;
    });
    if (ImGui::BeginTable("cluster-agents", 2, ImGuiTableFlags_SizingStretchProp)) {
      ImGui::TableSetupColumn("agent", ImGuiTableColumnFlags_WidthStretch, 0.45F);
      ImGui::TableSetupColumn("bar", ImGuiTableColumnFlags_WidthStretch, 0.55F);
      for (const cluster::ClusterAgentProgress& agent : agents) {
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(agent.name.empty() ? agent.hostname.c_str() : agent.name.c_str());
        ImGui::TableSetColumnIndex(1);
        // The agent's id separates the widgets of rows that may show the same name.
        ImGui::PushID(std::to_string(agent.agent_id).c_str());
        if (agent.job_id) {
          char overlay[128];
          // The detail is cut to 40 bytes to fit the bar, and the tooltip below gives it whole.
          // Integer division rounds the percentage down: 437 permille reads 43 %, while the bar
          // fills to 0.437.
          std::snprintf(overlay, sizeof overlay, "Job %lld  %d %%  %.40s", static_cast<long long>(*agent.job_id),
                        agent.progress_permille / 10, agent.detail.c_str());
          compat::ProgressBar(static_cast<float>(agent.progress_permille) / 1000.0F, ImVec2(-1, 0), overlay);
          if (!agent.detail.empty() && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", agent.detail.c_str());
        } else {
          ImGui::TextDisabled("%s", agent.state.c_str());
        }
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
  }
  ImGui::Separator();
  // The flag stays set until the next StartClusterRoute clears it, so the button remains disabled
  // as "Stopping..." while the search winds down.
  const bool stopping = cluster_route_cancel.load();
  ImGui::BeginDisabled(stopping);
  // Raises the flag without joining the thread, so the window keeps drawing; the run ends when
  // PollClusterRoute receives the outcome.
  if (ui::Button(stopping ? "Stopping..." : "Stop")) cluster_route_cancel.store(true);
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ui::Button("Watch the board")) select_board_tab = true;
}

}  // namespace router::gui
