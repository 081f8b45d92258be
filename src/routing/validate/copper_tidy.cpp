#include "routing/validate/copper_tidy.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/disjoint_set.h"
#include "core/int128.h"
#include "routing/validate/net_connectivity.h"
#include "routing/validate/surface_pad_entry.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

constexpr std::string_view kEveryCopperLayer = "*.Cu";

double Distance(Point a, Point b) {
  // The differences are taken in 128 bits: 64-bit ones can overflow.
  const double dx = static_cast<double>(Int128{b.x} - a.x);
  const double dy = static_cast<double>(Int128{b.y} - a.y);
  return std::hypot(dx, dy);
}

// The given copper layers the pad stands on, as their numbers in
// `numbers`, in their given order. A pad listing no layers stands on its
// footprint's layer, as in the board's own connectivity, so the tidy never
// disagrees with it about which copper a pad joins.
std::vector<std::uint32_t> PadLayers(const Footprint& footprint, const Pad& pad,
                                     const std::vector<std::string>& copper_layers,
                                     const std::vector<std::uint32_t>& numbers) {
  std::vector<std::uint32_t> layers;
  for (std::size_t i = 0; i < copper_layers.size(); ++i) {
    const std::string& layer = copper_layers[i];
    const bool on = pad.layers.empty() ? footprint.layer == layer
                                       : std::any_of(pad.layers.begin(), pad.layers.end(), [&](const std::string& n) {
                                           return n == layer || n == kEveryCopperLayer;
                                         });
    if (on) layers.push_back(numbers[i]);
  }
  return layers;
}


struct ViaNode {
  Point at;
  std::uint64_t index = 0;
  bool fixed = false;
};

// The copper of one net as pads, pieces (tracks and arcs), vias and the
// points where they meet; the live flags say which pieces and vias are still
// on the board in the trial at hand.
class NetGraph {
 public:
  // Layers are numbered as LayerNumber numbers them.
  struct PadNode {
    Point at;
    std::vector<std::uint32_t> layers;
    const Footprint* footprint = nullptr;  // both null for a zone anchor
    const Pad* pad = nullptr;
  };

  struct Piece {
    Point start;
    Point end;
    std::uint32_t layer = 0;
    bool arc = false;
    std::uint64_t index = 0;
    double length = 0.0;
    bool fixed = false;
  };

  NetGraph(const Board& board, std::int32_t net, const std::vector<std::string>& copper_layers,
           const FixedCopper& fixed, const std::vector<std::string>& poured_nets);

  std::uint64_t Groups();
  [[nodiscard]] std::vector<std::vector<std::uint64_t>> Runs() const;
  // Removes idle copper; with `recount`, every trial removal is judged by a
  // recount of the whole net's groups instead of a search round the removal.
  // A run between two places that a removal of part of
  // it would leave as a stub joining one place only, which cannot go since
  // its end there is a join of its own, is held whole and the removals are
  // tried again: a pad joined to a track passing through the pad's copper by
  // the end of its own branch only keeps its branch's loop back to the track,
  // where taking the loop's far legs left that branch's first leg leading
  // nowhere.
  void Tidy(bool recount);
  // The span each live free track is needed over, by piece index, for the
  // tracks that run on past it; call after Tidy.
  [[nodiscard]] std::vector<std::pair<std::uint64_t, std::pair<Point, Point>>> Trims() const;
  std::uint64_t PointId(std::uint32_t layer, Point point);
  // The number of the named layer: the same for the same name, the copper
  // layers' first. Points are keyed by layer number rather than by name, so
  // that numbering a net's points compares no strings.
  std::uint32_t LayerNumber(std::string_view name);

  std::vector<PadNode> pads;
  std::vector<Piece> pieces;
  std::vector<ViaNode> vias;
  std::vector<std::string> layer_names;  // by layer number
  std::vector<std::uint32_t> copper;     // the number of each copper layer given, in their order
  std::map<std::tuple<std::uint32_t, std::int64_t, std::int64_t>, std::uint64_t> points;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> on_track;   // (point id, piece index)
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pad_joins;  // (pad node index, point id)
  std::vector<std::vector<std::uint64_t>> ends;                    // by point id: the pieces ending there
  std::vector<bool> live_pieces;
  std::vector<bool> live_vias;

 private:
  struct EndEntry {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint64_t id = 0;
  };

