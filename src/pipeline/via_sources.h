#pragma once

// Where the vias of a combined route come from: the stage that first laid
// each via the route leaves on the board, the grid stage's own split into
// vias that leave a surface pad and plain layer changes. For looking into
// via counts; a route records it only when asked (CombinedRoutingOptions::
// via_sources) and reports it as one note.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/board_model.h"

namespace router::pipeline {

struct ViaSourceLedger {
  // Stage labels in the order they were first recorded.
  std::vector<std::string> stages;
  // (x, y, net) of a via to the stage that first showed it.
  std::map<std::tuple<std::int64_t, std::int64_t, std::int32_t>, std::string> first_stage;
};

// Marks every via of `board` not yet in the ledger as laid by `stage`.
void RecordViaSources(ViaSourceLedger& ledger, const Board& board, std::string_view stage);

// The vias of `routed` that `input` does not carry, counted by the stage
// that laid them: "Via sources: 52 added; grid 40 (12 leaving surface pads,
// 28 layer changes), rip-up 12." Stages that laid none of the vias left are
// not named; a via no recorded stage showed counts as "later".
[[nodiscard]] std::string ViaSourceNote(const ViaSourceLedger& ledger, const Board& input, const Board& routed);

// A via whose track of its net runs, through joints where only that track
// continues, into a surface pad of the net on the track's layer.
[[nodiscard]] bool ViaLeavesSurfacePad(const Board& board, const Via& via);

}  // namespace router::pipeline
