/*
 * Turns a finished run into plain facts and short texts. The run's copper is judged against the
 * board in one call, and the counts, length, findings and per-net tallies are gathered into one
 * value. The per-net list is built through an ordered map, which lets the lookup by net number use
 * a binary search. The other functions are independent helpers that keep no state between calls.
 */
#include "gui/run_facts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "app/runs/route_board_reports.h"
#include "scrivel/platform.h"

namespace router::gui {

// Needs `nets` ascending by number. The pointer refers into that vector, so changing the vector
// invalidates it.
const NetCopy* CopyFacts::Net(std::int32_t net) const {
  const auto found = std::lower_bound(nets.begin(), nets.end(), net,
                                      [](const NetCopy& entry, std::int32_t number) { return entry.net < number; });
  return found != nets.end() && found->net == net ? &*found : nullptr;
}

std::optional<CopyFacts> JudgeRunCopy(const Board& board, const app::ProductRun& run) {
  const routing::MazeTreeRouteResult* selected = run.Selected();
  const routing::RoutePreview* copper = run.Copper();
  if (selected == nullptr || copper == nullptr) return std::nullopt;
  app::CopyJudgement judged = app::JudgeCopy(board, run, *copper);
  const app::CopyConnections& made = judged.connections;
  CopyFacts facts;
  facts.counts = RunCounts{made.Joined(), made.wanted - made.Joined(), made.NetsJoined(),
                           made.nets_wanted - made.NetsJoined()};
  facts.length_nm = judged.length_nm;
  // Only the report is moved from; `made` still refers into `judged` and is read again below.
  facts.findings = std::move(judged.report.findings);
  // A net's connections are its airwires in the route's scope: a net of
  // one pad, or none, has nothing to make and is never open.
  std::map<std::int32_t, NetCopy> nets;
  for (const Airwire& airwire : board.airwires) {
    if (!selected->scope.Contains(airwire.net)) continue;
    NetCopy& net = nets[airwire.net];
    net.net = airwire.net;
    ++net.wanted;
  }
  for (const Airwire& airwire : made.laid.airwires) {
    if (!selected->scope.Contains(airwire.net)) continue;
    facts.open_nets.insert(airwire.net);
    const auto net = nets.find(airwire.net);
    // find, not operator[], so a net without wanted connections gains no entry here, though it
    // still counts as open.
    if (net != nets.end()) ++net->second.open;
  }
  for (const auto& [number, net] : nets) facts.nets.push_back(net);
  return facts;
}

routing::AttemptHistory AttemptHistoryOf(const app::ProductRun& run) {
  routing::AttemptHistory history;
  if (run.comparison && run.comparison->passes != 0) {
    history.attempts = run.comparison->passes;
    // With 5 passes and best_pass 1 this gives 5 - 1 - 1 = 3; a best_pass past the end is held to
    // the last pass and gives 0.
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
  // After a 0 return the buffer's contents are unspecified, so it is made an empty string.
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
    // Flooring before the remainder keeps 119.7 s at "1 min 59 s"; rounding would print "1 min 60
    // s".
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
