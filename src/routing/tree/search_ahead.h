#pragma once

// Two-terminal searches run ahead of the routing thread on helper threads.
//
// A whole-board run routes its nets one after the other on one thread, and
// nearly all of its time goes into two-terminal searches: the first attempt
// of each branch, and the retries of a branch that failed (finer grids,
// other pads of the net). Which searches a net will ask for can mostly be
// foreseen: the retries of the branch in hand, the branches after it, the
// first branches of the nets after it. Helper threads run those searches on
// a snapshot of the working board while the routing thread goes on.
//
// A later net's first searches can be foreseen, but not those after its
// first branch is laid: they start from that branch's copper. So threads to
// spare route the next few nets whole, each on a copy of the working board,
// and keep their searches; a search made after the net's own branches
// answers once the routing thread has laid the same branches.
//
// The routing thread still asks for every search in the serial order and
// decides everything itself. A search run ahead answers a question only
// when the question is exactly the one it answered (net, grid step, budget,
// terminals, forbidden via sites, copper goals, reserved discs) and no
// copper laid or removed since its snapshot was taken comes within the
// interaction margin of where it read: the ground it expanded, the copper it
// found and the reach around its terminals. A search's answer depends on
// nothing else of the board, so the answer is the one the routing thread
// would have worked out, and the routed result never depends on the number
// of threads or on their timing. Only how many searches ahead are used does.
//
// A search holds tens of megabytes while it runs, and a thread's allocator
// keeps what its largest search held, so a run has only as many helpers as
// searches of its budget fit a fixed memory budget, whatever its number of
// net workers. A helper waking never takes the routing thread's processor:
// the routing thread's searches are the route. Where a thread is to spare,
// the copies of the working board the helpers search on are made on it
// while the routing thread searches, which only reads the board.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"

namespace router::routing {

// Searches run to their end on one kind of thread, their seconds and their
// expansions.
struct SearchesRun {
  std::uint64_t searches = 0;
  double seconds = 0;
  std::uint64_t expansions = 0;

  void Add(double search_seconds, std::uint64_t search_expansions) {
    ++searches;
    seconds += search_seconds;
    expansions += search_expansions;
  }
};

// One two-terminal search as a net's routing asks for it; every other
// setting is the run configuration's.
struct SearchRequest {
  std::int32_t net = 0;
  std::int64_t grid_step = 0;
  std::uint64_t maximum_expansions = 0;
  std::array<MazeTerminalRef, 2> refs{};
  std::vector<Point> forbidden_via_sites;
  std::vector<CopperGoal> goals;
  std::vector<SkeletonDisc> discs;

