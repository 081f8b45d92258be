#include "routing/topology/topology_router.h"

#include <chrono>

namespace router::routing {
namespace {

constexpr const char* kNotBuilt = "TOPOLOGY_NOT_BUILT";
constexpr const char* kNotBuiltDetail = "the visibility-graph topology router is not part of this build";

std::int64_t NanosecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool TopologyRouteResult::Complete() const { return status == RouteRunStatus::Complete && issues.empty(); }

bool TopologyBatchResult::Complete() const { return status == RouteRunStatus::Complete && issues.empty(); }

TopologyRouteResult RouteTopologyTwoTerminalNet(const Board& board, const RoutingScope& scope,
                                                const RoutingConfig& config, const RoutingTraceContext& trace) {
  (void)board;
  (void)scope;
  (void)config;
  (void)trace;
  const auto start = std::chrono::steady_clock::now();
  TopologyRouteResult result;
  result.issues.push_back({kNotBuilt, kNotBuiltDetail});
  result.runtime_ns = NanosecondsSince(start);
  return result;
}

TopologyBatchResult RouteTopologySelectedNets(const Board& board, const RoutingScope& scope,
                                              const RoutingConfig& config, const RoutingTraceContext& trace) {
  (void)board;
  (void)config;
  (void)trace;
  const auto start = std::chrono::steady_clock::now();
  TopologyBatchResult result;
  if (!scope.Valid()) {
    // Kept apart from the missing router so callers already meet the
    // refusal they will get once it is built.
    result.issues.push_back({"ROUTING_SCOPE_UNRESOLVED", ""});
  } else {
    result.issues.push_back({kNotBuilt, kNotBuiltDetail});
  }
  result.runtime_ns = NanosecondsSince(start);
  return result;
}

}  // namespace router::routing
