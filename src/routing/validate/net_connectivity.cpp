#include "routing/validate/net_connectivity.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/disjoint_set.h"
#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/board_outline.h"
#include "geometry/circular_arc.h"
#include "routing/legality/pad_escape.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

constexpr const char* kUnplatedHole = "np_thru_hole";


struct Node {
  Point point;
  RoutingLayer layer = 0;
};

// Distinct (point, layer) pairs numbered in the order they are first seen.
// Each validation of a search result builds its net's table afresh, so the
// numbers stand in an open-addressed table of their own: a node-based map
// allocated once for every distinct node.
class NodeTable {
 public:
  std::uint64_t At(Point point, RoutingLayer layer) {
    if (2 * (nodes_.size() + 1) > slots_.size()) Rehash(2 * (nodes_.size() + 1));
    std::uint64_t& slot = slots_[SlotOf(point, layer)];
    if (slot == kEmpty) {
      slot = nodes_.size();
      nodes_.push_back(Node{point, layer});
      by_x_.clear();
    }
    return slot;
  }
  [[nodiscard]] std::optional<std::uint64_t> Existing(Point point, RoutingLayer layer) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint64_t slot = slots_[SlotOf(point, layer)];
    if (slot == kEmpty) return std::nullopt;
    return slot;
  }
  [[nodiscard]] const std::vector<Node>& Nodes() const { return nodes_; }
  // Room for about `count` nodes, so the table is not grown again and again
  // while a big net is read.
  void Reserve(std::size_t count) {
    if (2 * count > slots_.size()) Rehash(2 * count);
    nodes_.reserve(count);
  }

  // The nodes on `layer` whose x lies in [low, high] and that `keep`
  // accepts, in ascending number. A run of a net with many tracks would
  // otherwise test every node of the net, for every run: quadratic in the
  // net's copper. The callers' tests go before the sort, which then orders
  // the few nodes that pass rather than every node in the x range.
  template <typename Keep>
  void OnLayerBetween(RoutingLayer layer, std::int64_t low, std::int64_t high, std::vector<std::uint64_t>& out,
                      const Keep& keep) {
    if (by_x_.empty() && !nodes_.empty()) SortByLayerAndX();
    out.clear();
    const auto first = std::lower_bound(by_x_.begin(), by_x_.end(), std::make_tuple(layer, low, std::uint64_t{0}));
    for (auto it = first; it != by_x_.end() && std::get<0>(*it) == layer && std::get<1>(*it) <= high; ++it) {
      if (keep(std::get<2>(*it))) out.push_back(std::get<2>(*it));
    }
    std::sort(out.begin(), out.end());
  }

 private:
  static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();

  // The slot holding the node, or the empty slot where it would go; the
  // table always has an empty slot, so the probe ends.
  [[nodiscard]] std::size_t SlotOf(Point point, RoutingLayer layer) const {
    std::uint64_t h = static_cast<std::uint64_t>(point.x) * 0x9E3779B97F4A7C15ULL;
    h ^= static_cast<std::uint64_t>(point.y) + 0x7F4A7C159E3779B9ULL + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(layer) + (h << 6) + (h >> 2);
    // The high bits of the product mix every bit of the key.
    std::size_t at = static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ULL) >> shift_);
    const std::size_t mask = slots_.size() - 1;
    while (true) {
      const std::uint64_t slot = slots_[at];
      if (slot == kEmpty) return at;
      const Node& node = nodes_[slot];
      if (node.point == point && node.layer == layer) return at;
      at = (at + 1) & mask;
    }
  }

  // At least `wanted` slots, a power of two, every node placed again.
  void Rehash(std::size_t wanted) {
    std::size_t size = 16;
    int bits = 4;
    while (size < wanted) {
      size *= 2;
      ++bits;
    }
    slots_.assign(size, kEmpty);
    shift_ = 64 - bits;
    for (std::uint64_t i = 0; i < nodes_.size(); ++i) slots_[SlotOf(nodes_[i].point, nodes_[i].layer)] = i;
  }

  void SortByLayerAndX() {
    by_x_.reserve(nodes_.size());
    for (std::uint64_t i = 0; i < nodes_.size(); ++i) by_x_.emplace_back(nodes_[i].layer, nodes_[i].point.x, i);
    std::sort(by_x_.begin(), by_x_.end());
  }

  std::vector<std::uint64_t> slots_;  // node numbers, kEmpty where none; a power of two in size
  int shift_ = 64;
  std::vector<Node> nodes_;
  std::vector<std::tuple<RoutingLayer, std::int64_t, std::uint64_t>> by_x_;  // empty until asked, after any At
};

