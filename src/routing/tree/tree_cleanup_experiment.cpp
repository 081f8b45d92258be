/*
 * Routes a whole board several times over with different net orders, leading nets, seeds and
 * budgets, then repeats the best attempt's recipe and weighs that baseline against a version with
 * 45-degree cleanup. The first attempts run one after another, each led by the nets the one before
 * failed on; the rest are shared out to worker threads. Results are judged on the calling thread
 * in order of attempt index, so the order in which workers finish does not decide between equal
 * scores. What the early attempts charge to the refusal history is stored too, so that the final
 * run can rebuild the history its model attempt searched with.
 */
#include "routing/tree/tree_cleanup_experiment.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread_placement.h"
#include "routing/grid/refusal_history.h"
#include "routing/trace/preview_deltas.h"
#include "routing/tree/route_cleanup.h"
#include "routing/tree/via_minimisation.h"

namespace router::routing {

// The reference points into this comparison and is good only as long as the comparison lives.
const MazeTreeRouteResult& TreeCleanupComparison::Selected() const {
  return accepted ? cleaned_candidate : baseline;
}

// The candidate must gain somewhere and lose nowhere that is tested. At 900 nm and 5 vias against
// 1000 nm and 4 vias it is improved yet refused for the extra via; at equal length and vias, 40
// segments against 50 is gain enough. Fewer vias count as a gain even where the route grows
// longer.
TreeCleanupVerdict JudgeTreeCleanup(const MazeTreeRouteResult& baseline, const MazeTreeRouteResult& candidate) {
  const BranchMetrics& b = baseline.branch_metrics;
  const BranchMetrics& c = candidate.branch_metrics;
  const auto b_length = static_cast<std::uint64_t>(b.route_length_nm);
  const auto c_length = static_cast<std::uint64_t>(c.route_length_nm);
  TreeCleanupVerdict verdict;
  // Completion is compared for equality, so a candidate that routes more connections than the
  // baseline is turned down just as one that routes fewer.
  verdict.same_completion =
      candidate.routed_nets == baseline.routed_nets && c.routed_connections == b.routed_connections;
  verdict.no_via_regression = c.via_count <= b.via_count;
  // Smoothing that trades clean copper for shorter copper is no gain.
  verdict.no_more_findings = candidate.validation.findings.size() <= baseline.validation.findings.size();
  verdict.improved = c_length < b_length || c.via_count < b.via_count ||
                     (c_length == b_length && candidate.preview.segments.size() < baseline.preview.segments.size());
  verdict.accepted =
      verdict.improved && verdict.same_completion && verdict.no_via_regression && verdict.no_more_findings;
  return verdict;
}

namespace {

constexpr std::uint64_t kMaxAttempts = 32;
constexpr std::uint64_t kMaxWorkers = 8;

// The test divides instead of multiplying, so it cannot overflow itself, and a zero factor is
// sorted out before the division. A product too large becomes the largest value; wrapped round, a
// raised budget could turn into a tiny one.
std::uint64_t SaturatingTimes(std::uint64_t value, std::uint64_t factor) {
  if (factor != 0 && value > std::numeric_limits<std::uint64_t>::max() / factor) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return value * factor;
}

// The budget growth of the attempt with this index: later attempts may search
// further, since the cheap ones already failed.
std::uint64_t BudgetMultiplier(std::uint64_t attempt_index) {
  // Attempts 0, 1 and 2 get 1, 2 and 4 times the budget, and every later one 8 times: a base of
  // 1000 expansions grows to 8000 and stays there.
  if (attempt_index >= 3) return 8;
  return std::uint64_t{1} << attempt_index;
}

// The SplitMix64 generator. The caller keeps `state`, which moves on with each call, so one seed
// yields the same sequence on every platform.
std::uint64_t SplitMix64Next(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// A Fisher-Yates shuffle from the back: with four ids, i runs 3, 2, 1 and each is swapped with a
// position from 0 to i. Lists of one or none come back unchanged. The same ids and seed give the
// same order, which makes an attempt repeatable.
std::vector<std::int32_t> Shuffled(std::vector<std::int32_t> ids, std::uint64_t seed) {
  std::uint64_t state = seed;
  for (std::size_t i = ids.size(); i-- > 1;) {
    const std::uint64_t z = SplitMix64Next(state);
    std::swap(ids[i], ids[static_cast<std::size_t>(z % (i + 1))]);
  }
  return ids;
}

// The attempts and the final passes both build their policy here, so a replay differs from its
// attempt only where the caller changes a field afterwards. A setting added for one of them alone
// would break that match.
TreeRoutingPolicy AttemptPolicy(TreeNetOrder order, std::vector<std::int32_t> leading, std::uint32_t gamma) {
  TreeRoutingPolicy policy;
  policy.net_order = order;
  policy.cleanup_45 = false;
  policy.leading_net_ids = std::move(leading);
  policy.tree_gamma = gamma;
  policy.tidy_copper = true;
  return policy;
}

// Filled by the one worker that claims it and read by the calling thread only after `done` is seen
// set; no lock guards the other fields. The atomic makes a slot immovable, so slots are held by
// pointer.
struct AttemptSlot {
  std::vector<std::int32_t> leading;
  std::uint64_t seed = 0;
  TreeNetOrder order = TreeNetOrder::AscendingId;
  MazeTreeRouteResult result;
  std::exception_ptr failure;
  std::atomic<bool> done{false};
};

// Keeps the best attempt so far in the caller's TreeAttemptSearch. It has no lock: both the
// sequential loop and the parallel supervisor call it from the calling thread, never from a
// worker.
class Searcher {
 public:
  Searcher(TreeAttemptSearch& out, RoutingControl* control) : out_(out), control_(control) {}

  // Returns whether the attempt routed every connection.
  bool Judge(std::uint64_t index, const MazeTreeRouteResult& result, const std::vector<std::int32_t>& leading,
             std::uint64_t seed, TreeNetOrder order, std::uint64_t multiplier) {
    // A cancelled attempt is not scored and adds nothing to the per-pass lists. The one with the
    // most routed connections is kept aside, for use when no attempt was scored at all.
    if (result.status == RouteRunStatus::Cancelled) {
      if (!out_.cancelled_fallback || result.branch_metrics.routed_connections >
                                          out_.cancelled_fallback->branch_metrics.routed_connections) {
        out_.cancelled_fallback = result;
      }
      return false;
    }
    const RouteScore score = ScoreRoute(result);
    out_.unrouted_per_pass.push_back(score.unrouted_connections);
    out_.order_per_pass.push_back(order);
    bool improvement = false;
    // A tie is no gain, so of equally good attempts the one with the lowest index stays the best.
    if (best_score_ && !score.BetterThan(*best_score_)) {
      ++without_gain_;
    } else {
      improvement = true;
      best_score_ = score;
      out_.best_leading_net_ids = leading;
      out_.best_order = order;
      out_.best_seed = seed;
      out_.best_pass = index;
      out_.best_budget_multiplier = multiplier;
      // The sequential loop charges an attempt's refusals only after judging it, so this size is
      // the number of charges made before the attempt ran. An attempt at index 2 records 2 when
      // the search keeps its own history, and 0 is recorded when it keeps none.
      out_.best_charged = out_.refused_store.size();
      out_.best_result = result;
      without_gain_ = 0;
    }
    PublishAttempt(control_,
                   RoutingProgress::Attempt{index + 1, score.unrouted_connections, score.vias,
                                            static_cast<std::uint64_t>(std::max<std::int64_t>(score.length_nm, 0)),
                                            improvement},
                   without_gain_, result.preview);
    return score.unrouted_connections == 0;
  }

  [[nodiscard]] const std::optional<RouteScore>& BestScore() const { return best_score_; }

 private:
  TreeAttemptSearch& out_;
  RoutingControl* control_;
  std::optional<RouteScore> best_score_;
  std::uint64_t without_gain_ = 0;
};

// Stops and joins the workers however the supervisor leaves.
class WorkerGroup {
 public:
  explicit WorkerGroup(std::atomic<bool>& stop) : stop_(stop) {}
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  // The flag is raised before the join; otherwise the workers would go on claiming attempts until
  // none were left. The join itself is needed because the threads use locals of the supervisor,
  // and destroying a joinable std::thread ends the program.
  ~WorkerGroup() {
    stop_.store(true);
    JoinAll();
  }
  void Add(std::thread thread) { threads_.push_back(std::move(thread)); }
  // May be called twice: threads already joined are passed over, so the destructor adds nothing
  // after an explicit join.
  void JoinAll() {
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

 private:
  std::atomic<bool>& stop_;
  std::vector<std::thread> threads_;
};

// Runs attempts `done` to `cap` - 1. Workers claim slots from a shared counter and finish in any
// order, while the calling thread judges strictly by index. `done` must be below `cap`, since the
// difference is unsigned.
void RunParallelAttempts(const RoutingConfig& config, const RoutingConfig& search_config, RoutingControl* control,
                         std::uint64_t cap, std::uint64_t done, TreeNetOrder net_order, std::uint32_t gamma,
                         std::uint64_t attempt_workers, const std::vector<std::int32_t>& last_failed,
                         const TreeAttemptRouter& route, Searcher& searcher) {
  const std::uint64_t remaining = cap - done;
  std::uint64_t workers = 1;
  if (remaining > 1) {
    const std::uint64_t asked = CapHelperThreads(attempt_workers == 0 ? HelperThreads() : attempt_workers);
    // With 7 attempts left and 16 threads granted, 7 workers start; with 20 left, 8 do. At least
    // one worker starts even if no helper is granted, as the calling thread routes nothing itself.
    workers = std::max<std::uint64_t>(1, std::min({remaining, kMaxWorkers, asked}));
  }

  // The first slots each try a net order the sequential attempts did not use, with no leading
  // nets. Slots beyond those return to `net_order` and lead with the last failed nets, shuffled by
  // the slot's own seed.
  std::vector<TreeNetOrder> alternatives;
  for (const TreeNetOrder order : {TreeNetOrder::BoundingBoxRules, TreeNetOrder::ShortestFirst,
                                   TreeNetOrder::MostTerminalsFirst, TreeNetOrder::FewestTerminalsFirst,
                                   TreeNetOrder::AscendingId}) {
    if (order != net_order) alternatives.push_back(order);
  }
  std::vector<std::unique_ptr<AttemptSlot>> slots;
  slots.reserve(remaining);
  for (std::uint64_t j = 0; j < remaining; ++j) {
    auto slot = std::make_unique<AttemptSlot>();
    // The seed follows from the attempt's index and not from the worker that picks it up, so the
    // recipes are the same however many workers run.
    slot->seed = config.seed + done + j;
    if (j < alternatives.size()) {
      slot->order = alternatives[j];
    } else {
      slot->order = net_order;
      slot->leading = Shuffled(last_failed, slot->seed);
    }
    slots.push_back(std::move(slot));
  }

  PublishPhase(control, "attempts " + std::to_string(done + 1) + " to " + std::to_string(cap) + " of " +
                            std::to_string(cap) + ", " + std::to_string(workers) + " at a time");
  ResetPublishedCopper(control);

  // Each worker routes under a control of its own, which the caller's control does not reach: a
  // cancel has to be passed on by the supervisor below. They are declared before the worker group
  // so that they outlive its threads.
  std::vector<std::unique_ptr<RoutingControl>> controls;
  for (std::uint64_t w = 0; w < workers; ++w) controls.push_back(std::make_unique<RoutingControl>());
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint64_t> active{workers};
  std::atomic<bool> stop{false};

  auto work = [&](RoutingControl* own) {
    for (;;) {
      if (stop.load() || CancelRequested(control)) break;
      // The counter hands each index to one worker only. It may run past `remaining`, once for
      // each worker that finds nothing left, which the next test catches.
      const std::uint64_t a = next.fetch_add(1);
      if (a >= remaining) break;
      AttemptSlot& slot = *slots[a];
      try {
        RoutingConfig attempt_config = search_config;
        attempt_config.seed = slot.seed;
        attempt_config.maximum_expansions =
            SaturatingTimes(search_config.maximum_expansions, BudgetMultiplier(done + a));
        slot.result = route(attempt_config, AttemptPolicy(slot.order, slot.leading, gamma), own);
      } catch (...) {
        // Handed to the calling thread, which rethrows it after the join.
        slot.failure = std::current_exception();
        stop.store(true);
      }
      // Set after a failure too, or the supervisor would take the slot for unfinished. The release
      // pairs with the acquire loads, which makes the result or the exception visible to the
      // calling thread.
      slot.done.store(true, std::memory_order_release);
    }
    active.fetch_sub(1);
  };

  std::uint64_t r = 0;
  bool failed = false;
  {
    WorkerGroup group(stop);
    for (std::uint64_t w = 0; w < workers; ++w) {
      group.Add(std::thread(Placed([&work, own = controls[w].get()] { work(own); })));
    }
    bool cancel_passed = false;
    while (r < remaining) {
      AttemptSlot& slot = *slots[r];
      // Only the lowest unjudged slot is looked at: if slot 5 is done before slot 4, it waits its
      // turn. The 20 ms sleep below is reached only while that slot is unfinished, so a run of
      // finished ones is judged without a pause.
      if (slot.done.load(std::memory_order_acquire)) {
        if (slot.failure) {
          failed = true;
          break;
        }
        searcher.Judge(done + r, slot.result, slot.leading, slot.seed, slot.order, BudgetMultiplier(done + r));
        ++r;
        continue;
      }
      // Workers check the caller's control only between attempts, so the cancel is handed to the
      // attempts already running, once. The loop then goes on collecting what they return.
      if (CancelRequested(control) && !cancel_passed) {
        for (const auto& own : controls) own->Cancel();
        cancel_passed = true;
      }
      if (active.load() == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (failed) {
      // The attempts still running are cancelled so that the join below need not wait for their
      // full budgets.
      for (const auto& own : controls) own->Cancel();
    }
    // Without a failure the loop ends only when every slot is judged or no worker is active, so
    // clearing the flag here lets no further attempt begin.
    stop.store(failed);
    group.JoinAll();
  }
  // A worker may finish its slot and leave between the loop's look at `done` and its look at
  // `active`; such slots are picked up here, after the join. It stops at the first unfinished slot
  // to keep the order by index. A loop left on a failure has `r` still at the failed slot, whose
  // exception is rethrown here.
  for (; r < remaining; ++r) {
    AttemptSlot& slot = *slots[r];
    if (!slot.done.load(std::memory_order_acquire)) break;
    if (slot.failure) std::rethrow_exception(slot.failure);
    searcher.Judge(done + r, slot.result, slot.leading, slot.seed, slot.order, BudgetMultiplier(done + r));
  }
  // A failure in a slot past the first unfinished one still reaches the caller.
  for (const auto& slot : slots) {
    if (slot->done.load(std::memory_order_acquire) && slot->failure) std::rethrow_exception(slot->failure);
  }
}

}  // namespace

// Below two passes `route` is never called and the outcome carries no best result, only the order
// asked for. With 10 passes, three attempts run in sequence and up to seven in parallel; with 2 or
// 3, all run in sequence. More than 32 passes are cut to 32.
TreeAttemptSearch SearchTreeAttempts(const RoutingConfig& config, RoutingControl* control, std::uint64_t passes,
                                     TreeNetOrder net_order, std::uint32_t prim_dijkstra_gamma,
                                     std::uint64_t attempt_workers, const TreeAttemptRouter& route) {
  TreeAttemptSearch out;
  out.best_order = net_order;
  if (passes < 2) return out;
  const std::uint64_t cap = std::min(passes, kMaxAttempts);
  const std::uint64_t last_sequential = passes == 2 ? 1 : 2;

  RoutingConfig search_config = config;
  std::unique_ptr<RefusalHistory> own_history;
  // A history is made only when a cost is set and the caller brought none; a caller's own is
  // passed through and not charged here. The workers share this one, and this loop charges it only
  // between sequential attempts, before any worker starts.
  if (config.refusal_history_cost != 0 && config.refusal_history == nullptr) {
    own_history = std::make_unique<RefusalHistory>(config.refusal_history_cost);
    search_config.refusal_history = own_history.get();
  }

  Searcher searcher(out, control);
  std::vector<std::int32_t> leading;
  std::vector<std::int32_t> last_failed;
  bool parallel = false;
  std::uint64_t k = 0;
  for (;; ++k) {
    if (CancelRequested(control)) break;
    std::string phase = "attempt " + std::to_string(k + 1) + " of " + std::to_string(cap);
    if (const auto& best = searcher.BestScore()) {
      phase += ", best so far " + std::to_string(best->unrouted_connections) + " unrouted, " +
               std::to_string(best->vias) + " vias";
    }
    PublishPhase(control, std::move(phase));
    ResetPublishedCopper(control);

    RoutingConfig attempt_config = search_config;
    attempt_config.maximum_expansions = SaturatingTimes(search_config.maximum_expansions, BudgetMultiplier(k));
    const MazeTreeRouteResult result =
        route(attempt_config, AttemptPolicy(net_order, leading, prim_dijkstra_gamma), control);
    // An attempt with nothing unrouted ends the search at once, and the parallel attempts are
    // skipped as well.
    if (searcher.Judge(k, result, leading, search_config.seed, net_order, BudgetMultiplier(k))) break;

    std::vector<std::int32_t> failed;
    for (const NetTreeRouteRecord& record : result.nets) {
      if (record.outcome == NetOutcome::Unrouted) failed.push_back(record.intent.net_id);
    }
    // Sorted so that the comparison with `leading` below depends on which nets failed and not on
    // their place in the result.
    std::sort(failed.begin(), failed.end());
    // The attempt was not judged complete, yet no net is marked Unrouted, so there is nothing to
    // lead the next attempt with. `parallel` stays false and the search ends.
    if (failed.empty()) break;
    last_failed = failed;

    if (own_history) {
      // One entry is stored for each attempt charged, in order, so that the first few can be
      // charged again later. The span looks into the vector, so the charge must come before the
      // move.
      std::vector<RefusedCell> refused = RefusedFrontier(result, 0);
      own_history->Charge(std::span<const RefusedCell>(refused));
      out.refused_store.push_back(std::move(refused));
    }
    // Sequential attempts end at their limit, or earlier when the nets put first are the very ones
    // that failed again. The first attempt cannot match: its leading list is empty and `failed` is
    // not.
    if (k == last_sequential || failed == leading) {
      parallel = true;
      break;
    }
    leading = std::move(failed);
  }

  const std::uint64_t done = k + 1;
  if (parallel && !CancelRequested(control) && done < cap) {
    RunParallelAttempts(config, search_config, control, cap, done, net_order, prim_dijkstra_gamma, attempt_workers,
                        last_failed, route, searcher);
  }
  return out;
}

namespace {

// Holds references to the locals of CompareTree45Cleanup, so it must not outlive that call, and
// both passes share one recipe.
struct FinalPasses {
  const Board& board;
  const RoutingConfig& config;
  const RoutingTraceContext& trace;
  RoutingControl* control;
  TreeNetOrder order;
  const std::vector<std::int32_t>& leading;
  std::uint32_t gamma;
  // 2 with the 45-degree cleanup as a pass of its own; 1 where the finished
  // board is smoothed instead.
  std::uint64_t count;

  MazeTreeRouteResult Run(std::uint64_t index, const std::string& strategy, bool cleanup) const {
    PublishPhase(control, count == 1 ? "the " + strategy + " pass"
                                     : "pass " + std::to_string(index + 1) + " of " + std::to_string(count) + " (" +
                                           strategy + ")");
    const RoutingTraceContext context = trace.ForCandidate(index);
    if (context.Enabled(TraceEvent::OrderCandidateStarted)) {
      context.Emit(TraceEvent::OrderCandidateStarted, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Generated;
        envelope.fields.push_back(TraceText("strategy", strategy));
        envelope.fields.push_back(TraceFlag("cleanup_45", cleanup));
      });
    }
    TreeRoutingPolicy policy = AttemptPolicy(order, leading, gamma);
    // The cleanup flag is all that sets the second pass apart from the first in its policy.
    policy.cleanup_45 = cleanup;
    MazeTreeRouteResult result = RouteAllNetTrees(board, config, policy, context, control);
    if (context.Enabled(TraceEvent::OrderCandidateResult)) {
      context.Emit(TraceEvent::OrderCandidateResult, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Generated;
        envelope.cost.length_delta_nm = result.branch_metrics.route_length_nm;
        envelope.fields.push_back(TraceText("strategy", strategy));
        envelope.fields.push_back(TraceText("status", std::string(RouteRunStatusName(result.status))));
        envelope.fields.push_back(TraceCount("routed_nets", result.routed_nets));
        envelope.fields.push_back(TraceCount("segments", result.preview.segments.size()));
        envelope.fields.push_back(TraceCount("vias", result.preview.vias.size()));
      });
    }
    return result;
  }
};

}  // namespace

// Searches for a recipe when two or more passes are asked, replays it as the baseline, makes the
// cleaned candidate and judges the two. A return on cancel sets both results to the same route and
// leaves `accepted` false, so Selected still has something to give.
TreeCleanupComparison CompareTree45Cleanup(const Board& board, const RoutingConfig& config,
                                           const RoutingTraceContext& trace, RoutingControl* control,
                                           std::uint64_t passes, TreeNetOrder net_order,
                                           std::uint32_t prim_dijkstra_gamma, bool final_45_pass,
                                           bool minimise_vias, std::uint64_t attempt_workers) {
  const auto start = std::chrono::steady_clock::now();
  TreeCleanupComparison comparison;
  RoutingConfig final_config = config;
  std::vector<std::int32_t> leading;
  TreeNetOrder order = net_order;

  TreeAttemptSearch search;
  if (passes >= 2) {
    const TreeAttemptRouter route = [&board](const RoutingConfig& attempt_config, const TreeRoutingPolicy& policy,
                                             RoutingControl* attempt_control) {
      return RouteAllNetTrees(board, attempt_config, policy, RoutingTraceContext{}, attempt_control);
    };
    search = SearchTreeAttempts(config, control, passes, net_order, prim_dijkstra_gamma, attempt_workers, route);
    comparison.unrouted_per_pass = search.unrouted_per_pass;
    comparison.order_per_pass = search.order_per_pass;
    // Counts scored attempts only; those cancelled are left out.
    comparison.passes = search.unrouted_per_pass.size();
    comparison.best_pass = search.best_pass;
    comparison.best_seed = search.best_seed;
    // Without a scored attempt the caller's order, seed and budget stand and no net leads.
    if (search.best_result) {
      leading = search.best_leading_net_ids;
      order = search.best_order;
      final_config.seed = search.best_seed;
      // The replay must search as far as the attempt it repeats did, or it
      // can fall short of the result that made the attempt best.
      final_config.maximum_expansions =
          SaturatingTimes(config.maximum_expansions, search.best_budget_multiplier);
    }
  }

  std::unique_ptr<RefusalHistory> final_history;
  if (config.refusal_history_cost != 0 && config.refusal_history == nullptr) {
    final_history = std::make_unique<RefusalHistory>(config.refusal_history_cost);
    // The history left by the search may hold charges made after the best attempt, so a fresh one
    // is charged with just those before it: for a best attempt at index 2, the entries 0 and 1.
    const std::uint64_t charged = search.best_result ? search.best_charged : 0;
    for (std::uint64_t i = 0; i < charged && i < search.refused_store.size(); ++i) {
      final_history->Charge(std::span<const RefusedCell>(search.refused_store[i]));
    }
    final_config.refusal_history = final_history.get();
  }

  // Stamps the runtime and moves the comparison out, so nothing may read `comparison` after it is
  // called.
  auto finish = [&]() -> TreeCleanupComparison {
    comparison.runtime = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    return std::move(comparison);
  };

  // Cancelled during the search: what was found is returned without a replay, a scored attempt
  // before a cancelled one. With neither at hand the code goes on to the baseline pass.
  if (CancelRequested(control) && (search.best_result || search.cancelled_fallback)) {
    comparison.baseline = search.best_result ? *search.best_result : *search.cancelled_fallback;
    comparison.cleaned_candidate = comparison.baseline;
    comparison.accepted = false;
    return finish();
  }

  const FinalPasses final_passes{board,   final_config,        trace, control,
                                 order,   leading,             prim_dijkstra_gamma,
                                 final_45_pass ? 1U : 2U};
  comparison.baseline = final_passes.Run(0, "orthogonal", false);

  if (CancelRequested(control)) {
    // A replay cut short may have routed less than the attempt it repeats, so the attempt's result
    // is put back if it has more connections.
    if (search.best_result && search.best_result->branch_metrics.routed_connections >
                                  comparison.baseline.branch_metrics.routed_connections) {
      comparison.baseline = *search.best_result;
    }
    comparison.cleaned_candidate = comparison.baseline;
    comparison.accepted = false;
    return finish();
  }
  // The replay repeats the best attempt's recipe; should it still score worse,
  // the attempt's own result stands.
  if (search.best_result && ScoreRoute(*search.best_result).BetterThan(ScoreRoute(comparison.baseline))) {
    comparison.baseline = *search.best_result;
  }

  if (final_45_pass) {
    // Works on a copy, so the baseline stays whole for the verdict. Vias go first, because
    // smoothing has to start from the copper that is left. If both steps decline, the copy keeps
    // the baseline's copper and counts, and the verdict finds no improvement.
    MazeTreeRouteResult candidate = comparison.baseline;
    if (minimise_vias) {
      PublishPhase(control, "reassigning layers to remove vias");
      ViaMinimisationResult vias =
          MinimiseVias(board, comparison.baseline.scope, final_config, candidate.preview);
      comparison.vias_before = vias.vias_before;
      comparison.vias_after = vias.vias_after;
      comparison.via_refusal = vias.refusal;
      if (vias.applied) {
        candidate.preview = std::move(vias.preview);
        // The verdict reads via counts from the metrics and not from the preview, so the count
        // must follow the new copper, and the findings with it.
        candidate.branch_metrics.via_count = candidate.preview.vias.size();
        candidate.validation.findings = std::move(vias.issues);
      }
    }
    PublishPhase(control, "smoothing the finished board");
    FinalSmoothingResult smoothing =
        SmoothFinishedRoute45(board, comparison.baseline.scope, final_config, candidate.preview, nullptr);
    if (smoothing.accepted) {
      candidate.preview = std::move(smoothing.preview);
      candidate.branch_metrics.route_length_nm = smoothing.metrics.output_length_nm;
      candidate.validation.findings = std::move(smoothing.validation.findings);
    }
    // Recorded even when the smoothing was refused, together with the reason.
    candidate.cleanup_metrics = smoothing.metrics;
    comparison.smoothing_refusal = smoothing.refusal;
    comparison.cleaned_candidate = std::move(candidate);
    EmitPreviewCheckpoint(trace.ForCandidate(1), comparison.cleaned_candidate.preview, "candidate");
  } else {
    // Here the candidate is the whole board routed once more with cleanup on, not a reworked
    // baseline.
    comparison.cleaned_candidate = final_passes.Run(1, "45_cleanup", true);
  }

  const TreeCleanupVerdict verdict = JudgeTreeCleanup(comparison.baseline, comparison.cleaned_candidate);
  comparison.accepted = verdict.accepted;
  if (trace.Enabled(TraceEvent::OrderSelected)) {
    trace.Emit(TraceEvent::OrderSelected, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Selected;
      // Candidate minus baseline, so a shorter candidate gives a negative value: 900 against 1000
      // is -100. It is reported whichever of the two is selected.
      envelope.cost.length_delta_nm = comparison.cleaned_candidate.branch_metrics.route_length_nm -
                                      comparison.baseline.branch_metrics.route_length_nm;
      envelope.fields.push_back(TraceText("strategy", verdict.accepted ? "45_cleanup" : "orthogonal"));
      envelope.fields.push_back(TraceFlag("candidate_complete", comparison.cleaned_candidate.Complete()));
      envelope.fields.push_back(TraceFlag("same_completion", verdict.same_completion));
      envelope.fields.push_back(TraceFlag("no_via_regression", verdict.no_via_regression));
      envelope.fields.push_back(TraceFlag("improved", verdict.improved));
      envelope.fields.push_back(TraceFlag("no_more_findings", verdict.no_more_findings));
    });
  }
  // Must come before the return, which moves the comparison that Selected refers to.
  EmitPreviewCheckpoint(trace, comparison.Selected().preview, "selected");
  return finish();
}

}  // namespace router::routing
