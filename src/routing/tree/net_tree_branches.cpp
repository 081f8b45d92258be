/*
 * Turns the state of a half-built net tree into the searches to ask for next.
 * JoinTerminalsSharingCopper seeds the terminal sets from the board, ChooseBranch reads them to
 * pick two terminals still apart, and GoalsOf reads them again to find laid copper a search may
 * end on. PlanBranches strings these choices, the finer grids and the alternate pairs into one
 * list, assuming that every search fails. Nothing here records a success: the caller has to unite
 * the sets and extend the laid copper before it chooses another branch. The small helpers at the
 * top mostly keep steps, budgets and distances within their integer types.
 */
#include "routing/tree/net_tree_branches.h"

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
#include "routing/tree/route_cleanup.h"
#include "routing/tree/search_ahead.h"
#include "routing/tree/search_chain.h"
#include "routing/tree/search_memo.h"
#include "routing/validate/copper_tidy.h"
#include "routing/validate/routing_validator.h"
#include "routing/validate/net_connectivity.h"
#include "scrivel/lapwatch.h"

namespace router::routing::net_tree {

// Each axis is subtracted as unsigned, larger minus smaller, because the gap between two int64
// values can exceed int64: from the lowest to the highest it is 2^64 - 1, which still fits.
std::uint64_t ManhattanDistance(Point a, Point b) {
  const auto span = [](std::int64_t p, std::int64_t q) {
    return p >= q ? static_cast<std::uint64_t>(p) - static_cast<std::uint64_t>(q)
                  : static_cast<std::uint64_t>(q) - static_cast<std::uint64_t>(p);
  };
  return span(a.x, b.x) + span(a.y, b.y);
}

// Limits instead of truncating: 2^32 comes back as 4294967295, where a bare cast would give 0.
std::uint32_t Clamp32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// Only the leading issue counts here; HasIssue finds the code at any position. An attempt without
// issues gives false in both.
bool FirstIssueIs(const MazeRouteResult& attempt, const char* code) {
  return !attempt.issues.empty() && attempt.issues.front().code == code;
}

bool HasIssue(const MazeRouteResult& attempt, const char* code) {
  return std::any_of(attempt.issues.begin(), attempt.issues.end(),
                     [&](const RoutingIssue& issue) { return issue.code == code; });
}

void AddCleanupMetrics(RouteCleanupMetrics& total, const RouteCleanupMetrics& more) {
  total.input_segments += more.input_segments;
  total.output_segments += more.output_segments;
  total.input_length_nm = SaturatingAdd(total.input_length_nm, more.input_length_nm);
  total.output_length_nm = SaturatingAdd(total.output_length_nm, more.output_length_nm);
  total.shortcuts_evaluated += more.shortcuts_evaluated;
  total.shortcuts_accepted += more.shortcuts_accepted;
  total.runtime += more.runtime;
}

// Shifting a 64-bit value by 64 or more is undefined, so large counts return early with the value
// that repeated halving settles on: 0, or -1 for a negative step. Rounding is toward minus
// infinity, so 25 halved twice is 6 and -5 halved once is -3.
std::int64_t HalvedStep(std::int64_t step, std::uint64_t halvings) {
  if (halvings >= 63) return step < 0 ? -1 : 0;
  return step >> halvings;
}

// The sign is tested before the cast, since -1 as unsigned would be the largest value and pass any
// minimum. A negative step is therefore below even a minimum of 0, while a step of 0 is not.
bool StepBelow(std::int64_t step, std::uint64_t minimum) {
  return step < 0 || static_cast<std::uint64_t>(step) < minimum;
}

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
  const UInt128 product = UInt128{a} * b;
  return product > std::numeric_limits<std::uint64_t>::max() ? std::numeric_limits<std::uint64_t>::max()
                                                             : static_cast<std::uint64_t>(product);
}

// With 3 rings and a step of 100000 the reach is (3 + 2) * 100000 = 500000, or 10500000 with the
// reservation. Capping the rings at 2^40 keeps the cast and the 128-bit product in range, and a
// negative reach is negated in 128 bits because the lowest int64 has no positive counterpart.
std::int64_t TerminalReach(const RoutingConfig& config) {
  const std::uint64_t rings = std::min<std::uint64_t>(config.terminal_access_rings, std::uint64_t{1} << 40);
  std::int64_t grow = ClampToInt64(Int128{static_cast<std::int64_t>(rings) + 2} * config.grid_step);
  if (grow < 0) grow = ClampToInt64(-Int128{grow});
  if (config.zugzwang_reservation) grow = SaturatingAdd(grow, kReservationReachNm);
  return grow;
}

std::optional<Bounds> EntryBox(const NetTreeIntent& intent, const RoutingConfig& config) {
  const std::int64_t grow = TerminalReach(config);
  Bounds box;
  for (const TreeTerminal& terminal : intent.terminals) box.Include(terminal.position, grow);
  if (!box.valid) return std::nullopt;
  return box;
}

