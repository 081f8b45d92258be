#pragma once

// What the window's run panels read off a finished run and its progress,
// in one place so the log, the dialog, the Routing tab and the progress tab
// agree: what its copy makes, its attempt history, the trace file a route
// writes, the words for a duration and the name of a net.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/records/product_run.h"
#include "core/board_model.h"
#include "routing/escape/settings_advice.h"

namespace router::gui {

// The connections and nets a run's copy joined of those the route set out
// to make, and those it left open.
struct RunCounts {
  std::uint64_t routed = 0;
  std::uint64_t unrouted = 0;
  std::uint64_t routed_nets = 0;
  std::uint64_t unrouted_nets = 0;
};

// A net of the route's scope that had connections to make (two pads or
// more not yet joined): how many, and how many the copy leaves open.
struct NetCopy {
  std::int32_t net = 0;
  std::uint64_t wanted = 0;
  std::uint64_t open = 0;
};

// What the copy of a finished run makes: its copper laid on the board it
// was routed from and judged there once, as the command line judges the
// copy it writes (app::JudgeCopy, so both give one count). The Result
// section, the dialog, the status line and the log tell a run's outcome
// from here, not from the grid stage's result, which knows nothing of what
// the later stages joined.
struct CopyFacts {
  RunCounts counts;
  std::int64_t length_nm = 0;
  std::vector<routing::RoutingIssue> findings;  // the copy's copper validated on the board
  std::vector<NetCopy> nets;                    // in the board's net order
  std::set<std::int32_t> open_nets;             // the nets the copy leaves open

  [[nodiscard]] const NetCopy* Net(std::int32_t net) const;
};

// Nothing for a run without a selected grid route or copper. `board` is the
// board the run routed, its derived data current. Slow on a large board:
// made off the frame thread where it can be.
[[nodiscard]] std::optional<CopyFacts> JudgeRunCopy(const Board& board, const app::ProductRun& run);

// One attempt and none since the best, unless the run compared passes:
// then the passes and the passes after the best one.
[[nodiscard]] routing::AttemptHistory AttemptHistoryOf(const app::ProductRun& run);

// The trace a route of `board` writes beside it, started at the local time
// `seconds_since_epoch`: "<stem>-YYYYMMDD-HHMMSS.rtrace.jsonl" ("board"
// for an empty stem), in the board's folder or, without one, the working
// folder.
[[nodiscard]] std::filesystem::path RouteTracePath(const std::filesystem::path& board,
                                                   std::int64_t seconds_since_epoch);

// "9.5 s" under 10 s, "42 s" under 90 s, else "1 min 30 s".
[[nodiscard]] std::string FormatDuration(double seconds);

// The name of the board's first net of that number, or "net " and the
// number when there is none or its name is empty.
[[nodiscard]] std::string NetLabel(const Board& board, std::int32_t net);

}  // namespace router::gui
