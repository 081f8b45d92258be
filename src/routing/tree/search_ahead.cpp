#include "routing/tree/search_ahead.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <utility>

#include "core/int128.h"
#include "core/thread_placement.h"
#include "routing/legality/legality_cache.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

namespace {

// A box covering more cells than this is taken to cover every cell.
constexpr std::int64_t kMaxCellsPerBox = std::int64_t{1} << 16;

std::int64_t FloorDivide(std::int64_t value, std::int64_t by) {
  const std::int64_t quotient = value / by;
  return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

// The low 32 bits of each cell index: cells that share a key only make a
// change look near where it is not, never the other way round.
std::uint64_t CellKey(std::int64_t column, std::int64_t row) {
  return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(column)) << 32) |
         static_cast<std::uint32_t>(row);
}

// Calls `visit` with the key of every cell the box covers; false (and no
// call) when the box covers more than kMaxCellsPerBox cells.
template <typename Visit>
bool ForEachCell(const Bounds& box, std::int64_t side, Visit visit) {
  const std::int64_t c0 = FloorDivide(box.min_x, side);
  const std::int64_t c1 = FloorDivide(box.max_x, side);
  const std::int64_t r0 = FloorDivide(box.min_y, side);
  const std::int64_t r1 = FloorDivide(box.max_y, side);
  if (Int128{c1 - c0 + 1} * (r1 - r0 + 1) > kMaxCellsPerBox) return false;
  for (std::int64_t column = c0; column <= c1; ++column) {
    for (std::int64_t row = r0; row <= r1; ++row) {
      if (visit(CellKey(column, row))) return true;
    }
  }
  return true;
}

// A set of cell keys that keeps each key once, in the order first met. A
// search's points revisit the cells they crossed again and again, so the
// set stays as small as the cells while the points run to millions.
class CellSet {
 public:
  void Insert(std::uint64_t key) {
    if (key == kEmpty) {
      if (!has_empty_) keys_.push_back(key);
      has_empty_ = true;
      return;
    }
    if (2 * (keys_.size() + 1) > slots_.size()) Grow();
    std::size_t at = Slot(key);
    while (slots_[at] != kEmpty) {
      if (slots_[at] == key) return;
      at = (at + 1) & (slots_.size() - 1);
    }
    slots_[at] = key;
    keys_.push_back(key);
  }
  [[nodiscard]] std::vector<std::uint64_t> Take() { return std::move(keys_); }

 private:
  // The slots' mark for a free slot; the cell whose key it is (column and
  // row -1) is kept aside.
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  [[nodiscard]] std::size_t Slot(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ULL) >> shift_);
  }
  void Grow() {
    const std::size_t size = slots_.empty() ? 64 : 2 * slots_.size();
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(size));
    slots_.assign(size, kEmpty);
    for (const std::uint64_t key : keys_) {
      if (key == kEmpty) continue;
      std::size_t at = Slot(key);
      while (slots_[at] != kEmpty) at = (at + 1) & (size - 1);
      slots_[at] = key;
    }
  }

  std::vector<std::uint64_t> slots_;
  std::vector<std::uint64_t> keys_;
  unsigned shift_ = 64;
  bool has_empty_ = false;
};

// Searches run ahead are a guess, the routing thread's are the route: a
// helper waking never takes the routing thread's processor from it, it
// waits for its turn. Its share of a processor stays the routing thread's:
// a helper given less is left holding the lock the routing thread waits
// for, on a busy machine for longer than it saves.
void GiveWayToRoutingThread() { RunAsBatchWork(); }

// What one search of the given budget is taken to hold.
std::uint64_t SearchMemory(std::uint64_t maximum_expansions) {
  return std::min<std::uint64_t>(maximum_expansions, std::uint64_t{1} << 40) * kSearchBytesPerExpansion;
}

// The share of the run cache's table budget each helper's cache keeps.
constexpr std::uint64_t kHelperCacheShare = 16;

// A search reads the reach round its terminals whatever it finds, so copper
// changed within the margin of that reach overtakes its answer always.
bool NearEntry(const Bounds& change, const Bounds& entry, std::int64_t margin) {
  return change.valid && entry.valid && BoundsTouch(Grown(change, margin), entry);
}

}  // namespace

std::int64_t ReadCellSide(std::int64_t margin) {
  return std::max<std::int64_t>(margin, std::int64_t{1} << 16);
}

