#pragma once

// One finished route of an open board: the configuration it used, what the
// grid stage chose, the one road's routed board, the copper the run keeps
// and its counts, what the later stages did, the curves or the finishing of
// the kept copper, tidy counts, refusals and dead terminals. It travels by
// value from the thread or job that made it to the state that shows it, and
// between processes as a run record (app/run_record.h), which carries the
// kept copper and counts but not the routed board.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/routed_board.h"
#include "routing/escape/unrouted_diagnosis.h"
#include "routing/model/routing_config.h"
#include "routing/model/stage_methods.h"
#include "routing/shape/curve_realisation.h"
#include "routing/shape/finishing.h"
#include "routing/tree/tree_cleanup_experiment.h"

namespace router::app {

// The stage methods of a run that recorded none: pad gaps analysed, nets by
// most terminals first, finer-grid repair, eight directions, two finer-grid
// rungs, four access rings and one pass.
[[nodiscard]] inline routing::RouterStageSelection DefaultRunStages() {
  routing::RouterStageSelection stages;
  stages.instance_analysis = 1;
  stages.ordering = 2;
  stages.repair = 1;
  stages.eight_connected = true;
  stages.fine_grid_retries = 2;
  stages.access_rings = 4;
  stages.routing_passes = 1;
  return stages;
}

struct ProductRun {
  struct HandOff {
    std::uint64_t nets_handed_over = 0;
    std::uint64_t wanted = 0;
    std::uint64_t found = 0;
    std::uint64_t realised = 0;
    std::uint64_t refused = 0;
    std::uint64_t connections_before = 0;
    std::uint64_t connections_after = 0;
    bool kept = false;
    std::string note;

    friend bool operator==(const HandOff&, const HandOff&) = default;
  };

  struct LaterStages {
    std::uint64_t connections_before = 0;
    std::uint64_t connections_after = 0;
    std::uint64_t shoved = 0;
    std::uint64_t rip_up_kept = 0;
    bool given_up = false;
    std::uint64_t given_up_connections = 0;
    std::vector<std::string> notes;

    friend bool operator==(const LaterStages&, const LaterStages&) = default;
  };

  // The copper the run keeps before finishing or curves (the whole route's
  // added copper, or the grid's and the kept hand-off's when the later
  // stages' could not be taken) and the connections and nets of the
  // selected grid route's scope it joins, as the route counted them.
  struct Kept {
    routing::RoutePreview copper;
    std::uint64_t routed_connections = 0;
    std::uint64_t unrouted_connections = 0;
    std::uint64_t routed_nets = 0;
    std::uint64_t unrouted_nets = 0;

    friend bool operator==(const Kept&, const Kept&) = default;
  };

  struct Tidy {
    std::uint64_t tracks_removed = 0;
    std::uint64_t arcs_removed = 0;
    std::uint64_t vias_removed = 0;

    friend bool operator==(const Tidy&, const Tidy&) = default;
  };

  routing::RoutingConfig config;
  routing::RouterStageSelection stages = DefaultRunStages();
  std::optional<HandOff> hand_off;
  std::optional<LaterStages> later_stages;
  std::optional<routing::TreeCleanupComparison> comparison;  // the grid stage's, as it chose
  std::optional<Kept> kept;
  // The one road's result, shared by the run's copies; none in a run read
  // back from its record or one the grid stage refused.
  std::shared_ptr<const pipeline::RoutedBoard> route;
  std::optional<routing::CurveRealisationResult> curves;
  std::optional<routing::FinishingResult> finishing;
  Tidy tidy;
  std::vector<std::string> blocking_codes;
  std::vector<routing::DeadTerminal> dead_terminals;
  std::chrono::steady_clock::duration elapsed{};

  // The grid result the comparison keeps; null without a comparison. Its
  // copper and counts are the grid stage's alone: the run's are Kept's.
  [[nodiscard]] const routing::MazeTreeRouteResult* Selected() const {
    return comparison ? &comparison->Selected() : nullptr;
  }
  // The copper the run keeps before finishing or curves: Kept's, else the
  // selected grid result's; null without a comparison.
  [[nodiscard]] const routing::RoutePreview* RoutedCopper() const {
    if (!comparison) return nullptr;
    return kept ? &kept->copper : &comparison->Selected().preview;
  }
  // The copper to show and lay: the finishing's, else the curves', else
  // RoutedCopper(); null when the run has none of them.
  [[nodiscard]] const routing::RoutePreview* Copper() const {
    if (finishing) return &finishing->preview;
    if (curves) return &curves->preview;
    return RoutedCopper();
  }
  // The connections the kept copper leaves open in the selected route's
  // scope; 0 without a comparison.
  [[nodiscard]] std::uint64_t UnroutedConnections() const {
    if (kept) return kept->unrouted_connections;
    return comparison ? comparison->Selected().branch_metrics.unrouted_connections : 0;
  }
  [[nodiscard]] bool Routed() const { return comparison.has_value(); }
};

}  // namespace router::app
