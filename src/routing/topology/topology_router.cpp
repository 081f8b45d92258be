// The visibility-graph topology router. Nodes are the two pad centres and
// the corners of every obstacle's box pushed out by the trace expansion, on
// every layer where the point is legal; planar links are straight or bent
// once at a right angle, vias join nodes that share a position. A* over
// Manhattan length plus a fixed via cost finds the cheapest path, which
// becomes axis-parallel segments and through vias.

#include "routing/topology/topology_router.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/pad_escape.h"
#include "routing/legality/routing_geometry.h"
#include "routing/legality/via_in_pad.h"
#include "routing/model/capability_evaluation.h"
#include "routing/trace/trace_identifiers.h"
#include "routing/validate/routing_validator.h"

namespace router::routing {

// The names go into trace events as text, for example as from_anchor and to_anchor. With no
// default case a compiler can warn when a new enumerator is left out, and a value outside the
// enumeration falls through to "unknown".
std::string_view TopologyAnchorKindName(TopologyAnchorKind kind) {
  switch (kind) {
    case TopologyAnchorKind::StartTerminal:
      return "start_terminal";
    case TopologyAnchorKind::GoalTerminal:
      return "goal_terminal";
    case TopologyAnchorKind::ObstacleCorner:
      return "obstacle_corner";
  }
  return "unknown";
}

// ExpandPlanar writes these names to the "transition" trace field. ExpandVias writes the literal
// "via" there itself, so the two spellings must stay the same.
std::string_view TopologyTransitionName(TopologyTransition transition) {
  switch (transition) {
    case TopologyTransition::Straight:
      return "straight";
    case TopologyTransition::HorizontalThenVertical:
      return "horizontal_then_vertical";
    case TopologyTransition::VerticalThenHorizontal:
      return "vertical_then_horizontal";
    case TopologyTransition::Via:
      return "via";
  }
  return "unknown";
}

// Both halves matter: a refusal in SetUp records issues without touching the status, and a failed
// search or validation sets the status as well. The batch router uses this test to decide whether
// a net's copper may be laid.
bool TopologyRouteResult::Complete() const { return status == RouteRunStatus::Complete && issues.empty(); }

bool TopologyBatchResult::Complete() const { return status == RouteRunStatus::Complete && issues.empty(); }

namespace {

// Serves as both the mark for a node no path has reached yet and the ceiling of saturating sums. A
// cost that saturates therefore never counts as an improvement, because relaxation needs a
// strictly smaller value.
constexpr std::uint64_t kUnreached = std::numeric_limits<std::uint64_t>::max();

// The steady clock is monotonic, so a change of the system time during a run cannot make the
// duration negative.
std::int64_t NanosecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

// Compares before adding, because unsigned addition would wrap around and turn a huge cost into a
// tiny one. With b = 5, any a above kUnreached - 5 gives kUnreached.
std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) { return a > kUnreached - b ? kUnreached : a + b; }

std::uint64_t Distance(std::int64_t a, std::int64_t b) {
  // Widening comes first because the difference of two 64-bit coordinates can overflow 64 bits
  // signed. From -2^63 to 2^63 - 1 the magnitude is 2^64 - 1, which still fits the unsigned
  // result.
  const Int128 d = Int128{a} - b;
  const Int128 magnitude = d < 0 ? -d : d;
  return magnitude > Int128{kUnreached} ? kUnreached : static_cast<std::uint64_t>(magnitude);
}

std::uint64_t Manhattan(Point a, Point b) { return SaturatingSum(Distance(a.x, b.x), Distance(a.y, b.y)); }

// One of the net's two pads. The pointers refer into the board's footprints, so they hold only
// while that board is alive and its footprint and pad vectors are not changed.
struct Terminal {
  Point position;
  const Pad* pad = nullptr;
  const Footprint* footprint = nullptr;
};

struct PointLayer {
  Point position;
  RoutingLayer layer = 0;
};

// Orders by x, then y, then layer, so the nodes of one point on different layers stand next to
// each other. BuildNodes sorts by this order and NodeAt searches by it; if the two differed,
// lookups would miss existing nodes.
bool PointLayerLess(const PointLayer& a, const PointLayer& b) {
  if (a.position.x != b.position.x) return a.position.x < b.position.x;
  if (a.position.y != b.position.y) return a.position.y < b.position.y;
  return a.layer < b.layer;
}

struct PointLayerOrder {
  bool operator()(const PointLayer& a, const PointLayer& b) const { return PointLayerLess(a, b); }
};

// Compares kinds by their numeric value, so the order of the enumerators decides which anchor wins
// a shared point. Ties go to the lower obstacle index, then the lower corner index, which makes
// the result independent of the order in which anchors are offered.
bool AnchorBefore(const TopologyAnchor& a, const TopologyAnchor& b) {
  const auto key = [](const TopologyAnchor& anchor) {
    return std::tuple{static_cast<std::int32_t>(anchor.kind), anchor.source_index, anchor.corner_index, anchor.layer};
  };
  return key(a) < key(b);
}

// A node is identified by its index in nodes_. cost_, link_, by_layer_ and the heap entries hold
// that index, so the vector must not be reordered or resized once BuildNodes has returned it.
struct VisibilityNode {
  Point position;
  RoutingLayer layer = 0;
  TopologyAnchor anchor;
};

// The best link found so far into a node. Its points are the from-node's
// position, the bend of a one-bend link, and the node's own position (one
// shared position for a via).
struct VisibilityLink {
  std::size_t from = 0;
  TopologyTransition transition = TopologyTransition::Straight;
  Point bend;  // one-bend links only
  // Manhattan length of a planar link, or the via cost for a via, so it is what the link adds to
  // the path cost and not always a distance.
  std::uint64_t length = 0;
};

// A snapshot taken when the node was queued. The heap cannot update entries in place, so a better
// path pushes a second entry and the older one is recognised later by its outdated cost.
struct SearchEntry {
  std::size_t node = 0;
  std::uint64_t cost = 0;
  // The whole expected path cost, meaning cost so far plus the remainder from Estimate, and not
  // the remainder alone. A node at cost 300 with 400 left to go is queued with 700.
  std::uint64_t estimate = 0;
  std::uint64_t sequence = 0;
};

// Min-heap on (estimate, cost, sequence): the sequence makes every entry
// distinct, so ties never depend on the heap's inner order.
struct SearchEntryGreater {
  bool operator()(const SearchEntry& a, const SearchEntry& b) const {
    // The standard priority queue puts the greatest element on top, so "greater" here brings the
    // smallest estimate out first. With equal estimates the entry with the smaller cost so far
    // goes first, then the one queued earlier.
    if (a.estimate != b.estimate) return a.estimate > b.estimate;
    if (a.cost != b.cost) return a.cost > b.cost;
    return a.sequence > b.sequence;
  }
};

using OpenList = std::priority_queue<SearchEntry, std::vector<SearchEntry>, SearchEntryGreater>;

// Widths of the net being routed; the clearance is always the default one.
struct NetWidths {
  std::int64_t trace_width = 0;
  std::int64_t via_diameter = 0;
  std::int64_t via_drill = 0;
  // Distance kept between a trace's centre line and foreign copper: half the width plus the
  // clearance. Width 250000 and clearance 200000 give 325000. Growing obstacles by this much lets
  // the search treat a trace as a line without width.
  std::int64_t trace_expansion = 0;
  // Goes into the GraphBuilt event. The via checks work from the diameter and the clearance
  // instead.
  std::int64_t via_expansion = 0;
};

// Net numbers below 1 get an empty rule rather than a lookup. Each value is resolved on its own,
// so a rule that sets just the width still takes its via diameter and drill from the
// configuration.
NetWidths WidthsFor(const RoutingConfig& config, std::int32_t net) {
  const NetRule rule = net >= 1 ? config.RuleFor(net) : NetRule{};
  NetWidths widths;
  widths.trace_width = rule.width > 0 ? rule.width : config.trace_width;
  widths.via_diameter = rule.via_diameter > 0 ? rule.via_diameter : config.via_diameter;
  widths.via_drill = rule.via_drill > 0 ? rule.via_drill : config.via_drill;
  widths.trace_expansion = widths.trace_width / 2 + config.clearance;
  widths.via_expansion = widths.via_diameter / 2 + config.clearance;
  return widths;
}

// Ties a terminal to one layer: the lowest-numbered enabled layer its pad is on. A pad on several
// layers is still entered or left on that one, and nullopt means that no enabled layer carries the
// pad.
std::optional<RoutingLayer> FirstAllowedLayer(const Terminal& terminal, const RoutingConfig& config) {
  // The cap of 256 matches the number of layer buckets that Run creates.
  const std::uint64_t count = std::min<std::uint64_t>(config.stackup.Count(), 256);
  for (std::uint64_t i = 0; i < count; ++i) {
    const RoutingLayer layer = MakeRoutingLayer(i);
    if (config.stackup.Enabled(layer) && PadOnLayer(config.stackup, *terminal.pad, *terminal.footprint, layer)) {
      return layer;
    }
  }
  return std::nullopt;
}

// Every legal node, one per position and layer, in PointLayerLess order.
// Where anchors meet on one point and layer the one that orders first keeps
// it, so terminals always keep their nodes.
std::vector<VisibilityNode> BuildNodes(const RoutingGeometry& geometry, Point start, Point goal, std::int32_t net,
                                       std::int64_t expansion) {
  std::map<PointLayer, TopologyAnchor, PointLayerOrder> anchors;
  const auto offer = [&](Point position, RoutingLayer layer, const TopologyAnchor& anchor) {
    // Legality is tested for a trace centred on the point, so a pad centre or corner that is
    // blocked on one layer may still become a node on another.
    if (!IsRoutingPointLegal(geometry, position, layer, net, expansion)) return;
    // try_emplace leaves an existing anchor in place. A later one replaces it only if it orders
    // first, so where two obstacles share a corner point the lower obstacle index stays.
    const auto [at, inserted] = anchors.try_emplace(PointLayer{position, layer}, anchor);
    if (!inserted && AnchorBefore(anchor, at->second)) at->second = anchor;
  };
  const std::uint64_t layers = geometry.stackup.Count();
  for (std::uint64_t i = 0; i < layers; ++i) {
    const RoutingLayer layer = MakeRoutingLayer(i);
    // Terminals are offered on every layer and not just on the one they are bound to, so a via at
    // a pad centre has nodes to connect if the via checks permit it there.
    offer(start, layer, {TopologyAnchorKind::StartTerminal, 0, 0, layer});
    offer(goal, layer, {TopologyAnchorKind::GoalTerminal, 1, 0, layer});
  }
  for (std::size_t j = 0; j < geometry.obstacles.size(); ++j) {
    // An obstacle box from (0, 0) to (1000, 500) with expansion 325 offers corners from (-325,
    // -325) to (1325, 825). A trace bending there runs just clear of the box, which is where
    // shortest detours turn.
    const Bounds box = Grown(geometry.obstacles[j].bounds, expansion);
    const Point corners[4] = {
        {box.min_x, box.min_y}, {box.max_x, box.min_y}, {box.max_x, box.max_y}, {box.min_x, box.max_y}};
    for (std::uint64_t k = 0; k < 4; ++k) {
      // Corners are offered on all layers, whichever layer the obstacle is on. Vias can join only
      // nodes at the same position, so this is what creates places to change layer.
      for (std::uint64_t l = 0; l < layers; ++l) {
        const RoutingLayer layer = MakeRoutingLayer(l);
        offer(corners[k], layer, {TopologyAnchorKind::ObstacleCorner, j, k, layer});
      }
    }
  }
  std::vector<VisibilityNode> nodes;
  nodes.reserve(anchors.size());
  // The map iterates in key order, so the vector comes out sorted as NodeAt requires, and node
  // indices are the same from run to run for the same input.
  for (const auto& [key, anchor] : anchors) nodes.push_back({key.position, key.layer, anchor});
  return nodes;
}

// Binary search, so the nodes must be in PointLayerLess order. nullopt means the point was not
// legal on that layer or was never offered.
std::optional<std::size_t> NodeAt(const std::vector<VisibilityNode>& nodes, Point position, RoutingLayer layer) {
  const PointLayer key{position, layer};
  const auto at =
      std::lower_bound(nodes.begin(), nodes.end(), key, [](const VisibilityNode& node, const PointLayer& k) {
        return PointLayerLess({node.position, node.layer}, k);
      });
  // lower_bound gives the first node not ordered before the key, which may be a different one, so
  // position and layer have to be compared again.
  if (at == nodes.end() || at->position != position || at->layer != layer) return std::nullopt;
  return static_cast<std::size_t>(at - nodes.begin());
}

// One two-terminal search with its trace; `result` collects everything.
class VisibilityRouter {
 public:
  VisibilityRouter(const Board& board, const RoutingScope& scope, const RoutingConfig& config,
                   const RoutingTraceContext& trace, TopologyRouteResult& result)
      : board_(board), scope_(scope), config_(config), trace_(trace), result_(result) {}