  friend bool operator==(const SearchRequest&, const SearchRequest&) = default;
};

// A search foreseen, in the order the routing thread is expected to need it.
struct PlannedSearch {
  SearchRequest request;
  Bounds entry;  // the search's terminals grown by its reach around them
  // Positions of earlier searches of the same plan: once one of them has
  // found a path, this one will not be asked for.
  std::vector<std::size_t> unless_found;
  // The position of an earlier search of the same plan, and the issue its
  // answer must give first for this one to be asked: a search asked only
  // after another failed that way begins once an answer says it did.
  struct After {
    std::size_t position = 0;
    std::string first_issue;
  };
  std::optional<After> only_after;
};

// `planned` as the entry `offset` places further on in a longer plan: the
// positions it names move with it.
void MovePositions(PlannedSearch& planned, std::size_t offset);

// How the searches run ahead were spent.
struct SearchAheadTally {
  std::uint64_t begun = 0;                // searches the helpers began
  std::uint64_t used = 0;                 // answered a question of the routing thread
  std::uint64_t thrown_away = 0;          // overtaken by copper, never asked for, or stopped
  std::uint64_t expansions_used = 0;
  std::uint64_t expansions_thrown_away = 0;
  // What the routing thread asked for, the answers of those that came from a
  // helper racing its own search, and the time it spent searching itself.
  std::uint64_t asked = 0;
  std::uint64_t raced = 0;
  double own_search_s = 0;
  // The questions the routing thread searched itself, and their seconds, by
  // why no answer held: not planned, planned but not started, answered on
  // copper laid since, under way on older copper, under way on its copper.
  std::array<std::uint64_t, 5> own{};
  std::array<double, 5> own_s{};
  // The routing thread's time in Plan, of which in copying the board for
  // the helpers, and how many copies it made.
  double plan_s = 0;
  double snapshot_s = 0;
  std::uint64_t snapshots = 0;
  double lock_wait_s = 0;  // the routing thread's waits for the helpers' lock
  // With a copier: its seconds copying, the routing thread's waits for a
  // copy under way before it changes the board, and the copies dropped
  // because it changed the board before they began.
  double copier_s = 0;
  double copy_wait_s = 0;
  std::uint64_t copies_dropped = 0;
  // The searches thrown away, by why: stopped part-way, answered on copper
  // laid since, answered but never asked for.
  std::uint64_t stopped = 0;
  std::uint64_t overtaken = 0;
  std::uint64_t never_asked = 0;
  // Nets routed ahead, their searches kept, and those that answered.
  std::uint64_t speculated = 0;
  std::uint64_t speculative_searches = 0;
  std::uint64_t speculative_used = 0;
  // The searches the helpers ran to their end, and those of the nets routed
  // ahead: beside the routing thread's own, how fast a search runs on each
  // while they all search at once.
  SearchesRun helper_searches;
  SearchesRun ahead_net_searches;
};

// The places of SearchAheadTally::own, in its order.
inline constexpr std::size_t kOwnUnplanned = 0;
inline constexpr std::size_t kOwnNotStarted = 1;
inline constexpr std::size_t kOwnOvertaken = 2;
inline constexpr std::size_t kOwnOlderCopper = 3;
inline constexpr std::size_t kOwnRaced = 4;

// What the searches running ahead are allowed to hold in all unless the run
// says otherwise, and what one search is taken to hold per expansion of its
// budget (its states, their queue entries and the list of states it
// expanded). Six searches of the default budget: with two, most planned
// searches were still waiting for a helper when the routing thread asked for
// them.
inline constexpr std::uint64_t kSearchAheadMemoryBytes = std::uint64_t{240} << 20;
inline constexpr std::uint64_t kSearchBytesPerExpansion = 160;
// The budget a run with `config` searches ahead with.
[[nodiscard]] std::uint64_t SearchAheadMemory(const RoutingConfig& config);

// Where a search read, for telling whether copper laid later overtakes its
// answer. A search reads the board only within the interaction margin of the
// points it expanded, of the copper it found and of its terminals' reach, so
// the board is cut into square cells at least as wide as the margin and a
// search's reading is the set of cells of those points.

// The side of the cells for a run of interaction margin `margin`: cells as
// wide as the margin keep a reading small, and a change grown by the margin
// covers few of them.
[[nodiscard]] std::int64_t ReadCellSide(std::int64_t margin);
// The sorted cells (of side `side`) of every point `result` expanded, of its
// copper and of `entry`, the box of its terminals' reach; none when one of
// those boxes covers too many cells to list.
[[nodiscard]] std::optional<std::vector<std::uint64_t>> SearchReadCells(const Bounds& entry,
                                                                        const MazeRouteResult& result,
                                                                        std::int64_t side);
// The box the cells `read` (of side `side`) cover.
[[nodiscard]] Bounds ReadCellsBox(const std::vector<std::uint64_t>& read, std::int64_t side);
// Whether `change` comes within `margin` of one of the cells `read`.
[[nodiscard]] bool ChangeNearRead(const std::vector<std::uint64_t>& read, const Bounds& change, std::int64_t margin,
                                  std::int64_t side);
// Whether one of the cells `read` (of side `side`) lies among the cells
// `box` covers, however many that is.
[[nodiscard]] bool CoversReadCell(const std::vector<std::uint64_t>& read, const Bounds& box, std::int64_t side);
// The boxes of the copper of `route` (a box per segment, a point per via).
[[nodiscard]] std::vector<Bounds> ChangeBoxes(const RoutePreview& route);

// How many helpers a run with `config` and `available` helper threads
// searches ahead with: as many searches of the configuration's budget as fit
// its memory budget, at least one.
[[nodiscard]] std::uint64_t SearchAheadHelpers(const RoutingConfig& config, std::uint64_t available);

class SearchAhead;

// A later net routed ahead on a helper thread, on a copy of the working
// board; see SearchAhead::Turn.
class Speculation {
 public:
  // A two-terminal search the net's routing made on the copy, after laying
  // `laid` (its accepted branches so far, in order), in `seconds`; `result`
  // is left as it was.
  void Searched(const SearchRequest& request, const Bounds& entry, MazeRouteResult& result,
                const std::vector<RoutePreview>& laid, double seconds);
  [[nodiscard]] RoutingControl* Control() const { return control_; }

