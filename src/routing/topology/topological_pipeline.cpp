/*
 * Repeats three stages over one board, search, then layer assignment, then realisation, and keeps
 * the result of the best pass as a whole. Sections that were not realised cleanly raise a penalty
 * on the edges they crossed, and the growing table steers the next pass's search. The loop ends at
 * the pass limit, on cancellation, when the best result refuses nothing, when a pass adds no
 * penalty, or when gains dry up. Validation runs once, after the loop, on the kept result.
 * Separate helpers turn a finished result into counted reasons for missing connections, partly by
 * reading the wording of refusals.
 */
#include "routing/topology/topological_pipeline.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "routing/model/board_evaluation.h"
#include "routing/trace/trace_identifiers.h"
#include "scrivel/lapwatch.h"

namespace router::routing {
namespace {

// What one pass produced.
struct Pass {
  // The three parts belong together: realisation records name sections by their index in this
  // search's list, so a pass must be kept or dropped as a set.
  TopologicalSearchResult search;
  LayerAssignmentResult layers;
  RealisationResult realisation;
};

// Inside the loop nothing is validated yet, so validity is the same on both
// sides of every comparison.
BoardEvaluation Evaluate(const TopologicalSearchResult& search, const RealisationResult& realisation,
                         const RouteValidationReport& validation) {
  BoardEvaluation evaluation;
  // Counts connections never found plus those found but refused. With 10 wanted, 8 made and 3
  // refused this gives 10 + 3 - 8 = 5: two without a path and three without copper.
  evaluation.unrouted = search.ConnectionsWanted() + realisation.refused - search.ConnectionsMade();
  evaluation.valid = validation.Valid();
  evaluation.vias = realisation.preview.vias.size();
  evaluation.length = static_cast<std::uint64_t>(RoutePreviewLengthNm(realisation.preview));
  return evaluation;
}

// Accumulated penalties by edge, ascending by (first, second) vertex.
using PenaltyTable = std::map<geometry::PartitionEdge, std::int64_t, geometry::EdgeCompare>;

// The list takes over the map's order, so equal tables give equal lists whatever order the
// penalties were added in.
std::vector<EdgePenalty> PenaltyList(const PenaltyTable& table) {
  std::vector<EdgePenalty> list;
  list.reserve(table.size());
  for (const auto& [edge, total] : table) list.push_back({edge, total});
  return list;
}

// `limit` is the pass count after it has been raised to at least one, so the trace shows what the
// loop will really use.
void EmitRunStarted(const RoutingTraceContext& trace, const geometry::RoutingPartition& partition,
                    const RoutingScope& scope, const RoutingConfig& config, std::uint64_t limit) {
  trace.Emit(TraceEvent::RunStarted, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceText("engine", "topological_pipeline"));
    envelope.fields.push_back(TraceCount("nets_selected", scope.net_ids.size()));
    envelope.fields.push_back(TraceCount("maximum_iterations", limit));
    envelope.fields.push_back(TraceCount("partition_triangles", partition.triangles.size()));
    envelope.fields.push_back(TraceNanometres("trace_width_nm", config.trace_width));
    envelope.fields.push_back(TraceNanometres("clearance_nm", config.clearance));
    envelope.fields.push_back(TraceNanometres("via_diameter_nm", config.via_diameter));
    envelope.fields.push_back(TraceFlag("allow_vias_on_pads", config.allow_vias_on_pads));
    envelope.fields.push_back(TraceCount("copper_layers", config.stackup.Count()));
    envelope.cost.budget_limit = config.maximum_expansions;
  });
}

