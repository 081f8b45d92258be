/*
 * Numbers copper states and keeps the free-space paths found on them. A caller names its copper
 * with Laid, puts that number in a question for Find, and hands a path found after a miss to
 * Remember. The lock is held within each call only, so a search between Find and Remember blocks
 * no other thread.
 */
#include "routing/topology/free_space_memo.h"

namespace router::routing {

std::uint32_t FreeSpaceMemo::Laid(std::uint32_t state, const std::vector<RouteSegment>& segments,
                                  const std::vector<RouteVia>& vias) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto [first, last] = children_.equal_range(state);
  for (auto child = first; child != last; ++child) {
    const State& known = states_[child->second];
    if (known.segments == segments && known.vias == vias) return child->second;
  }
  // The size before the push is the new state's index; with only the board's state 0 held, the
  // first copper laid becomes state 1.
  const auto made = static_cast<std::uint32_t>(states_.size());
  states_.push_back({segments, vias});
  children_.emplace(state, made);
  // Counted but never refused: a full memo still names states.
  bytes_ += sizeof(State) + segments.size() * sizeof(RouteSegment) + vias.size() * sizeof(RouteVia);
  return made;
}

std::optional<std::vector<Point>> FreeSpaceMemo::Find(const FreeSpaceQuestion& question) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++tally_.asked;
  const auto found = answers_.find(question);
  if (found == answers_.end()) return std::nullopt;
  ++tally_.answered;
  return found->second;
}

void FreeSpaceMemo::Remember(const FreeSpaceQuestion& question, const std::vector<Point>& path) {
  // A map node, its question and the path's points.
  const std::uint64_t bytes = 64 + sizeof(FreeSpaceQuestion) + path.size() * sizeof(Point);
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes_ + bytes > kFreeSpaceMemoBytes) return;
  // Two threads may search the same question on the same copper; their
  // paths are equal, so the first kept stands.
  if (!answers_.emplace(question, path).second) return;
  bytes_ += bytes;
  ++tally_.kept;
}

FreeSpaceMemoTally FreeSpaceMemo::Tally() {
  std::lock_guard<std::mutex> lock(mutex_);
  FreeSpaceMemoTally tally = tally_;
  tally.states = states_.size();
  return tally;
}

}  // namespace router::routing
