#pragma once

// The route's last changes of copper, once every connection the route makes
// is made: the copper the route added is put on other layers where that
// leaves vias with nothing to join, and on request the route optimiser
// trades vias and their runs for paths on the other layer and shortens the
// copper. Only the search again comes after it, which lays copper for
// connections still open and moves none; the vias of that copper go the
// same way in a pass of their own.

#include "pipeline/stages/stage.h"

namespace router::pipeline {

// Both steps work on the copper the route added to the working board,
// judged under the any-angle rules the later stages share, and a step's
// copper is kept only when it joins no fewer connections and adds no hard
// finding. The via minimisation runs under `minimise_routed_vias`, the
// optimiser under `optimise_routed_copper` and stops at the run's cancel or
// deadline. The minimisation, once for all its turns between the re-routes,
// notes "The via minimisation after the route removed N of M vias." (with
// " in T turns between the re-routes" before the stop after more than one)
// or "... kept its M vias: WHY." (after several turns "... removed none of
// the M vias it began with in T turns ...: WHY."), then, when its last
// turn kept any, "The vias the minimisation after the route kept: N REASON,
// ..." by their reasons, and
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
// so the board and the notes are the same on any number of them. The
// trials themselves are the engine's (routing/tree/via_trials.h): this
// stage judges their boards, writes the notes and times the turns.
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

}  // namespace router::pipeline