  void Run();

 private:
  bool SetUp();
  // Records an issue but leaves the status and the connection counts as they are. Used for input
  // the router does not accept, before any search has begun.
  void Refuse(std::string code, std::string detail = {}) {
    result_.issues.push_back({std::move(code), std::move(detail)});
  }
  // Used once a graph exists: it marks the connection as unrouted in addition to recording the
  // issue.
  void Fail(std::string code) {
    result_.status = RouteRunStatus::Failed;
    result_.unrouted_connections = 1;
    Refuse(std::move(code));
  }
  std::uint64_t Estimate(std::size_t node) const;
  bool Search();
  void ExpandPlanar(std::size_t a, OpenList& open);
  void ExpandVias(std::size_t a, OpenList& open);
  bool ViaSiteUsable(Point p) const;
  std::optional<VisibilityLink> TryPlanar(std::size_t a, std::size_t b, const char*& rejection) const;
  template <typename Body>
  void EmitCandidate(std::size_t from, std::size_t to, Body&& body) const;
  void BuildCopper();

  // References, not copies: the board, scope, configuration, trace context and result must all
  // outlive the router. Its caller creates it as a temporary that lasts for a single Run.
  const Board& board_;
  const RoutingScope& scope_;
  const RoutingConfig& config_;
  const RoutingTraceContext& trace_;
  TopologyRouteResult& result_;

