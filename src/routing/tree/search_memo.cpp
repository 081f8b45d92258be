#include "routing/tree/search_memo.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "geometry/circular_arc.h"
#include "routing/grid/maze_search_internal.h"
#include "routing/tree/search_ahead.h"
#include "scrivel/lapwatch.h"

namespace router::routing {

namespace {

constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15ULL;

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// A running hash of a sequence of words in two independent lanes.
class Hasher {
 public:
  explicit Hasher(std::uint64_t seed = 0) : a_(Mix(seed + 1)), b_(Mix(seed + 2) | 1) {}

  void Word(std::uint64_t word) {
    a_ = Mix(a_ ^ (word + kOdd));
    b_ = Mix(b_ + word * kOdd) ^ (b_ >> 17);
  }
  void Signed(std::int64_t value) { Word(static_cast<std::uint64_t>(value)); }
  void At(Point point) {
    Signed(point.x);
    Signed(point.y);
  }
  void Text(std::string_view text) {
    Word(text.size());
    std::uint64_t word = 0;
    std::size_t filled = 0;
    for (const char c : text) {
      word = (word << 8) | static_cast<unsigned char>(c);
      if (++filled == 8) {
        Word(word);
        word = 0;
        filled = 0;
      }
    }
    if (filled != 0) Word(word);
  }
  void Hash(const CopperHash& hash) {
    Word(hash.a);
    Word(hash.b);
  }
  [[nodiscard]] CopperHash Done() const { return CopperHash{a_, b_}; }