// The function-local static is built once and lives until the program ends, so callers may hold
// the reference where a temporary would dangle. NoRecords and NoPads work the same way.
const TreeRoutingPolicy& DefaultPolicy() {
  static const TreeRoutingPolicy policy;
  return policy;
}

const std::vector<NetTreeRouteRecord>& NoRecords() {
  static const std::vector<NetTreeRouteRecord> records;
  return records;
}

const std::vector<ProtectedPad>& NoPads() {
  static const std::vector<ProtectedPad> pads;
  return pads;
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> NearestSeparatePair(const NetTreeIntent& intent,
                                                                           TerminalSets& sets) {
  const std::vector<TreeTerminal>& terminals = intent.terminals;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> best;
  std::uint64_t best_distance = 0;
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    for (std::size_t j = i + 1; j < terminals.size(); ++j) {
      if (sets.Find(i) == sets.Find(j)) continue;
      const std::uint64_t distance = ManhattanDistance(terminals[i].position, terminals[j].position);
      // An empty `best` marks the start, not a distance of 0, which two pads at one position
      // really have. The strict comparison keeps the pair met first on a tie.
      if (!best || distance < best_distance) {
        best = std::make_pair(i, j);
        best_distance = distance;
      }
    }
  }
  return best;
}

std::vector<CopperGoal> GoalsOf(std::uint64_t terminal, TerminalSets& sets, const std::vector<LaidCopper>& laid,
                                const RoutingConfig& run_config) {
  std::vector<CopperGoal> goals;
  if (!run_config.join_net_copper) return goals;
  const std::size_t root = sets.Find(terminal);
  for (const LaidCopper& piece : laid) {
    // A piece carries the terminal it was laid for, not a group, and its root is looked up now.
    // Copper laid before two groups were united thus counts for the merged group.
    if (sets.Find(piece.terminal) == root) goals.push_back(CopperGoal{piece.from, piece.to, piece.layer});
  }
  return goals;
}

MazeTerminalRef RefOf(const NetTreeIntent& intent, std::uint64_t terminal) {
  const TreeTerminal& pad = intent.terminals[terminal];
  return MazeTerminalRef{pad.footprint_index, pad.pad_index};
}

std::optional<BranchChoice> ChooseBranch(const NetTreeIntent& intent, std::uint64_t b, TerminalSets& sets,
                                         const std::vector<LaidCopper>& laid, const RoutingConfig& run_config) {
  const TreeBranch& tree_branch = intent.branches[b];
  const std::uint64_t terminal_count = intent.terminals.size();
  BranchChoice choice;
  choice.first = tree_branch.first_terminal;
  choice.second = tree_branch.second_terminal;
  // A branch naming no terminal of the intent counts as joined: there is
  // nothing it could route.
  const bool named = choice.first < terminal_count && choice.second < terminal_count;
  // `named` is tested first so that Find never indexes past the sets.
  if (!named || sets.Find(choice.first) == sets.Find(choice.second)) {
    const auto pair = NearestSeparatePair(intent, sets);
    if (!pair) return std::nullopt;
    choice.first = pair->first;
    choice.second = pair->second;
  }
  choice.refs = {RefOf(intent, choice.first), RefOf(intent, choice.second)};
  choice.goals = GoalsOf(choice.second, sets, laid, run_config);
  if (choice.goals.empty()) {
    std::vector<CopperGoal> first_goals = GoalsOf(choice.first, sets, laid, run_config);
    if (!first_goals.empty()) {
      choice.goals = std::move(first_goals);
      // Only `refs` is swapped, so the search starts at the bare terminal and ends on the other
      // group's copper. `first` and `second` keep their order, and refs[0] may then belong to
      // `second`.
      std::swap(choice.refs[0], choice.refs[1]);
    }
  }
  return choice;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> AlternatePartners(const NetTreeIntent& intent,
                                                                       TerminalSets& sets, std::uint64_t first,
                                                                       std::uint64_t second) {
  struct Candidate {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    std::uint64_t distance = 0;
  };
  const std::vector<TreeTerminal>& terminals = intent.terminals;
  std::vector<Candidate> candidates;
  for (std::uint64_t i = 0; i < terminals.size(); ++i) {
    for (std::uint64_t j = i + 1; j < terminals.size(); ++j) {
      if (sets.Find(i) == sets.Find(j)) continue;
      // The pair that just failed is left out whichever way round it was given.
      if ((i == first && j == second) || (i == second && j == first)) continue;
      candidates.push_back(Candidate{i, j, ManhattanDistance(terminals[i].position, terminals[j].position)});
    }
  }
  // Distinct pairs make the key total, so the few nearest come out the same
  // as from a full sort; a large net has tens of thousands of pairs.
  const std::size_t kept = std::min(candidates.size(), kAlternatePartners);
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(kept), candidates.end(),
                    [](const Candidate& a, const Candidate& b) {
                      if (a.distance != b.distance) return a.distance < b.distance;
                      // Ties go to the higher indexes, the reverse of NearestSeparatePair: with
                      // (0,3) and (1,2) equally far apart, (1,2) comes first.
                      if (a.first != b.first) return a.first > b.first;
                      return a.second > b.second;
                    });
  candidates.resize(kept);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  pairs.reserve(candidates.size());
  for (const Candidate& candidate : candidates) pairs.emplace_back(candidate.first, candidate.second);
  return pairs;
}