  std::int32_t net_ = 0;
  Terminal terminals_[2];
  RoutingLayer layers_[2] = {0, 0};
  NetWidths widths_;
  RoutingGeometry geometry_;
  std::vector<VisibilityNode> nodes_;
  // Node indices grouped by layer, in ascending order. Planar links stay on one layer, so an
  // expansion needs to look at one group only.
  std::vector<std::vector<std::size_t>> by_layer_;
  std::size_t start_ = 0;
  std::size_t goal_ = 0;
  std::vector<std::uint64_t> cost_;
  // The predecessor of each reached node. The start node keeps an empty entry, since its cost of
  // zero cannot be improved on.
  std::vector<std::optional<VisibilityLink>> link_;
  std::uint64_t sequence_ = 0;
};

// Checks and preparation, with the cheap refusals ahead of building the geometry. On false the
// issues are already in the result and Run stops without a graph; on true the net, terminals,
// layers, geometry and widths are set.
bool VisibilityRouter::SetUp() {
  const RoutingCapabilityReport capabilities = EvaluateRoutingCapabilities(board_, config_);
  if (!capabilities.Allowed()) {
    result_.issues = capabilities.issues;
    EmitCapabilityBlocked(trace_, capabilities.issues);
    return false;
  }
  if (!scope_.Valid() || scope_.net_ids.size() != 1) {
    Refuse("TOPOLOGY_SINGLE_NET_SCOPE_REQUIRED");
    return false;
  }
  net_ = scope_.net_ids.front();

  std::vector<Terminal> found;
  for (const Footprint& footprint : board_.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net == net_) found.push_back({board_.PadBoardPosition(footprint, pad), &pad, &footprint});
    }
  }
  // The detail carries the number of pads found, such as "3" for a three-pad net. With exactly
  // two, board order decides which is the start and which the goal.
  if (found.size() != 2) {
    Refuse("TOPOLOGY_TWO_TERMINALS_REQUIRED", std::to_string(found.size()));
    return false;
  }
  terminals_[0] = found[0];
  terminals_[1] = found[1];

  const std::optional<RoutingLayer> start_layer = FirstAllowedLayer(terminals_[0], config_);
  const std::optional<RoutingLayer> goal_layer = FirstAllowedLayer(terminals_[1], config_);
  if (!start_layer || !goal_layer) {
    Refuse("TOPOLOGY_TERMINAL_LAYER_UNAVAILABLE");
    return false;
  }
  layers_[0] = *start_layer;
  layers_[1] = *goal_layer;

  geometry_ = BuildRoutingGeometry(board_, config_);
  if (!geometry_.Valid()) {
    result_.issues = geometry_.errors;
    return false;
  }
  widths_ = WidthsFor(config_, net_);
  return true;
}