 private:
  std::uint64_t a_;
  std::uint64_t b_;
};

// The box of a and b grown by `grow` (not negative), saturating. Every
// look-up builds one for each item of the board, so it is made directly,
// not point by point through 128-bit sums.
Bounds BoxOf(Point a, Point b, std::int64_t grow) {
  return Bounds{SaturatingAdd(std::min(a.x, b.x), -grow), SaturatingAdd(std::min(a.y, b.y), -grow),
                SaturatingAdd(std::max(a.x, b.x), grow), SaturatingAdd(std::max(a.y, b.y), grow), true};
}

std::uint64_t KeyHash(const FailedSearchKey& key) {
  Hasher hash(7);
  const SearchRequest& request = key.request;
  hash.Signed(request.net);
  hash.Signed(request.grid_step);
  hash.Word(request.maximum_expansions);
  for (const MazeTerminalRef& ref : request.refs) {
    hash.Word(ref.footprint_index);
    hash.Word(ref.pad_index);
  }
  hash.Word(request.forbidden_via_sites.size());
  for (const Point site : request.forbidden_via_sites) hash.At(site);
  hash.Word(request.goals.size());
  for (const CopperGoal& goal : request.goals) {
    hash.At(goal.from);
    hash.At(goal.to);
    hash.Word(goal.layer ? std::uint64_t{*goal.layer} + 1 : 0);
  }
  hash.Word(request.discs.size());
  for (const SkeletonDisc& disc : request.discs) {
    hash.At(disc.centre);
    hash.Signed(disc.radius);
    hash.Word((disc.blocks_tracks ? 1u : 0u) | (disc.blocks_vias ? 2u : 0u));
    hash.Word(disc.layer ? std::uint64_t{*disc.layer} + 1 : 0);
  }
  hash.Word(key.run_configuration ? 1 : 0);
  hash.Word(key.history_charges);
  return hash.Done().a;
}

// Where a search between the request's terminals reads besides the reach
// around their centres: the whole of each pad (a large pad reaches past the
// rings of access around its centre) and the fanout via a pad's accesses may
// start from.
Bounds ReadEntry(const Board& board, const RoutingConfig& config, const SearchRequest& request, Bounds entry) {
  for (const MazeTerminalRef& ref : request.refs) {
    if (ref.footprint_index >= board.footprints.size()) continue;
    const Footprint& footprint = board.footprints[ref.footprint_index];
    if (ref.pad_index >= footprint.pads.size()) continue;
    for (const Point corner : board.PadBoardPolygon(footprint, footprint.pads[ref.pad_index])) entry.Include(corner);
    for (const PadFanout& fanout : config.pad_fanouts) {
      if (fanout.footprint == ref.footprint_index && fanout.pad == ref.pad_index) entry.Include(fanout.via);
    }
  }
  return entry;
}

// What an entry holds: its own lists counted by their room, not their size,
// and the entry, its control block and its map node beside them.
std::uint64_t BytesOf(const FailedSearchKey& key, const std::vector<std::uint64_t>& read, const MazeRouteResult& result,
                      std::uint64_t entry_bytes) {
  std::uint64_t bytes = entry_bytes + 128;
  bytes += read.capacity() * sizeof(std::uint64_t);
  bytes += key.request.forbidden_via_sites.size() * sizeof(Point) + key.request.goals.size() * sizeof(CopperGoal) +
           key.request.discs.size() * sizeof(SkeletonDisc);
  bytes += result.preview.segments.size() * sizeof(RouteSegment) + result.preview.arcs.size() * sizeof(RouteArc) +
           result.preview.vias.size() * sizeof(RouteVia);
  bytes += result.refused.size() * sizeof(RefusedCell);
  for (const MazeRouteResult::BlockingNet& net : result.blocking_nets) bytes += sizeof(net) + net.kind.size();
  for (const RoutingIssue& issue : result.issues) bytes += sizeof(issue) + issue.code.size() + issue.detail.size();
  return bytes;
}

}  // namespace

CopperHash NearCopperHash(const Board& board, const std::vector<std::uint64_t>& read, const Bounds& read_box,
                          std::int64_t margin, std::int64_t side) {
  // An item's own width reaches beyond its centre line; grown by it, the
  // margin covers the widest copper too.
  const Bounds reach = Grown(read_box, margin);
  const auto near = [&](const Bounds& box) { return BoundsTouch(box, reach) && CoversReadCell(read, Grown(box, margin), side); };
  Hasher hash;
  for (const Track& track : board.tracks) {
    if (!near(BoxOf(track.start, track.end, std::max<std::int64_t>(track.width / 2, 0)))) continue;
    hash.Word(1);
    hash.At(track.start);
    hash.At(track.end);
    hash.Signed(track.width);
    hash.Text(track.layer);
    hash.Signed(track.net);
  }
  for (const TrackArc& arc : board.track_arcs) {
    const Bounds box = Grown(geometry::ArcBounds(arc.start, arc.mid, arc.end), std::max<std::int64_t>(arc.width / 2, 0));
    if (!near(box)) continue;
    hash.Word(2);
    hash.At(arc.start);
    hash.At(arc.mid);
    hash.At(arc.end);
    hash.Signed(arc.width);
    hash.Text(arc.layer);
    hash.Signed(arc.net);
  }
  for (const Via& via : board.vias) {
    if (!near(BoxOf(via.position, via.position, std::max<std::int64_t>(via.diameter / 2, 0)))) continue;
    hash.Word(3);
    hash.At(via.position);
    hash.Signed(via.diameter);
    hash.Signed(via.drill);
    hash.Word(via.layers.size());
    for (const std::string& layer : via.layers) hash.Text(layer);
    hash.Signed(via.net);
  }
  return hash.Done();
}

CopperHash GroupCopperHash(const Board& board, const RoutingConfig& config, const SearchRequest& request) {
  if (!config.join_net_copper) return {};
  Hasher hash(11);
  for (const MazeTerminalRef& ref : request.refs) {
    const std::optional<Terminal> terminal = MakeTerminal(board, ref.footprint_index, ref.pad_index);
    if (!terminal) {
      hash.Word(0);
      continue;
    }
    const ComponentCopper copper = ComponentCopperOf(board, *terminal, request.net, config);
    hash.Word(copper.segments.size());
    for (const ComponentSegment& segment : copper.segments) {
      hash.At(segment.start);
      hash.At(segment.end);
      hash.Word(segment.layer);
    }
    hash.Word(copper.accesses.size());
    for (const TerminalAccess& access : copper.accesses) {
      hash.Signed(access.state.x);
      hash.Signed(access.state.y);
      hash.Word(access.state.layer);
      hash.Signed(access.cost);
      hash.Word(access.path.size());
      for (const State& state : access.path) {
        hash.Signed(state.x);
        hash.Signed(state.y);
        hash.Word(state.layer);
      }
    }
  }
  return hash.Done();
}

SearchMemo::SearchMemo(std::uint64_t byte_cap) : byte_cap_(byte_cap) {}

std::optional<SearchMemoAnswer> SearchMemo::Find(const FailedSearchKey& key, const Board& board,
                                                 const RoutingConfig& config, std::int64_t margin) {
  LAPWATCH_ZONE("SearchMemo.Find");
  const std::uint64_t hashed = KeyHash(key);
  std::shared_ptr<const Entry> found;
  {
    std::lock_guard lock(mutex_);
    ++tally_.asked;
    if (const auto at = entries_.find(hashed); at != entries_.end() && at->second->key == key) found = at->second;
    if (!found) {
      ++tally_.no_entry;
      return std::nullopt;
    }
  }
  const bool holds = found->margin == margin &&
                     NearCopperHash(board, found->read, found->read_box, margin, ReadCellSide(margin)) == found->near &&
                     GroupCopperHash(board, config, key.request) == found->group;
  std::lock_guard lock(mutex_);
  if (!holds) {
    ++tally_.copper_changed;
    return std::nullopt;
  }
  ++tally_.answered;
  tally_.saved_s += static_cast<double>(found->answer.result.runtime) * 1e-9;
  return found->answer;
}

void SearchMemo::Remember(const FailedSearchKey& key, const Board& board, const RoutingConfig& config,
                          const Bounds& entry, std::int64_t margin, MazeRouteResult& result,
                          std::optional<Bounds> changed) {
  LAPWATCH_ZONE("SearchMemo.Remember");
  const std::int64_t side = ReadCellSide(margin);
  std::optional<std::vector<std::uint64_t>> read =
      SearchReadCells(ReadEntry(board, config, key.request, entry), result, side);
  if (!read) {
    std::lock_guard lock(mutex_);
    ++tally_.too_wide;
    return;
  }
  auto kept = std::make_shared<Entry>();
  kept->key = key;
  kept->margin = margin;
  // Copied to its size: the list grew with every cell the expansions
  // crossed, often a hundred times what is left once sorted and unique, and
  // an entry lives long.
  kept->read.assign(read->begin(), read->end());
  read.reset();
  kept->read_box = ReadCellsBox(kept->read, side);
  kept->near = NearCopperHash(board, kept->read, kept->read_box, margin, side);
  kept->group = GroupCopperHash(board, config, key.request);
  // Copied without its expanded states, which may run to millions.
  std::vector<RefusedCell> expanded;
  std::swap(expanded, result.expanded);
  kept->answer.result = result;
  std::swap(expanded, result.expanded);
  kept->answer.changed = changed;
  kept->bytes = BytesOf(key, kept->read, kept->answer.result, sizeof(Entry));
  const std::uint64_t hashed = KeyHash(key);

  std::lock_guard lock(mutex_);
  kept->serial = next_serial_++;
  if (const auto at = entries_.find(hashed); at != entries_.end()) {
    bytes_ -= at->second->bytes;
    entries_.erase(at);
  }
  bytes_ += kept->bytes;
  order_.emplace_back(hashed, kept->serial);
  entries_.emplace(hashed, std::move(kept));
  ++tally_.kept;
  while (bytes_ > byte_cap_ && !order_.empty()) {
    const auto [oldest, serial] = order_.front();
    order_.pop_front();
    const auto at = entries_.find(oldest);
    // A later answer to the same key took this one's place and queued itself.
    if (at == entries_.end() || at->second->serial != serial) continue;
    bytes_ -= at->second->bytes;
    entries_.erase(at);
    ++tally_.dropped;
  }
  // Replaced answers leave their places in the queue behind; a queue much
  // longer than the map is rebuilt from it.
  if (order_.size() > 2 * entries_.size() + 1024) {
    std::deque<std::pair<std::uint64_t, std::uint64_t>> live;
    for (const auto& place : order_) {
      const auto at = entries_.find(place.first);
      if (at != entries_.end() && at->second->serial == place.second) live.push_back(place);
    }
    order_ = std::move(live);
  }
}

void SearchMemo::NotRecordable() {
  std::lock_guard lock(mutex_);
  ++tally_.asked;
  ++tally_.not_recordable;
}

SearchMemoTally SearchMemo::Tally() const {
  std::lock_guard lock(mutex_);
  return tally_;
}

}  // namespace router::routing
