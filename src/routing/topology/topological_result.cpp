/*
 * Turns a net's status into its printed word and sums the per-net connection counts of a search
 * result. The totals are added up from the net list on each call, so a poured net, with zero in
 * both counts, changes neither.
 */
#include "routing/topology/topological_result.h"

namespace router::routing {

std::string_view TopologicalNetStatusName(TopologicalNetStatus status) {
  switch (status) {
    case TopologicalNetStatus::partial:
      return "partial";
    case TopologicalNetStatus::no_path:
      return "no-path";
    case TopologicalNetStatus::no_terminal:
      return "no-terminal";
    case TopologicalNetStatus::poured:
      return "poured";
    case TopologicalNetStatus::complete:
      break;
  }
  return "complete";
}

std::uint64_t TopologicalSearchResult::ConnectionsWanted() const {
  std::uint64_t total = 0;
  for (const TopologicalNetResult& net : nets) total += net.connections_wanted;
  return total;
}

std::uint64_t TopologicalSearchResult::ConnectionsMade() const {
  std::uint64_t total = 0;
  for (const TopologicalNetResult& net : nets) total += net.connections_made;
  return total;
}

}  // namespace router::routing
