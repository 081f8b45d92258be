#include "routing/legality/copper_prints.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "geometry/circular_arc.h"

namespace router::routing {
namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

void HashCombine(std::uint64_t& seed, std::uint64_t value) {
  seed ^= value + kGolden + (seed << 6) + (seed >> 2);
}

std::uint64_t AsWord(std::int64_t value) { return static_cast<std::uint64_t>(value); }

std::uint64_t NameHash(const std::string& name) { return static_cast<std::uint64_t>(std::hash<std::string>{}(name)); }

// Half of a width or diameter, as a box grown by it reaches.
std::int64_t HalfOf(std::int64_t value) {
  const std::int64_t half = value / 2;
  return half < 0 ? -half : half;
}

CopperPrint PrintOf(const Track& track) {
  CopperPrint print;
  print.hash = 0x9E3779B97F4A7C15ull;
  for (const std::int64_t value :
       {track.start.x, track.start.y, track.end.x, track.end.y, track.width, std::int64_t{track.net}}) {
    HashCombine(print.hash, AsWord(value));
  }
  HashCombine(print.hash, NameHash(track.layer));
  print.box.Include(track.start);
  print.box.Include(track.end);
  print.net = track.net;
  print.extent = HalfOf(track.width);
  return print;
}

CopperPrint PrintOf(const Via& via) {
  CopperPrint print;
  print.hash = 0xC2B2AE3D27D4EB4Full;
  for (const std::int64_t value : {via.position.x, via.position.y, via.diameter, via.drill, std::int64_t{via.net}}) {
    HashCombine(print.hash, AsWord(value));
  }
  for (const std::string& layer : via.layers) HashCombine(print.hash, NameHash(layer));
  print.box.Include(via.position);
  print.net = via.net;
  // The drill's radius rounds up.
  print.extent = std::max(HalfOf(via.diameter), HalfOf(via.drill) + 1);
  return print;
}

CopperPrint PrintOf(const TrackArc& arc) {
  CopperPrint print;
  print.hash = 0x165667B19E3779F9ull;
  for (const std::int64_t value :
       {arc.start.x, arc.start.y, arc.mid.x, arc.mid.y, arc.end.x, arc.end.y, arc.width, std::int64_t{arc.net}}) {
    HashCombine(print.hash, AsWord(value));
  }
  HashCombine(print.hash, NameHash(arc.layer));
  // The sweep, not just the three points: an arc of more than a half turn
  // bulges past the box of its points, and verdicts there must be forgotten
  // too when it moves.
  print.box = geometry::ArcBounds(arc.start, arc.mid, arc.end);
  print.box.Include(arc.start);
  print.box.Include(arc.mid);
  print.box.Include(arc.end);
  print.net = arc.net;
  print.extent = HalfOf(arc.width);
  return print;
}

}  // namespace

namespace copper_prints {

void FingerprintParts::Add(const CopperPrint& print) {
  sum += print.hash + kGolden;
  product *= print.hash | 1u;
}

void FingerprintParts::Remove(const CopperPrint& print) {
  sum -= print.hash + kGolden;
  product *= OddInverse(print.hash | 1u);
}

std::uint64_t FingerprintParts::Mixed() const { return sum ^ (sum * 64 + product + sum / 4 + kGolden); }

// Newton's iteration doubles the bits of the inverse that are right; an odd
// number is its own inverse in the lowest three.
std::uint64_t FingerprintParts::OddInverse(std::uint64_t odd) {
  std::uint64_t inverse = odd;
  for (int i = 0; i < 5; ++i) inverse *= 2 - odd * inverse;
  return inverse;
}

CopperChange ChangedCopper(std::span<const CopperPrint> before, std::span<const CopperPrint> after) {
  // Copper a route leaves alone keeps its place at both ends of the lists
  // (it removes a few items and appends a few), so only the middles are
  // matched by hash: matching the whole board's copper for every search
  // was a large part of preparing the cache.
  std::size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  std::size_t tail = 0;
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail]) {
    ++tail;
  }
  before = before.subspan(head, before.size() - head - tail);
  after = after.subspan(head, after.size() - head - tail);

  // Each list's prints by hash (and place, so that equal hashes keep their
  // order), one walk over both then pairs them off: of the prints one hash
  // has in both lists, the later list's first ones are matched and so are
  // the earlier list's last ones. A hash map of the earlier prints allocated
  // a node for every print of every search's changed middles.
  thread_local std::vector<std::pair<std::uint64_t, std::uint32_t>> earlier;
  thread_local std::vector<std::pair<std::uint64_t, std::uint32_t>> later;
  thread_local std::vector<std::uint8_t> earlier_changed;
  thread_local std::vector<std::uint8_t> later_changed;
  const auto by_hash = [](std::span<const CopperPrint> prints, auto& keys) {
    keys.clear();
    keys.reserve(prints.size());
    for (std::size_t i = 0; i < prints.size(); ++i) keys.emplace_back(prints[i].hash, static_cast<std::uint32_t>(i));
    std::sort(keys.begin(), keys.end());
  };
  by_hash(before, earlier);
  by_hash(after, later);
  earlier_changed.assign(before.size(), 0);
  later_changed.assign(after.size(), 0);
  std::size_t e = 0;
  std::size_t l = 0;
  while (e < earlier.size() || l < later.size()) {
    const std::uint64_t hash = l == later.size() || (e < earlier.size() && earlier[e].first < later[l].first)
                                   ? earlier[e].first
                                   : later[l].first;
    std::size_t e_end = e;
    while (e_end < earlier.size() && earlier[e_end].first == hash) ++e_end;
    std::size_t l_end = l;
    while (l_end < later.size() && later[l_end].first == hash) ++l_end;
    const std::size_t matched = std::min(e_end - e, l_end - l);
    for (std::size_t k = e; k + matched < e_end; ++k) earlier_changed[earlier[k].second] = 1;
    for (std::size_t k = l + matched; k < l_end; ++k) later_changed[later[k].second] = 1;
    e = e_end;
    l = l_end;
  }

  CopperChange change;
  const auto changed = [&](const CopperPrint& print) {
    change.boxes.push_back(print.box);
    change.extents.push_back(print.extent);
    change.nets.push_back(print.net);
  };
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (later_changed[i] != 0) changed(after[i]);
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (earlier_changed[i] != 0) changed(before[i]);
  }
  std::sort(change.nets.begin(), change.nets.end());
  change.nets.erase(std::unique(change.nets.begin(), change.nets.end()), change.nets.end());
  return change;
}

