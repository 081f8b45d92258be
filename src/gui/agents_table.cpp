/*
 * Turns a cluster status into the rows of the agents table and condenses a machine's rows into one
 * line of text. AgentRows merges the registered, LAN and paired agents, RowKept then tests each
 * row against filter and search, and ByMachine groups the survivors. DrawMachineRow draws a
 * group's summary with the help of Counted, CommonValue and HostPart. The groups hold pointers to
 * rows, so the vector that AgentRows returned must stay alive and unchanged while they are in use.
 */
#include "gui/agents_table.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "gui/compat.h"

namespace router::gui {

namespace {

// The agents tab has a constant of its own with this value for single agents; change both
// together.
constexpr std::size_t kLongRegistered = 24;

std::string OrDash(const std::string& text) { return text.empty() ? std::string("-") : text; }

// An unnamed agent still needs a text to show and search: id 7 becomes "agent 7".
std::string AgentName(const std::string& name, std::int64_t agent_id) {
  return name.empty() ? "agent " + std::to_string(agent_id) : name;
}

// A registered agent's address with its port, as the table shows it.
std::string RegisteredAddress(const cluster::ClusterAgentProgress& agent) {
  if (agent.address.empty()) return "-";
  if (agent.listen_port >= 1) return agent.address + ":" + std::to_string(agent.listen_port);
  return agent.address + " (no port)";
}

std::string Esc(const std::string& text) { return cluster::EscapedServerText(text); }

}  // namespace

// Runs three passes, and an earlier one wins: an agent already listed as registered is not
// repeated from the LAN or the pairings. pending_values is changed too, as answered requests are
// removed from it.
std::vector<Row> AgentRows(const cluster::ClusterStatusView& status, std::map<std::int64_t, bool>& pending_values) {
  std::map<std::int64_t, const cluster::ClusterStatusView::Paired*> paired;
  for (const cluster::ClusterStatusView::Paired& entry : status.paired) paired[entry.agent_id] = &entry;

  std::vector<Row> rows;
  // LAN entries are matched by machine id and pairings by agent id, hence two sets.
  std::set<std::string> seen_machines;
  std::set<std::int64_t> registered_ids;
  for (const cluster::ClusterAgentProgress& agent : status.agents) {
    Row row;
    row.hostname = agent.hostname;
    row.name = AgentName(agent.name, agent.agent_id);
    row.address = RegisteredAddress(agent);
    row.cluster = OrDash(agent.cluster);
    row.works_for = "this server";
    row.state = agent.state;
    row.registered_text = "registered";
    row.machine_id = agent.machine_id;
    row.agent_id = agent.agent_id;
    row.job_id = agent.job_id;
    row.permille = agent.progress_permille;
    row.detail = agent.detail;
    row.score = agent.score;
    row.benchmark_score = agent.benchmark_score;
    row.waiting = agent.waiting;
    row.version = OrDash(agent.version);
    row.paired = paired.contains(agent.agent_id);
    row.ours = true;
    row.registered = true;
    row.takes_jobs = agent.takes_jobs;
    // A switch the user asked for wins over the status until both agree. Asked off while the
    // status says on, the row shows off and the entry stays; once the status says off, the entry
    // is erased and the status counts again.
    if (const auto asked = pending_values.find(agent.agent_id); asked != pending_values.end()) {
      if (asked->second == agent.takes_jobs) {
        pending_values.erase(asked);
      } else {
        row.takes_jobs = asked->second;
      }
    }
    seen_machines.insert(row.machine_id);
    registered_ids.insert(agent.agent_id);
    // The move comes last because the set above still reads row.machine_id.
    rows.push_back(std::move(row));
  }
  // The LAN listing's texts come from the agents' own datagrams.
  for (const cluster::LanAgentEntry& entry : status.lan) {
    const cluster::LanAgent& agent = entry.agent;
    // Our own agents are left out here, and so is each machine that already has a row.
    if (entry.ours || seen_machines.contains(agent.machine_id)) continue;
    Row row;
    row.hostname = Esc(agent.hostname);
    row.name = Esc(agent.name);
    row.state = Esc(agent.state);
    row.machine_id = Esc(agent.machine_id);
    row.job_id = agent.job_id;
    row.permille = agent.permille;
    row.detail = Esc(agent.detail);
    row.address = Esc(agent.address);
    row.cluster = OrDash(Esc(agent.cluster));
    row.works_for = agent.server.empty() ? std::string("no server") : Esc(agent.server);
    row.registered_text = "-";
    row.version = OrDash(Esc(agent.version));
    // Stores the id as received, not the escaped one in the row, because the lookup above compares
    // unescaped ids. A second LAN entry of the same machine is skipped from here on.
    seen_machines.insert(agent.machine_id);
    rows.push_back(std::move(row));
  }
  for (const cluster::ClusterStatusView::Paired& entry : status.paired) {
    // Leaves the paired agents that are not registered now, the only rows that can be forgotten.
    if (registered_ids.contains(entry.agent_id)) continue;
    Row row;
    row.hostname = entry.hostname;
    row.state = entry.state;
    row.agent_id = entry.agent_id;
    row.name = AgentName(entry.name, entry.agent_id);
    row.address = entry.address;
    row.cluster = "-";
    row.works_for = "-";
    // The last probe's text shares the column with "registered".
    row.registered_text = entry.probe;
    row.paired = true;
    row.takes_jobs = true;
    row.forgettable = entry.agent_id > 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

// Changes the letters A to Z only, independent of the locale; the bytes of other UTF-8 characters
// stay as they are.
std::string Lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// The search must already be lowered, as only the row's text is lowered here; a capital letter in
// it would match nothing. Filter and search must both hold.
bool RowKept(const Row& row, std::int32_t filter, std::string_view lowered_search) {
  bool kept = true;
  switch (filter) {
    case 1:
      kept = row.ours;
      break;
    case 2:
      kept = !row.ours;
      break;
    case 3:
      kept = row.job_id.has_value();
      break;
    case 4:
      kept = !row.job_id && row.state == "idle";
      break;
    case 5:
      // Compared as exact text, so a change in the wording of these states has to be made here as
      // well.
      kept = row.state == "offline" || row.state == "never registered here";
      break;
    case 6:
      kept = row.paired;
      break;
    default:
      break;
  }
  if (!kept || lowered_search.empty()) return kept;
  // The fields are joined by single spaces, so a search can run across neighbours: "k2 wor" finds
  // host "rack2" with name "worker".
  const std::string searched = Lowered(row.hostname + " " + row.name + " " + row.address + " " + row.cluster + " " +
                                       row.works_for + " " + row.state + " " + row.registered_text);
  return searched.find(lowered_search) != std::string::npos;
}

// Groups by host name, not by machine id, and the map puts the machines in byte order of their
// names.
std::map<std::string, std::vector<const Row*>> ByMachine(const std::vector<const Row*>& rows) {
  std::map<std::string, std::vector<const Row*>> machines;
  for (const Row* row : rows) machines[row->hostname].push_back(row);
  for (auto& [name, list] : machines) {
    // Rows of equal names keep their build order.
    std::stable_sort(list.begin(), list.end(), [](const Row* a, const Row* b) { return a->name < b->name; });
  }
  return machines;
}

// Gives texts with their counts, the most frequent first: idle, busy, idle becomes "2 idle, 1
// busy".
std::string Counted(const std::vector<const Row*>& rows, const RowKey& key) {
  std::vector<std::pair<std::string, std::size_t>> counts;
  for (const Row* row : rows) {
    const std::string text = key(*row);
    const auto found =
        std::find_if(counts.begin(), counts.end(), [&](const auto& entry) { return entry.first == text; });
    if (found == counts.end()) {
      counts.emplace_back(text, 1);
    } else {
      ++found->second;
    }
  }
  // Stable, so that texts with equal counts stay in the order of their first row.
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::string summary;
  for (const auto& [text, count] : counts) {
    if (!summary.empty()) summary += ", ";
    summary += std::to_string(count) + " " + text;
  }
  return summary;
}

// Returns "mixed" at the first text that differs from the value found, and an empty string if no
// row has a text.
std::string CommonValue(const std::vector<const Row*>& rows, const RowKey& key) {
  std::optional<std::string> value;
  for (const Row* row : rows) {
    const std::string text = key(*row);
    if (!value) {
      if (!text.empty()) value = text;
      continue;
    }
    if (text != *value) return "mixed";
  }
  return value.value_or("");
}

// Cuts at the last colon, so "host:80" gives "host" and a text without a colon stays whole. Agents
// of one machine that differ only in their port then share one address.
std::string HostPart(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  return std::string(colon == std::string_view::npos ? address : address.substr(0, colon));
}

// Needs an open table with a current row. Columns 0, 5 and 10 are left to the caller.
void DrawMachineRow(const std::vector<const Row*>& rows) {
  const auto text_cell = [](int column, const std::string& text) {
    ImGui::TableSetColumnIndex(column);
    ImGui::TextUnformatted(text.c_str());
  };
  text_cell(1, CommonValue(rows, [](const Row& row) { return HostPart(row.address); }));
  text_cell(2, CommonValue(rows, [](const Row& row) { return row.cluster; }));
  text_cell(3, CommonValue(rows, [](const Row& row) { return row.works_for; }));
  text_cell(4, Counted(rows, [](const Row& row) { return row.state; }));
  // Keeps what stands before the first colon, so texts that differ only after it are counted
  // together.
  const std::string registered =
      Counted(rows, [](const Row& row) { return row.registered_text.substr(0, row.registered_text.find(':')); });
  text_cell(6, registered);
  if (registered.size() > kLongRegistered && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", registered.c_str());

  ImGui::TableSetColumnIndex(7);
  std::int64_t sum = 0;
  std::size_t scored = 0;
  for (const Row* row : rows) {
    sum += row->score;
    if (row->score > 0) ++scored;
  }
  // Also guards the division below. Agents without a score do not lower the average: 100, 0 and 50
  // give a sum of 150 and an average of 75.
  if (scored == 0) {
    ImGui::TextDisabled("-");
  } else {
    ImGui::Text("%lld", static_cast<long long>(sum));
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%zu scored agent(s), %lld on average.", scored,
                        static_cast<long long>(sum / static_cast<std::int64_t>(scored)));
    }
  }
  text_cell(8, CommonValue(rows, [](const Row& row) { return row.version; }));

  ImGui::TableSetColumnIndex(9);
  std::size_t jobs = 0;
  std::int64_t permille = 0;
  for (const Row* row : rows) {
    if (!row->job_id) continue;
    ++jobs;
    permille += row->permille;
  }
  // No job would mean a division by zero. The early return is possible because this is the last
  // cell.
  if (jobs == 0) {
    ImGui::TextDisabled("-");
    return;
  }
  // Averages over the rows with a job only: 250 and 500 give 375, shown as "2 job(s)  37 %" on a
  // bar filled to 0.375.
  const std::int64_t average = permille / static_cast<std::int64_t>(jobs);
  char overlay[64];
  std::snprintf(overlay, sizeof overlay, "%zu job(s)  %lld %%", jobs, static_cast<long long>(average / 10));
  compat::ProgressBar(static_cast<float>(average) / 1000.0F, ImVec2(-1, 0), overlay);
}

}  // namespace router::gui
