// Routing one net as a tree of two-terminal branches on a working board that
// grows with every accepted branch, with the ladder of retries a failed
// branch goes through before it is given up.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "core/saturating.h"
#include "routing/grid/maze_router.h"
#include "routing/grid/refusal_history.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/preview_deltas.h"
#include "routing/trace/routing_trace.h"
#include "routing/trace/trace_identifiers.h"
#include "routing/tree/failed_searches.h"
#include "routing/tree/maze_tree_internal.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/maze_tree_router.h"
#include "routing/tree/net_tree_branches.h"
#include "routing/tree/route_cleanup.h"
#include "routing/tree/search_ahead.h"
#include "routing/tree/search_chain.h"
#include "routing/tree/search_memo.h"
#include "routing/validate/copper_tidy.h"
#include "routing/validate/routing_validator.h"
#include "routing/validate/net_connectivity.h"
#include "scrivel/lapwatch.h"

namespace router::routing {

namespace {

using namespace net_tree;

// The exits the turn of the record at `index` reserves on `board`, against
// the run's records and protected pads; `kept` and `memo` as for
// ReserveOtherNetExits.
ExitReservation ReserveInRun(const Board& board, const RoutingConfig& run_config, const NetTreeIntent& intent,
                             std::uint64_t index, const NetTreeRunContext& run, KeptGeometry* kept,
                             PadExitMemo* memo = nullptr) {
  return ReserveOtherNetExits(board, run_config, intent, index, run.nets != nullptr ? *run.nets : NoRecords(),
                              run.protected_pads != nullptr ? *run.protected_pads : NoPads(), kept, memo);
}

// The state of one branch while it is routed and retried.
struct Branch {
  std::uint64_t index = 0;
  std::uint64_t first = 0;   // f
  std::uint64_t second = 0;  // t
  std::array<MazeTerminalRef, 2> refs{};
  std::vector<CopperGoal> goals;
  std::vector<Point> forbidden_via_sites;
  MazeRouteResult attempt;
  bool placed_with_violation = false;
  RoutingTraceContext trace;
};

// Which of the router's two configurations a search's was derived from; the
// derived ones change only the grid, the budget and the legality cache.
enum class SearchBase { Net, Run };

class NetTreeRouter {
 public:
  NetTreeRouter(Board& board, MazeTreeRouteResult& result, NetTreeRouteRecord& record, std::uint64_t index,
                const RoutingConfig& config, std::uint64_t& done, bool serial, std::vector<Bounds>* changed,
                const NetTreeRunContext& run, const NetTurn* turn)
      : board_(board),
        result_(result),
        record_(record),
        index_(index),
        config_(config),
        done_(done),
        serial_(serial),
        changed_(changed),
        run_(run),
        run_config_(run.config != nullptr ? *run.config : config),
        policy_(run.policy != nullptr ? *run.policy : DefaultPolicy()),
        net_(record.intent.net_id),
        sets_(record.intent.terminals.size()) {
    scope_.net_ids.push_back(net_);
    if (turn != nullptr) exit_memo_ = turn->exit_memo;
    // Attempts made with the run configuration still go through this call's
    // own legality cache: the run's may belong to another thread's net.
    run_search_config_ = run_config_;
    run_search_config_.legality_cache = config_.legality_cache;
    net_trace_ = run_.trace.ForNet(net_);
    memo_margin_ = std::max(InteractionMargin(run_config_), InteractionMargin(config_));
    // As far as the memo looks: the margin beyond the cells of where a
    // search read, which are as wide as ReadCellSide.
    failure_reach_ = SaturatingAdd(memo_margin_, ReadCellSide(memo_margin_));
  }

  bool Route() {
    const NetTreeIntent& intent = record_.intent;
    if (changed_ != nullptr) {
      if (const std::optional<Bounds> box = EntryBox(intent, config_)) changed_->push_back(*box);
    }
    if (record_.outcome == NetOutcome::NotRoutedBecausePoured || intent.terminals.size() < 2) return false;

    if (serial_) {
      PublishNetActivity(run_.control, net_, NetActivityState::Routing, Clamp32(intent.branches.size()), 0, 0);
    }
    if (run_config_.zugzwang_reservation) {
      // A net routed ahead keeps its thread's own geometry.
      KeptGeometry* const kept = serial_ || run_.speculation != nullptr ? run_.exit_geometry : nullptr;
      reservation_ = ReserveInRun(board_, run_config_, intent, index_, run_, kept, exit_memo_);
      result_.reserved_exits += reservation_.reserved_exits;
    }
    JoinTerminalsSharingCopper(board_, intent, sets_);
    net_trace_.Emit(TraceEvent::NetSelected, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Selected;
      envelope.fields.push_back(TraceCount("terminals", intent.terminals.size()));
      envelope.fields.push_back(TraceCount("branches", intent.branches.size()));
      envelope.objects.push_back(TraceObjectId{"net", TraceNetId(net_)});
    });

    for (std::uint64_t b = 0; b < intent.branches.size() && !stopped_; ++b) RouteBranch(b);
    // A net routed ahead is wanted only for its searches.
    if (run_.speculation != nullptr) return stopped_;
    EndOfNet();
    return stopped_;
  }

