/*
 * Finds a chain of partition triangles between the pads of each net by a best-first search over
 * states, a state being a triangle together with the edge it was entered through. Run checks the
 * input, classifies the triangles, gathers the pads as terminals, fills lookup tables and then
 * handles the nets one after another. A connection that is made takes room from the edges it
 * crosses and, when crossings are charged, leaves chords that later connections pay to cross, so
 * the order of nets shapes the result. Costs and points are kept at four times their size, so that
 * edge midpoints and pad centres stay whole numbers. The expansion budget is one pool for the
 * whole call.
 */
#include "routing/topology/topological_search.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/saturating.h"
#include "geometry/board_outline.h"
#include "geometry/triangulation.h"
#include "routing/legality/pad_escape.h"
#include "routing/topology/layer_assignment.h"
#include "routing/topology/section_crossings.h"
#include "routing/topology/taut_path.h"
#include "routing/topology/triangle_classification.h"
#include "routing/trace/trace_identifiers.h"

namespace router::routing {
namespace {

// Arcs of the outline are flattened to chords no further than this from them.
constexpr std::int64_t kOutlineChordErrorNm = 10000;

std::string PartitionMalformedSentence(std::uint64_t count) {
  return std::to_string(count) + " triangles name points the partition does not hold";
}

constexpr const char* kExtentTooLargeSentence =
    "the board or its partition reaches beyond 2147483647 nm of the origin, where the search's exact geometry "
    "would overflow";

bool WithinExtent(Point p) {
  return p.x >= -geometry::kMaxPredicateCoordinate && p.x <= geometry::kMaxPredicateCoordinate &&
         p.y >= -geometry::kMaxPredicateCoordinate && p.y <= geometry::kMaxPredicateCoordinate;
}

bool AllWithinExtent(const std::vector<Point>& points) {
  return std::all_of(points.begin(), points.end(), WithinExtent);
}

// Triangles whose corners name no point of the partition, or whose points
// could not be packed into an edge key.
std::uint64_t MalformedTriangles(const geometry::RoutingPartition& partition) {
  // An edge key holds two point indices of 32 bits side by side. With exactly 2^32 points the
  // highest index is 2^32 - 1 and still fits; one point more and the whole partition counts as
  // malformed.
  constexpr std::uint64_t kKeyLimit = std::uint64_t{1} << 32;
  if (partition.vertices.size() > kKeyLimit) return partition.triangles.size();
  std::uint64_t count = 0;
  for (std::uint64_t t = 0; t < partition.triangles.size(); ++t) {
    if (!TriangleNamesPoints(partition, t)) ++count;
  }
  return count;
}

// A keepout that forbids vias alone does not hinder this search, and an outline of fewer than
// three points encloses nothing. The extent check and BuildRegions share this test, so an ignored
// keepout cannot cause a refusal either.
bool KeepoutTakesPart(const Keepout& keepout) { return keepout.outline.size() >= 3 && keepout.no_tracks; }

// Every coordinate the search triples, quadruples or multiplies lies within
// the range the partition itself accepts.
bool BoardWithinExtent(const Board& board, const geometry::RoutingPartition& partition,
                       const geometry::BoardOutline& outline) {
  if (!AllWithinExtent(partition.vertices)) return false;
  // An unusable outline is not read later, so its coordinates must not refuse the call.
  if (outline.Valid() && !AllWithinExtent(outline.points)) return false;
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      for (const Point corner : board.PadBoardCorners(footprint, pad)) {
        if (!WithinExtent(corner)) return false;
      }
    }
  }
  for (const Keepout& keepout : board.keepouts) {
    if (KeepoutTakesPart(keepout) && !AllWithinExtent(keepout.outline)) return false;
  }
  return true;
}

std::string NetName(const Board& board, std::int32_t net) {
  for (const Net& entry : board.nets) {
    if (entry.number == net) return entry.name;
  }
  return {};
}

// The ceiling of the square root: a path cost never undercuts its length.
Int128 CeilingSqrt(Int128 value) {
  // The integer root is rounded down, so 10 gives 3 and is raised to 4, while 9 stays 3. Path
  // lengths round up here and Estimate rounds down; together that keeps the estimate from
  // exceeding the length still to go.
  const Int128 root = IntegerSqrt(value);
  return root * root == value ? root : root + 1;
}

Int128 SquaredDistance(Point a, Point b) {
  // Widened before subtracting: points at four times their size reach about 2^33, a difference
  // about 2^34 and its square about 2^68, which no longer fits 64 bits.
  const Int128 dx = Int128{a.x} - b.x;
  const Int128 dy = Int128{a.y} - b.y;
  return dx * dx + dy * dy;
}

// Edge k of a triangle runs from corner k to corner (k + 1) % 3. State numbers, edge points and
// the table of neighbours rest on this order, so it must stay the same in all of them.
std::array<std::uint64_t, 3> Corners(const geometry::Triangle& t) { return {t.a, t.b, t.c}; }

// Puts the lower index first, so both triangles that share an edge name it alike: (7, 3) and (3,
// 7) both become (3, 7).
geometry::PartitionEdge NormalisedEdge(std::uint64_t p, std::uint64_t q) { return {std::min(p, q), std::max(p, q)}; }

// One entry of the open list. The heap keeps the smallest f on top, the
// lower state number first among equals.
struct OpenEntry {
  // Cost so far plus Estimate, in quarters of a nanometre like the costs it is built from.
  Int128 f = 0;
  std::uint64_t state = 0;
};

// The standard heap functions put the largest element on top, so "comes after" has to mean a
// larger f. The state number settles ties, which makes the order of pops, and with it the path
// chosen, repeatable.
bool ComesAfter(const OpenEntry& p, const OpenEntry& q) { return p.f > q.f || (p.f == q.f && p.state > q.state); }

// The per-call search state: state s is (triangle s / 3, entry edge s % 3).
// Only what a search touched is reset before the next one.
struct SearchWorkspace {
  // Meaningful only where Seen(s) holds. Reset leaves old values in place, so a read without that
  // test would compare against an earlier search.
  std::vector<Int128> cost;
  // The state this one was reached from; kNone for a state entered straight from a start triangle,
  // which has its origin set instead.
  std::vector<std::uint64_t> predecessor;
  // The start triangle a path left from, set just for the first state of a path. An offered state
  // thus has one of predecessor and origin set, and Seen relies on that.
  std::vector<std::uint64_t> origin;
  std::vector<bool> closed;
  // Not cleared by Reset: ConnectBranch marks the goal pad's triangles and unmarks them itself.
  std::vector<bool> target;  // by triangle
  // May name a state more than once, since each cheaper offer adds it again. Reset does not mind
  // the repeats; the walk in ReachesNoGoal enters a state once and uses the list as its queue.
  std::vector<std::uint64_t> touched;
  std::vector<OpenEntry> open;

  explicit SearchWorkspace(std::uint64_t triangles)
      : cost(3 * triangles, 0),
        predecessor(3 * triangles, kNone),
        origin(3 * triangles, kNone),
        closed(3 * triangles, false),
        target(triangles, false) {}

