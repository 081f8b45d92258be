/*
 * Handles SIGTERM and SIGHUP by storing true in one process-wide atomic, which the program reads
 * through the reference from EndRequested. The saved actions belong to the object, so nested
 * objects must end in reverse order of their making.
 */
#include "core/end_requests.h"

#include <signal.h>
#include <unistd.h>

namespace router::platform {

namespace {

std::atomic<bool> end_requested{false};

void SetEndRequested(int) { end_requested.store(true); }

}  // namespace

// Defined here so that the header can do without <signal.h>.
struct EndRequestHandlers::Saved {
  struct sigaction terminate {};
  struct sigaction hang_up {};
};

std::atomic<bool>& EndRequested() { return end_requested; }

EndRequestHandlers::EndRequestHandlers() : saved_(new Saved) {
  struct sigaction action {};
  action.sa_handler = SetEndRequested;
  sigemptyset(&action.sa_mask);
  // Restarted calls: a signal must not fail the read or wait it lands in.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &saved_->terminate);
  ::sigaction(SIGHUP, &action, &saved_->hang_up);
}

EndRequestHandlers::~EndRequestHandlers() {
  ::sigaction(SIGTERM, &saved_->terminate, nullptr);
  ::sigaction(SIGHUP, &saved_->hang_up, nullptr);
  delete saved_;
}

void EndProcessAtOnce(int code) { ::_exit(code); }

}  // namespace router::platform