std::optional<std::vector<std::uint64_t>> SearchReadCells(const Bounds& entry, const MazeRouteResult& result,
                                                          std::int64_t side) {
  CellSet cells;
  const auto add = [&](std::uint64_t key) {
    cells.Insert(key);
    return false;
  };
  const auto add_box = [&](const Bounds& box) { return !box.valid || ForEachCell(box, side, add); };
  // Consecutive expansions mostly fall in one cell: a point inside the last
  // point's cell is that cell again, known without a division.
  std::int64_t low_x = 0;
  std::int64_t low_y = 0;
  bool last = false;
  const auto add_point = [&](Point point) {
    if (last && point.x >= low_x && point.y >= low_y &&
        static_cast<std::uint64_t>(point.x) - static_cast<std::uint64_t>(low_x) < static_cast<std::uint64_t>(side) &&
        static_cast<std::uint64_t>(point.y) - static_cast<std::uint64_t>(low_y) < static_cast<std::uint64_t>(side)) {
      return;
    }
    const std::int64_t column = FloorDivide(point.x, side);
    const std::int64_t row = FloorDivide(point.y, side);
    cells.Insert(CellKey(column, row));
    // The cell's corner, when it is a coordinate; a cell at the edge of the
    // coordinates is simply looked up again.
    const Int128 corner_x = Int128{column} * side;
    const Int128 corner_y = Int128{row} * side;
    last = corner_x >= std::numeric_limits<std::int64_t>::min() && corner_y >= std::numeric_limits<std::int64_t>::min() &&
           corner_x + side - 1 <= std::numeric_limits<std::int64_t>::max() &&
           corner_y + side - 1 <= std::numeric_limits<std::int64_t>::max();
    if (last) {
      low_x = static_cast<std::int64_t>(corner_x);
      low_y = static_cast<std::int64_t>(corner_y);
    }
  };
  if (!add_box(entry)) return std::nullopt;
  for (const RefusedCell& cell : result.expanded) add_point(cell.point);
  for (const RouteSegment& segment : result.preview.segments) {
    // A segment's points lie within the box of its ends.
    Bounds box;
    box.Include(segment.start);
    box.Include(segment.end);
    if (!add_box(box)) return std::nullopt;
  }
  for (const RouteVia& via : result.preview.vias) add_point(via.position);
  std::vector<std::uint64_t> sorted = cells.Take();
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

// A key holds the low 32 bits of its column and row, which is every index of
// a board less than 2^31 cells wide.
Bounds ReadCellsBox(const std::vector<std::uint64_t>& read, std::int64_t side) {
  Bounds box;
  for (const std::uint64_t key : read) {
    const std::int64_t column = static_cast<std::int32_t>(static_cast<std::uint32_t>(key >> 32));
    const std::int64_t row = static_cast<std::int32_t>(static_cast<std::uint32_t>(key));
    box.Include(Point{column * side, row * side});
    box.Include(Point{(column + 1) * side, (row + 1) * side});
  }
  return box;
}

// One look-up per column the box spans: an item as long as the board would
// take thousands of look-ups cell by cell, and most of a memo's checking goes
// over such items.
bool CoversReadCell(const std::vector<std::uint64_t>& read, const Bounds& box, std::int64_t side) {
  if (!box.valid || read.empty()) return false;
  const std::int64_t c0 = FloorDivide(box.min_x, side);
  const std::int64_t c1 = FloorDivide(box.max_x, side);
  const std::int64_t r0 = FloorDivide(box.min_y, side);
  const std::int64_t r1 = FloorDivide(box.max_y, side);
  // Keys hold the low 32 bits of an index; a span that wraps them is near.
  constexpr Int128 kWrap = Int128{1} << 32;
  if (Int128{c1} - c0 + 1 >= kWrap || Int128{r1} - r0 + 1 >= kWrap) return true;
  const auto low = static_cast<std::uint32_t>(r0);
  const auto high = static_cast<std::uint32_t>(r1);
  const auto any_in = [&](std::uint64_t first, std::uint64_t last) {
    const auto at = std::lower_bound(read.begin(), read.end(), first);
    return at != read.end() && *at <= last;
  };
  for (std::int64_t column = c0; column <= c1; ++column) {
    const std::uint64_t base = static_cast<std::uint64_t>(static_cast<std::uint32_t>(column)) << 32;
    if (low <= high) {
      if (any_in(base | low, base | high)) return true;
    } else if (any_in(base | low, base | 0xffffffffULL) || any_in(base, base | high)) {
      return true;
    }
  }
  return false;
}

// A point within the margin of the change lies in the change grown by the
// margin, so its cell is among the cells that grown box covers; a grown box
// too large to list is taken to reach every cell.
bool ChangeNearRead(const std::vector<std::uint64_t>& read, const Bounds& change, std::int64_t margin,
                    std::int64_t side) {
  if (!change.valid) return false;
  bool near = false;
  const bool counted = ForEachCell(Grown(change, margin), side, [&](std::uint64_t key) {
    near = std::binary_search(read.begin(), read.end(), key);
    return near;
  });
  return near || !counted;
}

std::vector<Bounds> ChangeBoxes(const RoutePreview& route) {
  std::vector<Bounds> boxes;
  boxes.reserve(route.segments.size() + route.vias.size());
  for (const RouteSegment& segment : route.segments) {
    Bounds box;
    box.Include(segment.start);
    box.Include(segment.end);
    boxes.push_back(box);
  }
  for (const RouteVia& via : route.vias) {
    Bounds box;
    box.Include(via.position);
    boxes.push_back(box);
  }
  return boxes;
}

std::uint64_t SearchAheadMemory(const RoutingConfig& config) {
  return config.search_ahead_memory_bytes != 0 ? config.search_ahead_memory_bytes : kSearchAheadMemoryBytes;
}

void MovePositions(PlannedSearch& planned, std::size_t offset) {
  for (std::size_t& position : planned.unless_found) position += offset;
  if (planned.only_after) planned.only_after->position += offset;
}

std::uint64_t SearchAheadHelpers(const RoutingConfig& config, std::uint64_t available) {
  const std::uint64_t each = std::max<std::uint64_t>(SearchMemory(config.maximum_expansions), 1);
  return std::clamp<std::uint64_t>(SearchAheadMemory(config) / each, 1, std::max<std::uint64_t>(available, 1));
}

SearchAhead::SearchAhead(const RoutingConfig& config, std::uint64_t helpers, std::int64_t margin, bool copier,
                         std::uint64_t speculators, std::function<SpeculativeRoute()> make_speculator)
    : config_(config), margin_(std::max<std::int64_t>(margin, 0)) {
  config_.legality_cache = nullptr;
  cell_ = ReadCellSide(margin_);
  const auto start = [this](auto run) {
    auto body = Placed(std::move(run));
    // Nothing may leave a thread body, the placement's start action
    // included: the failure is kept for the routing thread.
    return std::thread([this, body = std::move(body)]() mutable {
      try {
        body();
      } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        stopping_ = true;
        copying_ = false;
        answer_.notify_all();
        copied_.notify_all();
      }
    });
  };
  try {
    for (std::uint64_t i = 0; i < helpers; ++i) helpers_.push_back(start([this] { Helper(); }));
    if (copier) copier_ = start([this] { Copier(); });
    routing_ahead_ = speculators > 0 && make_speculator;
    for (std::uint64_t i = 0; i < speculators && make_speculator; ++i) {
      speculators_.push_back(start([this, make_speculator] { Speculator(make_speculator()); }));
    }
  } catch (...) {
    Stop();
    throw;
  }
}