  // Costs one step for each touched entry instead of one for each state of the partition, which
  // matters because it runs for every branch. A change that marks a state without adding it to
  // touched would leak into the next search.
  void Reset() {
    for (const std::uint64_t s : touched) {
      closed[s] = false;
      predecessor[s] = kNone;
      origin[s] = kNone;
    }
    touched.clear();
    open.clear();
  }

  [[nodiscard]] bool Seen(std::uint64_t s) const { return predecessor[s] != kNone || origin[s] != kNone; }

  // An entry already in the heap is not updated when its state gets cheaper; a second one is
  // pushed. The dearer entry surfaces later and is dropped because the state is closed by then.
  void Push(Int128 f, std::uint64_t s) {
    open.push_back({f, s});
    std::push_heap(open.begin(), open.end(), ComesAfter);
  }

  // The heap must not be empty; SearchStates checks that before it calls.
  OpenEntry Pop() {
    std::pop_heap(open.begin(), open.end(), ComesAfter);
    const OpenEntry top = open.back();
    open.pop_back();
    return top;
  }
};

// One call of SearchTopology.
class TopologySearch {
 public:
  // Keeps references to its arguments, so they must outlive the object. The pitch is added with
  // saturation, so huge widths give a huge pitch instead of a wrapped, possibly negative one.
  TopologySearch(const Board& board, const geometry::RoutingPartition& partition, const RoutingScope& scope,
                 const RoutingConfig& config, const std::vector<EdgePenalty>& penalties,
                 const RoutingTraceContext& trace, const std::vector<TopologicalSection>& prior)
      : board_(board),
        partition_(partition),
        scope_(scope),
        config_(config),
        penalties_(penalties),
        trace_(trace),
        prior_(prior),
        budget_(config.maximum_expansions),
        pitch_(SaturatingAdd(config.trace_width, config.clearance)),
        crossing_cost_(config.crossing_cost) {}

  // Good for one call: it moves the result out and leaves the tables filled.
  TopologicalSearchResult Run();

 private:
  struct NetTerminals {
    std::int32_t net = 0;
    std::string name;
    std::vector<std::uint64_t> terminals;  // indices into result_.terminals
  };

  // Nothing can be searched: the issue, its event and the default net results.
  TopologicalSearchResult RefuseWholeCall(const std::string& code, const std::string& sentence,
                                          std::optional<std::uint64_t> unrecovered);
  void FillDefaultNetResults();
  void BuildRegions();
  void GatherTerminals();
  void BuildTables();
  void SearchNet(const NetTerminals& net);
  void ConnectBranch(std::int32_t net, std::uint64_t from, std::uint64_t to, const RoutingTraceContext& branch,
                     TopologicalNetResult& net_result);
  // The goal state, or none when the open list or the budget ran out.
  std::optional<std::uint64_t> SearchStates(std::int32_t net, std::uint64_t from, std::uint64_t to);
  // Whether the search from `from` is sure to find no goal triangle, having
  // closed every state it can reach within the budget; the search's
  // expansions and refusals are then counted as it would count them.
  bool ReachesNoGoal(std::int32_t net, std::uint64_t from);
  // Leaving triangle t through its edge k: the state entered, or none (counted).
  std::optional<std::uint64_t> Step(std::uint64_t t, std::uint64_t k, std::int32_t net);
  // The edge's remaining room in nm, filled on first use.
  std::int64_t& Capacity(std::uint64_t key, std::uint64_t p, std::uint64_t q);
  // The same, for the edge of state s (see Across).
  std::int64_t CapacityOf(std::uint64_t s);
  void BuildAcross();
  Int128 Estimate(std::uint64_t state) const;
  Int128 CrossingCharge(std::uint64_t t, std::uint64_t entry, std::uint64_t exit, std::int32_t net) const;
  void Commit(TopologicalSection section, std::uint64_t expansions_before, const RoutingTraceContext& branch,
              TopologicalNetResult& net_result);
  void EmitAnalysis() const;
  void EmitSummary() const;

  const Board& board_;
  const geometry::RoutingPartition& partition_;
  const RoutingScope& scope_;
  const RoutingConfig& config_;
  const std::vector<EdgePenalty>& penalties_;
  const RoutingTraceContext& trace_;
  const std::vector<TopologicalSection>& prior_;
  const std::uint64_t budget_;
  // The room one conductor takes from an edge: a width of 200000 and a clearance of 150000 give
  // 350000.
  const std::int64_t pitch_;
  // Below 1 no crossing is charged, and the chord tables stay empty.
  const std::int64_t crossing_cost_;

  TopologicalSearchResult result_;
  // The outline at three times its size. A triangle's centroid is the sum of its corners divided
  // by three, so at this scale it is a whole number and can be tested exactly.
  std::vector<Point> outline3_;
  bool use_outline_ = false;
  std::vector<Region> regions_;
  // Runs parallel to regions_: entry r tells which pad region r came from, so the two lists must
  // grow together.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> region_pads_;  // (footprint, pad); kNone for keepouts
  Classification classification_;
  DualGraph dual_;
  std::vector<Point> edge_points_;  // four times each edge's midpoint, by state number
  std::vector<NetTerminals> nets_;
  // Indexed like result_.terminals and keeps the part that the truncated position loses.
  std::vector<Point> centres4_;  // four times each terminal's centre
  // By packed edge key and at four times the given penalty, to match the scale of the costs.
  std::unordered_map<std::uint64_t, Int128> penalty_;
  // Holds what is left after the sections made so far. Both triangles at an edge share the entry
  // through its key. An unordered_map keeps its elements in place when it grows, and no entry is
  // erased, so pointers into it stay good.
  std::unordered_map<std::uint64_t, std::int64_t> capacity_;
  // What lies across each triangle's edge, by state number (3 t + k), read
  // once from the dual graph: a search steps across edges millions of times
  // and the dual graph's, constraints' and capacities' tables are hashed by
  // edge.
  struct Across {
    std::uint64_t key = 0;        // EdgeKey of the edge
    std::uint64_t triangle = 0;   // the other side's, kNone at the edge of the world
    std::uint64_t state = 0;      // the state entered, kNone when that triangle lacks the edge
    bool listed = false;          // the dual graph holds the edge
    bool constrained = false;
    std::int64_t* capacity = nullptr;  // into capacity_, whose entries stay where they are; set on first use
  };
  std::vector<Across> across_;
  std::vector<Int128> edge_penalty_;  // by state; empty when no edge has a penalty
  // The cost of crossing a triangle from one edge's midpoint to another's,
  // by 3 t + the edge it does not touch: a search steps across the same
  // triangles millions of times.
  std::vector<Int128> crossing_length_;
  // By triangle, the chords of sections made in this call; prior_chords_ holds those of the
  // earlier sections handed in. Both are empty when crossings are not charged, so CrossingCharge
  // must test the cost before it indexes them.
  std::vector<std::vector<Chord>> chords_;
  std::vector<std::vector<Chord>> prior_chords_;
  // Nets whose branches were searched in this call. Poured nets, nets with too few terminals and
  // nets already joined by copper are not entered.
  std::set<std::int32_t> finished_;
  std::vector<Point> goal_points_;
  // Optional because its size is the number of triangles, which is trusted only after the checks
  // in Run.
  std::optional<SearchWorkspace> workspace_;
};