// A retry limit of 0 means no separate limit. Otherwise the smaller one wins: with a maximum of
// 1000000, a retry limit of 200000 gives 200000 and one of 5000000 gives 1000000.
std::uint64_t FinerBudget(const RoutingConfig& config, const RoutingConfig& run_config) {
  if (run_config.fine_grid_retry_expansions == 0) return config.maximum_expansions;
  return std::min(config.maximum_expansions, run_config.fine_grid_retry_expansions);
}

// `sets` is taken by value because Find rewrites parents even when it only looks up, and the
// caller's sets stay untouched. `limit` bounds the whole of `plan`, including entries it held on
// entry. The links between searches are indexes into `plan`, so entries must not be reordered or
// removed afterwards.
void PlanBranches(const NetTreeIntent& intent, std::uint64_t from, TerminalSets sets,
                  const std::vector<LaidCopper>& laid, const RoutingConfig& config, const RoutingConfig& run_config,
                  const std::vector<SkeletonDisc>& discs, std::size_t limit, std::vector<PlannedSearch>& plan) {
  const std::int64_t reach = TerminalReach(run_config);
  const auto add = [&](std::int64_t step, std::uint64_t budget, std::uint64_t a, std::uint64_t b,
                       std::array<MazeTerminalRef, 2> refs, std::vector<CopperGoal> goals,
                       std::vector<std::size_t> unless_found,
                       std::optional<PlannedSearch::After> only_after = std::nullopt) {
    PlannedSearch planned;
    planned.request = SearchRequest{intent.net_id, step, budget, refs, {}, std::move(goals), discs};
    planned.entry.Include(intent.terminals[a].position, reach);
    planned.entry.Include(intent.terminals[b].position, reach);
    planned.unless_found = std::move(unless_found);
    planned.only_after = std::move(only_after);
    plan.push_back(std::move(planned));
    return plan.size() - 1;
  };
  for (std::uint64_t b = from; b < intent.branches.size() && plan.size() < limit; ++b) {
    const std::optional<BranchChoice> choice = ChooseBranch(intent, b, sets, laid, run_config);
    // No choice means no two terminals are apart, which does not depend on `b`, so later branches
    // would find nothing either.
    if (!choice) break;
    std::vector<std::size_t> before{
        add(config.grid_step, config.maximum_expansions, choice->first, choice->second, choice->refs,
            choice->goals, {})};
    for (std::uint64_t k = 0; k < run_config.fine_grid_retries && plan.size() < limit; ++k) {
      const std::optional<std::int64_t> step = FinerRetryStep(run_config, k);
      if (!step) break;
      // The first finer retry begins beside the branch's first attempt, and
      // mostly answers first; each later one is asked only after the one
      // before it found no path (RetryBranch), so it waits for that answer.
      std::optional<PlannedSearch::After> only_after;
      if (k > 0) only_after = PlannedSearch::After{before.back(), kNoPath};
      // `before` is copied into the entry before the new index is pushed. Starting from an empty
      // plan, the first attempt is 0, retry 1 lists {0}, and retry 2 lists {0, 1} and waits on 1.
      before.push_back(add(*step, FinerBudget(config, run_config), choice->first, choice->second, choice->refs,
                           choice->goals, before, std::move(only_after)));
    }
    for (const auto& [a, c] : AlternatePartners(intent, sets, choice->first, choice->second)) {
      if (plan.size() >= limit) break;
      // Alternates go from pad to pad without copper goals, on the run's own step and budget. Each
      // lists the branch's first attempt and finer retries, but not the alternates before it.
      add(run_config.grid_step, run_config.maximum_expansions, a, c, {RefOf(intent, a), RefOf(intent, c)}, {},
          before);
    }
  }
}

void JoinTerminalsSharingCopper(const Board& board, const NetTreeIntent& intent, TerminalSets& sets) {
  const std::vector<TreeTerminal>& terminals = intent.terminals;
  std::vector<std::optional<std::uint64_t>> groups(terminals.size());
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    const auto found = board.pad_components.find({terminals[i].footprint_index, terminals[i].pad_index});
    // A pad the board does not list, or lists without a component, stays without a group. Were
    // kNoComponent kept as a group, all unconnected pads would be united and their branches taken
    // for joined.
    if (found != board.pad_components.end() && found->second != Board::kNoComponent) groups[i] = found->second;
  }
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    if (!groups[i]) continue;
    for (std::size_t j = i + 1; j < terminals.size(); ++j) {
      // Groups {5, none, 5, 7} unite terminals 0 and 2 and leave 1 and 3 on their own.
      if (groups[j] && *groups[j] == *groups[i]) sets.Unite(i, j);
    }
  }
}

}  // namespace router::routing::net_tree