namespace {

template <typename Item>
NewPrints::Splice SpliceOf(std::size_t at, std::span<const Item> items, const ItemRun& run) {
  NewPrints::Splice splice{at + run.head, at + run.old_end, {}};
  splice.made.reserve(run.new_end - run.head);
  for (std::size_t i = run.head; i < run.new_end; ++i) splice.made.push_back(PrintOf(items[i]));
  return splice;
}

}  // namespace

NewPrints PrintsOf(const Board& board, std::span<const CopperPrint> last, const CopperLayout& record,
                   const std::optional<CopperRuns>& runs) {
  NewPrints prints;
  const std::size_t tracks = record.tracks.size();
  const std::size_t vias = record.vias.size();
  if (!runs || tracks + vias + record.arcs.size() != last.size()) {
    prints.whole = CopperPrints(board);
    prints.size = prints.whole.size();
    return prints;
  }
  prints.spliced = true;
  prints.splices = {SpliceOf(0, std::span<const Track>(board.tracks), runs->tracks),
                    SpliceOf(tracks, std::span<const Via>(board.vias), runs->vias),
                    SpliceOf(tracks + vias, std::span<const TrackArc>(board.track_arcs), runs->arcs)};
  prints.size = last.size();
  for (const NewPrints::Splice& splice : prints.splices) {
    prints.size = prints.size - (splice.last - splice.first) + splice.made.size();
  }
  return prints;
}

FingerprintParts PartsOf(const NewPrints& prints, std::span<const CopperPrint> last, FingerprintParts parts) {
  if (!prints.spliced) {
    parts = FingerprintParts{};
    for (const CopperPrint& print : prints.whole) parts.Add(print);
    return parts;
  }
  for (const NewPrints::Splice& splice : prints.splices) {
    for (std::size_t i = splice.first; i < splice.last; ++i) parts.Remove(last[i]);
    for (const CopperPrint& print : splice.made) parts.Add(print);
  }
  return parts;
}

CopperChange ChangeOf(const NewPrints& prints, std::span<const CopperPrint> last) {
  if (!prints.spliced) return ChangedCopper(last, prints.whole);
  std::vector<CopperPrint> before;
  std::vector<CopperPrint> after;
  for (const NewPrints::Splice& splice : prints.splices) {
    before.insert(before.end(), last.begin() + static_cast<std::ptrdiff_t>(splice.first),
                  last.begin() + static_cast<std::ptrdiff_t>(splice.last));
    after.insert(after.end(), splice.made.begin(), splice.made.end());
  }
  return ChangedCopper(before, after);
}

void TakePrints(NewPrints&& prints, std::vector<CopperPrint>& last) {
  if (!prints.spliced) {
    last = std::move(prints.whole);
    return;
  }
  // The last list first, so the earlier splices' ranges stay where they are.
  for (auto splice = prints.splices.rbegin(); splice != prints.splices.rend(); ++splice) {
    const auto first = last.begin() + static_cast<std::ptrdiff_t>(splice->first);
    const std::size_t kept = std::min(splice->last - splice->first, splice->made.size());
    std::copy_n(splice->made.begin(), kept, first);
    if (splice->made.size() > kept) {
      last.insert(first + static_cast<std::ptrdiff_t>(kept), splice->made.begin() + static_cast<std::ptrdiff_t>(kept),
                  splice->made.end());
    } else {
      last.erase(first + static_cast<std::ptrdiff_t>(kept), last.begin() + static_cast<std::ptrdiff_t>(splice->last));
    }
  }
}

}  // namespace copper_prints

std::vector<CopperPrint> CopperPrints(const Board& board) {
  std::vector<CopperPrint> prints;
  prints.reserve(board.tracks.size() + board.vias.size() + board.track_arcs.size());
  for (const Track& track : board.tracks) prints.push_back(PrintOf(track));
  for (const Via& via : board.vias) prints.push_back(PrintOf(via));
  for (const TrackArc& arc : board.track_arcs) prints.push_back(PrintOf(arc));
  return prints;
}

std::uint64_t CopperFingerprint(std::span<const CopperPrint> prints) {
  copper_prints::FingerprintParts parts;
  for (const CopperPrint& print : prints) parts.Add(print);
  return parts.Mixed();
}


}  // namespace router::routing