TopologicalSearchResult TopologySearch::Run() {
  TracePartition(trace_, partition_);
  if (partition_.triangles.empty()) {
    return RefuseWholeCall("TOPOLOGY_NO_PARTITION", "the partition has no triangles to search", std::nullopt);
  }
  // Boundaries that were not recovered mean pad, keepout or board sides may be missing from the
  // edges, and the step rules depend on those, so the call is refused rather than searched in
  // part.
  if (!partition_.unrecovered_edges.empty()) {
    const std::uint64_t count = partition_.unrecovered_edges.size();
    return RefuseWholeCall("TOPOLOGY_PARTITION_UNSOUND", std::to_string(count) + " boundaries were not recovered", count);
  }
  // A hand-made or mismatched partition must not make the search read past
  // its lists or overflow its exact arithmetic.
  if (const std::uint64_t malformed = MalformedTriangles(partition_); malformed != 0) {
    return RefuseWholeCall("TOPOLOGY_PARTITION_MALFORMED", PartitionMalformedSentence(malformed), std::nullopt);
  }
  const geometry::BoardOutline outline = geometry::BuildBoardOutline(board_, kOutlineChordErrorNm);
  if (!BoardWithinExtent(board_, partition_, outline)) {
    return RefuseWholeCall("TOPOLOGY_EXTENT_TOO_LARGE", kExtentTooLargeSentence, std::nullopt);
  }
  // A missing outline is reported but does not stop the search; the classification is told not to
  // use one.
  use_outline_ = outline.Valid();
  if (use_outline_) {
    outline3_ = Tripled(outline.points);
  } else {
    result_.issues.push_back({"TOPOLOGY_OUTLINE_UNUSABLE", "no usable board outline; nothing bounds the search"});
  }

  // The order of the steps matters: the classification reads the regions, GatherTerminals reads
  // the triangles found for each region, and BuildAcross reads the dual graph and the penalties
  // that BuildTables stores.
  BuildRegions();
  classification_ = ClassifyTriangles(partition_, regions_, outline3_, use_outline_);
  dual_ = BuildDual(partition_);
  const std::uint64_t triangle_count = partition_.triangles.size();
  edge_points_.resize(3 * triangle_count);
  crossing_length_.resize(3 * triangle_count);
  for (std::uint64_t t = 0; t < triangle_count; ++t) {
    const std::array<std::uint64_t, 3> v = Corners(partition_.triangles[t]);
    for (std::uint64_t k = 0; k < 3; ++k) {
      const Point a = partition_.vertices[v[k]];
      const Point b = partition_.vertices[v[(k + 1) % 3]];
      // Four times the midpoint is twice the sum of the ends, which avoids a division: ends at 3
      // and 4 give 14, four times 3.5.
      edge_points_[3 * t + k] = {2 * (a.x + b.x), 2 * (a.y + b.y)};
    }
    for (std::uint64_t k = 0; k < 3; ++k) {
      // Needs the edge points of the whole triangle, hence the second loop. Entry k joins the
      // midpoints of the other two edges, so one length serves both directions.
      crossing_length_[3 * t + k] =
          CeilingSqrt(SquaredDistance(edge_points_[3 * t + (k + 1) % 3], edge_points_[3 * t + (k + 2) % 3]));
    }
    // Triangles held by a pad still count here, because whether a net may enter those depends on
    // the net.
    if (classification_.inside[t] && !classification_.blocked[t]) ++result_.triangles_searchable;
  }

  GatherTerminals();
  BuildTables();
  BuildAcross();
  workspace_.emplace(triangle_count);
  // Nets go in the board's order, and an earlier net has the first claim on the room along the
  // edges.
  for (const NetTerminals& net : nets_) SearchNet(net);

  // Runs once the sections are final. The two emitters after it read the crossings, proximities
  // and occupancies it leaves in result_.
  CollectCrossings(partition_, result_.sections, pitch_, result_);
  EmitAnalysis();
  EmitSummary();
  // A data member is not moved implicitly on return, so without std::move the whole result would
  // be copied.
  return std::move(result_);
}

TopologicalSearchResult TopologySearch::RefuseWholeCall(const std::string& code, const std::string& sentence,
                                                        std::optional<std::uint64_t> unrecovered) {
  result_.issues.push_back({code, sentence});
  trace_.Emit(TraceEvent::SectionResult, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Refused;
    envelope.reason_code = code;
    if (unrecovered) envelope.fields.push_back(TraceCount("unrecovered_edges", *unrecovered));
  });
  // The caller still gets one entry for each net of the scope, although nothing was searched.
  FillDefaultNetResults();
  return std::move(result_);
}

void TopologySearch::FillDefaultNetResults() {
  for (const std::int32_t id : scope_.net_ids) {
    std::uint64_t pads = 0;
    for (const Footprint& footprint : board_.footprints) {
      for (const Pad& pad : footprint.pads) {
        // Counts pads directly, as no terminals exist yet: five pads give four connections wanted
        // and no_path, one pad gives no_terminal.
        if (pad.net == id) ++pads;
      }
    }
    TopologicalNetResult net{id, NetName(board_, id), TopologicalNetStatus::no_terminal, 0, 0, {}};
    if (pads >= 2) {
      net.status = TopologicalNetStatus::no_path;
      net.connections_wanted = pads - 1;
    }
    result_.nets.push_back(std::move(net));
  }
}