// Lower bound on the remaining cost: no axis-parallel path is shorter than the Manhattan distance,
// and a different layer needs at least one via. At distance 700 with via cost 1000 this gives 700
// on the goal's layer and 1700 elsewhere. If it could exceed the true cost, Search might return a
// path that is not the cheapest.
std::uint64_t VisibilityRouter::Estimate(std::size_t node) const {
  const VisibilityNode& n = nodes_[node];
  const std::uint64_t planar = Manhattan(n.position, nodes_[goal_].position);
  return n.layer == nodes_[goal_].layer ? planar : SaturatingSum(planar, config_.via_cost);
}

template <typename Body>
void VisibilityRouter::EmitCandidate(std::size_t from, std::size_t to, Body&& body) const {
  // The shared fields are filled in first and body runs last, so the caller's decision, reason and
  // costs are added to a complete envelope.
  trace_.Emit(TraceEvent::VisibilityCandidate, [&](RoutingTraceEnvelope& envelope) {
    const VisibilityNode& a = nodes_[from];
    const VisibilityNode& b = nodes_[to];
    envelope.objects.push_back({"search_state", TraceSearchStateId(a.position, a.layer, from)});
    envelope.objects.push_back({"search_state", TraceSearchStateId(b.position, b.layer, to)});
    envelope.objects.push_back({"layer", TraceLayerId(config_.stackup, b.layer)});
    envelope.fields.push_back(TraceText("from_anchor", std::string(TopologyAnchorKindName(a.anchor.kind))));
    envelope.fields.push_back(TraceText("to_anchor", std::string(TopologyAnchorKindName(b.anchor.kind))));
    envelope.fields.push_back(TraceCount("to_obstacle_ordinal", b.anchor.source_index));
    if (trace_.Enabled(TraceLevel::FullGeometry)) {
      // The traced shape is the direct line between the two nodes; a bend is not part of it.
      envelope.geometry = TracePathShape{{a.position, b.position}, b.layer};
    }
    body(envelope);
  });
}

// Both nodes must be on the same layer, since only the layer of a is used. On failure rejection
// points to a string literal, so it stays valid afterwards; on success it is left unchanged.
std::optional<VisibilityLink> VisibilityRouter::TryPlanar(std::size_t a, std::size_t b, const char*& rejection) const {
  const Point p = nodes_[a].position;
  const Point q = nodes_[b].position;
  const RoutingLayer layer = nodes_[a].layer;
  const auto legal = [&](Point from, Point to) {
    return IsRoutingSegmentLegal(geometry_, from, to, layer, net_, widths_.trace_expansion, config_.angle_policy);
  };
  // Valid for all three link shapes, because one right-angle bend does not lengthen a Manhattan
  // path. From (0, 0) to (300, 400) both bends, (300, 0) and (0, 400), give 700.
  const std::uint64_t length = Manhattan(p, q);
  if (p == q) {
    rejection = "TOPOLOGY_LINK_SAME_POINT";
    return std::nullopt;
  }
  if (p.x == q.x || p.y == q.y) {
    if (legal(p, q)) return VisibilityLink{a, TopologyTransition::Straight, {}, length};
    rejection = "TOPOLOGY_LINK_STRAIGHT_BLOCKED";
    return std::nullopt;
  }
  const Point horizontal_bend{q.x, p.y};
  // Both legs have to be legal. As the two bends cost the same, the horizontal-first one simply
  // wins when both are free, which keeps the choice repeatable.
  if (legal(p, horizontal_bend) && legal(horizontal_bend, q)) {
    return VisibilityLink{a, TopologyTransition::HorizontalThenVertical, horizontal_bend, length};
  }
  const Point vertical_bend{p.x, q.y};
  if (legal(p, vertical_bend) && legal(vertical_bend, q)) {
    return VisibilityLink{a, TopologyTransition::VerticalThenHorizontal, vertical_bend, length};
  }
  rejection = "TOPOLOGY_LINK_BOTH_BENDS_BLOCKED";
  return std::nullopt;
}

