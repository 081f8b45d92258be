/*
 * Gives every topological section a layer along its length, as runs of positions, and places the
 * through vias those runs need. Crossings, proximities and realisation feedback become constraints
 * between two positions; ranges of positions are coloured under them, first as whole sections and,
 * if a constraint stays broken, again from ranges cut at the constrained positions. The better
 * colouring becomes runs sorted by section and position, an order the later steps rely on. The
 * runs are aligned to the terminals' pads before vias are placed, and the via budget is judged
 * last, over all vias. Constraints left broken are reported in the result and do not by themselves
 * refuse it.
 */
#include "routing/topology/layer_assignment.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "geometry/triangulation.h"
#include "routing/legality/pad_escape.h"
#include "routing/topology/triangle_classification.h"
#include "routing/trace/trace_identifiers.h"

namespace router::routing {
namespace {

// A RoutingLayer names at most 256 layers.
constexpr std::uint64_t kLayerLimit = 256;
// Bounds the work of RangeColouring::Colour. Each round that goes on has cut at least one range,
// so the rounds would end at single positions anyway, but each one rebuilds the map and the
// conflict graph.
constexpr std::uint64_t kRounds = 64;

// The values index the kind and code tables in EmitUnresolved, so a new kind needs an entry there
// at the same place and a case in the switch of AssignLayers.
enum class ConstraintKind : std::int32_t { crossing = 0, proximity = 1, realisation_feedback = 2 };

// The run of the first section holding the first position and the run of
// the second holding the second must lie on different layers.
struct LayerConstraint {
  // Survives the dropping of invalid entries: constraint 3 may stand for crossing 5, and
  // AssignLayers uses this index to fetch the original entry for the result.
  std::uint64_t source = 0;  // index in the crossing, proximity or feedback list
  ConstraintKind kind = ConstraintKind::crossing;
  std::uint64_t first_section = 0;
  std::uint64_t second_section = 0;
  // BuildConstraints admits only positions that exist on their section, so RangesOf indexes with
  // them unchecked.
  std::uint64_t first_position = 0;
  std::uint64_t second_position = 0;
};

// The unit that is coloured: positions first to last of one section.
struct Range {
  std::uint64_t section = 0;
  std::uint64_t first = 0;
  // Inclusive: a section with one position has the range 0 to 0. The ranges of a section never
  // overlap and together cover all its positions; both ways of building them and every cut keep
  // this.
  std::uint64_t last = 0;
};

// One finished colouring. `colours` runs parallel to `ranges`, so neither may be reordered without
// the other; AssignLayers sorts a list of indices for that reason.
struct Attempt {
  std::vector<Range> ranges;
  std::vector<std::uint64_t> colours;     // index into the enabled layers; kNone for none
  std::vector<std::uint64_t> unresolved;  // constraint indices, ascending
};

// A section with an empty triangle list still has the one position 0.
std::uint64_t PositionCount(const TopologicalSection& section) {
  // The floor of 1 also keeps `PositionCount(...) - 1` from wrapping round in the unsigned type
  // where a last position is computed.
  return std::max<std::uint64_t>(1, section.triangles.size());
}

// The two (section, position) pairs that an edge too narrow for all of its
// sections on one layer would like on different layers.
using SpreadGroup = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// Whether `count` conductors of the configuration's width, each with its
// clearance and one more clearance, fit along the edge. Exact, in 256 bits.
bool EdgeHoldsAll(const geometry::RoutingPartition& partition, const geometry::PartitionEdge& edge,
                  std::uint64_t count, const RoutingConfig& config) {
  // The space needed is one clearance plus a pitch per conductor. With width 100, clearance 50 and
  // 3 sections the pitch is 150 and the need 50 + 3 * 150 = 500; an edge with dx 300 and dy 400 is
  // exactly 500 long and still holds them.
  const Int128 pitch = Int128{config.trace_width} + config.clearance;
  // Keeps the division below from meeting zero; a pitch of zero or less counts as an edge that
  // does not hold its sections.
  if (pitch <= 0) return false;
  constexpr Int128 kFar = Int128{1} << 66;  // beyond any edge of 64-bit points
  // A count this large needs more than the longest possible edge, so the answer is known without
  // the product. This also keeps `count * pitch` below within 128 bits.
  if (Int128{count} > kFar / pitch) return false;
  const Int128 needed = Int128{config.clearance} + Int128{count} * pitch;
  // A negative clearance can bring the need to zero or below. Squaring would lose the sign, so
  // this is answered before the comparison.
  if (needed <= 0) return true;
  const Point p = partition.vertices[edge.a];
  const Point q = partition.vertices[edge.b];
  // Widened before subtracting, because the difference of two 64-bit coordinates may not fit in 64
  // bits. Squares are compared in place of lengths, which avoids a rounded root.
  const Int128 dx = Int128{q.x} - p.x;
  const Int128 dy = Int128{q.y} - p.y;
  return geometry::Compare(geometry::Int256::Product(needed, needed),
                           geometry::Int256::Product(dx, dx) + geometry::Int256::Product(dy, dy)) <= 0;
}

// Collects, for each edge too narrow for its sections on one layer, where each of them passes it.
// Only ConflictGraph uses the groups, as a wish to spread the sections over layers.
std::vector<SpreadGroup> CrowdedEdges(const geometry::RoutingPartition& partition,
                                      const TopologicalSearchResult& search, const RoutingConfig& config) {
  std::vector<SpreadGroup> groups;
  for (const EdgeOccupancy& entry : search.occupancy) {
    if (entry.sections.size() < 2) continue;
    // EdgeHoldsAll indexes the vertices unchecked, so an edge the partition does not hold must be
    // dropped first.
    if (entry.edge.a >= partition.vertices.size() || entry.edge.b >= partition.vertices.size()) continue;
    if (EdgeHoldsAll(partition, entry.edge, entry.sections.size(), config)) continue;
    SpreadGroup group;
    for (const std::uint64_t s : entry.sections) {
      if (s >= search.sections.size()) continue;
      const TopologicalSection& section = search.sections[s];
      for (std::uint64_t k = 0; k < section.edges.size(); ++k) {
        if (section.edges[k] == entry.edge) {
          // Edge k is counted at position k + 1, so a section whose edge 2 is the crowded one
          // joins the group with position 3. Only its first match counts.
          group.emplace_back(s, k + 1);
          break;
        }
      }
    }
    // A group with fewer than two members, after unknown sections were skipped, forms no pair in
    // ConflictGraph and so has no effect.
    groups.push_back(std::move(group));
  }
  return groups;
}

// Greedy colouring in saturation order, then cutting ranges at the
// constraints left unsatisfied, for up to 64 rounds; the best round wins.
class RangeColouring {
 public:
  // Keeps references, so the three lists must outlive the object. At least one colour is needed,
  // since Saturation takes the minimum over a list of that length; AssignLayers returns earlier
  // when no layer is enabled.
  RangeColouring(const std::vector<TopologicalSection>& sections, const std::vector<LayerConstraint>& constraints,
                 const std::vector<SpreadGroup>& crowded, std::uint64_t colour_count)
      : sections_(sections), constraints_(constraints), crowded_(crowded), colour_count_(colour_count) {}