  void FindTJunctions(const std::map<std::uint32_t, std::vector<EndEntry>>& end_lists);
  void FindPadJoins(const Board& board, const std::map<std::uint32_t, std::vector<EndEntry>>& end_lists);
  [[nodiscard]] bool OtherLivePieceEndsAt(std::uint64_t point, std::uint64_t piece) const;
  // Whether a track passing `point` joins there: another live piece ends
  // there or a live via stands there. A via on a track's run joins it, as
  // route validation and KiCad take it; leaving that out would make a stub
  // from the via to the track look like their only join.
  [[nodiscard]] bool JoinsAlong(std::uint64_t point, std::uint64_t piece) const;
  // By point id: a pad, a zone anchor, a pad's copper or a live via is there.
  [[nodiscard]] std::vector<bool> Anchored() const;
  // The removals of idle copper until none stands, never taking a fixed or
  // held piece.
  void RemoveIdle(bool recount);
  // Calls `visit` with every node joined to `node` by the live copper, as
  // Groups joins them; a node may come more than once.
  template <typename Visit>
  void ForEachNeighbour(std::size_t node, const Visit& visit) const;
  // Only pads and live pieces make a group; vias and points ride along.
  [[nodiscard]] bool Counts(std::size_t node) const { return node < pads.size() + pieces.size(); }
  // Whether the live copper joins `node` to a pad or a live piece.
  [[nodiscard]] bool ReachesCounted(std::size_t node);
  // Whether the live copper holding the given nodes makes at most one group:
  // the pieces joined at them are searched side by side, so a search stops
  // as soon as the sides meet or a side closes without the other, and a
  // trial costs the copper round the removal rather than the whole net.
  [[nodiscard]] bool AtMostOneGroup(const std::vector<std::size_t>& seeds);
  // The nodes a removal of the given pieces, or of a via, parts from it: the
  // ends of every join the removal drops. Call before the removal.
  [[nodiscard]] std::vector<std::size_t> SeedsOfPieces(const std::vector<std::uint64_t>& run) const;
  [[nodiscard]] std::vector<std::size_t> SeedsOfVia(std::uint64_t via) const;
  // Marks, by node, the live pieces and vias whose removal parts pads from
  // each other. Pads are never removed, and a removal that stands never
  // parts two pads of one group, so what parts pads now parts them for the
  // rest of RemoveIdle, and its trial can only fail.
  void MarkPadCuts();
  // How many distinct places, counted up to two, the live pieces of `group`
  // join copper or pads outside it at: where a piece's end meets an anchor or
  // another live piece, where another live piece ends on it or a live via
  // stands on it, and the pad centres it crosses.
  [[nodiscard]] std::uint64_t JoinPlaces(const std::vector<std::uint64_t>& group) const;

  std::size_t PieceNode(std::uint64_t piece) const { return pads.size() + piece; }
  std::size_t ViaNodeAt(std::uint64_t via) const { return pads.size() + pieces.size() + via; }
  std::size_t PointNode(std::uint64_t id) const { return pads.size() + pieces.size() + vias.size() + id; }

  // Point ids looked up once at construction, so trials never search the map.
  std::vector<std::vector<std::uint64_t>> pad_point_ids_;
  std::vector<std::uint64_t> start_ids_;
  std::vector<std::uint64_t> end_ids_;
  std::vector<std::vector<std::uint64_t>> via_point_ids_;
  std::vector<std::vector<std::uint64_t>> vias_at_;  // by point id: the vias standing there
  std::vector<bool> pad_anchor_;                      // by point id: a pad or a pad's copper is there
  std::vector<std::vector<std::uint64_t>> pads_at_;   // by point id: the pad nodes joined there
  std::vector<std::vector<std::uint64_t>> pad_join_ids_;  // by pad node: the points inside its copper
  std::vector<std::vector<std::uint64_t>> through_;   // by point id: the pieces lying on it
  std::vector<std::vector<std::uint64_t>> along_;     // by piece: the points lying on it
  std::vector<bool> held_;                            // by piece: kept whole by Tidy
  std::vector<Point> point_at_;  // by point id
  DisjointSet sets_;
  std::vector<bool> counted_;
  // By node, for the searches: the search that reached it (an index into its
  // seeds) and the search's stamp, so no search clears what another marked.
  std::vector<std::uint64_t> stamp_;
  std::vector<std::size_t> reached_by_;
  std::uint64_t search_ = 0;
  std::vector<bool> pad_cut_;  // by node, from MarkPadCuts
};

