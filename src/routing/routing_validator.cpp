/*
 * Treats an empty findings list as valid, and finds a net by lower bound plus equality test.
 */
#include "routing/routing_validator.h"

#include <algorithm>

namespace router::routing {

bool RouteValidationReport::Valid() const { return findings.empty(); }

bool ValidationFocus::Includes(std::int32_t net) const {
  const auto it = std::lower_bound(nets.begin(), nets.end(), net);
  return it != nets.end() && *it == net;
}

}  // namespace router::routing
