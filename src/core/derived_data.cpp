// RebuildDerivedData: pad outlines, board bounds, per-net copper components
// and airwires, recomputed from the primary records in one pass.
//
// Component numbers are root indices of a disjoint set whose roots depend on
// the order of the joins, so every step below keeps its order exactly: nets
// ascending, records in list order, nodes in (layer name, x, y) order.
// Nothing joins across nets, so a net's numbers and airwires depend on its
// own pads, copper and zones alone: the memo hands a net whose inputs are
// unchanged the numbers it got before, and only the other nets are joined.

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/board_model.h"
#include "core/disjoint_set.h"
#include "core/int128.h"
#include "core/saturating.h"

namespace router {

// Whatever outside a net's copper the connectivity reads is held in
// `inputs`: while all of it is unchanged, a net with unchanged copper has
// unchanged results. Results are only ever added, each a pure function of
// its inputs, so which rebuild or thread added one changes nothing.
struct Board::DerivedMemo {
  // A net's copper as its connectivity reads it: the layer and ends of each
  // track and arc on a copper layer, and each via's position, in list order.
  struct Piece {
    std::uint32_t layer = 0;
    Point start;
    Point end;

    friend bool operator==(const Piece&, const Piece&) = default;
  };
  struct Copper {
    std::vector<Piece> tracks;
    std::vector<Piece> arcs;
    std::vector<Point> vias;

    friend bool operator==(const Copper&, const Copper&) = default;
  };

  struct Inputs {
    std::vector<Layer> layers;
    std::vector<Footprint> footprints;
    std::vector<Zone> zones;
    std::vector<std::string> nets_without_airwires;

    [[nodiscard]] bool Same(const Board& board) const {
      return layers == board.layers && nets_without_airwires == board.nets_without_airwires &&
             zones == board.zones && footprints == board.footprints;
    }
  };

  struct Results {
    Copper copper;
    std::vector<std::uint64_t> track_components;  // by the net's tracks on copper, in list order
    std::vector<std::uint64_t> via_components;
    std::vector<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t>> pad_components;
    std::vector<Airwire> airwires;
  };

  // The versions of each net kept: enough for the copper a stage's trials
  // take back and forth, few enough that a look-up stays short.
  static constexpr std::size_t kVersionsPerNet = 8;

  explicit DerivedMemo(Inputs held) : inputs(std::move(held)) {}

  // A net's results for exactly this copper, if some rebuild derived them.
  // The caller holds `mutex`, once for all the nets of a rebuild: threads
  // rebuilding copies at once would otherwise meet at it for every net.
  std::shared_ptr<const Results> Find(std::int32_t number, const Copper& copper) const {
    const auto found = nets.find(number);
    if (found == nets.end()) return nullptr;
    for (const std::shared_ptr<const Results>& results : found->second) {
      if (results->copper == copper) return results;
    }
    return nullptr;
  }

  // The newest version goes first; the oldest beyond the limit goes. The
  // caller holds `mutex`.
  void Add(std::int32_t number, std::shared_ptr<const Results> results) {
    std::vector<std::shared_ptr<const Results>>& versions = nets[number];
    versions.insert(versions.begin(), std::move(results));
    if (versions.size() > kVersionsPerNet) versions.pop_back();
  }

  const Inputs inputs;
  mutable std::mutex mutex;
  std::map<std::int32_t, std::vector<std::shared_ptr<const Results>>> nets;  // newest first, under mutex
};

namespace {

constexpr std::string_view kEdgeCuts = "Edge.Cuts";
constexpr std::string_view kWildcardCopper = "*.Cu";
constexpr std::string_view kUnplatedHole = "np_thru_hole";


// The copper layers a rebuild works on. A layer is named by its position
// among the distinct names in byte-wise order, so ordering nodes by that
// number orders them by layer name.
class CopperLayers {
 public:
  explicit CopperLayers(const std::vector<Layer>& layers) {
    std::vector<std::string> in_board_order;
    for (const Layer& layer : layers) {
      if (layer.copper) in_board_order.push_back(layer.name);
    }
    // A board that names no copper layer is taken as two-sided.
    if (in_board_order.empty()) in_board_order = {"F.Cu", "B.Cu"};
    const std::set<std::string> distinct(in_board_order.begin(), in_board_order.end());
    names_.assign(distinct.begin(), distinct.end());
    for (const std::string& name : in_board_order) list_.push_back(*Find(name));
  }

  // The copper layer list in board order, duplicates kept.
  const std::vector<std::uint32_t>& List() const { return list_; }

  std::optional<std::uint32_t> Find(std::string_view name) const {
    const auto found = std::lower_bound(names_.begin(), names_.end(), name);
    if (found == names_.end() || *found != name) return std::nullopt;
    return static_cast<std::uint32_t>(found - names_.begin());
  }

  const std::string& Name(std::uint32_t layer) const { return names_[layer]; }