SearchAhead::~SearchAhead() {
  try {
    Stop();
  } catch (...) {
    // A helper's failure reaches the routing thread through Stop; a
    // destructor unwinding another failure has nothing to add.
  }
}

void SearchAhead::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && helpers_.empty() && speculators_.empty() && !copier_.joinable()) {
      if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
      return;
    }
    stopping_ = true;
    for (const Running& running : running_) running.cancel->Cancel();
    for (const Job& job : jobs_) job.cancel->Cancel();
  }
  work_.notify_all();
  copy_wanted_.notify_all();
  for (std::thread& helper : helpers_) {
    if (helper.joinable()) helper.join();
  }
  helpers_.clear();
  for (std::thread& speculator : speculators_) {
    if (speculator.joinable()) speculator.join();
  }
  speculators_.clear();
  if (copier_.joinable()) copier_.join();
  std::lock_guard lock(mutex_);
  copy_from_ = nullptr;
  for (const Answer& answer : answers_) ThrowAway(answer);
  answers_.clear();
  plan_.clear();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

// The lock, for the routing thread, counting how long it waited for it.
std::unique_lock<std::mutex> SearchAhead::RoutingThreadLock() {
  const auto asked = std::chrono::steady_clock::now();
  std::unique_lock lock(mutex_);
  tally_.lock_wait_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  return lock;
}

SearchAheadTally SearchAhead::Tally() const {
  std::lock_guard lock(mutex_);
  return tally_;
}

void SearchAhead::ThrowAway(const Answer& answer) {
  ++tally_.thrown_away;
  ++(answer.overtaken ? tally_.overtaken : tally_.never_asked);
  tally_.expansions_thrown_away += answer.result.expansions;
}

