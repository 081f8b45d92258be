#pragma once

// The answer of the topological search: the pads it connected (terminals),
// one section per connection (the chain of partition triangles from one pad
// to the other and the partition edges crossed on the way), each net's
// outcome, and the crossing analysis (crossings, proximities, the order of
// sections along every crossed edge). Layer assignment, the realisation, the
// topological pipeline and the density map read it. Plain values.
//
// Partition edges are kept as (lower point index, higher point index); an
// index that names nothing is kNone.

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// No triangle, no terminal, no index.
inline constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// One pad that takes part in the search.
struct TopologicalTerminal {
  std::int32_t net = 0;
  std::uint64_t footprint = 0;  // index in the board's footprint list
  std::uint64_t pad = 0;        // index in that footprint's pad list
  std::string reference;
  std::string pad_number;
  Point position;                        // centre of the pad's four board corners, truncated
  std::vector<std::uint64_t> triangles;  // whose centroid the pad covers, ascending; never empty

  friend bool operator==(const TopologicalTerminal&, const TopologicalTerminal&) = default;
};

// One connection's path: `triangles` runs from a triangle of `from_terminal`
// to one of `to_terminal` and holds one entry more than `edges`; edge k lies
// between triangles k and k + 1.
struct TopologicalSection {
  std::int32_t net = 0;
  std::uint64_t from_terminal = kNone;  // already in the net's tree
  std::uint64_t to_terminal = kNone;    // the terminal being added
  std::vector<geometry::PartitionEdge> edges;
  std::vector<std::uint64_t> triangles;

  friend bool operator==(const TopologicalSection&, const TopologicalSection&) = default;
};

enum class TopologicalNetStatus : std::int32_t {
  complete = 0,  // every wanted connection made, also when none was wanted
  partial = 1,
  no_path = 2,      // connections wanted, none made (also every net when nothing could be searched)
  no_terminal = 3,  // fewer than two terminals
  poured = 4,       // declared poured; not searched
};

// "complete", "partial", "no-path", "no-terminal", "poured"; "complete" for
// values off the list.
[[nodiscard]] std::string_view TopologicalNetStatusName(TopologicalNetStatus status);

struct TopologicalNetResult {
  std::int32_t net = 0;
  std::string name;  // empty when the board has no net of that number
  TopologicalNetStatus status = TopologicalNetStatus::complete;
  std::uint64_t connections_wanted = 0;  // copper groups among the terminals, less one
  std::uint64_t connections_made = 0;
  std::vector<std::uint64_t> sections;  // indices into the result's sections, in the order made

  friend bool operator==(const TopologicalNetResult&, const TopologicalNetResult&) = default;
};

// A partition edge and the sections whose spines cross it, in order along
// the edge from its lower-indexed point.
struct EdgeOccupancy {
  geometry::PartitionEdge edge;
  std::vector<std::uint64_t> sections;

  friend bool operator==(const EdgeOccupancy&, const EdgeOccupancy&) = default;
};

// Two sections whose chords interleave inside `triangle`; first < second.
struct TopologicalCrossing {
  std::uint64_t first_section = 0;
  std::uint64_t second_section = 0;
  std::uint64_t triangle = 0;

  friend bool operator==(const TopologicalCrossing&, const TopologicalCrossing&) = default;
};

// Two sections of different nets whose spines come closer than one pitch;
// the positions index the sections' triangle lists near where they do.
struct TopologicalProximity {
  std::uint64_t first_section = 0;
  std::uint64_t second_section = 0;
  std::uint64_t first_position = 0;
  std::uint64_t second_position = 0;

  friend bool operator==(const TopologicalProximity&, const TopologicalProximity&) = default;
};

struct TopologicalSearchResult {
  std::vector<TopologicalTerminal> terminals;  // grouped by net, in the board's net order
  std::vector<TopologicalSection> sections;    // in the order made
  std::vector<TopologicalCrossing> crossings;
  std::vector<TopologicalProximity> proximities;
  std::vector<EdgeOccupancy> occupancy;
  std::vector<TopologicalNetResult> nets;  // in the order handled
  std::vector<RoutingIssue> issues;        // problems of the whole search
  std::uint64_t expansions = 0;            // what the search budget limits
  std::uint64_t connections_out_of_budget = 0;  // searched while the budget ran out, none found
  std::uint64_t triangles_searchable = 0;  // inside the outline and outside every keepout
  // Refused step evaluations, repeats included.
  std::uint64_t refused_obstacle = 0;       // a constrained edge
  std::uint64_t refused_capacity = 0;       // no room for another conductor
  std::uint64_t refused_edge_of_world = 0;  // a triangle on one side only
  std::uint64_t refused_occupied = 0;       // off the board, in a keepout or another net's pad

  [[nodiscard]] std::uint64_t ConnectionsWanted() const;
  [[nodiscard]] std::uint64_t ConnectionsMade() const;

  friend bool operator==(const TopologicalSearchResult&, const TopologicalSearchResult&) = default;
};

}  // namespace router::routing