// Reports on a validation that has already run, so `result.validation` must be filled before this
// is called. The started and ended events bracket the findings in the trace; they do not time the
// check.
void EmitClosing(const RoutingTraceContext& trace, const TopologicalRouteResult& result) {
  const RoutePreview& copper = result.realisation.preview;
  trace.Emit(TraceEvent::ValidationStarted, [&](RoutingTraceEnvelope& envelope) {
    envelope.fields.push_back(TraceText("boundary", "topological_pipeline"));
    envelope.fields.push_back(TraceCount("segments", copper.segments.size()));
    envelope.fields.push_back(TraceCount("vias", copper.vias.size()));
  });
  for (const RoutingIssue& finding : result.validation.findings) {
    trace.Emit(TraceEvent::ValidationFinding, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = TraceDecision::Refused;
      envelope.reason_code = finding.code;
      envelope.fields.push_back(TraceText("detail", finding.detail));
    });
  }
  trace.Emit(TraceEvent::ValidationEnded, [&](RoutingTraceEnvelope& envelope) {
    envelope.decision = result.validation.Valid() ? TraceDecision::Accepted : TraceDecision::Refused;
    envelope.fields.push_back(TraceCount("findings", result.validation.findings.size()));
  });
  trace.Emit(TraceEvent::RunTerminal, [&](RoutingTraceEnvelope& envelope) {
    const bool complete = result.Complete();
    envelope.decision = complete ? TraceDecision::Accepted : TraceDecision::Refused;
    envelope.fields.push_back(TraceText("engine", "topological_pipeline"));
    envelope.fields.push_back(TraceFlag("complete", complete));
    envelope.fields.push_back(TraceCount("iterations", result.iterations));
    envelope.fields.push_back(TraceCount("best_iteration", result.best_iteration));
    envelope.fields.push_back(TraceCount("realised", result.realisation.realised));
    envelope.fields.push_back(TraceCount("refused", result.realisation.refused));
    envelope.fields.push_back(TraceCount("connections_made", result.search.ConnectionsMade()));
    envelope.fields.push_back(TraceCount("connections_wanted", result.search.ConnectionsWanted()));
    envelope.fields.push_back(TraceCount("segments", copper.segments.size()));
    envelope.fields.push_back(TraceCount("vias", copper.vias.size()));
    envelope.fields.push_back(TraceFlag("search_clean", result.search.issues.empty()));
    envelope.fields.push_back(
        TraceFlag("search_complete", result.search.ConnectionsMade() == result.search.ConnectionsWanted()));
    // This flag asks `layers.Complete()`, while the overall verdict asks `layers.Assigned()`, so
    // it is not one of the terms behind the "complete" field.
    envelope.fields.push_back(TraceFlag("layers_complete", result.layers.Complete()));
    envelope.fields.push_back(TraceFlag("realisation_complete", result.realisation.Complete()));
    envelope.fields.push_back(TraceFlag("validation_valid", result.validation.Valid()));
    // The key "issue" repeats, once per issue, search issues before realisation issues; a reader
    // of the trace must not treat field names as unique.
    for (const RoutingIssue& issue : result.search.issues) envelope.fields.push_back(TraceText("issue", issue.code));
    for (const RoutingIssue& issue : result.realisation.issues) {
      envelope.fields.push_back(TraceText("issue", issue.code));
    }
  });
}

}  // namespace

// Meaningful only after RouteTopologically has stored the final validation report; during the loop
// that report is still a default one.
bool TopologicalRouteResult::Complete() const {
  return search.issues.empty() && search.ConnectionsMade() == search.ConnectionsWanted() && layers.Assigned() &&
         realisation.Complete() && validation.Valid();
}

// `pass` counts from zero and is shown from one. Pass 1 with limit 5 and a best of 30 realised out
// of 34 made reads "topological pass 2 of 5, best so far 30 of 34 placed". The second number is
// what the search connected, not what was wanted.
std::string TopologicalPassPhase(std::uint64_t pass, std::uint64_t limit, const TopologicalRouteResult* best) {
  std::string phase = "topological pass " + std::to_string(pass + 1) + " of " + std::to_string(limit);
  if (best != nullptr) {
    phase += ", best so far " + std::to_string(best->realisation.realised) + " of " +
             std::to_string(best->search.ConnectionsMade()) + " placed";
  }
  return phase;
}

