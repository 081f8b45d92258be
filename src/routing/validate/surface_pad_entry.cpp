#include "routing/validate/surface_pad_entry.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "geometry/board_outline.h"
#include "routing/legality/package_pin_join.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

bool WithinOnBothAxes(Point a, Point b, std::int64_t reach) {
  const Int128 dx = Int128{a.x} - b.x;
  const Int128 dy = Int128{a.y} - b.y;
  return (dx < 0 ? -dx : dx) <= reach && (dy < 0 ? -dy : dy) <= reach;
}

std::string PointText(Point point) { return "(" + std::to_string(point.x) + "," + std::to_string(point.y) + ")"; }

std::string PadIdentity(const Footprint& footprint, const Pad& pad) { return footprint.reference + ":" + pad.number; }

// The board copper of the judged nets, read once per validation: every pad
// question then reads its own net's copper on one layer, where walking every
// via, track and pad of the board for each pad of a large net was most of a
// validation on boards with power nets of hundreds of pads.
struct JudgedNetCopper {
  struct OnLayer {
    std::vector<std::pair<Point, Point>> tracks;  // start, end
    std::vector<std::pair<Point, Point>> arcs;    // start, end
    std::vector<std::vector<Point>> pad_corners;  // the net's pads with copper on the layer
  };
  std::map<int, std::vector<Point>> vias;  // positions, by net
  std::map<std::pair<int, RoutingLayer>, OnLayer> layers;

  [[nodiscard]] const OnLayer* Find(int net, RoutingLayer layer) const {
    const auto found = layers.find({net, layer});
    return found == layers.end() ? nullptr : &found->second;
  }
};

// Nets at or below 0 have no copper to judge.
JudgedNetCopper ReadJudgedNetCopper(const Board& board, const RoutingStackup& stackup, const BoardItemsByNet& items) {
  JudgedNetCopper copper;
  for (const std::int32_t net : items.Nets()) {
    if (net <= 0) continue;
    const NetBoardItems& own = *items.Find(net);
    for (const Via* via : own.vias) copper.vias[net].push_back(via->position);
    for (const Track* track : own.tracks) {
      if (const std::optional<RoutingLayer> layer = stackup.Find(track->layer)) {
        copper.layers[{net, *layer}].tracks.emplace_back(track->start, track->end);
      }
    }
    for (const TrackArc* arc : own.arcs) {
      if (const std::optional<RoutingLayer> layer = stackup.Find(arc->layer)) {
        copper.layers[{net, *layer}].arcs.emplace_back(arc->start, arc->end);
      }
    }
    for (const NetBoardItems::PadRef& ref : own.pads) {
      // Worked out on the pad's first layer, once for all of them.
      std::optional<std::array<Point, 4>> corners;
      for (std::uint64_t i = 0; i < stackup.Count(); ++i) {
        const RoutingLayer layer = MakeRoutingLayer(i);
        if (!PadOnLayer(stackup, *ref.pad_ref, *ref.footprint_ref, layer)) continue;
        if (!corners) corners = board.PadBoardCorners(*ref.footprint_ref, *ref.pad_ref);
        copper.layers[{net, layer}].pad_corners.emplace_back(corners->begin(), corners->end());
      }
    }
  }
  return copper;
}

// The preview's pieces of each net on each layer and its vias of each net,
// in preview order within each. Every pad of the judged nets asks about its
// own net's pieces on each of its layers: walking the whole preview for each
// was quadratic when a preview holds a board's routed copper. A search's few
// pieces and pads are walked as they are: sorting them cost more.
class PreviewByNet {
 public:
  // One net's pieces on one layer, as indexes into the preview's lists in
  // ascending order.
  struct OnLayer {
    std::span<const std::uint64_t> segments;
    std::span<const std::uint64_t> arcs;
  };