  // Each round colours the current ranges, lists the constraints whose two ranges got the same
  // colour, and cuts ranges there for the next round. A cut lets one section change layer along
  // its way, which can satisfy constraints that no single layer per section could.
  Attempt Colour(std::vector<Range> ranges) const {
    Attempt best;
    for (std::uint64_t round = 1; round <= kRounds; ++round) {
      // Rebuilt every round, since Cut changes what range a position belongs to. The constraints
      // name positions, so they need no change.
      const std::vector<std::vector<std::uint64_t>> map = PositionMap(ranges);
      const std::vector<std::uint64_t> colours = Saturation(ConflictGraph(ranges, map));
      std::vector<std::uint64_t> unresolved;
      for (std::uint64_t c = 0; c < constraints_.size(); ++c) {
        const auto [a, b] = RangesOf(map, constraints_[c]);
        if (a != kNone && b != kNone && a != b && colours[a] == colours[b]) unresolved.push_back(c);
      }
      // The first round fills `best` whatever its score. Ranges only grow in number from round to
      // round, so on an equal count of broken constraints the earlier attempt stays, with fewer
      // places to change layer.
      if (round == 1 || unresolved.size() < best.unresolved.size() ||
          (unresolved.size() == best.unresolved.size() && ranges.size() < best.ranges.size())) {
        best = {ranges, colours, unresolved};
      }
      // Cut edits `ranges` in place, so it must come after the attempt was copied; otherwise the
      // kept colours would no longer match the kept ranges.
      if (unresolved.empty() || !Cut(ranges, unresolved) || round == kRounds) break;
    }
    return best;
  }

 private:
  // Gives the index of the range that holds each position, by section and position. A position
  // that no range covers stays kNone, which the callers test for.
  std::vector<std::vector<std::uint64_t>> PositionMap(const std::vector<Range>& ranges) const {
    std::vector<std::vector<std::uint64_t>> map(sections_.size());
    for (std::uint64_t s = 0; s < sections_.size(); ++s) map[s].assign(PositionCount(sections_[s]), kNone);
    for (std::uint64_t r = 0; r < ranges.size(); ++r) {
      std::vector<std::uint64_t>& positions = map[ranges[r].section];
      for (std::uint64_t p = ranges[r].first; p <= ranges[r].last && p < positions.size(); ++p) positions[p] = r;
    }
    return map;
  }

  static std::pair<std::uint64_t, std::uint64_t> RangesOf(const std::vector<std::vector<std::uint64_t>>& map,
                                                          const LayerConstraint& c) {
    return {map[c.first_section][c.first_position], map[c.second_section][c.second_position]};
  }

  // Builds the graph to colour: nodes are ranges, and a link asks for different layers. The sets
  // absorb repeats, so ten constraints between the same two ranges make one link and the neighbour
  // count used by Saturation is one of distinct ranges.
  std::vector<std::set<std::uint64_t>> ConflictGraph(const std::vector<Range>& ranges,
                                                     const std::vector<std::vector<std::uint64_t>>& map) const {
    std::vector<std::set<std::uint64_t>> neighbours(ranges.size());
    const auto link = [&](std::uint64_t a, std::uint64_t b) {
      neighbours[a].insert(b);
      neighbours[b].insert(a);
    };
    for (const LayerConstraint& constraint : constraints_) {
      const auto [a, b] = RangesOf(map, constraint);
      if (a != kNone && b != kNone && a != b) link(a, b);
    }
    // Crowded edges steer the colouring; they are never reported unresolved.
    for (const SpreadGroup& group : crowded_) {
      std::vector<std::uint64_t> collected;
      for (const auto& [section, position] : group) {
        if (position < map[section].size() && map[section][position] != kNone) {
          collected.push_back(map[section][position]);
        }
      }
      // Every pair of the group is linked: three sections on one edge give three links, even when
      // only two layers are enabled and one pair has to share.
      for (std::size_t i = 0; i < collected.size(); ++i) {
        for (std::size_t j = i + 1; j < collected.size(); ++j) {
          // A range listed twice must not be linked to itself, or it would count as its own
          // neighbour when colours are chosen.
          if (collected[i] != collected[j]) link(collected[i], collected[j]);
        }
      }
    }
    return neighbours;
  }

