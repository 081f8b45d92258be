#pragma once

// What a whole-board net-tree run hands back, and the queries its readers
// share: whether it completed, its comparable score, and the grid cells at
// which its failed branches were refused. Plain values; a result owns all
// its lists and is filled by one thread, then handed over whole.
//
// Kept apart from routing/tree/maze_tree_router.h because these records hold the
// grid search's and the validator's records, whose headers include the
// routing configuration, which includes maze_tree_router.h.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_router.h"
#include "routing/tree/route_cleanup.h"
#include "routing/tree/search_ahead.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {

// Counters of two-terminal branches, summed over a net or a run. The same
// group, for one search, sits in MazeRouteResult from `routed_connections`
// to `runtime`.
struct BranchMetrics {
  std::uint64_t routed_connections = 0;
  std::uint64_t unrouted_connections = 0;
  std::uint64_t expansions = 0;
  std::int64_t route_length_nm = 0;
  std::uint64_t via_count = 0;
  std::uint64_t fine_grid_retries = 0;
  std::uint64_t fine_grid_rescues = 0;
  std::uint64_t alternate_partner_retries = 0;
  std::uint64_t alternate_partner_rescues = 0;
  std::uint64_t connections_with_violations = 0;
  std::uint64_t budget_retries = 0;
  std::uint64_t budget_rescues = 0;
  std::uint64_t self_contact_retries = 0;
  std::uint64_t self_contact_rescues = 0;
  std::uint64_t search_box_widenings = 0;
  std::chrono::nanoseconds runtime{0};  // steady clock
  // Searches answered by an identical one that failed on the same copper
  // (untraced runs only); what they spent is counted as if searched.
  std::uint64_t remembered_failures = 0;

  friend bool operator==(const BranchMetrics&, const BranchMetrics&) = default;
};

// The branch counters of one search.
[[nodiscard]] BranchMetrics BranchMetricsOf(const MazeRouteResult& search);
// Field by field; counts wrap as unsigned arithmetic does.
void AddBranchMetrics(BranchMetrics& total, const BranchMetrics& more);

struct FailedBranch {
  std::uint64_t branch_index = 0;  // into the intent's branches
  std::string code;                // refusal code of the branch's last attempt
  std::vector<MazeRouteResult::BlockingNet> blocked_by;
  std::vector<RefusedCell> refused_frontier;

  friend bool operator==(const FailedBranch&, const FailedBranch&) = default;
};

// A pad whose exits a routed net took or threatened.
struct Zugzwang {
  std::int32_t net_id = 0;         // the net being routed
  std::int32_t victim_net_id = 0;  // the net of the pad at stake
  std::uint64_t footprint_index = 0;
  std::uint64_t pad_index = 0;
  std::uint64_t exits_before = 0;  // free exits before the routed net's copper

  friend bool operator==(const Zugzwang&, const Zugzwang&) = default;
};

struct NetTreeRouteRecord {
  NetTreeIntent intent;
  std::uint64_t routed_branches = 0;
  std::uint64_t unrouted_branches = 0;
  std::vector<FailedBranch> failed_branches;
  bool connected = false;  // every terminal of the net ended up joined
  NetOutcome outcome = NetOutcome::Unrouted;
  std::vector<RoutingIssue> issues;

  friend bool operator==(const NetTreeRouteRecord&, const NetTreeRouteRecord&) = default;
};

// The first net of a run that ended its turn with more airwires than the
// policy's open limit for it.
struct OpenLimitExceeded {
  std::int32_t net_id = 0;
  std::uint64_t open = 0;
  std::uint64_t limit = 0;
  bool stopped = false;  // the run stopped there

  friend bool operator==(const OpenLimitExceeded&, const OpenLimitExceeded&) = default;
};

