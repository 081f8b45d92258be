// Rule scripts with stage hooks under arbitrary text, run at the four hook
// points of a route of a tiny board: every input ends within the sandbox's
// limits (libFuzzer's -timeout catches one that does not), a refused script
// says why, a failed hook call keeps no proposal and says why on one line,
// and every proposal the gate refuses carries its reason.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/board_model.h"
#include "fuzz_require.h"
#include "kicad/kicad_reader.h"
#include "pipeline/combined_routing.h"
#include "pipeline/hook_session.h"
#include "pipeline/stages/hook_stages.h"
#include "rule_script_loading.h"
#include "rules/rule_scripts.h"

namespace {

// Two resistors joined by two nets, inside an outline.
constexpr std::string_view kBoard = R"((kicad_pcb (version 20211014) (generator quorvel_fuzz)
  (layers (0 "F.Cu" signal) (31 "B.Cu" signal) (44 "Edge.Cuts" user))
  (net 0 "") (net 1 "GND") (net 2 "/SIG")
  (footprint "R_1206" (layer "F.Cu") (at 110 105)
    (pad "1" smd rect (at -1.5 0) (size 1 1.6) (layers "F.Cu") (net 1 "GND"))
    (pad "2" smd rect (at 1.5 0) (size 1 1.6) (layers "F.Cu") (net 2 "/SIG")))
  (footprint "R_1206" (layer "F.Cu") (at 120 115)
    (pad "1" smd rect (at -1.5 0) (size 1 1.6) (layers "F.Cu") (net 1 "GND"))
    (pad "2" smd rect (at 1.5 0) (size 1 1.6) (layers "F.Cu") (net 2 "/SIG")))
  (gr_rect (start 100 100) (end 130 120) (layer "Edge.Cuts") (width 0.1)))
)";

const router::Board& TinyBoard() {
  static const router::Board board = [] {
    router::Board parsed = router::kicad::KicadReader{}.Parse(kBoard);
    parsed.RebuildDerivedData();
    return parsed;
  }();
  return board;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using router::fuzz::Require;
  using router::pipeline::HookStage;
  constexpr const char* kTarget = "rule script hooks";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto set = router::fuzz::LoadRuleScript(text, kTarget);
  if (set == nullptr) return 0;
  const std::shared_ptr<const router::pipeline::StageHooks> hooks =
      router::pipeline::MakeStageHooks(*set, router::fuzz::RuleScriptLimits());
  if (hooks == nullptr) return 0;
  router::pipeline::CombinedRoutingOptions options;
  options.stage_hooks = hooks;
  router::pipeline::CombinedRoutingResult result;
  const std::unique_ptr<router::pipeline::StageHookSession> session = hooks->Begin(7);
  for (const HookStage stage : {HookStage::AfterFanout, HookStage::AfterGrid, HookStage::AfterHandOff,
                                HookStage::AfterRipUp}) {
    router::pipeline::RunStageHooks(stage, session.get(), options, result, TinyBoard(),
                                    stage == HookStage::AfterHandOff ? "kept" : "");
  }
  for (const router::pipeline::HookCall& call : result.hook_calls) {
    Require(call.error.empty() || call.proposals.empty(), kTarget, "a failed hook call keeps its proposals");
    Require(call.error.find('\n') == std::string::npos, kTarget, "a hook call's error spans lines");
    for (const router::pipeline::HookProposal& proposal : call.proposals) {
      Require(proposal.applied == proposal.reason.empty(), kTarget, "a proposal is refused without a reason");
    }
  }
  return 0;
}