struct PadEntry {
  std::uint64_t footprint = 0;
  std::uint64_t pad_index = 0;
  const Footprint* footprint_ref = nullptr;
  const Pad* pad = nullptr;
  std::vector<std::uint64_t> nodes;  // one per stackup layer the pad is on, in stackup order
};

bool WithinOnBothAxes(Point a, Point b, std::int64_t reach) {
  const Int128 dx = Int128{a.x} - b.x;
  const Int128 dy = Int128{a.y} - b.y;
  return (dx < 0 ? -dx : dx) <= reach && (dy < 0 ? -dy : dy) <= reach;
}

// The pad's node on the layer, if the pad is on it.
std::optional<std::uint64_t> PadNodeOn(const PadEntry& entry, const NodeTable& table, RoutingLayer layer) {
  for (std::uint64_t node : entry.nodes) {
    if (table.Nodes()[node].layer == layer) return node;
  }
  return std::nullopt;
}

// The layers of a fill: its own layer name, else every layer of its zone.
std::vector<std::string> FillLayerNames(const Zone& zone, std::uint64_t fill_index) {
  if (fill_index < zone.fill_layers.size() && !zone.fill_layers[fill_index].empty()) {
    return {zone.fill_layers[fill_index]};
  }
  return zone.layers;
}

// Joins every node on the layer that lies on the closed run to the first such
// node, so copper meeting a run anywhere along it (a T) is joined to it.
void JoinNodesOnRun(NodeTable& table, DisjointSet& sets, Point start, Point end, RoutingLayer layer) {
  thread_local std::vector<std::uint64_t> on_run;
  const std::vector<Node>& nodes = table.Nodes();
  // The x range is the table's to narrow; a node outside the run's y range
  // is passed over here, before the exact test.
  const std::int64_t low_y = std::min(start.y, end.y);
  const std::int64_t high_y = std::max(start.y, end.y);
  table.OnLayerBetween(layer, std::min(start.x, end.x), std::max(start.x, end.x), on_run, [&](std::uint64_t i) {
    const Point point = nodes[i].point;
    return low_y <= point.y && point.y <= high_y && PointOnSegment(point, start, end);
  });
  std::optional<std::uint64_t> first;
  for (const std::uint64_t i : on_run) {
    if (!first) {
      first = i;
    } else {
      sets.Join(*first, i);
    }
  }
}

// Inside or on the pad's size rectangle, at its hole or moved off it by its
// drill offset.
bool InUnmodelledPadCopper(const Board& board, const Footprint& footprint, const Pad& pad, Point point) {
  const std::array<Point, 4> at_hole = board.PadBoardCorners(footprint, pad);
  if (geometry::PointInOrOnPolygon(point, std::vector<Point>(at_hole.begin(), at_hole.end()))) return true;
  const std::optional<std::array<Point, 4>> offset = OffsetCopperCorners(board, footprint, pad);
  return offset && geometry::PointInOrOnPolygon(point, std::vector<Point>(offset->begin(), offset->end()));
}

bool FillOnLayer(const Zone& zone, std::uint64_t fill_index, std::string_view layer) {
  const std::vector<std::string> names = FillLayerNames(zone, fill_index);
  return std::find(names.begin(), names.end(), layer) != names.end();
}

void JoinArcEnds(const NodeTable& table, DisjointSet& sets, Point start, Point end, RoutingLayer layer) {
  const std::optional<std::uint64_t> a = table.Existing(start, layer);
  const std::optional<std::uint64_t> b = table.Existing(end, layer);
  if (a && b) sets.Join(*a, *b);
}

// A piece of a net's copper on one layer, as the track-end check reads it.
struct EndPiece {
  Point start;
  Point mid;
  Point end;
  bool arc = false;
  std::optional<ConductorRef> preview_item;  // none for board copper
};