// Makes one region for each pad, in footprint and pad order, then one for each keepout that takes
// part. The polygons are tripled to match outline3_. The position in this list is the region
// number that the classification and GatherTerminals use.
void TopologySearch::BuildRegions() {
  const RoutingStackup& stackup = config_.stackup;
  const std::vector<RoutingLayer> enabled = EnabledLayers(stackup);
  for (std::uint64_t f = 0; f < board_.footprints.size(); ++f) {
    const Footprint& footprint = board_.footprints[f];
    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      const Pad& pad = footprint.pads[p];
      const std::array<Point, 4> corners = board_.PadBoardCorners(footprint, pad);
      Region region;
      region.polygon = Tripled(std::vector<Point>(corners.begin(), corners.end()));
      region.box = BoxOf(region.polygon);
      region.net = pad.net;
      // A pad on every enabled layer leaves no layer to pass it on; surface
      // pads close their triangles only when the configuration says so.
      region.exclusive = config_.surface_pads_block_search;
      if (!region.exclusive) {
        // With no layer enabled all_of is true for the empty range, so the pad then counts as
        // exclusive.
        region.exclusive = std::all_of(enabled.begin(), enabled.end(), [&](RoutingLayer layer) {
          return PadOnLayer(stackup, pad, footprint, layer);
        });
      }
      regions_.push_back(std::move(region));
      region_pads_.emplace_back(f, p);
    }
  }

  std::uint64_t widened = 0;
  for (std::uint64_t index = 0; index < board_.keepouts.size(); ++index) {
    const Keepout& keepout = board_.keepouts[index];
    if (!KeepoutTakesPart(keepout)) continue;
    Region region;
    region.polygon = Tripled(keepout.outline);
    for (const std::vector<Point>& hole : keepout.holes) region.holes.push_back(Tripled(hole));
    region.box = BoxOf(region.polygon);
    region.blocks = true;
    region.exclusive = true;
    for (const RoutingLayer layer : enabled) {
      const std::string_view name = stackup.Name(layer);
      // Looks for one enabled layer that the keepout does not name. The first one found settles
      // the matter: the keepout is counted and traced once, and the loop ends.
      if (std::find(keepout.layers.begin(), keepout.layers.end(), name) != keepout.layers.end()) continue;
      ++widened;
      trace_.Emit(TraceEvent::ConstraintRecovery, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Refused;
        envelope.reason_code = "TOPOLOGY_KEEPOUT_WIDENED_TO_ALL_LAYERS";
        envelope.objects.push_back({"rule", TraceRuleId("keepout", keepout.label + "#" + std::to_string(index))});
        envelope.objects.push_back({"obstacle", TraceObstacleOrdinalId("keepout", index)});
        envelope.fields.push_back(TraceCount("layers_named", keepout.layers.size()));
        envelope.fields.push_back(TraceCount("layers_bound", stackup.Count()));
        envelope.fields.push_back(TraceFlag("tracks_forbidden", keepout.no_tracks));
        envelope.fields.push_back(TraceFlag("vias_forbidden", keepout.no_vias));
        for (const std::string& named : keepout.layers) envelope.fields.push_back(TraceText("layer_named", named));
      });
      break;
    }
    regions_.push_back(std::move(region));
    // A keepout has no pad; kNone keeps the two lists in step and makes GatherTerminals pass over
    // the region.
    region_pads_.emplace_back(kNone, kNone);
  }
  if (widened > 0) {
    result_.issues.push_back({"TOPOLOGY_KEEPOUT_WIDENED_TO_ALL_LAYERS",
                              std::to_string(widened) +
                                  " keepout(s) name only some usable layers; this search is layer-independent, so "
                                  "they bind on every layer here"});
  }
}

// Turns the classified pads of each scoped net into terminals. A terminal's index is its place in
// result_.terminals, and the per-net lists refer to it by that index.
void TopologySearch::GatherTerminals() {
  for (const Net& entry : board_.nets) {
    if (!scope_.Contains(entry.number)) continue;
    const RoutingTraceContext net_trace = trace_.ForNet(entry.number);
    NetTerminals net{entry.number, entry.name, {}};
    for (std::uint64_t r = 0; r < regions_.size(); ++r) {
      const auto [f, p] = region_pads_[r];
      if (f == kNone || regions_[r].net != entry.number) continue;
      const Footprint& footprint = board_.footprints[f];
      const Pad& pad = footprint.pads[p];
      const std::string terminal_id = TraceTerminalId(entry.number, footprint.reference, pad.number);
      // A pad that covers no triangle's centroid has nowhere for a path to start or end. It is
      // traced and left out, so it does not count among the connections wanted, and the net may
      // drop below two terminals.
      if (classification_.region_triangles[r].empty()) {
        net_trace.Emit(TraceEvent::TerminalClassified, [&](RoutingTraceEnvelope& envelope) {
          envelope.decision = TraceDecision::Refused;
          envelope.reason_code = "TOPOLOGY_TERMINAL_NO_TRIANGLE";
          envelope.objects.push_back({"terminal", terminal_id});
          envelope.fields.push_back(TraceCount("region", r));
        });
        continue;
      }
      const std::array<Point, 4> corners = board_.PadBoardCorners(footprint, pad);
      Point sum;
      // The sum of the four corners is four times the centre. Corner values of 1, 2, 2 and 2 sum
      // to 7: the position is cut to 1, while centres4_ keeps the 7 for exact start costs.
      for (const Point corner : corners) sum = {sum.x + corner.x, sum.y + corner.y};
      const std::uint64_t index = result_.terminals.size();
      result_.terminals.push_back({entry.number, f, p, footprint.reference, pad.number, {sum.x / 4, sum.y / 4},
                                   classification_.region_triangles[r]});
      centres4_.push_back(sum);
      net.terminals.push_back(index);
      net_trace.Emit(TraceEvent::TerminalClassified, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Accepted;
        envelope.objects.push_back({"terminal", terminal_id});
        envelope.fields.push_back(TraceCount("terminal_index", index));
        envelope.fields.push_back(TraceCount("triangles", result_.terminals[index].triangles.size()));
        envelope.geometry = TracePoint{result_.terminals[index].position, 0};
      });
    }
    // Added even when no terminal was found, so that SearchNet still gives the net a result.
    nets_.push_back(std::move(net));
  }
}

void TopologySearch::BuildTables() {
  for (const EdgePenalty& penalty : penalties_) {
    // The key must have the layout of the keys it is looked up by in BuildAcross, with the lower
    // index in the upper half. Penalties listed twice for one edge add up: 1000 and 1000 give 8000
    // at this scale.
    penalty_[(penalty.edge.a << 32) | penalty.edge.b] += 4 * Int128{penalty.penalty_nm};
  }
  // The same test guards CrossingCharge and the AddChords call in Commit; if they differed, an
  // empty table would be indexed.
  if (crossing_cost_ >= 1) {
    chords_.resize(partition_.triangles.size());
    if (!prior_.empty()) {
      prior_chords_.resize(partition_.triangles.size());
      for (const TopologicalSection& section : prior_) AddChords(partition_, section, prior_chords_);
    }
  }
}

