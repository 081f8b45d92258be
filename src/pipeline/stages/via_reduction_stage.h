#pragma once

// The route's last changes of copper, once every connection the route makes
// is made: the copper the route added is put on other layers where that
// leaves vias with nothing to join, and on request the route optimiser
// trades vias and their runs for paths on the other layer and shortens the
// copper. Only the search again comes after it, which lays copper for
// connections still open and moves none; the vias of that copper go the
// same way in a pass of their own.

#include <cstddef>
#include <vector>

#include "core/board_model.h"
#include "pipeline/stages/stage.h"
#include "routing/model/routing_model.h"

namespace router::pipeline {

// Both steps work on the copper the route added to the working board,
// judged under the any-angle rules the later stages share, and a step's
// copper is kept only when it joins no fewer connections and adds no hard
// finding. The via minimisation runs under `minimise_routed_vias`, the
// optimiser under `optimise_routed_copper` and stops at the run's cancel or
// deadline. The minimisation notes "The via minimisation after the route
// removed N of M vias." or "... kept its M vias: WHY.", then, when it kept
// any, "The vias the minimisation kept: N REASON, ..." by its reasons, and
// where it re-routed nets, "Re-routing nets for fewer vias after the route
// kept K of T trial(s) and removed N vias (L lost a connection, F needed as
// many vias, R refused by the judge)." with ", P of them the outcome of the
// same trial on the same copper" before the bracket closes when P trials
// repeated one refused before on the same routed copper (a trial around a
// via is the same as one around another via of the run it rips), which
// take its outcome and search work without searching, and "; its search
// work was spent" before the stop when the trials spent their expansions;
// the optimiser notes "The route optimiser after the route removed N of M
// vias (R relays, J rejoins) and made the copper L mm shorter." or "...
// kept the route: WHY.". The trials after the one whose turn it is are
// searched ahead on the route's net workers; the turns are taken in order,
// so the board and the notes are the same on any number of them.
[[nodiscard]] StageReport RunViaReductionStage(StageContext& context);

// The via minimisation and its re-routes once more, on the copper of the
// nets whose copper has changed since the via reduction (the search
// again's), the other nets' copper standing as it is; the notes say "after
// the search again" where the via reduction's say "after the route". Then
// the last pass of re-routes, on every net's copper: every via still kept,
// its net's vias far dearer, the nets routed with it ripped only where its
// new copper meets them; its notes say "after the finished route". It runs
// here, when no later stage joins more, as a board it leaves may join as
// many itself yet leave the search again less room. It stops once its
// trials since the last it kept, or since it started, have spent as much
// as a small board's whole pass or a sixteenth of its search work,
// whichever is more, and its note then ends "; it stopped once its trials
// had spent N expansions since the last it kept".
[[nodiscard]] StageReport RunSearchedViaReductionStage(StageContext& context);

// The shortest run searching trials ahead could give a via stage (`stage`
// of TimedTrialTurn), from its turns timed one after another on one worker
// and `stage_s`, its seconds: each run of turns since the turns last
// started over has its trials searched from its start on `workers` helpers
// (any number when 0) within the stage's window ahead of the turn, a turn
// taken once its trial is searched and the turn before it is done, and
// the work outside the searches stays on the turns' thread.
struct ViaTurnBound {
  std::uint64_t turns = 0;
  std::uint64_t searched = 0;
  std::uint64_t kept = 0;
  std::uint64_t runs = 0;
  double serial_s = 0;  // the stage's seconds outside the trials' searches
  double search_s = 0;
  double chain_s = 0;
};
[[nodiscard]] ViaTurnBound BoundViaTurns(const std::vector<TimedTrialTurn>& turns, std::uint8_t stage, double stage_s,
                                         std::uint64_t workers);

// The copper that needs a via, which a re-route trial rips around it: the
// routed segments of its net that lead from it each way as far as a pad of
// the net or a point where other than two of its segments meet, and the
// vias of the net on the way, where two of its segments meet and the
// copper goes on; a via the chain passed would be left with copper on one
// side only, which joins nothing. The segments as indices into `routed`,
// ascending; the vias as their positions, `via`'s first.
struct ViaChain {
  std::vector<std::size_t> segments;
  std::vector<Point> vias;
  bool operator==(const ViaChain&) const = default;
};
[[nodiscard]] ViaChain CopperThroughVia(const Board& board, const routing::RoutePreview& routed,
                                        const routing::RouteVia& via);

// The copper of `net` that a re-route trial rips where `laid`, the via
// net's new copper, meets it, so that the net is routed again from the rest
// and not whole: each run of it as CopperThroughVia walks them, from pad or
// junction to pad or junction through the vias on the way, that has a
// segment within `clearance` of a segment of `laid` on its layer or of a
// via of `laid`, or a via of its own within `clearance` of a segment of
// `laid`. Copper on the other layer that `laid` only crosses stays.
[[nodiscard]] ViaChain CopperMeeting(const Board& board, const routing::RoutePreview& routed, std::int32_t net,
                                     const routing::RoutePreview& laid, std::int64_t clearance);

}  // namespace router::pipeline