bool SameArc(const EndPiece& a, const EndPiece& b) {
  const bool same_ends = (a.start == b.start && a.end == b.end) || (a.start == b.end && a.end == b.start);
  return same_ends && geometry::PointOnArc(b.start, b.mid, b.end, a.mid);
}

// Whether a point on the line through `back` and `at` lies beyond `at`,
// away from `back`. Only the coordinate along which the line advances is
// compared, so nothing can overflow.
bool Beyond(Point point, Point back, Point at) {
  const bool by_x = back.x != at.x;
  const std::int64_t p = by_x ? point.x : point.y;
  const std::int64_t a = by_x ? at.x : at.y;
  const std::int64_t b = by_x ? back.x : back.y;
  return a > b ? p > a : p < a;
}

// Whether `other` joins `piece` at its end `at` (`far` is the piece's other
// end). Copper lying along a straight piece joins its end only by carrying
// on past it: copper that doubles back over the piece, or that holds all of
// it, leaves the end leading nowhere, and KiCad reports it dangling. A
// track of no length carries nothing anywhere.
bool PieceJoinsEnd(const EndPiece& other, const EndPiece& piece, Point at, Point far) {
  if (!other.arc && other.start == other.end) return false;
  const bool touches = other.start == at || other.end == at ||
                       (other.arc ? geometry::PointOnArc(other.start, other.mid, other.end, at)
                                  : PointOnSegment(at, other.start, other.end));
  if (!touches) return false;
  if (piece.arc || other.arc) return !(piece.arc && other.arc && SameArc(piece, other));
  if (!SegmentsOverlap(piece.start, piece.end, other.start, other.end)) return true;
  const bool carries_on = Beyond(other.start, far, at) || Beyond(other.end, far, at);
  return carries_on && !PointOnSegment(far, other.start, other.end);
}

// The net's pads and copper as nodes, joined wherever the copper joins.
struct JoinedNet {
  NodeTable table;
  std::vector<PadEntry> entries;
  DisjointSet sets;
};

