/*
 * Shows the board to the rule scripts' hooks at four points of the route and folds the proposals
 * that pass the gate back into the run's options. Each stage function at the end picks a board and
 * hands it to one shared routine, which builds the gate registry and the view, runs the session,
 * judges the proposals, updates the options and then traces and records the calls. The stages
 * share state through the context: options changed at one hook point are the ones the next hook
 * point builds its gate from.
 */
#include "pipeline/stages/hook_stages.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "pipeline/combined_policy.h"
#include "routing/trace/routing_trace.h"
#include "rules/rule_config.h"

namespace router::pipeline {
namespace {

constexpr std::string_view kRipUpSearch = "policy.rip_up_search";

// Collects the rules as they stand now: first the records of the native config derived from the
// board and options, then those of the combined policy. What Add returns is ignored, so no record
// can stop the route here.
rules::Registry GateRegistry(const Board& board, const CombinedRoutingOptions& options) {
  rules::Registry registry;
  for (rules::RuleRecord& record : rules::RecordsFromConfig(BuildNativeRoutingConfig(board, options), "current")) {
    (void)registry.Add(std::move(record));
  }
  for (rules::RuleRecord& record : CombinedPolicyRecords(options, "current")) (void)registry.Add(std::move(record));
  return registry;
}

// Publishes one event per call, followed by one per proposal. The two kinds are checked
// separately, so proposals are still traced when call events are switched off.
void TraceCalls(const routing::RoutingTraceContext& trace, const std::vector<HookCall>& calls) {
  using routing::TraceEvent;
  for (const HookCall& call : calls) {
    if (trace.Enabled(TraceEvent::HookCalled)) {
      routing::RoutingTraceEnvelope called = trace.Begin(TraceEvent::HookCalled);
      std::uint64_t applied = 0;
      for (const HookProposal& proposal : call.proposals) applied += proposal.applied ? 1 : 0;
      called.fields = {routing::TraceText("stage", std::string(HookStageName(call.stage))),
                       routing::TraceText("hook", call.hook), routing::TraceCount("proposals", call.proposals.size()),
                       routing::TraceCount("applied", applied)};
      if (!call.error.empty()) {
        called.reason_code = "HOOK_FAILED";
        called.fields.push_back(routing::TraceText("error", call.error));
      }
      trace.Publish(called);
    }
    for (const HookProposal& proposal : call.proposals) {
      if (!trace.Enabled(TraceEvent::HookProposal)) continue;
      routing::RoutingTraceEnvelope event = trace.Begin(TraceEvent::HookProposal);
      event.decision = proposal.applied ? routing::TraceDecision::Accepted : routing::TraceDecision::Refused;
      event.fields = {routing::TraceText("stage", std::string(HookStageName(call.stage))),
                      routing::TraceText("id", proposal.declaration.id),
                      routing::TraceText("source", proposal.declaration.source)};
      if (proposal.declaration.disable) event.fields.push_back(routing::TraceFlag("disable", true));
      rules::AppendParameterFields(event.fields, proposal.declaration.parameters);
      if (!proposal.applied) event.fields.push_back(routing::TraceText("reason", proposal.reason));
      trace.Publish(event);
    }
  }
}

}  // namespace

StageView StageViewOf(const Board& board, const CombinedRoutingResult& result) {
  StageView view;
  view.wanted = result.connections_wanted;
  const std::uint64_t open = board.airwires.size();
  // Clamped because the subtraction is unsigned: 10 wanted with 3 open gives 7 joined, while 3
  // wanted with 5 open gives 0 instead of wrapping to a huge number.
  view.joined = view.wanted > open ? view.wanted - open : 0;
  std::map<std::int32_t, StageViewNet> nets;
  for (const Net& net : board.nets) {
    if (net.number >= 1) nets[net.number] = StageViewNet{net.number, net.name, 0, 0};
  }
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (const auto entry = nets.find(pad.net); entry != nets.end()) ++entry->second.pads;
    }
  }
  for (const Airwire& airwire : board.airwires) {
    view.open.push_back({airwire.net, airwire.net_name, airwire.from, airwire.to});
    // An airwire whose net is not in the map is still listed as open above, but counts towards no
    // net.
    if (const auto entry = nets.find(airwire.net); entry != nets.end()) ++entry->second.open;
  }
  // The map is ordered by key, so hooks see the nets in ascending number whatever their order on
  // the board.
  for (auto& [number, net] : nets) view.nets.push_back(std::move(net));
  view.tracks = board.tracks.size() + board.track_arcs.size();
  view.vias = board.vias.size();
  view.dead_terminals = result.dead_terminals.size();
  view.rip_up_steps = ReportOr(result.rip_up).steps;
  view.rip_up_kept = ReportOr(result.rip_up).kept;
  return view;
}

