/*
 * Realises a finished route's sections as one batch, counts how they collide, and on request tries
 * two follow-ups: moving vias, and feeding the conflicts back into the layer assignment.
 * RunCoupledDiagnostics does the computing and fills one record while writing progress to the
 * error stream; PrintCoupledDiagnostics later turns that record and the route's own realisation
 * into report lines. Both follow-ups start from the same unchanged batch, so their numbers can be
 * compared with it. The feedback loop reaches the engine through the two callbacks that
 * EngineSteps builds, which keeps its bookkeeping apart from the engine calls.
 */
#include "app/verbs/topological_diagnostics.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include "routing/validate/routing_validator.h"

namespace router::app {
namespace {

// Upper bound of the feedback loop; the loop ends earlier when a round brings no new constraint.
constexpr std::uint64_t kFeedbackRounds = 4;
constexpr unsigned long long kRelaxationPasses = 4;

using Clock = std::chrono::steady_clock;

// Rounds down to whole milliseconds, so 1,999,999 ns gives 1. A zero or negative span gives 0
// before the cast, which would otherwise turn a negative count into a huge unsigned one.
std::uint64_t MillisecondsSince(Clock::time_point start) {
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  return nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) / 1000000U : 0;
}

using ConflictKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t>;

// Identity of a constraint for the duplicate test in RunFeedbackRounds. Two candidates that agree
// in these four values count as the same one, whatever else they carry.
ConflictKey KeyOf(const routing::LayerAssignmentFeedback& feedback) {
  return {feedback.first_section, feedback.second_section, feedback.first_position, feedback.second_position};
}

// Prints one line per kind, sorted by name because the map is ordered: kinds b, a, b give "a x1"
// and then "b x2". The map's keys are views, so the kind names must outlive this call. An empty
// list prints nothing.
void PrintKinds(std::ostream& out, std::string_view key, const std::vector<routing::RealisationConflict>& conflicts) {
  std::map<std::string_view, std::uint64_t> by_kind;
  for (const routing::RealisationConflict& conflict : conflicts) {
    ++by_kind[routing::RealisationConflictKindName(conflict.kind)];
  }
  for (const auto& [kind, count] : by_kind) out << key << ": " << kind << " x" << count << '\n';
}

// The number after the key is the component's position in the list, counted from 0, and not an
// identifier held by the component.
void PrintComponents(std::ostream& out, std::string_view key,
                     const std::vector<routing::RealisationConflictComponent>& components) {
  for (std::size_t index = 0; index < components.size(); ++index) {
    out << key << ": " << index << " sections";
    for (const std::uint64_t section : components[index].sections) out << ' ' << section;
    out << ", conflicts " << components[index].conflicts << '\n';
  }
}

void PrintConflict(std::ostream& out, const routing::RealisationConflict& c) {
  out << "realisation_conflict: " << routing::RealisationConflictKindName(c.kind) << " section " << c.section
      << " primitive " << c.index << " net " << c.net << " (" << c.start.x << ',' << c.start.y << ")-(" << c.end.x
      << ',' << c.end.y << ") size " << c.width << " nm vs section " << c.other_section << " primitive "
      << c.other_index << " net " << c.other_net << " (" << c.other_start.x << ',' << c.other_start.y << ")-("
      << c.other_end.x << ',' << c.other_end.y << ") size " << c.other_width << " nm";
  // A conflict without a layer is reported as "all-layers". The cast makes the layer print as a
  // number even if its type is a character-sized integer.
  if (c.layer) {
    out << " layer " << static_cast<unsigned>(*c.layer) << '\n';
  } else {
    out << " all-layers\n";
  }
}

void PrintCommitted(std::ostream& out, const routing::RealisationResult& realisation) {
  out << "realisation_conflicts: " << realisation.conflicts.size() << '\n';
  for (const routing::RealisationConflict& conflict : realisation.conflicts) PrintConflict(out, conflict);
  PrintKinds(out, "realisation_conflict_kind", realisation.conflicts);
  out << "realisation_conflict_components: " << realisation.conflict_components.size() << '\n';
  PrintComponents(out, "realisation_conflict_component", realisation.conflict_components);
}

// The number of sections in the search is passed in as the denominator of "coupled_proposals",
// since the batch's own counters cover only what was realised and refused.
void PrintBatch(std::ostream& out, const CoupledDiagnostics& d, std::uint64_t sections) {
  const routing::RealisationProposalBatch& batch = d.batch;
  out << "coupled_diagnostic_route_ms: " << d.route_ms << '\n';
  out << "coupled_diagnostic_proposals_ms: " << d.proposals_ms << '\n';
  out << "coupled_proposals: " << batch.realised << '/' << sections << '\n';
  out << "coupled_proposal_refused: " << batch.refused << '\n';
  for (const routing::RealisedSection& proposal : batch.sections) {
    // A proposal that was realised with a violation still has geometry to compare, so it is not
    // listed as a refusal here. PrintRealisation in the verb does list that outcome.
    if (proposal.outcome == routing::RealisationOutcome::realised ||
        proposal.outcome == routing::RealisationOutcome::realised_with_violation) {
      continue;
    }
    out << "coupled_proposal_refusal: section " << proposal.section << ", outcome "
        << routing::RealisationOutcomeName(proposal.outcome) << ", " << proposal.detail << '\n';
  }
  out << "coupled_conflicts: " << batch.conflicts.size() << '\n';
  PrintKinds(out, "coupled_conflict_kind", batch.conflicts);
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t> pairs;
  for (const routing::RealisationConflict& conflict : batch.conflicts) {
    // minmax puts the lower section first, so a conflict of 7 with 3 and one of 3 with 7 both
    // count under (3, 7), which then shows 2. It returns references, but the map's key holds
    // copies of the values.
    ++pairs[std::minmax(conflict.section, conflict.other_section)];
  }
  out << "coupled_conflict_pairs: " << pairs.size() << '\n';
  for (const auto& [pair, count] : pairs) {
    out << "coupled_conflict_pair: sections " << pair.first << ' ' << pair.second << ", primitive-conflicts " << count
        << '\n';
  }
  out << "coupled_conflict_components: " << batch.conflict_components.size() << '\n';
  out << "coupled_conflict_maximum_component: " << MaximumComponent(batch.conflict_components) << '\n';
  // Histogram of component sizes in ascending order: components of 2, 5 and 2 sections print "2
  // x2" and "5 x1".
  std::map<std::uint64_t, std::uint64_t> sizes;
  for (const routing::RealisationConflictComponent& component : batch.conflict_components) {
    ++sizes[component.sections.size()];
  }
  for (const auto& [size, count] : sizes) out << "coupled_conflict_component_size: " << size << " x" << count << '\n';
  PrintComponents(out, "coupled_conflict_component", batch.conflict_components);
}

void PrintRounds(std::ostream& out, const std::vector<FeedbackRound>& rounds, std::uint64_t sections) {
  for (const FeedbackRound& r : rounds) {
    out << "coupled_feedback_round: " << r.round << ", constraints " << r.constraints << ", new " << r.added
        << ", proposed " << r.proposed << ", proposal-refused " << r.proposal_refused << ", conflicts "
        << r.conflicts << ", components " << r.components << ", maximum-component " << r.maximum_component
        << ", assignment-unresolved " << r.assignment_unresolved << ", runs " << r.runs << ", vias " << r.vias
        << ", serial " << r.serial << '/' << sections << ", serial-refused " << r.serial_refused
        << ", serial-violations " << r.serial_violations << ", validation-findings " << r.validation_findings
        << ", ms " << r.ms << '\n';
  }
}

// The conflicts and components are those of the batch that relaxation returned, to be read against
// the "coupled_conflicts" lines of the batch before it.
void PrintRelaxation(std::ostream& out, const RelaxedBatch& relaxed) {
  const routing::ViaRelaxation& r = relaxed.relaxation;
  out << "via_relaxation_passes: " << r.passes << '\n';
  out << "via_relaxation_moved: " << r.vias_moved << '\n';
  out << "via_relaxation_junctions_moved: " << r.junctions_moved << '\n';
  out << "via_relaxation_compatible_sections: " << r.compatible_sections << '\n';
  out << "via_relaxation_conflicts: " << r.batch.conflicts.size() << '\n';
  out << "via_relaxation_components: " << r.batch.conflict_components.size() << '\n';
  out << "via_relaxation_validation_findings: " << relaxed.validation_findings << '\n';
  out << "via_relaxation_ms: " << relaxed.ms << '\n';
  PrintKinds(out, "via_relaxation_conflict_kind", r.batch.conflicts);
}

RelaxedBatch Relax(const Board& board, const geometry::RoutingPartition& partition, const routing::RoutingScope& scope,
                   const routing::RoutingConfig& config, const routing::TopologicalSearchResult& search,
                   const routing::RealisationProposalBatch& batch, std::ostream& err) {
  const Clock::time_point start = Clock::now();
  RelaxedBatch relaxed;
  // The proposal batch goes in as const and the relaxed one comes back inside the result, so the
  // report can still print both.
  relaxed.relaxation = routing::RelaxProposalVias(board, partition, search, batch, config, kRelaxationPasses);
  relaxed.validation_findings =
      routing::ValidateRoutePreview(board, scope, config, relaxed.relaxation.preview).findings.size();
  // The time covers the validation of the relaxed preview as well as the relaxation itself.
  relaxed.ms = MillisecondsSince(start);
  const routing::ViaRelaxation& r = relaxed.relaxation;
  err << "via_relaxation_summary: vias-moved " << r.vias_moved << ", junctions-moved " << r.junctions_moved
      << ", compatible-sections " << r.compatible_sections << ", conflicts " << r.batch.conflicts.size()
      << ", maximum-component " << MaximumComponent(r.batch.conflict_components) << ", validation-findings "
      << relaxed.validation_findings << ", ms " << relaxed.ms << std::endl;
  return relaxed;
}

// The engine's steps of a feedback round on the verb's board and route.
FeedbackSteps EngineSteps(const Board& board, const geometry::RoutingPartition& partition,
                          const routing::RoutingScope& scope, const routing::RoutingConfig& config,
                          const routing::TopologicalSearchResult& search) {
  FeedbackSteps steps;
  // Both callbacks capture by reference, so the board, partition, scope, configuration and search
  // must outlive the returned steps. RunCoupledDiagnostics meets this by using them within a
  // single call.
  steps.candidates = [&partition, &search](const std::vector<routing::RealisationConflict>& conflicts,
                                           unsigned long long round) {
    return routing::BuildRealisationLayerFeedback(partition, search, conflicts, round);
  };
  steps.run = [&board, &partition, &scope, &config, &search](
                  const std::vector<routing::LayerAssignmentFeedback>& constraints,
                  routing::RealisationProposalBatch& batch) {
    const routing::RoutingRules rules;
    // The verb's trace writer is not handed to the rounds; they run with a default context.
    const routing::RoutingTraceContext silent;
    // Layers are assigned afresh from the same search under all constraints so far. The batch and
    // the serial realisation below both use this one assignment, so their counts describe the same
    // layers.
    const routing::LayerAssignmentResult layers =
        routing::AssignLayers(board, partition, search, config, rules, silent, constraints);
    // Fills the caller's batch, from which RunFeedbackRounds takes the proposal and conflict
    // counts and, in the next round, its candidates.
    batch = routing::ProposeRealisationBatch(board, partition, search, layers, config, rules);
    const routing::RealisationResult serial = routing::Realise(board, partition, search, layers, config, rules, silent);
    FeedbackRound record;
    record.assignment_unresolved = layers.unresolved_feedback.size();
    record.runs = layers.runs.size();
    record.vias = layers.vias.size();
    record.serial = serial.realised;
    record.serial_refused = serial.refused;
    record.serial_violations = serial.violations;
    record.validation_findings = routing::ValidateRoutePreview(board, scope, config, serial.preview).findings.size();
    return record;
  };
  return steps;
}

}  // namespace

