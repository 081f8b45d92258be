#pragma once

// Progress lines of a run that routes on another thread, and the timeline
// of its phases once it has finished.

#include <atomic>
#include <functional>
#include <ostream>

#include "routing/model/routing_control.h"

namespace router::app {

// Polls `control` every 100 ms, writes a "progress: " line whenever the
// stage, the phase or the whole percent changes, and returns once
// `finished` is set (the worker sets it after storing its result), ending
// with the phase timeline.
void ReportProgress(std::ostream& out, const routing::RoutingControl& control, const std::atomic<bool>& finished);

// The same with the wait between two polls left to the caller.
void ReportProgress(std::ostream& out, const routing::RoutingControl& control, const std::atomic<bool>& finished,
                    const std::function<void()>& wait);

}  // namespace router::app
