// Net numbers for boards whose items name their nets only by name.

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "kicad/kicad_reader.h"

namespace router::kicad {

namespace {

// Visits the net fields of every pad, track, arc, via and zone, in board
// order; keepouts carry no net.
template <typename Visit>
void ForEachNetItem(Board& board, Visit visit) {
  for (Footprint& footprint : board.footprints) {
    for (Pad& pad : footprint.pads) {
      visit(pad.net, pad.net_name);
    }
  }
  for (Track& track : board.tracks) {
    visit(track.net, track.net_name);
  }
  for (TrackArc& arc : board.track_arcs) {
    visit(arc.net, arc.net_name);
  }
  for (Via& via : board.vias) {
    visit(via.net, via.net_name);
  }
  for (Zone& zone : board.zones) {
    visit(zone.net, zone.net_name);
  }
}

}  // namespace

void AssignNetIds(Board& board) {
  std::map<std::string, std::int32_t> numbers;
  std::set<std::int32_t> used;
  for (const Net& net : board.nets) {
    if (!net.name.empty() && net.number >= 1) {
      numbers[net.name] = net.number;
      used.insert(net.number);
    }
  }

  // std::string orders by unsigned bytes, a prefix first.
  std::set<std::string> names;
  ForEachNetItem(board, [&names](std::int32_t&, std::string& name) {
    if (!name.empty()) {
      names.insert(name);
    }
  });

  std::int32_t candidate = 1;
  for (const std::string& name : names) {
    if (numbers.contains(name)) {
      continue;
    }
    while (used.contains(candidate)) {
      ++candidate;
    }
    numbers.emplace(name, candidate);
    used.insert(candidate);
    board.nets.push_back(Net{candidate, name});
    ++candidate;
  }

  std::stable_sort(board.nets.begin(), board.nets.end(),
                   [](const Net& a, const Net& b) { return a.number < b.number; });

  ForEachNetItem(board, [&numbers](std::int32_t& number, std::string& name) {
    if (number == 0 && !name.empty()) {
      number = numbers.at(name);
    }
  });
}

}  // namespace router::kicad
