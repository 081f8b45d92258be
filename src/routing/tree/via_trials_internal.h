#pragma once

// The parts of the via reduction's re-route trials that its files share
// (via_trials.cpp, via_trial_ladder.cpp, via_trials_ahead.cpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/legality_cache.h"
#include "routing/model/routing_model.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/via_trial_copper.h"
#include "routing/tree/via_trials.h"

namespace router::routing {

// A via the minimisation keeps for another net's track may go when the two
// nets are routed again, the via net first at a raised via price: it may
// then find a path on one layer, and the other net goes round it. The
// trials are bounded in search work, the expansions their searches spend,
// in proportion to the grid stage's on a large board: the step costs a
// bounded share of the route, and the outcome does not depend on time.
// The nets ripped with it pay the raised price too: at the grid stage's
// they would cross its new path with a via as often as not, where a dearer
// via sends them to change layer at a through-hole pad or another way round.
inline constexpr std::uint64_t kViaPriceMultiple = 4;
// Within this distance of a via, a pad of the via's net on every layer may
// take the via's layer change.
inline constexpr std::int64_t kThroughPadReach = 10'000'000;
inline constexpr std::uint64_t kSearchBudgetShare = 8;
// However small the board, the trials of one pass may spend this many grid
// searches' budgets, which a few dozen trials of a small board need:
// pic_programmer's trials find their last kept via within 12; 16 gave the
// same copies of the demo boards in twice pic's stage seconds, and 8 left
// pic's routes with more vias.
inline constexpr std::uint64_t kMinimumTrialSearches = 12;
// The grid stage's expansions over this is what the trials of one pass may
// spend on a board whose grid stage searched more.
inline constexpr std::uint64_t kGridWorkShare = 2;

// The last pass's price for the via net alone: at kViaPriceMultiple a way
// round on one layer longer than four via costs loses to the via, and on a
// board of through-hole pads the way round is often that long. The nets
// ripped with it keep kViaPriceMultiple, as they only make way.
inline constexpr std::uint64_t kLastPassViaPriceMultiple = 64;
// The part of a large board's last-pass budget its trials may spend with
// nothing kept (ViaTrialUnrewardedWork).
inline constexpr std::uint64_t kLastPassUnrewardedShare = 16;

// The geometries one thread's trials keep: a trial's board differs from the
// last one's in its copper alone, so each run's input geometry and the
// minimisation's take the new copper instead of a build of the whole board.
// A geometry serves one configuration: the trees' runs search at one of
// two via prices, which the geometry's via cost boxes read, and the
// minimisation judges with the judging configuration.
struct TrialGeometries {
  KeptGeometry ripped;     // runs at kViaPriceMultiple
  KeptGeometry last_pass;  // runs at kLastPassViaPriceMultiple
  KeptGeometry minimised;