 private:
  std::vector<std::string> names_;  // distinct, byte-wise ascending
  std::vector<std::uint32_t> list_;
};

struct NodeKey {
  std::uint32_t layer = 0;
  std::int64_t x = 0;
  std::int64_t y = 0;

  friend auto operator<=>(const NodeKey&, const NodeKey&) = default;
};

// The number of every node of one net, numbered in the order in which they
// are first met. A rebuild meets tens of thousands of nodes, so they live in
// one open-addressed table rather than one allocation each.
class NodeNumbers {
 public:
  // The key's number, and whether it was new (and numbered Size() - 1).
  std::pair<std::uint64_t, bool> Insert(const NodeKey& key) {
    if (2 * (keys_.size() + 1) > slots_.size()) Grow();
    std::size_t slot = Hash(key) & (slots_.size() - 1);
    while (slots_[slot] != kEmpty) {
      if (keys_[slots_[slot]] == key) return {slots_[slot], false};
      slot = (slot + 1) & (slots_.size() - 1);
    }
    slots_[slot] = keys_.size();
    keys_.push_back(key);
    return {keys_.size() - 1, true};
  }

  std::uint64_t Size() const { return keys_.size(); }

  // Every node as (key, number), in (layer, x, y) order.
  std::vector<std::pair<NodeKey, std::uint64_t>> InKeyOrder() const {
    std::vector<std::pair<NodeKey, std::uint64_t>> ordered;
    ordered.reserve(keys_.size());
    for (std::uint64_t number = 0; number < keys_.size(); ++number) ordered.emplace_back(keys_[number], number);
    std::sort(ordered.begin(), ordered.end());
    return ordered;
  }

 private:
  static constexpr std::uint64_t kEmpty = std::numeric_limits<std::uint64_t>::max();

  static std::size_t Hash(const NodeKey& key) {
    std::uint64_t h = static_cast<std::uint64_t>(key.x) * 0x9E3779B97F4A7C15ULL;
    h = (h ^ (h >> 29)) + static_cast<std::uint64_t>(key.y) * 0xC2B2AE3D27D4EB4FULL;
    h = (h ^ (h >> 32)) + key.layer;
    return static_cast<std::size_t>(h ^ (h >> 31));
  }

  void Grow() {
    slots_.assign(std::max<std::size_t>(16, 2 * slots_.size()), kEmpty);
    for (std::uint64_t number = 0; number < keys_.size(); ++number) {
      std::size_t slot = Hash(keys_[number]) & (slots_.size() - 1);
      while (slots_[slot] != kEmpty) slot = (slot + 1) & (slots_.size() - 1);
      slots_[slot] = number;
    }
  }

  std::vector<NodeKey> keys_;          // by number
  std::vector<std::uint64_t> slots_;   // node numbers, kEmpty where free; a power of two long
};

struct CopperPad {
  Point centre;
  std::uint64_t node = 0;  // on the pad's first copper layer
  std::vector<std::uint32_t> layers;
  std::uint64_t footprint = 0;
  std::uint64_t pad = 0;
  std::uint64_t outline = 0;
  // Beyond this distance along either axis from the centre no point lies in
  // the pad's copper by the containment test; 0 means no bound is known.
  std::int64_t containment_reach = 0;

  bool OnLayer(std::uint32_t layer) const { return std::find(layers.begin(), layers.end(), layer) != layers.end(); }
};

struct CopperEnd {
  std::uint32_t layer = 0;
  Point point;
  std::uint64_t node = 0;
};

struct CopperSegment {
  Point end;
  Point start;
  std::uint32_t layer = 0;
  std::uint64_t start_node = 0;
};

struct NetConnectivity {
  DisjointSet sets;
  NodeNumbers nodes;
  std::vector<CopperPad> pads;
  std::vector<CopperEnd> ends;
  std::vector<CopperSegment> segments;
  // The last pad's net name, read in place (the pads outlive the rebuild)
  // rather than copied once per pad; null for a net without pads.
  const std::string* name = nullptr;