  // Colours the range whose neighbours already hold the most distinct colours, then the one with
  // the most neighbours, then the lowest index. It never goes back on a choice, so a conflict may
  // remain. With three ranges all linked and two colours, range 0 takes colour 0, range 1 takes 1,
  // and range 2 sees one of each and takes 0, leaving its constraint with range 0 broken.
  std::vector<std::uint64_t> Saturation(const std::vector<std::set<std::uint64_t>>& neighbours) const {
    const std::uint64_t count = neighbours.size();
    std::vector<std::uint64_t> colours(count, kNone);
    std::vector<std::set<std::uint64_t>> saturation(count);
    for (std::uint64_t done = 0; done < count; ++done) {
      std::uint64_t pick = kNone;
      for (std::uint64_t r = 0; r < count; ++r) {
        if (colours[r] != kNone) continue;
        // Strict comparisons keep the lowest index on a full tie, so the same input gives the same
        // colouring each time.
        if (pick == kNone || saturation[r].size() > saturation[pick].size() ||
            (saturation[r].size() == saturation[pick].size() && neighbours[r].size() > neighbours[pick].size())) {
          pick = r;
        }
      }
      // Counts the coloured neighbours per colour. With two colours and neighbours holding 0, 0
      // and 1 the counts are 2 and 1, so colour 1 is taken and one conflict remains in place of
      // two.
      std::vector<std::uint64_t> held(colour_count_, 0);
      for (const std::uint64_t n : neighbours[pick]) {
        if (colours[n] != kNone) ++held[colours[n]];
      }
      // The lowest free colour; with none free, the one the fewest neighbours
      // hold. Both are the lowest colour held least often.
      const std::uint64_t colour =
          static_cast<std::uint64_t>(std::min_element(held.begin(), held.end()) - held.begin());
      colours[pick] = colour;
      // A set, so a colour held by several neighbours counts once. Updating it here saves
      // gathering the neighbours' colours again for every pick.
      for (const std::uint64_t n : neighbours[pick]) saturation[n].insert(colour);
    }
    return colours;
  }

  // Cuts one range per unresolved constraint where it can; false when no cut was made.
  bool Cut(std::vector<Range>& ranges, const std::vector<std::uint64_t>& unresolved) const {
    // Broken constraints per section, counted once before any cut, so the choice of section below
    // does not shift while ranges are being cut.
    std::vector<std::uint64_t> touches(sections_.size(), 0);
    for (const std::uint64_t c : unresolved) {
      ++touches[constraints_[c].first_section];
      ++touches[constraints_[c].second_section];
    }
    const auto cut_at = [&](std::uint64_t section, std::uint64_t position) {
      for (std::uint64_t r = 0; r < ranges.size(); ++r) {
        if (ranges[r].section != section || ranges[r].first > position || position > ranges[r].last) continue;
        // A range already starts at this position, so there is nothing to split off. Position 0
        // can therefore never be cut, and repeated cuts at one place fail, which lets the rounds
        // come to an end.
        if (ranges[r].first == position) return false;
        // The constrained position starts the new range: cutting 0 to 6 at 4 leaves 0 to 3 in
        // place and appends 4 to 6. The tail must be taken before `last` is shortened. Appending
        // breaks the order by section, which AssignLayers restores by sorting.
        const Range tail{section, position, ranges[r].last};
        ranges[r].last = position - 1;
        ranges.push_back(tail);
        return true;
      }
      return false;
    };
    bool cut = false;
    for (const std::uint64_t c : unresolved) {
      const LayerConstraint& constraint = constraints_[c];
      std::pair<std::uint64_t, std::uint64_t> first{constraint.first_section, constraint.first_position};
      std::pair<std::uint64_t, std::uint64_t> second{constraint.second_section, constraint.second_position};
      // The section in more trouble is cut first; the lower index on a tie.
      if (touches[second.first] > touches[first.first] ||
          (touches[second.first] == touches[first.first] && second.first < first.first)) {
        std::swap(first, second);
      }
      // The second section is tried only when the first could not be cut, so one constraint costs
      // at most one cut. Later constraints already see the cuts made for earlier ones.
      if (cut_at(first.first, first.second) || cut_at(second.first, second.second)) cut = true;
    }
    return cut;
  }

