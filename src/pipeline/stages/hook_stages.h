#pragma once

// The combined route's side of the stage hooks: at each hook point the board
// is shown to the rule scripts' hooks, every proposal is passed through the
// hook gate, the accepted ones are applied to the run's options (so the
// stages that follow read them) and every call is recorded and traced.

#include <string>

#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "pipeline/hook_session.h"
#include "pipeline/stage_hook_records.h"
#include "pipeline/stages/stage.h"

namespace router::pipeline {

// The view of `board` (derived data current) for a hook: stage
// "after_fanout", no hand-off text, no rules; nets numbered 1 and up, a
// repeated number keeping its last name.
[[nodiscard]] StageView StageViewOf(const Board& board, const CombinedRoutingResult& result);

// Runs the hooks of `stage` through `session` (null: nothing happens) and
// records the calls in `result.hook_calls`. Accepted declarations re-derive
// the options' combined policy and are appended to their declaration set; an
// accepted "policy.rip_up_search" clears the `transaction_runner`, with one
// note, so the changed search is answered in this process. A failed hook is
// recorded with its error and never stops the route.
void RunStageHooks(HookStage stage, StageHookSession* session, CombinedRoutingOptions& options,
                   CombinedRoutingResult& result, const Board& board, std::string hand_off);

// The four hook points as stages of the route. after_fanout is shown the
// working board, the others the route's board; after_hand_off is shown the
// hand-off word; after_rip_up also takes the options' final
// `optimise_length` into the result.
[[nodiscard]] StageReport RunAfterFanoutHooks(StageContext& context);
[[nodiscard]] StageReport RunAfterGridHooks(StageContext& context);
[[nodiscard]] StageReport RunAfterHandOffHooks(StageContext& context);
[[nodiscard]] StageReport RunAfterRipUpHooks(StageContext& context);

}  // namespace router::pipeline
