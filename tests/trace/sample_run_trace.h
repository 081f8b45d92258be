/*
 * Turns a SampleRun into a trace in two parts: SampleIdentity builds the identity that the writer
 * gets when it is opened, and EmitSampleRun sends a fixed script of events through a context.
 * WriteSampleRun joins them by opening the writer, wrapping it in a context, emitting and closing.
 * WriteNumberedEvents skips the script and writes the caller's own events under the default
 * identity.
 */
#pragma once

// A small routing run written as a trace file by the real writer: three
// nets, one routed with its copper told as deltas and a checkpoint, one that
// fails its searches and its branch, one refused by the realisation, a
// validation with a finding and a certificate. Variants change what the run
// was given or add one event at the end, so comparisons have something to
// find. The committed fixture tests/data/two_nets_and_a_refusal.rtrace.jsonl
// is this run with its observed times fixed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "routing/model/routing_model.h"
#include "routing/trace/preview_deltas.h"
#include "routing/trace/routing_trace.h"
#include "trace/jsonl_trace_writer.h"

namespace router::trace::testing {

// Each value reaches the trace by its own way, which decides what a comparison can find. The
// engine goes into both the identity and the RunStarted event, the source hash into the identity
// alone, the seed and the clearance into RuleListed events alone, and the level to the writer.
// With list_seed false the seed appears nowhere, so changing it then has no effect.
struct SampleRun {
  std::uint64_t seed = 7;
  bool list_seed = true;
  std::string engine = "maze-tree";
  std::string source_sha256 = "5d41402abc4b2a76b9719d911017c592aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  std::int64_t clearance_nm = 200000;
  routing::TraceLevel level = routing::TraceLevel::Decisions;
  bool extra_event = false;  // one more summary-level event just before the footer
};

inline TraceIdentity SampleIdentity(const SampleRun& run) {
  TraceIdentity identity;
  identity.source_kind = "native";
  identity.source_sha256 = run.source_sha256;
  identity.source_name = "two_nets.kicad_pcb";
  identity.engine = run.engine;
  identity.strategy = "default";
  identity.stages = {{"ordering", "ascending-net-id", ""}, {"repair", "finer-grid-retry", "2 rungs"}};
  // The ids and names run in step, 1 with GND, 2 with SIG and 3 with VCC. EmitSampleRun uses these
  // same ids with ForNet and gives 3 as its net count, so a new net has to be added in each place.
  identity.net_ids = {1, 2, 3};
  identity.net_names = {"GND", "SIG", "VCC"};
  identity.rule_scripts = {"board.rules.lua"};
  return identity;
}

inline void EmitSampleRun(const routing::RoutingTraceContext& run_context, const SampleRun& run) {
  using routing::RoutingTraceEnvelope;
  using routing::TraceDecision;
  using routing::TraceEvent;
  const routing::RoutingTraceContext& context = run_context;

  // Leaving this event out moves each later one up by one sequence number, so such a run differs
  // from the default in more than the missing rule.
  if (run.list_seed) {
    context.Emit(TraceEvent::RuleListed, [&](RoutingTraceEnvelope& e) {
      e.fields = {routing::TraceText("id", "policy.seed"), routing::TraceCount("set.value", run.seed)};
    });
  }
  context.Emit(TraceEvent::RuleListed, [&](RoutingTraceEnvelope& e) {
    e.fields = {routing::TraceText("id", "clearance.default"), routing::TraceText("kernel", "clearance"),
                routing::TraceNanometres("set.value", run.clearance_nm), routing::TraceText("source", "kicad_pro")};
  });
  context.Emit(TraceEvent::RuleListed, [&](RoutingTraceEnvelope& e) {
    e.fields = {routing::TraceText("id", "grid.step"), routing::TraceText("kernel", "grid_step"),
                routing::TraceNanometres("set.value", 250000)};
  });
  context.Emit(TraceEvent::RunStarted, [&](RoutingTraceEnvelope& e) {
    e.fields = {routing::TraceText("engine", run.engine), routing::TraceNanometres("grid_step_nm", 250000),
                routing::TraceField{"nets", std::int64_t{3}, routing::TraceUnit::Nets}};
  });

  const routing::RoutingTraceContext candidate = context.ForCandidate(0);
  candidate.Emit(TraceEvent::OrderCandidateStarted);

  // Contexts are narrowed step by step, from run to candidate to net to branch, and each event is
  // emitted from the one whose scope it belongs to.
  const routing::RoutingTraceContext net1 = candidate.ForNet(1).ForBranch(0);
  net1.Emit(TraceEvent::BranchSelected);
  net1.Emit(TraceEvent::SearchStarted);
  net1.Emit(TraceEvent::StatePopped, [](RoutingTraceEnvelope& e) {
    e.decision = TraceDecision::Selected;
    e.cost.g_cost_nm = 0;
    e.cost.h_cost_nm = 1500000;
    e.cost.queue_size_before = 1;
    e.cost.queue_size_after = 6;
  });
  net1.Emit(TraceEvent::TransitionEvaluated, [](RoutingTraceEnvelope& e) {
    e.decision = TraceDecision::Rejected;
    e.reason_code = "CLEARANCE_VIOLATION";
    e.objects = {{"obstacle", "pad:U1-2"}};
    e.fields = {routing::TraceText("obstacle_net", "VCC")};
  });
  net1.Emit(TraceEvent::TransitionEvaluated, [](RoutingTraceEnvelope& e) { e.decision = TraceDecision::Accepted; });
  net1.Emit(TraceEvent::GoalReached, [](RoutingTraceEnvelope& e) {
    e.cost.g_cost_nm = 1500000;
    e.cost.budget_used = 120;
    e.cost.budget_limit = 5000;
  });
  net1.Emit(TraceEvent::BranchResult, [](RoutingTraceEnvelope& e) { e.decision = TraceDecision::Accepted; });

  routing::RoutePreview copper;
  // The two segments meet at (2000000, 1000000) and form an L. The deltas are emitted for net 1,
  // the checkpoint for the whole candidate.
  copper.segments.push_back({{1000000, 1000000}, {2000000, 1000000}, 0, 250000, 1});
  copper.segments.push_back({{2000000, 1000000}, {2000000, 3000000}, 0, 250000, 1});
  routing::EmitPreviewDeltas(candidate.ForNet(1), copper, false, "");
  routing::EmitPreviewCheckpoint(candidate, copper, routing::kCheckpointLabelTree);

  const routing::RoutingTraceContext net2 = candidate.ForNet(2).ForBranch(0);
  net2.Emit(TraceEvent::BranchSelected);
  // Two searches of the same branch both use up their budget, 5000 of 5000, where net 1 reached
  // its goal with 120. Only then is the branch refused.
  for (int attempt = 0; attempt < 2; ++attempt) {
    net2.Emit(TraceEvent::BudgetReached, [](RoutingTraceEnvelope& e) {
      e.reason_code = "SEARCH_BUDGET_EXHAUSTED";
      e.cost.budget_used = 5000;
      e.cost.budget_limit = 5000;
    });
  }
  net2.Emit(TraceEvent::BranchResult, [](RoutingTraceEnvelope& e) {
    e.decision = TraceDecision::Refused;
    e.reason_code = "NO_PATH";
  });
  candidate.ForNet(3).Emit(TraceEvent::SectionRefused, [](RoutingTraceEnvelope& e) {
    e.decision = TraceDecision::Rejected;
    e.reason_code = "CORRIDOR_BLOCKED";
  });

  context.Emit(TraceEvent::ValidationStarted);
  context.Emit(TraceEvent::ValidationFinding, [](RoutingTraceEnvelope& e) {
    e.reason_code = "UNCONNECTED";
    // Names net 2, the one refused above, so the finding agrees with the searches; the certificate
    // below is for the same net.
    e.fields = {routing::TraceCount("net_id", 2)};
  });
  context.Emit(TraceEvent::ValidationEnded, [](RoutingTraceEnvelope& e) {
    e.fields = {routing::TraceFlag("valid", false)};
  });
  context.ForNet(2).Emit(TraceEvent::CertificateIssued, [](RoutingTraceEnvelope& e) {
    e.reason_code = "ENCLOSED";
    e.fields = {routing::TraceText("object", "pad:U2-3")};
  });
  context.Emit(TraceEvent::OrderSelected, [](RoutingTraceEnvelope& e) {
    e.decision = TraceDecision::Selected;
    e.fields = {routing::TraceText("order", "1,2,3"), routing::TraceCount("candidate", 0)};
  });
  context.Emit(TraceEvent::CleanupResult, [](RoutingTraceEnvelope& e) {
    e.decision = TraceDecision::Accepted;
    e.fields = {routing::TraceCount("shortcuts_evaluated", 4), routing::TraceCount("shortcuts_accepted", 1)};
  });
  context.Emit(TraceEvent::RunTerminal, [](RoutingTraceEnvelope& e) { e.reason_code = "ROUTE_INCOMPLETE"; });
  // Comes after the run terminal, so the events before it keep their sequence numbers and a
  // comparison finds one addition at the end.
  if (run.extra_event) {
    context.Emit(TraceEvent::HookCalled, [](RoutingTraceEnvelope& e) {
      e.fields = {routing::TraceText("hook", "after_route")};
    });
  }
}

// Writes the run as a published trace file at `destination`.
inline TraceWriteResult WriteSampleRun(const std::filesystem::path& destination, const SampleRun& run = {}) {
  // The destination must not exist yet, or the writer refuses it. The event limit is far above
  // what the script emits and a limit of 0 bytes means none, so the trace is not truncated.
  // Nothing is asserted here: the caller has to check published in the result.
  JsonlTraceWriter writer(destination, run.level, SampleIdentity(run), routing::RoutingTraceLimits{100000, 0},
                          TraceObservation{"quorvel routing-trace v1.1", "2024-05-01T12:00:00Z", 2345678901});
  routing::RoutingTraceContext context(writer);
  EmitSampleRun(context, run);
  return writer.Close("ROUTE_INCOMPLETE", 0);
}

// A trace of the given events, renumbered 0, 1, 2, ... in order, under the
// sample run's identity.
inline TraceWriteResult WriteNumberedEvents(const std::filesystem::path& destination, routing::TraceLevel level,
                                            std::vector<routing::RoutingTraceEnvelope> events) {
  JsonlTraceWriter writer(destination, level, SampleIdentity(SampleRun{}), routing::RoutingTraceLimits{100000, 0},
                          TraceObservation{"quorvel routing-trace v1.1", "", 1000});
  for (std::size_t index = 0; index < events.size(); ++index) {
    // Whatever sequence an event came with is overwritten, so events taken from several places can
    // be joined without gaps or duplicates. The vector is passed by value, which leaves the
    // caller's events as they were.
    events[index].sequence = index;
    writer.Emit(events[index]);
  }
  return writer.Close("success", 0);
}

}  // namespace router::trace::testing