JoinedNet JoinNet(const RoutingStackup& stackup, const Board& board, const NetBoardItems& items,
                  const RoutePreview& preview, int net) {
  JoinedNet joined;
  NodeTable& table = joined.table;
  std::vector<PadEntry>& entries = joined.entries;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> joins;

  std::size_t preview_ends = 0;
  for (const RouteSegment& segment : preview.segments) preview_ends += segment.net == net ? 2 : 0;
  for (const RouteArc& arc : preview.arcs) preview_ends += arc.net == net ? 2 : 0;
  for (const RouteVia& via : preview.vias) preview_ends += via.net == net ? stackup.Count() : 0;
  table.Reserve((items.pads.size() + items.vias.size()) * stackup.Count() +
                2 * (items.tracks.size() + items.arcs.size()) + preview_ends);

  // Pads, with a plated pad's layers joined through its barrel.
  for (const NetBoardItems::PadRef& ref : items.pads) {
    const Footprint& footprint = *ref.footprint_ref;
    const Pad& pad = *ref.pad_ref;
    PadEntry entry{ref.footprint, ref.pad, &footprint, &pad, {}};
    const Point centre = ref.position;
    for (std::uint64_t i = 0; i < stackup.Count(); ++i) {
      const RoutingLayer layer = MakeRoutingLayer(i);
      if (PadOnLayer(stackup, pad, footprint, layer)) entry.nodes.push_back(table.At(centre, layer));
    }
    if (pad.type != kUnplatedHole) {
      for (std::uint64_t k = 1; k < entry.nodes.size(); ++k) joins.emplace_back(entry.nodes.front(), entry.nodes[k]);
    }
    entries.push_back(std::move(entry));
  }

  // Pads that overlap or that the part joins inside. Pads whose centres lie
  // beyond both their containment reaches cannot share copper, so the exact
  // test, the bulk of the work on a net of many pads, is skipped for them.
  std::vector<std::int64_t> reaches;
  reaches.reserve(entries.size());
  for (const PadEntry& entry : entries) reaches.push_back(ContainmentReach(*entry.pad));
  for (std::uint64_t i = 0; i < entries.size(); ++i) {
    if (entries[i].nodes.empty()) continue;
    for (std::uint64_t j = i + 1; j < entries.size(); ++j) {
      if (entries[j].nodes.empty()) continue;
      const PadEntry& a = entries[i];
      const PadEntry& b = entries[j];
      const bool near =
          reaches[i] == 0 || reaches[j] == 0 ||
          WithinOnBothAxes(table.Nodes()[a.nodes.front()].point, table.Nodes()[b.nodes.front()].point,
                           std::max(reaches[i], reaches[j]));
      const bool shared = near && board.PadsShareCopper(*a.footprint_ref, *a.pad, *b.footprint_ref, *b.pad);
      const bool jumpered = a.footprint == b.footprint && Board::PadsJumpered(*a.footprint_ref, *a.pad, *b.pad);
      if (shared || jumpered) joins.emplace_back(a.nodes.front(), b.nodes.front());
    }
  }

  // Copper ends. The board pieces' layers are found by name once, for the
  // runs below too.
  std::vector<std::optional<RoutingLayer>> track_layers;
  track_layers.reserve(items.tracks.size());
  for (const Track* track : items.tracks) track_layers.push_back(stackup.Find(track->layer));
  std::vector<std::optional<RoutingLayer>> arc_layers;
  arc_layers.reserve(items.arcs.size());
  for (const TrackArc* arc : items.arcs) arc_layers.push_back(stackup.Find(arc->layer));
  std::vector<std::uint64_t> ends;
  for (std::size_t t = 0; t < items.tracks.size(); ++t) {
    if (!track_layers[t]) continue;
    ends.push_back(table.At(items.tracks[t]->start, *track_layers[t]));
    ends.push_back(table.At(items.tracks[t]->end, *track_layers[t]));
  }
  for (std::size_t a = 0; a < items.arcs.size(); ++a) {
    if (!arc_layers[a]) continue;
    ends.push_back(table.At(items.arcs[a]->start, *arc_layers[a]));
    ends.push_back(table.At(items.arcs[a]->end, *arc_layers[a]));
  }
  for (const RouteSegment& segment : preview.segments) {
    if (segment.net != net) continue;
    ends.push_back(table.At(segment.start, segment.layer));
    ends.push_back(table.At(segment.end, segment.layer));
  }
  for (const RouteArc& arc : preview.arcs) {
    if (arc.net != net) continue;
    ends.push_back(table.At(arc.start, arc.layer));
    ends.push_back(table.At(arc.end, arc.layer));
  }
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());

  // Copper ending anywhere in a pad's copper joins the pad, not only at its
  // centre. Only the ends on the pad's layer within its reach in x are
  // looked at, in ascending number as in the list of ends: testing every end
  // of a big net at every pad was quadratic in the net.
  std::vector<bool> is_end(table.Nodes().size(), false);
  for (const std::uint64_t q : ends) is_end[q] = true;
  std::vector<std::uint64_t> near;
  for (const PadEntry& entry : entries) {
    const std::int64_t reach = PadCopperReach(*entry.pad);
    for (std::uint64_t p : entry.nodes) {
      const Node pad_node = table.Nodes()[p];
      table.OnLayerBetween(pad_node.layer, ClampToInt64(Int128{pad_node.point.x} - reach),
                           ClampToInt64(Int128{pad_node.point.x} + reach), near, [&](std::uint64_t q) {
                             return q != p && is_end[q] &&
                                    WithinOnBothAxes(table.Nodes()[q].point, pad_node.point, reach);
                           });
      for (std::uint64_t q : near) {
        if (board.PadCopperJoins(*entry.footprint_ref, *entry.pad, table.Nodes()[q].point)) joins.emplace_back(p, q);
      }
    }
  }

  // A board via is taken as a through via.
  const RoutingLayer back = stackup.Back();
  for (const Via* via : items.vias) {
    for (std::uint32_t layer = stackup.Front(); layer < back && stackup.Contains(MakeRoutingLayer(layer + 1));
         ++layer) {
      const std::uint64_t upper = table.At(via->position, MakeRoutingLayer(layer));
      joins.emplace_back(upper, table.At(via->position, MakeRoutingLayer(layer + 1)));
    }
  }
  for (const RouteVia& via : preview.vias) {
    if (via.net != net) continue;
    for (std::uint32_t layer = via.top; layer < via.bottom && stackup.Contains(MakeRoutingLayer(layer + 1)); ++layer) {
      const std::uint64_t upper = table.At(via.position, MakeRoutingLayer(layer));
      joins.emplace_back(upper, table.At(via.position, MakeRoutingLayer(layer + 1)));
    }
  }

  // Zone fills; an unfilled outline joins nothing.
  for (const Zone& zone : board.zones) {
    if (zone.net != net) continue;
    for (std::uint64_t f = 0; f < zone.fills.size(); ++f) {
      const std::vector<Point>& fill = zone.fills[f];
      const std::vector<Point> sorted_fill = SortedByX(fill);
      for (const std::string& name : FillLayerNames(zone, f)) {
        const std::optional<RoutingLayer> layer = stackup.Find(name);
        if (!layer) continue;
        std::vector<std::uint64_t> gathered;
        for (const PadEntry& entry : entries) {
          const std::optional<std::uint64_t> node = PadNodeOn(entry, table, *layer);
          if (node && board.FillReachesPad(fill, sorted_fill, *entry.footprint_ref, *entry.pad)) {
            gathered.push_back(*node);
          }
        }
        for (std::uint64_t end : ends) {
          const Node& node = table.Nodes()[end];
          if (node.layer == *layer && PointInFill(node.point, fill)) gathered.push_back(end);
        }
        for (const Via* via : items.vias) {
          if (PointInFill(via->position, fill)) gathered.push_back(table.At(via->position, *layer));
        }
        for (const RouteVia& via : preview.vias) {
          if (via.net != net || via.top > *layer || *layer > via.bottom) continue;
          if (PointInFill(via.position, fill)) gathered.push_back(table.At(via.position, *layer));
        }
        for (std::uint64_t k = 1; k < gathered.size(); ++k) joins.emplace_back(gathered.front(), gathered[k]);
      }
    }
  }

  joined.sets.Reset(table.Nodes().size());
  DisjointSet& sets = joined.sets;
  for (const auto& [a, b] : joins) sets.Join(a, b);

  // Runs of copper: straight pieces join every node they pass, arcs only their ends.
  for (std::size_t t = 0; t < items.tracks.size(); ++t) {
    if (track_layers[t]) JoinNodesOnRun(table, sets, items.tracks[t]->start, items.tracks[t]->end, *track_layers[t]);
  }
  for (std::size_t a = 0; a < items.arcs.size(); ++a) {
    if (arc_layers[a]) JoinArcEnds(table, sets, items.arcs[a]->start, items.arcs[a]->end, *arc_layers[a]);
  }
  for (const RouteSegment& segment : preview.segments) {
    if (segment.net == net) JoinNodesOnRun(table, sets, segment.start, segment.end, segment.layer);
  }
  for (const RouteArc& arc : preview.arcs) {
    if (arc.net == net) JoinArcEnds(table, sets, arc.start, arc.end, arc.layer);
  }

  return joined;
}

