/*
 * Routes one board repeatedly under a fixed table of net orders and keeps every result, so the
 * losing orders stay available beside the winner. Each pass builds its own policy and appends to
 * one candidate list; a scan over that list then stores the winner as an index, not a copy. The
 * comparison is a chain of keys in which a later key counts only when all earlier ones tie.
 */
#include "routing/tree/tree_route_optimizer.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "routing/trace/routing_trace.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

// The sequence matters: candidates are stored in this order and a full tie keeps the earlier one,
// so AscendingId wins when all four results rank equal.
constexpr std::array<TreeNetOrder, 4> kTriedOrders = {
    TreeNetOrder::AscendingId,
    TreeNetOrder::DescendingId,
    TreeNetOrder::MostTerminalsFirst,
    TreeNetOrder::FewestTerminalsFirst,
};

// Every key as an unsigned count; a length is never negative, and reading it
// unsigned keeps one comparison type for all keys.
std::uint64_t Unsigned(std::int64_t value) { return static_cast<std::uint64_t>(value); }

}  // namespace

const TreeOrderCandidate& OptimizedTreeRouteResult::Selected() const {
  // Also catches the default state, where selected is 0 and the list is empty, before the
  // unchecked index below.
  if (selected >= candidates.size()) {
    throw std::out_of_range("OptimizedTreeRouteResult::Selected: no candidate at the selected index");
  }
  return candidates[selected];
}

bool TreeOrderCandidateBetter(const MazeTreeRouteResult& candidate, const MazeTreeRouteResult& selected) {
  const bool candidate_complete = candidate.Complete();
  const bool selected_complete = selected.Complete();
  if (candidate_complete != selected_complete) return candidate_complete;

  // Larger is better for the first pair, smaller for the rest.
  const std::array<std::pair<std::uint64_t, std::uint64_t>, 2> more_wins = {{
      {candidate.routed_nets, selected.routed_nets},
      {candidate.branch_metrics.routed_connections, selected.branch_metrics.routed_connections},
  }};
  for (const auto& [mine, theirs] : more_wins) {
    if (mine != theirs) return mine > theirs;
  }
  // Position is priority: with equal findings, 10 vias beat 12 even if the route is longer,
  // because length is read only once the via counts match.
  const std::array<std::pair<std::uint64_t, std::uint64_t>, 5> fewer_wins = {{
      {candidate.validation.findings.size(), selected.validation.findings.size()},
      {candidate.branch_metrics.via_count, selected.branch_metrics.via_count},
      {Unsigned(candidate.branch_metrics.route_length_nm), Unsigned(selected.branch_metrics.route_length_nm)},
      {candidate.preview.segments.size(), selected.preview.segments.size()},
      {candidate.branch_metrics.expansions, selected.branch_metrics.expansions},
  }};
  for (const auto& [mine, theirs] : fewer_wins) {
    if (mine != theirs) return mine < theirs;
  }
  return false;
}

std::uint64_t SelectTreeOrderCandidate(const std::vector<TreeOrderCandidate>& candidates) {
  std::uint64_t selected = 0;
  // Index 0 is the starting choice, so lists of zero or one entry skip the loop and return 0.
  for (std::uint64_t index = 1; index < candidates.size(); ++index) {
    if (TreeOrderCandidateBetter(candidates[index].result, candidates[selected].result)) selected = index;
  }
  return selected;
}

OptimizedTreeRouteResult OptimizeTreeNetOrder(const Board& board, const RoutingConfig& config) {
  LAPWATCH_SCOPE();
  const auto start = std::chrono::steady_clock::now();
  OptimizedTreeRouteResult optimized;
  optimized.candidates.reserve(kTriedOrders.size());
  // The candidates are only compared, never watched: no sink, no control.
  const RoutingTraceContext silent;
  for (const TreeNetOrder order : kTriedOrders) {
    // A fresh policy for each pass keeps the net order as the only setting that differs between
    // candidates.
    TreeRoutingPolicy policy;
    policy.net_order = order;
    policy.cleanup_45 = false;
    policy.tree_gamma = 0;
    policy.tidy_copper = true;
    optimized.candidates.push_back({order, RouteAllNetTrees(board, config, policy, silent, nullptr)});
  }
  optimized.selected = SelectTreeOrderCandidate(optimized.candidates);
  optimized.runtime = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  return optimized;
}

}  // namespace router::routing