NetGraph::NetGraph(const Board& board, std::int32_t net, const std::vector<std::string>& copper_layers,
                   const FixedCopper& fixed, const std::vector<std::string>& poured_nets) {
  copper.reserve(copper_layers.size());
  for (const std::string& layer : copper_layers) copper.push_back(LayerNumber(layer));
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net != net) continue;
      pads.push_back(PadNode{board.PadBoardPosition(footprint, pad), PadLayers(footprint, pad, copper_layers, copper),
                             &footprint, &pad});
    }
  }

  for (std::size_t t = 0; t < board.tracks.size(); ++t) {
    const Track& track = board.tracks[t];
    if (track.net != net) continue;
    pieces.push_back(
        Piece{track.start, track.end, LayerNumber(track.layer), false, t, Distance(track.start, track.end),
              t < fixed.tracks});
  }
  for (std::size_t a = 0; a < board.track_arcs.size(); ++a) {
    const TrackArc& arc = board.track_arcs[a];
    if (arc.net != net) continue;
    pieces.push_back(Piece{arc.start, arc.end, LayerNumber(arc.layer), true, a,
                           Distance(arc.start, arc.mid) + Distance(arc.mid, arc.end), a < fixed.arcs});
  }

  for (std::size_t v = 0; v < board.vias.size(); ++v) {
    const Via& via = board.vias[v];
    if (via.net != net) continue;
    vias.push_back(ViaNode{via.position, v, v < fixed.vias});
  }

  // A via that a zone of the net joins on a layer stands for the zone there,
  // by the same rule the validator judges a via by: a via kept only for an
  // unfilled zone would be refused as joining nothing.
  const bool poured = IsPouredNet(board, poured_nets, net);
  for (const ViaNode& via : vias) {
    for (std::size_t i = 0; i < copper_layers.size(); ++i) {
      if (ZoneJoinsCopperAt(board, net, poured, via.at, copper_layers[i])) {
        pads.push_back(PadNode{via.at, {copper[i]}, nullptr, nullptr});
      }
    }
  }

  for (const Piece& piece : pieces) {
    start_ids_.push_back(PointId(piece.layer, piece.start));
    end_ids_.push_back(PointId(piece.layer, piece.end));
  }
  for (const PadNode& pad : pads) {
    std::vector<std::uint64_t>& ids = pad_point_ids_.emplace_back();
    for (const std::uint32_t layer : pad.layers) ids.push_back(PointId(layer, pad.at));
  }
  for (const ViaNode& via : vias) {
    std::vector<std::uint64_t>& ids = via_point_ids_.emplace_back();
    for (const std::uint32_t layer : copper) ids.push_back(PointId(layer, via.at));
  }

  ends.resize(points.size());
  vias_at_.resize(points.size());
  for (std::size_t v = 0; v < vias.size(); ++v) {
    for (const std::uint64_t id : via_point_ids_[v]) vias_at_[id].push_back(v);
  }
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    ends[start_ids_[k]].push_back(k);
    ends[end_ids_[k]].push_back(k);
  }

  // Walking the map in key order leaves every layer's list sorted by x, then y.
  // Tracks are searched for vias along them as well as for piece ends.
  std::map<std::uint32_t, std::vector<EndEntry>> end_lists;
  std::map<std::uint32_t, std::vector<EndEntry>> joint_lists;
  for (const auto& [key, id] : points) {
    const EndEntry entry{std::get<1>(key), std::get<2>(key), id};
    if (!ends[id].empty()) end_lists[std::get<0>(key)].push_back(entry);
    if (!ends[id].empty() || !vias_at_[id].empty()) joint_lists[std::get<0>(key)].push_back(entry);
  }
  FindTJunctions(joint_lists);
  FindPadJoins(board, end_lists);

  pad_anchor_.assign(points.size(), false);
  for (const std::vector<std::uint64_t>& ids : pad_point_ids_) {
    for (const std::uint64_t id : ids) pad_anchor_[id] = true;
  }
  for (const auto& [pad, id] : pad_joins) pad_anchor_[id] = true;
  pads_at_.resize(points.size());
  pad_join_ids_.resize(pads.size());
  for (std::size_t n = 0; n < pads.size(); ++n) {
    for (const std::uint64_t id : pad_point_ids_[n]) pads_at_[id].push_back(n);
  }
  for (const auto& [pad, id] : pad_joins) {
    pads_at_[id].push_back(pad);
    pad_join_ids_[pad].push_back(id);
  }
  stamp_.assign(PointNode(points.size()), 0);
  reached_by_.assign(PointNode(points.size()), 0);
  through_.resize(points.size());
  along_.resize(pieces.size());
  for (const auto& [point, piece] : on_track) {
    through_[point].push_back(piece);
    along_[piece].push_back(point);
  }

  live_pieces.assign(pieces.size(), true);
  live_vias.assign(vias.size(), true);
  held_.assign(pieces.size(), false);
}

std::uint64_t NetGraph::PointId(std::uint32_t layer, Point point) {
  const auto [it, inserted] = points.try_emplace(std::make_tuple(layer, point.x, point.y), points.size());
  if (inserted) point_at_.push_back(point);
  return it->second;
}

std::uint32_t NetGraph::LayerNumber(std::string_view name) {
  // A board has a few layers: a walk over their names is the quickest look-up.
  for (std::size_t i = 0; i < layer_names.size(); ++i) {
    if (layer_names[i] == name) return static_cast<std::uint32_t>(i);
  }
  layer_names.emplace_back(name);
  return static_cast<std::uint32_t>(layer_names.size() - 1);
}

void NetGraph::FindTJunctions(const std::map<std::uint32_t, std::vector<EndEntry>>& end_lists) {
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& piece = pieces[k];
    if (piece.arc) continue;
    const auto list = end_lists.find(piece.layer);
    if (list == end_lists.end()) continue;
    const std::int64_t low_x = std::min(piece.start.x, piece.end.x);
    const std::int64_t high_x = std::max(piece.start.x, piece.end.x);
    const auto first = std::lower_bound(list->second.begin(), list->second.end(), low_x,
                                        [](const EndEntry& e, std::int64_t x) { return e.x < x; });
    for (auto entry = first; entry != list->second.end() && entry->x <= high_x; ++entry) {
      if (PointOnSegment(Point{entry->x, entry->y}, piece.start, piece.end)) on_track.emplace_back(entry->id, k);
    }
  }
}