  const std::vector<TopologicalSection>& sections_;
  const std::vector<LayerConstraint>& constraints_;
  const std::vector<SpreadGroup>& crowded_;
  const std::uint64_t colour_count_;
};

// Turns the three lists into constraints, crossings first, then proximities, then feedback. An
// entry that names an unknown section, one section twice or a position its section lacks is
// dropped without a report, since the colouring indexes by these values unchecked.
std::vector<LayerConstraint> BuildConstraints(const TopologicalSearchResult& search,
                                              const std::vector<LayerAssignmentFeedback>& feedback) {
  const std::vector<TopologicalSection>& sections = search.sections;
  const std::uint64_t count = sections.size();
  // The first position of each triangle on each section.
  std::vector<std::unordered_map<std::uint64_t, std::uint64_t>> first_position(count);
  for (std::uint64_t s = 0; s < count; ++s) {
    // try_emplace keeps the earliest position when a section visits a triangle twice: for
    // triangles 7, 9, 7 the entry for 7 stays at 0.
    for (std::uint64_t p = 0; p < sections[s].triangles.size(); ++p) first_position[s].try_emplace(sections[s].triangles[p], p);
  }
  // The two sections must differ, so the two positions of a constraint can never fall in one
  // range.
  const auto pair_valid = [&](std::uint64_t a, std::uint64_t b) { return a < count && b < count && a != b; };
  const auto on_section = [&](std::uint64_t s, std::uint64_t p) { return p < PositionCount(sections[s]); };

  std::vector<LayerConstraint> constraints;
  for (std::uint64_t i = 0; i < search.crossings.size(); ++i) {
    const TopologicalCrossing& c = search.crossings[i];
    if (!pair_valid(c.first_section, c.second_section)) continue;
    // A crossing names a triangle and no positions, so both sections must pass through that
    // triangle to give the constraint its two places.
    const auto a = first_position[c.first_section].find(c.triangle);
    const auto b = first_position[c.second_section].find(c.triangle);
    if (a == first_position[c.first_section].end() || b == first_position[c.second_section].end()) continue;
    constraints.push_back({i, ConstraintKind::crossing, c.first_section, c.second_section, a->second, b->second});
  }
  for (std::uint64_t i = 0; i < search.proximities.size(); ++i) {
    const TopologicalProximity& p = search.proximities[i];
    if (!pair_valid(p.first_section, p.second_section) || !on_section(p.first_section, p.first_position) ||
        !on_section(p.second_section, p.second_position)) {
      continue;
    }
    constraints.push_back({i, ConstraintKind::proximity, p.first_section, p.second_section, p.first_position,
                           p.second_position});
  }
  for (std::uint64_t i = 0; i < feedback.size(); ++i) {
    const LayerAssignmentFeedback& f = feedback[i];
    if (!pair_valid(f.first_section, f.second_section) || !on_section(f.first_section, f.first_position) ||
        !on_section(f.second_section, f.second_position)) {
      continue;
    }
    constraints.push_back({i, ConstraintKind::realisation_feedback, f.first_section, f.second_section,
                           f.first_position, f.second_position});
  }
  return constraints;
}

// Ranges that start at 0 and at every constrained position of their section.
std::vector<Range> RangesCutAtConstraints(const std::vector<TopologicalSection>& sections,
                                          const std::vector<LayerConstraint>& constraints) {
  // Sets, because the loop below needs each section's cuts in ascending order and without repeats.
  // Position 0 is left out, as the first range starts there anyway.
  std::vector<std::set<std::uint64_t>> cuts(sections.size());
  for (const LayerConstraint& c : constraints) {
    if (c.first_position != 0) cuts[c.first_section].insert(c.first_position);
    if (c.second_position != 0) cuts[c.second_section].insert(c.second_position);
  }
  std::vector<Range> ranges;
  for (std::uint64_t s = 0; s < sections.size(); ++s) {
    const std::uint64_t last = PositionCount(sections[s]) - 1;
    std::uint64_t start = 0;
    // Each cut closes the range before it. With 8 positions and cuts at 3 and 5 the ranges are 0
    // to 2, 3 to 4 and, from the push after the loop, 5 to 7. A section without cuts gets one
    // whole range from that push.
    for (const std::uint64_t p : cuts[s]) {
      if (p <= start || p > last) continue;
      ranges.push_back({s, start, p - 1});
      start = p;
    }
    ranges.push_back({s, start, last});
  }
  return ranges;
}

// The inputs that the steps after the colouring share. It holds references only, so it must not
// outlive the AssignLayers call that builds it.
struct Assignment {
  const Board& board;
  const geometry::RoutingPartition& partition;
  const TopologicalSearchResult& search;
  const RoutingConfig& config;
  const RoutingTraceContext& trace;
  const std::vector<RoutingLayer>& enabled;

  const TopologicalTerminal* Terminal(std::uint64_t index) const {
    // An index past the list gives null, which the callers take as an end with no pad to reach.
    return index < search.terminals.size() ? &search.terminals[index] : nullptr;
  }

  // The terminal's pad and footprint; none when the board has no such pad.
  std::optional<std::pair<const Footprint*, const Pad*>> PadOf(const TopologicalTerminal& terminal) const {
    if (terminal.footprint >= board.footprints.size()) return std::nullopt;
    const Footprint& footprint = board.footprints[terminal.footprint];
    if (terminal.pad >= footprint.pads.size()) return std::nullopt;
    // The pointers lead into `board`, which must stay unchanged while they are used.
    return std::pair{&footprint, &footprint.pads[terminal.pad]};
  }

  // The enabled layer nearest (by index) to `layer` that the pad reaches;
  // the earlier in the stackup on a tie. None when the pad is on `layer`.
  std::optional<RoutingLayer> NearestPadLayer(const Footprint& footprint, const Pad& pad, RoutingLayer layer) const {
    // No layer is returned both when the pad is already on `layer` and when it reaches no enabled
    // layer. AlignToTerminals leaves the run alone in both cases; CheckTerminals rules out the
    // first before it asks.
    if (PadOnLayer(config.stackup, pad, footprint, layer)) return std::nullopt;
    std::optional<RoutingLayer> nearest;
    // Subtracts the smaller from the larger, so the distance is right whichever side of `layer`
    // the other lies on.
    const auto distance = [layer](RoutingLayer other) { return other > layer ? other - layer : layer - other; };
    for (const RoutingLayer candidate : enabled) {
      if (!PadOnLayer(config.stackup, pad, footprint, candidate)) continue;
      // The strict comparison keeps the earlier candidate, as `enabled` ascends: from layer 2, a
      // pad reaching 1 and 3 is at distance 1 either way and gives 1.
      if (!nearest || distance(candidate) < distance(*nearest)) nearest = candidate;
    }
    return nearest;
  }

