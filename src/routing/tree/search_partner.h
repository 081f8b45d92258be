#pragma once

// A branch's first finer-grid retry, begun on a thread of its own beside the
// branch's first attempt.
//
// A branch that fails floods every state it can reach at the run's step and
// then spends the finer retry's whole budget; on many boards that pair is
// most of the grid's time, and the helpers (SearchAhead) cannot take the
// retry off the routing thread's path: they search on a copy of the board,
// which is made only after the copper laid before the branch, and with a
// cold cache. The partner searches the working board itself, while the
// routing thread's first attempt only reads it, with the routing thread's own
// cache for the finer step, which no other search of the branch uses until
// the retry is asked.
//
// It waits a little before it begins: nearly every first attempt that finds
// a path does so sooner, and a retry begun beside it would only take memory
// bandwidth from it. Its answer is the routing thread's own search run
// elsewhere (same board, configuration, cache and request), so the routed
// result never depends on whether it ran. The routing thread stops it before
// it changes the board, or asks the cache for another search.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "core/board_model.h"
#include "routing/grid/maze_router.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_scope.h"
#include "routing/tree/search_ahead.h"

namespace router::routing {

// How long a first attempt runs before the partner begins its retry.
inline constexpr std::chrono::milliseconds kPartnerDelay{10};

// How the partner's searches were spent.
struct SearchPartnerTally {
  std::uint64_t handed = 0;   // retries handed to it
  std::uint64_t begun = 0;    // of which it began
  std::uint64_t used = 0;     // answered the routing thread
  double wait_s = 0;          // the routing thread's waits for its answers
  SearchesRun searches;       // those it ran to their end
};

class SearchPartner {
 public:
  // Searches cancelled whenever `run_control` (may be null; must outlive
  // the partner) is.
  explicit SearchPartner(const RoutingControl* run_control);
  ~SearchPartner();
  SearchPartner(const SearchPartner&) = delete;
  SearchPartner& operator=(const SearchPartner&) = delete;

  // The routing thread's side; none of these may run on two threads at once.

  // Hands over `request` with `config` (whose legality cache the partner
  // then has to itself) on `board` for `scope`, to begin after `delay`
  // unless stopped or asked first. Stops the one in hand. All three must
  // stay as they are until Stop or Take.
  void Begin(const Board& board, const RoutingScope& scope, const RoutingConfig& config, SearchRequest request,
             std::chrono::steady_clock::duration delay = kPartnerDelay);
  // Whether `request` is the search handed over and not yet stopped.
  [[nodiscard]] bool Holds(const SearchRequest& request) const;
  // The answer to `request` when the partner has begun it: waits for it to
  // end. None when it holds another request or has not begun, which leaves
  // the search to the caller (the one in hand is then stopped if it had not
  // begun, and kept otherwise).
  [[nodiscard]] std::optional<MazeRouteResult> Take(const SearchRequest& request);
  // Stops the search in hand, begun or not, and waits until the partner has
  // let go of the board and the cache.
  void Stop();
  [[nodiscard]] SearchPartnerTally Tally() const;

 private:
  void Run();

  const RoutingControl* run_control_ = nullptr;
  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a search handed over, stopped or the partner must end
  std::condition_variable done_;  // the search in hand ended or was stopped
  // The search in hand: `handed` from Begin to Stop or Take; `begun` once
  // the partner started it; `running` while it reads the board.
  bool handed_ = false;
  bool begun_ = false;
  bool running_ = false;  // begun and not yet ended
  bool ending_ = false;
  std::uint64_t serial_ = 0;  // which handing over the thread works on
  const Board* board_ = nullptr;
  const RoutingScope* scope_ = nullptr;
  RoutingConfig config_;
  SearchRequest request_;
  std::chrono::steady_clock::time_point begin_at_;
  std::optional<RoutingControl> cancel_;
  MazeRouteResult result_;
  SearchPartnerTally tally_;
  std::thread thread_;
};

}  // namespace router::routing