// Every piece end inside a pad's copper joins the pad, wherever else on the
// pad other copper ends: a track centred on the pad does not make a second
// track that enters it off-centre any less joined. A surface pad whose entry
// route validation judges is the exception: it accepts copper touching the
// pad away from its centre only while copper still reaches the centre, so
// only the centre joins such a pad here. Otherwise a route that leaves the
// pad from its centre and comes back across its copper would make its own
// way out of the pad look idle.
void NetGraph::FindPadJoins(const Board& board, const std::map<std::uint32_t, std::vector<EndEntry>>& end_lists) {
  for (std::size_t n = 0; n < pads.size(); ++n) {
    const PadNode& node = pads[n];
    if (node.pad == nullptr || OffCentreContactNeedsCentre(*node.pad)) continue;
    const Int128 reach = PadCopperReach(*node.pad);
    const Int128 low_x = Int128{node.at.x} - reach;
    const Int128 high_x = Int128{node.at.x} + reach;
    const Int128 low_y = Int128{node.at.y} - reach;
    const Int128 high_y = Int128{node.at.y} + reach;
    for (const std::uint32_t layer : node.layers) {
      const auto list = end_lists.find(layer);
      if (list == end_lists.end()) continue;
      const auto first = std::lower_bound(list->second.begin(), list->second.end(), low_x,
                                          [](const EndEntry& e, Int128 x) { return Int128{e.x} < x; });
      for (auto entry = first; entry != list->second.end() && Int128{entry->x} <= high_x; ++entry) {
        if (Int128{entry->y} < low_y || Int128{entry->y} > high_y) continue;
        if (board.PadCopperJoins(*node.footprint, *node.pad, Point{entry->x, entry->y})) {
          pad_joins.emplace_back(n, entry->id);
        }
      }
    }
  }
}

bool NetGraph::OtherLivePieceEndsAt(std::uint64_t point, std::uint64_t piece) const {
  const std::vector<std::uint64_t>& here = ends[point];
  return std::any_of(here.begin(), here.end(), [&](std::uint64_t k) { return k != piece && live_pieces[k]; });
}

bool NetGraph::JoinsAlong(std::uint64_t point, std::uint64_t piece) const {
  const std::vector<std::uint64_t>& here = vias_at_[point];
  return OtherLivePieceEndsAt(point, piece) ||
         std::any_of(here.begin(), here.end(), [&](std::uint64_t v) { return live_vias[v]; });
}

std::uint64_t NetGraph::Groups() {
  sets_.Reset(PointNode(points.size()));
  for (std::size_t n = 0; n < pads.size(); ++n) {
    for (const std::uint64_t id : pad_point_ids_[n]) sets_.Join(n, PointNode(id));
  }
  for (const auto& [pad, id] : pad_joins) sets_.Join(pad, PointNode(id));
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (!live_pieces[k]) continue;
    sets_.Join(PieceNode(k), PointNode(start_ids_[k]));
    sets_.Join(PieceNode(k), PointNode(end_ids_[k]));
  }
  for (const auto& [point, piece] : on_track) {
    if (live_pieces[piece] && JoinsAlong(point, piece)) sets_.Join(PieceNode(piece), PointNode(point));
  }
  for (std::size_t v = 0; v < vias.size(); ++v) {
    if (!live_vias[v]) continue;
    for (const std::uint64_t id : via_point_ids_[v]) sets_.Join(ViaNodeAt(v), PointNode(id));
  }

  // Only pads and live pieces make a group; vias and points ride along.
  counted_.assign(PointNode(points.size()), false);
  std::uint64_t groups = 0;
  const auto count = [&](std::size_t node) {
    const std::size_t root = sets_.Find(node);
    if (counted_[root]) return;
    counted_[root] = true;
    ++groups;
  };
  for (std::size_t n = 0; n < pads.size(); ++n) count(n);
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (live_pieces[k]) count(PieceNode(k));
  }
  return groups;
}

std::vector<bool> NetGraph::Anchored() const {
  std::vector<bool> anchored(points.size(), false);
  for (const std::vector<std::uint64_t>& ids : pad_point_ids_) {
    for (const std::uint64_t id : ids) anchored[id] = true;
  }
  for (const auto& [pad, id] : pad_joins) anchored[id] = true;
  for (std::size_t v = 0; v < vias.size(); ++v) {
    if (!live_vias[v]) continue;
    for (const std::uint64_t id : via_point_ids_[v]) anchored[id] = true;
  }
  return anchored;
}

std::vector<std::vector<std::uint64_t>> NetGraph::Runs() const {
  std::vector<std::vector<std::uint64_t>> touching(points.size());
  std::vector<std::uint64_t> end_count(points.size(), 0);
  const auto touch = [&](std::uint64_t point, std::uint64_t piece) {
    std::vector<std::uint64_t>& here = touching[point];
    if (std::find(here.begin(), here.end(), piece) == here.end()) here.push_back(piece);
  };
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (!live_pieces[k]) continue;
    for (const std::uint64_t point : {start_ids_[k], end_ids_[k]}) {
      touch(point, k);
      ++end_count[point];
    }
  }
  for (const auto& [point, piece] : on_track) {
    if (live_pieces[piece] && JoinsAlong(point, piece)) touch(point, piece);
  }

  const std::vector<bool> anchored = Anchored();

  DisjointSet chains;
  chains.Reset(pieces.size());
  for (std::size_t p = 0; p < points.size(); ++p) {
    if (touching[p].size() == 2 && end_count[p] == 2 && !anchored[p]) chains.Join(touching[p][0], touching[p][1]);
  }

  // Runs are opened in ascending order of their first piece, so the stable
  // sort below leaves equal totals in that order.
  std::vector<std::vector<std::uint64_t>> runs;
  std::vector<double> totals;
  std::map<std::size_t, std::size_t> run_of_root;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (!live_pieces[k]) continue;
    const auto [it, opened] = run_of_root.try_emplace(chains.Find(k), runs.size());
    if (opened) {
      runs.emplace_back();
      totals.push_back(0.0);
    }
    runs[it->second].push_back(k);
    totals[it->second] += pieces[k].length;
  }

  std::vector<std::size_t> order(runs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return totals[a] > totals[b]; });
  std::vector<std::vector<std::uint64_t>> sorted;
  sorted.reserve(runs.size());
  for (const std::size_t r : order) sorted.push_back(std::move(runs[r]));
  return sorted;
}