  // Whether the end of the net left the board rebuilt after its last change,
  // so that a rebuild now would give the same derived data again.
  [[nodiscard]] bool RebuiltAtEnd() const { return rebuilt_at_end_; }
  // Whether the turn laid copper, or its end moved or took some away.
  [[nodiscard]] bool ChangedCopper() const { return laid_any_ || rebuilt_at_end_; }

 private:
  void PublishTallyIfSerial() {
    if (serial_ && run_.publish_tally != nullptr) run_.publish_tally(run_.control, result_);
  }

  [[nodiscard]] MazeTerminalRef RefOf(std::uint64_t terminal) const {
    return routing::RefOf(record_.intent, terminal);
  }

  // The reach around the terminals a search between `refs` starts from and
  // ends on, as the plan of searches run ahead takes it.
  [[nodiscard]] Bounds EntryOf(std::span<const MazeTerminalRef> refs) const {
    Bounds entry;
    const std::int64_t reach = TerminalReach(run_config_);
    for (std::uint64_t t = 0; t < record_.intent.terminals.size(); ++t) {
      if (std::find(refs.begin(), refs.end(), RefOf(t)) != refs.end()) {
        entry.Include(record_.intent.terminals[t].position, reach);
      }
    }
    return entry;
  }

  // The answer of a search run ahead when one holds it; else this thread's
  // own search, raced by a helper running the same search on the current
  // copper: whichever ends first answers, and both answers are the same.
  // `searched_here` tells whether the answer is this thread's own search,
  // which alone still holds the states it expanded.
  [[nodiscard]] MazeRouteResult SearchWithHelpers(const SearchRequest& request, const Board& board,
                                                  const RoutingConfig& config, const Branch& branch,
                                                  bool& searched_here) {
    searched_here = false;
    RoutingControl race(run_.control);
    if (std::optional<MazeRouteResult> ahead = run_.ahead->Take(request, &race)) return std::move(*ahead);
    // Only a first attempt this thread searches itself may flood while the
    // partner runs the retry; one a helper or a memo answers costs nothing.
    if (partner_branch_ != nullptr) {
      BeginPartner(*partner_branch_);
      partner_branch_ = nullptr;
    }
    MazeRouteResult own;
    try {
      own = RouteTwoTerminalNet(board, scope_, config, branch.trace, &race, request.refs,
                                request.forbidden_via_sites, request.goals, request.discs);
    } catch (...) {
      (void)run_.ahead->EndRace(request, &race);
      throw;
    }
    if (std::optional<MazeRouteResult> raced = run_.ahead->EndRace(request, &race)) return std::move(*raced);
    if (own.Complete()) run_.ahead->Found(request);
    searched_here = true;
    return own;
  }

