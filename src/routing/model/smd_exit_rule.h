#pragma once

// How a trace may leave a surface pad: a setting of the routing
// configuration that the pad escape checks read. Kept apart from those
// checks so the configuration names the rule without the legality stage.

#include <cstdint>

namespace router::routing {

struct SmdExitRule {
  // The inward end of the principal axis may be used as well.
  bool either_end = true;
  // On a footprint with 1 to this many copper pads a trace may also leave
  // across the principal axis.
  std::uint64_t side_exit_pads = 3;

  friend bool operator==(const SmdExitRule&, const SmdExitRule&) = default;
};

}  // namespace router::routing