std::uint64_t NetGraph::JoinPlaces(const std::vector<std::uint64_t>& group) const {
  const auto outside = [&](std::uint64_t k) {
    return live_pieces[k] && std::find(group.begin(), group.end(), k) == group.end();
  };
  const auto via_at = [&](std::uint64_t point) {
    const std::vector<std::uint64_t>& here = vias_at_[point];
    return std::any_of(here.begin(), here.end(), [&](std::uint64_t v) { return live_vias[v]; });
  };
  const auto piece_ends_at = [&](std::uint64_t point) {
    return std::any_of(ends[point].begin(), ends[point].end(), outside);
  };
  std::set<std::uint64_t> places;
  for (const std::uint64_t k : group) {
    if (!live_pieces[k]) continue;
    for (const std::uint64_t point : {start_ids_[k], end_ids_[k]}) {
      if (pad_anchor_[point] || via_at(point) || piece_ends_at(point) ||
          std::any_of(through_[point].begin(), through_[point].end(), outside)) {
        places.insert(point);
      }
    }
    for (const std::uint64_t point : along_[k]) {
      if (via_at(point) || piece_ends_at(point)) places.insert(point);
    }
  }
  if (places.size() >= 2) return 2;
  // Pad centres are compared as points, since a centre no piece ends at has
  // no point id.
  std::set<std::pair<std::int64_t, std::int64_t>> centres;
  for (const std::uint64_t k : group) {
    const Piece& piece = pieces[k];
    if (!live_pieces[k] || piece.arc) continue;
    for (const PadNode& pad : pads) {
      if (pad.pad == nullptr || std::find(pad.layers.begin(), pad.layers.end(), piece.layer) == pad.layers.end()) {
        continue;
      }
      if (!PointOnSegment(pad.at, piece.start, piece.end)) continue;
      const auto known = points.find(std::make_tuple(piece.layer, pad.at.x, pad.at.y));
      if (known == points.end()) {
        centres.emplace(pad.at.x, pad.at.y);
      } else {
        places.insert(known->second);
      }
      if (places.size() + centres.size() >= 2) return 2;
    }
  }
  return places.size() + centres.size();
}

void NetGraph::Tidy(bool recount) {
  // The runs as the copper came, and whether each joins something at two
  // places or more: a way between them rather than a tail.
  const std::vector<std::vector<std::uint64_t>> runs = Runs();
  std::vector<std::uint64_t> run_of(pieces.size(), 0);
  std::vector<bool> between(runs.size(), false);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (const std::uint64_t k : runs[r]) run_of[k] = r;
    between[r] = JoinPlaces(runs[r]) >= 2;
  }
  while (true) {
    RemoveIdle(recount);
    // Every free piece left stays because its removal would part something;
    // one joining a single place leads nowhere from there.
    bool held = false;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (!live_pieces[k] || pieces[k].fixed || held_[k] || !between[run_of[k]] || JoinPlaces({k}) != 1) continue;
      for (const std::uint64_t j : runs[run_of[k]]) held_[j] = true;
      held = true;
    }
    if (!held) return;
    live_pieces.assign(pieces.size(), true);
    live_vias.assign(vias.size(), true);
  }
}

template <typename Visit>
void NetGraph::ForEachNeighbour(std::size_t node, const Visit& visit) const {
  if (node < pads.size()) {
    for (const std::uint64_t id : pad_point_ids_[node]) visit(PointNode(id));
    for (const std::uint64_t id : pad_join_ids_[node]) visit(PointNode(id));
  } else if (node < PieceNode(pieces.size())) {
    const std::uint64_t k = node - pads.size();
    visit(PointNode(start_ids_[k]));
    visit(PointNode(end_ids_[k]));
    for (const std::uint64_t point : along_[k]) {
      if (JoinsAlong(point, k)) visit(PointNode(point));
    }
  } else if (node < ViaNodeAt(vias.size())) {
    for (const std::uint64_t id : via_point_ids_[node - PieceNode(pieces.size())]) visit(PointNode(id));
  } else {
    const std::uint64_t point = node - ViaNodeAt(vias.size());
    for (const std::uint64_t n : pads_at_[point]) visit(n);
    for (const std::uint64_t k : ends[point]) {
      if (live_pieces[k]) visit(PieceNode(k));
    }
    for (const std::uint64_t k : through_[point]) {
      if (live_pieces[k] && JoinsAlong(point, k)) visit(PieceNode(k));
    }
    for (const std::uint64_t v : vias_at_[point]) {
      if (live_vias[v]) visit(ViaNodeAt(v));
    }
  }
}

bool NetGraph::ReachesCounted(std::size_t node) {
  ++search_;
  std::vector<std::size_t> queue{node};
  stamp_[node] = search_;
  for (std::size_t next = 0; next < queue.size(); ++next) {
    if (Counts(queue[next])) return true;
    ForEachNeighbour(queue[next], [&](std::size_t m) {
      if (stamp_[m] == search_) return;
      stamp_[m] = search_;
      queue.push_back(m);
    });
  }
  return false;
}