  // Nodes are numbered in the order in which the rebuild first meets them.
  std::uint64_t Node(std::uint32_t layer, Point point) {
    const auto [number, inserted] = nodes.Insert(NodeKey{layer, point.x, point.y});
    if (inserted) sets.Add();
    return number;
  }
};

using NetMap = std::map<std::int32_t, NetConnectivity>;

// Remembered copper whose component number is read at the end.
struct NodeOf {
  std::size_t index = 0;
  NetConnectivity* net = nullptr;
  std::uint64_t node = 0;
};

Int128 Abs(Int128 value) { return value < 0 ? -value : value; }

bool PadOnLayer(const Footprint& footprint, const Pad& pad, const std::string& layer) {
  if (pad.layers.empty()) return footprint.layer == layer;
  return std::any_of(pad.layers.begin(), pad.layers.end(),
                     [&](const std::string& name) { return name == layer || name == kWildcardCopper; });
}

Board::PadOutline MakePadOutline(const Board& board, const Footprint& footprint, const Pad& pad) {
  Board::PadOutline outline;
  outline.footprint_position = footprint.position;
  outline.footprint_rotation = footprint.rotation;
  outline.pad_position = pad.position;
  outline.pad_rotation = pad.rotation;
  outline.pad_size = pad.size;
  outline.centre = board.PadBoardPosition(footprint, pad);
  outline.corners = board.PadBoardCorners(footprint, pad);
  if (!pad.polygon.empty()) outline.polygon = board.PadBoardPolygon(footprint, pad);
  for (const Point& corner : outline.corners) outline.bounds.Include(corner);
  for (const Point& point : outline.polygon) outline.bounds.Include(point);
  return outline;
}

// The corners are worked out from exactly these fields; a custom polygon's
// points are not recorded, so such a pad's outline is never taken.
bool OutlineFits(const Board::PadOutline& outline, const Footprint& footprint, const Pad& pad) {
  return pad.polygon.empty() && outline.polygon.empty() && outline.footprint_position == footprint.position &&
         outline.footprint_rotation == footprint.rotation && outline.pad_position == pad.position &&
         outline.pad_rotation == pad.rotation && outline.pad_size == pad.size;
}

// The board's own outlines are the known ones: a rebuild after the copper
// changed keeps every pad's outline and derives only those of moved pads.
void RefreshPadOutlines(Board& board) {
  std::uint64_t ordinal = 0;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (ordinal >= board.pad_outlines.size()) {
        board.pad_outlines.push_back(MakePadOutline(board, footprint, pad));
      } else if (!OutlineFits(board.pad_outlines[ordinal], footprint, pad)) {
        board.pad_outlines[ordinal] = MakePadOutline(board, footprint, pad);
      }
      ++ordinal;
    }
  }
  board.pad_outlines.resize(ordinal);
}

// `known`, when not empty, holds one entry per pad (Board::RebuildOutlinesOnly).
void BuildPadOutlines(Board& board, std::span<const Board::PadOutline* const> known = {}) {
  board.pad_outlines.clear();
  std::uint64_t ordinal = 0;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      const Board::PadOutline* outline = ordinal < known.size() ? known[ordinal] : nullptr;
      ++ordinal;
      if (outline != nullptr && OutlineFits(*outline, footprint, pad)) {
        board.pad_outlines.push_back(*outline);
      } else {
        board.pad_outlines.push_back(MakePadOutline(board, footprint, pad));
      }
    }
  }
}

// The box of the points given, kept in plain words and grown inline: the
// board's box is found again for every working copy and every change of
// copper, and a call to Bounds::Include for each end of each track was
// most of that. The box is the one Bounds::Include would give.
class BoxOfPoints {
 public:
  [[gnu::always_inline]] void Include(Point point) {
    min_x_ = std::min(min_x_, point.x);
    min_y_ = std::min(min_y_, point.y);
    max_x_ = std::max(max_x_, point.x);
    max_y_ = std::max(max_y_, point.y);
  }
  // As Bounds::Include with a half-size: both corners are taken.
  [[gnu::always_inline]] void Include(Point point, std::int64_t half_size) {
    Include(Point{SaturatingSub(point.x, half_size), SaturatingSub(point.y, half_size)});
    Include(Point{SaturatingAdd(point.x, half_size), SaturatingAdd(point.y, half_size)});
  }
  [[nodiscard]] Bounds Box() const {
    if (min_x_ > max_x_) return Bounds{};
    return Bounds{min_x_, min_y_, max_x_, max_y_, true};
  }

 private:
  std::int64_t min_x_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t min_y_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t max_x_ = std::numeric_limits<std::int64_t>::min();
  std::int64_t max_y_ = std::numeric_limits<std::int64_t>::min();
};

Bounds BoardBounds(const Board& board) {
  BoxOfPoints bounds;
  for (const Graphic& graphic : board.graphics) {
    if (graphic.layer != kEdgeCuts) continue;
    for (const Point& point : graphic.points) bounds.Include(point);
  }
  // Read after the outlines are built: each holds its pad's centre.
  std::uint64_t ordinal = 0;
  for (const Footprint& footprint : board.footprints) {
    bounds.Include(footprint.position);
    for (const Pad& pad : footprint.pads) {
      bounds.Include(board.pad_outlines[ordinal++].centre, std::max(pad.size.x, pad.size.y) / 2);
    }
  }
  for (const Track& track : board.tracks) {
    bounds.Include(track.start, track.width / 2);
    bounds.Include(track.end, track.width / 2);
  }
  for (const TrackArc& arc : board.track_arcs) {
    bounds.Include(arc.start, arc.width / 2);
    bounds.Include(arc.mid, arc.width / 2);
    bounds.Include(arc.end, arc.width / 2);
  }
  for (const Via& via : board.vias) bounds.Include(via.position, via.diameter / 2);
  return bounds.Box();
}

