#pragma once

// The face every stage of a combined route shares: a stage runs on the
// route's boards and options, writes what it did into the route's result,
// and tells the driver whether the route goes on. The driver runs the stages
// of its plan one after another, times them and checks the run's control
// between them; no stage calls another.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "routing/model/board_evaluation.h"

namespace router::routing {
struct ViaSearchMemos;
class ViaTrialCaches;
}  // namespace router::routing

namespace router::pipeline {

class StageHookSession;

// What the via reduction hands on to the via reduction after the search
// again, and nothing else reads: both stages' trials search on the same
// working board with the same configurations, and the last pass asks much
// of what the first one did.
struct ViaCarryOver {
  // The route's board as the via reduction left it, until the via
  // reduction after the search again takes the nets whose copper has
  // changed since; empty when the via minimisation is off.
  std::optional<Board> reduced_board = std::nullopt;
  // The trials' remembered searches, from the via reduction until the via
  // reduction after the search again is done.
  std::shared_ptr<routing::ViaSearchMemos> memos = nullptr;
  // The trials' legality caches, from the via reduction until the search
  // again lets them go: held idle through it, they raised the route's peak,
  // which is there.
  std::shared_ptr<routing::ViaTrialCaches> caches = nullptr;
};

struct StageContext {
  // The route's own copy of the options: the hooks and the fine-pitch fanout
  // change it, and every stage after such a change reads the changed copy.
  CombinedRoutingOptions& options;
  CombinedRoutingResult& result;
  // The board as the stages before the grid stage leave it; the grid stage
  // routes it and the rip-up stage never tidies its copper. From the grid
  // stage on, the route's board is `result.board`.
  Board& working;
  StageHookSession* hooks = nullptr;  // null without rule-script hooks
  // The word the after_hand_off hook point is shown: "off", "nothing to hand
  // over", "kept" or "not kept".
  std::string hand_off;
  bool later_stages = false;  // the stages after the hand-off have begun
  // `result.board` holds the route's board; until a stage sets it, a route
  // that ends leaves with the working board.
  bool has_route_board = false;
  ViaCarryOver via = {};
};

struct StageReport {
  // The stages after this one do not run, except those that close every
  // route; the stage has said why in the result's notes where a note is due.
  bool ends_route = false;
};

using StageRun = StageReport (*)(StageContext& context);

// The connections of `wanted` that `board` joins (the engine's count).
using routing::JoinedConnections;

// A configuration built afresh from `board` and the route's options, as
// every stage before the grid stage uses, without the broad phase.
[[nodiscard]] routing::RoutingConfig StageConfig(const StageContext& context, const Board& board);

// The unit of the counts of the stages that walk the open connections in
// turn (the shove, the rip-up).
inline constexpr char kOpenConnections[] = "open connections";

// The stage's step `done` of `steps` begins, doing `phase`: what watches
// the run sees the stage (once its first step begins), the step and how many
// there are.
void ShowStageStep(const StageContext& context, std::uint64_t done, std::uint64_t steps, std::string phase);

// `config` without the broad phase. Only the grid stage and the search
// again search the whole board on the grid; every other stage's legality
// cache would build the broad phase's rasters (one per reach, each a value
// for every cell, layer and step) and refresh them after each change for
// the few steps its searches ask, and the rip-up's workers one each: on
// kit-dev-coldfire that was over a gigabyte and a fifth of the route's
// time. The rasters certify only what the exact test finds legal, so
// no route changes with them.
[[nodiscard]] routing::RoutingConfig SearchlessConfig(routing::RoutingConfig config);

}  // namespace router::pipeline
