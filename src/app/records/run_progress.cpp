#include "app/records/run_progress.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace router::app {

namespace {

using Clock = std::chrono::steady_clock;

// The longest a stage that changes nothing the lines show goes without one.
constexpr Clock::duration kLongestSilence = std::chrono::seconds(2);
// What a poll's wait asks for.
constexpr Clock::duration kPoll = std::chrono::milliseconds(100);

// How far apart the last polls came. Under load a wait of 100 ms takes
// longer, so a line due by the 2 s is written at the last poll before the
// next one would come too late, as the slowest of the recent polls says.
class PollGaps {
 public:
  void Add(Clock::duration gap) {
    gaps_[next_] = gap;
    next_ = (next_ + 1) % gaps_.size();
  }
  [[nodiscard]] Clock::duration Slowest() const { return *std::max_element(gaps_.begin(), gaps_.end()); }

 private:
  // About five seconds of polls.
  std::array<Clock::duration, 50> gaps_ = Filled();
  std::size_t next_ = 0;

  static std::array<Clock::duration, 50> Filled() {
    std::array<Clock::duration, 50> gaps;
    gaps.fill(kPoll);
    return gaps;
  }
};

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
  } else if (progress.completed != 0 && !progress.unit.empty()) {
    // A count with no true total (the via reduction's trials): what it has
    // done, in its own words, and no share of a total it does not have.
    out << ' ' << progress.completed << ' ' << progress.unit;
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
  // route. The slices end at the poll's deadline, so that a loaded machine's
  // late wake-ups do not add up over twenty of them. A plain sleep_for
  // resumes after a signal by itself.
  ReportProgress(
      out, control, finished,
      [&finished] {
        const Clock::time_point deadline = Clock::now() + kPoll;
        for (Clock::time_point now = Clock::now(); now < deadline && !finished.load(std::memory_order_acquire);
             now = Clock::now()) {
          std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(5), deadline - now));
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
  PollGaps gaps;
  Clock::time_point polled_at = started;
  while (true) {
    const routing::RoutingProgress progress = control.Snapshot();
    const bool done = finished.load();
    const Clock::time_point at = now();
    if (at != started) gaps.Add(at - polled_at);
    polled_at = at;
    if (TimelineKey(progress) != key) {
      if (!key.empty()) AddTime(timeline, key, Seconds(at - key_began));
      key = TimelineKey(progress);
      key_began = at;
    }
    // Between changes a line comes at least every 2 s, so that a long stage
    // still shows that it is working and for how long.
    const bool next_poll_too_late = at - printed_at + gaps.Slowest() > kLongestSilence;
    if (Changed(progress, printed) || (!printed_any && done) || next_poll_too_late) {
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
