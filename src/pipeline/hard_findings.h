#pragma once

// The yardstick the later stages of a combined route share when they judge a
// changed board: its hard findings (every validation finding of the board's
// own copper except an open connection) counted per code, whether a change
// added any, which nets' copper it touched and which nets it broke apart.
//
// The later stages lay copper of any angle (the hand-off's realised paths,
// the shove's pushed tracks) and are judged by `JudgingConfig` of the grid
// configuration: the grid stage's rules under the any-angle policy. The
// angle policy steers the routers; under the orthogonal policy a diagonal
// track draws only "ROUTING_NON_ORTHOGONAL_SEGMENT" and its clashes are never
// checked, so judging by it would both refuse sound copper and miss real
// collisions.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "routing/model/board_evaluation.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/validate/routing_validator.h"

namespace router::pipeline {

// Counts by code, in byte order; a code without findings is absent.
using HardFindingCountMap = routing::FindingCounts;

// The configuration the later stages judge copper by: `grid` with the
// any-angle policy.
[[nodiscard]] routing::RoutingConfig JudgingConfig(const routing::RoutingConfig& grid);

// The board without its tracks, track arcs and vias, derived data rebuilt.
[[nodiscard]] Board BareBoard(const Board& board);

// The board's copper as a preview: tracks and arcs on layers the stackup
// knows (others are left out), every via through the stackup from its first
// to its last layer.
[[nodiscard]] routing::RoutePreview BoardCopperPreview(const Board& board, const routing::RoutingStackup& stackup);

// The scope of every net numbered 1 or more, named or not, ascending; for a
// board without one, the scope of an empty request, which is not valid.
[[nodiscard]] routing::RoutingScope ScopeOfAllNets(const Board& board);

// The validator's findings of the board's copper on the bare board, in its
// order, without "ROUTING_TERMINALS_DISCONNECTED".
[[nodiscard]] std::vector<routing::RoutingIssue> HardFindingIssues(const Board& board,
                                                                   const routing::RoutingConfig& config,
                                                                   const routing::ValidationFocus& focus);

[[nodiscard]] HardFindingCountMap HardFindingCounts(const Board& board, const routing::RoutingConfig& config);
[[nodiscard]] HardFindingCountMap FocusedHardFindingCounts(const Board& board, const routing::RoutingConfig& config,
                                                           const routing::ValidationFocus& focus);

// "CODE before -> after" for every code whose count rose, in code order,
// joined by ", "; empty when none rose.
[[nodiscard]] std::string HardFindingsAdded(const HardFindingCountMap& earlier, const HardFindingCountMap& later);
[[nodiscard]] std::string HardFindingsAdded(const HardFindingCountMap& earlier, const Board& later,
                                            const routing::RoutingConfig& config);

// Empty when `later` adds no hard finding to `earlier`. With scoped
// validation only the nets whose copper changed are validated on both
// boards; with its check on, the whole-board judgement is made too and
// `checks` and `disagreements` count how often the two differ in verdict.
[[nodiscard]] std::string FindingsWorse(const Board& earlier, const HardFindingCountMap& earlier_counts,
                                        const Board& later, const routing::RoutingConfig& config,
                                        const CombinedRoutingOptions& options, std::uint64_t& checks,
                                        std::uint64_t& disagreements);

// Why a candidate board may not replace the board a later stage works on.
enum class CandidateFault : std::uint8_t {
  None = 0,
  JoinsNoMore,        // it leaves as many connections open, or more
  OpensAConnection,   // some net has more open connections than before
  PartsAJoin,         // some net's pads that were joined are held apart
  AddsFindings,       // some hard finding's code occurs more often
  OffSessionGrid,     // its copper does not hold on the session grid
};

struct CandidateVerdict {
  CandidateFault fault = CandidateFault::None;
  // OpensAConnection: "net N goes from A to B unresolved connection(s)" for
  // the lowest such net; PartsAJoin: "net N"; AddsFindings: the rising
  // codes as HardFindingsAdded gives them; otherwise empty.
  std::string detail;
  [[nodiscard]] bool Kept() const { return fault == CandidateFault::None; }
};

// Counts a scoped check of the judgement against the whole-board one.
struct ScopedValidationTally {
  std::uint64_t checks = 0;
  std::uint64_t disagreements = 0;
};

// The one judge of the stages after the grid stage: `later` may replace
// `earlier` only when it opens no connection of any net, leaves fewer
// connections open, parts no net's joined pads, adds no hard finding of any
// code under `JudgingConfig(grid)` (scoped to the nets whose copper changed
// when the options ask for it) and holds on the session grid of `grid`;
// the checks run in that order and the first that fails is the verdict.
// A stage that only tidies the route (fewer vias, say) asks for
// `CandidateGain::NoneLost`: the board must leave no more connections open
// instead of fewer, and every other check stands.
// `earlier_counts` are `earlier`'s hard findings under the judging
// configuration; `BaselineCounts` gives them, and with scoped validation
// they are read only when the scoped judgement is checked. Both boards'
// derived data must be current.
enum class CandidateGain : std::uint8_t { MoreJoined, NoneLost };
[[nodiscard]] CandidateVerdict JudgeCandidate(const Board& earlier, const HardFindingCountMap& earlier_counts,
                                              const Board& later, const routing::RoutingConfig& grid,
                                              const CombinedRoutingOptions& options, ScopedValidationTally& tally,
                                              CandidateGain gain = CandidateGain::MoreJoined);

// The counts JudgeCandidate reads of `board`: its hard findings under
// `JudgingConfig(grid)`, or nothing when the options' scoped validation
// never reads them.
[[nodiscard]] HardFindingCountMap BaselineCounts(const Board& board, const routing::RoutingConfig& grid,
                                                 const CombinedRoutingOptions& options);

// Nets (0 included) whose copper differs as a multiset of items; via layer
// spans and net names take no part. Ascending, each once.
[[nodiscard]] std::vector<std::int32_t> NetsWithDifferentCopper(const Board& a, const Board& b);

using routing::NetsThatLostAJoin;

}  // namespace router::pipeline