// Links are not stored in advance: each expansion tests the node against every other node on its
// layer. The work grows with the node count times the expansions, and links_evaluated counts it,
// including blocked and dominated links.
void VisibilityRouter::ExpandPlanar(std::size_t a, OpenList& open) {
  for (const std::size_t b : by_layer_[nodes_[a].layer]) {
    if (b == a) continue;
    ++result_.links_evaluated;
    const char* rejection = "";
    std::optional<VisibilityLink> link = TryPlanar(a, b, rejection);
    if (!link) {
      EmitCandidate(a, b, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Rejected;
        envelope.reason_code = rejection;
      });
      continue;
    }
    const std::uint64_t tentative = SaturatingSum(cost_[a], link->length);
    // Equality counts as dominated, so of two equally cheap ways in the first one found stays, and
    // no duplicate entry with the same cost is queued.
    if (cost_[b] <= tentative) {
      EmitCandidate(a, b, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Dominated;
        envelope.cost.g_cost_nm = static_cast<std::int64_t>(tentative);
        // For a dominated link this field holds the cost the node already has, so the event shows
        // both values that were compared.
        envelope.cost.f_cost_nm = static_cast<std::int64_t>(cost_[b]);
      });
      continue;
    }
    // Read before the push below, so the event reports the queue size without the new entry.
    const std::uint64_t queued = open.size();
    const std::uint64_t estimate = Estimate(b);
    EmitCandidate(a, b, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Accepted;
      envelope.fields.push_back(TraceText("transition", std::string(TopologyTransitionName(link->transition))));
      envelope.cost.g_cost_nm = static_cast<std::int64_t>(tentative);
      envelope.cost.h_cost_nm = static_cast<std::int64_t>(estimate);
      envelope.cost.queue_size_before = queued;
    });
    // Cost, link and heap entry must change together: Search discards entries whose cost differs
    // from cost_, and BuildCopper follows link_ back to the start.
    cost_[b] = tentative;
    link_[b] = std::move(link);
    open.push({b, tentative, SaturatingSum(tentative, estimate), ++sequence_});
  }
}

// Depends on the position alone, not on a layer, because the vias placed here run through the
// whole board. That is also why tracks are checked whatever layer they are on.
bool VisibilityRouter::ViaSiteUsable(Point p) const {
  if (!CheckViaOnPads(board_, config_, p, widths_.via_diameter, widths_.via_drill, net_).ok) return false;
  for (const Track& track : board_.tracks) {
    // This loop concerns existing tracks of the net itself: one that the via touches must meet it
    // in the way ViaSegmentContactIsCentred accepts, or the site is refused.
    if (track.net != net_) continue;
    if (!ViaSegmentContactIsCentred(p, widths_.via_diameter / 2, track.start, track.end, track.width / 2)) {
      return false;
    }
  }
  return ViaLandingIsLegal(geometry_, config_.stackup, p, net_, widths_.via_diameter, config_.clearance);
}

void VisibilityRouter::ExpandVias(std::size_t a, OpenList& open) {
  const Point p = nodes_[a].position;
  // One check covers all target layers, so it is made before the loop.
  if (!ViaSiteUsable(p)) return;
  const std::uint64_t layers = std::min<std::uint64_t>(config_.stackup.Count(), 256);
  for (std::uint64_t i = 0; i < layers; ++i) {
    const RoutingLayer layer = MakeRoutingLayer(i);
    // A through via reaches any enabled layer directly, so going from the first to the fourth
    // layer costs one via and not three.
    if (layer == nodes_[a].layer || !config_.stackup.Enabled(layer)) continue;
    const std::optional<std::size_t> target = NodeAt(nodes_, p, layer);
    if (!target) continue;
    const std::uint64_t tentative = SaturatingSum(cost_[a], config_.via_cost);
    // Unlike planar links, a via that brings no improvement leaves no trace event.
    if (tentative >= cost_[*target]) continue;
    EmitCandidate(a, *target, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Accepted;
      envelope.fields.push_back(TraceText("transition", "via"));
      envelope.cost.g_cost_nm = static_cast<std::int64_t>(tentative);
      envelope.cost.via_cost_nm = static_cast<std::int64_t>(config_.via_cost);
    });
    cost_[*target] = tentative;
    link_[*target] = VisibilityLink{a, TopologyTransition::Via, {}, config_.via_cost};
    open.push({*target, tentative, SaturatingSum(tentative, Estimate(*target)), ++sequence_});
  }
}

