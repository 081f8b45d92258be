#pragma once

// The branches of one net's tree before they are searched (net_tree_route.cpp
// routes them): which terminals copper has joined, the branch each search
// joins, the searches a failing net asks for ahead, and the small counts
// and limits the router shares with them. net_tree_branches.cpp holds them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/tree_policy.h"
#include "routing/tree/maze_tree_internal.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/route_cleanup.h"
#include "routing/tree/search_ahead.h"

namespace router::routing::net_tree {

inline constexpr std::int64_t kReservationReachNm = 10000000;

inline constexpr std::uint64_t kSelfContactRounds = 8;

inline constexpr std::size_t kAlternatePartners = 4;

inline constexpr const char* kNoPath = "ROUTING_NO_PATH";

inline constexpr const char* kBudgetExhausted = "ROUTING_EXPANSION_BUDGET_EXHAUSTED";

inline constexpr const char* kOffCentreContact = "ROUTING_VIA_OFF_CENTRE_CONTACT";

// Which terminals copper has joined so far.
class TerminalSets {
 public:
  explicit TerminalSets(std::size_t count) : parent_(count) {
    for (std::size_t i = 0; i < count; ++i) parent_[i] = i;
  }

  std::size_t Find(std::size_t node) {
    while (parent_[node] != node) {
      parent_[node] = parent_[parent_[node]];
      node = parent_[node];
    }
    return node;
  }

  void Unite(std::size_t a, std::size_t b) {
    const std::size_t root_b = Find(b);
    const std::size_t root_a = Find(a);
    parent_[root_a] = root_b;
  }

 private:
  std::vector<std::size_t> parent_;
};

// A piece of copper this call laid, tagged with the branch's first terminal.
struct LaidCopper {
  std::uint64_t terminal = 0;
  Point from;
  Point to;
  std::optional<RoutingLayer> layer;
};

std::uint64_t ManhattanDistance(Point a, Point b);

std::uint32_t Clamp32(std::uint64_t value);

bool FirstIssueIs(const MazeRouteResult& attempt, const char* code);

bool HasIssue(const MazeRouteResult& attempt, const char* code);

void AddCleanupMetrics(RouteCleanupMetrics& total, const RouteCleanupMetrics& more);

// The grid step halved `halvings` times, rounded down.
std::int64_t HalvedStep(std::int64_t step, std::uint64_t halvings);

bool StepBelow(std::int64_t step, std::uint64_t minimum);

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b);

// How far around its terminals a search reads: the rings of terminal access
// it steps through, and the reservation reach when exits of other pads are
// reserved.
std::int64_t TerminalReach(const RoutingConfig& config);

// The box an entry leaves for the driver's clash test: the terminals grown by
// the search's reach around them.
std::optional<Bounds> EntryBox(const NetTreeIntent& intent, const RoutingConfig& config);

const TreeRoutingPolicy& DefaultPolicy();

const std::vector<NetTreeRouteRecord>& NoRecords();

const std::vector<ProtectedPad>& NoPads();

// The nearest pair of terminals still apart, lowest indexes on a tie.
std::optional<std::pair<std::uint64_t, std::uint64_t>> NearestSeparatePair(const NetTreeIntent& intent,
                                                                           TerminalSets& sets);

// The copper the net laid so far in the terminal's group, as goals a search
// may end on; none unless the run joins a net's own copper.
std::vector<CopperGoal> GoalsOf(std::uint64_t terminal, TerminalSets& sets, const std::vector<LaidCopper>& laid,
                                const RoutingConfig& run_config);

MazeTerminalRef RefOf(const NetTreeIntent& intent, std::uint64_t terminal);

// Which two terminals a branch joins and what its first search ends on.
struct BranchChoice {
  std::uint64_t first = 0;   // f
  std::uint64_t second = 0;  // t
  std::array<MazeTerminalRef, 2> refs{};
  std::vector<CopperGoal> goals;
};

// The branch's own terminals while they are apart, else the nearest pair
// still apart; none when every terminal is joined. The search starts from the
// terminal whose group has no copper yet when the other's has.
std::optional<BranchChoice> ChooseBranch(const NetTreeIntent& intent, std::uint64_t b, TerminalSets& sets,
                                         const std::vector<LaidCopper>& laid, const RoutingConfig& run_config);

// Other pairs of the net's terminals still apart, nearest first, for a
// branch between `first` and `second` that found no path.
std::vector<std::pair<std::uint64_t, std::uint64_t>> AlternatePartners(const NetTreeIntent& intent,
                                                                       TerminalSets& sets, std::uint64_t first,
                                                                       std::uint64_t second);

std::uint64_t FinerBudget(const RoutingConfig& config, const RoutingConfig& run_config);

// The searches routing the net from branch `from` on asks for while every
// branch fails, in the order it asks for them (first attempt, finer grids,
// other pads of the net; the rescues that depend on what a failed attempt
// laid are not foreseen), at most `limit` of them. A failed branch changes
// neither the terminal groups nor the copper, so the next branch is chosen as
// the routing would choose it then. `config` is the net configuration the
// first attempts use.
void PlanBranches(const NetTreeIntent& intent, std::uint64_t from, TerminalSets sets,
                  const std::vector<LaidCopper>& laid, const RoutingConfig& config, const RoutingConfig& run_config,
                  const std::vector<SkeletonDisc>& discs, std::size_t limit, std::vector<PlannedSearch>& plan);

// Unites the terminals whose pads the board already joins by copper.
void JoinTerminalsSharingCopper(const Board& board, const NetTreeIntent& intent, TerminalSets& sets);

}  // namespace router::routing::net_tree