// Every pad reaches the first pad, which is on some layer.
bool AllPadsJoined(JoinedNet& joined_net) {
  const std::vector<PadEntry>& entries = joined_net.entries;
  DisjointSet& sets = joined_net.sets;
  if (entries.front().nodes.empty()) return false;
  std::vector<std::uint64_t> first_roots;
  for (std::uint64_t node : entries.front().nodes) first_roots.push_back(sets.Find(node));
  return std::all_of(entries.begin(), entries.end(), [&](const PadEntry& entry) {
    return std::any_of(entry.nodes.begin(), entry.nodes.end(), [&](std::uint64_t node) {
      const std::uint64_t root = sets.Find(node);
      return std::find(first_roots.begin(), first_roots.end(), root) != first_roots.end();
    });
  });
}

}  // namespace

void ValidateNetConnectivity(const RoutingStackup& stackup, const Board& board, const RoutePreview& preview, int net,
                             RouteValidationReport& report) {
  ValidateNetConnectivity(stackup, board, GatherNetBoardItems(board, net), preview, net, report);
}

void ValidateNetConnectivity(const RoutingStackup& stackup, const Board& board, const NetBoardItems& items,
                             const RoutePreview& preview, int net, RouteValidationReport& report) {
  LAPWATCH_SCOPE();
  if (items.pads.size() < 2) return;

  // More copper only ever joins more: pads that the preview joins without
  // the board's tracks and vias stay joined with them. A search's result
  // mostly joins its two pads by itself, and joining all of a big net's
  // copper for each search was most of its validation. A net of more pads
  // is mostly joined by the board's copper too, and would be joined twice.
  if (items.pads.size() == 2 && (!items.tracks.empty() || !items.arcs.empty() || !items.vias.empty())) {
    NetBoardItems pads_only;
    pads_only.pads = items.pads;
    JoinedNet preview_alone = JoinNet(stackup, board, pads_only, preview, net);
    if (AllPadsJoined(preview_alone)) return;
  }
  JoinedNet joined_net = JoinNet(stackup, board, items, preview, net);
  if (!AllPadsJoined(joined_net)) {
    report.findings.push_back(RoutingIssue{"ROUTING_TERMINALS_DISCONNECTED", "net " + std::to_string(net), {}});
  }
}


