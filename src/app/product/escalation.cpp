/*
 * Decides after each route whether a keep-trying sequence runs another round, and turns that
 * round's remedy into a settings change. NextEscalation tests the open count, the progress, the
 * round limit and the refusal diagnosis in that order, and each can end the sequence with a round
 * that holds no remedy. EscalationState carries the count to beat from one call to the next, so a
 * sequence must keep passing the same object. Applying the remedy is a separate step for the
 * caller.
 */
#include "app/product/escalation.h"

#include <algorithm>
#include <limits>
#include <string>

#include "app/settings/routing_settings.h"
#include "core/int128.h"
#include "routing/grid/maze_router.h"

namespace router::app {
namespace {

using std::to_string;

// The finest grid step a remedy goes down to.
constexpr double kFinestGridStepMm = 0.001;

// Held within the setting's own bounds, those its flag and every route
// take. The products are formed in 128 bits so no factor a rule may state
// can wrap them.
std::int32_t Bounded(std::string_view key, Int128 value) {
  // The key must name a row of the settings table, because the lookup is dereferenced directly.
  const RoutingSetting& row = *RoutingSettingByKey(key);
  return static_cast<std::int32_t>(
      std::clamp(value, static_cast<Int128>(row.lowest), static_cast<Int128>(row.highest)));
}

}  // namespace

EscalationRound NextEscalation(const ProductRun& run, std::uint64_t copy_open, EscalationState& state,
                               std::uint64_t rounds_limit) {
  EscalationRound round;
  const routing::MazeTreeRouteResult* selected = run.Selected();
  if (selected == nullptr || selected->status == routing::RouteRunStatus::Cancelled) return round;
  const std::uint64_t unrouted = copy_open;
  if (unrouted == 0) {
    round.message = "Finished: every connection routed.";
    return round;
  }
  // A tie also stops: with 5 open when the last round began, 5 now ends the sequence and 4 goes
  // on.
  if (state.rounds != 0 && unrouted >= state.best_unrouted) {
    round.message = "Stopped: " + to_string(unrouted) + " unrouted, no better than " + to_string(state.best_unrouted) + ".";
    return round;
  }
  if (state.rounds >= rounds_limit) {
    round.message = "Stopped: " + to_string(rounds_limit) + " rounds is the limit.";
    return round;
  }
  routing::AttemptHistory history;
  if (run.comparison && run.comparison->passes != 0) {
    history.attempts = run.comparison->passes;
    // The inner minimum keeps the unsigned subtraction from wrapping: 8 passes with best_pass 3
    // give 7 - 3 = 4, and a best_pass of 9 gives 7 - 7 = 0.
    history.since_best = run.comparison->passes - 1 - std::min(run.comparison->best_pass, run.comparison->passes - 1);
  }
  const routing::SettingsDiagnosis diagnosis = routing::DiagnoseRefusals(*selected, run.config, history);
  const auto automatic = std::find_if(diagnosis.remedies.begin(), diagnosis.remedies.end(),
                                      [](const routing::Remedy& remedy) { return remedy.automatic; });
  if (automatic == diagnosis.remedies.end()) {
    round.message = "Stopped: " + diagnosis.summary;
    return round;
  }
  ++state.rounds;
  state.best_unrouted = unrouted;
  round.message = "Round " + to_string(state.rounds) + ": " + to_string(unrouted) + " unrouted, applying " +
                  automatic->change + ".";
  round.remedy = *automatic;
  return round;
}

void ApplyRemedyToSettings(ProductSettings& settings, const routing::Remedy& remedy, const rules::RemedySizes& sizes) {
  switch (remedy.setting) {
    case routing::RemedySetting::GridStep:
      // A step of 0.1 over 2 becomes 0.05, while 0.0015 over 2 stops at 0.001.
      if (settings.grid_step_mm > 0 && sizes.grid_divisor > 0) {
        settings.grid_step_mm =
            std::max(kFinestGridStepMm, settings.grid_step_mm / static_cast<double>(sizes.grid_divisor));
      }
      break;
    case routing::RemedySetting::AccessRings:
      settings.maximum_access_rings =
          Bounded("maximum_access_rings", static_cast<Int128>(settings.maximum_access_rings) + sizes.access_rings_step);
      break;
    case routing::RemedySetting::Expansions:
      settings.maximum_expansions =
          Bounded("maximum_expansions", static_cast<Int128>(settings.maximum_expansions) * sizes.expansions_multiplier);
      break;
    case routing::RemedySetting::RoutingPasses:
      // The least count lifts small values: with a least of 4 and a multiplier of 2, 1 pass
      // becomes 4 and 3 become 6, before the bounds apply.
      settings.routing_passes = Bounded("routing_passes", std::max<Int128>(
          sizes.passes_least, static_cast<Int128>(settings.routing_passes) * sizes.passes_multiplier));
      break;
    default:
      break;
  }
}

}  // namespace router::app
