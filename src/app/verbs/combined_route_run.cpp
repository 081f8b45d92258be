/*
 * Runs the pipeline behind an exception guard, on a second thread when progress is wanted, and
 * stores stage boards as a chain of session states. The recorder is called from within the route,
 * so the caller should leave its SessionRecording alone until RunCombinedRoute returns. Counting
 * track findings is independent of both and works from the board alone.
 */
#include "app/verbs/combined_route_run.h"

#include <atomic>
#include <exception>
#include <string_view>
#include <thread>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/records/run_progress.h"
#include "app/runs/session_cli_copper.h"
#include "core/run_guarded.h"
#include "core/thread_placement.h"
#include "pipeline/routed_board.h"
#include "routing/model/routing_scope.h"
#include "routing/validate/routing_validator.h"

namespace router::app {

CombinedRouteRun RunCombinedRoute(const Board& board, const pipeline::CombinedRoutingOptions& options, bool progress,
                               std::ostream& err) {
  CombinedRouteRun run;
  const auto route = [&] {
    const GuardedOutcome outcome = RunGuarded([&] { run.routed = pipeline::RouteBoard(board, options); });
    run.failed = outcome.failed;
    run.failure = outcome.message;
  };
  if (!progress || options.control == nullptr) {
    route();
    return run;
  }
  // Shared by both threads, hence atomic, and declared before the thread that holds a reference to
  // it.
  std::atomic<bool> finished{false};
  std::thread thread(Placed([&] {
    route();
    // Reached even when the route fails, because route() turns exceptions into fields of `run`;
    // without it the progress loop would not learn of the end.
    finished.store(true);
  }));
  // The thread is joined whatever the progress report does.
  const GuardedOutcome reported = RunGuarded([&] { ReportProgress(err, *options.control, finished); });
  // The join makes the other thread's writes to `run` visible here, and destroying a joinable
  // std::thread would terminate the process.
  thread.join();
  if (reported.failed) err << "error: PROGRESS_FAILED: " << reported.message << "\n";
  return run;
}

std::uint64_t TrackFindings(const Board& board, const routing::RoutingConfig& config) {
  routing::RoutePreview preview;
  for (const Track& track : board.tracks) {
    if (const std::optional<routing::RoutingLayer> layer = config.stackup.Find(track.layer)) {
      preview.segments.push_back({track.start, track.end, *layer, track.width, track.net});
    }
  }
  const routing::RoutingScope scope = routing::ResolveRoutingScope(board, EveryNet(board));
  return routing::ValidateRoutePreview(board, scope, config, preview).findings.size();
}

bool RecordStage(SessionRecording& recording, std::string_view stage, const Board& board) {
  // The first failure's reason is kept: later stages return here without touching the store.
  if (!recording.failure.empty()) return false;
  try {
    (void)RecordSessionState(*recording.session, board, *recording.source, *recording.cli, stage, recording.parent,
                             *recording.out);
    return true;
  } catch (const std::exception& failure) {
    recording.failure = failure.what();
  } catch (...) {
    recording.failure = kUnknownExceptionText;
  }
  // A store that failed with an empty reason still counts as failed.
  if (recording.failure.empty()) recording.failure = kUnknownExceptionText;
  return false;
}

pipeline::StageCheckpoint StateRecorder(SessionRecording& recording) {
  // Holds `recording` by reference, so it must outlive the returned callback.
  return [&recording](std::string_view stage, const Board& board) { (void)RecordStage(recording, stage, board); };
}

}  // namespace router::app