std::vector<PadCopperGroups> PadGroupsOfNet(const RoutingStackup& stackup, const Board& board,
                                         const RoutePreview& preview, int net) {
  LAPWATCH_SCOPE();
  JoinedNet joined = JoinNet(stackup, board, GatherNetBoardItems(board, net), preview, net);
  std::vector<PadCopperGroups> pads;
  pads.reserve(joined.entries.size());
  for (const PadEntry& entry : joined.entries) {
    PadCopperGroups& pad = pads.emplace_back();
    pad.footprint = entry.footprint;
    pad.pad = entry.pad_index;
    for (const std::uint64_t node : entry.nodes) pad.groups.push_back(joined.sets.Find(node));
    std::sort(pad.groups.begin(), pad.groups.end());
    pad.groups.erase(std::unique(pad.groups.begin(), pad.groups.end()), pad.groups.end());
  }
  return pads;
}

void ValidateTrackEnds(const RoutingStackup& stackup, const Board& board, const RoutePreview& preview, int net,
                       bool poured, RouteValidationReport& report) {
  ValidateTrackEnds(stackup, board, GatherNetBoardItems(board, net), preview, net, poured, report);
}

void ValidateTrackEnds(const RoutingStackup& stackup, const Board& board, const NetBoardItems& items,
                       const RoutePreview& preview, int net, bool poured, RouteValidationReport& report) {
  LAPWATCH_SCOPE();
  std::map<RoutingLayer, std::vector<EndPiece>> pieces;
  // The preview's pieces in its own order (segments, then arcs), so the
  // findings come in that order.
  std::vector<std::pair<RoutingLayer, std::size_t>> judged;
  for (std::uint64_t i = 0; i < preview.segments.size(); ++i) {
    const RouteSegment& segment = preview.segments[i];
    if (segment.net != net) continue;
    std::vector<EndPiece>& on_layer = pieces[segment.layer];
    judged.emplace_back(segment.layer, on_layer.size());
    on_layer.push_back(EndPiece{segment.start, {}, segment.end, false, ConductorRef{ConductorKind::Segment, i}});
  }
  for (std::uint64_t i = 0; i < preview.arcs.size(); ++i) {
    const RouteArc& arc = preview.arcs[i];
    if (arc.net != net) continue;
    std::vector<EndPiece>& on_layer = pieces[arc.layer];
    judged.emplace_back(arc.layer, on_layer.size());
    on_layer.push_back(EndPiece{arc.start, arc.mid, arc.end, true, ConductorRef{ConductorKind::Arc, i}});
  }
  if (judged.empty()) return;
  // Only the preview's ends are judged, and a board track joins an end only
  // where its box holds it: a track clear of the box of every judged end is
  // left out, so a big net's far copper is not gathered for each preview.
  Bounds ends_box;
  for (const auto& [layer, k] : judged) {
    ends_box.Include(pieces[layer][k].start);
    ends_box.Include(pieces[layer][k].end);
  }
  for (const Track* track : items.tracks) {
    if (std::max(track->start.x, track->end.x) < ends_box.min_x ||
        std::min(track->start.x, track->end.x) > ends_box.max_x ||
        std::max(track->start.y, track->end.y) < ends_box.min_y ||
        std::min(track->start.y, track->end.y) > ends_box.max_y) {
      continue;
    }
    if (const std::optional<RoutingLayer> layer = stackup.Find(track->layer)) {
      pieces[*layer].push_back(EndPiece{track->start, {}, track->end, false, std::nullopt});
    }
  }
  for (const TrackArc* arc : items.arcs) {
    if (const std::optional<RoutingLayer> layer = stackup.Find(arc->layer)) {
      pieces[*layer].push_back(EndPiece{arc->start, arc->mid, arc->end, true, std::nullopt});
    }
  }
  struct NetPad {
    const Footprint* footprint = nullptr;
    const Pad* pad = nullptr;
    Point centre;
    std::int64_t reach = 0;  // PadCopperReach
  };
  std::vector<NetPad> pads;
  pads.reserve(items.pads.size());
  for (const NetBoardItems::PadRef& ref : items.pads) {
    pads.push_back(NetPad{ref.footprint_ref, ref.pad_ref, ref.position,
                          PadCopperReach(*ref.pad_ref)});
  }
  // As for connectivity: copper of a net with nothing to join has no end
  // that should lead anywhere.
  if (pads.size() < 2) return;

  // Every end is asked about every piece and pad of its net on its layer,
  // which on a net of many pieces was most of a validation. An end is
  // joined when any of them joins it, so the ones that cannot are passed
  // over cheaply: a straight piece whose box does not hold the end cannot
  // touch it, a pad whose reach does not hold it has no copper there, and a
  // pad's layers are read once per layer.
  struct PieceBox {
    std::int64_t min_x = 0;
    std::int64_t max_x = 0;
    std::int64_t min_y = 0;
    std::int64_t max_y = 0;
    [[nodiscard]] bool Holds(Point point) const {
      return min_x <= point.x && point.x <= max_x && min_y <= point.y && point.y <= max_y;
    }
  };
  std::map<RoutingLayer, std::vector<PieceBox>> boxes;
  for (const auto& [layer, on_layer] : pieces) {
    std::vector<PieceBox>& layer_boxes = boxes[layer];
    layer_boxes.reserve(on_layer.size());
    for (const EndPiece& piece : on_layer) {
      // An arc may bulge past its ends, so it is boxed by its sweep's
      // extremes: every point on it lies in that box, and asking every arc
      // of the net about every end was 7 % of the finishing.
      if (piece.arc) {
        const Bounds arc = geometry::ArcBounds(piece.start, piece.mid, piece.end);
        layer_boxes.push_back(PieceBox{arc.min_x, arc.max_x, arc.min_y, arc.max_y});
        continue;
      }
      layer_boxes.push_back(PieceBox{std::min(piece.start.x, piece.end.x), std::max(piece.start.x, piece.end.x),
                                     std::min(piece.start.y, piece.end.y), std::max(piece.start.y, piece.end.y)});
    }
  }
  // The pads with copper on a layer, in net order; an unplated hole has no
  // copper to join, at its centre or elsewhere.
  std::map<RoutingLayer, std::vector<const NetPad*>> pads_on;
  const auto pads_on_layer = [&](RoutingLayer layer) -> const std::vector<const NetPad*>& {
    const auto [found, fresh] = pads_on.try_emplace(layer);
    if (fresh) {
      for (const NetPad& pad : pads) {
        if (pad.pad->type != kUnplatedHole && PadOnLayer(stackup, *pad.pad, *pad.footprint, layer)) {
          found->second.push_back(&pad);
        }
      }
    }
    return found->second;
  };

  // The net's preview vias, picked out once: a preview of a whole board's
  // copper holds every net's, and each end asks about them.
  std::vector<const RouteVia*> net_vias;
  for (const RouteVia& via : preview.vias) {
    if (via.net == net) net_vias.push_back(&via);
  }

  const auto joined = [&](const std::vector<EndPiece>& on_layer, const std::vector<PieceBox>& layer_boxes,
                          std::size_t self, Point point, RoutingLayer layer) {
    const EndPiece& piece = on_layer[self];
    const Point far = piece.start == point ? piece.end : piece.start;
    for (std::size_t k = 0; k < on_layer.size(); ++k) {
      if (k != self && layer_boxes[k].Holds(point) && PieceJoinsEnd(on_layer[k], piece, point, far)) return true;
    }
    for (const RouteVia* via : net_vias) {
      if (via->position == point && via->top <= layer && layer <= via->bottom) return true;
    }
    for (const Via* via : items.vias) {
      if (via->position == point) return true;
    }
    for (const NetPad* pad : pads_on_layer(layer)) {
      if (pad->centre == point) return true;
      // The joining test holds nothing beyond the pad's reach.
      if (WithinOnBothAxes(point, pad->centre, pad->reach) && board.PadCopperJoins(*pad->footprint, *pad->pad, point)) {
        return true;
      }
      // Copper the joining test does not model (a drill offset, an unknown
      // shape) still holds an end inside its rectangle: taking it as joined
      // keeps the check from refusing what KiCad accepts.
      if (pad->pad->unsupported && InUnmodelledPadCopper(board, *pad->footprint, *pad->pad, point)) return true;
    }
    return ZoneJoinsCopperAt(board, net, poured, point, stackup.Name(layer));
  };

  const auto dangling = [&](const ConductorRef& item, Point end) {
    std::string detail = std::string(item.kind == ConductorKind::Arc ? "arc " : "") + std::to_string(item.index) +
                         " at (" + std::to_string(end.x) + "," + std::to_string(end.y) + ")";
    report.findings.push_back(RoutingIssue{"ROUTING_TRACK_END_DANGLING", std::move(detail), {item}});
  };
  for (const auto& [layer, k] : judged) {
    const std::vector<EndPiece>& on_layer = pieces[layer];
    const std::vector<PieceBox>& layer_boxes = boxes[layer];
    const EndPiece& piece = on_layer[k];
    // A track of no length joins nothing whatever it touches: one finding.
    if (!piece.arc && piece.start == piece.end) {
      dangling(*piece.preview_item, piece.start);
      continue;
    }
    for (const Point end : {piece.start, piece.end}) {
      if (!joined(on_layer, layer_boxes, k, end, layer)) dangling(*piece.preview_item, end);
    }
  }
}