template <typename Wanted>
void AddPads(const Board& board, const CopperLayers& copper, NetMap& nets, const Wanted& wanted) {
  std::uint64_t outline = 0;
  for (std::size_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    for (std::size_t p = 0; p < footprint.pads.size(); ++p, ++outline) {
      const Pad& pad = footprint.pads[p];
      if (pad.net <= 0 || !wanted(pad.net)) continue;
      NetConnectivity& net = nets[pad.net];
      net.name = &pad.net_name;
      CopperPad copper_pad;
      for (const std::uint32_t layer : copper.List()) {
        if (PadOnLayer(footprint, pad, copper.Name(layer))) copper_pad.layers.push_back(layer);
      }
      if (copper_pad.layers.empty()) continue;
      copper_pad.centre = board.pad_outlines[outline].centre;
      const std::uint64_t first = net.Node(copper_pad.layers.front(), copper_pad.centre);
      for (std::size_t i = 1; i < copper_pad.layers.size(); ++i) {
        const std::uint64_t later = net.Node(copper_pad.layers[i], copper_pad.centre);
        // A hole without plating does not join its layers.
        if (pad.type != kUnplatedHole) net.sets.Join(first, later);
      }
      copper_pad.node = first;
      copper_pad.footprint = f;
      copper_pad.pad = p;
      copper_pad.outline = outline;
      copper_pad.containment_reach = ContainmentReach(pad);
      net.pads.push_back(std::move(copper_pad));
    }
  }
}

// Could one pad contain the other's centre? Pads farther apart cannot share
// copper, so the exact test is skipped for them.
bool CentresWithinReach(const CopperPad& a, const CopperPad& b) {
  if (a.containment_reach == 0 || b.containment_reach == 0) return true;
  const Int128 reach = std::max(a.containment_reach, b.containment_reach);
  return Abs(Int128{a.centre.x} - b.centre.x) <= reach && Abs(Int128{a.centre.y} - b.centre.y) <= reach;
}

void JoinTouchingPads(const Board& board, NetMap& nets) {
  for (auto& [number, net] : nets) {
    for (std::size_t i = 0; i < net.pads.size(); ++i) {
      const CopperPad& a = net.pads[i];
      const Footprint& footprint_a = board.footprints[a.footprint];
      const Pad& pad_a = footprint_a.pads[a.pad];
      for (std::size_t j = i + 1; j < net.pads.size(); ++j) {
        const CopperPad& b = net.pads[j];
        const Footprint& footprint_b = board.footprints[b.footprint];
        const Pad& pad_b = footprint_b.pads[b.pad];
        const bool jumpered = a.footprint == b.footprint && Board::PadsJumpered(footprint_a, pad_a, pad_b);
        if (jumpered ||
            (CentresWithinReach(a, b) && board.PadsShareCopper(footprint_a, pad_a, footprint_b, pad_b))) {
          net.sets.Join(a.node, b.node);
        }
      }
    }
  }
}

// A net's tracks lie together in the list, mostly on one layer, so the
// last track's layer and net are looked up again only when they change.
class TrackLookups {
 public:
  TrackLookups(const CopperLayers& copper, NetMap& nets) : copper_(copper), nets_(nets) {}

  std::optional<std::uint32_t> Layer(const std::string& name) {
    if (name_ == nullptr || *name_ != name) {
      name_ = &name;
      layer_ = copper_.Find(name);
    }
    return layer_;
  }

  NetConnectivity& Net(std::int32_t number) {
    if (net_ == nullptr || number_ != number) {
      net_ = &nets_[number];
      number_ = number;
    }
    return *net_;
  }

 private:
  const CopperLayers& copper_;
  NetMap& nets_;
  const std::string* name_ = nullptr;
  std::optional<std::uint32_t> layer_;
  NetConnectivity* net_ = nullptr;  // std::map entries stay put
  std::int32_t number_ = 0;
};

template <typename Wanted>
void AddTracksArcsAndVias(const Board& board, const CopperLayers& copper, NetMap& nets,
                          std::vector<NodeOf>& track_nodes, std::vector<NodeOf>& via_nodes, const Wanted& wanted) {
  TrackLookups lookups(copper, nets);
  track_nodes.reserve(board.tracks.size());
  for (std::size_t t = 0; t < board.tracks.size(); ++t) {
    const Track& track = board.tracks[t];
    if (track.net <= 0 || !wanted(track.net)) continue;
    const std::optional<std::uint32_t> layer = lookups.Layer(track.layer);
    if (!layer) continue;
    NetConnectivity& net = lookups.Net(track.net);
    const std::uint64_t s = net.Node(*layer, track.start);
    const std::uint64_t e = net.Node(*layer, track.end);
    net.sets.Join(s, e);
    net.segments.push_back(CopperSegment{track.end, track.start, *layer, s});
    net.ends.push_back(CopperEnd{*layer, track.start, s});
    net.ends.push_back(CopperEnd{*layer, track.end, e});
    track_nodes.push_back(NodeOf{t, &net, s});
  }
  for (const TrackArc& arc : board.track_arcs) {
    if (arc.net <= 0 || !wanted(arc.net)) continue;
    const std::optional<std::uint32_t> layer = lookups.Layer(arc.layer);
    if (!layer) continue;
    NetConnectivity& net = lookups.Net(arc.net);
    const std::uint64_t s = net.Node(*layer, arc.start);
    const std::uint64_t e = net.Node(*layer, arc.end);
    net.sets.Join(s, e);
    net.ends.push_back(CopperEnd{*layer, arc.start, s});
    net.ends.push_back(CopperEnd{*layer, arc.end, e});
  }
  // Every via spans the whole copper list, whatever its own layers say.
  for (std::size_t v = 0; v < board.vias.size(); ++v) {
    const Via& via = board.vias[v];
    if (via.net <= 0 || !wanted(via.net)) continue;
    NetConnectivity& net = lookups.Net(via.net);
    const std::uint64_t first = net.Node(copper.List().front(), via.position);
    for (std::size_t i = 1; i < copper.List().size(); ++i) {
      net.sets.Join(first, net.Node(copper.List()[i], via.position));
    }
    via_nodes.push_back(NodeOf{v, &net, first});
  }
}

