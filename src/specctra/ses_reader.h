#pragma once

// Reading a Specctra session back against the board imported from the
// design: the wires and vias of its network_out become copper in board
// nanometres. The session may come from another router, so lists this
// reader does not use are passed over; what it cannot place is counted, and
// what it refuses is a diagnostic.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_model.h"
#include "specctra/dsn_import.h"
#include "specctra/dsn_parser.h"

namespace router::specctra {

struct SessionReadResult {
  // Present once the session has a routes section with a usable resolution
  // and a network_out, even when nothing in it was usable.
  std::optional<routing::RoutePreview> route;
  std::uint64_t nets = 0;
  std::uint64_t wires = 0;
  std::uint64_t wire_points = 0;
  std::uint64_t segments = 0;
  std::uint64_t vias = 0;  // read into the route, as segments and arcs are
  std::uint64_t wires_on_unknown_layers = 0;
  std::uint64_t wires_on_unknown_nets = 0;
  std::uint64_t vias_on_unknown_nets = 0;
  std::uint64_t arcs = 0;
  std::uint64_t arcs_unread = 0;
  std::uint64_t wires_of_other_shapes = 0;
  // Every wire, arc or via of network_out that did not become copper, for
  // whatever reason (those counted above included), and every further
  // shape of a wire beyond the one read: copper a judge has not seen.
  std::uint64_t copper_unread = 0;
  std::vector<Diagnostic> diagnostics;  // each an error, in the order found
  std::optional<std::int64_t> via_diameter_nm;  // of the last circular padstack of library_out
};

// Layers and nets resolve against `board` alone; `context` is not consulted.
// Every via read is a through via with `via_drill_nm`. Throws only when the
// board has more than 256 routing layers.
[[nodiscard]] SessionReadResult ReadSession(std::string_view text, const Board& board, const ImportContext& context,
                                            std::int64_t via_drill_nm, const ParseLimits& limits);

}  // namespace router::specctra