std::uint64_t MaximumComponent(const std::vector<routing::RealisationConflictComponent>& components) {
  std::uint64_t largest = 0;
  for (const routing::RealisationConflictComponent& component : components) {
    // The template argument is spelled out because size() may have another unsigned type than the
    // running maximum, and std::max cannot deduce one type from two.
    largest = std::max<std::uint64_t>(largest, component.sections.size());
  }
  return largest;
}

std::vector<FeedbackRound> RunFeedbackRounds(const routing::RealisationProposalBatch& start,
                                             const FeedbackSteps& steps, std::uint64_t sections, std::ostream& err) {
  std::vector<FeedbackRound> rounds;
  // A copy, because each completed round replaces it while the caller's batch must stay as it was
  // for the report.
  routing::RealisationProposalBatch current = start;
  std::vector<routing::LayerAssignmentFeedback> constraints;
  std::set<ConflictKey> seen;
  // Rounds count from 1 here and in the report, while the candidates callback gets the number
  // counted from 0, so round 1 asks with 0.
  for (std::uint64_t round = 1; round <= kFeedbackRounds; ++round) {
    std::uint64_t added = 0;
    for (routing::LayerAssignmentFeedback& candidate : steps.candidates(current.conflicts, round - 1)) {
      // The insert both tests and records the key, so it drops repeats from earlier rounds and
      // from the same list. It must come before the move below, which may leave the candidate
      // empty. If round 1 offers 5 candidates with one repeat, 4 are added; if round 2 offers 3
      // with one already seen, 2 are added and 6 constraints hold.
      if (!seen.insert(KeyOf(candidate)).second) continue;
      constraints.push_back(std::move(candidate));
      ++added;
    }
    // Without a new constraint the run would get the same input as the round before, so the loop
    // ends without a record for this round.
    if (added == 0) {
      err << "coupled_feedback_stopped: round " << round << ", no new constraints" << std::endl;
      break;
    }
    // The clock starts after the candidates are gathered, so the round's time is that of the run
    // alone.
    const Clock::time_point started = Clock::now();
    routing::RealisationProposalBatch next;
    FeedbackRound record = steps.run(constraints, next);
    record.ms = MillisecondsSince(started);
    record.round = round;
    // The fields from here on are set after the callback returns, so whatever it put in them is
    // overwritten.
    record.constraints = constraints.size();
    record.added = added;
    record.proposed = next.realised;
    record.proposal_refused = next.refused;
    record.conflicts = next.conflicts.size();
    record.components = next.conflict_components.size();
    record.maximum_component = MaximumComponent(next.conflict_components);
    err << "coupled_feedback_round: " << round << ", constraints " << record.constraints << " (+" << added
        << "), proposals " << record.proposed << ", conflicts " << record.conflicts << ", maximum-component "
        << record.maximum_component << ", serial " << record.serial << '/' << sections << ", validation-findings "
        << record.validation_findings << ", ms " << record.ms << std::endl;
    // The record is complete before the batch is moved on; the counts above have to be read from
    // it while it still holds its conflicts.
    rounds.push_back(record);
    current = std::move(next);
  }
  return rounds;
}

