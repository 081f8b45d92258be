#pragma once

// The report lines of the combined-route verb: what every stage of the
// route did, in a fixed order that scripts read, then the length trial, the
// stage times and counts, and the outcome. Every line is "key: value" and a
// line feed on the verb's output stream.

#include <cstdint>
#include <ostream>
#include <vector>

#include "core/board_model.h"
#include "pipeline/combined_routing.h"
#include "routing/escape/certificate.h"
#include "routing/optimise/rip_out_and_reroute.h"

namespace router::app {

// Connections were wanted and every one of them was made.
[[nodiscard]] bool CombinedRouteComplete(const pipeline::CombinedRoutingResult& result);

// The stages' lines, from the hook calls to the rip-up attempts. `before` is
// the board as it was before routing (zugzwang records name its pads);
// `certificates` are those of the open connections, printed only when the
// route is not complete; `scoped_check` says whether the scoped validation
// was checked against the whole board.
void PrintCombinedStages(std::ostream& out, const pipeline::CombinedRoutingResult& result, const Board& before,
                         const std::vector<routing::Certificate>& certificates, bool scoped_check);

// Why the connections the route left open stay open: the dead terminals at
// which one stays open, as that run met them, and `certificates`, one per
// open connection, with a count by kind.
void PrintOpenConnections(std::ostream& out, const pipeline::CombinedRoutingResult& result,
                          const std::vector<routing::Certificate>& certificates);

// What the length-optimisation trial did on its copy of the routed board:
// the trial's figures, the connections of the route against those of the
// copy, and the track findings before and after it.
struct LengthTrial {
  routing::ZivaResult ziva;
  std::uint64_t connections_final = 0;
  std::uint64_t connections_after = 0;  // wanted less the copy's open connections
  std::uint64_t findings_before = 0;
  std::uint64_t findings_after = 0;
};
void PrintLengthTrial(std::ostream& out, const LengthTrial& trial);

// Stage times (one decimal), the routed board's track and via counts, the
// notes and the blocked texts.
void PrintCombinedTail(std::ostream& out, const pipeline::CombinedRoutingResult& result);

// "complete: " and "outcome: ".
void PrintCombinedOutcome(std::ostream& out, bool complete);

}  // namespace router::app
