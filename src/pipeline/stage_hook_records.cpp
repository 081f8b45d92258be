/*
 * Gives each hook point its fixed text name; AfterFanout breaks out of the switch to share the
 * fallback for unlisted values.
 */
#include "pipeline/stage_hook_records.h"

namespace router::pipeline {

std::string_view HookStageName(HookStage stage) {
  switch (stage) {
    case HookStage::AfterGrid:
      return "after_grid";
    case HookStage::AfterHandOff:
      return "after_hand_off";
    case HookStage::AfterRipUp:
      return "after_rip_up";
    case HookStage::AfterFanout:
      break;
  }
  return "after_fanout";
}

}  // namespace router::pipeline
