#include "app/records/run_progress.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace router::app {

namespace {

using Clock = std::chrono::steady_clock;

// How long a stage that changes nothing the lines show goes without one: a
// poll (100 ms) short of 2 s, so that no gap between two lines is longer.
constexpr Clock::duration kHeartbeat = std::chrono::milliseconds(1900);

struct PhaseTime {
  std::string phase;
  double seconds = 0.0;
};

double Seconds(Clock::duration span) { return std::chrono::duration<double>(span).count(); }

// A phase that comes back adds to the entry of its first stretch, which
// keeps its place.
void AddTime(std::vector<PhaseTime>& timeline, const std::string& phase, double seconds) {
  for (PhaseTime& entry : timeline) {
    if (entry.phase == phase) {
      entry.seconds += seconds;
      return;
    }
  }
  timeline.push_back({phase, seconds});
}

// What the timeline counts a stretch of the run under: the stage of the
// combined route while one runs (its phases come and go within it), the
// phase otherwise.
const std::string& TimelineKey(const routing::RoutingProgress& progress) {
  return progress.route_stage.empty() ? progress.phase : progress.route_stage;
}

std::uint64_t JoinedPercent(const routing::RoutingProgress& progress) {
  if (progress.connections_wanted == 0) return 0;
  return std::min(progress.connections_joined, progress.connections_wanted) * 100 / progress.connections_wanted;
}

void WriteLine(std::ostream& out, const routing::RoutingProgress& progress, double elapsed_s) {
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f", elapsed_s);
  out << "progress: " << elapsed << " s ";
  if (!progress.route_stage.empty()) out << progress.route_stage << ": ";
  out << routing::RoutingStageName(progress.stage);
  if (!progress.phase.empty()) out << " [" << progress.phase << "]";
  if (progress.Determinate()) {
    out << ' ' << progress.completed << '/' << progress.total << " (" << progress.PerMille() / 10 << "%)";
  }
  if (!progress.detail.empty()) out << " - " << progress.detail;
  if (progress.connections_wanted != 0) {
    out << "; joined " << progress.connections_joined << " of " << progress.connections_wanted << " ("
        << JoinedPercent(progress) << "%)";
  }
  out << '\n';
}

// Whether `now` says something `printed` did not, to the whole percent.
bool Changed(const routing::RoutingProgress& now, const routing::RoutingProgress& printed) {
  return now.stage != printed.stage || now.phase != printed.phase || now.route_stage != printed.route_stage ||
         now.PerMille() / 10 != printed.PerMille() / 10 || now.connections_wanted != printed.connections_wanted ||
         JoinedPercent(now) != JoinedPercent(printed);
}

}  // namespace

void ReportProgress(std::ostream& out, const routing::RoutingControl& control, const std::atomic<bool>& finished) {
  // A poll's 100 ms are slept in slices that end once the run has finished:
  // the last stretch of the timeline ends with the run, not up to a poll
  // after it, which on a short route made its last stage longer than the
  // route. A plain sleep_for resumes after a signal by itself.
  ReportProgress(
      out, control, finished,
      [&finished] {
        for (int slice = 0; slice < 20 && !finished.load(std::memory_order_acquire); ++slice) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      },
      [] { return Clock::now(); });
}

void ReportProgress(std::ostream& out, const routing::RoutingControl& control, const std::atomic<bool>& finished,
                    const std::function<void()>& wait, const std::function<Clock::time_point()>& now) {
  const Clock::time_point started = now();
  std::vector<PhaseTime> timeline;
  std::string key;
  Clock::time_point key_began = started;
  routing::RoutingProgress printed;
  Clock::time_point printed_at = started;
  bool printed_any = false;
  while (true) {
    const routing::RoutingProgress progress = control.Snapshot();
    const bool done = finished.load();
    const Clock::time_point at = now();
    if (TimelineKey(progress) != key) {
      if (!key.empty()) AddTime(timeline, key, Seconds(at - key_began));
      key = TimelineKey(progress);
      key_began = at;
    }
    // Between changes a line comes every heartbeat, so that a long stage
    // still shows that it is working and for how long.
    if (Changed(progress, printed) || (!printed_any && done) || at - printed_at >= kHeartbeat) {
      WriteLine(out, progress, Seconds(at - started));
      printed = progress;
      printed_at = at;
      printed_any = true;
    }
    if (done) break;
    wait();
  }
  const Clock::time_point ended = now();
  if (!key.empty()) AddTime(timeline, key, Seconds(ended - key_began));
  out << "timeline_total_s: " << Seconds(ended - started) << '\n';
  for (const PhaseTime& entry : timeline) out << "timeline: " << entry.seconds << " s  " << entry.phase << '\n';
}

}  // namespace router::app