// Whether the answer still holds on the working board: no change since its
// snapshot came within the margin of where it read. Changes already found
// clear are not looked at again.
bool SearchAhead::Holds(Answer& answer) {
  if (answer.overtaken) return false;
  if (answer.speculative) return HoldsSpeculative(answer);
  for (; answer.checked < changes_.size(); ++answer.checked) {
    if (ChangeNearRead(answer.read, changes_[answer.checked], margin_, cell_)) {
      answer.overtaken = true;
      return false;
    }
  }
  return true;
}

bool SearchAhead::Answered(const SearchRequest& request, bool found_only) {
  for (Answer& answer : answers_) {
    if (answer.request == request && Holds(answer)) return !found_only || answer.result.Complete();
  }
  return false;
}

bool SearchAhead::FailedWith(const SearchRequest& request, const std::string& issue) {
  for (Answer& answer : answers_) {
    if (answer.request == request && Holds(answer)) {
      return !answer.result.issues.empty() && answer.result.issues.front().code == issue;
    }
  }
  return std::any_of(taken_issues_.begin(), taken_issues_.end(), [&](const auto& taken) {
    return taken.first == request && taken.second == issue;
  });
}

bool SearchAhead::UnderWay(const SearchRequest& request) const {
  return std::any_of(running_.begin(), running_.end(),
                     [&](const Running& running) { return running.request == request; });
}

// Drops the answers that no longer hold or that no planned search asks for.
void SearchAhead::Prune() {
  std::vector<Answer> kept;
  kept.reserve(answers_.size());
  for (Answer& answer : answers_) {
    // A search of a net routed ahead is not planned, and holds only once
    // the routing thread lays the branches before it; Turn drops it once
    // its net's turn has passed.
    if (answer.speculative) {
      (void)Holds(answer);
      if (!answer.overtaken) {
        kept.push_back(std::move(answer));
      } else {
        ThrowAway(answer);
      }
      continue;
    }
    const bool planned = std::any_of(plan_.begin(), plan_.end(),
                                     [&](const Entry& entry) { return entry.planned.request == answer.request; });
    if (planned && Holds(answer)) {
      kept.push_back(std::move(answer));
    } else {
      ThrowAway(answer);
    }
  }
  answers_ = std::move(kept);
}

void SearchAhead::MarkFound(const SearchRequest& request) {
  found_.push_back(request);
  for (const Running& running : running_) {
    if (std::find(running.unless_found.begin(), running.unless_found.end(), request) != running.unless_found.end()) {
      running.cancel->Cancel();
    }
  }
}

void SearchAhead::Found(const SearchRequest& request) {
  const std::unique_lock lock = RoutingThreadLock();
  MarkFound(request);
}

bool SearchAhead::HoldsAnswer(const SearchRequest& request) {
  const std::unique_lock lock = RoutingThreadLock();
  return Answered(request, false);
}

void SearchAhead::AnsweredElsewhere(const SearchRequest& request, bool found) {
  const std::unique_lock lock = RoutingThreadLock();
  for (Entry& entry : plan_) {
    if (entry.planned.request == request) entry.started = true;
  }
  for (const Running& running : running_) {
    if (running.request == request && running.race == nullptr) running.cancel->Cancel();
  }
  if (found) MarkFound(request);
}

// The plan becomes the net in hand's searches followed by the later nets'.
void SearchAhead::Publish(std::vector<PlannedSearch> own) {
  plan_.clear();
  plan_.reserve(own.size() + later_.size());
  for (PlannedSearch& planned : own) plan_.push_back(Entry{std::move(planned), false});
  for (const PlannedSearch& planned : later_) {
    Entry entry{planned, false};
    MovePositions(entry.planned, own.size());
    plan_.push_back(std::move(entry));
  }
  found_.clear();
  taken_issues_.clear();
  // A search under way that the new plan no longer asks for is wasted work.
  for (const Running& running : running_) {
    const bool planned = std::any_of(plan_.begin(), plan_.end(),
                                     [&](const Entry& entry) { return entry.planned.request == running.request; });
    if (!planned) running.cancel->Cancel();
  }
  Prune();
}