// Grows a tree over the net's terminals, one branch at a time, and records the outcome. The early
// exits cover nets with nothing to search; the rest go through ConnectBranch, which adds the
// sections and counts to net_result.
void TopologySearch::SearchNet(const NetTerminals& net) {
  const RoutingTraceContext net_trace = trace_.ForNet(net.net);
  // Matched by name, and before the terminals are counted, so a poured net is reported as poured
  // whatever pads it has.
  if (std::find(config_.poured_nets.begin(), config_.poured_nets.end(), net.name) != config_.poured_nets.end()) {
    net_trace.Emit(TraceEvent::SectionResult, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = "NET_DECLARED_POURED";
      envelope.fields.push_back(TraceText("net_name", net.name));
    });
    result_.nets.push_back({net.net, net.name, TopologicalNetStatus::poured, 0, 0, {}});
    return;
  }
  const std::vector<std::uint64_t>& terminals = net.terminals;
  if (terminals.size() < 2) {
    net_trace.Emit(TraceEvent::SectionResult, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = "TOPOLOGY_NET_TOO_FEW_TERMINALS";
      envelope.fields.push_back(TraceText("net_name", net.name));
      envelope.fields.push_back(TraceCount("terminals", terminals.size()));
    });
    result_.nets.push_back({net.net, net.name, TopologicalNetStatus::no_terminal, 0, 0, {}});
    return;
  }

  // Copper groups: pads that existing copper joins count as one terminal; a
  // pad the map does not know is a group of its own.
  std::vector<std::optional<std::uint64_t>> groups;
  for (const std::uint64_t t : terminals) {
    const TopologicalTerminal& terminal = result_.terminals[t];
    const auto found = board_.pad_components.find({terminal.footprint, terminal.pad});
    groups.push_back(found == board_.pad_components.end() ? std::nullopt : std::optional(found->second));
  }
  const auto same_group = [&](std::size_t a, std::size_t b) {
    // The a == b test is needed for pads without a known group: two empty groups do not match, so
    // such a pad would otherwise not even belong to its own group and would never be marked
    // joined.
    return a == b || (groups[a] && groups[b] && *groups[a] == *groups[b]);
  };
  std::uint64_t group_count = 0;
  for (std::size_t a = 0; a < terminals.size(); ++a) {
    bool first = true;
    // Counts a terminal when no earlier one shares its group. Groups 5, 5, unknown and 8 are
    // counted at the first, third and fourth terminal: three groups, so two connections. With two
    // or more terminals the count is at least one, and the subtraction below cannot wrap.
    for (std::size_t b = 0; b < a && first; ++b) first = !same_group(a, b);
    if (first) ++group_count;
  }
  TopologicalNetResult net_result{net.net, net.name, TopologicalNetStatus::complete, group_count - 1, 0, {}};
  if (group_count == 1) {
    result_.nets.push_back(std::move(net_result));
    return;
  }

  // Indexed by position in this net's list, not by the index in result_.terminals; best holds such
  // positions as well.
  std::vector<bool> joined(terminals.size(), false);
  const auto join = [&](std::size_t a) {
    for (std::size_t b = 0; b < terminals.size(); ++b) {
      if (same_group(a, b)) joined[b] = true;
    }
  };
  join(0);
  // At most one branch for each further terminal. When copper joins several pads, a round marks
  // more than one of them and the loop ends early at the empty best.
  for (std::uint64_t branch = 1; branch < terminals.size(); ++branch) {
    // Prim's order: the nearest unjoined terminal to the tree; the first
    // pair found keeps a tie.
    std::optional<std::pair<std::size_t, std::size_t>> best;
    Int128 best_distance = 0;
    for (std::size_t i = 0; i < terminals.size(); ++i) {
      if (!joined[i]) continue;
      for (std::size_t j = 0; j < terminals.size(); ++j) {
        if (joined[j]) continue;
        // Uses the truncated centres in a straight line; obstacles play no part in which pair is
        // tried.
        const Int128 distance = SquaredDistance(result_.terminals[terminals[i]].position,
                                                result_.terminals[terminals[j]].position);
        if (!best || distance < best_distance) {
          best = std::pair{i, j};
          best_distance = distance;
        }
      }
    }
    if (!best) break;
    // A connection that fails still joins its terminal: later ones may start there.
    join(best->second);
    const std::uint64_t from = terminals[best->first];
    const std::uint64_t to = terminals[best->second];
    const RoutingTraceContext branch_trace = net_trace.ForBranch(branch - 1);
    const std::uint64_t expansions_before = result_.expansions;
    branch_trace.Emit(TraceEvent::SectionSearchStarted, [&](RoutingTraceEnvelope& envelope) {
      const TopologicalTerminal& f = result_.terminals[from];
      const TopologicalTerminal& t = result_.terminals[to];
      envelope.objects.push_back({"branch", TraceBranchId(net.net, branch - 1)});
      envelope.objects.push_back({"terminal", TraceTerminalId(net.net, f.reference, f.pad_number)});
      envelope.objects.push_back({"terminal", TraceTerminalId(net.net, t.reference, t.pad_number)});
      envelope.fields.push_back(TraceCount("from_terminal", from));
      envelope.fields.push_back(TraceCount("to_terminal", to));
      envelope.fields.push_back(TraceCount("start_triangles", f.triangles.size()));
      envelope.fields.push_back(TraceCount("goal_triangles", t.triangles.size()));
      envelope.fields.push_back(TraceCount("triangles_searchable", result_.triangles_searchable));
      envelope.fields.push_back(TraceFlag("layer_independent", true));
      envelope.cost.budget_used = expansions_before;
      envelope.cost.budget_limit = budget_;
    });

    ConnectBranch(net.net, from, to, branch_trace, net_result);
  }
  // At least one connection was wanted here, so a count of zero made cannot be mistaken for
  // complete.
  if (net_result.connections_made == net_result.connections_wanted) {
    net_result.status = TopologicalNetStatus::complete;
  } else if (net_result.connections_made == 0) {
    net_result.status = TopologicalNetStatus::no_path;
  } else {
    net_result.status = TopologicalNetStatus::partial;
  }
  result_.nets.push_back(std::move(net_result));
  // Entered after the last branch, so it takes effect from the next net on: the charge then skips
  // this net's prior chords, as its new sections stand in chords_.
  finished_.insert(net.net);
}

// Ends in one of three ways: the pads share a triangle, no path is found, or a path is rebuilt and
// committed. The goal marks have to be cleared on each of them, or a later branch would stop at
// this one's pad.
void TopologySearch::ConnectBranch(std::int32_t net, std::uint64_t from, std::uint64_t to,
                                   const RoutingTraceContext& branch, TopologicalNetResult& net_result) {
  const std::uint64_t expansions_before = result_.expansions;
  SearchWorkspace& ws = *workspace_;
  ws.Reset();
  for (const std::uint64_t t : result_.terminals[to].triangles) ws.target[t] = true;
  const auto clear_targets = [&] {
    for (const std::uint64_t t : result_.terminals[to].triangles) ws.target[t] = false;
  };

  for (const std::uint64_t t : result_.terminals[from].triangles) {
    // Both pads cover this triangle, so the connection needs no search. Its section has one
    // triangle and no edges, takes no room and spends nothing from the budget.
    if (!ws.target[t]) continue;
    const std::uint64_t index = result_.sections.size();
    net_result.sections.push_back(index);
    result_.sections.push_back({net, from, to, {}, {t}});
    ++net_result.connections_made;
    branch.Emit(TraceEvent::SectionResult, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Accepted;
      envelope.reason_code = "TOPOLOGY_TERMINALS_ALREADY_TOGETHER";
      envelope.objects.push_back({"section", TraceSectionId(net, from, to, "")});
      envelope.fields.push_back(TraceCount("section", index));
      envelope.fields.push_back(TraceCount("edges", 0));
      envelope.fields.push_back(TraceCount("triangles", 1));
    });
    clear_targets();
    return;
  }

  const std::optional<std::uint64_t> goal = SearchStates(net, from, to);
  clear_targets();
  if (!goal) {
    // A search that spent the last expansion on its last reachable state also counts as out of
    // budget, since only the shared total is looked at.
    const bool exhausted = result_.expansions >= budget_;
    if (exhausted) ++result_.connections_out_of_budget;
    branch.Emit(TraceEvent::SectionResult, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = exhausted ? "TOPOLOGY_EXPANSION_BUDGET_EXHAUSTED" : "TOPOLOGY_NO_PATH";
      envelope.objects.push_back({"branch", TraceBranchId(net, *branch.branch_id)});
      envelope.fields.push_back(TraceCount("from_terminal", from));
      envelope.fields.push_back(TraceCount("to_terminal", to));
      envelope.cost.budget_used = result_.expansions - expansions_before;
      envelope.cost.budget_limit = budget_;
    });
    return;
  }

  TopologicalSection section{net, from, to, {}, {}};
  std::uint64_t last = *goal;
  // Walks back from the goal, noting each state's triangle and entry edge. A path A, B, C yields
  // C, B and the edges BC, AB; the start triangle A has no state and is added from origin. That
  // gives one triangle more than edges, and both lists are then reversed.
  for (std::uint64_t s = *goal; s != kNone; s = ws.predecessor[s]) {
    const std::array<std::uint64_t, 3> v = Corners(partition_.triangles[s / 3]);
    section.triangles.push_back(s / 3);
    section.edges.push_back(NormalisedEdge(v[s % 3], v[(s % 3 + 1) % 3]));
    last = s;
  }
  // Without an origin the start triangle is unknown and the lists would not fit together, so the
  // path is refused instead of stored.
  if (ws.origin[last] == kNone) {
    branch.Emit(TraceEvent::SectionResult, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = "TOPOLOGY_PATH_HAS_NO_ORIGIN";
      envelope.objects.push_back({"branch", TraceBranchId(net, *branch.branch_id)});
    });
    return;
  }
  section.triangles.push_back(ws.origin[last]);
  std::reverse(section.triangles.begin(), section.triangles.end());
  std::reverse(section.edges.begin(), section.edges.end());
  Commit(std::move(section), expansions_before, branch, net_result);
}

