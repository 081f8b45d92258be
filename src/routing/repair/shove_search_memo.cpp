#include "routing/repair/shove_search_memo.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "routing/legality/geometry_edits.h"

namespace router::routing {

namespace {

std::uint64_t Mixed(std::uint64_t hash, std::uint64_t value) {
  // splitmix64's finaliser over the running hash and the value.
  std::uint64_t z = hash ^ (value + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2));
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t Mixed(std::uint64_t hash, Point point) {
  return Mixed(Mixed(hash, static_cast<std::uint64_t>(point.x)), static_cast<std::uint64_t>(point.y));
}

std::uint64_t Mixed(std::uint64_t hash, std::string_view text) {
  return Mixed(hash, std::hash<std::string_view>{}(text));
}

// Over the fields SameCopper compares, which are all a search's obstacles
// are made of: names are not.
std::uint64_t HashOf(const std::vector<Via>& vias) {
  std::uint64_t hash = vias.size();
  for (const Via& via : vias) {
    hash = Mixed(hash, via.position);
    hash = Mixed(Mixed(hash, static_cast<std::uint64_t>(via.diameter)), static_cast<std::uint64_t>(via.drill));
    hash = Mixed(hash, static_cast<std::uint64_t>(via.net));
    hash = Mixed(hash, via.layers.size());
    for (const std::string& layer : via.layers) hash = Mixed(hash, layer);
  }
  return hash;
}

std::uint64_t HashOf(const std::vector<TrackArc>& arcs) {
  std::uint64_t hash = arcs.size();
  for (const TrackArc& arc : arcs) {
    hash = Mixed(Mixed(Mixed(hash, arc.start), arc.mid), arc.end);
    hash = Mixed(Mixed(hash, static_cast<std::uint64_t>(arc.width)), static_cast<std::uint64_t>(arc.net));
    hash = Mixed(hash, arc.layer);
  }
  return hash;
}

template <typename Item>
bool SameItems(const std::vector<Item>& a, const std::vector<Item>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Item& x, const Item& y) { return SameCopper(x, y); });
}

// One copy of each copper set the memo's questions were asked among: the
// tries of a stage mostly search among the same vias.
template <typename Item>
class CopperSets {
 public:
  using Items = std::vector<Item>;
  using Same = bool (*)(const Items&, const Items&);

  explicit CopperSets(Same same) : same_(same) {}

  std::shared_ptr<const Items> Find(std::uint64_t hash, const Items& items) const {
    const auto [first, last] = sets_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
      if (same_(*it->second, items)) return it->second;
    }
    return nullptr;
  }
  // Keeps `items`, which Find does not hold.
  std::shared_ptr<const Items> Add(std::uint64_t hash, const Items& items) {
    auto kept = std::make_shared<const Items>(items);
    sets_.emplace(hash, kept);
    return kept;
  }

 private:
  Same same_;
  std::unordered_multimap<std::uint64_t, std::shared_ptr<const Items>> sets_;
};

}  // namespace

struct ShoveSearchMemo::Kept {
  struct Entry {
    Ends ends;
    std::shared_ptr<const std::vector<TrackArc>> arcs;
    std::shared_ptr<const std::vector<Via>> vias;
    FreeSpacePathResult answer;
  };
  // A question's hash and those of its two copper sets.
  struct Hashes {
    std::uint64_t question = 0;
    std::uint64_t arcs = 0;
    std::uint64_t vias = 0;
  };

  static Hashes HashesOf(const Question& question) {
    Hashes hashes{0, HashOf(*question.arcs), HashOf(*question.vias)};
    const Ends& ends = question.ends;
    std::uint64_t hash = Mixed(static_cast<std::uint64_t>(ends.net), static_cast<std::uint64_t>(ends.layer));
    hash = Mixed(Mixed(hash, ends.from), ends.to);
    hash = Mixed(hash, static_cast<std::uint64_t>(ends.radius));
    hashes.question = Mixed(Mixed(hash, hashes.arcs), hashes.vias);
    return hashes;
  }

  // Whether `question` asks what a search of `ends` among `arcs` and `vias`
  // asked.
  static bool Asks(const Question& question, const Ends& ends, const std::vector<TrackArc>& arcs,
                   const std::vector<Via>& vias) {
    return ends == question.ends && SameItems(arcs, *question.arcs) && SameItems(vias, *question.vias);
  }

