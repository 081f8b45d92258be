#pragma once

// What the topological route verb tells, on request, of its realisation
// when the sections are realised together instead of one after another:
// the conflicts between proposals made against the same board, what via
// relaxation makes of them, and up to four rounds that feed the conflicts
// back into the layer assignment. Computed on the verb's thread after the
// route; the timings and summaries go to the error stream at once, the
// detailed lines into the verb's report. Nothing here changes the route,
// its copy or its exit code.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "core/board_model.h"
#include "geometry/routing_partition.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_scope.h"
#include "routing/topology/layer_assignment.h"
#include "routing/topology/realisation.h"
#include "routing/topology/topological_pipeline.h"

namespace router::app {

// One completed feedback round, in the order the report prints it.
struct FeedbackRound {
  std::uint64_t round = 0;
  std::uint64_t constraints = 0;  // accumulated
  std::uint64_t added = 0;        // new this round
  std::uint64_t proposed = 0;
  std::uint64_t proposal_refused = 0;
  std::uint64_t conflicts = 0;
  std::uint64_t components = 0;
  std::uint64_t maximum_component = 0;
  std::uint64_t assignment_unresolved = 0;  // feedback the assignment left unresolved
  std::uint64_t runs = 0;
  std::uint64_t vias = 0;
  std::uint64_t serial = 0;  // sections the committed realisation realised
  std::uint64_t serial_refused = 0;
  std::uint64_t serial_violations = 0;
  std::uint64_t validation_findings = 0;
  std::uint64_t ms = 0;
};

struct RelaxedBatch {
  routing::ViaRelaxation relaxation;
  std::uint64_t validation_findings = 0;
  std::uint64_t ms = 0;
};

struct CoupledDiagnostics {
  std::uint64_t route_ms = 0;
  std::uint64_t proposals_ms = 0;
  routing::RealisationProposalBatch batch;
  std::optional<RelaxedBatch> relaxed;  // with via relaxation only
  std::vector<FeedbackRound> rounds;    // with layer feedback only
};

// The two engine steps of a feedback round, apart so that the bound on the
// rounds and the bookkeeping of constraints hold whatever the engine finds.
struct FeedbackSteps {
  // The candidate constraints of a round's conflicts (round counts from 0).
  std::function<std::vector<routing::LayerAssignmentFeedback>(const std::vector<routing::RealisationConflict>&,
                                                              unsigned long long)>
      candidates;
  // One round under the accumulated constraints: its record (round,
  // constraint counts and time are the loop's) and its proposal batch.
  std::function<FeedbackRound(const std::vector<routing::LayerAssignmentFeedback>&,
                              routing::RealisationProposalBatch&)>
      run;
};

// At most four rounds from `start`: each adds the candidates not seen
// before (by their two sections and two positions) and runs a round under
// all constraints so far, its batch becoming the next round's; a round with
// nothing new prints "coupled_feedback_stopped: round <n>, no new
// constraints" to `err` and ends them. Each completed round prints its
// "coupled_feedback_round: " summary to `err`; `sections` is the search's
// section count.
[[nodiscard]] std::vector<FeedbackRound> RunFeedbackRounds(const routing::RealisationProposalBatch& start,
                                                           const FeedbackSteps& steps, std::uint64_t sections,
                                                           std::ostream& err);

// The computing half, for `route` made on `board` over `partition` in
// `route_ms` milliseconds. Exceptions of the engine pass to the caller.
[[nodiscard]] CoupledDiagnostics RunCoupledDiagnostics(const Board& board,
                                                       const geometry::RoutingPartition& partition,
                                                       const routing::RoutingScope& scope,
                                                       const routing::RoutingConfig& config,
                                                       const routing::TopologicalRouteResult& route,
                                                       std::uint64_t route_ms, bool via_relaxation,
                                                       bool layer_feedback, std::ostream& err);

// The sections of the largest component (the first on a tie), 0 for none.
[[nodiscard]] std::uint64_t MaximumComponent(const std::vector<routing::RealisationConflictComponent>& components);

// The report half: the committed realisation's conflicts, the coupled batch,
// the feedback rounds and the relaxation, in that order.
void PrintCoupledDiagnostics(std::ostream& out, const routing::TopologicalRouteResult& route,
                             const CoupledDiagnostics& diagnostics);

}  // namespace router::app