struct MazeTreeRouteResult {
  // For each poured net with two or more terminals, its terminals minus one.
  std::uint64_t poured_branches = 0;
  std::uint64_t reserved_exits = 0;
  std::vector<Zugzwang> zugzwangs;
  std::vector<std::string> poured_net_names;  // ascending net number
  RouteRunStatus status = RouteRunStatus::Blocked;
  RoutingScope scope;
  RoutePreview preview;  // every routed net's copper
  BranchMetrics branch_metrics;
  RouteCleanupMetrics cleanup_metrics;
  std::uint64_t tidied_tracks = 0;
  std::uint64_t cache_step_hits = 0;
  std::uint64_t cache_step_fills = 0;
  std::uint64_t cache_via_hits = 0;
  std::uint64_t cache_via_fills = 0;
  std::uint64_t cache_raster_hits = 0;
  std::uint64_t tidied_vias = 0;
  // With helper threads: the nets routed while searches ran ahead of the
  // routing thread, the searches run ahead whose answer it used, and those
  // thrown away (overtaken by copper laid since, or never asked for), with
  // their expansions. How many are used depends on the threads' timing;
  // what is routed never does.
  std::uint64_t net_rounds = 0;
  std::uint64_t net_rounds_used = 0;
  std::uint64_t net_rounds_recomputed = 0;
  std::uint64_t speculative_expansions_kept = 0;
  std::uint64_t speculative_expansions_discarded = 0;
  // The helpers searching ahead, the two-terminal searches the routing thread
  // asked them for, the answers that came from a helper racing its own
  // search, and the seconds it spent in searches of its own.
  std::uint64_t search_ahead_helpers = 0;
  std::uint64_t speculative_asked = 0;
  std::uint64_t speculative_raced = 0;
  double own_search_seconds = 0;
  std::array<std::uint64_t, 5> own_searches{};  // by why no answer held (SearchAheadTally::own)
  std::array<double, 5> own_search_kind_seconds{};
  // The routing thread's seconds routing the nets in turn (on the clock and
  // on its own processor time), of which in planning the searches run ahead
  // and in copying the board for the helpers (with how many copies); the
  // searches thrown away by why: stopped part-way, overtaken by copper laid
  // since, never asked for.
  double route_nets_seconds = 0;
  double route_nets_cpu_seconds = 0;
  std::uint64_t route_nets_preemptions = 0;  // times the system took its processor for another thread
  double plan_seconds = 0;
  double snapshot_seconds = 0;
  std::uint64_t snapshots = 0;
  std::array<std::uint64_t, 3> thrown_away_by{};
  // The routing thread's waits for the helpers' lock, for a board copy
  // under way before it changed the board, and for the helpers to stop;
  // the copier thread's seconds and the copies it never began.
  double lock_wait_seconds = 0;
  double copy_wait_seconds = 0;
  double stop_seconds = 0;
  double copier_seconds = 0;
  std::uint64_t copies_dropped = 0;
  // The nets routed ahead of their turn on threads to spare (each time one
  // began), and the routing thread's searches their searches answered.
  std::uint64_t nets_routed_ahead = 0;
  std::uint64_t answers_from_nets_routed_ahead = 0;
  // The two-terminal searches on the working board the routing thread ran
  // itself (with helpers or without), their seconds and expansions.
  SearchesRun searched_here;
  // With helper threads: the searches the helpers ran to their end, and
  // those of the nets routed ahead.
  SearchesRun helper_searches;
  SearchesRun ahead_net_searches;
  // With a partner (SearchPartner): the first finer retries it ran to their
  // end, those that answered the routing thread, and its waits for them.
  SearchesRun partner_searches;
  std::uint64_t partner_answers = 0;
  double partner_wait_seconds = 0;
  std::uint64_t routed_nets = 0;
  std::uint64_t unrouted_nets = 0;
  std::vector<NetTreeRouteRecord> nets;  // routing order
  // Of `preview` against the input board; left empty by a run stopped over
  // an open limit, whose caller has no use for its partial copper.
  RouteValidationReport validation;
  std::vector<RoutingIssue> issues;
  std::uint64_t seed = 0;
  std::optional<OpenLimitExceeded> over_open_limit;

  // Status complete, no issue and no validation finding.
  [[nodiscard]] bool Complete() const;
};

[[nodiscard]] RouteScore ScoreRoute(const MazeTreeRouteResult& result);

// The refused cells of every failed branch, in record order and then in
// failed-branch order, duplicates kept. A net number of 0 or below takes
// every record; a positive one only the records of that net.
[[nodiscard]] std::vector<RefusedCell> RefusedFrontier(const MazeTreeRouteResult& result, std::int32_t net_id);

// ---------------------------------------------------------------------------
// Routing a whole board.

// Routes every net of the board (or the policy's `net_ids`) as a tree of
// two-terminal branches, in the policy's order, on a working copy: the input
// board is never changed and the copper laid comes back as `preview`. Nets
// are committed one at a time in that order. With `config.net_workers`
// above one (capped by the inherited helper-thread budget; one at a time
// whenever tracing is on), while the calling thread routes the net whose
// turn it is, helper threads route later nets whose terminals lie clear of
// the nets before them ahead of their turn, each on its own board copy; such
// a speculation is committed in its turn only when no copper committed
// since its copy was taken came within reach of anything its work read, and
// is otherwise discarded and its net routed again, so the result never
// depends on the thread count. When threads fail, the exception of the net
// whose turn it was, else of the lowest helper, is rethrown on the caller
// once every thread has been joined. `control` may be null.
[[nodiscard]] MazeTreeRouteResult RouteAllNetTrees(const Board& board, const RoutingConfig& config,
                                                   const TreeRoutingPolicy& policy,
                                                   const RoutingTraceContext& trace, RoutingControl* control);

// Routes every net of the scope, in the scope's order, as one two-terminal
// connection between its pads, each on a working copy that holds the copper
// of the nets routed before it. No retries, no ordering, no trace, no
// cancellation; the result sums the nets (`refused` and `blocking_nets` stay
// empty). A failed net's issues keep their codes with "net N: " before their
// text. Blocked with the capability report's issues, or with
// "ROUTING_SCOPE_UNRESOLVED" for a scope that is not valid.
[[nodiscard]] MazeRouteResult RouteSelectedNets(const Board& board, const RoutingScope& scope,
                                                const RoutingConfig& config);

}  // namespace router::routing