bool NetGraph::AtMostOneGroup(const std::vector<std::size_t>& seeds) {
  ++search_;
  // One search per seed; searches that meet are merged, the one with the
  // longer queue taking the other's.
  struct Search {
    std::vector<std::size_t> queue;
    std::size_t next = 0;
    bool counted = false;
    std::size_t merged_into = 0;
    [[nodiscard]] bool Open() const { return next < queue.size(); }
  };
  std::vector<Search> searches(seeds.size());
  const auto root = [&](std::size_t s) {
    while (searches[s].merged_into != s) s = searches[s].merged_into;
    return s;
  };
  const auto merge = [&](std::size_t a, std::size_t b) {
    a = root(a);
    b = root(b);
    if (a == b) return;
    if (searches[a].queue.size() - searches[a].next < searches[b].queue.size() - searches[b].next) std::swap(a, b);
    Search& into = searches[a];
    Search& from = searches[b];
    into.queue.insert(into.queue.end(), from.queue.begin() + static_cast<std::ptrdiff_t>(from.next), from.queue.end());
    into.counted = into.counted || from.counted;
    from.queue.clear();
    from.next = 0;
    from.merged_into = a;
  };
  const auto reach = [&](std::size_t s, std::size_t node) {
    if (stamp_[node] == search_) {
      merge(s, reached_by_[node]);
      return;
    }
    stamp_[node] = search_;
    reached_by_[node] = s;
    Search& search = searches[root(s)];
    search.queue.push_back(node);
    search.counted = search.counted || Counts(node);
  };
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    searches[s].merged_into = s;
    reach(s, seeds[s]);
  }

  while (true) {
    // A closed search has found a whole group of what is left, and open
    // searches can still meet each other but never a closed one.
    std::uint64_t closed_groups = 0;
    std::uint64_t open = 0;
    bool open_counted = false;
    for (std::size_t s = 0; s < searches.size(); ++s) {
      if (root(s) != s) continue;
      if (searches[s].Open()) {
        ++open;
        open_counted = open_counted || searches[s].counted;
      } else if (searches[s].counted) {
        ++closed_groups;
      }
    }
    if (closed_groups + (open_counted ? 1 : 0) >= 2) return false;
    if (closed_groups + open <= 1) return true;
    for (std::size_t s = 0; s < searches.size(); ++s) {
      if (root(s) != s || !searches[s].Open()) continue;
      const std::size_t node = searches[s].queue[searches[s].next++];
      ForEachNeighbour(node, [&](std::size_t m) { reach(s, m); });
    }
  }
}

std::vector<std::size_t> NetGraph::SeedsOfPieces(const std::vector<std::uint64_t>& run) const {
  const auto in_run = [&](std::uint64_t k) { return std::find(run.begin(), run.end(), k) != run.end(); };
  std::vector<std::size_t> seeds;
  for (const std::uint64_t k : run) {
    ForEachNeighbour(PieceNode(k), [&](std::size_t m) { seeds.push_back(m); });
    // A track that another of these pieces ends on may be joined there by
    // that end alone.
    for (const std::uint64_t point : {start_ids_[k], end_ids_[k]}) {
      for (const std::uint64_t other : through_[point]) {
        if (!in_run(other) && live_pieces[other] && JoinsAlong(point, other)) seeds.push_back(PieceNode(other));
      }
    }
  }
  return seeds;
}

std::vector<std::size_t> NetGraph::SeedsOfVia(std::uint64_t via) const {
  std::vector<std::size_t> seeds;
  for (const std::uint64_t point : via_point_ids_[via]) {
    seeds.push_back(PointNode(point));
    // A track passing the via may be joined there by the via alone.
    for (const std::uint64_t k : through_[point]) {
      if (live_pieces[k] && JoinsAlong(point, k)) seeds.push_back(PieceNode(k));
    }
  }
  return seeds;
}

void NetGraph::MarkPadCuts() {
  const std::size_t count = PointNode(points.size());
  const auto live = [&](std::size_t node) {
    if (node < pads.size() || node >= ViaNodeAt(vias.size())) return true;
    if (node < PieceNode(pieces.size())) return static_cast<bool>(live_pieces[node - pads.size()]);
    return static_cast<bool>(live_vias[node - PieceNode(pieces.size())]);
  };
  // A depth-first search without recursion (a big net would overflow the
  // stack), finding for every node the parts its removal leaves apart: the
  // subtrees below it that reach no higher, and the rest of its group.
  std::vector<std::uint64_t> order(count, 0);  // 0: not reached yet
  std::vector<std::uint64_t> low(count, 0);
  std::vector<std::uint64_t> pads_below(count, 0);
  std::vector<std::uint64_t> parted_pads(count, 0);  // in the parted subtrees
  std::vector<std::uint64_t> parts_with_pads(count, 0);
  pad_cut_.assign(count, false);
  struct Frame {
    std::size_t node;
    std::vector<std::size_t> next;
    std::size_t at = 0;
  };
  std::vector<Frame> stack;
  std::vector<std::size_t> group;
  std::uint64_t clock = 0;
  const auto enter = [&](std::size_t node) {
    order[node] = low[node] = ++clock;
    pads_below[node] = node < pads.size() ? 1 : 0;
    group.push_back(node);
    Frame frame{node, {}, 0};
    ForEachNeighbour(node, [&](std::size_t m) { frame.next.push_back(m); });
    stack.push_back(std::move(frame));
  };
  for (std::size_t start = 0; start < count; ++start) {
    if (order[start] != 0 || !live(start)) continue;
    group.clear();
    enter(start);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.at < frame.next.size()) {
        const std::size_t m = frame.next[frame.at++];
        if (order[m] == 0) {
          enter(m);
        } else {
          low[frame.node] = std::min(low[frame.node], order[m]);
        }
        continue;
      }
      const std::size_t done = frame.node;
      stack.pop_back();
      if (stack.empty()) break;
      const std::size_t parent = stack.back().node;
      low[parent] = std::min(low[parent], low[done]);
      pads_below[parent] += pads_below[done];
      if (low[done] >= order[parent]) {
        parted_pads[parent] += pads_below[done];
        if (pads_below[done] > 0) ++parts_with_pads[parent];
      }
    }
    const std::uint64_t group_pads = pads_below[start];
    for (const std::size_t node : group) {
      if (node < pads.size()) continue;
      const std::uint64_t parts = parts_with_pads[node] + (group_pads > parted_pads[node] ? 1 : 0);
      pad_cut_[node] = parts >= 2;
    }
  }
}

