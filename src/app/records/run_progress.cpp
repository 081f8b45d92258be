#include "app/records/run_progress.h"

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace router::app {

namespace {

using Clock = std::chrono::steady_clock;

struct PhaseTime {
  std::string phase;
  double seconds = 0.0;
};

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

void WriteLine(std::ostream& out, const routing::RoutingProgress& progress) {
  out << "progress: " << routing::RoutingStageName(progress.stage);
  if (!progress.phase.empty()) out << " [" << progress.phase << "]";
  if (progress.Determinate()) {
    out << ' ' << progress.completed << '/' << progress.total << " (" << progress.PerMille() / 10 << "%)";
  }
  if (!progress.detail.empty()) out << " - " << progress.detail;
  out << '\n';
}

}  // namespace

void ReportProgress(std::ostream& out, const routing::RoutingControl& control, const std::atomic<bool>& finished) {
  // A plain sleep_for resumes after a signal by itself.
  ReportProgress(out, control, finished, [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); });
}

void ReportProgress(std::ostream& out, const routing::RoutingControl& control, const std::atomic<bool>& finished,
                    const std::function<void()>& wait) {
  const Clock::time_point started = Clock::now();
  std::vector<PhaseTime> timeline;
  std::string phase;
  Clock::time_point phase_began = started;
  routing::RoutingProgress printed;
  bool printed_any = false;
  while (true) {
    const routing::RoutingProgress now = control.Snapshot();
    const bool done = finished.load();
    if (now.phase != phase) {
      if (!phase.empty()) AddTime(timeline, phase, SecondsSince(phase_began));
      phase = now.phase;
      phase_began = Clock::now();
    }
    const bool changed = now.stage != printed.stage || now.phase != printed.phase ||
                         now.PerMille() / 10 != printed.PerMille() / 10 || (!printed_any && done);
    if (changed) {
      WriteLine(out, now);
      printed = now;
      printed_any = true;
    }
    if (done) break;
    wait();
  }
  if (!phase.empty()) AddTime(timeline, phase, SecondsSince(phase_began));
  out << "timeline_total_s: " << SecondsSince(started) << '\n';
  for (const PhaseTime& entry : timeline) out << "timeline: " << entry.seconds << " s  " << entry.phase << '\n';
}

}  // namespace router::app