 private:
  friend class SearchAhead;
  SearchAhead* ahead_ = nullptr;
  std::size_t index_ = 0;
  std::size_t version_ = 0;
  RoutingControl* control_ = nullptr;
};

// What routes the record at `index` of the routing order ahead, on `board`,
// a copy of the working board. Each thread routing ahead makes its own,
// which keeps its caches from net to net.
using SpeculativeRoute = std::function<void(Board& board, Speculation& speculation, std::size_t index)>;

class SearchAhead {
 public:
  // `config` is the run configuration; `margin` the interaction margin of
  // the run. The helpers start at once and wait for a plan. With `copier`,
  // one more thread copies the working board for the helpers while the
  // routing thread searches, which only reads it (see Writing); without,
  // the routing thread copies it in Plan. With `speculators`, as many
  // threads route later nets ahead (see Turn), each with the routine
  // `make_speculator` makes for it.
  SearchAhead(const RoutingConfig& config, std::uint64_t helpers, std::int64_t margin, bool copier = false,
              std::uint64_t speculators = 0, std::function<SpeculativeRoute()> make_speculator = {});
  ~SearchAhead();
  SearchAhead(const SearchAhead&) = delete;
  SearchAhead& operator=(const SearchAhead&) = delete;

  // The routing thread's side. None of these may run on two threads at once.

  // Replaces the searches foreseen for the net in hand; the ones foreseen
  // for later nets follow them. `board` is the working board as it stands:
  // it is copied for the helpers when copper changed since the last copy.
  // With a copier the copy is made on its thread, and `board` must not
  // change until Writing.
  void Plan(const Board& board, std::vector<PlannedSearch> own);
  // The routing thread is about to change the working board last planned
  // with: a copy of it under way is waited for, one not begun is dropped
  // (the helpers go on with the copy before).
  void Writing();
  // Replaces the searches foreseen for the nets after the one in hand.
  void PlanLater(std::vector<PlannedSearch> later);
  // The record at `index` takes its turn, and the records `later` are to
  // be routed ahead, each whole on a copy of the working board as it stands
  // from now on. A search of such a net answers the routing thread's
  // question when the changes since its copy are, one by one, either the
  // branches the net had laid before that search (the same copper, in the
  // same order) or copper clear of where it read, and include all those
  // branches. Routing ahead for records before `index` stops; a net that
  // copper laid since overtook is routed ahead again, on a newer copy.
  void Turn(std::size_t index, const std::vector<std::size_t>& later);
  // The copper of `route` was laid on or removed from the working board.
  // A search under way is stopped when the copper comes near its
  // terminals' reach: it reads there whatever it finds, so its answer could
  // never hold.
  void Changed(const RoutePreview& route);
  // The answer to `request` on the working board as it stands, when a search
  // run ahead holds it; none when the routing thread must search itself. A
  // planned search not yet started is then left to the routing thread. When
  // the same search is under way, the routing thread searches all the same,
  // with `race`: the helper cancels it when its answer comes first and holds
  // on the copper as it stands (a search begun on older copper holds when no
  // copper laid since came near where it read), and the routing thread then
  // takes that answer with EndRace. A helper's search is slower than the
  // routing thread's (its legality cache is cold), so waiting for it often
  // costs more than searching; but a search begun ahead is often well on its
  // way. Without `race` the search under way is stopped.
  [[nodiscard]] std::optional<MazeRouteResult> Take(const SearchRequest& request, RoutingControl* race = nullptr);
  // The routing thread's search with `race` for `request` ended: the answer
  // that cancelled it, or none when the routing thread's own search stands
  // (the helper's is then stopped). `race` is never touched again.
  [[nodiscard]] std::optional<MazeRouteResult> EndRace(const SearchRequest& request, RoutingControl* race);
  // The routing thread's own search for `request` found a path: the planned
  // searches that were only wanted if it failed are dropped, and stopped when
  // under way.
  void Found(const SearchRequest& request);
  // Whether a search run ahead holds the answer to `request` on the working
  // board as it stands.
  [[nodiscard]] bool HoldsAnswer(const SearchRequest& request);
  // The routing thread has the answer to `request` from elsewhere than its
  // questions (its partner, see SearchPartner), which `found` tells found a
  // path: the plan's entries for it are done, the same search under way is
  // stopped, and when it found a path, it is as after Found. Nothing of it is
  // counted as asked.
  void AnsweredElsewhere(const SearchRequest& request, bool found);
  // Waits until the helpers have nothing left to start and nothing under
  // way: for callers that must know what has been searched ahead.
  void Settle();
  // Stops the helpers (searches under way are cancelled), counts what was
  // never used, and rethrows the first failure of a helper. Idempotent.
  void Stop();
  [[nodiscard]] SearchAheadTally Tally() const;