// Best-first search from start_ to goal_. Returns true once the goal is taken off the heap, with
// link_ holding the path; false means that the heap ran empty or the budget was used up, which Run
// tells apart by the expansion count.
bool VisibilityRouter::Search() {
  cost_.assign(nodes_.size(), kUnreached);
  link_.assign(nodes_.size(), std::nullopt);
  OpenList open;
  cost_[start_] = 0;
  // The start takes sequence 0 and later entries count from 1, so no two entries share a number.
  open.push({start_, 0, Estimate(start_), 0});
  sequence_ = 0;
  // The budget counts expanded nodes, not stale entries. With a maximum of 0 the loop never runs
  // and Run reports the budget as exhausted.
  while (!open.empty() && result_.expansions < config_.maximum_expansions) {
    const SearchEntry entry = open.top();
    open.pop();
    if (entry.cost != cost_[entry.node]) continue;  // stale: a cheaper way in was found since
    ++result_.expansions;
    // The goal is accepted when taken off the heap, not when first reached, because until then an
    // entry with a lower estimate could still lead to a cheaper way in.
    if (entry.node == goal_) return true;
    ExpandPlanar(entry.node, open);
    ExpandVias(entry.node, open);
  }
  return false;
}

// Needs a successful Search. Walks the links back from the goal, reverses them, and then records
// anchors and points before turning each link into copper. If both terminals share one node, the
// path has a single entry and no copper results.
void VisibilityRouter::BuildCopper() {
  std::vector<std::size_t> path{goal_};
  while (path.back() != start_) path.push_back(link_[path.back()]->from);
  std::reverse(path.begin(), path.end());
  result_.net = net_;

  for (std::size_t i = 0; i < path.size(); ++i) {
    const VisibilityNode& node = nodes_[path[i]];
    // Anchors and points grow together, one per path node, while transitions hold one fewer. Bends
    // appear in neither, and a via shows up as the same position twice in a row.
    result_.anchors.push_back(node.anchor);
    result_.points.push_back(node.position);
    trace_.Emit(TraceEvent::AnchorSelected, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Selected;
      envelope.fields.push_back(TraceCount("position", i));
      envelope.fields.push_back(TraceText("kind", std::string(TopologyAnchorKindName(node.anchor.kind))));
      envelope.fields.push_back(TraceCount("source_index", node.anchor.source_index));
      envelope.fields.push_back(TraceCount("corner_index", node.anchor.corner_index));
      envelope.objects.push_back({"search_state", TraceSearchStateId(node.position, node.layer, path[i])});
      envelope.objects.push_back({"layer", TraceLayerId(config_.stackup, node.layer)});
      envelope.cost.g_cost_nm = static_cast<std::int64_t>(cost_[path[i]]);
      envelope.geometry = TracePoint{node.position, node.layer};
    });
  }

  std::vector<RouteSegment>& segments = result_.preview.segments;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const VisibilityNode& node = nodes_[path[i]];
    const VisibilityLink& link = *link_[path[i]];
    result_.transitions.push_back(link.transition);
    if (link.transition == TopologyTransition::Via) {
      // The via spans front to back whichever two layers the path joins, which is why its site was
      // checked for the whole board.
      result_.preview.vias.push_back({node.position, widths_.via_diameter, widths_.via_drill, net_,
                                      config_.stackup.Front(), config_.stackup.Back()});
      continue;
    }
    const Point start = nodes_[link.from].position;
    const bool bent = link.transition != TopologyTransition::Straight;
    const std::array<Point, 3> points = {start, bent ? link.bend : node.position, node.position};
    // A straight link uses the first two points and a bent one all three, giving one or two
    // axis-parallel pieces.
    for (std::size_t k = 1; k < (bent ? 3u : 2u); ++k) {
      const Point from = points[k - 1];
      const Point to = points[k];
      if (from == to) continue;
      if (!segments.empty()) {
        RouteSegment& last = segments.back();
        // Merging needs the same layer and net and a shared end point, so pieces on either side of
        // a layer change stay separate.
        const bool joined = last.layer == node.layer && last.net == net_ && last.end == from;
        const bool vertical = last.start.x == from.x && from.x == to.x;
        const bool horizontal = last.start.y == last.end.y && from.y == to.y;
        if (joined && (vertical || horizontal)) {
          // Extends the previous segment instead of adding one: (0, 0)-(500, 0) followed by (500,
          // 0)-(900, 0) becomes (0, 0)-(900, 0).
          last.end = to;
          continue;
        }
      }
      segments.push_back({from, to, node.layer, widths_.trace_width, net_});
    }
  }
}