  // One two-terminal search; false (and the routine stopped) when it was
  // cancelled. On the working board, the same search that failed since the
  // board last changed answers it, as searching again would, down to what it
  // spent; else the run's memo answers it when it holds an answer given on
  // the same copper where the search read; else a search run ahead answers
  // it when one holds the same answer.
  [[nodiscard]] bool Search(const Board& board, const RoutingConfig& config, SearchBase base, const Branch& branch,
                            std::span<const MazeTerminalRef> refs, std::span<const Point> forbidden,
                            std::span<const CopperGoal> goals, MazeRouteResult& out) {
    // Only two-terminal searches on the working board are run ahead or logged.
    const bool on_working_board = &board == &board_ && refs.size() == 2;
    SearchMemo* const memo = on_working_board ? config.search_memo : nullptr;
    // A traced search emits its own events, so it is searched every time; so
    // is one asked after a cancel, which the search reports as it stops.
    std::optional<FailedSearchKey> key;
    if (on_working_board && !HasSink(branch.trace) && !CancelRequested(run_.control)) {
      key = FailedSearchKey{RequestOf(config, refs, forbidden, goals), base == SearchBase::Run,
                            config.refusal_history != nullptr ? config.refusal_history->Charges() : 0};
      if (const FailedSearch* known = failed_.Find(*key, board)) {
        out = known->result;
        if (changed_ != nullptr && known->changed) changed_->push_back(*known->changed);
        ++result_.branch_metrics.remembered_failures;
        return true;
      }
    }
    // A refusal history changes between the runs that share a memo, and the
    // search charges it as it goes.
    const bool memorable = memo != nullptr && key && config.refusal_history == nullptr;
    if (memo != nullptr && !memorable) memo->NotRecordable();
    if (memorable) {
      if (std::optional<SearchMemoAnswer> known = memo->Find(*key, board, config, memo_margin_, &copper_boxes_)) {
        out = std::move(known->result);
        if (changed_ != nullptr && known->changed) changed_->push_back(*known->changed);
        // The helpers drop what was wanted only if this search failed, as
        // after a search of this thread's own.
        if (run_.ahead != nullptr && out.Complete()) run_.ahead->Found(key->request);
        if (!out.Complete()) {
          const std::optional<Bounds> read = FailureRead(board, config, key->request, refs, known->changed);
          failed_.Remember(std::move(*key), out, known->changed, read, board);
        }
        return true;
      }
    }
    bool searched_here = true;
    bool from_partner = false;
    const auto search_started = std::chrono::steady_clock::now();
    if (partner_cache_ != nullptr && on_working_board) {
      // The partner searched this board with this thread's own cache: its
      // answer is this thread's own search, the states it expanded with it.
      if (std::optional<MazeRouteResult> answer =
              PartnerAnswer(key ? key->request : RequestOf(config, refs, forbidden, goals), config)) {
        out = std::move(*answer);
        from_partner = true;
      }
    } else if (partner_cache_ != nullptr) {
      StopPartner();
    }
    if (from_partner) {
      // Answered above.
    } else if (run_.ahead != nullptr && on_working_board) {
      out = SearchWithHelpers(key ? key->request : RequestOf(config, refs, forbidden, goals), board, config, branch,
                              searched_here);
    } else if (run_.chain != nullptr && on_working_board) {
      const auto started = std::chrono::steady_clock::now();
      out = RouteTwoTerminalNet(board, scope_, config, branch.trace, run_.control, refs, forbidden, goals,
                                reservation_.discs);
      run_.chain->Search(net_, started, EntryOf(refs), out);
    } else {
      out = RouteTwoTerminalNet(board, scope_, config, branch.trace, run_.control, refs, forbidden, goals,
                                reservation_.discs);
      if (run_.speculation != nullptr && on_working_board && out.status != RouteRunStatus::Cancelled) {
        run_.speculation->Searched(
            key ? key->request : RequestOf(config, refs, forbidden, goals), EntryOf(refs), out, laid_routes_,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - search_started).count());
      }
    }
    if (on_working_board && searched_here && !from_partner) {
      result_.searched_here.Add(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - search_started).count(), out.expansions);
    }
    const std::optional<Bounds> box = ChangedBoxOf(out);
    if (changed_ != nullptr && box) changed_->push_back(*box);
    if (out.status == RouteRunStatus::Cancelled) {
      stopped_ = true;
      return false;
    }
    // A search the run's control may have cut short is never remembered; an
    // answer from a helper no longer holds the states it read.
    if (memorable && searched_here && !CancelRequested(run_.control)) {
      memo->Remember(*key, board, config, EntryOf(refs), memo_margin_, out, box, &copper_boxes_);
    }
    if (key && !out.Complete()) {
      const std::optional<Bounds> read = FailureRead(board, config, key->request, refs, box);
      failed_.Remember(std::move(*key), out, box, read, board);
    }
    return true;
  }

  // Where a failed search read, grown as far as copper laid later must stay
  // from it for the failure to hold; none when the search also reads the
  // copper its terminals' groups gain anywhere, or a history the run
  // charges. `changed` is the box of its points and copper.
  [[nodiscard]] std::optional<Bounds> FailureRead(const Board& board, const RoutingConfig& config,
                                                  const SearchRequest& request,
                                                  std::span<const MazeTerminalRef> refs,
                                                  const std::optional<Bounds>& changed) const {
    if (config.join_net_copper || run_config_.join_net_copper || config.refusal_history != nullptr) {
      return std::nullopt;
    }
    Bounds read = SearchReadEntry(board, config, request, EntryOf(refs));
    if (changed) {
      read.Include(Point{changed->min_x, changed->min_y});
      read.Include(Point{changed->max_x, changed->max_y});
    }
    if (!read.valid) return std::nullopt;
    return Grown(read, failure_reach_);
  }

  // A two-terminal search of this net as the searches run ahead take it.
  [[nodiscard]] SearchRequest RequestOf(const RoutingConfig& config, std::span<const MazeTerminalRef> refs,
                                        std::span<const Point> forbidden, std::span<const CopperGoal> goals) const {
    return SearchRequest{net_,
                         config.grid_step,
                         config.maximum_expansions,
                         {refs[0], refs[1]},
                         {forbidden.begin(), forbidden.end()},
                         {goals.begin(), goals.end()},
                         reservation_.discs};
  }

  static bool HasSink(const RoutingTraceContext& trace) { return trace.shared && trace.shared->sink != nullptr; }

  void EmitRescue(const Branch& branch, const char* code, std::optional<std::int64_t> grid_step_nm = std::nullopt) {
    branch.trace.Emit(TraceEvent::BranchResult, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Accepted;
      envelope.reason_code = code;
      envelope.objects.push_back(TraceObjectId{"branch", TraceBranchId(net_, branch.index)});
      if (grid_step_nm) {
        envelope.fields.push_back(TraceCount("grid_step_nm", static_cast<std::uint64_t>(*grid_step_nm)));
      }
    });
  }

  void RouteBranch(std::uint64_t b) {
    if (CancelRequested(run_.control)) {
      stopped_ = true;
      return;
    }
    if (serial_) {
      PublishProgress(run_.control, RoutingStage::Routing, done_, run_.total_branches, kConnectionsAttempted,
                      "net " + std::to_string(net_));
    }
    ++done_;

    std::optional<BranchChoice> choice = ChooseBranch(record_.intent, b, sets_, laid_, run_config_);
    if (!choice) {
      ++record_.routed_branches;
      ++result_.branch_metrics.routed_connections;
      PublishTallyIfSerial();
      return;
    }
    Branch branch;
    branch.index = b;
    branch.first = choice->first;
    branch.second = choice->second;

    branch.trace = net_trace_.ForBranch(b);
    branch.trace.Emit(TraceEvent::BranchSelected, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Selected;
      envelope.objects.push_back(TraceObjectId{"branch", TraceBranchId(net_, b)});
    });

    branch.refs = choice->refs;
    branch.goals = std::move(choice->goals);
    PlanAhead(b);
    // The partner reads the board and its cache until stopped, however the
    // branch ends.
    struct PartnerStop {
      NetTreeRouter& router;
      ~PartnerStop() { router.StopPartner(); }
    } partner_stop{*this};

    partner_branch_ = &branch;
    const bool searched = Search(board_, config_, SearchBase::Net, branch, branch.refs, {}, branch.goals, branch.attempt);
    partner_branch_ = nullptr;
    if (!searched) return;
    result_.branch_metrics.expansions += branch.attempt.expansions;
    result_.branch_metrics.search_box_widenings += branch.attempt.search_box_widenings;

    if (!branch.attempt.Complete()) {
      RetryBranch(branch);
      if (stopped_) return;
    }
    StopPartner();
    if (branch.attempt.Complete()) {
      AcceptBranch(branch);
    } else {
      RecordFailedBranch(branch);
    }
  }

  // The configuration of the k-th finer retry, of grid step `step`.
  [[nodiscard]] RoutingConfig FinerConfig(std::uint64_t k, std::int64_t step) const {
    RoutingConfig finer = config_;
    finer.grid_step = step;
    finer.maximum_expansions = FinerBudget(config_, run_config_);
    if (k < run_.finer_caches.size()) finer.legality_cache = run_.finer_caches[k];
    return finer;
  }

  // Hands the branch's first finer retry to the partner, which begins it
  // beside the first attempt if that runs long; called as this thread
  // begins the first attempt's search. The retry's cache follows the first
  // attempt's and reads it as it prepares: that one is prepared here first,
  // so that the first attempt only reads it while both run.
  void BeginPartner(const Branch& branch) {
    if (run_.partner == nullptr || run_.ahead == nullptr || !serial_ || run_.speculation != nullptr) return;
    if (run_config_.fine_grid_retries == 0 || run_.finer_caches.empty() || config_.legality_cache == nullptr) return;
    // A traced search emits its own events, and one charging a refusal
    // history changes what the searches after it see.
    if (HasSink(branch.trace) || config_.refusal_history != nullptr || CancelRequested(run_.control)) return;
    const std::optional<std::int64_t> step = FinerRetryStep(run_config_, 0);
    if (!step || !config_.legality_cache->Prepare(board_, config_)) return;
    const RoutingConfig finer = FinerConfig(0, *step);
    run_.partner->Begin(board_, scope_, finer, RequestOf(finer, branch.refs, {}, branch.goals));
    partner_cache_ = finer.legality_cache;
  }

  void StopPartner() {
    if (partner_cache_ == nullptr) return;
    run_.partner->Stop();
    partner_cache_ = nullptr;
  }

  // With a retry handed to the partner: its answer to `request` when it
  // holds it and has begun it; else it is stopped if the search is about to
  // use its cache.
  [[nodiscard]] std::optional<MazeRouteResult> PartnerAnswer(const SearchRequest& request,
                                                             const RoutingConfig& config) {
    if (run_.partner->Holds(request)) {
      // A helper's answer costs nothing to take.
      if (!run_.ahead->HoldsAnswer(request)) {
        std::optional<MazeRouteResult> answer = run_.partner->Take(request);
        partner_cache_ = nullptr;
        if (answer) run_.ahead->AnsweredElsewhere(request, answer->Complete());
        return answer;
      }
      StopPartner();
    }
    if (config.legality_cache == partner_cache_) StopPartner();
    return std::nullopt;
  }

  // Tells the searches run ahead what this net is expected to ask for from
  // branch `b` on.
  void PlanAhead(std::uint64_t b) {
    if (run_.ahead == nullptr) return;
    std::vector<PlannedSearch> plan;
    PlanBranches(record_.intent, b, sets_, laid_, config_, run_config_, reservation_.discs, run_.plan_limit, plan);
    run_.ahead->Plan(board_, std::move(plan));
  }

  // The ladder of remedies for a branch whose first attempt failed; each
  // step runs only while the branch is still not routed.
  void RetryBranch(Branch& branch) {
    BranchMetrics& metrics = result_.branch_metrics;
    const auto open = [&] { return !stopped_ && !branch.attempt.Complete(); };

    // Forbid the via sites whose via touched the net's own copper off centre.
    for (std::uint64_t round = 0; round < kSelfContactRounds && open(); ++round) {
      if (!HasIssue(branch.attempt, kOffCentreContact)) break;
      bool appended = false;
      for (const RouteVia& via : branch.attempt.preview.vias) {
        if (std::find(branch.forbidden_via_sites.begin(), branch.forbidden_via_sites.end(), via.position) ==
            branch.forbidden_via_sites.end()) {
          branch.forbidden_via_sites.push_back(via.position);
          appended = true;
        }
      }
      if (!appended) break;
      MazeRouteResult attempt;
      if (!Search(board_, config_, SearchBase::Net, branch, branch.refs, branch.forbidden_via_sites, branch.goals,
                  attempt)) {
        return;
      }
      ++metrics.self_contact_retries;
      metrics.expansions += attempt.expansions;
      if (attempt.Complete()) {
        ++metrics.self_contact_rescues;
        EmitRescue(branch, "ROUTING_SELF_CONTACT_RETRY_FOUND_A_PATH");
      }
      branch.attempt = std::move(attempt);
    }

    // A finer grid.
    for (std::uint64_t k = 0; k < run_config_.fine_grid_retries && open(); ++k) {
      const std::optional<std::int64_t> step = FinerRetryStep(run_config_, k);
      if (!FirstIssueIs(branch.attempt, kNoPath) || !step) break;
      const RoutingConfig finer = FinerConfig(k, *step);
      MazeRouteResult attempt;
      if (!Search(board_, finer, SearchBase::Net, branch, branch.refs, {}, branch.goals, attempt)) return;
      metrics.expansions += attempt.expansions;
      ++metrics.fine_grid_retries;
      if (attempt.Complete()) {
        ++metrics.fine_grid_rescues;
        EmitRescue(branch, "ROUTING_FINER_GRID_FOUND_A_PATH", finer.grid_step);
      }
      branch.attempt = std::move(attempt);
    }

    // Another pair of the net's terminals that are still apart.
    if (open()) {
      for (const auto& [candidate_first, candidate_second] :
           AlternatePartners(record_.intent, sets_, branch.first, branch.second)) {
        const std::array<MazeTerminalRef, 2> refs{RefOf(candidate_first), RefOf(candidate_second)};
        MazeRouteResult attempt;
        if (!Search(board_, run_search_config_, SearchBase::Run, branch, refs, {}, {}, attempt)) return;
        ++metrics.alternate_partner_retries;
        metrics.expansions += attempt.expansions;
        if (attempt.Complete()) {
          ++metrics.alternate_partner_rescues;
          EmitRescue(branch, "ROUTING_ANOTHER_PAD_OF_THE_NET_WAS_REACHABLE");
          branch.attempt = std::move(attempt);
          branch.first = candidate_first;
          branch.second = candidate_second;
          break;
        }
      }
    }

    // A larger expansion budget.
    if (open() && run_config_.retry_multiple > 1 &&
        FirstIssueIs(branch.attempt, kBudgetExhausted)) {
      RoutingConfig larger = config_;
      larger.maximum_expansions = SaturatingProduct(run_config_.maximum_expansions, run_config_.retry_multiple);
      MazeRouteResult attempt;
      if (!Search(board_, larger, SearchBase::Net, branch, branch.refs, {}, branch.goals, attempt)) return;
      ++metrics.budget_retries;
      metrics.expansions += attempt.expansions;
      if (attempt.Complete()) {
        ++metrics.budget_rescues;
        EmitRescue(branch, "ROUTING_A_LARGER_BUDGET_FOUND_A_PATH");
        branch.attempt = std::move(attempt);
      }
    }

    // Across other nets' tracks, as a last resort the caller asked for.
    if (open() && run_config_.commit_with_violations) {
      const Board bare = WithoutOtherNetTraces(board_, net_);
      const std::array<MazeTerminalRef, 2> refs{RefOf(branch.first), RefOf(branch.second)};
      MazeRouteResult attempt;
      if (!Search(bare, run_search_config_, SearchBase::Run, branch, refs, {}, {}, attempt)) return;
      metrics.expansions += attempt.expansions;
      if (attempt.Complete()) {
        EmitRescue(branch, "ROUTING_PLACED_WITH_VIOLATION");
        branch.attempt = std::move(attempt);
        ++metrics.connections_with_violations;
        branch.placed_with_violation = true;
      }
    }
  }

  void AcceptBranch(Branch& branch) {
    MazeRouteResult& attempt = branch.attempt;
    if (policy_.cleanup_45 && !branch.placed_with_violation) {
      const RouteCleanupResult cleanup = CleanupRoutePreview45(board_, scope_, run_config_, attempt.preview);
      branch.trace.Emit(TraceEvent::CleanupResult, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = cleanup.accepted ? TraceDecision::Accepted : TraceDecision::Rejected;
        if (!cleanup.accepted) envelope.reason_code = "CLEANUP_NO_IMPROVEMENT";
        envelope.fields.push_back(TraceCount("shortcuts_evaluated", cleanup.metrics.shortcuts_evaluated));
        envelope.fields.push_back(TraceCount("shortcuts_accepted", cleanup.metrics.shortcuts_accepted));
        envelope.cost.length_delta_nm = SaturatingAdd(cleanup.metrics.output_length_nm, -attempt.route_length_nm);
        envelope.cost.bend_delta =
            static_cast<std::int64_t>(cleanup.metrics.output_segments) -
            static_cast<std::int64_t>(attempt.preview.segments.size());
      });
      AddCleanupMetrics(result_.cleanup_metrics, cleanup.metrics);
      if (cleanup.accepted) {
        attempt.preview = cleanup.preview;
        attempt.route_length_nm = cleanup.metrics.output_length_nm;
      }
    }

    ++record_.routed_branches;
    BranchMetrics& metrics = result_.branch_metrics;
    ++metrics.routed_connections;
    metrics.route_length_nm = SaturatingAdd(metrics.route_length_nm, attempt.route_length_nm);
    metrics.via_count += attempt.via_count;

    branch.trace.Emit(TraceEvent::BranchResult, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Accepted;
      envelope.fields.push_back(TraceCount("segments", attempt.preview.segments.size()));
      envelope.fields.push_back(TraceCount("vias", attempt.preview.vias.size()));
      envelope.cost.length_delta_nm = attempt.route_length_nm;
      envelope.cost.budget_used = attempt.expansions;
      envelope.objects.push_back(TraceObjectId{"branch", TraceBranchId(net_, branch.index)});
    });
    if (branch.trace.Enabled(TraceEvent::PreviewDelta)) {
      RoutePreview added;
      added.segments = attempt.preview.segments;
      added.vias = attempt.preview.vias;
      EmitPreviewDeltas(branch.trace, added, false, "");
    }

    sets_.Unite(branch.first, branch.second);
    if (run_config_.join_net_copper) {
      for (const RouteSegment& segment : attempt.preview.segments) {
        laid_.push_back(LaidCopper{branch.first, segment.start, segment.end, segment.layer});
      }
      for (const RouteVia& via : attempt.preview.vias) {
        laid_.push_back(LaidCopper{branch.first, via.position, via.position, std::nullopt});
      }
    }
    if (run_.ahead != nullptr) run_.ahead->Writing();
    AppendAcceptedRoute(run_config_.stackup, board_, result_.preview, attempt);
    laid_any_ = true;
    failed_.Laid();
    if (run_.ahead != nullptr) run_.ahead->Changed(attempt.preview);
    if (run_.chain != nullptr) run_.chain->Changed(net_, attempt.preview);
    if (run_.speculation != nullptr) laid_routes_.push_back(attempt.preview);
    if (run_.ahead != nullptr || run_.chain != nullptr) {
      net_laid_.segments.insert(net_laid_.segments.end(), attempt.preview.segments.begin(),
                                attempt.preview.segments.end());
      net_laid_.vias.insert(net_laid_.vias.end(), attempt.preview.vias.begin(), attempt.preview.vias.end());
    }
    if (branch.placed_with_violation) violating_branches_.push_back(branch.index);

    PublishCopper(run_.control, attempt.preview.segments, attempt.preview.vias);
    PublishTallyIfSerial();
    branch.trace.Emit(TraceEvent::WorkingBoardUpdated, [&](RoutingTraceEnvelope& envelope) {
      envelope.fields.push_back(TraceCount("working_tracks", board_.tracks.size()));
      envelope.fields.push_back(TraceCount("working_vias", board_.vias.size()));
      envelope.fields.push_back(TraceCount("accepted_segments", result_.preview.segments.size()));
    });
  }

  void RecordFailedBranch(const Branch& branch) {
    const MazeRouteResult& attempt = branch.attempt;
    const std::string code = attempt.issues.empty() ? std::string(kNoPath) : attempt.issues.front().code;
    branch.trace.Emit(TraceEvent::BranchResult, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = code;
      envelope.cost.budget_used = attempt.expansions;
      envelope.objects.push_back(TraceObjectId{"branch", TraceBranchId(net_, branch.index)});
    });
    ++record_.unrouted_branches;
    record_.failed_branches.push_back(
        FailedBranch{branch.index, code, attempt.blocking_nets, attempt.refused});
    failed_pairs_.emplace_back(branch.first, branch.second);
    ++result_.branch_metrics.unrouted_connections;
    for (const RoutingIssue& issue : attempt.issues) {
      RoutingIssue copy = issue;
      copy.detail = BranchText(branch.index, issue.detail);
      record_.issues.push_back(copy);
      result_.issues.push_back(std::move(copy));
    }
    PublishTallyIfSerial();
  }

  [[nodiscard]] std::string BranchText(std::uint64_t branch, const std::string& detail) const {
    std::string text = "net " + std::to_string(net_) + ", branch " + std::to_string(branch);
    if (!detail.empty()) text += ": " + detail;
    return text;
  }

  void EndOfNet() {
    if (run_.ahead != nullptr) run_.ahead->Writing();
    // The end of the net changes copper in place; no search follows.
    copper_boxes_ = {};
    // A turn that laid nothing leaves the board as its reservation found
    // it: every reserved terminal keeps the exits it had then, so none was
    // taken.
    if (run_config_.zugzwang_reservation && laid_any_) {
      RecordTakenExits(board_, run_config_, net_, reservation_.terminals, result_.zugzwangs,
                       serial_ ? run_.exit_geometry : nullptr);
    }
    if (policy_.tidy_copper) {
      UnfoldOverlaps();
      Tidy();
      // The tidy reads only the board's records, so the unfolding's rebuild
      // waits for it: a tidy that changes copper rebuilds anyway.
      if (unfolded_unbuilt_) board_.RebuildDerivedData();
      unfolded_unbuilt_ = false;
    }
    // The tidy may shorten or remove the net's copper, and the driver's
    // rebuild gives it groups: searches run ahead near it no longer hold.
    if (run_.ahead != nullptr) run_.ahead->Changed(net_laid_);
    if (run_.chain != nullptr) run_.chain->Changed(net_, net_laid_);
    if (!stopped_) CountFailedBranchesTheCopperJoins();

    const Board& input = run_.input_board != nullptr ? *run_.input_board : board_;
    RoutePreview preview = PreviewForNet(result_.preview, net_);
    RouteValidationReport report =
        run_.input_board != nullptr && run_.input_geometry != nullptr
            ? ValidateRoutePreview(input, scope_, run_config_, preview, *run_.input_geometry)
            : ValidateRoutePreview(input, scope_, run_config_, preview);
    // A branch laid across other nets' tracks crosses copper the input board
    // does not have, so a clean validation against it proves nothing: such a
    // net is never reported connected. Nor is a net whose routing stopped
    // before its last branch, whatever its copper so far.
    if (!stopped_ && record_.unrouted_branches == 0 && report.Valid() && violating_branches_.empty()) {
      record_.connected = true;
      record_.outcome = NetOutcome::Routed;
      ++result_.routed_nets;
    } else {
      record_.connected = false;
      record_.outcome = NetOutcome::Unrouted;
      ++result_.unrouted_nets;
      for (const std::uint64_t branch : violating_branches_) {
        RoutingIssue issue{"ROUTING_PLACED_WITH_VIOLATION",
                           BranchText(branch, "laid across other nets' tracks")};
        record_.issues.push_back(issue);
        result_.issues.push_back(std::move(issue));
      }
      for (const RoutingIssue& finding : report.findings) {
        record_.issues.push_back(finding);
        result_.issues.push_back(finding);
      }
    }
    if (serial_ && run_.last_judgement != nullptr && run_.input_board != nullptr) {
      *run_.last_judgement = NetJudgement{scope_, std::move(preview), std::move(report)};
    }

    if (serial_) {
      PublishTallyIfSerial();
      const NetActivityState state = stopped_             ? NetActivityState::Waiting
                                     : record_.connected ? NetActivityState::Routed
                                                         : NetActivityState::Failed;
      PublishNetActivity(run_.control, net_, state, Clamp32(record_.intent.branches.size()),
                         Clamp32(record_.routed_branches), Clamp32(record_.unrouted_branches));
    }
  }

  // The copper laid for one branch can join further terminals of the net
  // (a route across one of its pads, or across the net's own copper), which
  // the branch tally does not see. At the end of the net the connections
  // left are counted from the copper itself, the terminals' groups less one,
  // and the failed branches beyond that count as routed after all: the first
  // ones whose terminals the copper, or a failed branch before them, already
  // accounts for.
  void CountFailedBranchesTheCopperJoins() {
    if (failed_pairs_.empty()) return;
    const std::vector<TreeTerminal>& terminals = record_.intent.terminals;
    TerminalSets joined(terminals.size());
    for (std::size_t t = 0; t < terminals.size(); ++t) joined.Unite(t, sets_.Find(t));
    std::map<std::uint64_t, std::size_t> terminal_of_group;
    for (const PadCopperGroups& pad : PadGroupsOfNet(run_config_.stackup, board_, RoutePreview{}, net_)) {
      for (std::size_t t = 0; t < terminals.size(); ++t) {
        if (terminals[t].footprint_index != pad.footprint || terminals[t].pad_index != pad.pad) continue;
        for (const std::uint64_t group : pad.groups) {
          const auto [found, fresh] = terminal_of_group.try_emplace(group, t);
          if (!fresh) joined.Unite(t, found->second);
        }
      }
    }
    std::uint64_t groups = 0;
    for (std::size_t t = 0; t < terminals.size(); ++t) {
      if (joined.Find(t) == t) ++groups;
    }
    const std::uint64_t left = groups == 0 ? 0 : groups - 1;
    // The failures of this call are the last entries of the record's list.
    const std::size_t first = record_.failed_branches.size() - failed_pairs_.size();
    if (left >= record_.unrouted_branches) {
      failed_pairs_.clear();
      return;
    }
    std::uint64_t surplus = std::min<std::uint64_t>(record_.unrouted_branches - left, failed_pairs_.size());
    const std::uint64_t joined_after_all = surplus;
    std::vector<FailedBranch> kept(record_.failed_branches.begin(),
                                   record_.failed_branches.begin() + static_cast<std::ptrdiff_t>(first));
    for (std::size_t i = 0; i < failed_pairs_.size(); ++i) {
      const auto [a, b] = failed_pairs_[i];
      if (surplus > 0 && joined.Find(a) == joined.Find(b)) {
        --surplus;
        continue;
      }
      joined.Unite(a, b);
      kept.push_back(std::move(record_.failed_branches[first + i]));
    }
    record_.failed_branches = std::move(kept);
    failed_pairs_.clear();
    record_.unrouted_branches -= joined_after_all;
    record_.routed_branches += joined_after_all;
    result_.branch_metrics.unrouted_connections -= joined_after_all;
    result_.branch_metrics.routed_connections += joined_after_all;
    PublishTallyIfSerial();
  }

  // Before the tidy, so that it judges copper laid end to end: a branch
  // that ran along the net's copper to a via would otherwise leave a piece
  // inside another that KiCad may take for a dangling track.
  void UnfoldOverlaps() {
    const UnfoldedOverlaps unfolded = UnfoldNetOverlaps(result_.preview, board_, net_, run_.fixed, run_config_.stackup);
    if (unfolded.removed.segments.empty()) return;
    unfolded_unbuilt_ = true;
    rebuilt_at_end_ = true;
    if (net_trace_.Enabled(TraceEvent::PreviewDelta)) {
      EmitPreviewDeltas(net_trace_, unfolded.removed, true, "TIDY_IDLE_COPPER");
      EmitPreviewDeltas(net_trace_, unfolded.added, false, "");
    }
  }

  void Tidy() {
    const CopperTidyResult tidy = TidyCopper(board_, {net_}, run_.fixed, run_config_.poured_nets);
    if (tidy.tracks_removed == 0 && tidy.arcs_removed == 0 && tidy.vias_removed == 0 && tidy.trimmed.empty()) return;
    // TidyCopper rebuilt the board after its change.
    unfolded_unbuilt_ = false;
    rebuilt_at_end_ = true;
    const bool deltas = net_trace_.Enabled(TraceEvent::PreviewDelta);
    RoutePreview before;
    if (deltas) before = PreviewForNet(result_.preview, net_);
    FollowTrimmedTracks(result_.preview, tidy.trimmed, run_config_.stackup);
    RoutePreview trimmed;
    if (deltas) trimmed = PreviewForNet(result_.preview, net_);
    DropTidiedCopper(result_.preview, board_, net_, run_.fixed, run_config_.stackup);
    if (deltas) {
      // A shortened segment is the old one removed and the short one added;
      // shortening keeps every segment in its place.
      RoutePreview was;
      RoutePreview now;
      for (std::size_t i = 0; i < before.segments.size(); ++i) {
        if (before.segments[i] == trimmed.segments[i]) continue;
        was.segments.push_back(before.segments[i]);
        now.segments.push_back(trimmed.segments[i]);
      }
      EmitPreviewDeltas(net_trace_, was, true, "TIDY_IDLE_COPPER");
      EmitPreviewDeltas(net_trace_, now, false, "");
      EmitPreviewDeltas(net_trace_, RemovedCopper(trimmed, PreviewForNet(result_.preview, net_)), true,
                        "TIDY_IDLE_COPPER");
    }
    result_.tidied_tracks += tidy.tracks_removed;
    result_.tidied_vias += tidy.vias_removed;
  }

  Board& board_;
  MazeTreeRouteResult& result_;
  NetTreeRouteRecord& record_;
  std::uint64_t index_;
  const RoutingConfig& config_;
  std::uint64_t& done_;
  bool serial_;
  std::vector<Bounds>* changed_;
  const NetTreeRunContext& run_;
  const RoutingConfig& run_config_;
  RoutingConfig run_search_config_;
  const TreeRoutingPolicy& policy_;
  std::int32_t net_;
  RoutingScope scope_;
  RoutingTraceContext net_trace_;
  TerminalSets sets_;
  std::vector<LaidCopper> laid_;
  ExitReservation reservation_;
  PadExitMemo* exit_memo_ = nullptr;  // for the reservation at the turn's start (NetTurn)
  std::vector<std::uint64_t> violating_branches_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> failed_pairs_;  // by failed branch of this call
  RoutePreview net_laid_;  // every branch this call laid, while searches run ahead or are logged
  LegalityCache* partner_cache_ = nullptr;  // the partner's, while it holds a retry of the branch in hand
  const Branch* partner_branch_ = nullptr;  // during the branch's first attempt, before the partner is handed its retry
  std::vector<RoutePreview> laid_routes_;  // routed ahead: the branches laid, in order
  FailedSearches failed_;  // on the working board, or on it before copper laid far from where they read
  std::int64_t failure_reach_ = 0;  // how far from where a failure read copper must stay for it to hold
  // The working board's copper boxes for the memo: while branches are
  // routed the board's copper only grows at the end of its lists.
  CopperBoxes copper_boxes_;
  std::int64_t memo_margin_ = 0;  // the interaction margin the memo reads with
  bool stopped_ = false;
  // The unfolding changed the board and no rebuild followed yet.
  bool unfolded_unbuilt_ = false;
  // The end of the net rebuilt the board after its last change.
  bool rebuilt_at_end_ = false;
  bool laid_any_ = false;  // AcceptBranch laid a branch on the board
};

}  // namespace

