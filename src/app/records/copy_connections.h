#pragma once

// The connections a run's copy makes, counted once for everything that
// tells them: the route's last progress line, the route-board verb's
// report, its result line and exit code, the window's figures of a
// finished run and the verdict a design's session is written under. The
// copy is the run's copper laid on the board it was routed from, counted
// as --check-board counts that copy; the connections it set out to make
// are those the route counted before its grid stage, so the progress
// lines, which count from there, end on the same figures as the report.

#include <cstdint>

#include "app/records/product_run.h"
#include "core/board_model.h"
#include "routing/model/routing_model.h"
#include "routing/validate/routing_validator.h"

namespace router::app {

struct CopyConnections {
  Board laid;                        // the board with the copy's copper, derived data rebuilt
  std::uint64_t wanted = 0;          // connections the route set out to make
  std::uint64_t open = 0;            // the copy's airwires in the route's scope
  // Of those, the ones whose two ends lie inside one zone of their own net:
  // a fill of that zone (KiCad's refill before its DRC) may join them.
  std::uint64_t open_in_zones = 0;
  std::uint64_t nets_wanted = 0;     // nets of the scope the board left open before the route
  std::uint64_t nets_open = 0;       // of those, the nets the copy leaves open

  [[nodiscard]] std::uint64_t Joined() const { return wanted > open ? wanted - open : 0; }
  [[nodiscard]] std::uint64_t NetsJoined() const { return nets_wanted > nets_open ? nets_wanted - nets_open : 0; }
};

// `copper` laid on `board` (the board the run routed, derived data
// current) and counted in the scope of the run's selected grid route. The
// route's own count of what it set out to make is taken where the run
// carries it: from its routed board, else (a run read back from its record,
// as the window's runs on an agent are) from its kept counts; else the
// board's airwires in the scope. A run without a selected route has no
// scope and counts nothing.
[[nodiscard]] CopyConnections CountCopyConnections(const Board& board, const ProductRun& run,
                                                   const routing::RoutePreview& copper);

// The run's copy as it would be written: CountCopyConnections with the
// copper the run shows and lays (ProductRun::Copper()); nothing counted for
// a run without copper.
[[nodiscard]] CopyConnections CountRunCopy(const Board& board, const ProductRun& run);

// The copy written, judged once on the board with the copy's copper laid
// on it: every count, explanation and verdict after the route comes from
// here, never from an earlier stage's result.
struct CopyJudgement {
  // The copy's connections: its board (`laid`), what the route set out to
  // make and what the copy leaves open.
  CopyConnections connections;
  // The copy's copper validated on the board in the route's scope, under
  // the any-angle rule (finishing and the later stages lay free angles).
  routing::RouteValidationReport report;
  std::int64_t length_nm = 0;  // of its tracks and arcs

  // Every connection the route set out to make is joined, and the copper
  // passed the validation.
  [[nodiscard]] bool Complete() const { return connections.open == 0; }
  [[nodiscard]] bool Valid() const { return report.Valid(); }
};

// Judges `copper` of a run whose selected grid route gives the scope.
[[nodiscard]] CopyJudgement JudgeCopy(const Board& board, const ProductRun& run, const routing::RoutePreview& copper);

}  // namespace router::app
