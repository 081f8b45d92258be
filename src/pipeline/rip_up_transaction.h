#pragma once

// One rip-up transaction: remove the copper of the nets that block one open
// connection, route the connection and those nets again, and keep the new
// board only when it is strictly better than the board it started from
// (fewer open connections, no net worse off or broken apart, no new hard
// finding, copper the session grid can hold). A re-route that leaves other
// nets worse may be followed by further steps for the displaced nets, up to
// the input's queue depth; only the end of a chain that comes out better is
// kept. Runs wholly on the calling thread and never changes its arguments.

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "pipeline/position_memory.h"
#include "pipeline/rip_up_records.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/model/routing_config.h"

#include "routing/model/routing_control.h"

namespace router::pipeline {

// The nets a transaction rips for a connection at `rank`: counting the valid
// blockers (net above 0, not the connection's own; a net named twice counts
// twice) from 1, collect from the rank-th on the distinct valid nets, up to
// `victim_count`. Empty when rank is 0 or beyond the valid blockers.
[[nodiscard]] std::vector<std::int32_t> RipUpVictims(const routing::UnroutedConnection& connection,
                                                     std::uint64_t rank, std::uint64_t victim_count);

// `config` (the stage's grid configuration) rules every check, diagnosis,
// rejoin and joint solve; `search_config` (the caller's working copy with
// its legality cache and refusal history) only the re-route. `memory`, the
// caller's positions, may be null and is only read: the caller visits the
// outcome's `positions` itself. The re-route's searches end early once
// `control` (may be null) is cancelled; whatever they laid by then is judged
// as any other. Exceptions of the routing functions pass. `input_geometry`,
// when given, keeps the re-route's input geometry from one transaction to
// the next (see routing::KeptGeometry): one for each thread that runs
// transactions with `search_config` on boards that differ only in copper.
// Once `dropped` (may be null) is set, no one will take the outcome: the
// transaction stops at the next step boundary, before its re-route or
// right after it, and refuses; set it before cancelling `control`, so that
// the cut-short re-route is not judged.
[[nodiscard]] RipUpTransactionOutcome RunRipUpTransaction(const Board& root, const RipUpTransactionInput& input,
                                                          const CombinedRoutingOptions& options,
                                                          const routing::RoutingConfig& config,
                                                          const routing::RoutingConfig& search_config,
                                                          const PositionMemory* memory,
                                                          routing::RoutingControl* control = nullptr,
                                                          routing::KeptGeometry* input_geometry = nullptr,
                                                          const std::atomic<bool>* dropped = nullptr);

}  // namespace router::pipeline
