#pragma once

// What placement moves may do in a run (which move classes are on, how far
// a part may travel, the rotation step, parts never moved, parts declared
// equal, pins whose nets may be exchanged) and which footprints no move may
// touch, with the reasons; plus the size of a part, the default nudge cap.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"

namespace router::routing {

enum class RotationStep : std::int32_t {
  Degrees45 = 0,  // "45"
  Degrees90 = 1,  // "90"
  AnyAngle = 2,   // "any"
};

// Pins of one part among which nets may be exchanged.
struct SwappablePins {
  std::string reference;
  std::vector<std::string> pins;

  friend bool operator==(const SwappablePins&, const SwappablePins&) = default;
};

// The defaults are also what a run without placement rule records gets.
struct PlacementRules {
  bool nudge = false;
  bool rotate = false;
  bool flip = false;
  bool swap = false;
  bool reassign = false;
  // How far a nudged part's centre may end up from where it started; 0 means
  // one body length (BodyLength). Never negative.
  std::int64_t cap_nm = 0;
  bool swap_capped = false;                       // a swap is held to the nudge cap too
  std::map<std::string, std::int64_t> part_caps;  // by reference; replaces cap_nm for that part
  RotationStep rotation_step = RotationStep::Degrees90;
  std::vector<std::string> locked_parts;                    // besides the board file's locks and designer copper
  std::vector<std::vector<std::string>> equivalent_groups;  // only these parts are swapped
  std::vector<SwappablePins> swappable_pins;

  friend bool operator==(const PlacementRules&, const PlacementRules&) = default;
};

enum class LockReason : std::int32_t {
  Kicad = 0,           // "kicad": the board file's locked flag
  DesignerCopper = 1,  // "designer_copper": copper on the board reaches one of its pads
  Rules = 2,           // "rules": named in locked_parts
};

// One footprint no move may touch; reasons in enumerator order, each once.
struct FootprintLock {
  std::uint64_t footprint = 0;  // index in the board's footprint list
  std::vector<LockReason> reasons;

  friend bool operator==(const FootprintLock&, const FootprintLock&) = default;
};

// "45", "any", and "90" for every other value.
[[nodiscard]] std::string_view RotationStepName(RotationStep step);
// Exactly "45", "90" or "any"; anything else (other case, blanks) is none.
[[nodiscard]] std::optional<RotationStep> RotationStepFromName(std::string_view name);
// "kicad", "designer_copper", and "rules" for every other value.
[[nodiscard]] std::string_view LockReasonName(LockReason reason);

// One entry per locked footprint, in board order. Designer copper is a
// track, track arc, via or zone fill of a pad's own net that reaches the
// pad on a layer the pad is on (vias on any layer); work it out once per
// run, never per move.
[[nodiscard]] std::vector<FootprintLock> FootprintLocks(const Board& board, const PlacementRules& rules);

// The larger side of the box around the courtyard (when it has points),
// else around the pads' corners; 0 for a part with neither.
[[nodiscard]] std::int64_t BodyLength(const Board& board, const Footprint& footprint);

}  // namespace router::routing
