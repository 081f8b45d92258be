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

namespace router::pipeline {

class StageHookSession;
// The searches the via reduction stages remember, and the legality caches
// their trials search with (via_reduction_stage.cpp).
struct ViaSearchMemos;
class ViaTrialCaches;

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
  // The route's board as the via reduction left it, until the via
  // reduction after the search again takes the nets whose copper has
  // changed since; empty when the via minimisation is off.
  std::optional<Board> via_reduced_board = std::nullopt;
  // The trials' remembered searches, from the via reduction until the via
  // reduction after the search again is done: both stages' trials search
  // on the same working board with the same configurations, and the last
  // pass asks much of what the first one did.
  std::shared_ptr<ViaSearchMemos> via_search_memos = nullptr;
  // The trials' legality caches, for as long: the via reduction after the
  // search again finds most of the verdicts the first one's trials kept.
  std::shared_ptr<ViaTrialCaches> via_trial_caches = nullptr;
};

struct StageReport {
  // The stages after this one do not run, except those that close every
  // route; the stage has said why in the result's notes where a note is due.
  bool ends_route = false;
};

using StageRun = StageReport (*)(StageContext& context);

// The connections of `wanted` that `board` joins: those it no longer shows
// as open (its derived data current).
[[nodiscard]] std::uint64_t JoinedConnections(std::uint64_t wanted, const Board& board);

// A configuration built afresh from `board` and the route's options, as
// every stage before the grid stage uses.
[[nodiscard]] routing::RoutingConfig StageConfig(const StageContext& context, const Board& board);

}  // namespace router::pipeline