std::optional<std::uint64_t> TopologySearch::SearchStates(std::int32_t net, std::uint64_t from, std::uint64_t to) {
  // Settles hopeless branches without a heap. When it returns false it has cleaned the workspace,
  // so the search below starts fresh.
  if (ReachesNoGoal(net, from)) return std::nullopt;
  SearchWorkspace& ws = *workspace_;
  goal_points_.clear();
  for (const std::uint64_t t : result_.terminals[to].triangles) {
    // A path may enter a goal triangle through any of its sides, so all three midpoints count as
    // goals for the estimate.
    for (std::uint64_t k = 0; k < 3; ++k) goal_points_.push_back(edge_points_[3 * t + k]);
  }
  const auto offer = [&](std::uint64_t s, Int128 g, std::uint64_t predecessor, std::uint64_t origin) {
    // An equal cost does not replace the earlier offer, so the first path found keeps a tie. Seen
    // comes first because cost may hold a value from an earlier search.
    if (ws.Seen(s) && g >= ws.cost[s]) return;
    ws.cost[s] = g;
    ws.predecessor[s] = predecessor;
    ws.origin[s] = origin;
    ws.touched.push_back(s);
    ws.Push(g + Estimate(s), s);
  };

  // The first crossing out of a start triangle is measured from the pad's
  // centre and pays neither penalty nor crossing charge.
  for (const std::uint64_t t : result_.terminals[from].triangles) {
    if (!Enterable(classification_, t, net)) continue;
    for (std::uint64_t k = 0; k < 3; ++k) {
      const std::optional<std::uint64_t> s = Step(t, k, net);
      if (!s) continue;
      offer(*s, CeilingSqrt(SquaredDistance(edge_points_[3 * t + k], centres4_[from])), kNone, t);
    }
  }

  while (true) {
    // Checked before every pop: the budget is shared by every connection of the call.
    if (result_.expansions >= budget_ || ws.open.empty()) return std::nullopt;
    const OpenEntry top = ws.Pop();
    const std::uint64_t s = top.state;
    if (ws.closed[s]) continue;
    ws.closed[s] = true;
    // Counts closed states, not pops: dearer duplicates dropped above cost nothing. ReachesNoGoal
    // counts in the same unit.
    ++result_.expansions;
    // State 14, for example, is triangle 4 entered through its edge 2.
    const std::uint64_t t = s / 3;
    const std::uint64_t e = s % 3;
    // Tested when the state is popped, not when it is offered, because a cheaper way to a goal may
    // still be waiting in the heap.
    if (ws.target[t]) return s;
    for (std::uint64_t k = 0; k < 3; ++k) {
      if (k == e) continue;
      const std::optional<std::uint64_t> next = Step(t, k, net);
      if (!next || ws.closed[*next]) continue;
      // The edge numbers sum to 3, so 3 - e - k is the edge this step does not touch: entering by
      // 0 and leaving by 2 gives 1, the index crossing_length_ uses.
      Int128 g = ws.cost[s] + crossing_length_[3 * t + 3 - e - k];
      if (!edge_penalty_.empty()) g += edge_penalty_[3 * t + k];
      g += CrossingCharge(t, e, k, net);
      offer(*next, g, s, kNone);
    }
  }
}

bool TopologySearch::ReachesNoGoal(std::int32_t net, std::uint64_t from) {
  // Most branches of a hand-off's residue have no path, and those searches
  // were most of its time. A search with no path pops every state it can
  // reach and steps out of each across its other two edges, whatever the
  // order, so a walk in no order that makes the same steps finds the same
  // states (one expansion each) and the same refused steps, without the
  // costs, estimates and crossing charges that only order them. Where the
  // walk meets a goal triangle, or the budget would stop the search before
  // its last state, the order decides the outcome: the walk's counts are
  // undone and the search is made after all.
  SearchWorkspace& ws = *workspace_;
  // Step raises these counters as it goes. They are saved so that the real search, if it follows,
  // does not count the same refusals twice.
  const std::array<std::uint64_t, 4> refused = {result_.refused_obstacle, result_.refused_capacity,
                                                result_.refused_edge_of_world, result_.refused_occupied};
  bool goal = false;
  const auto reach = [&](std::optional<std::uint64_t> s) {
    if (!s || ws.closed[*s]) return;
    ws.closed[*s] = true;
    ws.touched.push_back(*s);
    goal = goal || ws.target[*s / 3];
  };
  for (const std::uint64_t t : result_.terminals[from].triangles) {
    if (!Enterable(classification_, t, net)) continue;
    for (std::uint64_t k = 0; k < 3; ++k) reach(Step(t, k, net));
  }
  // The list grows while it is walked, and its storage may move, so it is read by index and the
  // size is looked up again each round.
  for (std::size_t i = 0; i < ws.touched.size() && !goal; ++i) {
    const std::uint64_t s = ws.touched[i];
    for (std::uint64_t k = 0; k < 3; ++k) {
      if (k != s % 3) reach(Step(s / 3, k, net));
    }
  }
  const std::uint64_t reached = ws.touched.size();
  // The inner minimum keeps the subtraction from wrapping below zero. With a budget of 100 and 90
  // spent, 10 reached states still fit and are charged; with 11 the search would stop early, so
  // the walk cannot stand in for it.
  if (!goal && reached <= budget_ - std::min(budget_, result_.expansions)) {
    result_.expansions += reached;
    return true;
  }
  result_.refused_obstacle = refused[0];
  result_.refused_capacity = refused[1];
  result_.refused_edge_of_world = refused[2];
  result_.refused_occupied = refused[3];
  // Takes back the closed marks; SearchStates would otherwise treat every state the walk reached
  // as already expanded.
  ws.Reset();
  return false;
}

