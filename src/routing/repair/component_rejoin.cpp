#include "routing/repair/component_rejoin.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "routing/legality/pad_escape.h"
#include "routing/model/routing_scope.h"
#include "routing/repair/component_rejoin_internal.h"
#include "routing/validate/net_connectivity.h"

namespace router::routing {
namespace {

using PadGroupMap = std::map<std::uint64_t, std::vector<MazeTerminalRef>>;

// The net's pads by copper group, each list in ascending (footprint, pad)
// order; pads missing from the board's pad-to-group map are left out.
PadGroupMap PadGroups(const Board& board, std::int32_t net) {
  PadGroupMap groups;
  for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      if (footprint.pads[p].net != net) continue;
      const auto found = board.pad_components.find({f, p});
      if (found == board.pad_components.end()) continue;
      groups[found->second].push_back(MazeTerminalRef{f, p});
    }
  }
  return groups;
}

// A component named by its lowest pad and its group number.
struct Component {
  MazeTerminalRef first;
  std::uint64_t group = 0;
};

// Ascending by (footprint, pad, group): the anchor comes first.
std::vector<Component> ComponentOrder(const PadGroupMap& groups) {
  std::vector<Component> order;
  for (const auto& [group, pads] : groups) order.push_back(Component{pads.front(), group});
  std::sort(order.begin(), order.end(), [](const Component& a, const Component& b) {
    return std::tie(a.first.footprint_index, a.first.pad_index, a.group) <
           std::tie(b.first.footprint_index, b.first.pad_index, b.group);
  });
  return order;
}

// The copper of one group a route may end on: the net's tracks on stackup
// layers, then its vias, each in board order.
std::vector<CopperGoal> GoalsOf(const Board& board, const RoutingStackup& stackup, std::int32_t net,
                                std::uint64_t group) {
  std::vector<CopperGoal> goals;
  for (std::uint64_t t = 0; t < board.tracks.size() && t < board.track_components.size(); ++t) {
    const Track& track = board.tracks[t];
    if (track.net != net || board.track_components[t] != group) continue;
    const std::optional<RoutingLayer> layer = stackup.Find(track.layer);
    if (layer) goals.push_back(CopperGoal{track.start, track.end, layer});
  }
  for (std::uint64_t v = 0; v < board.vias.size() && v < board.via_components.size(); ++v) {
    const Via& via = board.vias[v];
    if (via.net == net && board.via_components[v] == group) {
      goals.push_back(CopperGoal{via.position, via.position, std::nullopt});
    }
  }
  return goals;
}

std::string PadLabel(const Board& board, const MazeTerminalRef& pad) {
  const Footprint& footprint = board.footprints[pad.footprint_index];
  return footprint.reference + ":" + footprint.pads[pad.pad_index].number;
}

// Keeps the records of `list` of other nets or in `kept_groups`; the
// indexes of the others go to `removed`.
template <typename Copper>
void DropFloating(std::vector<Copper>& list, const std::vector<std::uint64_t>& groups, std::int32_t net,
                  const std::set<std::uint64_t>& kept_groups, std::vector<std::uint64_t>& removed) {
  std::vector<Copper> kept;
  for (std::uint64_t i = 0; i < list.size(); ++i) {
    if (list[i].net == net && (i >= groups.size() || !kept_groups.contains(groups[i]))) {
      removed.push_back(i);
    } else {
      kept.push_back(std::move(list[i]));
    }
  }
  list = std::move(kept);
}

// The groups of a poured net's copper that a zone of the net holds as
// ZoneJoinsCopperAt judges it, outlines included: the board's connectivity
// counts only fills, yet a stitching via in an unfilled zone, or where an
// old fill was cut away around copper since removed, joins the plane once
// the zones are refilled after writing. Every via spans the whole stackup.
std::set<std::uint64_t> ZoneHeldGroups(const Board& work, const RoutingConfig& config, std::int32_t net) {
  std::set<std::uint64_t> held;
  if (!IsPouredNet(work, config.poured_nets, net)) return held;
  for (std::uint64_t t = 0; t < work.tracks.size() && t < work.track_components.size(); ++t) {
    const Track& track = work.tracks[t];
    if (track.net != net) continue;
    if (ZoneJoinsCopperAt(work, net, true, track.start, track.layer) ||
        ZoneJoinsCopperAt(work, net, true, track.end, track.layer)) {
      held.insert(work.track_components[t]);
    }
  }
  const RoutingStackup& stackup = config.stackup;
  for (std::uint64_t v = 0; v < work.vias.size() && v < work.via_components.size(); ++v) {
    const Via& via = work.vias[v];
    if (via.net != net) continue;
    for (std::uint64_t l = 0; l < stackup.Count(); ++l) {
      if (ZoneJoinsCopperAt(work, net, true, via.position, stackup.Name(static_cast<RoutingLayer>(l)))) {
        held.insert(work.via_components[v]);
        break;
      }
    }
  }
  return held;
}