void SearchAhead::Plan(const Board& board, std::vector<PlannedSearch> own) {
  const auto started = std::chrono::steady_clock::now();
  bool copy_wanted = false;
  {
    std::unique_lock lock = RoutingThreadLock();
    if (stopping_) return;
    const std::size_t version = changes_.size();
    const bool current = (snapshot_ != nullptr && snapshot_version_ == version) ||
                         (copy_from_ != nullptr && copy_version_ == version);
    copy_wanted = !current && copier_.joinable();
    if (copy_wanted) {
      copy_from_ = &board;
      copy_version_ = version;
    } else if (!current) {
      tally_.snapshot_s += TakeSnapshot(lock, board, version);
    }
    Publish(std::move(own));
    tally_.plan_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  }
  // The helpers wait for the copy; waking them now would only have them
  // take the lock the routing thread is about to ask for.
  if (copy_wanted) {
    copy_wanted_.notify_one();
  } else {
    work_.notify_all();
  }
}

void SearchAhead::Writing() {
  {
    std::unique_lock lock = RoutingThreadLock();
    if (copy_from_ == nullptr) return;
    if (copying_) {
      const auto waited = std::chrono::steady_clock::now();
      copied_.wait(lock, [this] { return !copying_; });
      tally_.copy_wait_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - waited).count();
      return;
    }
    copy_from_ = nullptr;
    ++tally_.copies_dropped;
  }
  // The helpers waiting for the copy go on with the one before.
  work_.notify_all();
}

void SearchAhead::PlanLater(std::vector<PlannedSearch> later) {
  const std::unique_lock lock = RoutingThreadLock();
  if (stopping_) return;
  later_ = std::move(later);
  // Published with the next plan of the net in hand, which always follows.
}

void SearchAhead::Changed(const RoutePreview& route) {
  std::vector<Bounds> boxes = ChangeBoxes(route);
  const std::unique_lock lock = RoutingThreadLock();
  // A search under way whose terminals' reach the change comes near can
  // never answer (NearEntry): it stops, and its helper is free for the
  // searches the new copper asks.
  for (const Running& running : running_) {
    if (running.cancel->Cancelled()) continue;
    const bool near = std::any_of(boxes.begin(), boxes.end(),
                                  [&](const Bounds& box) { return NearEntry(box, running.entry, margin_); });
    if (near) running.cancel->Cancel();
  }
  if (routing_ahead_ && !boxes.empty()) {
    records_.push_back(ChangeRecord{changes_.size(), changes_.size() + boxes.size(), route});
  }
  changes_.insert(changes_.end(), boxes.begin(), boxes.end());
}

std::optional<MazeRouteResult> SearchAhead::TakeAnswer(const SearchRequest& request) {
  for (auto it = answers_.begin(); it != answers_.end(); ++it) {
    if (!(it->request == request) || !Holds(*it)) continue;
    MazeRouteResult result = std::move(it->result);
    if (!result.issues.empty()) taken_issues_.emplace_back(request, result.issues.front().code);
    if (it->speculative) ++tally_.speculative_used;
    answers_.erase(it);
    ++tally_.used;
    tally_.expansions_used += result.expansions;
    if (result.Complete()) MarkFound(request);
    return result;
  }
  return std::nullopt;
}

std::optional<MazeRouteResult> SearchAhead::Take(const SearchRequest& request, RoutingControl* race) {
  const std::unique_lock lock = RoutingThreadLock();
  if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  ++tally_.asked;
  own_kind_ = kOwnUnplanned;

  // Claimed whether answered or not: a helper waking after the answer was
  // taken would otherwise find the search neither under way nor answered and
  // run it again for nothing.
  for (Entry& entry : plan_) {
    if (!(entry.planned.request == request)) continue;
    own_kind_ = std::max(own_kind_, entry.started ? kOwnOvertaken : kOwnNotStarted);
    entry.started = true;
  }
  for (const Answer& answer : answers_) {
    if (answer.request == request) own_kind_ = kOwnOvertaken;
  }
  if (std::optional<MazeRouteResult> answer = TakeAnswer(request)) return answer;
  // The same search under way races the routing thread's. One on the
  // current copper cannot be overtaken; one on older copper answers only
  // when, once it ends, no copper laid since its snapshot came near where it
  // read, which the helper checks before it stops the routing thread's.
  for (Running& running : running_) {
    if (!(running.request == request)) continue;
    if (race != nullptr && !stopping_) {
      running.race = race;
      own_kind_ = running.version == changes_.size() ? kOwnRaced : kOwnOlderCopper;
    } else {
      running.cancel->Cancel();
    }
  }
  ++tally_.own[own_kind_];
  own_started_ = std::chrono::steady_clock::now();
  return std::nullopt;
}