// Tests in a fixed order and counts a refusal under the first test that fails, so reordering the
// tests changes the refusal totals. It takes no room from the edge; that happens in Commit, once
// the path is known.
std::optional<std::uint64_t> TopologySearch::Step(std::uint64_t t, std::uint64_t k, std::int32_t net) {
  const Across& across = across_[3 * t + k];
  // Must come first: an unlisted entry still holds the default triangle 0, which would pass for a
  // real neighbour.
  if (!across.listed) return std::nullopt;
  const std::uint64_t u = across.triangle;
  if (u == kNone) {
    ++result_.refused_edge_of_world;
    return std::nullopt;
  }
  const auto other_net = [net](std::int32_t n) { return n != net; };
  // Being held by the searching net itself is no hindrance; one other exclusive net is enough to
  // refuse.
  const std::vector<std::int32_t>& exclusive_u = classification_.exclusive_nets[u];
  if (!classification_.inside[u] || classification_.blocked[u] ||
      std::any_of(exclusive_u.begin(), exclusive_u.end(), other_net)) {
    ++result_.refused_occupied;
    return std::nullopt;
  }
  if (across.constrained) {
    // A constrained edge is a pad's, a keepout's or the board's side: only a
    // path into or out of its own pad crosses it, unless surface pads do not
    // block and nothing exclusive of another net holds this triangle.
    const auto has_net = [net](const std::vector<std::int32_t>& nets) {
      return std::find(nets.begin(), nets.end(), net) != nets.end();
    };
    const std::vector<std::int32_t>& exclusive_t = classification_.exclusive_nets[t];
    const bool allowed = has_net(classification_.nets[t]) || has_net(classification_.nets[u]) ||
                         (!config_.surface_pads_block_search &&
                          std::none_of(exclusive_t.begin(), exclusive_t.end(), other_net));
    if (!allowed) {
      ++result_.refused_obstacle;
      return std::nullopt;
    }
  }
  // Asks for room for one more whole conductor, so the edge stays open until less than a pitch is
  // left.
  if (CapacityOf(3 * t + k) < pitch_) {
    ++result_.refused_capacity;
    return std::nullopt;
  }
  if (across.state == kNone) return std::nullopt;  // the dual graph lists u for an edge u does not have
  return across.state;
}

void TopologySearch::BuildAcross() {
  const std::uint64_t triangles = partition_.triangles.size();
  across_.assign(3 * triangles, Across{});
  for (std::uint64_t t = 0; t < triangles; ++t) {
    const std::array<std::uint64_t, 3> v = Corners(partition_.triangles[t]);
    for (std::uint64_t k = 0; k < 3; ++k) {
      Across& across = across_[3 * t + k];
      across.key = EdgeKey(v[k], v[(k + 1) % 3]);
      const auto sharing = dual_.adjacent.find(across.key);
      if (sharing == dual_.adjacent.end()) continue;
      across.listed = true;
      across.constrained = dual_.constrained.count(across.key) != 0;
      // The dual graph stores the two triangles at an edge in no order this code relies on, so the
      // one that is not t is taken; it is kNone at the rim of the partition.
      const std::uint64_t u = sharing->second[0] == t ? sharing->second[1] : sharing->second[0];
      across.triangle = u;
      // The default of 0 is a real state, so it is overwritten before the search for the matching
      // edge, which may find none.
      across.state = kNone;
      if (u == kNone) continue;
      const std::array<std::uint64_t, 3> w = Corners(partition_.triangles[u]);
      for (std::uint64_t j = 0; j < 3; ++j) {
        if (EdgeKey(w[j], w[(j + 1) % 3]) == across.key) {
          // The neighbour numbers the shared edge its own way. If edge 1 of triangle 4 is edge 2
          // of triangle 9, entry 13 leads to state 29.
          across.state = 3 * u + j;
          break;
        }
      }
    }
  }
  // Leaves edge_penalty_ empty, which SearchStates takes as the sign to skip the lookup.
  if (penalty_.empty()) return;
  edge_penalty_.assign(3 * triangles, 0);
  for (std::uint64_t s = 0; s < 3 * triangles; ++s) {
    const auto penalty = penalty_.find(across_[s].key);
    // Both sides of an edge have the same key, so the penalty is the same in either direction of
    // crossing.
    if (penalty != penalty_.end()) edge_penalty_[s] = penalty->second;
  }
}

std::int64_t TopologySearch::CapacityOf(std::uint64_t s) {
  Across& across = across_[s];
  if (across.capacity == nullptr) {
    const geometry::Triangle& triangle = partition_.triangles[s / 3];
    const std::array<std::uint64_t, 3> v = Corners(triangle);
    // Keeps a pointer, not a copy, so the room Commit takes through Capacity is seen here at once
    // and from both triangles.
    across.capacity = &Capacity(across.key, v[s % 3], v[(s % 3 + 1) % 3]);
  }
  return *across.capacity;
}

std::int64_t& TopologySearch::Capacity(std::uint64_t key, std::uint64_t p, std::uint64_t q) {
  // Looks up and inserts in one go; the length is worked out only for a new key, so room already
  // taken is not given back.
  const auto [entry, added] = capacity_.try_emplace(key, 0);
  if (added) {
    const Int128 length = IntegerSqrt(SquaredDistance(partition_.vertices[p], partition_.vertices[q]));
    const RoutingStackup& stackup = config_.stackup;
    // At least one layer is assumed, so a stackup with none enabled does not reduce each edge to
    // zero room.
    const Int128 layers = config_.gap_capacity_per_layer ? std::max<std::uint64_t>(1, stackup.EnabledCount()) : 1;
    // A length of 1000000, a clearance of 200000 and two layers give 1600000. At a pitch of 350000
    // that admits four conductors, leaving 200000, too little for a fifth. An edge shorter than
    // the clearance gets 0.
    entry->second = ClampToInt64(std::max<Int128>(0, layers * (length - config_.clearance)));
  }
  return entry->second;
}

Int128 TopologySearch::Estimate(std::uint64_t s) const {
  // The root is monotone, so the nearest goal's root is the least root:
  // one root an estimate instead of one a goal point.
  Int128 best = -1;
  for (const Point goal : goal_points_) {
    const Int128 squared = SquaredDistance(edge_points_[s], goal);
    if (best < 0 || squared < best) best = squared;
  }
  // Rounded down so the estimate stays at or below the real distance. Without goal points it is 0,
  // and the search then orders states by cost alone.
  return best < 0 ? 0 : IntegerSqrt(best);
}

Int128 TopologySearch::CrossingCharge(std::uint64_t t, std::uint64_t entry, std::uint64_t exit,
                                      std::int32_t net) const {
  if (crossing_cost_ < 1) return 0;
  const geometry::Triangle& triangle = partition_.triangles[t];
  std::uint64_t crossings = CrossingsThrough(triangle, chords_[t], net, entry, exit, nullptr);
  // Prior sections of nets searched again in this call no longer stand there.
  if (!prior_chords_.empty()) crossings += CrossingsThrough(triangle, prior_chords_[t], net, entry, exit, &finished_);
  // Scaled by four like the lengths: a crossing cost of 500 and three crossings add 6000.
  return 4 * Int128{crossing_cost_} * crossings;
}

