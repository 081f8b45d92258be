#pragma once

// The Agents tab's table without its drawing: one row per agent the window
// knows of (registered with the server, heard on the local network working
// for another server or none, paired but not connected), which rows a
// filter and a search keep, the rows grouped by machine, and the summary
// texts of a collapsed machine row.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/window/server_calls.h"

namespace router::gui {

struct Row {
  std::string hostname;
  std::string name;
  std::string address;
  std::string cluster;
  std::string works_for;
  std::string state;
  std::string registered_text;
  std::string machine_id;
  std::int64_t agent_id = 0;
  std::optional<std::int64_t> job_id;
  std::int64_t permille = 0;
  std::string detail;
  std::int64_t score = 0;
  std::int64_t benchmark_score = 0;
  std::string version;
  bool ours = false;
  bool registered = false;
  bool paired = false;
  bool takes_jobs = true;
  std::string waiting;
  bool forgettable = false;
};

// The rows of a status: its agents in the server's order, then the LAN
// agents of machines not seen yet, then the paired agents not registered.
// An agent's jobs switch shows the value last asked for (`pending_values`)
// until the status reports it, when the entry is erased.
[[nodiscard]] std::vector<Row> AgentRows(const cluster::ClusterStatusView& status,
                                         std::map<std::int64_t, bool>& pending_values);

// The filter's items, values 0 to 6.
inline constexpr const char* kAgentFilters[] = {"All agents", "This server's", "Other servers'", "Busy",
                                                "Idle",       "Offline",       "Paired"};

// Whether the filter keeps the row and the search text (already lower
// case; empty keeps everything) occurs in its searched fields.
[[nodiscard]] bool RowKept(const Row& row, std::int32_t filter, std::string_view lowered_search);

// The text lower-cased byte by byte (ASCII letters only).
[[nodiscard]] std::string Lowered(std::string_view text);

// The rows by machine name in byte order, each machine's rows by name.
[[nodiscard]] std::map<std::string, std::vector<const Row*>> ByMachine(const std::vector<const Row*>& rows);

using RowKey = std::function<std::string(const Row&)>;

// Each distinct key with its count, most first (first seen first among
// equal counts): "2 idle, 1 busy".
[[nodiscard]] std::string Counted(const std::vector<const Row*>& rows, const RowKey& key);

// The first non-empty key in row order, or "mixed" when a later key
// (an empty one included) differs from it; empty when every key is.
[[nodiscard]] std::string CommonValue(const std::vector<const Row*>& rows, const RowKey& key);

// The text before an address's last ":", or the whole text without one.
[[nodiscard]] std::string HostPart(std::string_view address);

// Draws columns 2 to 5 and 7 to 10 of a collapsed machine row.
void DrawMachineRow(const std::vector<const Row*>& rows);

}  // namespace router::gui
