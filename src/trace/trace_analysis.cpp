// The trace summary and its two presentations: the inspection lines and the
// summary JSON document.

#include "trace/trace_analysis.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/fnv1a.h"
#include "core/json.h"
#include "core/saturating.h"
#include "trace/trace_analysis_internal.h"

namespace router::trace {

using routing::RoutingTraceEnvelope;
using routing::TraceDecision;
using routing::TraceEvent;

namespace analysis_detail {

// ---------------------------------------------------------------------------
// Event fields and key texts

std::optional<std::int64_t> IntegerOf(const RoutingTraceEnvelope& envelope, std::string_view name) {
  const routing::TraceField* field = routing::FirstTraceField(envelope, name);
  if (field == nullptr) return std::nullopt;
  if (const auto* value = std::get_if<std::int64_t>(&field->value)) return *value;
  // An unsigned value keeps its bits.
  if (const auto* value = std::get_if<std::uint64_t>(&field->value)) return static_cast<std::int64_t>(*value);
  return std::nullopt;
}

std::optional<std::string> TextOf(const RoutingTraceEnvelope& envelope, std::string_view name) {
  const routing::TraceField* field = routing::FirstTraceField(envelope, name);
  if (field == nullptr) return std::nullopt;
  if (const auto* value = std::get_if<std::string>(&field->value)) return *value;
  return std::nullopt;
}

std::string DecisionText(const std::optional<TraceDecision>& decision) {
  return decision ? std::string(routing::TraceDecisionName(*decision)) : std::string("none");
}

std::string CandidateText(const std::optional<std::uint64_t>& candidate) {
  return candidate ? std::to_string(*candidate) : std::string("none");
}

std::string ReasonKey(const RoutingTraceEnvelope& envelope) {
  return envelope.reason_code.empty() ? std::string("UNSPECIFIED") : envelope.reason_code;
}

std::uint64_t AddCapped(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string LevelText(const std::optional<TraceHeaderRecord>& header) {
  return header ? std::string(routing::TraceLevelName(header->level)) : std::string("unknown");
}

std::string Seconds(std::uint64_t nanoseconds) {
  return std::to_string(nanoseconds / 1000000000) + "." + std::to_string((nanoseconds / 100000000) % 10);
}

std::string Describe(const RoutingTraceEnvelope& envelope) {
  std::string text = std::string(routing::TraceStageName(envelope.stage)) + "/" +
                     std::string(routing::TraceEventName(envelope.type));
  if (envelope.net_id) text += " net " + std::to_string(*envelope.net_id);
  if (envelope.branch_id) text += " branch " + std::to_string(*envelope.branch_id);
  if (envelope.candidate_id) text += " candidate " + std::to_string(*envelope.candidate_id);
  if (envelope.decision) text += " " + std::string(routing::TraceDecisionName(*envelope.decision));
  if (!envelope.reason_code.empty()) text += " " + envelope.reason_code;
  return text;
}

// On this system a path's bytes are its text.
std::string FileLabel(const std::filesystem::path& path) { return path.filename().string(); }

// ---------------------------------------------------------------------------
// Queries

std::vector<std::pair<std::string, std::uint64_t>> Top(const TraceTally& tally, std::uint64_t limit) {
  std::vector<std::pair<std::string, std::uint64_t>> entries(tally.begin(), tally.end());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& left, const auto& right) { return left.second > right.second; });
  if (entries.size() > limit) entries.resize(static_cast<std::size_t>(limit));
  return entries;
}

namespace {

std::uint64_t Total(const TraceTally& tally) {
  std::uint64_t total = 0;
  for (const auto& [key, count] : tally) total = AddCapped(total, count);
  return total;
}

std::uint64_t CountIn(const TraceTally& tally, std::string_view code) {
  const auto found = tally.find(std::string(code));
  return found == tally.end() ? 0 : found->second;
}

}  // namespace

std::vector<const NetTraceSummary*> FailingNets(const TraceSummary& summary, std::uint64_t limit) {
  struct Ranked {
    const NetTraceSummary* net;
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t> key;
  };
  std::vector<Ranked> ranked;
  for (const auto& [id, net] : summary.nets) {
    if (net.branches_refused == 0 && net.failures.empty() && net.certificates.empty()) continue;
    ranked.push_back(
        {&net, {net.branches_refused, Total(net.failures), Total(net.certificates), Total(net.search_failures)}});
  }
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& left, const Ranked& right) { return left.key > right.key; });
  std::vector<const NetTraceSummary*> nets;
  for (const Ranked& entry : ranked) {
    if (nets.size() >= limit) break;
    nets.push_back(entry.net);
  }
  return nets;
}

std::vector<std::int32_t> NetsFailingWith(const TraceSummary& summary, std::string_view code, std::uint64_t limit) {
  std::vector<std::pair<std::int32_t, std::uint64_t>> counted;
  for (const auto& [id, net] : summary.nets) {
    const std::uint64_t count = AddCapped(CountIn(net.failures, code), CountIn(net.certificates, code));
    if (count > 0) counted.emplace_back(id, count);
  }
  std::stable_sort(counted.begin(), counted.end(),
                   [](const auto& left, const auto& right) { return left.second > right.second; });
  std::vector<std::int32_t> ids;
  for (const auto& [id, count] : counted) {
    if (ids.size() >= limit) break;
    ids.push_back(id);
  }
  return ids;
}

// ---------------------------------------------------------------------------
// The summary builder

namespace {

// An engine run that is open: events count under its engine until its
// run_terminal.
struct RunFrame {
  std::string engine;
  std::optional<std::uint64_t> started_ns;
  std::optional<std::int64_t> grid_step_nm;
  bool searched = false;
};

// Observed times of a net or a candidate: the first and the latest event's.
struct Span {
  std::optional<std::uint64_t> first;
  std::uint64_t last = 0;