// The order is fixed: the nodes need the geometry and widths from SetUp, the search needs the
// layer groups and both end nodes, and the copper needs the finished links. Success is reported
// only after the validator has accepted the copper.
void VisibilityRouter::Run() {
  if (!SetUp()) return;

  nodes_ = BuildNodes(geometry_, terminals_[0].position, terminals_[1].position, net_, widths_.trace_expansion);
  result_.graph_nodes = nodes_.size();
  trace_.Emit(TraceEvent::GraphBuilt, [&](RoutingTraceEnvelope& envelope) {
    const std::uint64_t layers = config_.stackup.Count();
    envelope.fields.push_back(TraceText("graph", "visibility"));
    envelope.fields.push_back(TraceCount("nodes", nodes_.size()));
    envelope.fields.push_back(TraceCount("obstacles", geometry_.obstacles.size()));
    envelope.fields.push_back(TraceCount("copper_layers", layers));
    envelope.fields.push_back(TraceNanometres("trace_expansion_nm", widths_.trace_expansion));
    envelope.fields.push_back(TraceNanometres("via_expansion_nm", widths_.via_expansion));
    // An average rounded down, so 10 nodes on 4 layers show as 2. The test for zero layers avoids
    // a division by zero.
    envelope.fields.push_back(TraceCount("nodes_per_layer", layers == 0 ? nodes_.size() : nodes_.size() / layers));
  });
  by_layer_.assign(256, {});
  for (std::size_t i = 0; i < nodes_.size(); ++i) by_layer_[nodes_[i].layer].push_back(i);

  const std::optional<std::size_t> start = NodeAt(nodes_, terminals_[0].position, layers_[0]);
  const std::optional<std::size_t> goal = NodeAt(nodes_, terminals_[1].position, layers_[1]);
  // A terminal has no node on its layer when a trace of this width cannot legally stand at the pad
  // centre, so there is no point in searching.
  if (!start || !goal) {
    Fail("TOPOLOGY_TERMINAL_ACCESS_BLOCKED");
    return;
  }
  start_ = *start;
  goal_ = *goal;

  if (!Search()) {
    Fail(result_.expansions >= config_.maximum_expansions ? "TOPOLOGY_EXPANSION_BUDGET_EXHAUSTED"
                                                          : "TOPOLOGY_NO_REALISABLE_PATH");
    return;
  }
  BuildCopper();

  const RouteValidationReport report = ValidateRoutePreview(board_, scope_, config_, result_.preview);
  // The rejected preview, anchors and points stay in the result, so callers must look at
  // Complete() before using them. The batch router does so and drops them.
  if (!report.Valid()) {
    result_.status = RouteRunStatus::Failed;
    result_.unrouted_connections = 1;
    result_.issues = report.findings;
    return;
  }
  result_.status = RouteRunStatus::Complete;
  result_.routed_connections = 1;
  result_.vias = result_.preview.vias.size();
  result_.length_nm = 0;
  for (const RouteSegment& segment : result_.preview.segments) {
    // Summed from the finished segments and not taken from the search cost, because that cost also
    // contains the via costs.
    result_.length_nm += RouteSegmentOctilinearLengthNm(segment.start, segment.end);
  }
}

void EmitIntentResult(const RoutingTraceContext& trace, const RoutingConfig& config,
                      const TopologyRouteResult& result) {
  trace.Emit(TraceEvent::IntentResult, [&](RoutingTraceEnvelope& envelope) {
    // Anything other than Complete is traced as refused, whether the input was not accepted, the
    // search failed or validation rejected the copper.
    envelope.decision = result.status == RouteRunStatus::Complete ? TraceDecision::Accepted : TraceDecision::Refused;
    envelope.reason_code = result.issues.empty() ? std::string() : result.issues.front().code;
    envelope.fields.push_back(TraceText("engine", "visibility_two_terminal"));
    envelope.fields.push_back(TraceText("status", std::string(RouteRunStatusName(result.status))));
    envelope.fields.push_back(TraceCount("anchors", result.anchors.size()));
    envelope.fields.push_back(TraceCount("transitions", result.transitions.size()));
    envelope.fields.push_back(TraceCount("segments", result.preview.segments.size()));
    envelope.fields.push_back(TraceCount("vias", result.preview.vias.size()));
    envelope.fields.push_back(TraceCount("graph_nodes", result.graph_nodes));
    envelope.fields.push_back(TraceCount("links_evaluated", result.links_evaluated));
    envelope.fields.push_back(TraceNanometres("length_nm", result.length_nm));
    for (const RoutingIssue& issue : result.issues) envelope.fields.push_back(TraceText("issue", issue.code));
    envelope.cost.budget_used = result.expansions;
    envelope.cost.budget_limit = config.maximum_expansions;
  });
}

// "net N", and ": " with the net's own detail when it has one.
std::string NetDetail(std::int32_t net, const std::string& detail) {
  std::string text = "net " + std::to_string(net);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

// Called through the finish lambda of the batch router, on early refusals too, so each RunStarted
// event is matched by one of these.
void EmitRunTerminal(const RoutingTraceContext& trace, const TopologyBatchResult& result) {
  trace.Emit(TraceEvent::RunTerminal, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceText("engine", "visibility_batch"));
    envelope.fields.push_back(TraceText("status", std::string(RouteRunStatusName(result.status))));
    envelope.fields.push_back(TraceCount("routed", result.routed_connections));
    envelope.fields.push_back(TraceCount("unrouted", result.unrouted_connections));
    envelope.fields.push_back(TraceCount("segments", result.preview.segments.size()));
    envelope.fields.push_back(TraceCount("vias", result.preview.vias.size()));
    envelope.fields.push_back(TraceNanometres("length_nm", result.length_nm));
    for (const RoutingIssue& issue : result.issues) envelope.fields.push_back(TraceText("issue", issue.code));
  });
}

}  // namespace

