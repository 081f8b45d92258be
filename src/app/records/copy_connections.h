#pragma once

// The connections a run's copy makes, counted once for everything that
// tells them: the route's last progress line, the route-board verb's
// report and its exit code. The copy is the run's copper laid on the board
// it was routed from; the connections it set out to make are those the
// route counted before its grid stage, so the progress lines, which count
// from there, end on the same figures as the report.

#include <cstdint>

#include "app/records/product_run.h"
#include "core/board_model.h"
#include "routing/model/routing_model.h"

namespace router::app {

struct CopyConnections {
  Board laid;                        // the board with the copy's copper, derived data rebuilt
  std::uint64_t wanted = 0;          // connections the route set out to make
  std::uint64_t open = 0;            // the copy's airwires in the route's scope
  std::uint64_t nets_wanted = 0;     // nets of the scope the board left open before the route
  std::uint64_t nets_open = 0;       // of those, the nets the copy leaves open

  [[nodiscard]] std::uint64_t Joined() const { return wanted > open ? wanted - open : 0; }
  [[nodiscard]] std::uint64_t NetsJoined() const { return nets_wanted > nets_open ? nets_wanted - nets_open : 0; }
};

// `copper` laid on `board` (the board the run routed, derived data
// current) and counted in the scope of the run's selected grid route. The
// route's own count of what it set out to make is taken where the run
// carries one; else the board's airwires in the scope. A run without a
// selected route has no scope and counts nothing.
[[nodiscard]] CopyConnections CountCopyConnections(const Board& board, const ProductRun& run,
                                                   const routing::RoutePreview& copper);

}  // namespace router::app
