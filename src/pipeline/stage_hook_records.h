#pragma once

// The records a combined route and its rule scripts' stage hooks exchange:
// the hook point, the view of the board a hook is shown, and the record of
// one hook call with the declarations it proposed and their verdicts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "rules/rule_declaration.h"
#include "rules/rule_registry.h"

namespace router::pipeline {

// The four points of a combined route where hooks run, in route order.
enum class HookStage : std::uint8_t {
  AfterFanout = 0,   // after the fanout and escape stage, before the grid stage
  AfterGrid = 1,     // after the grid stage
  AfterHandOff = 2,  // after the topological hand-off is decided, before the shove
  AfterRipUp = 3,    // after the rip-up stage and the idle-fanout clean-up
};

// "after_fanout", "after_grid", "after_hand_off" or "after_rip_up"; a value
// outside the four is named "after_fanout".
[[nodiscard]] std::string_view HookStageName(HookStage stage);

struct StageViewConnection {
  std::int32_t net_id = 0;
  std::string net;
  Point from;
  Point to;
};

struct StageViewNet {
  std::int32_t id = 0;
  std::string name;
  std::uint64_t pads = 0;  // footprint pads on the net, over all footprints
  std::uint64_t open = 0;  // airwires of the net
};

// What a hook is shown: built fresh for every hook point.
struct StageView {
  HookStage stage = HookStage::AfterFanout;
  std::uint64_t wanted = 0;
  std::uint64_t joined = 0;                // wanted minus the open entries, never below 0
  std::vector<StageViewConnection> open;   // one per airwire, in the board's order
  std::vector<StageViewNet> nets;          // net numbers 1 and up, ascending
  std::uint64_t tracks = 0;                // straight tracks plus track arcs
  std::uint64_t vias = 0;
  std::uint64_t dead_terminals = 0;
  std::string hand_off;                    // empty unless the caller sets it
  std::uint64_t rip_up_steps = 0;
  std::uint64_t rip_up_kept = 0;
  const rules::Registry* rules = nullptr;  // borrowed; the hook point's gate registry
};

struct HookProposal {
  rules::Declaration declaration;
  bool applied = false;  // the gate accepted and applied it
  std::string reason;    // the gate's refusal; empty when applied
};

// One hook having run at one hook point. A failed call carries no proposals.
struct HookCall {
  HookStage stage = HookStage::AfterFanout;
  std::string hook;
  std::vector<HookProposal> proposals;  // in the order made
  std::vector<std::string> messages;    // what the script printed, unchanged
  std::string error;                    // empty when the hook ran to its end
};

}  // namespace router::pipeline
