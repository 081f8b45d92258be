#pragma once

// What the window's run panels read off a finished run and its progress,
// in one place so the log, the dialog, the Routing tab and the progress tab
// agree: the run's counts, its attempt history, the trace file a route
// writes, the words for a duration and the name of a net.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/records/product_run.h"
#include "core/board_model.h"
#include "routing/escape/settings_advice.h"

namespace router::gui {

// The connections and nets a run joined and left open: those of the copper
// it keeps when it holds one (the later stages join more than the grid
// stage), else those of its selected grid route.
struct RunCounts {
  std::uint64_t routed = 0;
  std::uint64_t unrouted = 0;
  std::uint64_t routed_nets = 0;
  std::uint64_t unrouted_nets = 0;
};

// Nothing for a run without a selected grid route.
[[nodiscard]] std::optional<RunCounts> CountsOf(const app::ProductRun& run);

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
