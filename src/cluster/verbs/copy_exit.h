#pragma once

// How a cluster verb that writes a job's routed copy ends: with the codes
// the board verbs end with for the same copy, so that a script tells a
// copy written with connections left (5) from one that could not be
// written (7 for a file in the way, 8 for a failed write).

#include <cstdint>
#include <string_view>

namespace router::cluster {

// The exit code of a refused copy, from the code its refusal text begins
// with ("KICAD_WRITE_EXISTS: ..."): 7 for a destination that exists, 2 for
// an output that would replace its input, 8 for a write that failed, 3 for
// a source board that cannot be read or does not carry the copper.
[[nodiscard]] int RefusedCopyExit(std::string_view refusal);

// The exit code of a route's result as the routing verbs judge their copy:
// 5 (ROUTE_INCOMPLETE) with connections left, else 6 (INTERNAL_INVALID)
// with hard findings, else 0.
[[nodiscard]] int RouteResultExit(std::uint64_t connections_left, std::uint64_t hard_findings);

}  // namespace router::cluster
