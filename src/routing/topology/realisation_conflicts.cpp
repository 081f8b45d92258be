// Clearance conflicts between realised sections and the groups of sections
// they link.

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "routing/topology/realisation.h"

namespace router::routing {

// Turns realised copper into clearance conflicts and groups the sections those conflicts link.
// Both finders hand the same pairwise test in the header a different source of clearance, so they
// agree on order, layers and same-net handling. The grouping reads only the section ids of the
// conflicts it is given, treating them as edges of an undirected graph and walking it depth first.
// Nothing is kept between calls.
std::string_view RealisationConflictKindName(RealisationConflictKind kind) {
  switch (kind) {
    case RealisationConflictKind::segment_segment:
      return "segment-segment";
    case RealisationConflictKind::segment_via:
      return "segment-via";
    case RealisationConflictKind::via_segment:
      return "via-segment";
    case RealisationConflictKind::via_via:
      return "via-via";
  }
  return "unknown";
}

std::vector<RealisationConflict> FindRealisationConflicts(const RealisedSection& section,
                                                          const std::vector<RealisedSection>& others,
                                                          const RoutingConfig& config) {
  return FindRealisationConflictsWith(section, others, [&config](std::int32_t net, std::int32_t other_net) {
    return config.ClearanceBetween(net, other_net);
  });
}

std::vector<RealisationConflict> FindRealisationConflicts(const RealisedSection& section,
                                                          const std::vector<RealisedSection>& others,
                                                          std::int64_t clearance_nm) {
  // The nets are ignored only for the distance: the search compares them itself before asking, so
  // copper of one net is still exempt.
  return FindRealisationConflictsWith(section, others,
                                      [clearance_nm](std::int32_t, std::int32_t) { return clearance_nm; });
}

std::vector<RealisationConflictComponent> BuildRealisationConflictComponents(
    const std::vector<RealisationConflict>& conflicts) {
  // Conflicts 7-2, 2-5 and 9-4 give the components {2, 5, 7} with two conflicts and {4, 9} with
  // one.
  std::map<std::uint64_t, std::vector<std::uint64_t>> neighbours;
  for (const RealisationConflict& conflict : conflicts) {
    neighbours[conflict.section].push_back(conflict.other_section);
    neighbours[conflict.other_section].push_back(conflict.section);
  }
  for (auto& [section, list] : neighbours) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  std::vector<RealisationConflictComponent> components;
  std::set<std::uint64_t> visited;
  // The map's ascending keys make each start the smallest id of its component, which gives the
  // promised component order.
  for (const auto& [start, unused] : neighbours) {
    if (!visited.insert(start).second) continue;
    RealisationConflictComponent component;
    std::vector<std::uint64_t> stack{start};
    while (!stack.empty()) {
      const std::uint64_t id = stack.back();
      stack.pop_back();
      component.sections.push_back(id);
      // Both ends of each conflict were entered above, so this lookup adds no key during the outer
      // loop.
      for (const std::uint64_t next : neighbours[id]) {
        // Marking on push keeps a section reachable by several paths from being listed twice.
        if (visited.insert(next).second) stack.push_back(next);
      }
    }
    // The binary search below needs this order, as the walk lists sections in stack order.
    std::sort(component.sections.begin(), component.sections.end());
    const auto holds = [&](std::uint64_t id) {
      return std::binary_search(component.sections.begin(), component.sections.end(), id);
    };
    // Counts conflicts, not links: three between one pair add three.
    for (const RealisationConflict& conflict : conflicts) {
      if (holds(conflict.section) && holds(conflict.other_section)) ++component.conflicts;
    }
    components.push_back(std::move(component));
  }
  return components;
}

}  // namespace router::routing