 private:
  struct Entry {
    PlannedSearch planned;
    // Claimed by the routing thread, under way, or answered already.
    bool started = false;
  };
  struct Answer {
    SearchRequest request;
    std::size_t version = 0;  // changes the snapshot held
    // For a search of a net routed ahead: the net's position, the branches
    // it had laid on its copy, how many of them the changes since met, and
    // the next change record to look at.
    bool speculative = false;
    std::size_t net_index = 0;
    std::vector<RoutePreview> laid;
    std::size_t matched = 0;
    std::size_t record = 0;
    // Where the search read, as the sorted cells (of the margin's side) of
    // the points it expanded, the copper it found and its terminals' reach.
    std::vector<std::uint64_t> read;
    MazeRouteResult result;
    std::size_t checked = 0;  // changes already found clear of `read`
    bool overtaken = false;
  };
  struct Running {
    std::uint64_t id = 0;
    SearchRequest request;
    Bounds entry;  // its terminals' reach, which it reads whatever it finds
    std::size_t version = 0;
    std::vector<SearchRequest> unless_found;  // wanted only while these find no path
    std::shared_ptr<RoutingControl> cancel;   // stops this search alone
    RoutingControl* race = nullptr;           // the routing thread's search of the same request
  };

  struct ChangeRecord {
    std::size_t begin = 0;  // its boxes in changes_
    std::size_t end = 0;
    RoutePreview route;
  };
  struct Job {
    std::size_t index = 0;
    std::size_t version = 0;  // the changes its copy must hold
    bool started = false;
    std::shared_ptr<RoutingControl> cancel;
  };
  friend class Speculation;
  void Deposit(const Speculation& speculation, const SearchRequest& request, const Bounds& entry,
               MazeRouteResult& result, const std::vector<RoutePreview>& laid, double seconds);
  void Speculator(const SpeculativeRoute& route);
  [[nodiscard]] bool HoldsSpeculative(Answer& answer);

  [[nodiscard]] std::unique_lock<std::mutex> RoutingThreadLock();
  [[nodiscard]] double TakeSnapshot(std::unique_lock<std::mutex>& lock, const Board& board, std::size_t version);
  void Helper();
  void Copier();
  [[nodiscard]] std::optional<std::size_t> NextEntry();
  // Whether copper laid since the helpers' snapshot was taken comes near
  // `entry`, the reach round a search's terminals.
  [[nodiscard]] bool Stale(const Bounds& entry) const;
  [[nodiscard]] bool Holds(Answer& answer);
  [[nodiscard]] bool Answered(const SearchRequest& request, bool found_only);
  [[nodiscard]] bool UnderWay(const SearchRequest& request) const;
  // Whether an answer to `request`, held or taken, gave `issue` first.
  [[nodiscard]] bool FailedWith(const SearchRequest& request, const std::string& issue);
  [[nodiscard]] std::optional<MazeRouteResult> TakeAnswer(const SearchRequest& request);
  void Prune();
  void ThrowAway(const Answer& answer);
  void Publish(std::vector<PlannedSearch> own);
  void MarkFound(const SearchRequest& request);

  RoutingConfig config_;
  std::int64_t margin_ = 0;
  std::int64_t cell_ = 1;  // the side of a read cell

  mutable std::mutex mutex_;
  std::condition_variable work_;   // a plan changed or the helpers must stop
  std::condition_variable answer_;  // a search ended
  std::vector<PlannedSearch> later_;
  std::vector<Entry> plan_;
  std::vector<Answer> answers_;
  std::vector<Running> running_;
  std::vector<Bounds> changes_;
  // Each change as the routing thread reported it, for telling a net's own
  // branches from other copper; kept only where nets are routed ahead.
  bool routing_ahead_ = false;
  std::vector<ChangeRecord> records_;
  // The nets to route ahead, begun or waiting; the nets given to route
  // ahead whose turn has not passed, and those of them that copper laid
  // since overtook; the record whose turn it is.
  std::vector<Job> jobs_;
  std::vector<std::size_t> routed_ahead_;
  std::vector<std::size_t> overtaken_nets_;
  std::size_t turn_ = 0;
  std::vector<std::thread> speculators_;
  std::vector<SearchRequest> found_;  // searches of the plan known to have found a path
  // The first issues of the failed answers the routing thread took since
  // the plan was published: a search planned only after one of them still
  // begins once its answer is gone.
  std::vector<std::pair<SearchRequest, std::string>> taken_issues_;
  std::shared_ptr<const Board> snapshot_;
  std::size_t snapshot_version_ = 0;
  // The working board to copy for the helpers, and the changes it holds;
  // null when no copy is wanted.
  const Board* copy_from_ = nullptr;
  std::size_t copy_version_ = 0;
  bool copying_ = false;
  std::condition_variable copy_wanted_;  // for the copier: a copy is wanted or the helpers must stop
  std::condition_variable copied_;       // a copy ended
  std::uint64_t next_id_ = 0;
  std::uint64_t memory_ = 0;  // held by the searches running
  std::chrono::steady_clock::time_point own_started_;  // the routing thread's search in hand
  std::size_t own_kind_ = 0;                           // why it searches itself (SearchAheadTally::own)
  SearchAheadTally tally_;
  std::exception_ptr failure_;
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
  std::thread copier_;
};

}  // namespace router::routing
