#pragma once

// What route preview validation found, and the nets it may be told to look
// at. Every stage that gates its copper on validation reads the report.
//
// Findings name preview items by zero-based decimal index into the preview's
// segment, arc and via lists. Segment references are bare numbers; whether an
// arc or via index carries "arc " or "via " in front is fixed per code.

#include <cstdint>
#include <vector>

#include "routing/routing_model.h"

namespace router::routing {

struct RouteValidationReport {
  // In the order the checks found them; no cap and no de-duplication, so
  // one item may appear under several codes and a code may repeat.
  std::vector<RoutingIssue> findings;

  // True exactly when there is no finding.
  [[nodiscard]] bool Valid() const;
};

struct ValidationFocus {
  std::vector<std::int32_t> nets;  // ascending; the caller sorts, Includes relies on it

  // Binary search over nets; false for an empty list. Callers that read an
  // empty focus as every net test for emptiness first.
  [[nodiscard]] bool Includes(std::int32_t net) const;
};

}  // namespace router::routing
