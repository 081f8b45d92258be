#pragma once

// The shove router: lays one requested track of a net between two points on
// a named copper layer and pushes the other nets' straight tracks that it
// crowds aside, re-laying each around the new copper and cascading until the
// board settles or a limit is reached. Vias in the way may be moved off the
// path when the caller allows it; a via in a pad, a via without a net and a
// via of the request's net never move, nor do track arcs, pads, zones and
// keep-outs. A shove succeeds as a whole or leaves the board's tracks and
// vias exactly as they were, with one sentence saying why.

#include <cstdint>
#include <string>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/repair/shove_search_memo.h"

namespace router::routing {

struct ShoveRequest {
  std::int32_t net = 0;
  Point start;
  Point end;
  std::string layer;  // a name of the configuration's stackup
  std::int64_t width = 0;
};

// The combined route uses 3, 12 and its own via setting.
struct ShoveOptions {
  std::uint64_t rank_limit = 3;   // highest rank a pushed conductor may reach
  std::uint64_t move_limit = 12;  // conductors the shove may re-lay
  bool move_vias = false;         // vias in the way may move
  // When given, answers the search with every movable conductor taken
  // away; shared by shoves whose boards differ in tracks and vias alone.
  ShoveSearchMemo* memo = nullptr;
  // Ends the searches `memo` will keep, which the shove's own stop leaves to
  // run (may be null): for the shoves sharing the memo, once none of them
  // will ask it again.
  const RoutingControl* memo_stop = nullptr;
};

struct ShoveResult {
  bool shoved = false;                 // the track is laid and the board settled
  std::uint64_t conductors_moved = 0;  // meaningful when shoved
  std::uint64_t vias_moved = 0;        // meaningful when shoved
  std::uint64_t maximum_rank = 0;      // highest rank met, also on a refusal
  std::uint64_t search_legs = 0;       // legs its free-space searches classified, also on a refusal
  std::string refusal;                 // empty when shoved
};

// Changes `board` only when the result says shoved; its derived data are
// then current. Only the any-angle policy is served: the paths come from the
// free-space search, which searches round corners under that policy alone.
// A request whose width is not above 0 is refused.
// The final check holds every track the shove laid (and every via it moved)
// to the legality rules; copper it did not touch is not judged, so a board
// that already breaks a rule elsewhere can still be shoved on.
// Once `control` (may be null) is cancelled, the shove stops, in the middle
// of a search of this board if need be, and leaves the board as it was,
// refused. A search with every movable conductor taken away that the memo
// will keep runs on till the options' `memo_stop`: other boards ask it too.
[[nodiscard]] ShoveResult ShoveRoute(Board& board, const RoutingConfig& config, const ShoveRequest& request,
                                     const ShoveOptions& options, const RoutingControl* control = nullptr);

}  // namespace router::routing