void JoinEndsOnPads(const Board& board, NetMap& nets) {
  std::vector<std::size_t> by_min_x;
  for (auto& [number, net] : nets) {
    if (net.pads.empty() || net.ends.empty()) continue;
    // Each (layer, point) is tested once.
    std::stable_sort(net.ends.begin(), net.ends.end(),
                     [](const CopperEnd& a, const CopperEnd& b) { return a.node < b.node; });
    net.ends.erase(std::unique(net.ends.begin(), net.ends.end(),
                               [](const CopperEnd& a, const CopperEnd& b) { return a.node == b.node; }),
                   net.ends.end());

    const auto outline_of = [&](std::size_t pad) -> const Bounds& {
      return board.pad_outlines[net.pads[pad].outline].bounds;
    };
    by_min_x.resize(net.pads.size());
    for (std::size_t i = 0; i < by_min_x.size(); ++i) by_min_x[i] = i;
    std::stable_sort(by_min_x.begin(), by_min_x.end(),
                     [&](std::size_t a, std::size_t b) { return outline_of(a).min_x < outline_of(b).min_x; });
    Int128 widest = 0;
    for (std::size_t pad = 0; pad < net.pads.size(); ++pad) {
      widest = std::max(widest, Int128{outline_of(pad).max_x} - outline_of(pad).min_x);
    }

    for (const CopperEnd& end : net.ends) {
      const Int128 low_x = Int128{end.point.x} - widest;
      auto candidate = std::lower_bound(by_min_x.begin(), by_min_x.end(), low_x,
                                        [&](std::size_t pad, Int128 x) { return outline_of(pad).min_x < x; });
      for (; candidate != by_min_x.end(); ++candidate) {
        const Bounds& box = outline_of(*candidate);
        if (box.min_x > end.point.x) break;
        if (box.max_x < end.point.x || end.point.y < box.min_y || end.point.y > box.max_y) continue;
        const CopperPad& copper_pad = net.pads[*candidate];
        if (copper_pad.centre == end.point || !copper_pad.OnLayer(end.layer)) continue;
        const Footprint& footprint = board.footprints[copper_pad.footprint];
        if (!board.PadCopperJoins(footprint, footprint.pads[copper_pad.pad], end.point)) continue;
        net.sets.Join(end.node, net.Node(end.layer, copper_pad.centre));
      }
    }
  }
}

// Even-odd, with a quick exit above and below the fill (exact: no edge can
// straddle such a y).
bool InFill(Point point, const std::vector<Point>& fill, const Bounds& box) {
  if (!box.valid || point.y < box.min_y || point.y >= box.max_y) return false;
  return PointInFill(point, fill);
}

void JoinZoneFills(const Board& board, const CopperLayers& copper, NetMap& nets) {
  for (const Zone& zone : board.zones) {
    if (zone.net_name.empty() || zone.fills.empty()) continue;
    // Zones are matched to nets by name, not by number.
    for (auto& [number, net] : nets) {
      if (net.name == nullptr || *net.name != zone.net_name) continue;
      for (std::size_t k = 0; k < zone.fills.size(); ++k) {
        const std::vector<Point>& fill = zone.fills[k];
        const std::vector<Point> sorted_fill = SortedByX(fill);
        Bounds box;
        for (const Point& point : fill) box.Include(point);
        std::vector<std::string> fill_layers = zone.layers;
        if (k < zone.fill_layers.size() && !zone.fill_layers[k].empty()) fill_layers = {zone.fill_layers[k]};

        for (const std::string& layer_name : fill_layers) {
          const std::optional<std::uint32_t> layer = copper.Find(layer_name);
          if (!layer) continue;
          std::optional<std::uint64_t> first;
          const auto join_to_first = [&](std::uint64_t node) {
            if (first) {
              net.sets.Join(*first, node);
            } else {
              first = node;
            }
          };
          for (const CopperPad& copper_pad : net.pads) {
            if (!copper_pad.OnLayer(*layer)) continue;
            const Footprint& footprint = board.footprints[copper_pad.footprint];
            if (!board.FillReachesPad(fill, sorted_fill, footprint, footprint.pads[copper_pad.pad])) continue;
            const std::uint64_t node = net.Node(*layer, copper_pad.centre);
            net.sets.Join(copper_pad.node, node);
            join_to_first(node);
          }
          for (const Via& via : board.vias) {
            if (via.net != number || !InFill(via.position, fill, box)) continue;
            join_to_first(net.Node(*layer, via.position));
          }
          for (const CopperEnd& end : net.ends) {
            if (end.layer != *layer || !InFill(end.point, fill, box)) continue;
            join_to_first(end.node);
          }
        }
      }
    }
  }
}

