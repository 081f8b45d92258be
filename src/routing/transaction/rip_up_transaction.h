#pragma once

// One rip-up transaction: remove the copper of the nets that block one open
// connection, route the connection and those nets again, and keep the new
// board only when it is strictly better than the board it started from, as
// the caller's judge says (the rip-up stage's: fewer open connections, no
// net worse off or broken apart, no new hard finding, copper the session
// grid can hold). A re-route that leaves other nets worse may be followed
// by further steps for the displaced nets, up to the input's queue depth;
// only the end of a chain that comes out better is kept. Runs wholly on the
// calling thread and never changes its arguments.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/tree_policy.h"
#include "routing/transaction/position_memory.h"
#include "routing/transaction/transaction_records.h"

namespace router::routing {

// How a transaction searches: the rip-up search's parameters it reads,
// under the rip-up stage's names for them.
struct RipUpSearch {
  std::uint64_t blocker_rank = 1;     // which blocker is ripped first (1 is the first)
  std::uint64_t victim_count = 1;     // blockers one step rips
  std::uint64_t queue_branching = 1;  // alternatives tried for a displaced net
  std::uint64_t deepening = 0;        // the deepest queue depth the caller's passes reach
  bool local_runs = false;            // rip the runs in the way, not whole nets
  std::uint64_t whole_net_limit = 0;  // a net with more tracks loses only its runs in the way; 0 is no limit
  bool cut_runs = false;
  bool clear_terminals = false;
  bool path_cut = false;
  bool joint = false;
  std::uint64_t joint_nodes = 48;
  bool stop_hopeless_reroutes = true;
  bool check_hopeless_reroutes = false;
};

// The judge's word on a candidate board.
struct CandidateJudgement {
  bool kept = false;
  std::string refusal;  // why not, when not kept
  // Candidates the judge judged both ways, and of those the ones the two
  // judgements differed on.
  std::uint64_t checks = 0;
  std::uint64_t disagreements = 0;
};

// What the caller decides for the engine. Both are called on the thread
// that runs the transaction, by several transactions at once.
struct TransactionJudge {
  // The text a board's copper is known by as a position: the same for the
  // same copper reached by other roads; the texts the caller's memory holds.
  std::function<std::string(const Board& board)> position;
  // Whether `candidate`, which leaves fewer connections open than `root`
  // and displaces no net, replaces it.
  std::function<CandidateJudgement(const Board& root, const Board& candidate)> judge;
};

// The nets a transaction rips for a connection at `rank`: counting the valid
// blockers (net above 0, not the connection's own; a net named twice counts
// twice) from 1, collect from the rank-th on the distinct valid nets, up to
// `victim_count`. Empty when rank is 0 or beyond the valid blockers.
[[nodiscard]] std::vector<std::int32_t> RipUpVictims(const UnroutedConnection& connection, std::uint64_t rank,
                                                     std::uint64_t victim_count);

// `config` (the stage's grid configuration) rules every check, diagnosis,
// rejoin and joint solve; `search_config` (the caller's working copy with
// its legality cache and refusal history) only the re-route. `memory`, the
// caller's positions, may be null and is only read: the caller visits the
// outcome's `positions` itself. The re-route's searches end early once
// `control` (may be null) is cancelled; whatever they laid by then is judged
// as any other. Exceptions of the routing functions pass. `input_geometry`,
// when given, keeps the re-route's input geometry from one transaction to
// the next (see KeptGeometry): one for each thread that runs transactions
// with `search_config` on boards that differ only in copper. Once `dropped`
// (may be null) is set, no one will take the outcome: the transaction stops
// at the next step boundary, before its re-route or right after it, and
// refuses; set it before cancelling `control`, so that the cut-short
// re-route is not judged.
[[nodiscard]] RipUpTransactionOutcome RunRipUpTransaction(const Board& root, const RipUpTransactionInput& input,
                                                          const RipUpSearch& search, const RoutingConfig& config,
                                                          const RoutingConfig& search_config,
                                                          const TransactionJudge& judge,
                                                          const PositionMemory* memory,
                                                          RoutingControl* control = nullptr,
                                                          KeptGeometry* input_geometry = nullptr,
                                                          const std::atomic<bool>* dropped = nullptr);

// The outcome the same question would have had, asked of a run whose
// memory was `memory`: where the position the outcome's first step reached
// is in it, that step is refused as repeated and nothing after it runs.
// Told from the outcome only where that step was the only one begun (its
// judge's verdict is all that came after the question); nullopt otherwise,
// for the question to be searched again.
[[nodiscard]] std::optional<RipUpTransactionOutcome> RefusedAsRepeated(const RipUpTransactionOutcome& outcome,
                                                                       const PositionMemory& memory);

}  // namespace router::routing