  // The entry of `question` (of `hashes`); null when none. Under the lock.
  const Entry* Of(const Question& question, const Hashes& hashes) const {
    const auto [first, last] = entries.equal_range(hashes.question);
    for (auto it = first; it != last; ++it) {
      const Entry& entry = it->second;
      if (Asks(question, entry.ends, *entry.arcs, *entry.vias)) return &entry;
    }
    return nullptr;
  }

  // A question claimed: its hash and where the claimant holds it.
  struct Flight {
    std::uint64_t hash = 0;
    Ends ends;
    const std::vector<TrackArc>* arcs = nullptr;
    const std::vector<Via>* vias = nullptr;
  };

  // Whether `question` (of `hashes`) is claimed. Under the lock.
  bool Claimed(const Question& question, const Hashes& hashes) const {
    return std::any_of(flights.begin(), flights.end(), [&](const Flight& flight) {
      return flight.hash == hashes.question && Asks(question, flight.ends, *flight.arcs, *flight.vias);
    });
  }
  // Ends the claim the caller of `question` holds, and wakes those waiting.
  // Under the lock.
  void Land(const Question& question) {
    const auto flight = std::find_if(flights.begin(), flights.end(), [&](const Flight& f) {
      return f.ends == question.ends && f.arcs == question.arcs && f.vias == question.vias;
    });
    if (flight != flights.end()) flights.erase(flight);
    landed.notify_all();
  }

  mutable std::mutex mutex;
  std::condition_variable landed;  // a claim ended
  std::vector<Flight> flights;
  std::unordered_multimap<std::uint64_t, Entry> entries;
  CopperSets<TrackArc> arc_sets{SameItems<TrackArc>};
  CopperSets<Via> via_sets{SameItems<Via>};
  std::uint64_t bytes = 0;  // held, about
  std::uint64_t asked = 0;
  std::uint64_t answered = 0;
};

ShoveSearchMemo::ShoveSearchMemo() : kept_(std::make_unique<Kept>()) {}
ShoveSearchMemo::~ShoveSearchMemo() = default;

std::optional<FreeSpacePathResult> ShoveSearchMemo::Claim(const Question& question) {
  const Kept::Hashes hashes = Kept::HashesOf(question);
  std::unique_lock lock(kept_->mutex);
  ++kept_->asked;
  for (;;) {
    if (const Kept::Entry* entry = kept_->Of(question, hashes)) {
      ++kept_->answered;
      return entry->answer;
    }
    // A claim that ends with no answer kept (a full memo, or a search that
    // failed) leaves the question to the next who asks.
    if (!kept_->Claimed(question, hashes)) break;
    kept_->landed.wait(lock);
  }
  kept_->flights.push_back({hashes.question, question.ends, question.arcs, question.vias});
  return std::nullopt;
}

void ShoveSearchMemo::Drop(const Question& question) {
  const std::lock_guard lock(kept_->mutex);
  kept_->Land(question);
}

void ShoveSearchMemo::Keep(const Question& question, FreeSpacePathResult answer) {
  const Kept::Hashes hashes = Kept::HashesOf(question);
  const std::lock_guard lock(kept_->mutex);
  kept_->Land(question);
  if (kept_->Of(question, hashes) != nullptr) return;
  // A map node and its entry, the path's points, and the copper sets not
  // kept yet.
  std::uint64_t bytes = 64 + sizeof(Kept::Entry) + answer.path.size() * sizeof(Point);
  std::shared_ptr<const std::vector<TrackArc>> arcs = kept_->arc_sets.Find(hashes.arcs, *question.arcs);
  if (arcs == nullptr) bytes += question.arcs->size() * sizeof(TrackArc);
  std::shared_ptr<const std::vector<Via>> vias = kept_->via_sets.Find(hashes.vias, *question.vias);
  if (vias == nullptr) bytes += question.vias->size() * sizeof(Via);
  if (kept_->bytes + bytes > kShoveSearchMemoBytes) return;
  kept_->bytes += bytes;
  if (arcs == nullptr) arcs = kept_->arc_sets.Add(hashes.arcs, *question.arcs);
  if (vias == nullptr) vias = kept_->via_sets.Add(hashes.vias, *question.vias);
  Kept::Entry entry{question.ends, std::move(arcs), std::move(vias), std::move(answer)};
  kept_->entries.emplace(hashes.question, std::move(entry));
}

std::uint64_t ShoveSearchMemo::Asked() const {
  const std::lock_guard lock(kept_->mutex);
  return kept_->asked;
}

std::uint64_t ShoveSearchMemo::Answered() const {
  const std::lock_guard lock(kept_->mutex);
  return kept_->answered;
}

}  // namespace router::routing