// Boxes of one net's segments on one layer, for finding the segments whose
// box holds a point without testing them all. Rebuilt in place per layer so
// its storage is reused.
class SegmentIndex {
 public:
  void Rebuild(const std::vector<CopperSegment>& segments, std::uint32_t layer) {
    items_.clear();
    boxes_.clear();
    tree_.clear();
    for (std::uint32_t i = 0; i < segments.size(); ++i) {
      const CopperSegment& segment = segments[i];
      if (segment.layer != layer) continue;
      items_.push_back(i);
      boxes_.push_back(Box{std::min(segment.start.x, segment.end.x), std::min(segment.start.y, segment.end.y),
                           std::max(segment.start.x, segment.end.x), std::max(segment.start.y, segment.end.y)});
    }
    order_.resize(items_.size());
    for (std::uint32_t i = 0; i < order_.size(); ++i) order_[i] = i;
    if (!order_.empty()) Build(0, static_cast<std::uint32_t>(order_.size()));
  }

  // The segments whose box holds the point, ascending.
  void Query(Point point, std::vector<std::uint32_t>& found) {
    found.clear();
    if (tree_.empty()) return;
    stack_.clear();
    stack_.push_back(0);
    while (!stack_.empty()) {
      const TreeNode& node = tree_[stack_.back()];
      stack_.pop_back();
      if (!node.box.Holds(point)) continue;
      if (node.leaf) {
        for (std::uint32_t i = node.begin; i < node.end; ++i) {
          if (boxes_[order_[i]].Holds(point)) found.push_back(items_[order_[i]]);
        }
      } else {
        stack_.push_back(node.left);
        stack_.push_back(node.right);
      }
    }
    std::sort(found.begin(), found.end());
  }

 private:
  static constexpr std::uint32_t kLeafSize = 8;

  struct Box {
    std::int64_t min_x = 0;
    std::int64_t min_y = 0;
    std::int64_t max_x = 0;
    std::int64_t max_y = 0;

    bool Holds(Point point) const {
      return min_x <= point.x && point.x <= max_x && min_y <= point.y && point.y <= max_y;
    }
  };

  struct TreeNode {
    Box box;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    bool leaf = true;
  };

  std::uint32_t Build(std::uint32_t begin, std::uint32_t end) {
    Box box = boxes_[order_[begin]];
    for (std::uint32_t i = begin + 1; i < end; ++i) {
      const Box& other = boxes_[order_[i]];
      box = Box{std::min(box.min_x, other.min_x), std::min(box.min_y, other.min_y), std::max(box.max_x, other.max_x),
                std::max(box.max_y, other.max_y)};
    }
    const std::uint32_t index = static_cast<std::uint32_t>(tree_.size());
    tree_.push_back(TreeNode{box, begin, end, 0, 0, true});
    if (end - begin <= kLeafSize) return index;

    // Split at the median box centre along the wider side.
    const bool along_x = Int128{box.max_x} - box.min_x >= Int128{box.max_y} - box.min_y;
    const auto centre = [&](std::uint32_t item) {
      const Box& b = boxes_[item];
      return along_x ? Int128{b.min_x} + b.max_x : Int128{b.min_y} + b.max_y;
    };
    const std::uint32_t middle = begin + (end - begin) / 2;
    std::nth_element(order_.begin() + begin, order_.begin() + middle, order_.begin() + end,
                     [&](std::uint32_t a, std::uint32_t b) {
                       const Int128 ca = centre(a);
                       const Int128 cb = centre(b);
                       return ca != cb ? ca < cb : a < b;
                     });
    const std::uint32_t left = Build(begin, middle);
    const std::uint32_t right = Build(middle, end);
    tree_[index].left = left;
    tree_[index].right = right;
    tree_[index].leaf = false;
    return index;
  }

  std::vector<std::uint32_t> items_;  // segment indices on the layer
  std::vector<Box> boxes_;            // by position in items_
  std::vector<std::uint32_t> order_;  // positions in items_, in tree order
  std::vector<TreeNode> tree_;
  std::vector<std::uint32_t> stack_;
};