  std::optional<RoutingLayer> NearestPadLayer(std::uint64_t terminal, RoutingLayer layer) const {
    const TopologicalTerminal* t = Terminal(terminal);
    if (t == nullptr) return std::nullopt;
    const auto pad = PadOf(*t);
    if (!pad) return std::nullopt;
    return NearestPadLayer(*pad->first, *pad->second, layer);
  }

  // Builds a via through the whole stackup, whichever layers are enabled. The sizes come from the
  // configuration unless the net's rule gives a positive one; diameter and drill are replaced
  // separately, so a rule may set just one.
  RouteVia ThroughVia(Point position, std::int32_t net) const {
    RouteVia via{position, config.via_diameter, config.via_drill, net, config.stackup.Front(), 0};
    // The net number is the index into the rules. Zero and negative nets take the defaults, and
    // testing the sign first keeps a negative net from turning into a huge index.
    if (net > 0 && static_cast<std::uint64_t>(net) < config.net_rules.size()) {
      const NetRule& rule = config.net_rules[static_cast<std::size_t>(net)];
      if (rule.via_diameter > 0) via.diameter = rule.via_diameter;
      if (rule.via_drill > 0) via.drill = rule.via_drill;
    }
    // Needs a stackup of at least one layer, or the subtraction would wrap. This holds because
    // AssignLayers goes on only when some layer is enabled.
    via.bottom = MakeRoutingLayer(std::min(config.stackup.Count(), kLayerLimit) - 1);
    return via;
  }
};

// Where a section's end lies on a layer its pad does not reach, gives the outermost position a run
// of its own on the nearest layer the pad does reach. The layer change then happens inside the
// section, where PlaceLayerChangeVias puts the via, and not at the pad. For a run 0 to 5 on layer
// 2 with both pads only on layer 0, the result is 0 to 0 on 0, 1 to 4 on 2 and 5 to 5 on 0.
std::vector<SectionRun> AlignToTerminals(const Assignment& a, const std::vector<SectionRun>& runs) {
  std::vector<SectionRun> aligned;
  // At most one extra run at each end of a section.
  aligned.reserve(runs.size() + 2 * a.search.sections.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SectionRun run = runs[i];
    const TopologicalSection& section = a.search.sections[run.section];
    // The ends of a section are found by comparing neighbours, so its runs must be adjacent and in
    // order of position.
    const bool first = i == 0 || runs[i - 1].section != run.section;
    const bool last = i + 1 == runs.size() || runs[i + 1].section != run.section;
    // A run of one position has none to give away, so it keeps its layer and CheckTerminals puts a
    // via at the terminal if the pad is elsewhere.
    if (section.edges.empty() || run.first_position == run.last_position) {
      aligned.push_back(run);
      continue;
    }
    // Judged against the layer the colouring gave, before any alignment.
    const RoutingLayer layer = run.layer;
    if (first) {
      if (const auto pad_layer = a.NearestPadLayer(section.from_terminal, layer)) {
        aligned.push_back({run.section, run.first_position, run.first_position, *pad_layer});
        // The rest of the run starts one later. It cannot become empty, since runs of a single
        // position were passed on above.
        ++run.first_position;
      }
    }
    // Tested again because the start may have taken a position: a run 0 to 1 is down to 1 to 1 by
    // now, stays on its layer, and leaves its far end to CheckTerminals.
    if (last && run.first_position < run.last_position) {
      if (const auto pad_layer = a.NearestPadLayer(section.to_terminal, layer)) {
        aligned.push_back({run.section, run.first_position, run.last_position - 1, layer});
        aligned.push_back({run.section, run.last_position, run.last_position, *pad_layer});
        continue;
      }
    }
    aligned.push_back(run);
  }
  return aligned;
}

// Traces one broken constraint. `feedback` is null except for a feedback constraint, whose round
// is added so the trace shows when it was observed.
void EmitUnresolved(const Assignment& a, const LayerConstraint& c, const LayerAssignmentFeedback* feedback) {
  a.trace.Emit(TraceEvent::AssignmentConstraint, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Refused;
    // Both tables are indexed by ConstraintKind and must keep its order.
    const char* kinds[] = {"crossing", "proximity", "realisation_feedback"};
    const char* codes[] = {"LAYER_CROSSING_UNRESOLVED", "LAYER_PROXIMITY_UNRESOLVED", "LAYER_FEEDBACK_UNRESOLVED"};
    const auto kind = static_cast<std::size_t>(c.kind);
    envelope.reason_code = codes[kind];
    envelope.fields.push_back(TraceText("kind", kinds[kind]));
    envelope.fields.push_back(TraceCount("first_section", c.first_section));
    envelope.fields.push_back(TraceCount("second_section", c.second_section));
    envelope.fields.push_back(TraceCount("first_position", c.first_position));
    envelope.fields.push_back(TraceCount("second_position", c.second_position));
    envelope.fields.push_back(TraceCount("layers_available", a.enabled.size()));
    if (feedback != nullptr) envelope.fields.push_back(TraceCount("iteration_observed", feedback->round));
  });
}

// Traces the final result with a single reason code, the first that applies in the order tested
// here; the counts below show the others. The decision starts as Refused and turns to Accepted
// only when nothing is left to report, so a result with the outcome `assigned` is still traced as
// Refused while a constraint is unresolved.
void EmitResult(const RoutingTraceContext& trace, const LayerAssignmentResult& result) {
  trace.Emit(TraceEvent::AssignmentResult, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = TraceDecision::Refused;
    if (result.outcome == LayerAssignmentOutcome::refused_by_rules) {
      envelope.reason_code = "LAYER_REFUSED_BY_RULES";
    } else if (result.outcome != LayerAssignmentOutcome::assigned) {
      envelope.reason_code = "LAYER_NO_ENABLED_LAYER";
    } else if (!result.unresolved_crossings.empty()) {
      envelope.reason_code = "LAYER_CROSSING_UNRESOLVED";
    } else if (!result.unresolved_proximities.empty()) {
      envelope.reason_code = "LAYER_PROXIMITY_UNRESOLVED";
    } else if (!result.unresolved_feedback.empty()) {
      envelope.reason_code = "LAYER_FEEDBACK_UNRESOLVED";
    } else if (!result.issues.empty()) {
      envelope.reason_code = result.issues.front().code;
    } else {
      envelope.decision = TraceDecision::Accepted;
    }
    envelope.fields.push_back(TraceText("outcome", std::string(LayerAssignmentOutcomeName(result.outcome))));
    envelope.fields.push_back(TraceCount("runs", result.runs.size()));
    envelope.fields.push_back(TraceCount("vias", result.vias.size()));
    envelope.fields.push_back(TraceCount("splits", result.splits));
    envelope.fields.push_back(TraceCount("unresolved_crossings", result.unresolved_crossings.size()));
    envelope.fields.push_back(TraceCount("unresolved_proximities", result.unresolved_proximities.size()));
    envelope.fields.push_back(TraceCount("unresolved_feedback", result.unresolved_feedback.size()));
    for (const BoundRule& rule : result.bound_rules) envelope.fields.push_back(TraceText("bound_rule", rule.code));
    for (const RoutingIssue& issue : result.issues) envelope.fields.push_back(TraceText("issue", issue.code));
  });
}

