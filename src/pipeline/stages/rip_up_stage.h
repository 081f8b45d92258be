#pragma once

// The rip-up stage of a combined route: diagnoses what is still open and
// who blocks it, runs rip-up transactions for the open connections in
// rounds (one per worker, or through the options' transaction runner),
// merges their answers in member order and keeps every board a transaction
// improved, in passes that deepen the transaction queue when a pass keeps
// nothing. The merged board never depends on thread timing.

#include <chrono>
#include <cstddef>
#include <functional>

#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "pipeline/stages/stage.h"

namespace router::pipeline {

// How long a transaction runner may take over one round before its missing
// answers are routed here.
inline constexpr std::chrono::minutes kRunnerRoundLimit{10};

// Works on `result.board` with the configuration of `result.grid`. The
// copper of `source` (the board as it stood before the grid stage, or an
// empty board when saved copper is continued) is never tidied; once a kept
// transaction removed some of it, tidying stops and a note says so.
// Exceptions of the transactions are rethrown here after every worker has
// been joined, the lowest member's first.
void RipUpWhatIsLeft(CombinedRoutingResult& result, const CombinedRoutingOptions& options, const Board& source);

// RipUpWhatIsLeft as a stage of the route, its source the working board.
[[nodiscard]] StageReport RunRipUpStage(StageContext& context);

// Tidies the copper the result's board holds beyond the source board's,
// when the source copper still stands unchanged at the head of its lists;
// returns false (changing nothing) when it does not.
bool TidyRouteCopper(CombinedRoutingResult& result, const Board& source);

// Runs body(0) .. body(members - 1) on one thread each, under the calling
// thread's placement, and joins them all in that order; then rethrows the
// exception of the lowest member that failed, so that no exception leaves a
// thread and the one reported does not depend on timing.
void RunMembersOnThreads(std::size_t members, const std::function<void(std::size_t)>& body);

}  // namespace router::pipeline