std::optional<MazeRouteResult> SearchAhead::EndRace(const SearchRequest& request, RoutingControl* race) {
  const std::unique_lock lock = RoutingThreadLock();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - own_started_).count();
  tally_.own_search_s += seconds;
  tally_.own_s[own_kind_] += seconds;
  for (Running& running : running_) {
    if (running.race != race) continue;
    running.race = nullptr;
    running.cancel->Cancel();
  }
  if (!race->Cancelled()) return std::nullopt;
  std::optional<MazeRouteResult> answer = TakeAnswer(request);
  if (answer) ++tally_.raced;
  return answer;
}

void SearchAhead::Settle() {
  std::unique_lock lock(mutex_);
  answer_.wait(lock, [this] {
    return stopping_ || (copy_from_ == nullptr && running_.empty() && (snapshot_ == nullptr || !NextEntry()));
  });
}

// The first planned search worth starting: not claimed or under way, not
// answered by an answer that holds, and still needed by what is known.
std::optional<std::size_t> SearchAhead::NextEntry() {
  // A copy with the copper just laid is on its way: a search begun on the
  // snapshot before it holds only if it reads nowhere near that copper,
  // and the floods of a failing branch read nearly the whole board. The
  // copy takes a few milliseconds; a flood begun again after it, tens.
  if (copy_from_ != nullptr && copy_version_ != snapshot_version_) return std::nullopt;
  for (std::size_t i = 0; i < plan_.size(); ++i) {
    Entry& entry = plan_[i];
    if (entry.started) continue;
    if (UnderWay(entry.planned.request) || Answered(entry.planned.request, false)) {
      entry.started = true;
      continue;
    }
    const bool needless = std::any_of(
        entry.planned.unless_found.begin(), entry.planned.unless_found.end(), [&](std::size_t position) {
          if (position >= plan_.size()) return false;
          const SearchRequest& before = plan_[position].planned.request;
          return std::find(found_.begin(), found_.end(), before) != found_.end() || Answered(before, true);
        });
    if (needless) continue;
    // Begun before the search it follows failed as it must, it would
    // mostly be searched for nothing: a finer grid's second retry is asked
    // only after the first explored all it could reach, and nearly every
    // first retry runs out of budget instead.
    if (const std::optional<PlannedSearch::After>& after = entry.planned.only_after) {
      if (after->position >= plan_.size() ||
          !FailedWith(plan_[after->position].planned.request, after->first_issue)) {
        continue;
      }
    }
    // Begun on a snapshot that copper laid since overtakes, it would be
    // searched for nothing; it waits for the next copy.
    if (Stale(entry.planned.entry)) continue;
    return i;
  }
  return std::nullopt;
}

bool SearchAhead::Stale(const Bounds& entry) const {
  return std::any_of(changes_.begin() + static_cast<std::ptrdiff_t>(snapshot_version_), changes_.end(),
                     [&](const Bounds& change) { return NearEntry(change, entry, margin_); });
}

