#pragma once

// Rip-out-and-reroute length optimisation: around every pad of a routed
// board, in a fixed order, the runs of track that end at the pad or pass
// near it are taken out and laid again as free-space paths between their
// ends; the change stays only when the whole board then evaluates strictly
// better (fewer airwires, then legal before illegal, then fewer vias, then
// shorter), else the tracks are put back exactly. Sweeps over every pad
// repeat until one keeps nothing or the sweep limit is reached.
//
// The board itself, before any change, is judged by the same legality test
// and measured by the same length as every attempt, so a board that starts
// illegal is still shortened and the two reported lengths compare.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"

namespace router::routing {

struct ZivaOptions {
  std::uint64_t sweeps = 0;  // 0: nothing beyond the first checks
  // How close a run must pass to a pad to be taken out with it; 0 means
  // 4 x (track width + clearance).
  std::int64_t reach_nm = 0;
  std::uint64_t maximum_runs = 0;  // a pad with more selected runs is skipped
  RoutingControl* control = nullptr;
};

struct ZivaResult {
  std::uint64_t visited = 0;    // pad visits over all sweeps
  std::uint64_t attempted = 0;  // visits that took runs out and laid them again
  std::uint64_t kept = 0;
  std::uint64_t sweeps = 0;  // sweeps started
  std::uint64_t reroutes_failed = 0;  // runs for which no free-space path was found
  // Tracks plus the chords of track arcs, as EvaluateCopper measures them:
  // at the start, and after the last kept attempt.
  std::uint64_t length_before_nm = 0;
  std::uint64_t length_after_nm = 0;
  std::vector<std::string> issues;  // "ZIVA_NO_COPPER", "ZIVA_NEEDS_ANY_ANGLE"
};

// Changes only the board's tracks, in place; its derived data is left
// rebuilt unless the call refused at once. The any-angle policy is required.
// Cancellation is seen at the start of each sweep and before each pad; the
// board then keeps every change kept so far.
[[nodiscard]] ZivaResult RipOutAndReroute(Board& board, const RoutingConfig& config, const ZivaOptions& options);

}  // namespace router::routing
