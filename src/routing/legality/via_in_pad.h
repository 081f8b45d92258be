#pragma once

// Vias standing in pads. A via normally keeps clear of pad copper; under the
// via-in-pad policy it may stand in a surface pad of its own net when the
// pad's package family (or its size, for exposed pads) allows it, the via sits
// exactly on the pad centre, its disc lies inside the pad and its drill lies
// in the range the fab fills. Every router asks CheckViaOnPads before placing
// a via, and the validator reports its refusals.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"

namespace router::routing {

// The verdict on one via.
struct ViaInPadCheck {
  bool ok = true;                  // the via may stand where it is (also when it touches no pad)
  std::string code;                // refusal code when not ok
  std::string pad;                 // label ("U3:A7") of the pad that refused the via
  std::uint64_t hosting_pads = 0;  // pads that legally hold the via; 0 when refused

  friend bool operator==(const ViaInPadCheck&, const ViaInPadCheck&) = default;
};

// A board via standing in a pad of its own net.
struct ViaInPad {
  std::uint64_t via = 0;   // index into the board's vias
  std::string pad;         // label of the first own-net pad the via disc touches
  std::int64_t drill = 0;  // nm

  friend bool operator==(const ViaInPad&, const ViaInPad&) = default;
};

// Via on pad allowed, or the filled-and-capped mode.
[[nodiscard]] bool ViaInPadEnabled(const RoutingConfig& config);

// Radius of the largest disc centred on the pad that stays inside it: half
// the width of a "circle", half the smaller side of "rect", "oval" and
// "roundrect", 0 for any other shape.
[[nodiscard]] std::int64_t InscribedRadius(const Pad& pad);

// (footprint index, pad index) of every pad whose copper outline a disc of
// `radius_nm` at `centre` touches, in board order.
[[nodiscard]] std::vector<std::pair<std::uint64_t, std::uint64_t>> PadsUnderVia(const Board& board, Point centre,
                                                                                std::int64_t radius_nm);

// Whether that pad may hold a via under the configuration's permissions.
[[nodiscard]] bool PadMayHostVia(const Board& board, const RoutingConfig& config, std::uint64_t footprint_index,
                                 std::uint64_t pad_index);

// Codes: "ROUTING_VIA_PAD_OVERLAP", "ROUTING_VIA_IN_PAD_NOT_PERMITTED",
// "ROUTING_VIA_IN_PAD_OFF_CENTRE", "ROUTING_VIA_IN_PAD_PARTIAL",
// "ROUTING_VIA_NOT_FILLABLE". Never throws for a refusal; reads only its
// arguments, so routing threads may call it at once on their own boards.
[[nodiscard]] ViaInPadCheck CheckViaOnPads(const Board& board, const RoutingConfig& config, Point centre,
                                           std::int64_t diameter_nm, std::int64_t drill_nm, std::int32_t net);
// The same answer with the board's pad rectangles built beforehand (a
// routing geometry's), for callers that ask at many points.
[[nodiscard]] ViaInPadCheck CheckViaOnPads(const Board& board, const PadRectangles& rectangles,
                                           const RoutingConfig& config, Point centre, std::int64_t diameter_nm,
                                           std::int64_t drill_nm, std::int32_t net);

// The board's vias that stand in a pad of their net; empty unless via in pad
// is enabled.
[[nodiscard]] std::vector<ViaInPad> ViasInPads(const Board& board, const RoutingConfig& config);

// The fabrication note for those vias; empty for an empty list.
[[nodiscard]] std::string ViaInPadFabNote(const std::vector<ViaInPad>& vias, const RoutingConfig& config);

}  // namespace router::routing
