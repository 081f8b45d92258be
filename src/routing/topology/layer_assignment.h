#pragma once

// Layer assignment: cuts every section of a topological search into runs of
// consecutive triangle positions and gives each run an enabled layer, so
// that sections which cross, come too close, or were reported in conflict by
// an earlier realisation lie on different layers where they meet. It is a
// greedy graph colouring (colours: the enabled layers; vertices: ranges of
// positions; edges: the constraints) followed by cutting ranges at the
// constraints left unsatisfied and colouring again. Constraints that remain
// unsatisfied are reported, not enforced. Through vias go where one section
// changes layer and at terminals whose pad has no copper on the layer of the
// run that reaches them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/topology/topological_result.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

// The rule bounds of a topological run.
struct RoutingRules {
  std::optional<std::uint64_t> maximum_vias;  // the via budget of one assignment; none: no budget
};

// A layer conflict an earlier realisation observed between two sections, at
// one position (index into the triangle list) of each. The realisation
// builds these; layer assignment reads them as constraints.
struct LayerAssignmentFeedback {
  std::uint64_t first_section = 0;   // the smaller section index
  std::uint64_t second_section = 0;  // the larger
  std::uint64_t first_position = 0;
  std::uint64_t second_position = 0;
  std::optional<RoutingLayer> layer;  // where the two conflicted; carried along unread
  std::uint64_t round = 0;            // the feedback round that observed it

  friend bool operator==(const LayerAssignmentFeedback&, const LayerAssignmentFeedback&) = default;
};

// One run of a section on one layer; positions inclusive.
struct SectionRun {
  std::uint64_t section = 0;
  std::uint64_t first_position = 0;
  std::uint64_t last_position = 0;
  RoutingLayer layer = 0;

  friend bool operator==(const SectionRun&, const SectionRun&) = default;
};

// A rule that bounded the result: "RULE_LAYER_DISABLED" or
// "RULE_VIA_BUDGET_EXHAUSTED".
struct BoundRule {
  std::string code;
  std::string detail;

  friend bool operator==(const BoundRule&, const BoundRule&) = default;
};

enum class LayerAssignmentOutcome : std::int32_t {
  assigned = 0,
  refused_by_rules = 1,
  no_enabled_layer = 2,
};

// "assigned", "refused_by_rules", "no_enabled_layer"; "unknown" off the list.
[[nodiscard]] std::string_view LayerAssignmentOutcomeName(LayerAssignmentOutcome outcome);

struct LayerAssignmentResult {
  std::vector<SectionRun> runs;  // by section, then first position
  // Between runs of one section in run order, then at terminals in run order.
  std::vector<RouteVia> vias;
  std::vector<TopologicalCrossing> unresolved_crossings;
  std::vector<TopologicalProximity> unresolved_proximities;
  std::vector<LayerAssignmentFeedback> unresolved_feedback;
  std::vector<BoundRule> bound_rules;
  std::vector<RoutingIssue> issues;
  LayerAssignmentOutcome outcome = LayerAssignmentOutcome::no_enabled_layer;
  std::uint64_t splits = 0;  // cuts made by colouring: ranges less sections

  // Outcome assigned and no issue.
  [[nodiscard]] bool Assigned() const;
  // Assigned, and nothing left unresolved.
  [[nodiscard]] bool Complete() const;
};

// The stackup's enabled layers in order (of its first 256 layers, the only
// ones a RoutingLayer can name).
[[nodiscard]] std::vector<RoutingLayer> EnabledLayers(const RoutingStackup& stackup);

// Gives the sections of `search` (made over `partition` for `board`) their
// layers. Pure: every finding is in the result or the trace.
[[nodiscard]] LayerAssignmentResult AssignLayers(const Board& board, const geometry::RoutingPartition& partition,
                                                 const TopologicalSearchResult& search, const RoutingConfig& config,
                                                 const RoutingRules& rules, const RoutingTraceContext& trace,
                                                 const std::vector<LayerAssignmentFeedback>& feedback);

}  // namespace router::routing