  PreviewByNet(const RoutePreview& preview, std::uint64_t questions) : preview_(preview) {
    indexed_ = questions > kWalkedQuestions && preview.segments.size() + preview.arcs.size() > kWalkedPieces;
    if (!indexed_) return;
    segments_ = Sorted(preview.segments);
    arcs_ = Sorted(preview.arcs);
    vias_.reserve(preview.vias.size());
    for (const RouteVia& via : preview.vias) vias_.emplace_back(via.net, via.position);
    std::sort(vias_.begin(), vias_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // When walked, the answer lives in this object until the next Find.
  [[nodiscard]] OnLayer Find(int net, RoutingLayer layer) {
    if (!indexed_) {
      Walk(preview_.segments, net, layer, walked_segments_);
      Walk(preview_.arcs, net, layer, walked_arcs_);
      return OnLayer{walked_segments_, walked_arcs_};
    }
    return OnLayer{Range(segments_, preview_.segments, net, layer), Range(arcs_, preview_.arcs, net, layer)};
  }

  [[nodiscard]] bool HasViaAt(int net, Point point) const {
    if (!indexed_) {
      return std::any_of(preview_.vias.begin(), preview_.vias.end(),
                         [&](const RouteVia& via) { return via.net == net && via.position == point; });
    }
    const auto first = std::lower_bound(vias_.begin(), vias_.end(), net,
                                        [](const std::pair<int, Point>& via, int wanted) { return via.first < wanted; });
    for (auto it = first; it != vias_.end() && it->first == net; ++it) {
      if (it->second == point) return true;
    }
    return false;
  }

 private:
  // Pad and layer pairs asked about, and pieces, up to which walking is cheaper.
  static constexpr std::uint64_t kWalkedQuestions = 8;
  static constexpr std::size_t kWalkedPieces = 32;

  template <typename Item>
  static void Walk(const std::vector<Item>& items, int net, RoutingLayer layer, std::vector<std::uint64_t>& out) {
    out.clear();
    for (std::uint64_t i = 0; i < items.size(); ++i) {
      if (items[i].net == net && items[i].layer == layer) out.push_back(i);
    }
  }

  template <typename Item>
  static std::vector<std::uint64_t> Sorted(const std::vector<Item>& items) {
    std::vector<std::uint64_t> order(items.size());
    for (std::uint64_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint64_t a, std::uint64_t b) {
      return std::tie(items[a].net, items[a].layer, a) < std::tie(items[b].net, items[b].layer, b);
    });
    return order;
  }

  template <typename Item>
  static std::span<const std::uint64_t> Range(const std::vector<std::uint64_t>& order, const std::vector<Item>& items,
                                              int net, RoutingLayer layer) {
    const auto key = [&](std::uint64_t i) { return std::make_pair(items[i].net, items[i].layer); };
    const std::pair<int, RoutingLayer> wanted{net, layer};
    const auto first = std::lower_bound(order.begin(), order.end(), wanted,
                                        [&](std::uint64_t i, const auto& w) { return key(i) < w; });
    const auto last =
        std::upper_bound(first, order.end(), wanted, [&](const auto& w, std::uint64_t i) { return w < key(i); });
    return {first, last};
  }

  const RoutePreview& preview_;
  bool indexed_ = false;
  std::vector<std::uint64_t> segments_;  // by net, layer and index, when indexed
  std::vector<std::uint64_t> arcs_;
  std::vector<std::pair<int, Point>> vias_;  // by net, when indexed
  std::vector<std::uint64_t> walked_segments_;  // the last Find's, when walked
  std::vector<std::uint64_t> walked_arcs_;
};

// A via of the net standing exactly at the point exempts the pad from the
// layer-coupling check: it carries the copper to the pad's own side.
bool HasSameNetViaAt(const JudgedNetCopper& copper, const PreviewByNet& preview, Point point, int net) {
  LAPWATCH_SCOPE();
  if (const auto found = copper.vias.find(net); found != copper.vias.end()) {
    for (const Point& via : found->second) {
      if (via == point) return true;
    }
  }
  return preview.HasViaAt(net, point);
}

// A pad of the net has copper at the point on the layer.
bool NetPadCopperAt(const JudgedNetCopper::OnLayer* copper, Point point) {
  if (copper == nullptr) return false;
  for (const std::vector<Point>& corners : copper->pad_corners) {
    if (geometry::PointInOrOnPolygon(point, corners)) return true;
  }
  return false;
}

// Copper of the net on the layer that touches the point: an end counts once,
// a straight run passing through twice and an arc passing through not at all.
// Exactly one touch means the point is the loose end of a single conductor.
bool IsConductorLeafAt(const JudgedNetCopper::OnLayer* copper, const RoutePreview& preview,
                       const PreviewByNet::OnLayer& own, Point point) {
  LAPWATCH_SCOPE();
  std::uint64_t count = 0;
  const auto straight = [&](Point start, Point end) {
    if (start == point || end == point) {
      count += 1;
    } else if (PointOnSegment(point, start, end)) {
      count += 2;
    }
  };
  const auto arc = [&](Point start, Point end) {
    if (start == point || end == point) count += 1;
  };
  if (copper != nullptr) {
    for (const auto& [start, end] : copper->tracks) straight(start, end);
  }
  for (const std::uint64_t i : own.segments) straight(preview.segments[i].start, preview.segments[i].end);
  if (copper != nullptr) {
    for (const auto& [start, end] : copper->arcs) arc(start, end);
  }
  for (const std::uint64_t i : own.arcs) arc(preview.arcs[i].start, preview.arcs[i].end);
  return count == 1;
}

// How copper of the net near a pad meets it: whether some piece reaches the
// centre (or another same-net centre), and the first contact away from it.
struct ReachJudge {
  const Board& board;
  const Footprint& footprint;
  const Pad& pad;
  Point centre;
  std::int64_t reach = 0;
  std::int64_t tolerance = 0;
  const std::vector<Point>& same_net_centres;
  bool reached = false;
  std::optional<Point> off_centre;