// Vias where one section changes layer: only there, since a via between two
// runs on one layer would connect nothing and still count against the
// budget.
void PlaceLayerChangeVias(const Assignment& a, LayerAssignmentResult& result) {
  // Sections already reported, so that one with several bad triangles raises a single issue.
  std::set<std::uint64_t> off_partition;
  for (std::size_t i = 1; i < result.runs.size(); ++i) {
    const SectionRun& run = result.runs[i];
    const SectionRun& previous = result.runs[i - 1];
    // Neighbouring runs of different sections share no copper here, so a layer difference between
    // them needs no via.
    if (run.section != previous.section || run.layer == previous.layer) continue;
    const TopologicalSection& section = a.search.sections[run.section];
    if (section.triangles.empty()) continue;
    // The via goes in the first triangle of the later run. The position is limited to the list, as
    // the triangle is read from it directly.
    const std::uint64_t position = std::min<std::uint64_t>(run.first_position, section.triangles.size() - 1);
    const std::uint64_t triangle = section.triangles[position];
    // TripledCentroid needs the triangle's points, so the triangle is checked first. The via is
    // left out, and the issue makes Assigned() false.
    if (!TriangleNamesPoints(a.partition, triangle)) {
      if (off_partition.insert(run.section).second) {
        result.issues.push_back({"LAYER_SECTION_OFF_PARTITION", "section " + std::to_string(run.section) +
                                                                    " names a triangle the partition does not hold"});
      }
      continue;
    }
    const Point sum = TripledCentroid(a.partition, triangle);
    // Integer division drops the remainder toward zero: a sum of (10, 10) places the via at (3,
    // 3).
    result.vias.push_back(a.ThroughVia({sum.x / 3, sum.y / 3}, section.net));
  }
}