namespace {

// The sentence of a validator's refusal without its "segment i of n" lead,
// and whether that segment is the first or last, where the copper leaves a
// pad.
std::pair<std::string_view, bool> RefusalSentence(std::string_view detail) {
  // Text without the lead comes back whole and counts as not at a pad. The returned view points
  // into `detail`, which must outlive it.
  if (!detail.starts_with("segment ")) return {detail, false};
  const std::size_t of = detail.find(" of ");
  // A missing " of " is passed on as npos, so the one test below catches both a missing count and
  // a missing sentence after it.
  const std::size_t end = of == std::string_view::npos ? of : detail.find(' ', of + 4);
  if (end == std::string_view::npos) return {detail, false};
  // The 8 is the length of "segment ". In "segment 3 of 4 at (" the " of " starts at 9, so the
  // index is "3", the count "4", and the sentence starts after the space at 14.
  const std::string_view index = detail.substr(8, of - 8);
  const std::string_view count = detail.substr(of + 4, end - of - 4);
  std::uint64_t i = 0;
  std::uint64_t n = 0;
  // Expects nothing but decimal digits between the words; other characters are not filtered out.
  for (const char c : index) i = 10 * i + static_cast<std::uint64_t>(c - '0');
  for (const char c : count) n = 10 * n + static_cast<std::uint64_t>(c - '0');
  // The index counts from zero, so 0 is the first segment and 3 of 4 is the last.
  return {detail.substr(end + 1), i == 0 || i + 1 == n};
}

}  // namespace

// The outcome alone settles most cases; only a validator's refusal goes on to be classed by the
// wording of its detail.
std::string RefusalClass(const RealisedSection& record) {
  switch (record.outcome) {
    case RealisationOutcome::realised:
    case RealisationOutcome::realised_with_violation:
      return "";
    case RealisationOutcome::corridor_too_narrow:
      return "corridor too narrow";
    case RealisationOutcome::no_geometry:
      // The via text is looked for first, so a detail that mentions both a via and a path counts
      // as a missing via site.
      if (record.detail.find("no room for a via") != std::string::npos) return "no via site";
      if (record.detail.find("no path") != std::string::npos) return "no copper path";
      return "no geometry";
    case RealisationOutcome::refused_by_validator:
      break;
  }
  const auto [sentence, at_pad] = RefusalSentence(record.detail);
  const auto starts = [&](std::string_view lead) { return sentence.starts_with(lead); };
  // Refusals that open with a code keep that code and gain the first word in brackets and a place.
  // "segment 0 of 5 SEGMENT_X (pad 7)" becomes "SEGMENT_X on a pad at a pad exit"; with index 2 it
  // would end in "along the way".
  if (starts("SEGMENT_") || starts("ROUTING_")) {
    std::string text(sentence.substr(0, sentence.find(' ')));
    const std::size_t open = sentence.find(" (");
    if (open != std::string_view::npos) {
      const std::string_view source = sentence.substr(open + 2);
      text += " on a " + std::string(source.substr(0, source.find_first_of(" )")));
    }
    return text + (at_pad ? " at a pad exit" : " along the way");
  }
  // From here the class hangs on the sentence's opening words, so these literals must change
  // together with the messages they match. A reworded message is not an error; it just drops
  // through to the last line.
  if (starts("at (") || starts("comes within clearance")) return "clearance to copper laid before it";
  if (starts("a via it needs is within clearance")) return "via clearance to copper laid before it";
  if (starts("a pad-access via")) return "no room for a pad via";
  if (starts("a layer-change via")) return "no room for a layer-change via";
  if (starts("a layer change has copper")) return "layer change not joined";
  if (starts("same-net trace copper touches a via")) return "via touched off its centre";
  if (starts("copper reaches")) return "pad reached off its centre";
  if (starts("a trace ends at surface pad")) return "pad met on a layer it lacks";
  if (starts("surface-pad entry")) return "pad entry not straight";
  if (starts("a via overlaps pad copper")) return "via on a pad";
  if (sentence.find("interpenetrate") != std::string_view::npos) return "vias overlap";
  // Unmatched sentences are grouped by their first word, or by the whole text when it has no
  // space.
  return std::string(sentence.substr(0, sentence.find(' ')));
}