bool HasConnectionAt(const RoutingStackup& stackup, const Board& board, const RoutePreview& preview, Point point,
                     RoutingLayer layer, int net) {
  return HasConnectionAt(stackup, GatherNetBoardItems(board, net), preview, point, layer, net);
}

bool HasConnectionAt(const RoutingStackup& stackup, const NetBoardItems& items, const RoutePreview& preview,
                     Point point, RoutingLayer layer, int net) {
  LAPWATCH_SCOPE();
  for (const RouteSegment& segment : preview.segments) {
    if (segment.net == net && segment.layer == layer && (segment.start == point || segment.end == point)) return true;
  }
  // The position first: almost every pad of the net stands elsewhere, and
  // its layers are names to compare.
  for (const NetBoardItems::PadRef& ref : items.pads) {
    if (ref.position == point && PadOnLayer(stackup, *ref.pad_ref, *ref.footprint_ref, layer)) return true;
  }
  return false;
}

bool IsPouredNet(const Board& board, const std::vector<std::string>& poured_nets, std::int32_t net) {
  for (const Net& board_net : board.nets) {
    if (board_net.number != net) continue;
    return std::find(poured_nets.begin(), poured_nets.end(), board_net.name) != poured_nets.end();
  }
  return false;
}

bool ZoneJoinsCopperAt(const Board& board, std::int32_t net, bool poured, Point point, std::string_view layer) {
  for (const Zone& zone : board.zones) {
    if (zone.net != net) continue;
    for (std::uint64_t f = 0; f < zone.fills.size(); ++f) {
      if (FillOnLayer(zone, f, layer) && PointInFill(point, zone.fills[f])) return true;
    }
    // A zone that forbids tracks or vias is a no-route area: its outline
    // never becomes copper.
    if (!poured || zone.outline.size() < 3 || zone.no_tracks || zone.no_vias) continue;
    if (std::find(zone.layers.begin(), zone.layers.end(), layer) == zone.layers.end()) continue;
    if (geometry::PointInOrOnArea(point, zone.outline, zone.holes)) return true;
  }
  return false;
}

}  // namespace router::routing