  void Judge(Point a, Point b, bool straight) {
    if (reached) return;
    if (!WithinOnBothAxes(a, centre, reach) && !WithinOnBothAxes(b, centre, reach)) return;
    if (straight && PointOnSegment(centre, a, b)) {
      reached = true;
      return;
    }
    for (const Point end : {a, b}) {
      if (WithinOnBothAxes(end, centre, tolerance)) {
        reached = true;
        return;
      }
      if (!WithinOnBothAxes(end, centre, reach) || !board.PadCopperJoins(footprint, pad, end)) continue;
      if (!OffCentreContactNeedsCentre(pad)) {
        reached = true;
        return;
      }
      bool at_same_net_centre = false;
      for (const Point& other : same_net_centres) {
        if (WithinOnBothAxes(end, other, tolerance)) {
          at_same_net_centre = true;
          break;
        }
      }
      if (at_same_net_centre) {
        reached = true;
        return;
      }
      if (!off_centre) off_centre = end;
    }
  }
};

}  // namespace

bool OffCentreContactNeedsCentre(const Pad& pad) {
  // A custom pad is its polygon, and its centre only the anchor the polygon
  // was drawn around: copper well inside the polygon joins it, as the
  // board's connectivity and KiCad see it.
  return pad.type == "smd" && pad.position != Point{0, 0} && pad.polygon.empty();
}

namespace {

// SurfacePadEntryFault with the pad's net's preview pieces on the layer
// already picked out (`own`, in preview order).
std::string EntryFault(const Board& board, const Footprint& footprint, const Pad& pad, Point centre,
                       const std::vector<Point>& pad_rectangle, const RoutePreview& preview,
                       const PreviewByNet::OnLayer& own, SmdExitRule rule, std::int64_t tolerance_nm,
                       const std::vector<Point>& same_net_centres, std::string_view layer_name,
                       const Board* pin_join_board) {
  if (pad.type != "smd" || pad.position == Point{0, 0}) return {};
  const int net = pad.net;
  const std::vector<RouteSegment>& segments = preview.segments;
  const std::span<const std::uint64_t> pieces = own.segments;

  // Positions in `pieces` of the segments leaving the centre.
  std::vector<std::size_t> entries;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    LAPWATCH_SCOPE();
    const RouteSegment& segment = segments[pieces[k]];
    if (segment.start == centre || segment.end == centre) entries.push_back(k);
  }

  for (const std::size_t entry : entries) {
    const RouteSegment& first = segments[pieces[entry]];
    if (pin_join_board != nullptr && IsPackagePinJoin(*pin_join_board, first.start, first.end, net)) continue;
    std::vector<bool> used(pieces.size(), false);
    used[entry] = true;
    Point current = first.start == centre ? first.end : first.start;
    std::vector<Point> path{centre, current};
    while (geometry::PointInOrOnPolygon(current, pad_rectangle)) {
      std::optional<std::size_t> next;
      std::uint64_t meeting = 0;
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (used[k]) continue;
        const RouteSegment& segment = segments[pieces[k]];
        if (segment.start != current && segment.end != current) continue;
        ++meeting;
        if (!next) next = k;
      }
      if (meeting >= 2) return "copper branches inside the pad at " + PointText(current);
      if (meeting == 0) return "copper ends inside the pad at " + PointText(current);
      used[*next] = true;
      const RouteSegment& step = segments[pieces[*next]];
      current = step.start == current ? step.end : step.start;
      path.push_back(current);
    }
    if (!SmdPadEscapePathIsLegal(footprint, pad, centre, pad_rectangle, path, rule)) {
      std::string fault = "the neck leaves off its axis:";
      for (const Point& point : path) fault += " " + PointText(point);
      return fault;
    }
  }

  for (const std::uint64_t i : own.arcs) {
    if (preview.arcs[i].start == centre || preview.arcs[i].end == centre) return "an arc leaves the centre";
  }

  ReachJudge judge{board, footprint, pad, centre, PadCopperReach(pad), tolerance_nm, same_net_centres, false, {}};
  for (const std::uint64_t i : pieces) judge.Judge(segments[i].start, segments[i].end, true);
  for (const std::uint64_t i : own.arcs) judge.Judge(preview.arcs[i].start, preview.arcs[i].end, false);
  // Board copper only clears a contact the preview made; it never raises one.
  if (judge.off_centre && !judge.reached) {
    for (const Track& track : board.tracks) {
      if (track.net == net && track.layer == layer_name) judge.Judge(track.start, track.end, true);
    }
    for (const TrackArc& arc : board.track_arcs) {
      if (arc.net == net && arc.layer == layer_name) judge.Judge(arc.start, arc.end, false);
    }
  }
  if (judge.off_centre && !judge.reached) {
    return "copper reaches the pad only away from its centre, at " + PointText(*judge.off_centre);
  }
  return {};
}

}  // namespace

