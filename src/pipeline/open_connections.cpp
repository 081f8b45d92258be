/*
 * Counts the airwires left on the routed board by refusal code and turns the counts into text
 * lines. The refusals come from diagnosing the grid stage's selected result against the final
 * board, and each airwire is matched to one of them by net and end points. Dead terminals are
 * counted only on nets that still have an airwire, and the blocking nets are cut to the caller's
 * bound. A board without airwires returns early, with the rest of the report empty.
 */
#include "pipeline/open_connections.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace router::pipeline {
namespace {

constexpr const char* kNoCode = "ROUTING_NO_PATH";

// An airwire has no direction, so its ends may match in either order.
bool SameEnds(const routing::UnroutedConnection& connection, const Airwire& airwire) {
  return (connection.from == airwire.from && connection.to == airwire.to) ||
         (connection.from == airwire.to && connection.to == airwire.from);
}

// The grid stage's code for an airwire still open: the refused branch with
// the same two ends, else the first refused branch of its net (the later
// stages may have joined the net's pieces differently), else none.
std::string CodeOf(const Airwire& airwire, const std::vector<routing::UnroutedConnection>& refused) {
  // Only the fallback: the search goes on past it, because a branch with the same ends may come
  // later in the list.
  const routing::UnroutedConnection* of_net = nullptr;
  for (const routing::UnroutedConnection& connection : refused) {
    if (connection.net_id != airwire.net) continue;
    if (SameEnds(connection, airwire)) return connection.code.empty() ? kNoCode : connection.code;
    if (of_net == nullptr) of_net = &connection;
  }
  if (of_net != nullptr && !of_net->code.empty()) return of_net->code;
  return kNoCode;
}

}  // namespace

OpenConnectionReport ReportOpenConnections(const CombinedRoutingResult& result, std::uint64_t blockers_kept) {
  OpenConnectionReport report;
  const Board& board = result.board;
  report.open = board.airwires.size();
  if (report.open == 0) return report;
  const routing::RoutingConfig& config = result.grid.config;
  std::vector<routing::UnroutedConnection> refused;
  // Without a selected grid result the list stays empty and each airwire counts under kNoCode.
  if (const routing::MazeTreeRouteResult* selected = result.grid.Selected()) {
    refused = routing::DiagnoseUnrouted(board, *selected, config, 0).connections;
  }
  std::map<std::string, std::uint64_t> counts;
  std::set<std::int32_t> open_nets;
  for (const Airwire& airwire : board.airwires) {
    ++counts[CodeOf(airwire, refused)];
    open_nets.insert(airwire.net);
  }
  for (const auto& [code, connections] : counts) report.by_code.push_back({code, connections});
  // The map yields codes in alphabetical order and the stable sort keeps it among equal counts: A
  // 3, B 3, C 5 becomes C 5, A 3, B 3.
  std::stable_sort(report.by_code.begin(), report.by_code.end(),
                   [](const OpenConnectionCount& a, const OpenConnectionCount& b) {
                     return a.connections > b.connections;
                   });
  report.dead_terminals = static_cast<std::uint64_t>(
      std::count_if(result.dead_terminals.begin(), result.dead_terminals.end(),
                    [&](const routing::DeadTerminal& terminal) { return open_nets.count(terminal.net_id) != 0; }));
  report.blockers = routing::DiagnoseBoardAirwires(board, config, 0).blockers;
  // Guarded because resizing a shorter list would pad it with blank entries.
  if (report.blockers.size() > blockers_kept) report.blockers.resize(blockers_kept);
  return report;
}

std::vector<std::string> OpenConnectionLines(const OpenConnectionReport& report) {
  std::vector<std::string> lines{"open: " + std::to_string(report.open)};
  for (const OpenConnectionCount& count : report.by_code) {
    lines.push_back("open_code: " + count.code + " " + std::to_string(count.connections));
  }
  lines.push_back("open_dead_terminals: " + std::to_string(report.dead_terminals));
  std::string blockers;
  for (const routing::BlockingNet& net : report.blockers) {
    if (!blockers.empty()) blockers += ", ";
    // A nameless net 7 with 3 conductors reads "net 7 3".
    blockers += (net.name.empty() ? "net " + std::to_string(net.net_id) : net.name) + " " +
                std::to_string(net.conductors);
  }
  if (!blockers.empty()) lines.push_back("open_blockers: " + blockers);
  return lines;
}

}  // namespace router::pipeline
