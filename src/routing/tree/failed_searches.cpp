#include "routing/tree/failed_searches.h"

#include <algorithm>
#include <utility>

namespace router::routing {

const FailedSearch* FailedSearches::Find(const FailedSearchKey& key) const {
  const auto found = std::find_if(failures_.begin(), failures_.end(),
                                  [&](const FailedSearch& failure) { return failure.key == key; });
  return found == failures_.end() ? nullptr : &*found;
}

void FailedSearches::Remember(FailedSearchKey key, const MazeRouteResult& failure, std::optional<Bounds> changed) {
  FailedSearch kept;
  kept.key = std::move(key);
  kept.result = failure;
  kept.result.expanded.clear();
  kept.result.expanded.shrink_to_fit();
  kept.changed = changed;
  failures_.push_back(std::move(kept));
}

void FailedSearches::Forget() { failures_.clear(); }

}  // namespace router::routing
