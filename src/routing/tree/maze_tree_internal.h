#pragma once

// Private vocabulary of net-tree routing, shared between the whole-board
// driver, the per-net routine and their tests: the pads whose exits a run
// protects, the boxes a net's work covered (for the driver's clash test of
// parallel runs), the run's tally, the copper a tidy removed, the per-net
// routine with the run context it reads, the helpers that lay and tidy a
// branch's copper, and the reservation of other nets' pad exits. Nothing
// here is part of the router's public contract.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/legality/geometry_edits.h"
#include "routing/legality/legality_cache.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/search_ahead.h"
#include "routing/tree/search_chain.h"
#include "routing/tree/search_partner.h"
#include "routing/validate/copper_tidy.h"

namespace router::routing {

// A pad of another net whose exits the run keeps open.
struct ProtectedPad {
  std::uint64_t footprint_index = 0;
  std::uint64_t pad_index = 0;
  Point position;  // Board::PadBoardPosition
  std::int32_t net_id = 0;

  friend bool operator==(const ProtectedPad&, const ProtectedPad&) = default;
};

// Appends to `changed` one box over the points the search expanded, the ends
// of its segments and its via positions (arcs are not read). Nothing for a
// null list or a search that expanded and laid nothing.
void CollectChangedBox(std::vector<Bounds>* changed, const MazeRouteResult& search);
// That box; none for a search that expanded and laid nothing.
[[nodiscard]] std::optional<Bounds> ChangedBoxOf(const MazeRouteResult& search);

// The run's tally: connections routed and left, nets routed and finished,
// the preview's vias and the route length (a negative length reads 0).
void PublishRunTally(RoutingControl* control, const MazeTreeRouteResult& result);

// The segments and vias of one net, in their order; never arcs.
[[nodiscard]] RoutePreview PreviewForNet(const RoutePreview& preview, std::int32_t net_id);

// The elements of `before` missing from `after`, per list, in the order of
// `before`. One pass: `after` must keep the survivors in their relative
// order; an element equal to the next unmatched one of `after` is taken as
// kept, any other as removed.
[[nodiscard]] RoutePreview RemovedCopper(const RoutePreview& before, const RoutePreview& after);

// ---------------------------------------------------------------------------
// Routing one net as a tree.

// A net's judgement against the input board, with what it judged: the run's
// judgement of its whole copper is the same report when the copper and the
// nets judged are.
struct NetJudgement {
  RoutingScope scope;
  RoutePreview preview;
  RouteValidationReport report;
};

// What every per-net call of one whole-board run shares, read only. The
// pointers must outlive the calls; the driver changes none of it while
// helper threads run. A null configuration reads the net configuration, null
// lists read empty, a null policy the default one, and without the input
// board the net is validated against the working board.
struct NetTreeRunContext {
  RoutingControl* control = nullptr;           // may be null
  const RoutingConfig* config = nullptr;       // the run configuration (retry budgets, steps, switches)
  const std::vector<NetTreeRouteRecord>* nets = nullptr;  // the run's records, routing order
  const std::vector<ProtectedPad>* protected_pads = nullptr;
  RoutingTraceContext trace;                   // the run's context; narrowed per net and branch
  std::uint64_t total_branches = 0;
  // Publishes the tally of the result a serial call works on.
  void (*publish_tally)(RoutingControl* control, const MazeTreeRouteResult& result) = &PublishRunTally;
  const TreeRoutingPolicy* policy = nullptr;
  FixedCopper fixed;                           // the input board's copper, first in the working board
  const Board* input_board = nullptr;
  // BuildRoutingGeometry(*input_board, *config), valid, built once for the
  // run: every net is judged against the same input board, and a build for
  // each net's judgement was most of the geometry builds of a rip-up. Null
  // builds one for each judgement.
  const RoutingGeometry* input_geometry = nullptr;
  // Searches run ahead on helper threads, for calls on the working board
  // with the run configuration's net configuration; null searches alone.
  SearchAhead* ahead = nullptr;
  std::size_t plan_limit = 0;                  // how many searches a net foresees
  // Logs the searches and copper changes of a run on one net worker.
  SearchChainLog* chain = nullptr;
  // Legality caches for the finer-grid retries, the k-th for retry k
  // (FinerRetryStep); a retry past the list searches without one.
  std::vector<LegalityCache*> finer_caches;
  // Begins each branch's first finer retry beside its first attempt, with
  // the first finer cache, for the serial call on the working board; null
  // leaves every retry to the routing thread and the helpers.
  SearchPartner* partner = nullptr;
  // Where a serial call leaves its net's judgement; null keeps none.
  std::optional<NetJudgement>* last_judgement = nullptr;
  // The working board's geometry, kept from net to net for the reserved
  // exits of serial calls on one working board whose copper alone changes;
  // null builds one for each net.
  KeptGeometry* exit_geometry = nullptr;
  // For a net routed ahead on a copy of the working board: where its
  // searches go; it stops after its last branch.
  Speculation* speculation = nullptr;
};

// How far apart two nets' work must stay for neither to have been able to
// see the other's copper, under `config` and its net and area rules.
[[nodiscard]] std::int64_t InteractionMargin(const RoutingConfig& config);

// The grid step of the k-th finer-grid retry (from 0): the run's step
// halved k + 1 times; none when it falls below the run's minimum step.
[[nodiscard]] std::optional<std::int64_t> FinerRetryStep(const RoutingConfig& run_config, std::uint64_t k);

struct PadExitMemo;

// What RouteNetTree is handed beyond the record, and what it tells back.
struct NetTurn {
  // For the exits the turn reserves (ReserveOtherNetExits) on the board as
  // it finds it; it must hold only exits worked out on that board.
  PadExitMemo* exit_memo = nullptr;
  // The board's derived data is a rebuild's of its records as they stand: a
  // turn that changes no copper leaves them so, and rebuilds nothing.
  bool derived_current = false;
  // Set when the turn laid, moved or took away copper.
  bool changed_copper = false;
};

// Routes the record's intent branch by branch on `board`, appending accepted
// copper to the board and to `result.preview`, and fills the record. `config`
// is the net configuration whose legality cache the searches use; `done`
// gains one per branch taken up; `serial` publishes net activity, progress
// and tally; `changed`, when given, gains boxes covering the net's work.
// Returns true when it stopped because cancellation was requested; the end
// of the net (tidy, validation, outcome) has still run then. Copper present
// on entry keeps its place; only copper this call laid is ever removed. The
// board's derived data is rebuilt on return. A net routed ahead
// (`run.speculation`) ends after its last branch: no end of the net, no
// rebuild. With `turn`, see NetTurn.
bool RouteNetTree(Board& board, MazeTreeRouteResult& result, NetTreeRouteRecord& record, std::uint64_t index,
                  const RoutingConfig& config, std::uint64_t& done, bool serial, std::vector<Bounds>* changed,
                  const NetTreeRunContext& run, NetTurn* turn = nullptr);

// Appends to `plan` the searches routing the record from its first branch
// would ask for while every branch fails, at most `limit` in all (see
// SearchAhead): nothing for a record not routed. `config` is the net
// configuration, `run_config` the run's. Where other nets' exits are
// reserved, the searches carry the discs the record's turn would reserve on
// `board` as it stands (ReserveOtherNetExits for the record at `index` of
// `run`'s records, with its kept geometry). A turn that finds other discs
// asks other questions, which no planned search answers. `exit_memo` as
// for ReserveOtherNetExits.
void PlanNetSearches(const Board& board, const NetTreeRouteRecord& record, std::uint64_t index,
                     const RoutingConfig& config, const RoutingConfig& run_config, const NetTreeRunContext& run,
                     std::size_t limit, std::vector<PlannedSearch>& plan, PadExitMemo* exit_memo = nullptr);

// Lays an accepted branch: its segments and vias go to the end of `preview`
// and as tracks and vias (every stackup layer, empty net name) to the end of
// the board's lists. Nothing present moves. The board's per-item group lists
// are lengthened in step, the new copper belonging to no group until the
// next rebuild.
void AppendAcceptedRoute(const RoutingStackup& stackup, Board& board, RoutePreview& preview,
                         const MazeRouteResult& attempt);

// Shortens in `preview` the segments the tidy shortened on the board: for
// each trimmed track, the first segment of its net with the same ends,
// layer and width takes the trimmed ends.
void FollowTrimmedTracks(RoutePreview& preview, const std::vector<TrimmedTrack>& trimmed,
                         const RoutingStackup& stackup);

// After a tidy of the net on `board`, removes from `preview` the net's
// segments and vias with no remaining routed (non-fixed) counterpart on the
// board, each board piece matching at most one preview piece. Other nets'
// copper and every arc are kept.
void DropTidiedCopper(RoutePreview& preview, const Board& board, std::int32_t net_id, const FixedCopper& fixed,
                      const RoutingStackup& stackup);

// The net's routed segments that lie along each other on one layer (a
// branch that set off along copper of its net before leaving it at a via,
// or that doubled back over it) laid again as pieces meeting end to end:
// each is cut where another it overlaps ends inside it, and a piece that
// repeats one kept before (either way round, same width) goes. The preview
// keeps its order, the new pieces standing where their segment stood; the
// board's routed (non-fixed) tracks of the net are replaced in step. The
// one-sided piece at a doubled-back end is left for the tidy, which then
// sees it as the stub it is. Nothing changes when the net's routed tracks
// on the board are not its preview segments.
struct UnfoldedOverlaps {
  RoutePreview removed;  // segments cut or gone, in preview order
  RoutePreview added;    // the pieces they were cut into and kept
  std::uint64_t dropped = 0;  // pieces that repeated one kept before
};
[[nodiscard]] UnfoldedOverlaps UnfoldNetOverlaps(RoutePreview& preview, Board& board, std::int32_t net_id,
                                                 const FixedCopper& fixed, const RoutingStackup& stackup);

// A copy of the board without the tracks and track arcs of every other net.
// Vias, pads, zones and keepouts stay; the per-track group lists lose the
// same entries, so they keep describing the tracks that remain.
[[nodiscard]] Board WithoutOtherNetTraces(const Board& board, std::int32_t net_id);

// ---------------------------------------------------------------------------
// Keeping other nets' pad exits open.

// A protected pad that had exits when the net's routing began.
struct ReservedTerminal {
  ProtectedPad pad;
  std::uint64_t exits_before = 0;

