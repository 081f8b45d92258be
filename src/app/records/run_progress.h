#pragma once

// Progress lines of a run that routes on another thread, and the timeline
// of its phases once it has finished.

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>

#include "routing/model/routing_control.h"

namespace router::app {

// Polls `control` every 100 ms and writes a "progress: " line, with the
// seconds since it began, whenever the route stage, the stage, the phase,
// the whole percent or the whole percent of the connections joined
// changes, and at least every 2 s between. A count with a total shows as
// "done/total (percent)"; one without a total as "done unit", once it has
// done something. Returns within 5 ms of
// `finished` being set (the worker sets it after storing its result),
// ending with the timeline:
// the seconds of each stage of the combined route, or of each phase outside
// one.
void ReportProgress(std::ostream& out, const routing::RoutingControl& control, const std::atomic<bool>& finished);

// The same with the wait between two polls and the clock left to the
// caller.
void ReportProgress(std::ostream& out, const routing::RoutingControl& control, const std::atomic<bool>& finished,
                    const std::function<void()>& wait,
                    const std::function<std::chrono::steady_clock::time_point()>& now);

}  // namespace router::app
