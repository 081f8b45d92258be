/*
 * Keeps a private board copy and its routing geometry in step while copper is laid on it, and
 * answers simple questions about pads and nets. Laying only appends records, so a caller lays a
 * whole piece and then refreshes once before testing anything further. The joined-copper snapshot
 * stands apart from that cycle: it copies the group numbers of one rebuild and is not touched by
 * later ones.
 */
#include "routing/escape/fanout_workspace.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace router::routing {

std::string PadNetLabel(const Footprint& footprint, const Pad& pad) {
  return footprint.reference + ":" + pad.number + " " + pad.net_name;
}

std::map<std::int32_t, std::uint64_t> PadCountsByNet(const Board& board) {
  std::map<std::int32_t, std::uint64_t> counts;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      // Pads without a net are left out, or they would be counted together as if they were one
      // connection.
      if (pad.net > 0) ++counts[pad.net];
    }
  }
  return counts;
}

std::uint64_t PadCountOf(const std::map<std::int32_t, std::uint64_t>& counts, std::int32_t net) {
  const auto found = counts.find(net);
  return found == counts.end() ? 0 : found->second;
}

std::set<std::int32_t> PouredNetNumbers(const Board& board, const std::vector<std::string>& names) {
  const std::set<std::string> poured(names.begin(), names.end());
  std::set<std::int32_t> numbers;
  for (const Net& net : board.nets) {
    // Several nets with the same name all contribute their numbers; a name the board lacks adds
    // nothing.
    if (poured.contains(net.name)) numbers.insert(net.number);
  }
  return numbers;
}

WorkingBoard MakeWorkingBoard(const Board& board, const RoutingConfig& config) {
  WorkingBoard working{board, {}};
  // The geometry is built from the copy after its derived data is rebuilt; RefreshWorkingBoard
  // keeps the same order.
  working.board.RebuildDerivedData();
  working.geometry = BuildRoutingGeometry(working.board, config);
  return working;
}

void RefreshWorkingBoard(WorkingBoard& working, const RoutingConfig& config) {
  working.board.RebuildDerivedData();
  working.geometry = BuildRoutingGeometry(working.board, config);
}

void LayTrack(Board& board, const RouteSegment& segment, const RoutingStackup& stackup, const std::string& net_name) {
  Track track = TrackOf(segment, stackup);
  track.net_name = net_name;
  board.tracks.push_back(std::move(track));
}

void LayThroughVia(Board& board, const RouteVia& via, const RoutingStackup& stackup, const std::string& net_name) {
  Via copy = ThroughViaOf(via, stackup);
  copy.net_name = net_name;
  board.vias.push_back(std::move(copy));
}

bool JoinedCopper::PadJoined(std::uint64_t footprint, std::uint64_t pad, std::int32_t net) const {
  const auto group = pad_groups.find({footprint, pad});
  // A pad in a group without a track or via of this net is not joined, nor is a pad with no group
  // at all.
  return group != pad_groups.end() && groups.contains({net, group->second});
}

JoinedCopper SnapshotJoinedCopper(const Board& board) {
  JoinedCopper joined;
  // Bounded by both lists, so a record without a component number is passed over.
  for (std::size_t i = 0; i < board.tracks.size() && i < board.track_components.size(); ++i) {
    joined.groups.emplace(board.tracks[i].net, board.track_components[i]);
  }
  for (std::size_t i = 0; i < board.vias.size() && i < board.via_components.size(); ++i) {
    joined.groups.emplace(board.vias[i].net, board.via_components[i]);
  }
  joined.pad_groups = board.pad_components;
  return joined;
}

}  // namespace router::routing
