#include "routing/model/routing_scope.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace router::routing {

bool RoutingScope::Valid() const { return issues.empty() && !net_ids.empty(); }

bool RoutingScope::Contains(std::int32_t net) const {
  const auto it = std::lower_bound(net_ids.begin(), net_ids.end(), net);
  return it != net_ids.end() && *it == net;
}

RoutingScope ResolveRoutingScope(const Board& board, const std::vector<std::string_view>& names) {
  RoutingScope scope;
  if (names.empty()) {
    // An empty request never means every net.
    scope.issues.push_back({"ROUTING_SELECTION_EMPTY", ""});
    return scope;
  }

  // Every net takes part, net 0 and unnamed nets included, so that their
  // names resolve as ambiguous rather than stale. Views point into the board.
  std::map<std::string_view, std::vector<std::int32_t>, std::less<>> by_name;
  for (const Net& net : board.nets) {
    by_name[net.name].push_back(net.number);
  }

  std::set<std::string_view, std::less<>> seen;
  for (const std::string_view name : names) {
    if (!seen.insert(name).second) {
      scope.issues.push_back({"ROUTING_SELECTION_DUPLICATE", std::string(name)});
      continue;
    }
    const auto found = by_name.find(name);
    if (found == by_name.end()) {
      scope.issues.push_back({"ROUTING_SELECTION_STALE", std::string(name)});
    } else if (found->second.size() == 1 && found->second.front() > 0) {
      scope.net_ids.push_back(found->second.front());
    } else {
      scope.issues.push_back({"ROUTING_SELECTION_AMBIGUOUS", std::string(name)});
    }
  }

  if (!scope.issues.empty()) {
    scope.net_ids.clear();
  } else {
    std::sort(scope.net_ids.begin(), scope.net_ids.end());
  }
  return scope;
}

}  // namespace router::routing