TopologyRouteResult RouteTopologyTwoTerminalNet(const Board& board, const RoutingScope& scope,
                                                const RoutingConfig& config, const RoutingTraceContext& trace) {
  const auto start = std::chrono::steady_clock::now();
  TopologyRouteResult result;
  VisibilityRouter(board, scope, config, trace, result).Run();
  // Taken after Run and before the trace event, so the runtime leaves out the work of emitting the
  // result.
  result.runtime_ns = NanosecondsSince(start);
  EmitIntentResult(trace, config, result);
  return result;
}

// Routes the nets one by one in scope order on a growing copy of the board, then validates all the
// copper together. Earlier nets get first choice of space, and a net that fails is neither retried
// nor given room by removing others.
TopologyBatchResult RouteTopologySelectedNets(const Board& board, const RoutingScope& scope,
                                              const RoutingConfig& config, const RoutingTraceContext& trace) {
  const auto start = std::chrono::steady_clock::now();
  TopologyBatchResult result;
  trace.Emit(TraceEvent::RunStarted, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceText("engine", "visibility_batch"));
    envelope.fields.push_back(TraceCount("nets_selected", scope.net_ids.size()));
    envelope.fields.push_back(TraceNanometres("trace_width_nm", config.trace_width));
    envelope.fields.push_back(TraceNanometres("clearance_nm", config.clearance));
    envelope.fields.push_back(TraceCount("copper_layers", config.stackup.Count()));
    envelope.cost.budget_limit = config.maximum_expansions;
  });
  const auto finish = [&]() {
    result.runtime_ns = NanosecondsSince(start);
    EmitRunTerminal(trace, result);
    // The explicit move is needed because result is captured by reference and would otherwise be
    // copied. It leaves result emptied, so finish must be the last thing a path through the
    // function does.
    return std::move(result);
  };

  const RoutingCapabilityReport capabilities = EvaluateRoutingCapabilities(board, config);
  if (!capabilities.Allowed()) {
    result.issues = capabilities.issues;
    EmitCapabilityBlocked(trace, capabilities.issues);
    return finish();
  }
  if (!scope.Valid()) {
    result.issues.push_back({"ROUTING_SCOPE_UNRESOLVED", ""});
    return finish();
  }

  // Each routed net's copper goes onto the working board at once, so the
  // nets after it route around it.
  Board working = board;
  RoutingScope routed;
  for (const std::int32_t net : scope.net_ids) {
    RoutingScope single;
    single.net_ids = {net};
    // The expansion limit applies to each net separately: three nets with a limit of 1000 may use
    // up to 3000 in total, and result.expansions holds the sum.
    TopologyRouteResult one = RouteTopologyTwoTerminalNet(working, single, config, trace.ForNet(net));
    result.graph_nodes += one.graph_nodes;
    result.links_evaluated += one.links_evaluated;
    result.expansions += one.expansions;
    // A failed net adds its issues, prefixed with its number, but no copper, so it does not block
    // the nets after it.
    if (!one.Complete()) {
      ++result.unrouted_connections;
      for (const RoutingIssue& issue : one.issues) {
        result.issues.push_back({issue.code, NetDetail(net, issue.detail)});
      }
      continue;
    }
    ++result.routed_connections;
    result.length_nm += one.length_nm;
    result.vias += one.vias;
    result.intents.push_back({one.net, std::move(one.anchors), std::move(one.transitions)});
    // The points of all nets lie in one flat list. Each net contributes as many as its intent has
    // anchors, which is how the list can be divided again.
    result.points.insert(result.points.end(), one.points.begin(), one.points.end());
    result.preview.segments.insert(result.preview.segments.end(), one.preview.segments.begin(),
                                   one.preview.segments.end());
    result.preview.vias.insert(result.preview.vias.end(), one.preview.vias.begin(), one.preview.vias.end());
    LayPreview(working, one.preview, config.stackup);
    // Only nets whose copper was laid are collected, so the final validation does not expect
    // connections for those that failed.
    routed.net_ids.push_back(net);
  }

  if (routed.Valid()) {
    // Checks against the original board, since the working copy already contains this copper. The
    // joint check covers the nets' combined copper, while the earlier ones saw one net's preview
    // at a time.
    const RouteValidationReport report = ValidateRoutePreview(board, routed, config, result.preview);
    if (!report.Valid()) {
      // A failure here overrides the per-net successes: the counts and the preview stay as they
      // are, but the whole batch is marked as failed.
      result.status = RouteRunStatus::Failed;
      result.issues.insert(result.issues.end(), report.findings.begin(), report.findings.end());
      return finish();
    }
  }
  // With three nets, none failing gives Complete, one or two failing gives Partial, and all three
  // failing gives Failed.
  if (result.unrouted_connections == 0) {
    result.status = RouteRunStatus::Complete;
  } else if (result.routed_connections == 0) {
    result.status = RouteRunStatus::Failed;
  } else {
    result.status = RouteRunStatus::Partial;
  }
  return finish();
}

}  // namespace router::routing