  void Observe(std::uint64_t observed_ns) {
    if (!first) first = observed_ns;
    last = observed_ns;
  }
  // A later event observed earlier than the first gives 0, never a wrapped
  // difference.
  [[nodiscard]] std::uint64_t Elapsed() const { return first && last > *first ? last - *first : 0; }
};

bool IsOneOf(const std::optional<TraceDecision>& decision, std::initializer_list<TraceDecision> decisions) {
  return decision && std::find(decisions.begin(), decisions.end(), *decision) != decisions.end();
}

bool RejectsSomething(const std::optional<TraceDecision>& decision) {
  return IsOneOf(decision, {TraceDecision::Dominated, TraceDecision::Rejected, TraceDecision::Refused});
}

bool RejectedOrRefused(const std::optional<TraceDecision>& decision) {
  return IsOneOf(decision, {TraceDecision::Rejected, TraceDecision::Refused});
}

bool IsFailureKind(TraceEvent event) {
  return event == TraceEvent::CapabilityBlocked || event == TraceEvent::BranchResult ||
         event == TraceEvent::IntentResult || event == TraceEvent::AssignmentResult ||
         event == TraceEvent::SectionRefused;
}

void AddOne(TraceTally& tally, const std::string& key) {
  std::uint64_t& count = tally[key];
  count = AddCapped(count, 1);
}

void AddTo(TraceTally& tally, const std::string& key, std::uint64_t amount) {
  std::uint64_t& count = tally[key];
  count = AddCapped(count, amount);
}

void Increment(std::uint64_t& count) { count = AddCapped(count, 1); }

std::uint64_t NonNegative(const std::optional<std::int64_t>& value) {
  return value && *value > 0 ? static_cast<std::uint64_t>(*value) : 0;
}

std::int64_t ClampedSigned(std::uint64_t value) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::int64_t>::max()));
}

void AddCost(std::map<std::string, TraceCostTotals>& totals, std::string_view component,
             const std::optional<std::int64_t>& value) {
  if (!value) return;
  TraceCostTotals& entry = totals[std::string(component)];
  if (entry.count == 0) {
    entry.min = *value;
    entry.max = *value;
  } else {
    entry.min = std::min(entry.min, *value);
    entry.max = std::max(entry.max, *value);
  }
  entry.sum = SaturatingAdd(entry.sum, *value);
  Increment(entry.count);
}

std::optional<std::int64_t> Clamped(const std::optional<std::uint64_t>& value) {
  if (!value) return std::nullopt;
  return ClampedSigned(*value);
}

std::string JoinedStages(const std::vector<TraceStageMethod>& stages) {
  std::string text;
  for (const TraceStageMethod& stage : stages) {
    if (!text.empty()) text += ',';
    text += stage.stage + "=" + stage.method;
    if (!stage.detail.empty()) text += "(" + stage.detail + ")";
  }
  return text;
}

std::string Joined(const std::vector<std::string>& texts, std::string_view separator) {
  std::string text;
  for (const std::string& piece : texts) {
    if (!text.empty()) text += separator;
    text += piece;
  }
  return text;
}

std::string NetIdsText(const std::vector<std::int32_t>& net_ids) {
  std::string ids;
  for (const std::int32_t id : net_ids) ids += std::to_string(id) + ",";
  return std::to_string(net_ids.size()) + " net(s) " + Hex16(Fnv1a64(ids));
}

}  // namespace

struct SummaryBuilder::State {
  TraceSummary summary;
  std::vector<RunFrame> frames;
  // Finished searches per (candidate, net, branch).
  std::map<std::tuple<std::optional<std::uint64_t>, std::int32_t, std::uint64_t>, std::uint64_t> branch_searches;
  std::map<std::pair<std::optional<std::uint64_t>, std::int32_t>, Span> net_spans;
  std::map<std::string, Span> candidate_spans;
  std::map<std::string, std::string> rule_texts;
  std::map<std::string, std::string> run_fields;
  std::optional<std::uint64_t> seed;

  void Add(const RoutingTraceEnvelope& envelope, std::optional<std::uint64_t> observed_ns);
  void StartRun(const RoutingTraceEnvelope& envelope, std::optional<std::uint64_t> observed_ns);
  void EndRun(std::optional<std::uint64_t> observed_ns);
  void ApplyKind(const RoutingTraceEnvelope& envelope, NetTraceSummary* net);
  void FinishedSearch(const RoutingTraceEnvelope& envelope, NetTraceSummary* net,
                      const std::optional<std::int32_t>& net_id);
  void RuleListed(const RoutingTraceEnvelope& envelope);
  void AddCosts(const RoutingTraceEnvelope& envelope);
  TraceSummary Finish(TraceReadResult read, std::string name);
};