void NetGraph::RemoveIdle(bool recount) {
  // A removal stands when the group count does not rise: it falls only when
  // the removed copper was a whole floating island. Only the group holding
  // the removed copper can change, and it may only part at the joins the
  // removal drops, so the groups holding their far ends decide: a removal of
  // pieces, which count, stands when those ends make one group at most, and
  // a via's when its group had no pad or piece or the ends still make one.
  std::uint64_t groups = recount ? Groups() : 0;
  const auto stands_by_recount = [&] {
    const std::uint64_t now = Groups();
    if (now > groups) return false;
    groups = now;
    return true;
  };
  const auto set_run = [&](const std::vector<std::uint64_t>& run, bool live) {
    for (const std::uint64_t k : run) live_pieces[k] = live;
  };
  const auto try_pieces = [&](const std::vector<std::uint64_t>& run) {
    if (!recount &&
        std::any_of(run.begin(), run.end(), [&](std::uint64_t k) { return static_cast<bool>(pad_cut_[PieceNode(k)]); })) {
      return false;
    }
    std::vector<std::size_t> seeds;
    if (!recount) seeds = SeedsOfPieces(run);
    set_run(run, false);
    if (recount ? stands_by_recount() : AtMostOneGroup(seeds)) return true;
    set_run(run, true);
    return false;
  };

  bool changed = true;
  while (changed) {
    changed = false;
    if (!recount) MarkPadCuts();
    for (const std::vector<std::uint64_t>& run : Runs()) {
      const bool removable = std::all_of(
          run.begin(), run.end(), [&](std::uint64_t k) { return live_pieces[k] && !pieces[k].fixed && !held_[k]; });
      if (removable && try_pieces(run)) changed = true;
    }

    std::vector<std::uint64_t> longest_first;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (live_pieces[k]) longest_first.push_back(k);
    }
    std::stable_sort(longest_first.begin(), longest_first.end(),
                     [&](std::uint64_t a, std::uint64_t b) { return pieces[a].length > pieces[b].length; });
    for (const std::uint64_t k : longest_first) {
      if (pieces[k].fixed || held_[k]) continue;
      if (try_pieces({k})) changed = true;
    }

    for (std::size_t v = 0; v < vias.size(); ++v) {
      if (!live_vias[v] || vias[v].fixed) continue;
      if (!recount && pad_cut_[ViaNodeAt(v)]) continue;
      std::vector<std::size_t> seeds;
      bool had_group = false;
      if (!recount) {
        seeds = SeedsOfVia(v);
        had_group = ReachesCounted(ViaNodeAt(v));
      }
      live_vias[v] = false;
      if (recount ? stands_by_recount() : (!had_group || AtMostOneGroup(seeds))) {
        changed = true;
      } else {
        live_vias[v] = true;
      }
    }
  }
}

std::vector<std::pair<std::uint64_t, std::pair<Point, Point>>> NetGraph::Trims() const {
  // Where copper joins a point, apart from the piece at hand: an anchored
  // point, or another live piece ending there.
  const std::vector<bool> anchored = Anchored();
  // The live tracks each point lies on (their own ends included), and the
  // points along each piece where another live piece ends.
  std::vector<std::vector<std::uint64_t>> tracks_through(points.size());
  std::vector<std::vector<std::uint64_t>> along(pieces.size());
  for (const auto& [point, piece] : on_track) {
    if (!live_pieces[piece]) continue;
    tracks_through[point].push_back(piece);
    if (JoinsAlong(point, piece)) along[piece].push_back(point);
  }

  std::vector<std::pair<std::uint64_t, std::pair<Point, Point>>> trims;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    const Piece& piece = pieces[k];
    if (!live_pieces[k] || piece.fixed || piece.arc || piece.start == piece.end) continue;
    const auto end_joins = [&](std::uint64_t id) {
      if (anchored[id] || OtherLivePieceEndsAt(id, k)) return true;
      const std::vector<std::uint64_t>& through = tracks_through[id];
      return std::any_of(through.begin(), through.end(), [&](std::uint64_t other) { return other != k; });
    };
    const bool start_joins = end_joins(start_ids_[k]);
    const bool end_joins_ = end_joins(end_ids_[k]);
    if (start_joins && end_joins_) continue;
    // Positions along the piece as the dot product with its direction: exact,
    // and every point here lies on the piece.
    const Int128 dx = Int128{piece.end.x} - piece.start.x;
    const Int128 dy = Int128{piece.end.y} - piece.start.y;
    const auto position = [&](Point p) {
      return (Int128{p.x} - piece.start.x) * dx + (Int128{p.y} - piece.start.y) * dy;
    };
    std::optional<Point> low;
    std::optional<Point> high;
    const auto include = [&](Point p) {
      if (!low || position(p) < position(*low)) low = p;
      if (!high || position(p) > position(*high)) high = p;
    };
    if (start_joins) include(piece.start);
    if (end_joins_) include(piece.end);
    for (const std::uint64_t id : along[k]) include(point_at_[id]);
    // A pad centre the track crosses stays on it: the board's connectivity
    // and route validation both count the crossing.
    for (const PadNode& pad : pads) {
      if (pad.pad == nullptr || std::find(pad.layers.begin(), pad.layers.end(), piece.layer) == pad.layers.end()) {
        continue;
      }
      if (PointOnSegment(pad.at, piece.start, piece.end)) include(pad.at);
    }
    // A piece that joins something at one place at most is idle, which the
    // removals have dealt with; a fixed neighbour may keep one, and it stays.
    if (!low || *low == *high) continue;
    if (*low == piece.start && *high == piece.end) continue;
    trims.emplace_back(k, std::make_pair(*low, *high));
  }
  return trims;
}