void RunStageHooks(HookStage stage, StageHookSession* session, CombinedRoutingOptions& options,
                   CombinedRoutingResult& result, const Board& board, std::string hand_off) {
  if (session == nullptr || options.stage_hooks == nullptr || !options.stage_hooks->Has(stage)) return;

  const rules::Registry gate = GateRegistry(board, options);
  // The caller's board is const and its airwires may be stale, so a copy is rebuilt before the
  // view counts them.
  Board copy = board;
  copy.RebuildDerivedData();
  StageView view = StageViewOf(copy, result);
  view.stage = stage;
  view.hand_off = std::move(hand_off);
  // Points at a local, so the view's rules must not be used after this function returns.
  view.rules = &gate;

  std::vector<HookCall> calls = session->Run(view);
  if (calls.empty()) return;

  std::vector<rules::Declaration> accepted;
  bool search_changed = false;
  for (HookCall& call : calls) {
    for (HookProposal& proposal : call.proposals) {
      // An empty reason means accepted. The gate was built before the hooks ran, so proposals of
      // one hook point are judged against the same rules and do not see each other.
      proposal.reason = HookRefusal(stage, proposal.declaration, gate);
      proposal.applied = proposal.reason.empty();
      if (!proposal.applied) continue;
      // Copied, not moved, because the trace and the recorded call still need the declaration.
      accepted.push_back(proposal.declaration);
      search_changed = search_changed || proposal.declaration.id == kRipUpSearch;
    }
  }

  if (!accepted.empty()) {
    rules::DeclarationSet applied;
    applied.declarations = accepted;
    options = CombinedPolicyThroughRegistry(options, &applied);
    // Builds a new set rather than adding to the old one, so other holders of the old set see no
    // change. A missing set counts as empty.
    auto enlarged = std::make_shared<rules::DeclarationSet>(options.declarations ? *options.declarations
                                                                                 : rules::DeclarationSet{});
    for (rules::Declaration& declaration : accepted) enlarged->declarations.push_back(std::move(declaration));
    options.declarations = std::move(enlarged);
    if (search_changed && options.transaction_runner) {
      options.transaction_runner = nullptr;
      result.notes.emplace_back(
          "A stage hook changed the rip-up search, so its transactions were answered here, not by the cluster.");
    }
  }

  // Tracing must come before the next line, which moves the calls into the result.
  if (options.trace != nullptr) TraceCalls(*options.trace, calls);
  for (HookCall& call : calls) result.hook_calls.push_back(std::move(call));
}

StageReport RunAfterFanoutHooks(StageContext& context) {
  RunStageHooks(HookStage::AfterFanout, context.hooks, context.options, context.result, context.working, "");
  return {};
}

StageReport RunAfterGridHooks(StageContext& context) {
  RunStageHooks(HookStage::AfterGrid, context.hooks, context.options, context.result, context.result.board, "");
  return {};
}

StageReport RunAfterHandOffHooks(StageContext& context) {
  RunStageHooks(HookStage::AfterHandOff, context.hooks, context.options, context.result, context.result.board,
                context.hand_off);
  return {};
}

StageReport RunAfterRipUpHooks(StageContext& context) {
  RunStageHooks(HookStage::AfterRipUp, context.hooks, context.options, context.result, context.result.board, "");
  // Read after the hooks have run, since an accepted proposal may have replaced the options. It is
  // copied even when no hook ran.
  context.result.optimise_length = context.options.optimise_length;
  return {};
}

}  // namespace router::pipeline