// Makes a found path final: takes its room from the crossed edges, records its chords, stores it
// and counts the connection. Later searches see it through the capacities and the chords.
void TopologySearch::Commit(TopologicalSection section, std::uint64_t expansions_before,
                            const RoutingTraceContext& branch, TopologicalNetResult& net_result) {
  // The index the section will have once it is appended below, so no other section may be added in
  // between.
  const std::uint64_t index = result_.sections.size();
  std::string kind;
  // The crossed edges go into the section's trace id, so two routes between the same terminals can
  // be told apart.
  for (const geometry::PartitionEdge& edge : section.edges) kind += TracePartitionEdgeId(edge.a, edge.b) + ";";
  const std::string section_id = TraceSectionId(section.net, section.from_terminal, section.to_terminal, kind);
  for (std::uint64_t position = 0; position < section.edges.size(); ++position) {
    const geometry::PartitionEdge& edge = section.edges[position];
    std::int64_t& capacity = Capacity(EdgeKey(edge.a, edge.b), edge.a, edge.b);
    const std::int64_t before = capacity;
    // Saturates at the limit of the type instead of wrapping round to a large positive room.
    capacity = SaturatingAdd(capacity, -pitch_);
    branch.Emit(TraceEvent::PartitionEdgeCrossed, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Accepted;
      envelope.objects.push_back({"section", section_id});
      envelope.objects.push_back({"partition_edge", TracePartitionEdgeId(edge.a, edge.b)});
      envelope.fields.push_back(TraceCount("section", index));
      envelope.fields.push_back(TraceCount("position", position));
      envelope.fields.push_back(TraceNanometres("capacity_before_nm", before));
      envelope.fields.push_back(TraceNanometres("capacity_after_nm", capacity));
      envelope.fields.push_back(TraceNanometres("per_conductor_nm", pitch_));
      envelope.geometry = TracePathShape{{partition_.vertices[edge.a], partition_.vertices[edge.b]}, 0};
    });
  }
  net_result.sections.push_back(index);
  if (crossing_cost_ >= 1) AddChords(partition_, section, chords_);
  // Read before the section is moved away, since the event below still needs both counts.
  // AddChords reads the section before the move for the same reason.
  const std::uint64_t edges = section.edges.size();
  const std::uint64_t triangles = section.triangles.size();
  result_.sections.push_back(std::move(section));
  ++net_result.connections_made;
  branch.Emit(TraceEvent::SectionResult, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Accepted;
    envelope.objects.push_back({"section", section_id});
    envelope.objects.push_back({"branch", TraceBranchId(net_result.net, *branch.branch_id)});
    envelope.fields.push_back(TraceCount("section", index));
    envelope.fields.push_back(TraceCount("edges", edges));
    envelope.fields.push_back(TraceCount("triangles", triangles));
    envelope.cost.budget_used = result_.expansions - expansions_before;
    envelope.cost.budget_limit = budget_;
  });
}

void TopologySearch::EmitAnalysis() const {
  for (const TopologicalCrossing& crossing : result_.crossings) {
    trace_.Emit(TraceEvent::CrossingDetected, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Generated;
      envelope.fields.push_back(TraceCount("first_section", crossing.first_section));
      envelope.fields.push_back(TraceCount("second_section", crossing.second_section));
      envelope.fields.push_back(TraceCount("triangle", crossing.triangle));
      const std::uint64_t count = result_.sections.size();
      // Guards the lookups below; the crossing is still traced, without its nets, if an index lies
      // outside the list.
      if (crossing.first_section < count && crossing.second_section < count) {
        // A negative net number would turn into a huge count when made unsigned, so it is shown as
        // 0.
        const auto shown = [](std::int32_t net) { return static_cast<std::uint64_t>(std::max(net, 0)); };
        envelope.fields.push_back(TraceCount("first_net", shown(result_.sections[crossing.first_section].net)));
        envelope.fields.push_back(TraceCount("second_net", shown(result_.sections[crossing.second_section].net)));
      }
    });
  }
  for (const TopologicalProximity& proximity : result_.proximities) {
    trace_.Emit(TraceEvent::ProximityDetected, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Generated;
      envelope.fields.push_back(TraceCount("first_section", proximity.first_section));
      envelope.fields.push_back(TraceCount("second_section", proximity.second_section));
      envelope.fields.push_back(TraceCount("first_position", proximity.first_position));
      envelope.fields.push_back(TraceCount("second_position", proximity.second_position));
      envelope.fields.push_back(TraceNanometres("required_separation_nm", pitch_));
    });
  }
  for (const EdgeOccupancy& entry : result_.occupancy) {
    // One event for each occupant, with its place counted from the edge's lower-indexed point.
    for (std::uint64_t order = 0; order < entry.sections.size(); ++order) {
      trace_.Emit(TraceEvent::PartitionEdgeCrossed, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Selected;
        envelope.reason_code = "TOPOLOGY_EDGE_OCCUPANCY";
        envelope.objects.push_back({"partition_edge", TracePartitionEdgeId(entry.edge.a, entry.edge.b)});
        envelope.fields.push_back(TraceCount("section", entry.sections[order]));
        envelope.fields.push_back(TraceCount("order_along_edge", order));
        envelope.fields.push_back(TraceCount("occupants", entry.sections.size()));
      });
    }
  }
}

void TopologySearch::EmitSummary() const {
  const std::uint64_t made = result_.ConnectionsMade();
  const std::uint64_t wanted = result_.ConnectionsWanted();
  trace_.Emit(TraceEvent::SectionResult, [&](RoutingTraceEnvelope& envelope) {
    // Compares totals over all nets. Poured nets and nets with too few terminals add nothing to
    // either side, so they do not turn the summary into a refusal.
    envelope.decision = made == wanted ? TraceDecision::Accepted : TraceDecision::Refused;
    if (made != wanted) envelope.reason_code = "TOPOLOGY_CONNECTIONS_INCOMPLETE";
    envelope.fields.push_back(TraceText("scope", "search_total"));
    envelope.fields.push_back(TraceCount("connections_made", made));
    envelope.fields.push_back(TraceCount("connections_wanted", wanted));
    envelope.fields.push_back(TraceCount("sections", result_.sections.size()));
    envelope.fields.push_back(TraceCount("crossings", result_.crossings.size()));
    envelope.fields.push_back(TraceCount("proximities", result_.proximities.size()));
    for (const RoutingIssue& issue : result_.issues) envelope.fields.push_back(TraceText("issue", issue.code));
    envelope.cost.budget_used = result_.expansions;
    envelope.cost.budget_limit = budget_;
  });
}

}  // namespace

TopologicalSearchResult SearchTopology(const Board& board, const geometry::RoutingPartition& partition,
                                       const RoutingScope& scope, const RoutingConfig& config,
                                       const std::vector<EdgePenalty>& penalties, const RoutingTraceContext& trace,
                                       const std::vector<TopologicalSection>& prior) {
  // A new object for each call, so capacities, chords and budget start afresh; what should carry
  // over from an earlier pass comes in through penalties and prior.
  return TopologySearch(board, partition, scope, config, penalties, trace, prior).Run();
}

}  // namespace router::routing
