#pragma once

// The board positions a search has already reached, each known by the text
// its caller names it with (the canonical copper text). The full texts are
// kept, so two positions whose hashes collide are still told apart.

#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace router::routing {

// Searches on helper threads read it while their owner visits positions.
class PositionMemory {
 public:
  [[nodiscard]] bool Contains(std::string_view canonical) const;
  // True when the text was new and is now stored.
  bool VisitCanonical(std::string canonical);

 private:
  mutable std::shared_mutex mutex_;
  // Looked up only; no order of this map reaches a result.
  std::unordered_map<std::uint64_t, std::vector<std::string>> texts_by_hash_;
};

}  // namespace router::routing