namespace {

// The net an event concerns: its own net id, whatever its value, or a
// positive "net_id" field.
std::optional<std::int32_t> NetOf(const RoutingTraceEnvelope& envelope) {
  if (envelope.net_id) return envelope.net_id;
  const std::optional<std::int64_t> field = IntegerOf(envelope, "net_id");
  if (!field || *field <= 0) return std::nullopt;
  return static_cast<std::int32_t>(std::min<std::int64_t>(*field, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

void SummaryBuilder::State::StartRun(const RoutingTraceEnvelope& envelope, std::optional<std::uint64_t> observed_ns) {
  const std::string engine = TextOf(envelope, "engine").value_or("unnamed");
  AddOne(summary.engines_started, engine);
  frames.push_back(RunFrame{engine, observed_ns, IntegerOf(envelope, "grid_step_nm"), false});
  if (envelope.net_id) return;
  for (const routing::TraceField& field : envelope.fields) {
    // The first value of a key stays.
    run_fields.emplace("run_started." + engine + "." + field.name, routing::TraceFieldText(field));
  }
}

void SummaryBuilder::State::EndRun(std::optional<std::uint64_t> observed_ns) {
  if (frames.empty()) return;
  const RunFrame frame = std::move(frames.back());
  frames.pop_back();
  if (!frame.started_ns || !observed_ns || *frame.started_ns > *observed_ns) return;
  const std::uint64_t elapsed = *observed_ns - *frame.started_ns;
  AddTo(summary.by_engine_ns, frame.engine, elapsed);
  if (frame.searched && frame.grid_step_nm) {
    std::uint64_t& total = summary.by_grid_step_ns[*frame.grid_step_nm];
    total = AddCapped(total, elapsed);
  }
}

void SummaryBuilder::State::Add(const RoutingTraceEnvelope& envelope, std::optional<std::uint64_t> observed_ns) {
  const std::string stage(routing::TraceStageName(envelope.stage));
  const std::string event(routing::TraceEventName(envelope.type));
  AddOne(summary.by_stage, stage);
  AddOne(summary.by_type, event);
  AddOne(summary.by_candidate, CandidateText(envelope.candidate_id));
  if (envelope.decision) AddOne(summary.by_decision, DecisionText(envelope.decision));

  if (envelope.type == TraceEvent::RunStarted) StartRun(envelope, observed_ns);
  AddOne(summary.by_engine, frames.empty() ? std::string("(outside)") : frames.back().engine);
  if (envelope.type == TraceEvent::RunTerminal) EndRun(observed_ns);

  const std::optional<std::int32_t> net_id = NetOf(envelope);
  NetTraceSummary* net = nullptr;
  if (net_id) {
    net = &summary.nets[*net_id];
    net->net_id = *net_id;
    Increment(net->events);
  }

  if (observed_ns) {
    summary.event_offsets = true;
    if (envelope.candidate_id) candidate_spans[CandidateText(envelope.candidate_id)].Observe(*observed_ns);
    if (net_id) net_spans[{envelope.candidate_id, *net_id}].Observe(*observed_ns);
  }

  if (RejectsSomething(envelope.decision) && !envelope.reason_code.empty()) {
    AddOne(summary.rejections_by_code, envelope.reason_code);
    AddOne(summary.rejections_by_stage[stage], envelope.reason_code);
    if (net) AddOne(net->rejections, envelope.reason_code);
  }
  if (IsFailureKind(envelope.type) && RejectedOrRefused(envelope.decision)) {
    const std::string key = ReasonKey(envelope);
    AddOne(summary.failures_by_code, key);
    AddOne(summary.failures_by_stage[stage], key);
    if (net) AddOne(net->failures, key);
  }

  ApplyKind(envelope, net);
  if (envelope.type == TraceEvent::GoalReached || envelope.type == TraceEvent::BudgetReached) {
    FinishedSearch(envelope, net, net_id);
  }
  AddCosts(envelope);
}

void SummaryBuilder::State::ApplyKind(const RoutingTraceEnvelope& envelope, NetTraceSummary* net) {
  switch (envelope.type) {
    case TraceEvent::OrderCandidateStarted:
      Increment(summary.order_candidates);
      break;
    case TraceEvent::OrderSelected:
      summary.order_selected.clear();
      summary.order_selected["decision"] = DecisionText(envelope.decision);
      for (const routing::TraceField& field : envelope.fields) summary.order_selected[field.name] = routing::TraceFieldText(field);
      break;
    case TraceEvent::BranchSelected:
      Increment(summary.branches_selected);
      if (net) Increment(net->branches_selected);
      break;
    case TraceEvent::BranchResult:
      if (envelope.decision == TraceDecision::Accepted && !envelope.reason_code.empty()) {
        AddOne(summary.rescued_by_code, envelope.reason_code);
      } else if (envelope.decision == TraceDecision::Accepted) {
        Increment(summary.branches_accepted);
        if (net) Increment(net->branches_accepted);
      } else if (RejectedOrRefused(envelope.decision)) {
        Increment(summary.branches_refused);
        if (net) Increment(net->branches_refused);
      }
      break;
    case TraceEvent::StatePopped:
      Increment(envelope.decision == TraceDecision::Dominated ? summary.states_dominated : summary.states_popped);
      break;
    case TraceEvent::TransitionEvaluated:
      Increment(summary.transitions_evaluated);
      AddOne(summary.transitions_by_decision, DecisionText(envelope.decision));
      if (RejectsSomething(envelope.decision)) {
        for (const routing::TraceObjectId& object : envelope.objects) {
          if (object.kind == "obstacle") AddOne(summary.blocker_objects, object.id);
        }
        if (const std::optional<std::string> obstacle_net = TextOf(envelope, "obstacle_net")) {
          AddOne(summary.blocker_nets, *obstacle_net);
        }
      }
      break;
    case TraceEvent::ViaConsidered:
      Increment(summary.vias_considered);
      break;
    case TraceEvent::ViaDisposition:
      AddOne(summary.via_dispositions, DecisionText(envelope.decision));
      break;
    case TraceEvent::LayerChanged:
      Increment(summary.layer_changes);
      break;
    case TraceEvent::FeedbackIterationResult:
      Increment(summary.feedback_iterations);
      break;
    case TraceEvent::ShortcutDisposition:
      Increment(summary.shortcut_dispositions);
      break;
    case TraceEvent::CleanupResult:
      Increment(summary.cleanup_results);
      if (envelope.decision == TraceDecision::Accepted) Increment(summary.cleanup_accepted);
      summary.shortcuts_evaluated =
          AddCapped(summary.shortcuts_evaluated, NonNegative(IntegerOf(envelope, "shortcuts_evaluated")));
      summary.shortcuts_accepted =
          AddCapped(summary.shortcuts_accepted, NonNegative(IntegerOf(envelope, "shortcuts_accepted")));
      break;
    case TraceEvent::ValidationFinding:
      AddOne(summary.findings_by_code, ReasonKey(envelope));
      break;
    case TraceEvent::ValidationEnded: {
      Increment(summary.validation_runs);
      const routing::TraceField* field = routing::FirstTraceField(envelope, "valid");
      const bool* flag = field ? std::get_if<bool>(&field->value) : nullptr;
      const bool valid = flag ? *flag : envelope.decision == TraceDecision::Accepted;
      if (valid) Increment(summary.validation_valid);
      break;
    }
    case TraceEvent::CertificateIssued:
      AddOne(summary.certificates_by_kind, ReasonKey(envelope));
      if (net) AddOne(net->certificates, ReasonKey(envelope));
      for (const routing::TraceField& field : envelope.fields) {
        const auto* object = std::get_if<std::string>(&field.value);
        if (field.name == "object" && object) AddOne(summary.blocker_objects, *object);
      }
      break;
    case TraceEvent::RuleListed:
      RuleListed(envelope);
      break;
    default:
      break;
  }
}

void SummaryBuilder::State::FinishedSearch(const RoutingTraceEnvelope& envelope, NetTraceSummary* net,
                                           const std::optional<std::int32_t>& net_id) {
  const std::uint64_t used = envelope.cost.budget_used.value_or(0);
  const bool goal = envelope.type == TraceEvent::GoalReached;
  Increment(summary.searches);
  summary.expansions = AddCapped(summary.expansions, used);
  if (goal) {
    Increment(summary.goals);
  } else {
    Increment(summary.failed);
    AddOne(summary.failed_by_code, ReasonKey(envelope));
  }
  if (net) {
    Increment(net->searches);
    net->expansions = AddCapped(net->expansions, used);
    if (!goal) AddOne(net->search_failures, ReasonKey(envelope));
    if (envelope.branch_id) Increment(branch_searches[{envelope.candidate_id, *net_id, *envelope.branch_id}]);
  }
  if (frames.empty() || !frames.back().grid_step_nm) return;
  frames.back().searched = true;
  TraceRungSummary& rung = summary.by_grid_step_nm[*frames.back().grid_step_nm];
  Increment(rung.searches);
  rung.expansions = AddCapped(rung.expansions, used);
  if (goal) {
    Increment(rung.goals);
  } else {
    AddOne(rung.failed_by_code, ReasonKey(envelope));
  }
}

void SummaryBuilder::State::RuleListed(const RoutingTraceEnvelope& envelope) {
  const std::string id = TextOf(envelope, "id").value_or("");
  if (id == "policy.seed") {
    const std::optional<std::int64_t> value = IntegerOf(envelope, "set.value");
    if (value && *value >= 0) seed = static_cast<std::uint64_t>(*value);
    return;
  }
  if (id.empty()) return;
  std::string text;
  bool first = true;
  for (const routing::TraceField& field : envelope.fields) {
    if (field.name == "id" || field.name == "source" || field.name == "detail" || field.name == "history") continue;
    if (!first) text += ';';
    first = false;
    text += field.name + "=" + routing::TraceFieldText(field);
  }
  rule_texts[id] = std::move(text);
}

void SummaryBuilder::State::AddCosts(const RoutingTraceEnvelope& envelope) {
  const routing::TraceCost& cost = envelope.cost;
  if (routing::TraceCost::Empty(cost)) return;
  std::map<std::string, TraceCostTotals>& totals = summary.costs[std::string(routing::TraceEventName(envelope.type))];
  AddCost(totals, "g_cost_nm", cost.g_cost_nm);
  AddCost(totals, "h_cost_nm", cost.h_cost_nm);
  AddCost(totals, "f_cost_nm", cost.f_cost_nm);
  AddCost(totals, "via_cost_nm", cost.via_cost_nm);
  AddCost(totals, "penalty_cost_nm", cost.penalty_cost_nm);
  AddCost(totals, "length_delta_nm", cost.length_delta_nm);
  AddCost(totals, "congestion_cost_units", cost.congestion_cost_units);
  AddCost(totals, "via_delta", cost.via_delta);
  AddCost(totals, "bend_delta", cost.bend_delta);
  AddCost(totals, "queue_size_before", Clamped(cost.queue_size_before));
  AddCost(totals, "queue_size_after", Clamped(cost.queue_size_after));
  AddCost(totals, "budget_used", Clamped(cost.budget_used));
  AddCost(totals, "budget_limit", Clamped(cost.budget_limit));
  // The peak keeps the full unsigned value that the totals clamp.
  if (cost.queue_size_before) summary.queue_peak = std::max(summary.queue_peak, *cost.queue_size_before);
  if (cost.queue_size_after) summary.queue_peak = std::max(summary.queue_peak, *cost.queue_size_after);
}

TraceSummary SummaryBuilder::State::Finish(TraceReadResult read, std::string name) {
  summary.file = std::move(name);
  summary.seed = seed;
  summary.rule_listing = !rule_texts.empty();
  summary.settings = summary.rule_listing ? rule_texts : run_fields;
  if (read.header) {
    const TraceIdentity& identity = read.header->identity;
    summary.settings["identity.strategy"] = identity.strategy;
    summary.settings["identity.stages"] = JoinedStages(identity.stages);
    summary.settings["identity.rule_scripts"] = Joined(identity.rule_scripts, ",");
    summary.settings["identity.net_ids"] = NetIdsText(identity.net_ids);
    const std::size_t named = std::min(identity.net_ids.size(), identity.net_names.size());
    for (std::size_t index = 0; index < named; ++index) {
      const auto found = summary.nets.find(identity.net_ids[index]);
      if (found != summary.nets.end()) found->second.name = identity.net_names[index];
    }
  }
  if (read.footer) {
    summary.terminal = read.footer->terminal;
    summary.elapsed_ns = read.footer->elapsed_ns;
  }
  for (const auto& [branch, count] : branch_searches) {
    if (count <= 1) continue;
    Increment(summary.searched_again);
    summary.extra_searches = AddCapped(summary.extra_searches, count - 1);
  }
  for (const auto& [key, span] : net_spans) {
    if (!span.first) continue;
    NetTraceSummary& net = summary.nets[key.second];
    net.net_id = key.second;
    net.elapsed_ns = AddCapped(net.elapsed_ns, span.Elapsed());
  }
  for (const auto& [candidate, span] : candidate_spans) {
    if (span.first) summary.by_candidate_ns[candidate] = span.Elapsed();
  }
  read.events.clear();
  read.events.shrink_to_fit();
  read.monotonic_ns.clear();
  read.monotonic_ns.shrink_to_fit();
  summary.read = std::move(read);
  return std::move(summary);
}

SummaryBuilder::SummaryBuilder() : state_(std::make_unique<State>()) {}
SummaryBuilder::~SummaryBuilder() = default;

void SummaryBuilder::Add(const RoutingTraceEnvelope& envelope, std::optional<std::uint64_t> observed_ns) {
  state_->Add(envelope, observed_ns);
}

TraceSummary SummaryBuilder::Finish(TraceReadResult read, std::string name) {
  return state_->Finish(std::move(read), std::move(name));
}

TraceSource FileSource(std::filesystem::path path) {
  return [path = std::move(path)](const TraceEventCallback& on_event, const TraceHeaderCallback& on_header) {
    return ScanTrace(path, on_event, on_header);
  };
}

TraceSource TextSource(std::string_view text) {
  return [text](const TraceEventCallback& on_event, const TraceHeaderCallback& on_header) {
    return ScanTraceText(text, on_event, on_header);
  };
}

namespace {

TraceSummary Summarise(const TraceSource& source, std::string name) {
  SummaryBuilder builder;
  TraceReadResult read =
      source([&builder](const RoutingTraceEnvelope& envelope,
                        std::optional<std::uint64_t> observed_ns) { builder.Add(envelope, observed_ns); },
             TraceHeaderCallback{});
  return builder.Finish(std::move(read), std::move(name));
}

}  // namespace

}  // namespace analysis_detail

using namespace analysis_detail;

std::string NetTraceSummary::DominantFailure() const {
  const auto top = Top(failures, 1);
  return top.empty() ? std::string() : top.front().first;
}

TraceSummary SummariseTrace(const std::filesystem::path& path) { return Summarise(FileSource(path), FileLabel(path)); }

TraceSummary SummariseTraceText(std::string_view text, std::string name) {
  return Summarise(TextSource(text), std::move(name));
}

// ---------------------------------------------------------------------------
// The summary document

namespace {

// Pretty-printed JSON, one member or element to a line, indented by two
// blanks per open container.
class JsonText {
 public:
  explicit JsonText(std::string& out) : out_(out) {}

  void Element() {
    if (open_.empty()) return;
    if (open_.back()) {
      out_ += ',';
    } else {
      open_.back() = true;
    }
    NewLine(open_.size());
  }
  void Member(std::string_view key) {
    Element();
    out_ += json::Quote(key);
    out_ += ": ";
  }
  void Open() {
    Element();
    Push('{');
  }
  void Open(std::string_view key) {
    Member(key);
    Push('{');
  }
  void OpenArray(std::string_view key) {
    Member(key);
    Push('[');
  }
  void Close() { Pop('}'); }
  void CloseArray() { Pop(']'); }
  void Integer(std::string_view key, std::int64_t value) {
    Member(key);
    out_ += std::to_string(value);
  }
  void Count(std::string_view key, std::uint64_t value) {
    Member(key);
    out_ += std::to_string(value);
  }
  void Text(std::string_view key, std::string_view value) {
    Member(key);
    out_ += json::Quote(value);
  }
  void Flag(std::string_view key, bool value) {
    Member(key);
    out_ += value ? "true" : "false";
  }
  void Null(std::string_view key) {
    Member(key);
    out_ += "null";
  }
  void OptionalCount(std::string_view key, const std::optional<std::uint64_t>& value) {
    if (value) {
      Count(key, *value);
    } else {
      Null(key);
    }
  }
  void TextElement(std::string_view value) {
    Element();
    out_ += json::Quote(value);
  }
  void CountElement(std::uint64_t value) {
    Element();
    out_ += std::to_string(value);
  }
  void Counts(std::string_view key, const TraceTally& tally) {
    Open(key);
    for (const auto& [name, count] : tally) Count(name, count);
    Close();
  }
  void TopCounts(std::string_view key, const TraceTally& tally, std::uint64_t limit) {
    Open(key);
    for (const auto& [name, count] : Top(tally, limit)) Count(name, count);
    Close();
  }
  void Texts(std::string_view key, const std::vector<std::string>& texts) {
    OpenArray(key);
    for (const std::string& text : texts) TextElement(text);
    CloseArray();
  }

 private:
  void NewLine(std::size_t depth) {
    out_ += '\n';
    out_.append(2 * depth, ' ');
  }
  void Push(char bracket) {
    out_ += bracket;
    open_.push_back(false);
  }
  void Pop(char bracket) {
    const bool filled = open_.back();
    open_.pop_back();
    if (filled) NewLine(open_.size());
    out_ += bracket;
  }

  std::string& out_;
  std::vector<bool> open_;  // one per open container: whether it holds anything yet
};

std::vector<std::string> StageTexts(const std::vector<TraceStageMethod>& stages) {
  std::vector<std::string> texts;
  for (const TraceStageMethod& stage : stages) {
    std::string text = stage.stage + "=" + stage.method;
    if (!stage.detail.empty()) text += " (" + stage.detail + ")";
    texts.push_back(std::move(text));
  }
  return texts;
}

void TraceMembers(JsonText& json, const TraceSummary& summary) {
  const TraceReadResult& read = summary.read;
  json.Open("trace");
  json.Text("file", summary.file);
  json.Text("outcome", read.code);
  json.Count("findings", read.findings.size());
  const std::size_t listed = std::min<std::size_t>(read.findings.size(), 10);
  json.Texts("first_findings", std::vector<std::string>(read.findings.begin(), read.findings.begin() + listed));
  json.Integer("schema_minor", read.header ? read.header->minor : 0);
  json.Text("level", LevelText(read.header));
  json.Count("events", read.event_count);
  json.Flag("truncated", read.footer && read.footer->truncated);
  json.Count("dropped", read.footer ? read.footer->dropped : 0);
  json.Counts("dropped_by_type", read.footer ? read.footer->dropped_by_type : TraceTally{});
  json.Text("health", read.footer ? read.footer->trace_health : std::string("no footer"));
  json.Text("semantic_sha256", read.recomputed_sha256);
  json.Close();
}

void RunMembers(JsonText& json, const TraceSummary& summary) {
  json.Open("run");
  if (summary.read.header) {
    const TraceIdentity& identity = summary.read.header->identity;
    json.Text("source_kind", identity.source_kind);
    json.Text("source_name", identity.source_name);
    json.Text("source_sha256", identity.source_sha256);
    json.Text("engine", identity.engine);
    json.Text("strategy", identity.strategy);
    json.Texts("stages", StageTexts(identity.stages));
    json.Count("nets_in_scope", identity.net_ids.size());
    json.Texts("rule_scripts", identity.rule_scripts);
  }
  json.OptionalCount("seed", summary.seed);
  json.Text("terminal", summary.terminal);
  json.Flag("rule_listing", summary.rule_listing);
  json.Close();
}

void SearchMembers(JsonText& json, const TraceSummary& summary) {
  json.Open("search");
  json.Count("searches", summary.searches);
  json.Count("goals", summary.goals);
  json.Count("failed", summary.failed);
  json.Counts("failed_by_code", summary.failed_by_code);
  json.Count("expansions", summary.expansions);
  json.Count("states_popped", summary.states_popped);
  json.Count("states_dominated", summary.states_dominated);
  json.Count("queue_peak", summary.queue_peak);
  json.Open("by_grid_step_nm");
  for (const auto& [step, rung] : summary.by_grid_step_nm) {
    json.Open(std::to_string(step));
    json.Count("searches", rung.searches);
    json.Count("goals", rung.goals);
    json.Counts("failed_by_code", rung.failed_by_code);
    json.Count("expansions", rung.expansions);
    json.Close();
  }
  json.Close();
  json.Close();
}

void ByStage(JsonText& json, std::string_view key, const std::map<std::string, TraceTally>& by_stage) {
  json.Open(key);
  for (const auto& [stage, codes] : by_stage) json.Counts(stage, codes);
  json.Close();
}

void CountsMembers(JsonText& json, const TraceSummary& summary) {
  json.Open("transitions");
  json.Count("evaluated", summary.transitions_evaluated);
  json.Counts("by_decision", summary.transitions_by_decision);
  json.Close();

  json.Open("vias");
  json.Count("considered", summary.vias_considered);
  json.Counts("dispositions", summary.via_dispositions);
  json.Count("layer_changes", summary.layer_changes);
  json.Close();

  json.Open("branches");
  json.Count("selected", summary.branches_selected);
  json.Count("accepted", summary.branches_accepted);
  json.Count("refused", summary.branches_refused);
  json.Counts("rescued_by_code", summary.rescued_by_code);
  json.Count("searched_again", summary.searched_again);
  json.Count("extra_searches", summary.extra_searches);
  json.Close();

  json.Open("reroutes");
  json.Count("order_candidates", summary.order_candidates);
  json.Count("feedback_iterations", summary.feedback_iterations);
  json.Close();

  json.Open("cleanup");
  json.Count("results", summary.cleanup_results);
  json.Count("accepted", summary.cleanup_accepted);
  json.Count("shortcuts_evaluated", summary.shortcuts_evaluated);
  json.Count("shortcuts_accepted", summary.shortcuts_accepted);
  json.Count("shortcut_dispositions", summary.shortcut_dispositions);
  json.Open("order_selected");
  for (const auto& [key, value] : summary.order_selected) json.Text(key, value);
  json.Close();
  json.Close();

  json.Open("validation");
  json.Count("runs", summary.validation_runs);
  json.Count("valid", summary.validation_valid);
  json.Counts("findings_by_code", summary.findings_by_code);
  json.Counts("certificates_by_kind", summary.certificates_by_kind);
  json.Close();

  json.Open("rejections");
  json.Counts("by_code", summary.rejections_by_code);
  ByStage(json, "by_stage", summary.rejections_by_stage);
  json.Close();

  json.Open("failures");
  json.Counts("by_code", summary.failures_by_code);
  ByStage(json, "by_stage", summary.failures_by_stage);
  json.Close();

  json.Open("blockers");
  json.TopCounts("objects", summary.blocker_objects, 25);
  json.TopCounts("nets", summary.blocker_nets, 25);
  json.Close();

  json.Open("costs");
  for (const auto& [event, components] : summary.costs) {
    json.Open(event);
    for (const auto& [component, totals] : components) {
      json.Open(component);
      json.Count("count", totals.count);
      json.Integer("sum", totals.sum);
      json.Integer("min", totals.min);
      json.Integer("max", totals.max);
      json.Close();
    }
    json.Close();
  }
  json.Close();
}

void NetIds(JsonText& json, const std::vector<std::int32_t>& ids) {
  json.OpenArray("nets");
  // The document counts nets as unsigned numbers; a negative id shows as 0.
  for (const std::int32_t id : ids) json.CountElement(id < 0 ? 0 : static_cast<std::uint64_t>(id));
  json.CloseArray();
}

// The stage in which the code counts most; on equal counts the first stage.
std::string StageOfMost(const std::map<std::string, TraceTally>& by_stage, const std::string& code) {
  std::string stage;
  std::uint64_t most = 0;
  for (const auto& [name, codes] : by_stage) {
    const auto found = codes.find(code);
    if (found != codes.end() && found->second > most) {
      stage = name;
      most = found->second;
    }
  }
  return stage;
}

void TopByStage(JsonText& json, std::string_view key, const std::map<std::string, TraceTally>& by_stage) {
  json.Open(key);
  for (const auto& [stage, codes] : by_stage) {
    if (codes.empty()) continue;
    const auto top = Top(codes, 1);
    json.Open(stage);
    json.Text("code", top.front().first);
    json.Count("count", top.front().second);
    json.Close();
  }
  json.Close();
}

// The ten most frequent codes of a tally, each with the nets that failed
// with it most often.
void DominantCodes(JsonText& json, std::string_view key, std::string_view code_key, const TraceTally& tally,
                   const TraceSummary& summary) {
  json.OpenArray(key);
  for (const auto& [code, count] : Top(tally, 10)) {
    json.Open();
    json.Text(code_key, code);
    json.Count("count", count);
    NetIds(json, NetsFailingWith(summary, code, 10));
    json.Close();
  }
  json.CloseArray();
}

void DominantMembers(JsonText& json, const TraceSummary& summary) {
  json.Open("dominant");
  DominantCodes(json, "failures", "code", summary.failures_by_code, summary);
  DominantCodes(json, "certificates", "kind", summary.certificates_by_kind, summary);
  json.OpenArray("rejections");
  for (const auto& [code, count] : Top(summary.rejections_by_code, 10)) {
    json.Open();
    json.Text("code", code);
    json.Count("count", count);
    json.Text("stage", StageOfMost(summary.rejections_by_stage, code));
    json.Close();
  }
  json.CloseArray();
  json.OpenArray("failing_nets");
  for (const NetTraceSummary* net : FailingNets(summary, 20)) {
    json.Open();
    json.Integer("net_id", net->net_id);
    json.Text("name", net->name);
    json.Count("refused_branches", net->branches_refused);
    json.Text("dominant_failure", net->DominantFailure());
    json.Counts("failures", net->failures);
    json.Counts("search_failures", net->search_failures);
    json.Counts("certificates", net->certificates);
    json.Count("expansions", net->expansions);
    json.Close();
  }
  json.CloseArray();
  TopByStage(json, "failures_by_stage", summary.failures_by_stage);
  TopByStage(json, "rejections_by_stage", summary.rejections_by_stage);
  json.Close();
}

void NetMembers(JsonText& json, const TraceSummary& summary) {
  json.OpenArray("nets");
  for (const auto& [id, net] : summary.nets) {
    json.Open();
    json.Integer("net_id", net.net_id);
    json.Text("name", net.name);
    json.Count("events", net.events);
    json.Count("branches_selected", net.branches_selected);
    json.Count("branches_accepted", net.branches_accepted);
    json.Count("branches_refused", net.branches_refused);
    json.Counts("failures", net.failures);
    json.Counts("search_failures", net.search_failures);
    json.Counts("rejections", net.rejections);
    json.Count("searches", net.searches);
    json.Count("expansions", net.expansions);
    json.Counts("certificates", net.certificates);
    json.Close();
  }
  json.CloseArray();
}

void ObservedMembers(JsonText& json, const TraceSummary& summary) {
  const std::optional<TraceFooterRecord>& footer = summary.read.footer;
  json.Open("observed");
  json.Flag("observational", true);
  json.OptionalCount("elapsed_ns", summary.elapsed_ns);
  json.Count("bytes", footer && footer->bytes ? *footer->bytes : 0);
  json.Flag("event_offsets", summary.event_offsets);
  json.Counts("by_engine_ns", summary.by_engine_ns);
  json.Counts("by_candidate_ns", summary.by_candidate_ns);
  json.Open("by_grid_step_ns");
  for (const auto& [step, elapsed] : summary.by_grid_step_ns) json.Count(std::to_string(step), elapsed);
  json.Close();
  TraceTally slowest;
  for (const auto& [id, net] : summary.nets) {
    if (net.elapsed_ns != 0) slowest[std::to_string(id)] = net.elapsed_ns;
  }
  json.TopCounts("slowest_nets_ns", slowest, 20);
  json.Close();
}

}  // namespace

std::string SummaryJson(const TraceSummary& summary) {
  std::string document;
  JsonText json(document);
  json.Open();
  json.Text("schema", "quorvel-trace-summary");
  json.Integer("version", 1);
  TraceMembers(json, summary);
  RunMembers(json, summary);
  json.Open("events");
  json.Counts("by_engine", summary.by_engine);
  json.Counts("by_stage", summary.by_stage);
  json.Counts("by_type", summary.by_type);
  json.Counts("by_candidate", summary.by_candidate);
  json.Counts("by_decision", summary.by_decision);
  json.Counts("engines_started", summary.engines_started);
  json.Close();
  SearchMembers(json, summary);
  CountsMembers(json, summary);
  DominantMembers(json, summary);
  NetMembers(json, summary);
  ObservedMembers(json, summary);
  json.Close();
  document += '\n';
  return document;
}

// ---------------------------------------------------------------------------
// The inspection lines

void WriteInspection(const TraceSummary& summary, std::ostream& out) {
  const TraceReadResult& read = summary.read;
  const std::optional<TraceHeaderRecord>& header = read.header;
  const std::optional<TraceFooterRecord>& footer = read.footer;

  out << "trace: " << summary.file << '\n';
  out << "trace_outcome: " << read.code << '\n';
  out << "trace_findings: " << read.findings.size() << '\n';
  for (std::size_t index = 0; index < read.findings.size() && index < 3; ++index) {
    out << "trace_finding: " << read.findings[index] << '\n';
  }
  out << "trace_level: " << LevelText(header) << " (schema 1." << (header ? header->minor : 0) << ")\n";
  out << "trace_events: " << read.event_count;
  if (footer && footer->bytes) out << " in " << *footer->bytes << " bytes";
  if (footer && footer->truncated) out << ", truncated with " << footer->dropped << " dropped";
  out << '\n';
  if (header) {
    const TraceIdentity& identity = header->identity;
    out << "trace_source: " << identity.source_kind << ' ' << identity.source_name << " sha256 "
        << identity.source_sha256.substr(0, 16) << '\n';
    out << "trace_run: " << identity.engine << ", " << identity.strategy << ", seed "
        << (summary.seed ? std::to_string(*summary.seed) : std::string("not listed")) << ", "
        << identity.net_ids.size() << " net(s)\n";
  }
  out << "trace_terminal: " << (summary.terminal.empty() ? std::string("none") : summary.terminal) << '\n';

  out << "trace_stages:";
  for (const auto& [stage, count] : Top(summary.by_stage, 6)) out << ' ' << stage << ' ' << count;
  out << '\n';

  out << "trace_branches: " << summary.branches_selected << " selected, " << summary.branches_accepted
      << " accepted, " << summary.branches_refused << " refused, " << Total(summary.rescued_by_code)
      << " rescued\n";
  out << "trace_search: " << summary.searches << " search(es), " << summary.failed << " without a path, "
      << summary.expansions << " expansion(s)\n";
  if (summary.by_grid_step_nm.size() > 1) {
    out << "trace_search_by_grid_step:";
    for (auto rung = summary.by_grid_step_nm.rbegin(); rung != summary.by_grid_step_nm.rend(); ++rung) {
      out << ' ' << rung->first << " nm " << rung->second.searches << " searches " << rung->second.goals
          << " paths " << rung->second.expansions << " expansions;";
    }
    out << '\n';
  }
  if (!summary.failures_by_code.empty()) {
    out << "trace_failures:";
    for (const auto& [code, count] : Top(summary.failures_by_code, 5)) out << ' ' << code << ' ' << count << ';';
    out << '\n';
  }
  if (const std::vector<const NetTraceSummary*> failing = FailingNets(summary, 5); !failing.empty()) {
    out << "trace_failing_nets:";
    for (const NetTraceSummary* net : failing) {
      out << ' ' << net->net_id;
      if (!net->name.empty()) out << ' ' << net->name;
      out << " refused " << net->branches_refused;
      if (const std::string dominant = net->DominantFailure(); !dominant.empty()) {
        out << " (" << dominant << ')';
      } else if (!net->certificates.empty()) {
        out << " (" << Top(net->certificates, 1).front().first << ')';
      }
      out << ';';
    }
    out << '\n';
  }
  if (!summary.failures_by_stage.empty()) {
    out << "trace_failures_by_stage:";
    for (const auto& [stage, codes] : summary.failures_by_stage) {
      const auto top = Top(codes, 1);
      out << ' ' << stage << ' ' << top.front().first << ' ' << top.front().second << ';';
    }
    out << '\n';
  }
  if (!summary.rejections_by_code.empty()) {
    out << "trace_rejections:";
    for (const auto& [code, count] : Top(summary.rejections_by_code, 5)) out << ' ' << code << ' ' << count << ';';
    out << '\n';
  }
  if (!summary.blocker_objects.empty()) {
    out << "trace_blockers:";
    for (const auto& [object, count] : Top(summary.blocker_objects, 3)) out << ' ' << object << ' ' << count << ';';
    out << '\n';
  }
  out << "trace_validation: " << summary.validation_runs << " run(s), " << summary.validation_valid << " valid, "
      << Total(summary.findings_by_code) << " finding(s)";
  for (const auto& [code, count] : Top(summary.findings_by_code, 3)) out << "; " << code << ' ' << count;
  out << '\n';
  if (!summary.certificates_by_kind.empty()) {
    out << "trace_certificates: " << Total(summary.certificates_by_kind);
    for (const auto& [kind, count] : Top(summary.certificates_by_kind, 4)) out << "; " << kind << ' ' << count;
    out << '\n';
  }
  if (summary.elapsed_ns) out << "trace_observed: " << Seconds(*summary.elapsed_ns) << " s (observational)\n";
}

}  // namespace router::trace