  friend bool operator==(const ReservedTerminal&, const ReservedTerminal&) = default;
};

struct ExitReservation {
  std::vector<ReservedTerminal> terminals;  // checked again when the net is done
  std::vector<SkeletonDisc> discs;          // handed to every search of the net
  std::uint64_t reserved_exits = 0;         // pads whose first exit became discs
};

// What the reservation reads of a protected pad's exits (TerminalExits under
// the run configuration), by footprint and pad, worked out on one board: a
// pad lies near the nets before and after it in the routing order, and on a
// board whose searches fail, as most do once it is routed, the turns lay
// nothing. Only the count and, where it is one or two, the first exit are
// kept: all of a large board's exits were a fifth of video's peak on one
// worker.
struct PadExits {
  std::size_t count = 0;
  std::optional<TerminalExit> first;  // when the count is 1 or 2
};
struct PadExitMemo {
  std::map<std::pair<std::uint64_t, std::uint64_t>, PadExits> exits;
};

// The pads of later routable records (after `index`, other nets) and the
// driver's protected pads that lie within 10 mm of the intent's terminals:
// each with one or two exits has its first exit turned into keep-out discs.
// Nothing when the board's routing geometry is not valid. With `kept`, the
// geometry is that one brought to the board's copper (see KeptGeometry),
// else one built for the call. With `memo`, which must hold only exits
// worked out on `board` as it stands, a pad's exits are taken from it, or
// worked out and kept there.
[[nodiscard]] ExitReservation ReserveOtherNetExits(const Board& board, const RoutingConfig& run_config,
                                                   const NetTreeIntent& intent, std::uint64_t index,
                                                   const std::vector<NetTreeRouteRecord>& nets,
                                                   const std::vector<ProtectedPad>& protected_pads,
                                                   KeptGeometry* kept = nullptr, PadExitMemo* memo = nullptr);

// Appends a Zugzwang for every reserved terminal the net's copper on `board`
// left without an exit. Nothing for an empty list or an invalid geometry.
// `kept` as for ReserveOtherNetExits.
void RecordTakenExits(const Board& board, const RoutingConfig& run_config, std::int32_t net_id,
                      const std::vector<ReservedTerminal>& reserved, std::vector<Zugzwang>& zugzwangs,
                      KeptGeometry* kept = nullptr);

}  // namespace router::routing