void SearchAhead::Helper() {
  GiveWayToRoutingThread();
  // The helper's own cache: the run's belongs to the routing thread.
  LegalityCache cache(config_);
  cache.SetTableBudget(kDefaultTableBudgetBytes / kHelperCacheShare);
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // While the board is being copied, the helpers wait to search the
    // copper as it stands.
    const std::optional<std::size_t> next = NextEntry();
    if (!next || snapshot_ == nullptr || copy_from_ != nullptr) {
      work_.wait(lock);
      continue;
    }
    Entry& entry = plan_[*next];
    const std::uint64_t memory = SearchMemory(entry.planned.request.maximum_expansions);
    // One search always runs; more only while they fit the budget together.
    if (memory_ != 0 && memory_ + memory > SearchAheadMemory(config_)) {
      work_.wait(lock);
      continue;
    }
    memory_ += memory;
    entry.started = true;
    ++tally_.begun;
    const PlannedSearch planned = entry.planned;
    const std::shared_ptr<const Board> board = snapshot_;
    const std::size_t version = snapshot_version_;
    const std::uint64_t id = next_id_++;
    auto cancel = std::make_shared<RoutingControl>();
    std::vector<SearchRequest> unless;
    for (const std::size_t position : planned.unless_found) {
      if (position < plan_.size()) unless.push_back(plan_[position].planned.request);
    }
    running_.push_back(Running{id, planned.request, planned.entry, version, std::move(unless), cancel});
    lock.unlock();

    MazeRouteResult result;
    std::exception_ptr failure;
    const auto search_started = std::chrono::steady_clock::now();
    try {
      RoutingConfig config = config_;
      config.grid_step = planned.request.grid_step;
      config.maximum_expansions = planned.request.maximum_expansions;
      if (config.use_legality_cache) config.legality_cache = &cache;
      RoutingScope scope;
      scope.net_ids.push_back(planned.request.net);
      result = RouteTwoTerminalNet(*board, scope, config, RoutingTraceContext{}, cancel.get(), planned.request.refs,
                                   planned.request.forbidden_via_sites, planned.request.goals,
                                   planned.request.discs);
    } catch (...) {
      failure = std::current_exception();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - search_started).count();
    const bool ended = !failure && result.status != RouteRunStatus::Cancelled;
    std::optional<std::vector<std::uint64_t>> read;
    if (ended) {
      read = SearchReadCells(planned.entry, result, cell_);
      // Only where the search looked is kept: the states themselves are
      // large and the routing thread never reads them.
      result.expanded.clear();
      result.expanded.shrink_to_fit();
    }

    lock.lock();
    memory_ -= memory;
    if (ended) tally_.helper_searches.Add(seconds, result.expansions);
    const auto finished = std::find_if(running_.begin(), running_.end(),
                                       [id](const Running& running) { return running.id == id; });
    RoutingControl* const race = finished->race;
    running_.erase(finished);
    work_.notify_all();
    if (failure) {
      if (!failure_) failure_ = failure;
      stopping_ = true;
    } else if (read) {
      // A path found makes the retries planned against its failure needless.
      if (result.Complete()) MarkFound(planned.request);
      Answer answer;
      answer.request = planned.request;
      answer.version = version;
      answer.read = std::move(*read);
      answer.checked = version;
      answer.result = std::move(result);
      answers_.push_back(std::move(answer));
      // The routing thread searching the same request can stop when the
      // answer holds on the copper it searches: it is the one it would find.
      if (race != nullptr && Holds(answers_.back())) race->Cancel();
    } else {
      // Stopped part-way (the routing thread answered it first, or it was
      // no longer wanted), or read too widely to keep: spent for nothing.
      ++tally_.thrown_away;
      ++tally_.stopped;
      tally_.expansions_thrown_away += result.expansions;
    }
    answer_.notify_all();
  }
  answer_.notify_all();
}

// Copies `board` outside the lock (the helpers ending their searches need
// it) and makes the copy the helpers' snapshot, holding `version` changes;
// the seconds the copy took.
double SearchAhead::TakeSnapshot(std::unique_lock<std::mutex>& lock, const Board& board, std::size_t version) {
  lock.unlock();
  const auto started = std::chrono::steady_clock::now();
  auto copy = std::make_shared<const Board>(board);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  lock.lock();
  snapshot_ = std::move(copy);
  snapshot_version_ = version;
  ++tally_.snapshots;
  return seconds;
}

// Copies the working board for the helpers while the routing thread
// searches on it; the routing thread waits in Writing before it changes it.
void SearchAhead::Copier() {
  GiveWayToRoutingThread();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (copy_from_ == nullptr || copying_) {
      copy_wanted_.wait(lock);
      continue;
    }
    copying_ = true;
    const Board* const from = copy_from_;
    const std::size_t version = copy_version_;
    tally_.copier_s += TakeSnapshot(lock, *from, version);
    copy_from_ = nullptr;
    copying_ = false;
    copied_.notify_all();
    work_.notify_all();
    answer_.notify_all();
  }
}

// A search of a net routed ahead holds while every change since its copy
// is either the next branch the net had laid before it, the same copper, or
// clear of where it read; and once all those branches have been met.
bool SearchAhead::HoldsSpeculative(Answer& answer) {
  for (; answer.record < records_.size(); ++answer.record) {
    const ChangeRecord& record = records_[answer.record];
    if (answer.matched < answer.laid.size() && record.route == answer.laid[answer.matched]) {
      ++answer.matched;
      continue;
    }
    for (std::size_t i = record.begin; i < record.end; ++i) {
      if (ChangeNearRead(answer.read, changes_[i], margin_, cell_)) {
        answer.overtaken = true;
        if (std::find(overtaken_nets_.begin(), overtaken_nets_.end(), answer.net_index) == overtaken_nets_.end()) {
          overtaken_nets_.push_back(answer.net_index);
        }
        return false;
      }
    }
  }
  return answer.matched == answer.laid.size();
}

void Speculation::Searched(const SearchRequest& request, const Bounds& entry, MazeRouteResult& result,
                           const std::vector<RoutePreview>& laid, double seconds) {
  ahead_->Deposit(*this, request, entry, result, laid, seconds);
}