std::optional<std::int64_t> FinerRetryStep(const RoutingConfig& run_config, std::uint64_t k) {
  const std::int64_t step = HalvedStep(run_config.grid_step, k + 1);
  if (StepBelow(step, run_config.minimum_grid_step)) return std::nullopt;
  return step;
}

void PlanNetSearches(const Board& board, const NetTreeRouteRecord& record, std::uint64_t index,
                     const RoutingConfig& config, const RoutingConfig& run_config, const NetTreeRunContext& run,
                     std::size_t limit, std::vector<PlannedSearch>& plan, PadExitMemo* exit_memo) {
  const NetTreeIntent& intent = record.intent;
  if (record.outcome == NetOutcome::NotRoutedBecausePoured || intent.terminals.size() < 2) return;
  // The reserved exits are worked out on the board as the net's turn finds
  // it. Planned on the board as it stands, they are those of the turn where
  // no copper laid before it comes near them.
  std::vector<SkeletonDisc> discs;
  if (run_config.zugzwang_reservation) {
    discs = ReserveInRun(board, run_config, intent, index, run, run.exit_geometry, exit_memo).discs;
  }
  TerminalSets sets(intent.terminals.size());
  JoinTerminalsSharingCopper(board, intent, sets);
  PlanBranches(intent, 0, std::move(sets), {}, config, run_config, discs, limit, plan);
}

bool RouteNetTree(Board& board, MazeTreeRouteResult& result, NetTreeRouteRecord& record, std::uint64_t index,
                  const RoutingConfig& config, std::uint64_t& done, bool serial, std::vector<Bounds>* changed,
                  const NetTreeRunContext& run, NetTurn* turn) {
  LAPWATCH_SCOPE();
  NetTreeRouter router(board, result, record, index, config, done, serial, changed, run, turn);
  const bool stopped = router.Route();
  if (turn != nullptr) turn->changed_copper = router.ChangedCopper();
  const bool current = turn != nullptr && turn->derived_current && !router.ChangedCopper();
  if (run.speculation == nullptr && !router.RebuiltAtEnd() && !current) {
    if (run.ahead != nullptr) run.ahead->Writing();
    board.RebuildDerivedData();
  }
  return stopped;
}

}  // namespace router::routing
