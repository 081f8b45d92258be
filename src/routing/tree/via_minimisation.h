#pragma once

// Fewer vias by moving whole runs of track to another copper layer. A via is
// needed only where the runs meeting at it lie on different layers; moving a
// run onto its neighbours' layer can make one or more vias unnecessary. Runs
// are flipped greedily, one at a time, always the legal flip that removes the
// most vias; when none is legal, a flip blocked by one run of another net
// may go together with that run's group leaving the layer, where the pair
// needs fewer vias. The reduced copper is kept only when it has fewer vias and
// validation finds no more faults of any code than in the input; the nets
// whose copper it finds worse go back as they were, and the others keep
// their reduction. A flip that would lay a run along copper of its net on
// the new layer would leave the doubled copper ending in a stub: where the
// run and the copper it doubles leave one via and nothing else meets the
// doubled stretch, the stretch goes from both layers with the via;
// otherwise the flip is not taken.
//
// A pure function of its inputs: no state is kept between calls, so calls on
// different threads do not interfere.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"

namespace router::routing {

class KeptGeometry;

struct ViaMinimisationResult {
  // The reduced copper when it was adopted, else the input copper unchanged.
  RoutePreview preview;
  // ValidateRoutePreview's findings for `preview`.
  std::vector<RoutingIssue> issues;
  std::uint64_t vias_before = 0;
  // Equal to vias_before unless the reduced copper was adopted.
  std::uint64_t vias_after = 0;
  std::uint64_t flips_evaluated = 0;  // candidate flips whose legality was tested
  std::uint64_t flips_applied = 0;  // a pair counts two
  // Flips made in pairs: a group onto a layer together with the group of
  // another net whose run it would cross there, moved off that layer.
  std::uint64_t pair_flips_applied = 0;
  bool applied = false;
  // The nets whose layer changes were undone, vias and all, since the
  // validation found their reduced copper worse (`put_back_because` says how,
  // e.g. "2 x ROUTING_TERMINALS_DISCONNECTED"); the other nets' reduction
  // stands. Empty when nothing was put back or nothing was adopted.
  std::vector<std::int32_t> nets_put_back;
  std::string put_back_because;
  // Why the input copper was returned; empty when applied. One of "there are
  // no vias to remove", "the routed board has no usable geometry",
  // "reassigning layers introduced N x CODE" (no net could keep its
  // reduction, or a finding named no net), "the flips removed no via",
  // "no run could change layer".
  std::string refusal;
  // The routing geometry's build errors when it became unusable, or the
  // reduced copper's findings when they made it fail.
  std::vector<RoutingIssue> refused_issues;
  // Why each via of the returned copper stays, one count per reason: "one
  // run meets it" (it joins a run to a pad or zone, not two runs), "a pad's
  // layers" (every run that could take the other runs' layer touches a pad
  // without copper there), "no gain" (each such flip needs another via as
  // many), "other copper" (the flip would cross copper of another net),
  // "a fold" (the run would lie along its net's copper on that layer and the
  // doubled stretch could not go) and "its net put back" (see
  // `nets_put_back`).
  std::map<std::string, std::uint64_t> kept_vias_by_reason;
  // For each net with a via kept for "other copper", the nets whose routed
  // or fixed track refused a flip that would have made the via unneeded
  // (the first refusing track of each such flip), ascending.
  std::map<std::int32_t, std::set<std::int32_t>> blocking_nets;
  std::int64_t runtime_ns = 0;  // steady clock, whole call
};

// Whether the result carries the findings of the copper it returns:
// `Returned` fills `issues`; with `WhenJudged` the copper is validated only
// where reduced copper that differs from the input is judged against it,
// and `issues` is left empty. Validation is most of a call that changes
// nothing, and a caller that reads only the copper and the reasons (a
// re-route trial, most of whose new copper keeps its vias) spends it for
// nothing. Every other field is the same either way.
enum class ViaFindings : std::uint8_t { Returned, WhenJudged };

// No limit on the vias the caller wants the copper to keep (see
// MinimiseVias).
inline constexpr std::uint64_t kAnyViaCount = ~std::uint64_t{0};

// `board` is the board without the routed copper; `preview` is the routed
// copper. Arcs are returned unchanged. Nothing is thrown for bad copper; a
// stackup of more than 256 layers throws as MakeRoutingLayer does.
//
// A caller that takes the copper only with fewer than `wanted_below` vias
// (a re-route trial, whose new copper must need fewer than the copper it
// ripped) is told as soon as it cannot be: once the vias no flip can make
// unneeded, those with fewer than two runs meeting them, or the vias the
// flips leave, number at least `wanted_below`, the input copper comes back
// with the refusal "the flips cannot leave fewer than N vias", neither
// validated nor with the reasons its vias stay. Copper judged in full would
// have as many vias: putting a net back or refusing the reduction only
// adds vias to what the flips leave.
//
// `kept_geometry`, when given, holds the geometry of the board with the routed copper
// from one call to the next (see KeptGeometry): a caller that minimises on
// boards differing only in their copper, with one configuration, keeps it.
[[nodiscard]] ViaMinimisationResult MinimiseVias(const Board& board, const RoutingScope& scope,
                                                 const RoutingConfig& config, const RoutePreview& preview,
                                                 ViaFindings findings = ViaFindings::Returned,
                                                 std::uint64_t wanted_below = kAnyViaCount,
                                                 KeptGeometry* kept_geometry = nullptr);

}  // namespace router::routing