// Every node that lies exactly on a track of its net and layer, the middle
// of the track included, joins that track.
void JoinNodesOnTracks(NetMap& nets) {
  SegmentIndex index;
  std::vector<std::uint32_t> found;
  for (auto& [number, net] : nets) {
    if (net.segments.empty()) continue;
    std::optional<std::uint32_t> indexed_layer;
    for (const auto& [key, node] : net.nodes.InKeyOrder()) {
      if (indexed_layer != key.layer) {
        index.Rebuild(net.segments, key.layer);
        indexed_layer = key.layer;
      }
      const Point point{key.x, key.y};
      index.Query(point, found);
      for (const std::uint32_t s : found) {
        const CopperSegment& segment = net.segments[s];
        if (PointOnSegment(point, segment.start, segment.end)) net.sets.Join(node, segment.start_node);
      }
    }
  }
}

void ReadComponentNumbers(Board& board, NetMap& nets, const std::vector<NodeOf>& track_nodes,
                          const std::vector<NodeOf>& via_nodes) {
  for (const NodeOf& track : track_nodes) board.track_components[track.index] = track.net->sets.Find(track.node);
  for (const NodeOf& via : via_nodes) board.via_components[via.index] = via.net->sets.Find(via.node);
  for (auto& [number, net] : nets) {
    for (const CopperPad& copper_pad : net.pads) {
      board.pad_components[{copper_pad.footprint, copper_pad.pad}] = net.sets.Find(copper_pad.node);
    }
  }
}

// A star from the net's lowest-numbered pad component to every other
// component that holds a pad; loose copper gets no airwire. `quiet` is
// sorted.
std::vector<Airwire> AirwiresOf(const std::vector<std::string>& quiet, std::int32_t number, NetConnectivity& net) {
  std::vector<Airwire> airwires;
  if (net.pads.size() < 2 || std::binary_search(quiet.begin(), quiet.end(), *net.name)) return airwires;
  std::map<std::uint64_t, Point> first_pad_of_root;
  for (const CopperPad& copper_pad : net.pads) {
    first_pad_of_root.try_emplace(net.sets.Find(copper_pad.node), copper_pad.centre);
  }
  if (first_pad_of_root.size() < 2) return airwires;
  const Point from = first_pad_of_root.begin()->second;
  for (auto root = std::next(first_pad_of_root.begin()); root != first_pad_of_root.end(); ++root) {
    airwires.push_back(Airwire{from, root->second, number, *net.name});
  }
  return airwires;
}

// One net's inputs on the board being rebuilt, with the records' places.
struct NetInputs {
  Board::DerivedMemo::Copper copper;
  std::vector<std::size_t> tracks;  // board indices of the tracks in `copper`
  std::vector<std::size_t> vias;
  std::shared_ptr<const Board::DerivedMemo::Results> remembered;  // null when joined anew
};

using NetInputMap = std::map<std::int32_t, NetInputs>;

// Every net a rebuild numbers: those of pads and those of copper.
NetInputMap GatherNetInputs(const Board& board, const CopperLayers& copper) {
  NetInputMap inputs;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net > 0) inputs.try_emplace(pad.net);
    }
  }
  // A net's copper lies together in the lists: the last net is kept at hand.
  std::int32_t last_number = 0;
  NetInputs* last = nullptr;
  const auto net = [&](std::int32_t number) -> NetInputs& {
    if (last == nullptr || last_number != number) {
      last = &inputs[number];
      last_number = number;
    }
    return *last;
  };
  const std::string* last_name = nullptr;
  std::optional<std::uint32_t> last_layer;
  const auto layer = [&](const std::string& name) {
    if (last_name == nullptr || *last_name != name) {
      last_name = &name;
      last_layer = copper.Find(name);
    }
    return last_layer;
  };
  for (std::size_t t = 0; t < board.tracks.size(); ++t) {
    const Track& track = board.tracks[t];
    if (track.net <= 0) continue;
    const std::optional<std::uint32_t> on = layer(track.layer);
    if (!on) continue;
    NetInputs& in = net(track.net);
    in.copper.tracks.push_back({*on, track.start, track.end});
    in.tracks.push_back(t);
  }
  for (const TrackArc& arc : board.track_arcs) {
    if (arc.net <= 0) continue;
    const std::optional<std::uint32_t> on = layer(arc.layer);
    if (on) net(arc.net).copper.arcs.push_back({*on, arc.start, arc.end});
  }
  for (std::size_t v = 0; v < board.vias.size(); ++v) {
    const Via& via = board.vias[v];
    if (via.net <= 0) continue;
    NetInputs& in = net(via.net);
    in.copper.vias.push_back(via.position);
    in.vias.push_back(v);
  }
  return inputs;
}

// Whether a net is joined anew. Asked once per pad and per piece of copper,
// so the answers stand in a list by net number when the numbers are few
// enough, as on every board read from a file.
class WantedNets {
 public:
  explicit WantedNets(const NetInputMap& inputs) : inputs_(inputs) {
    constexpr std::int32_t kListedNumbers = 1 << 20;
    if (inputs.empty() || inputs.rbegin()->first >= kListedNumbers) return;
    listed_ = true;
    joined_.assign(static_cast<std::size_t>(inputs.rbegin()->first) + 1, 0);
    for (const auto& [number, in] : inputs) joined_[static_cast<std::size_t>(number)] = in.remembered == nullptr ? 1 : 0;
  }

