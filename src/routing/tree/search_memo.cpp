#include "routing/tree/search_memo.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Whether `result` is what the search gives on the same copper in any board
// order. The order of the items only decides which of several refusing one
// step is named as its blocker; the steps refused, and so the path, the
// expansions and the states read, are the same. A complete answer names no
// blocker: a refused step is listed only for a refusal history, and the
// blocking nets only in a failure's issue.
bool AnswerInAnyOrder(const MazeRouteResult& result) {
  return result.Complete() && result.refused.empty() && result.blocking_nets.empty();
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

// A track, arc or via of the board with its box grown by half its width.
struct CopperItem {
  enum class Kind : std::uint8_t { Track, Arc, Via };
  Kind kind = Kind::Track;
  std::size_t index = 0;
  Bounds box;
};

Bounds TrackBox(const Track& track) {
  return BoxOf(track.start, track.end, std::max<std::int64_t>(track.width / 2, 0));
}

Bounds ArcBox(const TrackArc& arc) {
  return Grown(geometry::ArcBounds(arc.start, arc.mid, arc.end), std::max<std::int64_t>(arc.width / 2, 0));
}

Bounds ViaBox(const Via& via) {
  return BoxOf(via.position, via.position, std::max<std::int64_t>(via.diameter / 2, 0));
}

// The board's copper whose box touches `reach`, tracks then arcs then vias,
// each in board order: the order the hash takes them in.
std::vector<CopperItem> CopperTouching(const Board& board, const Bounds& reach) {
  std::vector<CopperItem> items;
  const auto add = [&](CopperItem::Kind kind, std::size_t index, const Bounds& box) {
    if (BoundsTouch(box, reach)) items.push_back({kind, index, box});
  };
  for (std::size_t i = 0; i < board.tracks.size(); ++i) add(CopperItem::Kind::Track, i, TrackBox(board.tracks[i]));
  for (std::size_t i = 0; i < board.track_arcs.size(); ++i) add(CopperItem::Kind::Arc, i, ArcBox(board.track_arcs[i]));
  for (std::size_t i = 0; i < board.vias.size(); ++i) add(CopperItem::Kind::Via, i, ViaBox(board.vias[i]));
  return items;
}

// The same from the boxes of the board's copper.
std::vector<CopperItem> CopperTouching(const CopperBoxes& boxes, const Bounds& reach) {
  std::vector<CopperItem> items;
  const auto add = [&](CopperItem::Kind kind, const std::vector<Bounds>& list) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (BoundsTouch(list[i], reach)) items.push_back({kind, i, list[i]});
    }
  };
  add(CopperItem::Kind::Track, boxes.tracks);
  add(CopperItem::Kind::Arc, boxes.arcs);
  add(CopperItem::Kind::Via, boxes.vias);
  return items;
}

std::vector<CopperItem> CopperTouching(const Board& board, CopperBoxes* boxes, const Bounds& reach) {
  if (boxes == nullptr) return CopperTouching(board, reach);
  FollowCopper(*boxes, board);
  return CopperTouching(*boxes, reach);
}

// The copper near where a search read, hashed twice: item after item in
// board order, and as a set of items in any order.
struct NearHashes {
  CopperHash ordered;
  CopperHash any_order;
};

// Every field of one item the legality reads.
CopperHash ItemHash(const Board& board, const CopperItem& item) {
  Hasher hash;
  switch (item.kind) {
    case CopperItem::Kind::Track: {
      const Track& track = board.tracks[item.index];
      hash.Word(1);
      hash.At(track.start);
      hash.At(track.end);
      hash.Signed(track.width);
      hash.Text(track.layer);
      hash.Signed(track.net);
      break;
    }
    case CopperItem::Kind::Arc: {
      const TrackArc& arc = board.track_arcs[item.index];
      hash.Word(2);
      hash.At(arc.start);
      hash.At(arc.mid);
      hash.At(arc.end);
      hash.Signed(arc.width);
      hash.Text(arc.layer);
      hash.Signed(arc.net);
      break;
    }
    case CopperItem::Kind::Via: {
      const Via& via = board.vias[item.index];
      hash.Word(3);
      hash.At(via.position);
      hash.Signed(via.diameter);
      hash.Signed(via.drill);
      hash.Word(via.layers.size());
      for (const std::string& layer : via.layers) hash.Text(layer);
      hash.Signed(via.net);
      break;
    }
  }
  return hash.Done();
}