// Covers the section ends that still lie off their pad's layer after AlignToTerminals, such as
// runs of one position. Each gets a through via at the terminal itself, or an issue when the pad
// reaches no enabled layer.
void CheckTerminals(const Assignment& a, LayerAssignmentResult& result) {
  const std::vector<SectionRun> runs = result.runs;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const SectionRun& run = runs[i];
    const TopologicalSection& section = a.search.sections[run.section];
    std::vector<std::uint64_t> ends;
    // A section with one run has both of its ends on it, so both tests can hold for the same run.
    if (i == 0 || runs[i - 1].section != run.section) ends.push_back(section.from_terminal);
    if (i + 1 == runs.size() || runs[i + 1].section != run.section) ends.push_back(section.to_terminal);
    for (const std::uint64_t index : ends) {
      const TopologicalTerminal* terminal = a.Terminal(index);
      if (terminal == nullptr) continue;
      const auto pad = a.PadOf(*terminal);
      // An end whose pad the board does not hold is passed over, with neither a via nor an issue.
      if (!pad || PadOnLayer(a.config.stackup, *pad->second, *pad->first, run.layer)) continue;
      const RoutingTraceContext net_trace = a.trace.ForNet(terminal->net);
      const std::string terminal_id = TraceTerminalId(terminal->net, terminal->reference, terminal->pad_number);
      const std::optional<RoutingLayer> found = a.NearestPadLayer(*pad->first, *pad->second, run.layer);
      // PadOnLayer was false just above, so no layer here means that the pad reaches no enabled
      // one. A via would not help, and the issue keeps the result from counting as assigned.
      if (!found) {
        result.issues.push_back({"ROUTING_LAYER_DISABLED",
                                 terminal->reference + "." + terminal->pad_number + " reaches no enabled layer"});
        net_trace.Emit(TraceEvent::AssignmentConstraint, [&](RoutingTraceEnvelope& envelope) {
          envelope.decision = TraceDecision::Refused;
          envelope.reason_code = "ROUTING_LAYER_DISABLED";
          envelope.objects.push_back({"terminal", terminal_id});
          envelope.objects.push_back({"layer", TraceLayerId(a.config.stackup, run.layer)});
          envelope.fields.push_back(TraceText("detail", "pad reaches no enabled layer"));
        });
        continue;
      }
      net_trace.Emit(TraceEvent::AssignmentConstraint, [&](RoutingTraceEnvelope& envelope) {
        // Accepted, as the via added below joins the pad to the run.
        envelope.decision = TraceDecision::Accepted;
        envelope.reason_code = "LAYER_TERMINAL_NOT_ON_RUN_LAYER";
        envelope.objects.push_back({"terminal", terminal_id});
        envelope.objects.push_back({"layer", TraceLayerId(a.config.stackup, run.layer)});
        envelope.objects.push_back({"layer", TraceLayerId(a.config.stackup, *found)});
        envelope.fields.push_back(TraceCount("section", run.section));
        envelope.fields.push_back(TraceCount("layer_distance", *found > run.layer ? *found - run.layer : run.layer - *found));
      });
      result.vias.push_back(a.ThroughVia(terminal->position, terminal->net));
    }
  }
}

}  // namespace

std::string_view LayerAssignmentOutcomeName(LayerAssignmentOutcome outcome) {
  switch (outcome) {
    case LayerAssignmentOutcome::assigned:
      return "assigned";
    case LayerAssignmentOutcome::refused_by_rules:
      return "refused_by_rules";
    case LayerAssignmentOutcome::no_enabled_layer:
      return "no_enabled_layer";
  }
  // Reached only by a value outside the enumerators; without a default case, compilers can warn
  // about a new outcome that has no name.
  return "unknown";
}

// The outcome alone is not enough: it is set to `assigned` even when a terminal or a triangle
// raised an issue.
bool LayerAssignmentResult::Assigned() const { return outcome == LayerAssignmentOutcome::assigned && issues.empty(); }

bool LayerAssignmentResult::Complete() const {
  // Stricter than Assigned(), which holds even while two sections still conflict on one layer.
  return Assigned() && unresolved_crossings.empty() && unresolved_proximities.empty() && unresolved_feedback.empty();
}

// The place of a layer in this list is the colour RangeColouring uses. With layers 0, 2 and 3
// enabled, colour 1 means layer 2, so colours must be mapped back through this list. Layers past
// the limit are left out, as a RoutingLayer could not name them.
std::vector<RoutingLayer> EnabledLayers(const RoutingStackup& stackup) {
  std::vector<RoutingLayer> layers;
  const std::uint64_t count = std::min(stackup.Count(), kLayerLimit);
  for (std::uint64_t index = 0; index < count; ++index) {
    const RoutingLayer layer = MakeRoutingLayer(index);
    if (stackup.Enabled(layer)) layers.push_back(layer);
  }
  return layers;
}