CoupledDiagnostics RunCoupledDiagnostics(const Board& board, const geometry::RoutingPartition& partition,
                                         const routing::RoutingScope& scope, const routing::RoutingConfig& config,
                                         const routing::TopologicalRouteResult& route, std::uint64_t route_ms,
                                         bool via_relaxation, bool layer_feedback, std::ostream& err) {
  CoupledDiagnostics d;
  d.route_ms = route_ms;
  err << "coupled_diagnostic_route_ms: " << d.route_ms << std::endl;
  const Clock::time_point start = Clock::now();
  // Uses the layers the route ended with, so this batch differs from the committed realisation in
  // how sections are realised and not in their layer assignment.
  d.batch = routing::ProposeRealisationBatch(board, partition, route.search, route.layers, config,
                                             routing::RoutingRules{});
  d.proposals_ms = MillisecondsSince(start);
  err << "coupled_diagnostic_proposals_ms: " << d.proposals_ms << std::endl;
  err << "coupled_diagnostic_summary: proposed " << d.batch.realised << ", conflicts " << d.batch.conflicts.size()
      << ", components " << d.batch.conflict_components.size() << ", maximum-component "
      << MaximumComponent(d.batch.conflict_components) << std::endl;
  // Relaxation and feedback are independent switches. Relaxation leaves the batch unchanged, so
  // the feedback rounds start from the same conflicts whether or not it ran.
  if (via_relaxation) d.relaxed = Relax(board, partition, scope, config, route.search, d.batch, err);
  if (layer_feedback) {
    d.rounds = RunFeedbackRounds(d.batch, EngineSteps(board, partition, scope, config, route.search),
                                 route.search.sections.size(), err);
  }
  return d;
}

void PrintCoupledDiagnostics(std::ostream& out, const routing::TopologicalRouteResult& route,
                             const CoupledDiagnostics& diagnostics) {
  // Both the batch and the rounds are printed against this one section count. With feedback off
  // the list of rounds is empty and prints nothing, and an absent relaxation is skipped.
  const std::uint64_t sections = route.search.sections.size();
  PrintCommitted(out, route.realisation);
  PrintBatch(out, diagnostics, sections);
  PrintRounds(out, diagnostics.rounds, sections);
  if (diagnostics.relaxed) PrintRelaxation(out, *diagnostics.relaxed);
}

}  // namespace router::app
