#pragma once

// Removal of idle copper: tracks, track arcs and vias whose removal cuts no
// pad or piece of copper off from anything it is joined to. The tidy only
// erases whole records; it never adds, moves, cuts or merges copper.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"

namespace router::routing {

// Leading record counts of the board's lists that must stay as they are:
// a track, arc or via whose index is below its count is never removed.
struct FixedCopper {
  std::uint64_t tracks = 0;
  std::uint64_t arcs = 0;
  std::uint64_t vias = 0;
};

// Distinct board records erased, over all nets.
struct CopperTidyResult {
  std::uint64_t tracks_removed = 0;
  std::uint64_t arcs_removed = 0;
  std::uint64_t vias_removed = 0;
};

// Tidies the given nets (every net carried by copper when the list is empty;
// numbers of 0 or less are ignored) in place. Remaining records keep their
// relative order. When nothing is removed the board, derived data included,
// is left exactly as it was; otherwise the derived data is rebuilt once.
// A zone joins a via as route validation says (ZoneJoinsCopperAt): by its fill,
// or by its outline when its net is one of the poured nets named.
CopperTidyResult TidyCopper(Board& board, const std::vector<std::int32_t>& nets, const FixedCopper& fixed,
                            const std::vector<std::string>& poured_nets);

}  // namespace router::routing
