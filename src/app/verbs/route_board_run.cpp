/*
 * Runs long routing jobs on a worker thread while the calling thread prints progress or simply
 * waits. Both entry points block until the job ends and turn a failure into part of the returned
 * result.
 */
#include "app/verbs/route_board_run.h"

#include <atomic>
#include <thread>
#include <utility>

#include "app/records/run_progress.h"
#include "core/run_guarded.h"

namespace router::app {

namespace {

// Runs `body` on a thread that raises `done` once its result is stored, and
// waits for it: with progress printing from `control`, else in the join.
template <typename Body>
void OnWorker(Body&& body, const routing::RoutingControl& control, bool progress, std::ostream& err) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    body();
    done.store(true, std::memory_order_release);
  });
  if (progress) ReportProgress(err, control, done);
  // The worker uses locals of this function and its caller by reference, so it must finish before
  // either returns; the join also makes the result visible here.
  worker.join();
}

}  // namespace

ProductRun RouteOnWorker(const ProductState& state, const routing::RoutingControl& control, bool progress,
                         std::ostream& err) {
  ProductRun slot;
  OnWorker(
      [&] {
        // An exception leaving a thread's function would end the process, so the guard turns it
        // into an outcome.
        const GuardedOutcome outcome = RunGuarded([&] { slot = state.Route(); });
        if (outcome.failed) {
          // Drops anything partly filled in, leaving only the error codes.
          slot = ProductRun{};
          slot.blocking_codes = {"ROUTING_INTERNAL_ERROR", outcome.message};
        }
      },
      control, progress, err);
  return slot;
}

// The control pointer in the options is dereferenced even without progress, so it must not be
// null.
VariantRun VariantsOnWorker(const Board& board, const routing::RoutingConfig& config,
                            const routing::VariantPortfolioOptions& options, bool progress, std::ostream& err) {
  VariantRun slot;
  OnWorker(
      [&] {
        const GuardedOutcome outcome =
            RunGuarded([&] { slot.portfolio = routing::RouteVariantPortfolio(board, config, options); });
        if (outcome.failed) {
          slot.portfolio.reset();
          // A failed run always carries some text, even when the exception had none.
          slot.failure = outcome.message.empty() ? std::string(kUnknownExceptionText) : outcome.message;
        }
      },
      *options.control, progress, err);
  return slot;
}

}  // namespace router::app
