#pragma once

// A verb's report without the lines that tell how a run went rather than
// what it made, for tests that compare two runs' reports line by line.

#include <sstream>
#include <string>

namespace router::app {

// Whether a report line measures time, which no two runs share;
// "route_own_searches" gives the seconds of the routing thread's own
// searches beside their counts, "route_search_speeds" those of every
// thread's searches.
inline bool TimedLine(const std::string& line) {
  return line.find("_runtime_ns: ") != std::string::npos || line.starts_with("trace_serialization_ns: ") ||
         line.starts_with("combined_stage_seconds: ") || line.starts_with("route_own_searches: ") ||
         line.starts_with("route_search_speeds: ");
}

// Whether a report line counts the work of a route's net workers, which
// follows the threads' timing while the route they help does not:
// "route_net_rounds" counts the searches the helpers ran ahead and which of
// them were used or run again; "route_broad_phase" and "combined_grid_cache"
// count what the routing threads' own caches answered, more or fewer as the
// searches fell on one thread or another. With one net worker there are no
// helpers and these lines are the same on every run.
inline bool HelperCountLine(const std::string& line) {
  return line.starts_with("route_net_rounds: ") || line.starts_with("route_broad_phase: ") ||
         line.starts_with("combined_grid_cache: ");
}

template <typename Dropped>
std::string WithoutLines(const std::string& report, Dropped dropped) {
  std::istringstream lines(report);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    if (!dropped(line)) kept += line + "\n";
  }
  return kept;
}

inline std::string Untimed(const std::string& report) { return WithoutLines(report, TimedLine); }

// What two runs of one command on any thread counts must share.
inline std::string RunResults(const std::string& report) {
  return WithoutLines(report, [](const std::string& line) { return TimedLine(line) || HelperCountLine(line); });
}

}  // namespace router::app
