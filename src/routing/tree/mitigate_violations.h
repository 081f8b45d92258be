#pragma once

// Repairing a board whose copper clashes: the nets the validator's clash
// findings name are ripped a few at a time and routed again with the grid
// maze router, and the new copper is kept only when the board's clash count
// falls and no net gains an open connection.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"

namespace router::routing {

struct MitigationOptions {
  std::uint64_t passes = 0;            // the most passes that may commit a change; 0 runs none
  std::uint64_t nets_per_attempt = 0;  // nets of the clash ranking one attempt rips together
};

struct MitigationResult {
  std::uint64_t violations_before = 0;        // clash findings of the board as given
  std::uint64_t violations_after = 0;         // clash findings of the board as left
  std::uint64_t connections_open_before = 0;  // airwires of the board as given
  std::uint64_t connections_open_after = 0;   // airwires of the board as left
  std::uint64_t attempts = 0;                 // over all passes, unresolved ones included
  std::uint64_t kept = 0;                     // passes that committed a change
  // Why attempts were discarded or did not resolve, and why a pass found
  // nothing to move or keep, in the order it happened.
  std::vector<std::string> notes;
};

// Works in passes; each pass commits at most one candidate and the run stops
// at the first pass that cannot, when no clash is left, or after
// `options.passes`. The board is changed in place: on return it holds the
// last committed candidate (or the board as given), its derived data rebuilt.
// Between commits it is only read; every attempt works on private copies.
// Throws only what the stackup lookups and allocation throw.
[[nodiscard]] MitigationResult MitigateViolations(Board& board, const RoutingConfig& config,
                                                  const MitigationOptions& options);

}  // namespace router::routing