  KeptGeometry* At(std::uint64_t multiple) {
    return multiple == kLastPassViaPriceMultiple ? &last_pass : &ripped;
  }
};

// ripped with it: their whole copper, or with `met_copper_only` only what
// the via net's new copper meets (CopperMeeting), put back after the via
// net's search and routed again from what is left: a net of many pads, a
// ground net above all, routed again whole lays more vias than the trial
// removes.
struct TrialKind {
  std::uint64_t via_net_price_multiple = kViaPriceMultiple;
  bool met_copper_only = false;
  bool operator==(const TrialKind&) const = default;
};

// Why a trial's board was not kept.
enum class TrialRefusal : std::uint8_t { Lost, NoFewer, Refused };

// A trial that was not kept: what it ripped, why it failed and what its
// searches spent. A trial around a via rips the copper that needs it, the
// same for every via that copper passes: `around` is that copper, so that
// a trial round another via of the same run is known for the one it is.
struct RefusedTrial {
  std::vector<std::int32_t> nets;
  std::optional<ViaChain> around;
  TrialKind kind;
  TrialRefusal why = TrialRefusal::Lost;
  std::uint64_t expansions = 0;
};

// The via net's search of a trial: its copper, what it spent and the
// connections it left open. A trial that rips the other nets' copper only
// where the via net's new copper meets it rips them whole for the via
// net's search, which is then the search of the trial of the same nets
// that rips them whole, on the same board.
struct ViaNetSearch {
  std::vector<std::int32_t> nets;
  std::optional<ViaChain> around;
  RoutePreview preview;
  std::uint64_t expansions = 0;
  std::uint64_t unrouted = 0;
};


using Clock = std::chrono::steady_clock;

inline double SecondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The tally with the memory of the trials refused on the copper they read.
struct ReRouteTally : ViaTrialTally {
  TurnClock* clock = nullptr;  // none unless the turns are timed
  std::uint64_t spent_at_last_kept = 0;
  // The trials refused on `refused_on`, the routed copper as the trials
  // read it. A trial is a function of that copper and what it rips, so the
  // same trial on the same copper ends the same way: the next round's
  // trials after the last one kept would otherwise search again for
  // nothing. A repeat spends what the trial spent, so that the budget and
  // every later trial run as if it had searched.
  RoutePreview refused_on;
  std::vector<RefusedTrial> refused_trials;
  // The via net's searches of the trials on `refused_on` that rip other
  // nets whole, for the trials after them that search the same.
  std::vector<ViaNetSearch> via_net_searches;
};

// via of that net it rips around (none for a whole net), and how; and
// where in the pass it stands, the via net's place in the pass's list and
// the via's in that net's.
struct PlannedTrial {
  std::vector<std::int32_t> nets;
  std::optional<RouteVia> around;
  TrialKind kind;
  std::size_t net_index = 0;
  std::size_t via_index = 0;
};

// What a trial rips of the routed copper: the via net's copper around the
// via, the copper left standing and the vias the ripped copper had.
struct TrialStart {
  std::optional<ViaChain> ripped_around;
  RoutePreview rest;
  std::uint64_t before = 0;
};

// How a trial's searches and judge ended, reckoned on its own copies of
// the board; the tally and the route's board take it when the trial's turn
// comes. A kept trial's board and routed copper come with it.
struct TrialOutcome {
  bool kept = false;
  TrialRefusal why = TrialRefusal::Lost;
  std::uint64_t expansions = 0;
  // Whether the run was stopped when the trial was refused: a stopped
  // run's searches end early, so its refusals are not remembered.
  bool stopped = false;
  // The via net's search, where a later trial of the same nets may take it.
  std::optional<ViaNetSearch> search;
  std::uint64_t validation_checks = 0;
  std::uint64_t validation_disagreements = 0;
  std::uint64_t vias_removed = 0;
  Board board;
  RoutePreview routed;
};

// A trial's start and, where it was searched ahead of its turn, its
// outcome.
struct AheadTrial {
  TrialStart start;
  std::optional<TrialOutcome> outcome;
  double search_s = 0;     // the outcome's search and judge
  double search_cpu_s = 0;
  bool on_helper = false;  // the outcome came from a helper
};

TrialStart StartTrial(const RoutePreview& routed, const PlannedTrial& trial, std::optional<ViaChain> ripped_around);
TrialStart StartTrial(const Board& working, const RoutePreview& routed, const PlannedTrial& trial);

// Rips the routed copper of the trial's nets and routes them again one at
// a time in that order (via_trials.cpp says how); reads the route and
// `searches` and writes nothing they hold, so that trials may run side by
// side; its searches stop, and it reads the run as stopped, with `control`.
TrialOutcome SearchTrial(const ViaTrialRoute& route, RoutingControl* control, const RoutePreview& routed,
                         const PlannedTrial& trial, TrialStart start, const std::vector<ViaNetSearch>& searches,
                         LegalityCache* cache, TrialGeometries* geometries);

// Whether the tally lets another trial run (via_trials.cpp).
bool TrialWorkLeft(ReRouteTally& tally);

// The tally's memory as a trial on `routed` would find it: nothing when the
// memory is of other copper.
bool MemoryIsOf(const ReRouteTally& tally, const RoutePreview& routed);

const RefusedTrial* RefusedBefore(const std::vector<RefusedTrial>& refused, const PlannedTrial& trial,
                                  const std::optional<ViaChain>& ripped_around);

// Takes the trial's turn on `routed` and the tally (via_trials.cpp).
// Whether it was kept.
bool TakeTrialTurn(const ViaTrialRoute& route, RoutePreview& routed, const PlannedTrial& trial, ReRouteTally& tally,
                   std::optional<AheadTrial> ahead);

// The trials of a pass in ladder order from a place in it, as they come
// if none is kept: each net with vias kept for another net's track alone,
// with each net whose track refused it in turn, then with all those nets
// at once; in the last pass then again with each of them and with all,
// only their copper that the via net's new copper meets ripped. Outside
// the whole nets' pass the ladder runs for each via of the net (with a
// through pad of the net near it, but in the last pass), only the copper
// either side of the via ripped of the net. A net's blockers and vias are
// read from the routed copper when its turn starts.
class TrialLadder {
 public:
  TrialLadder(const Board& working, const RoutingStackup& stackup, const BlockingNets& blocking, ViaTrialPass pass);

  void Start(const RoutePreview& routed);

  // The place after the trials of the via `via_index` of net `net_index`
  // (of the net, in the whole nets' pass), on `routed`, the copper a trial
  // there left. That net's blockers and vias stay as its turn found them;
  // the later nets' are read again.
  void ResumeAfter(std::size_t net_index, std::size_t via_index, const RoutePreview& routed);

  // The next trial, moving the place past it; none at the pass's end.
  std::optional<PlannedTrial> Next();

 private:
  // A net's ladder and the vias it runs for, as the routed copper stood
  // when the net's turn came.
  struct NetTrials {
    std::vector<PlannedTrial> steps;
    std::vector<RouteVia> around;
  };

  void StartNet(std::size_t net_index);
  // In the vias' passes, from the place on to the first via still on the
  // routed copper when its turn comes, through the later nets' vias.
  void Settle();

  const Board& working_;
  const RoutingStackup& stackup_;
  ViaTrialPass pass_;
  TrialKind whole_;
  TrialKind met_;
  std::vector<std::pair<std::int32_t, std::set<std::int32_t>>> nets_;
  const RoutePreview* routed_ = nullptr;
  std::size_t net_ = 0;
  std::size_t via_ = 0;
  std::size_t step_ = 0;
  std::map<std::size_t, NetTrials> planned_;
};

}  // namespace router::routing