// The net's tracks and vias whose group holds no pad of the net and no
// zone of it holds, removed from the working board; their indexes go to the
// result.
void DropFloatingCopper(Board& work, const RoutingConfig& config, std::int32_t net, RejoinResult& result) {
  std::set<std::uint64_t> kept_groups = ZoneHeldGroups(work, config, net);
  for (const auto& [group, pads] : PadGroups(work, net)) kept_groups.insert(group);
  DropFloating(work.tracks, work.track_components, net, kept_groups, result.removed_tracks);
  DropFloating(work.vias, work.via_components, net, kept_groups, result.removed_vias);
  work.RebuildDerivedData();
}

// The layers on which the via joins copper of its net: where a track of the
// net ends at its centre, where a zone of the net joins it, and where the
// copper of a pad of the net holds it. A via that stands in a plane or a
// pad on one layer and takes a track on another joins two layers.
std::set<std::string> JoinedLayers(const Board& board, const RoutingConfig& config, std::int32_t net, bool poured,
                                   Point centre) {
  std::set<std::string> layers;
  for (const Track& track : board.tracks) {
    if (track.net == net && (track.start == centre || track.end == centre)) layers.insert(track.layer);
  }
  const RoutingStackup& stackup = config.stackup;
  for (std::uint64_t l = 0; l < stackup.Count(); ++l) {
    const auto layer = static_cast<RoutingLayer>(l);
    const std::string name(stackup.Name(layer));
    if (ZoneJoinsCopperAt(board, net, poured, centre, name)) layers.insert(name);
  }
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != net || !board.PadCopperJoins(footprint, pad, centre)) continue;
      for (std::uint64_t l = 0; l < stackup.Count(); ++l) {
        const auto layer = static_cast<RoutingLayer>(l);
        if (PadOnLayer(stackup, pad, footprint, layer)) layers.insert(std::string(stackup.Name(layer)));
      }
    }
  }
  return layers;
}

bool CentredOnPadOfNet(const Board& board, std::int32_t net, Point centre) {
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net == net && board.PadBoardPosition(footprint, pad) == centre) return true;
    }
  }
  return false;
}

// Erases the net's vias that join fewer than two layers and stand on no pad
// centre of the net.
void DropIdleVias(Board& work, const RoutingConfig& config, std::int32_t net, RejoinResult& result) {
  const bool poured = IsPouredNet(work, config.poured_nets, net);
  for (std::uint64_t v = 0; v < work.vias.size();) {
    const Via& via = work.vias[v];
    if (via.net != net || JoinedLayers(work, config, net, poured, via.position).size() >= 2 ||
        CentredOnPadOfNet(work, net, via.position)) {
      ++v;
      continue;
    }
    result.removed_via_positions.push_back(via.position);
    work.vias.erase(work.vias.begin() + static_cast<std::ptrdiff_t>(v));
  }
  work.RebuildDerivedData();
}

std::string RouteIssues(const std::vector<RoutingIssue>& issues) {
  std::string text;
  for (const RoutingIssue& issue : issues) {
    text += " " + issue.code;
    if (!issue.detail.empty()) text += " (" + issue.detail + ")";
  }
  return text;
}

class Rejoin {
 public:
  Rejoin(const Board& board, std::int32_t net, const RoutingConfig& config, const JoinRouter& route)
      : work_(board), net_(net), config_(config), route_(route) {}

  RejoinResult Run();

 private:
  MazeRouteResult Route(const MazeTerminalRef& from, const MazeTerminalRef& to,
                        const std::vector<CopperGoal>& goals) const {
    return route_(work_, from, to, goals);
  }
  // Adds the join when it merges its two components; false (and the
  // board unchanged) when it does not.
  bool Append(const RoutePreview& join, std::uint64_t components);

  Board work_;
  std::int32_t net_;
  const RoutingConfig& config_;
  const JoinRouter& route_;
  RejoinResult result_;
};

bool Rejoin::Append(const RoutePreview& join, std::uint64_t components) {
  const std::size_t tracks = work_.tracks.size();
  const std::size_t vias = work_.vias.size();
  LayPreview(work_, join, config_.stackup);
  work_.RebuildDerivedData();
  if (PadGroups(work_, net_).size() < components) {
    result_.preview.segments.insert(result_.preview.segments.end(), join.segments.begin(), join.segments.end());
    result_.preview.vias.insert(result_.preview.vias.end(), join.vias.begin(), join.vias.end());
    return true;
  }
  // Copper that joins nothing would only dangle: take it back.
  work_.tracks.resize(tracks);
  work_.vias.resize(vias);
  work_.RebuildDerivedData();
  return false;
}

