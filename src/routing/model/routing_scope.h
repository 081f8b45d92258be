#pragma once

// The set of nets one routing operation may touch. Routers, finishing, rip-up
// and the validator take a scope beside the board and refuse one that is not
// valid; its issues say which requested names were at fault.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_model.h"

namespace router::routing {

struct RoutingScope {
  std::vector<std::int32_t> net_ids;  // ascending; Contains relies on it
  std::vector<RoutingIssue> issues;   // one per unusable name, in request order

  // No issue and at least one net; the order of net_ids is not checked.
  [[nodiscard]] bool Valid() const;
  // Binary search over the ascending net_ids; ignores issues.
  [[nodiscard]] bool Contains(std::int32_t net) const;
};

// Resolves net names against the board's nets, byte for byte. Any issue
// leaves the scope without net numbers: one bad name spoils the request.
[[nodiscard]] RoutingScope ResolveRoutingScope(const Board& board, const std::vector<std::string_view>& names);

}  // namespace router::routing