std::vector<std::pair<std::string, std::uint64_t>> LeftConnectionReasons(const TopologicalRouteResult& result) {
  std::map<std::string, std::uint64_t> reasons;
  const TopologicalSearchResult& search = result.search;
  // The inner minimum keeps the unsigned subtraction from wrapping should more connections be made
  // than wanted.
  const std::uint64_t unfound = search.ConnectionsWanted() - std::min(search.ConnectionsMade(), search.ConnectionsWanted());
  // Capped so the two search reasons add up to exactly the unfound connections: 20 wanted, 15 made
  // and 3 out of budget give 3 for the budget and 2 without a path.
  const std::uint64_t budget = std::min(search.connections_out_of_budget, unfound);
  if (budget != 0) reasons["search budget spent"] += budget;
  if (unfound > budget) reasons["no topological path"] += unfound - budget;
  for (const RealisedSection& record : result.realisation.sections) {
    if (std::string reason = RefusalClass(record); !reason.empty()) ++reasons[std::move(reason)];
  }
  // The map orders the pairs by reason text, not by how often each occurs.
  return {reasons.begin(), reasons.end()};
}

// Sums segments only; vias add nothing here and are counted separately in the evaluation.
std::int64_t RoutePreviewLengthNm(const RoutePreview& preview) {
  std::int64_t length = 0;
  for (const RouteSegment& segment : preview.segments) {
    length += RouteSegmentOctilinearLengthNm(segment.start, segment.end);
  }
  return length;
}

