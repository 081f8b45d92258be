#pragma once

// The pieces of the combined-route verb that run inside other code: the
// route itself (on a thread of its own while the verb prints progress), the
// findings count taken before and after length optimisation, and the
// recorder that stores each stage's board in the routing session.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "app/options/board_options.h"
#include "app/records/routing_session.h"
#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "pipeline/routed_board.h"
#include "routing/model/routing_config.h"

namespace router::app {

// What one combined route gave. Nothing escapes a route: an exception of
// the pipeline (or of a callback it was given) ends it with `failed` and the
// exception's text, and the verb reports it as ROUTING_INTERNAL_ERROR.
struct CombinedRouteRun {
  pipeline::RoutedBoard routed;  // the one road's result: the route, its added copper and counts
  bool failed = false;
  std::string failure;
};

// Routes `board` with `options`. With `progress` and a run control in the
// options, the route runs on a thread of its own while this thread prints
// progress lines to `err` until it has finished; otherwise on this thread.
// The result is the same either way.
[[nodiscard]] CombinedRouteRun RunCombinedRoute(const Board& board, const pipeline::CombinedRoutingOptions& options,
                                                bool progress, std::ostream& err);

// The validator's findings of the board's tracks on layers of the
// configuration's stackup, every net numbered above 0 in scope. Track arcs
// and vias are not looked at: the count compares the tracks length
// optimisation rerouted.
[[nodiscard]] std::uint64_t TrackFindings(const Board& board, const routing::RoutingConfig& config);

// What the state recorder writes into and what it has done. Everything it
// points to outlives the route.
struct SessionRecording {
  RoutingSession* session = nullptr;
  const Board* source = nullptr;  // the unrouted board of "--source"
  const BoardCliOptions* cli = nullptr;
  std::ostream* out = nullptr;
  std::optional<std::int64_t> parent;  // the state the next one hangs from
  // The store's reason when a state could not be written; once set,
  // nothing more is recorded, since the chain of states is broken.
  std::string failure;
};

// The stage checkpoint of a run with an open session: each call records the
// board as a state below the last one (RecordSessionState) and prints its
// line. A failure of the store is kept in `recording`, never thrown into
// the route.
[[nodiscard]] pipeline::StageCheckpoint StateRecorder(SessionRecording& recording);

// Records `board` under `stage` as the recorder does; false once the store
// has failed (now or before).
bool RecordStage(SessionRecording& recording, std::string_view stage, const Board& board);

}  // namespace router::app