std::string SurfacePadEntryFault(const Board& board, const Footprint& footprint, const Pad& pad, Point centre,
                                 const std::vector<Point>& pad_rectangle, RoutingLayer layer,
                                 const RoutePreview& preview, SmdExitRule rule, std::int64_t tolerance_nm,
                                 const std::vector<Point>& same_net_centres, std::string_view layer_name,
                                 const Board* pin_join_board) {
  if (pad.type != "smd" || pad.position == Point{0, 0}) return {};
  PreviewByNet walked(preview, 1);
  return EntryFault(board, footprint, pad, centre, pad_rectangle, preview, walked.Find(pad.net, layer), rule,
                    tolerance_nm, same_net_centres, layer_name, pin_join_board);
}

void ValidateSurfacePadCoupling(const Board& board, const RoutingStackup& stackup, const RoutingScope& scope,
                                const RoutePreview& preview, RouteValidationReport& report, SmdExitRule rule,
                                bool join_package_pins, std::int64_t tolerance_nm) {
  ValidateSurfacePadCoupling(board, stackup, BoardItemsByNet(board, scope.net_ids), preview, report, rule,
                             join_package_pins, tolerance_nm);
}

void ValidateSurfacePadCoupling(const Board& board, const RoutingStackup& stackup, const BoardItemsByNet& items,
                                const RoutePreview& preview, RouteValidationReport& report, SmdExitRule rule,
                                bool join_package_pins, std::int64_t tolerance_nm) {
  LAPWATCH_SCOPE();
  const JudgedNetCopper copper = ReadJudgedNetCopper(board, stackup, items);
  PreviewByNet by_net(preview, items.AllPads().size() * stackup.Count());

  // The centres of each net's pads on each layer.
  std::map<std::pair<int, RoutingLayer>, std::vector<Point>> centres;
  for (const NetBoardItems::PadRef& ref : items.AllPads()) {
    const Footprint& footprint = *ref.footprint_ref;
    const Pad& pad = *ref.pad_ref;
    if (pad.net <= 0) continue;
    for (std::uint64_t i = 0; i < stackup.Count(); ++i) {
      const RoutingLayer layer = MakeRoutingLayer(i);
      if (PadOnLayer(stackup, pad, footprint, layer)) centres[{pad.net, layer}].push_back(ref.position);
    }
  }

  const Board* pin_join_board = join_package_pins ? &board : nullptr;
  const std::vector<Point> no_centres;
  for (const NetBoardItems::PadRef& ref : items.AllPads()) {
    const Footprint& footprint = *ref.footprint_ref;
    const Pad& pad = *ref.pad_ref;
    if (pad.net <= 0) continue;
    const Point centre = ref.position;
    const bool via_at_centre = HasSameNetViaAt(copper, by_net, centre, pad.net);
    const std::array<Point, 4> corners = board.PadBoardCorners(footprint, pad);
    const std::vector<Point> rectangle(corners.begin(), corners.end());
    for (std::uint64_t i = 0; i < stackup.Count(); ++i) {
      const RoutingLayer layer = MakeRoutingLayer(i);
      const bool on_layer = PadOnLayer(stackup, pad, footprint, layer);
      const JudgedNetCopper::OnLayer* net_copper = copper.Find(pad.net, layer);
      const PreviewByNet::OnLayer own = by_net.Find(pad.net, layer);
      // The leaf test before the pads': a centre is seldom a loose end, and
      // the net's pads on the layer are many polygons to test.
      if (!via_at_centre && !on_layer && IsConductorLeafAt(net_copper, preview, own, centre) &&
          !NetPadCopperAt(net_copper, centre)) {
        report.findings.push_back(
            RoutingIssue{"ROUTING_SMD_PAD_LAYER_MISMATCH",
                         PadIdentity(footprint, pad) + " on " + std::string(stackup.Name(layer)),
                         {}});
      }
      if (!on_layer) continue;
      const auto found = centres.find({pad.net, layer});
      const std::string fault =
          EntryFault(board, footprint, pad, centre, rectangle, preview, own, rule, tolerance_nm,
                     found == centres.end() ? no_centres : found->second, stackup.Name(layer), pin_join_board);
      if (!fault.empty()) {
        report.findings.push_back(
            RoutingIssue{"ROUTING_SMD_PAD_ENTRY",
                         PadIdentity(footprint, pad) + " on " + std::string(stackup.Name(layer)) + ": " + fault,
                         {}});
      }
    }
  }
}

}  // namespace router::routing