  // `number` is above 0.
  bool operator()(std::int32_t number) const {
    const auto at = static_cast<std::size_t>(number);
    if (listed_) return at < joined_.size() && joined_[at] != 0;
    const auto found = inputs_.find(number);
    return found != inputs_.end() && found->second.remembered == nullptr;
  }

 private:
  const NetInputMap& inputs_;
  bool listed_ = false;
  std::vector<char> joined_;  // by net number, when listed_
};

}  // namespace

std::int64_t ContainmentReach(const Pad& pad) {
  Int128 reach = PadCopperReach(pad);
  reach = std::max({reach, Abs(pad.size.x), Abs(pad.size.y)});
  if (reach >= (Int128{1} << 60)) return 0;
  return static_cast<std::int64_t>(reach + (reach >> 40) + 16);
}

void Board::RebuildOutlinesOnly() { RebuildOutlinesOnly({}); }

void Board::RebuildOutlinesOnly(std::span<const PadOutline* const> known) {
  RebuildOutlinesOnly(known, Bounds{});
  bounds = BoardBounds(*this);
}

void Board::RebuildOutlinesOnly(std::span<const PadOutline* const> known, const Bounds& box) {
  BuildPadOutlines(*this, known);
  airwires.clear();
  pad_components.clear();
  track_components.assign(tracks.size(), kNoComponent);
  via_components.assign(vias.size(), kNoComponent);
  bounds = box;
}

void Board::RefreshOutlinesOnly() {
  RefreshPadOutlines(*this);
  airwires.clear();
  pad_components.clear();
  track_components.assign(tracks.size(), kNoComponent);
  via_components.assign(vias.size(), kNoComponent);
  bounds = BoardBounds(*this);
}

void Board::RebuildDerivedData() {
  // The connectivity starts empty and is joined below.
  RefreshOutlinesOnly();

  const CopperLayers copper(layers);
  NetInputMap inputs = GatherNetInputs(*this, copper);
  if (derived_memo == nullptr || !derived_memo->inputs.Same(*this)) {
    derived_memo = std::make_shared<DerivedMemo>(DerivedMemo::Inputs{layers, footprints, zones, nets_without_airwires});
  }
  DerivedMemo& memo = *derived_memo;
  {
    const std::lock_guard<std::mutex> lock(memo.mutex);
    for (auto& [number, in] : inputs) in.remembered = memo.Find(number, in.copper);
  }

  NetMap nets;
  std::vector<NodeOf> track_nodes;
  std::vector<NodeOf> via_nodes;
  const WantedNets wanted(inputs);
  AddPads(*this, copper, nets, wanted);
  JoinTouchingPads(*this, nets);
  AddTracksArcsAndVias(*this, copper, nets, track_nodes, via_nodes, wanted);
  JoinEndsOnPads(*this, nets);
  JoinZoneFills(*this, copper, nets);
  JoinNodesOnTracks(nets);
  ReadComponentNumbers(*this, nets, track_nodes, via_nodes);

  std::vector<std::string> quiet = nets_without_airwires;
  std::sort(quiet.begin(), quiet.end());
  std::vector<std::pair<std::int32_t, std::shared_ptr<const DerivedMemo::Results>>> derived;
  for (auto& [number, in] : inputs) {
    std::shared_ptr<const DerivedMemo::Results> results = std::move(in.remembered);
    if (results != nullptr) {
      for (std::size_t k = 0; k < in.tracks.size(); ++k) track_components[in.tracks[k]] = results->track_components[k];
      for (std::size_t k = 0; k < in.vias.size(); ++k) via_components[in.vias[k]] = results->via_components[k];
      for (const auto& [pad, component] : results->pad_components) pad_components[pad] = component;
    } else {
      auto fresh = std::make_shared<DerivedMemo::Results>();
      NetConnectivity& net = nets.at(number);
      fresh->copper = std::move(in.copper);
      for (const std::size_t t : in.tracks) fresh->track_components.push_back(track_components[t]);
      for (const std::size_t v : in.vias) fresh->via_components.push_back(via_components[v]);
      for (const CopperPad& copper_pad : net.pads) {
        fresh->pad_components.emplace_back(std::make_pair(copper_pad.footprint, copper_pad.pad),
                                           pad_components.at({copper_pad.footprint, copper_pad.pad}));
      }
      fresh->airwires = AirwiresOf(quiet, number, net);
      results = std::move(fresh);
      derived.emplace_back(number, results);
    }
    airwires.insert(airwires.end(), results->airwires.begin(), results->airwires.end());
  }
  if (derived.empty()) return;
  const std::lock_guard<std::mutex> lock(memo.mutex);
  for (auto& [number, results] : derived) memo.Add(number, std::move(results));
}

}  // namespace router