void SearchAhead::Deposit(const Speculation& speculation, const SearchRequest& request, const Bounds& entry,
                          MazeRouteResult& result, const std::vector<RoutePreview>& laid, double seconds) {
  if (result.status == RouteRunStatus::Cancelled) return;
  {
    std::lock_guard lock(mutex_);
    tally_.ahead_net_searches.Add(seconds, result.expansions);
  }
  std::optional<std::vector<std::uint64_t>> read = SearchReadCells(entry, result, cell_);
  if (!read) return;
  Answer answer;
  answer.request = request;
  answer.version = speculation.version_;
  answer.read = std::move(*read);
  answer.speculative = true;
  answer.net_index = speculation.index_;
  // As Changed keeps them: a branch with no boxes (ChangeBoxes) is no change.
  for (const RoutePreview& route : laid) {
    if (!route.segments.empty() || !route.vias.empty()) answer.laid.push_back(route);
  }
  // The states the search expanded stay with the net's routing, which may
  // still read them; the answer needs only where they lie.
  std::vector<RefusedCell> expanded = std::move(result.expanded);
  answer.result = result;
  result.expanded = std::move(expanded);
  std::lock_guard lock(mutex_);
  if (stopping_ || speculation.index_ < turn_) return;
  answer.record = static_cast<std::size_t>(
      std::lower_bound(records_.begin(), records_.end(), speculation.version_,
                       [](const ChangeRecord& record, std::size_t version) { return record.begin < version; }) -
      records_.begin());
  ++tally_.speculative_searches;
  answers_.push_back(std::move(answer));
}

void SearchAhead::Turn(std::size_t index, const std::vector<std::size_t>& later) {
  {
    const std::unique_lock lock = RoutingThreadLock();
    if (stopping_) return;
    turn_ = index;
    // The nets passed are routed: routing them ahead is of no more use.
    for (const Job& job : jobs_) {
      if (job.index < index) job.cancel->Cancel();
    }
    std::erase_if(jobs_, [&](const Job& job) { return job.index < index && !job.started; });
    std::erase_if(routed_ahead_, [&](std::size_t net) { return net < index; });
    std::erase_if(answers_, [&](const Answer& answer) {
      const bool passed = answer.speculative && answer.net_index < index;
      if (passed) ThrowAway(answer);
      return passed;
    });
    // Which nets routed ahead the copper laid since overtook.
    for (Answer& answer : answers_) {
      if (answer.speculative) (void)Holds(answer);
    }
    for (const std::size_t net : later) {
      const bool given = std::find(routed_ahead_.begin(), routed_ahead_.end(), net) != routed_ahead_.end();
      const bool overtaken = std::find(overtaken_nets_.begin(), overtaken_nets_.end(), net) != overtaken_nets_.end();
      if (given && !overtaken) continue;
      // Routed again on a copy with the copper that overtook it; what it
      // found before and still holds is kept.
      for (const Job& job : jobs_) {
        if (job.index == net) job.cancel->Cancel();
      }
      jobs_.push_back(Job{net, changes_.size(), false, std::make_shared<RoutingControl>()});
      if (!given) routed_ahead_.push_back(net);
    }
    overtaken_nets_.clear();
  }
  work_.notify_all();
}

void SearchAhead::Speculator(const SpeculativeRoute& route) {
  GiveWayToRoutingThread();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The nearest net waiting, once a copy holds the copper it waits for;
    // while a copy is under way, the copy after it.
    Job* next = nullptr;
    for (Job& job : jobs_) {
      if (job.started || job.index < turn_ || job.cancel->Cancelled()) continue;
      if (snapshot_ == nullptr || snapshot_version_ < job.version) continue;
      if (next == nullptr || job.index < next->index) next = &job;
    }
    if (next == nullptr || copy_from_ != nullptr) {
      work_.wait(lock);
      continue;
    }
    next->started = true;
    ++tally_.speculated;
    const std::shared_ptr<RoutingControl> cancel = next->cancel;
    Speculation speculation;
    speculation.ahead_ = this;
    speculation.index_ = next->index;
    speculation.version_ = snapshot_version_;
    speculation.control_ = cancel.get();
    const std::shared_ptr<const Board> board = snapshot_;
    lock.unlock();
    std::exception_ptr failure;
    try {
      Board copy = *board;
      route(copy, speculation, speculation.index_);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    std::erase_if(jobs_, [&](const Job& job) { return job.cancel == cancel; });
    if (failure) {
      if (!failure_) failure_ = failure;
      stopping_ = true;
      answer_.notify_all();
    }
  }
}

}  // namespace router::routing
