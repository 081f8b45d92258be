#include "routing/tree/search_chain.h"

#include <algorithm>
#include <optional>

#include "routing/tree/search_ahead.h"

namespace router::routing {

namespace {

struct AppliedChange {
  double at_s = 0;  // on the shortest run
  const std::vector<Bounds>* boxes = nullptr;
};

// When the last change before a search that comes near its reading was made
// on the shortest run; none when none does. Changes are made in the serial
// order and the shortest run never goes back in time, so the first one near,
// looking back, is the latest.
std::optional<double> ReadyAt(const SearchChainEvent& search, const std::vector<AppliedChange>& applied,
                              std::int64_t margin, std::int64_t side) {
  if (!search.read) return applied.empty() ? std::nullopt : std::optional<double>(applied.back().at_s);
  // Only a change within the margin of the reading's box can come near it.
  const Bounds reach = Grown(ReadCellsBox(*search.read, side), margin);
  for (auto it = applied.rbegin(); it != applied.rend(); ++it) {
    for (const Bounds& box : *it->boxes) {
      if (BoundsTouch(box, reach) && ChangeNearRead(*search.read, box, margin, side)) return it->at_s;
    }
  }
  return std::nullopt;
}

}  // namespace

void SearchChainLog::Start(std::int64_t run_margin) {
  started_ = std::chrono::steady_clock::now();
  margin = std::max<std::int64_t>(run_margin, 0);
  side = ReadCellSide(margin);
  events.clear();
  end_s = 0;
  logging_s_ = 0;
}

double SearchChainLog::Since(std::chrono::steady_clock::time_point at) const {
  return std::chrono::duration<double>(at - started_).count() - logging_s_;
}

void SearchChainLog::Search(std::int32_t net, std::chrono::steady_clock::time_point start, const Bounds& entry,
                            const MazeRouteResult& result) {
  const auto ended = std::chrono::steady_clock::now();
  SearchChainEvent event;
  event.search = true;
  event.net = net;
  event.start_s = Since(start);
  event.end_s = std::max(Since(ended), event.start_s);
  event.expansions = result.expansions;
  event.read = SearchReadCells(entry, result, side);
  events.push_back(std::move(event));
  logging_s_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - ended).count();
}

void SearchChainLog::Changed(std::int32_t net, const RoutePreview& route) {
  const auto at = std::chrono::steady_clock::now();
  SearchChainEvent event;
  event.net = net;
  event.start_s = event.end_s = Since(at);
  event.change = ChangeBoxes(route);
  if (!event.change.empty()) events.push_back(std::move(event));
  logging_s_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - at).count();
}

void SearchChainLog::End() { end_s = Since(std::chrono::steady_clock::now()); }

SearchChainBound BoundSearchChain(const SearchChainLog& log, std::optional<std::size_t> lead, OwnTurn own) {
  SearchChainBound bound;
  std::vector<AppliedChange> applied;
  std::vector<double> turns;  // where each turn began on the shortest run
  double at = 0;    // where the routing thread stands on the shortest run
  double last = 0;  // where it stood on the serial run at the previous event
  // Where the turn in hand last laid copper, and where its last search
  // ended, on the shortest run (0: not yet).
  double own_copper = 0;
  double own_search = 0;
  for (std::size_t i = 0; i < log.events.size(); ++i) {
    const SearchChainEvent& event = log.events[i];
    // What the routing thread did since the previous event is its own work.
    at += std::max(event.start_s - last, 0.0);
    if (i == 0 || event.net != log.events[i - 1].net) {
      turns.push_back(at);
      own_copper = 0;
      own_search = 0;
    }
    if (event.search) {
      const double seconds = event.end_s - event.start_s;
      std::optional<double> ready = ReadyAt(event, applied, log.margin, log.side);
      if (!ready && event.read) ++bound.independent_searches;
      if (lead && turns.size() > *lead) ready = std::max(ready.value_or(0.0), turns[turns.size() - 1 - *lead]);
      if (own != OwnTurn::Nothing) ready = std::max(ready.value_or(0.0), own_copper);
      if (own == OwnTurn::Searches) ready = std::max(ready.value_or(0.0), own_search);
      own_search = ready.value_or(0.0) + seconds;
      at = std::max(at, own_search);
      ++bound.searches;
      bound.expansions += event.expansions;
      bound.search_s += seconds;
    } else {
      applied.push_back(AppliedChange{at, &event.change});
      own_copper = at;
    }
    last = event.end_s;
  }
  at += std::max(log.end_s - last, 0.0);
  bound.run_s = log.end_s;
  bound.chain_s = at;
  return bound;
}

}  // namespace router::routing