TopologicalRouteResult RouteTopologically(const Board& board, const geometry::RoutingPartition& partition,
                                          const RoutingScope& scope, const RoutingConfig& config,
                                          const RoutingRules& rules, std::uint64_t passes,
                                          const RoutingTraceContext& trace, std::uint64_t patience,
                                          RoutingControl* control) {
  LAPWATCH_SCOPE();
  TopologicalRouteResult result;
  // Zero passes still runs one, so an uncancelled call has a result to validate.
  const std::uint64_t limit = std::max<std::uint64_t>(passes, 1);
  EmitRunStarted(trace, partition, scope, config, limit);
  // One pitch, charged per crossing of a failed section.
  const std::int64_t increment = config.trace_width + config.clearance;

  PenaltyTable penalties;
  // Every pass realises on the same board's copper (see FreeSpaceMemo).
  FreeSpaceMemo free_space;
  std::uint64_t without_gain = 0;
  bool have_best = false;
  std::vector<std::uint64_t> history;
  for (std::uint64_t p = 0; p < limit; ++p) {
    PublishPhase(control, TopologicalPassPhase(p, limit, have_best ? &result : nullptr));
    PublishProgress(control, RoutingStage::Routing, p, limit, "passes over the whole board", "");
    if (CancelRequested(control)) break;

    const RoutingTraceContext pass_trace = trace.ForCandidate(p);
    // A named empty list gives the conditional in the search call an lvalue of the same type to
    // choose when there are no prior sections.
    static const std::vector<TopologicalSection> kNoPrior;
    // The prior sections come from the best pass so far, which need not be the one just before.
    const bool with_prior = have_best && config.crossing_cost >= 1;
    Pass candidate;
    candidate.search = SearchTopology(board, partition, scope, config, PenaltyList(penalties), pass_trace,
                                      with_prior ? result.search.sections : kNoPrior);
    // Cancelling between stages drops the unfinished candidate: it is neither compared nor counted
    // in `iterations`, and the best earlier pass goes on to validation.
    if (CancelRequested(control)) break;
    candidate.layers = AssignLayers(board, partition, candidate.search, config, rules, pass_trace, {});
    if (CancelRequested(control)) break;
    candidate.realisation =
        Realise(board, partition, candidate.search, candidate.layers, config, rules, pass_trace, &free_space);

    // Every edge of a section that was not cleanly realised costs more in
    // the passes to come, also for a section laid with a violation.
    std::uint64_t applied = 0;
    for (const RealisedSection& record : candidate.realisation.sections) {
      if (record.outcome == RealisationOutcome::realised) continue;
      if (record.section >= candidate.search.sections.size()) continue;
      for (const geometry::PartitionEdge& crossed : candidate.search.sections[record.section].edges) {
        // Both directions of an edge must share one table entry: crossed as (7, 3) or (3, 7), it
        // is charged under (3, 7).
        const geometry::PartitionEdge edge{std::min(crossed.a, crossed.b), std::max(crossed.a, crossed.b)};
        std::int64_t& total = penalties[edge];
        // A new entry starts at zero, and charges pile up within a pass as well as across passes.
        // An edge crossed by two failed sections gains two increments at once.
        total += increment;
        // Counts charges, not distinct edges, so it can exceed the growth of the table.
        ++applied;
        pass_trace.Emit(TraceEvent::EdgePenaltyApplied, [&](RoutingTraceEnvelope& envelope) {
          envelope.decision = TraceDecision::Accepted;
          envelope.reason_code = "REALISATION_SECTION_REFUSED";
          envelope.objects.push_back({"partition_edge", TracePartitionEdgeId(edge.a, edge.b)});
          envelope.fields.push_back(TraceCount("section", record.section));
          envelope.fields.push_back(TraceCount("iteration", p));
          envelope.fields.push_back(TraceNanometres("increment_nm", increment));
          envelope.fields.push_back(TraceNanometres("total_nm", total));
          envelope.cost.penalty_cost_nm = total;
        });
      }
    }
    history.push_back(candidate.realisation.realised);

    // The first finished pass is taken without a comparison, since `result` holds no earlier pass
    // to measure it against.
    const bool better =
        !have_best || Evaluate(candidate.search, candidate.realisation, RouteValidationReport{})
                          .BetterThan(Evaluate(result.search, result.realisation, result.validation));
    if (better) result.best_iteration = p;
    const std::uint64_t best_realised = have_best ? result.realisation.realised : candidate.realisation.realised;
    pass_trace.Emit(TraceEvent::FeedbackIterationResult, [&](RoutingTraceEnvelope& envelope) {
      envelope.decision = better ? TraceDecision::Selected : TraceDecision::Rejected;
      if (!better) envelope.reason_code = "PIPELINE_ITERATION_NOT_BETTER";
      envelope.fields.push_back(TraceCount("iteration", p));
      envelope.fields.push_back(TraceCount("realised", candidate.realisation.realised));
      envelope.fields.push_back(TraceCount("refused", candidate.realisation.refused));
      envelope.fields.push_back(TraceCount("sections", candidate.search.sections.size()));
      envelope.fields.push_back(TraceCount("connections_made", candidate.search.ConnectionsMade()));
      envelope.fields.push_back(TraceCount("connections_wanted", candidate.search.ConnectionsWanted()));
      envelope.fields.push_back(TraceCount("edges_penalised", applied));
      envelope.fields.push_back(TraceCount("penalised_edges_total", penalties.size()));
      envelope.fields.push_back(TraceCount("best_realised", best_realised));
      envelope.fields.push_back(TraceCount("best_iteration", result.best_iteration));
    });
    // The moves empty `candidate`, so the history entry and the event above have to read its
    // counts first. Below this point only `result` may be relied on.
    if (better) {
      result.search = std::move(candidate.search);
      result.layers = std::move(candidate.layers);
      result.realisation = std::move(candidate.realisation);
      result.validation = RouteValidationReport{};
      have_best = true;
    }
    result.realised_by_iteration = history;
    result.iterations = p + 1;

    // Looks at the kept best, not the latest pass, and stops even if the search left some
    // connections unfound.
    if (result.realisation.refused == 0) break;
    // Without a new charge the next search would get the same penalty table again.
    if (applied == 0) break;
    without_gain = better ? 0 : without_gain + 1;
    // With a patience of 2 the second pass in a row without gain stops the run, as 2 > 1. A
    // patience of 0 wraps to the largest unsigned value, so this stop never fires.
    if (without_gain > patience - 1) {
      pass_trace.Emit(TraceEvent::FeedbackIterationResult, [&](RoutingTraceEnvelope& envelope) {
        envelope.decision = TraceDecision::Rejected;
        envelope.reason_code = "PIPELINE_NO_GAIN";
        envelope.fields.push_back(TraceCount("iteration", p));
        envelope.fields.push_back(TraceCount("passes_without_gain", without_gain));
      });
      break;
    }
  }

  // Reached on every way out of the loop, cancellation included, and it must precede the closing
  // events, which read the report.
  result.validation = ValidateRoutePreview(board, scope, config, result.realisation.preview);
  EmitClosing(trace, result);
  return result;
}

}  // namespace router::routing