std::vector<std::string> CopperLayerNames(const Board& board) {
  std::vector<std::string> names;
  for (const Layer& layer : board.layers) {
    if (layer.copper) names.push_back(layer.name);
  }
  return names;
}

std::set<std::int32_t> NetsToTidy(const Board& board, const std::vector<std::int32_t>& given) {
  std::set<std::int32_t> nets(given.begin(), given.end());
  if (given.empty()) {
    for (const Track& track : board.tracks) nets.insert(track.net);
    for (const TrackArc& arc : board.track_arcs) nets.insert(arc.net);
    for (const Via& via : board.vias) nets.insert(via.net);
  }
  return nets;
}

// Erases the named records in one pass; the rest keep their relative order.
template <typename Record>
void EraseIndices(std::vector<Record>& records, const std::set<std::uint64_t>& doomed) {
  if (doomed.empty()) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (doomed.count(i) != 0) continue;
    if (kept != i) records[kept] = std::move(records[i]);
    ++kept;
  }
  records.erase(records.begin() + static_cast<std::ptrdiff_t>(kept), records.end());
}

CopperTidyResult TidyNets(Board& board, const std::vector<std::int32_t>& nets, const FixedCopper& fixed,
                          const std::vector<std::string>& poured_nets, bool recount) {
  const std::vector<std::string> copper_layers = CopperLayerNames(board);

  // Every net's graph reads the board as it stood at the call, so the nets
  // are tidied independently of each other.
  std::set<std::uint64_t> tracks;
  std::set<std::uint64_t> arcs;
  std::set<std::uint64_t> vias;
  std::vector<std::pair<std::uint64_t, std::pair<Point, Point>>> trims;  // by board track index
  std::vector<std::int32_t> nets_changed;
  for (const std::int32_t net : NetsToTidy(board, nets)) {
    if (net <= 0) continue;
    NetGraph graph(board, net, copper_layers, fixed, poured_nets);
    graph.Tidy(recount);
    bool changed = false;
    for (std::size_t k = 0; k < graph.pieces.size(); ++k) {
      if (graph.live_pieces[k]) continue;
      (graph.pieces[k].arc ? arcs : tracks).insert(graph.pieces[k].index);
      changed = true;
    }
    for (std::size_t v = 0; v < graph.vias.size(); ++v) {
      if (graph.live_vias[v]) continue;
      vias.insert(graph.vias[v].index);
      changed = true;
    }
    for (const auto& [piece, span] : graph.Trims()) {
      trims.emplace_back(graph.pieces[piece].index, span);
      changed = true;
    }
    if (changed) nets_changed.push_back(net);
  }

  CopperTidyResult result{tracks.size(), arcs.size(), vias.size(), {}, std::move(nets_changed)};
  if (tracks.empty() && arcs.empty() && vias.empty() && trims.empty()) return result;
  for (const auto& [index, span] : trims) {
    Track& track = board.tracks[index];
    result.trimmed.push_back(
        TrimmedTrack{track.start, track.end, span.first, span.second, track.layer, track.width, track.net});
    track.start = span.first;
    track.end = span.second;
  }
  EraseIndices(board.tracks, tracks);
  EraseIndices(board.track_arcs, arcs);
  EraseIndices(board.vias, vias);
  board.RebuildDerivedData();
  return result;
}

}  // namespace

CopperTidyResult TidyCopper(Board& board, const std::vector<std::int32_t>& nets, const FixedCopper& fixed,
                            const std::vector<std::string>& poured_nets) {
  LAPWATCH_SCOPE();
  return TidyNets(board, nets, fixed, poured_nets, false);
}

namespace detail {

CopperTidyResult TidyCopperByRecount(Board& board, const std::vector<std::int32_t>& nets, const FixedCopper& fixed,
                                     const std::vector<std::string>& poured_nets) {
  return TidyNets(board, nets, fixed, poured_nets, true);
}

}  // namespace detail

}  // namespace router::routing