RejoinResult Rejoin::Run() {
  if (net_ <= 0) return result_;
  work_.RebuildDerivedData();
  DropFloatingCopper(work_, config_, net_, result_);
  DropIdleVias(work_, config_, net_, result_);
  result_.components_before = PadGroups(work_, net_).size();

  std::set<std::pair<std::uint64_t, std::uint64_t>> failed;
  // Every pass joins a component or gives one up, so the passes never
  // outnumber the components.
  for (std::uint64_t pass = 0; pass < result_.components_before; ++pass) {
    const PadGroupMap groups = PadGroups(work_, net_);
    if (groups.size() <= 1) break;
    const std::vector<Component> order = ComponentOrder(groups);
    const Component& anchor = order.front();
    const auto candidate = std::find_if(order.begin() + 1, order.end(), [&](const Component& component) {
      return !failed.contains({component.first.footprint_index, component.first.pad_index});
    });
    if (candidate == order.end()) break;

    const MazeRouteResult forward =
        Route(candidate->first, anchor.first, GoalsOf(work_, config_.stackup, net_, anchor.group));
    const MazeRouteResult* joined = forward.Complete() ? &forward : nullptr;
    MazeRouteResult reverse;
    if (joined == nullptr) {
      reverse = Route(anchor.first, candidate->first, GoalsOf(work_, config_.stackup, net_, candidate->group));
      if (reverse.Complete()) joined = &reverse;
    }
    const std::string label = PadLabel(work_, candidate->first);
    if (joined != nullptr && Append(joined->preview, groups.size())) {
      ++result_.joins;
      continue;
    }
    const std::string why =
        joined != nullptr ? " (the join was routed but left the two pieces apart)" : RouteIssues(forward.issues);
    result_.issues.push_back(RoutingIssue{"ROUTING_REJOIN_FAILED", label + why});
    failed.insert({candidate->first.footprint_index, candidate->first.pad_index});
  }
  result_.components_after = PadGroups(work_, net_).size();
  return result_;
}

}  // namespace

std::vector<ComponentJoinTask> ComponentJoinTasks(const Board& board, const std::vector<std::int32_t>& nets,
                                                  const RoutingStackup& stackup) {
  std::vector<ComponentJoinTask> tasks;
  for (const std::int32_t net : nets) {
    const PadGroupMap groups = PadGroups(board, net);
    if (groups.size() < 2) continue;
    const std::vector<Component> order = ComponentOrder(groups);
    const std::vector<CopperGoal> goals = GoalsOf(board, stackup, net, order.front().group);
    for (auto component = order.begin() + 1; component != order.end(); ++component) {
      tasks.push_back(ComponentJoinTask{net, component->first, order.front().first, goals});
    }
  }
  return tasks;
}

RejoinResult RejoinNetComponentsWith(const Board& board, std::int32_t net, const RoutingConfig& config,
                                     const JoinRouter& route) {
  return Rejoin(board, net, config, route).Run();
}

RejoinResult RejoinNetComponents(const Board& board, std::int32_t net, const RoutingConfig& config,
                                 const RoutingTraceContext& trace, const JoinWanted& wanted) {
  // Rejoins run on worker threads side by side: their searches start no
  // helper threads of their own.
  RoutingConfig search_config = config;
  search_config.prefill_threads = 0;
  const RoutingScope scope{{net}, {}};
  const JoinRouter route = [&](const Board& work, const MazeTerminalRef& from, const MazeTerminalRef& to,
                               const std::vector<CopperGoal>& goals) {
    if (wanted && !wanted(from, to)) return MazeRouteResult{};
    const MazeTerminalRef terminals[] = {from, to};
    return RouteTwoTerminalNet(work, scope, search_config, trace, nullptr, terminals, {}, goals, {});
  };
  return RejoinNetComponentsWith(board, net, config, route);
}

void ApplyRejoinResult(Board& board, std::int32_t net, const RejoinResult& result, const RoutingStackup& stackup) {
  for (auto t = result.removed_tracks.rbegin(); t != result.removed_tracks.rend(); ++t) {
    if (*t < board.tracks.size()) board.tracks.erase(board.tracks.begin() + static_cast<std::ptrdiff_t>(*t));
  }
  for (auto v = result.removed_vias.rbegin(); v != result.removed_vias.rend(); ++v) {
    if (*v < board.vias.size()) board.vias.erase(board.vias.begin() + static_cast<std::ptrdiff_t>(*v));
  }
  for (const Point position : result.removed_via_positions) {
    const auto via = std::find_if(board.vias.begin(), board.vias.end(), [&](const Via& candidate) {
      return candidate.net == net && candidate.position == position;
    });
    if (via != board.vias.end()) board.vias.erase(via);
  }
  LayPreview(board, result.preview, stackup);
  board.RebuildDerivedData();
}

}  // namespace router::routing