// The hashes over `items`, which hold at least the copper touching the read
// box grown by the margin.
NearHashes NearCopperHashesOf(const Board& board, const std::vector<CopperItem>& items,
                              const std::vector<std::uint64_t>& read, const Bounds& read_box, std::int64_t margin,
                              std::int64_t side) {
  // An item's own width reaches beyond its centre line; grown by it, the
  // margin covers the widest copper too.
  const Bounds reach = Grown(read_box, margin);
  Hasher ordered;
  // Sums of the items' hashes, whatever order they are added in; the count
  // beside them.
  std::uint64_t sum_a = 0;
  std::uint64_t sum_b = 0;
  std::uint64_t count = 0;
  for (const CopperItem& item : items) {
    if (!BoundsTouch(item.box, reach) || !CoversReadCell(read, Grown(item.box, margin), side)) continue;
    const CopperHash one = ItemHash(board, item);
    ordered.Hash(one);
    sum_a += Mix(one.a);
    sum_b += Mix(one.b ^ kOdd);
    ++count;
  }
  Hasher any_order(5);
  any_order.Word(count);
  any_order.Word(sum_a);
  any_order.Word(sum_b);
  return NearHashes{ordered.Done(), any_order.Done()};
}

}  // namespace

Bounds SearchReadEntry(const Board& board, const RoutingConfig& config, const SearchRequest& request, Bounds entry) {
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

CopperHash NearCopperHash(const Board& board, const std::vector<std::uint64_t>& read, const Bounds& read_box,
                          std::int64_t margin, std::int64_t side) {
  return NearCopperHashesOf(board, CopperTouching(board, Grown(read_box, margin)), read, read_box, margin, side)
      .ordered;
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

void FollowCopper(CopperBoxes& boxes, const Board& board) {
  const auto follow = [](std::vector<Bounds>& held, const auto& records, const auto& box_of) {
    if (records.size() < held.size()) held.clear();
    for (std::size_t i = held.size(); i < records.size(); ++i) held.push_back(box_of(records[i]));
  };
  follow(boxes.tracks, board.tracks, TrackBox);
  follow(boxes.arcs, board.track_arcs, ArcBox);
  follow(boxes.vias, board.vias, ViaBox);
}

SearchMemo::SearchMemo(std::uint64_t byte_cap) : byte_cap_(byte_cap) {}

std::optional<SearchMemoAnswer> SearchMemo::Find(const FailedSearchKey& key, const Board& board,
                                                 const RoutingConfig& config, std::int64_t margin,
                                                 CopperBoxes* boxes) {
  LAPWATCH_ZONE("SearchMemo.Find");
  const std::uint64_t hashed = KeyHash(key);
  std::vector<std::shared_ptr<const Entry>> found;
  {
    std::lock_guard lock(mutex_);
    ++tally_.asked;
    if (const auto at = entries_.find(hashed); at != entries_.end()) {
      for (const std::shared_ptr<const Entry>& entry : at->second) {
        if (entry->key == key) found.push_back(entry);
      }
    }
    if (found.empty()) {
      ++tally_.no_entry;
      return std::nullopt;
    }
  }
  std::erase_if(found, [&](const std::shared_ptr<const Entry>& entry) { return entry->margin != margin; });
  // The board's copper is walked once for every variant: each hashes the
  // items near where it read out of those near where any of them read.
  Bounds reach;
  for (const std::shared_ptr<const Entry>& entry : found) {
    if (!entry->read_box.valid) continue;
    const Bounds grown = Grown(entry->read_box, margin);
    reach.Include(Point{grown.min_x, grown.min_y});
    reach.Include(Point{grown.max_x, grown.max_y});
  }
  const std::vector<CopperItem> items =
      found.empty() ? std::vector<CopperItem>{} : CopperTouching(board, boxes, reach);
  // Any variant whose copper holds gives what searching again would; the
  // latest is tried first, as the board most like the one asking.
  std::optional<CopperHash> group;
  std::shared_ptr<const Entry> holding;
  for (auto entry = found.rbegin(); entry != found.rend() && !holding; ++entry) {
    const Entry& e = **entry;
    const NearHashes near = NearCopperHashesOf(board, items, e.read, e.read_box, margin, ReadCellSide(margin));
    if (near.ordered != e.near && !(e.any_order && near.any_order == e.near_any_order)) continue;
    if (!group) group = GroupCopperHash(board, config, key.request);
    if (*group == e.group) holding = *entry;
  }
  std::lock_guard lock(mutex_);
  if (!holding) {
    ++tally_.copper_changed;
    return std::nullopt;
  }
  ++tally_.answered;
  tally_.saved_s += static_cast<double>(holding->answer.result.runtime) * 1e-9;
  return holding->answer;
}

void SearchMemo::Remember(const FailedSearchKey& key, const Board& board, const RoutingConfig& config,
                          const Bounds& entry, std::int64_t margin, MazeRouteResult& result,
                          std::optional<Bounds> changed, CopperBoxes* boxes) {
  LAPWATCH_ZONE("SearchMemo.Remember");
  const std::int64_t side = ReadCellSide(margin);
  std::optional<std::vector<std::uint64_t>> read =
      SearchReadCells(SearchReadEntry(board, config, key.request, entry), result, side);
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
  const NearHashes near = NearCopperHashesOf(board, CopperTouching(board, boxes, Grown(kept->read_box, margin)),
                                             kept->read, kept->read_box, margin, side);
  kept->near = near.ordered;
  kept->near_any_order = near.any_order;
  kept->any_order = AnswerInAnyOrder(result);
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
  std::vector<std::shared_ptr<const Entry>>& variants = entries_[hashed];
  // An answer on the same copper takes the earlier one's place; past the
  // most variants of one question the oldest goes.
  const Entry& fresh = *kept;
  std::erase_if(variants, [&](const std::shared_ptr<const Entry>& entry) {
    const bool same = entry->key == fresh.key && entry->margin == fresh.margin && entry->near == fresh.near &&
                      entry->group == fresh.group && entry->read == fresh.read;
    if (same) {
      bytes_ -= entry->bytes;
      --variant_count_;
    }
    return same;
  });
  while (variants.size() >= kMostVariants) {
    bytes_ -= variants.front()->bytes;
    --variant_count_;
    variants.erase(variants.begin());
  }
  bytes_ += kept->bytes;
  ++variant_count_;
  order_.emplace_back(hashed, kept->serial);
  variants.push_back(std::move(kept));
  ++tally_.kept;
  while (bytes_ > byte_cap_ && !order_.empty()) {
    const auto [oldest, serial] = order_.front();
    order_.pop_front();
    const auto at = entries_.find(oldest);
    if (at == entries_.end()) continue;
    std::vector<std::shared_ptr<const Entry>>& of_key = at->second;
    const auto place = std::find_if(of_key.begin(), of_key.end(),
                                    [&](const std::shared_ptr<const Entry>& entry) { return entry->serial == serial; });
    // A later answer on the same copper, or a later variant, took this
    // one's place.
    if (place == of_key.end()) continue;
    bytes_ -= (*place)->bytes;
    --variant_count_;
    of_key.erase(place);
    if (of_key.empty()) entries_.erase(at);
    ++tally_.dropped;
  }
  // Replaced answers leave their places in the queue behind; a queue much
  // longer than the answers held is rebuilt from it.
  if (order_.size() > 2 * variant_count_ + 1024) {
    std::deque<std::pair<std::uint64_t, std::uint64_t>> live;
    for (const auto& place : order_) {
      const auto at = entries_.find(place.first);
      if (at == entries_.end()) continue;
      const bool held = std::any_of(at->second.begin(), at->second.end(),
                                    [&](const std::shared_ptr<const Entry>& entry) { return entry->serial == place.second; });
      if (held) live.push_back(place);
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
