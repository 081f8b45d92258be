/*
 * Finds the copper two boards do not share by claiming matches between them one kind at a time.
 * MatchSource walks the source items, claims one equal routed item for each and reports those left
 * without one; AddedCopper then reads the returned flags and turns the unclaimed routed items into
 * preview entries. The flags share their index with the routed list, so neither list may be
 * reordered between the two steps. Issues from both steps go into one list, so for tracks and arcs
 * the missing items come before the unknown layers.
 */
#include "pipeline/added_copper.h"

#include <optional>
#include <string>

#include "routing/legality/geometry_edits.h"

namespace router::pipeline {
namespace {

// One flag per routed item: true where a source item matched it. Each source
// item without a match is passed to `missing`.
template <typename Item, typename Missing>
std::vector<bool> MatchSource(const std::vector<Item>& routed, const std::vector<Item>& source, Missing missing) {
  std::vector<bool> used(routed.size(), false);
  for (const Item& wanted : source) {
    bool found = false;
    for (std::size_t i = 0; i < routed.size() && !found; ++i) {
      // Claiming the item keeps a duplicate from being answered twice: two equal source tracks
      // against one such routed track give one match and one call to `missing`. The search stops
      // at the first free match.
      if (!used[i] && routing::SameCopper(routed[i], wanted)) used[i] = true, found = true;
    }
    if (!found) missing(wanted);
  }
  return used;
}

}  // namespace

AddedCopperResult AddedCopper(const Board& routed, const Board& base, const routing::RoutingStackup& stackup) {
  AddedCopperResult result;
  const auto issue = [&](const char* code, std::string detail) {
    result.issues.push_back(routing::RoutingIssue{code, std::move(detail)});
  };

  const std::vector<bool> tracks_used = MatchSource(
      routed.tracks, base.tracks, [&](const Track& t) { issue("OPTIMISATION_SOURCE_TRACK_MISSING", t.layer); });
  for (std::size_t i = 0; i < routed.tracks.size(); ++i) {
    if (tracks_used[i]) continue;
    const Track& t = routed.tracks[i];
    // The layer is looked up for unclaimed tracks only, so a track that matched its source raises
    // no issue even when the stackup lacks its layer.
    if (const std::optional<routing::RoutingLayer> layer = stackup.Find(t.layer)) {
      result.preview.segments.push_back({t.start, t.end, *layer, t.width, t.net});
    } else {
      issue("OPTIMISATION_TRACK_LAYER_UNKNOWN", t.layer);
    }
  }

  const std::vector<bool> arcs_used = MatchSource(routed.track_arcs, base.track_arcs, [&](const TrackArc& a) {
    issue("OPTIMISATION_SOURCE_ARC_MISSING", a.layer);
  });
  for (std::size_t i = 0; i < routed.track_arcs.size(); ++i) {
    if (arcs_used[i]) continue;
    const TrackArc& a = routed.track_arcs[i];
    if (const std::optional<routing::RoutingLayer> layer = stackup.Find(a.layer)) {
      result.preview.arcs.push_back({a.start, a.mid, a.end, *layer, a.width, a.net});
    } else {
      issue("OPTIMISATION_ARC_LAYER_UNKNOWN", a.layer);
    }
  }

  const std::vector<bool> vias_used = MatchSource(
      routed.vias, base.vias, [&](const Via& v) { issue("OPTIMISATION_SOURCE_VIA_MISSING", std::to_string(v.net)); });
  for (std::size_t i = 0; i < routed.vias.size(); ++i) {
    if (vias_used[i]) continue;
    const Via& v = routed.vias[i];
    // No layer lookup is made here, so unlike tracks and arcs an added via is never left out.
    result.preview.vias.push_back({v.position, v.diameter, v.drill, v.net, stackup.Front(), stackup.Back()});
  }
  return result;
}

}  // namespace router::pipeline