LayerAssignmentResult AssignLayers(const Board& board, const geometry::RoutingPartition& partition,
                                   const TopologicalSearchResult& search, const RoutingConfig& config,
                                   const RoutingRules& rules, const RoutingTraceContext& trace,
                                   const std::vector<LayerAssignmentFeedback>& feedback) {
  LayerAssignmentResult result;
  const std::vector<RoutingLayer> enabled = EnabledLayers(config.stackup);
  // Emitted before any return, and each return below emits a result first, so a started event is
  // followed by its result.
  trace.Emit(TraceEvent::AssignmentStarted, [&](RoutingTraceEnvelope& envelope) {
    for (const RoutingLayer layer : enabled) envelope.objects.push_back({"layer", TraceLayerId(config.stackup, layer)});
    envelope.fields.push_back(TraceCount("sections", search.sections.size()));
    envelope.fields.push_back(TraceCount("crossings", search.crossings.size()));
    envelope.fields.push_back(TraceCount("proximities", search.proximities.size()));
    envelope.fields.push_back(TraceCount("feedback_constraints", feedback.size()));
    envelope.fields.push_back(TraceCount("layers_enabled", enabled.size()));
    envelope.fields.push_back(TraceCount("layers_in_stackup", config.stackup.Count()));
  });
  // Must come before the colouring, which needs at least one colour. The outcome is not set here
  // and keeps its initial value.
  if (enabled.empty()) {
    result.issues.push_back({"ROUTING_LAYER_DISABLED", "no layer of the stackup is enabled"});
    EmitResult(trace, result);
    return result;
  }
  if (search.sections.empty()) {
    result.outcome = LayerAssignmentOutcome::assigned;
    EmitResult(trace, result);
    return result;
  }

  const std::vector<TopologicalSection>& sections = search.sections;
  const std::vector<LayerConstraint> constraints = BuildConstraints(search, feedback);
  const std::vector<SpreadGroup> crowded = CrowdedEdges(partition, search, config);
  const RangeColouring colouring(sections, constraints, crowded, enabled.size());
  std::vector<Range> whole;
  // One range per section: the first attempt looks for an answer in which no section changes
  // layer.
  for (std::uint64_t s = 0; s < sections.size(); ++s) whole.push_back({s, 0, PositionCount(sections[s]) - 1});
  Attempt kept = colouring.Colour(std::move(whole));
  if (!kept.unresolved.empty()) {
    // Cutting step by step can end in a poor place, so a second attempt starts with all the useful
    // cuts made. It replaces the first only with fewer broken constraints, or as many with fewer
    // ranges.
    Attempt second = colouring.Colour(RangesCutAtConstraints(sections, constraints));
    if (second.unresolved.size() < kept.unresolved.size() ||
        (second.unresolved.size() == kept.unresolved.size() && second.ranges.size() < kept.ranges.size())) {
      kept = std::move(second);
    }
  }
  // Each section has at least one range, so this cannot wrap: 5 ranges over 3 sections are 2
  // splits. Runs added later by AlignToTerminals are not counted.
  result.splits = kept.ranges.size() - sections.size();

  // Cut appends its tails at the end, so the ranges may be out of order. Indices are sorted in
  // their place, which keeps each range with its colour. No two ranges share a section and a first
  // position, so the order is unique.
  std::vector<std::uint64_t> order(kept.ranges.size());
  for (std::uint64_t r = 0; r < order.size(); ++r) order[r] = r;
  std::sort(order.begin(), order.end(), [&](std::uint64_t p, std::uint64_t q) {
    return std::tie(kept.ranges[p].section, kept.ranges[p].first) < std::tie(kept.ranges[q].section, kept.ranges[q].first);
  });
  for (const std::uint64_t r : order) {
    const Range& range = kept.ranges[r];
    const bool coloured = kept.colours[r] != kNone;
    // Saturation colours every range it is given, so the first enabled layer is only a fallback,
    // and the trace flag shows when it was used.
    const SectionRun run{range.section, range.first, range.last, coloured ? enabled[kept.colours[r]] : enabled[0]};
    result.runs.push_back(run);
    trace.ForNet(sections[run.section].net).Emit(TraceEvent::AssignmentChoice, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Selected;
      envelope.objects.push_back({"layer", TraceLayerId(config.stackup, run.layer)});
      envelope.fields.push_back(TraceCount("section", run.section));
      envelope.fields.push_back(TraceCount("first_position", run.first_position));
      envelope.fields.push_back(TraceCount("last_position", run.last_position));
      envelope.fields.push_back(TraceFlag("coloured", coloured));
    });
  }

  const Assignment assignment{board, partition, search, config, trace, enabled};
  for (const std::uint64_t c : kept.unresolved) {
    const LayerConstraint& constraint = constraints[c];
    const LayerAssignmentFeedback* entry = nullptr;
    // `source` indexes the caller's own lists, so the result hands back the original entries and
    // not the derived constraints.
    switch (constraint.kind) {
      case ConstraintKind::crossing:
        result.unresolved_crossings.push_back(search.crossings[constraint.source]);
        break;
      case ConstraintKind::proximity:
        result.unresolved_proximities.push_back(search.proximities[constraint.source]);
        break;
      case ConstraintKind::realisation_feedback:
        entry = &feedback[constraint.source];
        result.unresolved_feedback.push_back(*entry);
        break;
    }
    EmitUnresolved(assignment, constraint, entry);
  }
  if (!result.unresolved_crossings.empty() || !result.unresolved_proximities.empty() ||
      !result.unresolved_feedback.empty()) {
    // Recorded beside the unresolved lists without touching the outcome: the assignment goes on,
    // and Complete() is what turns false.
    result.bound_rules.push_back({"RULE_LAYER_DISABLED", std::to_string(enabled.size()) + " layers enabled; " +
                                                             std::to_string(result.unresolved_crossings.size()) +
                                                             " of " + std::to_string(search.crossings.size()) +
                                                             " crossings unresolved"});
  }

  // The order matters. Alignment adds layer changes, PlaceLayerChangeVias then reads the aligned
  // runs, and CheckTerminals serves only the ends that alignment left. Placing vias first would
  // miss the changes at the pads.
  result.runs = AlignToTerminals(assignment, result.runs);
  PlaceLayerChangeVias(assignment, result);
  CheckTerminals(assignment, result);

  // Tested after both steps have added their vias. Without a maximum there is no limit, and the
  // maximum itself is allowed: with 4, four vias pass and five are refused.
  if (rules.maximum_vias && *rules.maximum_vias < result.vias.size()) {
    const std::uint64_t budget = *rules.maximum_vias;
    result.bound_rules.push_back(
        {"RULE_VIA_BUDGET_EXHAUSTED", std::to_string(result.vias.size()) + " of " + std::to_string(budget)});
    // The runs and vias stay in the result, so a refused assignment can still be looked at.
    result.outcome = LayerAssignmentOutcome::refused_by_rules;
    trace.Emit(TraceEvent::AssignmentConstraint, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = "RULE_VIA_BUDGET_EXHAUSTED";
      envelope.objects.push_back({"rule", TraceRuleId("maximum_vias", "")});
      envelope.fields.push_back(TraceCount("vias", result.vias.size()));
      envelope.fields.push_back(TraceCount("maximum_vias", budget));
    });
  } else {
    // Set even when issues or unresolved constraints exist; callers tell these apart with
    // Assigned() and Complete().
    result.outcome = LayerAssignmentOutcome::assigned;
  }
  EmitResult(trace, result);
  return result;
}

}  // namespace router::routing
