#pragma once

// Removal of idle copper: tracks, track arcs and vias whose removal cuts no
// pad or piece of copper off from anything it is joined to, and the loose
// tips of tracks that run on past the last place where they join anything.
// The tidy erases whole records and shortens tracks; it never adds, moves,
// cuts in two or merges copper.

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

// A track the tidy shortened: its ends before and after, on its layer and
// width, so a caller holding the same copper elsewhere can follow.
struct TrimmedTrack {
  Point start;
  Point end;
  Point trimmed_start;
  Point trimmed_end;
  std::string layer;
  std::int64_t width = 0;
  std::int32_t net = 0;
};

// Distinct board records erased, over all nets, and the tracks shortened, in
// net order and then board order.
struct CopperTidyResult {
  std::uint64_t tracks_removed = 0;
  std::uint64_t arcs_removed = 0;
  std::uint64_t vias_removed = 0;
  std::vector<TrimmedTrack> trimmed;
  // The nets with a record erased or shortened, ascending. A net left out
  // comes out of a tidy exactly as it went in, and a net's tidy reads only
  // its own records, the pads and the zones, so tidying it again before its
  // own records change would change nothing either.
  std::vector<std::int32_t> nets_changed;
};

// Tidies the given nets (every net carried by copper when the list is empty;
// numbers of 0 or less are ignored) in place. Remaining records keep their
// relative order. A free track whose end joins nothing but which is still
// needed (something meets it along its length) is shortened to the span
// between the outermost places where it joins something: a tip past the last
// junction is copper that leads nowhere. A way between two places stays whole
// where taking part of it would leave a piece that joins one place only and
// cannot go. When nothing is removed or shortened
// the board, derived data included, is left exactly as it was; otherwise the
// derived data is rebuilt once.
// A zone joins a via as route validation says (ZoneJoinsCopperAt): by its fill,
// or by its outline when its net is one of the poured nets named.
CopperTidyResult TidyCopper(Board& board, const std::vector<std::int32_t>& nets, const FixedCopper& fixed,
                            const std::vector<std::string>& poured_nets);

namespace detail {

// The same tidy judging every trial removal by a recount of the whole net's
// groups: quadratic on big nets, kept as the plain answer the tests hold the
// tidy's local search against.
CopperTidyResult TidyCopperByRecount(Board& board, const std::vector<std::int32_t>& nets, const FixedCopper& fixed,
                                     const std::vector<std::string>& poured_nets);

}  // namespace detail

}  // namespace router::routing
