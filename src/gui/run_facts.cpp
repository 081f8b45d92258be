#include "gui/run_facts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "scrivel/platform.h"

namespace router::gui {

std::optional<RunCounts> CountsOf(const app::ProductRun& run) {
  const routing::MazeTreeRouteResult* selected = run.Selected();
  if (selected == nullptr) return std::nullopt;
  if (run.kept) {
    return RunCounts{run.kept->routed_connections, run.kept->unrouted_connections, run.kept->routed_nets,
                     run.kept->unrouted_nets};
  }
  return RunCounts{selected->branch_metrics.routed_connections, selected->branch_metrics.unrouted_connections,
                   selected->routed_nets, selected->unrouted_nets};
}

routing::AttemptHistory AttemptHistoryOf(const app::ProductRun& run) {
  routing::AttemptHistory history;
  if (run.comparison && run.comparison->passes != 0) {
    history.attempts = run.comparison->passes;
    history.since_best = run.comparison->passes - 1 - std::min(run.comparison->best_pass, run.comparison->passes - 1);
  }
  return history;
}

std::filesystem::path RouteTracePath(const std::filesystem::path& board, std::int64_t seconds_since_epoch) {
  std::filesystem::path folder = board.parent_path();
  if (folder.empty()) {
    std::error_code ignored;
    folder = std::filesystem::current_path(ignored);
  }
  std::string stem = board.stem().string();
  if (stem.empty()) stem = "board";
  const std::tm local = scrivel::platform::local_time(seconds_since_epoch);
  char stamp[32] = {};
  if (std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0) stamp[0] = '\0';
  return folder / (stem + "-" + stamp + ".rtrace.jsonl");
}

std::string FormatDuration(double seconds) {
  char text[64];
  if (seconds < 10.0) {
    std::snprintf(text, sizeof text, "%.1f s", seconds);
  } else if (seconds < 90.0) {
    std::snprintf(text, sizeof text, "%.0f s", seconds);
  } else {
    const double minutes = std::trunc(seconds / 60.0);
    const double rest = std::fmod(std::floor(seconds), 60.0);
    std::snprintf(text, sizeof text, "%.0f min %.0f s", minutes, rest);
  }
  return text;
}

std::string NetLabel(const Board& board, std::int32_t net) {
  for (const Net& candidate : board.nets) {
    if (candidate.number != net) continue;
    if (!candidate.name.empty()) return candidate.name;
    break;
  }
  return "net " + std::to_string(net);
}

}  // namespace router::gui
