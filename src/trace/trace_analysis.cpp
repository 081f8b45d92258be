// The trace summary: the event fields it reads, the builder that folds a
// trace's events into it, and the queries its presentations share
// (trace_summary_texts.cpp writes the inspection lines and the JSON document).

#include "trace/trace_analysis.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/fnv1a.h"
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
  // Only the first field of this name is read, so a later duplicate can't change the result.
  const routing::TraceField* field = routing::FirstTraceField(envelope, name);
  if (field == nullptr) return std::nullopt;
  if (const auto* value = std::get_if<std::int64_t>(&field->value)) return *value;
  // An unsigned value keeps its bits.
  if (const auto* value = std::get_if<std::uint64_t>(&field->value)) return static_cast<std::int64_t>(*value);
  // A field holding text or a flag reads the same as a missing one: nothing is converted.
  return std::nullopt;
}

// Gives the text of the first field with this name, and nothing when the field is missing or holds
// another type. A number is not turned into text here; RuleListed and StartRun use TraceFieldText
// for that.
std::optional<std::string> TextOf(const RoutingTraceEnvelope& envelope, std::string_view name) {
  const routing::TraceField* field = routing::FirstTraceField(envelope, name);
  if (field == nullptr) return std::nullopt;
  if (const auto* value = std::get_if<std::string>(&field->value)) return *value;
  return std::nullopt;
}

// A missing decision becomes the key "none", so transitions and via dispositions without one are
// still tallied. Add checks for a decision first, so by_decision gets no entry from events that
// lack one.
std::string DecisionText(const std::optional<TraceDecision>& decision) {
  return decision ? std::string(routing::TraceDecisionName(*decision)) : std::string("none");
}

// Events outside a candidate share the key "none" in by_candidate. Candidate times are kept only
// for events with an id, so by_candidate_ns has no matching entry for them.
std::string CandidateText(const std::optional<std::uint64_t>& candidate) {
  return candidate ? std::to_string(*candidate) : std::string("none");
}

// Failures, findings, certificates and failed searches use this key so that one without a reason
// still counts. Rejections don't: Add skips those with an empty reason.
std::string ReasonKey(const RoutingTraceEnvelope& envelope) {
  return envelope.reason_code.empty() ? std::string("UNSPECIFIED") : envelope.reason_code;
}

// Adds but stops at the largest value. The test compares b with the room left above a, because a +
// b itself could already have wrapped: with a one below the maximum and b = 2, the room is 1, so
// the result is the maximum.
std::uint64_t AddCapped(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string LevelText(const std::optional<TraceHeaderRecord>& header) {
  return header ? std::string(routing::TraceLevelName(header->level)) : std::string("unknown");
}

// One decimal, cut off rather than rounded: 1990000000 ns gives 1 whole second and 19 tenths,
// whose last digit is 9, so the text is "1.9".
std::string Seconds(std::uint64_t nanoseconds) {
  return std::to_string(nanoseconds / 1000000000) + "." + std::to_string((nanoseconds / 100000000) % 10);
}

// Builds a one-line label from the stage and event names, then the parts the event has, in a fixed
// order. Each optional part brings its own leading space, so an absent one leaves no gap.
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
  // Sorts by count alone, largest first. Being stable, it leaves equal counts in the tally's own
  // order, so the same tally gives the same list on each run.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& left, const auto& right) { return left.second > right.second; });
  // The comparison is made in 64 bits before the cast, and the cast is reached only when limit is
  // below the entry count, so it loses nothing.
  if (entries.size() > limit) entries.resize(static_cast<std::size_t>(limit));
  return entries;
}

std::uint64_t Total(const TraceTally& tally) {
  std::uint64_t total = 0;
  for (const auto& [key, count] : tally) total = AddCapped(total, count);
  return total;
}

namespace {

std::uint64_t CountIn(const TraceTally& tally, std::string_view code) {
  const auto found = tally.find(std::string(code));
  return found == tally.end() ? 0 : found->second;
}

}  // namespace

// Lists nets with a refused branch, a failure or a certificate, worst first. The pointers lead
// into summary.nets, so the summary must outlive the result and keep those entries.
std::vector<const NetTraceSummary*> FailingNets(const TraceSummary& summary, std::uint64_t limit) {
  struct Ranked {
    const NetTraceSummary* net;
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t> key;
  };
  std::vector<Ranked> ranked;
  for (const auto& [id, net] : summary.nets) {
    // Failed searches alone don't list a net, since a later search may have reached its goal. They
    // only serve as the last tie-breaker in the key below.
    if (net.branches_refused == 0 && net.failures.empty() && net.certificates.empty()) continue;
    ranked.push_back(
        {&net, {net.branches_refused, Total(net.failures), Total(net.certificates), Total(net.search_failures)}});
  }
  // Tuples compare field by field, so refused branches outweigh the rest: a net with 2 refused
  // branches and no other failures comes before one with 1 refused branch and 50 failures.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& left, const Ranked& right) { return left.key > right.key; });
  std::vector<const NetTraceSummary*> nets;
  for (const Ranked& entry : ranked) {
    if (nets.size() >= limit) break;
    nets.push_back(entry.net);
  }
  return nets;
}

// Ranks nets by how often the code appears among their failures and certificates together: 2
// failures and 1 certificate count as 3. Search failures with the same code are not counted.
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
  // Frames form a stack with the innermost run at the back. The start time and grid step stay
  // empty when the run_started event had none, and EndRun then leaves out the totals that need
  // them. The searched flag is set by FinishedSearch, on runs with a grid step only.
  std::string engine;
  std::optional<std::uint64_t> started_ns;
  std::optional<std::int64_t> grid_step_nm;
  bool searched = false;
};

// Observed times of a net or a candidate: the first and the latest event's.
struct Span {
  // Optional because 0 is a valid observed time and must differ from no observation at all. The
  // last value follows arrival order, not the largest time seen.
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

// An absent decision matches nothing, so the helpers below are false for events that carry none.
bool IsOneOf(const std::optional<TraceDecision>& decision, std::initializer_list<TraceDecision> decisions) {
  return decision && std::find(decisions.begin(), decisions.end(), *decision) != decisions.end();
}

// Dominated counts as a rejection here but not in RejectedOrRefused: a state beaten by a better
// one is normal search work and must not show up as a failure.
bool RejectsSomething(const std::optional<TraceDecision>& decision) {
  return IsOneOf(decision, {TraceDecision::Dominated, TraceDecision::Rejected, TraceDecision::Refused});
}

bool RejectedOrRefused(const std::optional<TraceDecision>& decision) {
  return IsOneOf(decision, {TraceDecision::Rejected, TraceDecision::Refused});
}

// The event kinds whose refusal counts as a failure. Refusals of other kinds, such as a single
// transition, go into the rejection tallies only.
bool IsFailureKind(TraceEvent event) {
  return event == TraceEvent::CapabilityBlocked || event == TraceEvent::BranchResult ||
         event == TraceEvent::IntentResult || event == TraceEvent::AssignmentResult ||
         event == TraceEvent::SectionRefused;
}

void AddOne(TraceTally& tally, const std::string& key) {
  std::uint64_t& count = tally[key];
  count = AddCapped(count, 1);
}

// The key is entered even when amount is 0, so an engine whose run took no measurable time still
// appears in by_engine_ns.
void AddTo(TraceTally& tally, const std::string& key, std::uint64_t amount) {
  std::uint64_t& count = tally[key];
  count = AddCapped(count, amount);
}

void Increment(std::uint64_t& count) { count = AddCapped(count, 1); }

// Turns a signed event field into something a counter can add: missing, zero and negative values
// all give 0, so a counter never goes down or wraps.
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
  // The first value sets both ends of the range, so neither depends on what a new entry starts
  // with. The values 5, -2 and 9 leave min at -2 and max at 9.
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

// Lets unsigned queue and budget counts share AddCost with the signed costs. A missing count stays
// missing, so it doesn't enter the totals as a 0.
std::optional<std::int64_t> Clamped(const std::optional<std::uint64_t>& value) {
  if (!value) return std::nullopt;
  return ClampedSigned(*value);
}

// Writes the stages as stage=method, with the detail in brackets when there is one. Stages s and t
// with methods m and n, the second with detail d, give "s=m,t=n(d)".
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

// Shortens a possibly long net list to its count and a hash. The comma after each id keeps lists
// apart: 1 and 23 hash "1,23,", while 12 and 3 hash "12,3,". The order of the ids matters too.
std::string NetIdsText(const std::vector<std::int32_t>& net_ids) {
  std::string ids;
  for (const std::int32_t id : net_ids) ids += std::to_string(id) + ",";
  return std::to_string(net_ids.size()) + " net(s) " + Hex16(Fnv1a64(ids));
}

}  // namespace

// What the builder holds between events: the summary being built, the stack of open runs, and
// tables that can't be settled until the last event. Finish turns those tables into summary
// values.
struct SummaryBuilder::State {
  TraceSummary summary;
  std::vector<RunFrame> frames;
  // Finished searches per (candidate, net, branch).
  std::map<std::tuple<std::optional<std::uint64_t>, std::int32_t, std::uint64_t>, std::uint64_t> branch_searches;
  // Keyed by candidate as well as net, so the time between two candidates' work on a net is not
  // counted as time spent on it.
  std::map<std::pair<std::optional<std::uint64_t>, std::int32_t>, Span> net_spans;
  std::map<std::string, Span> candidate_spans;
  std::map<std::string, std::string> rule_texts;
  // Fields of run_started events, used as the settings only when the trace lists no rules in
  // rule_texts.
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
  // The event's own id wins even when it is 0 or negative. The field is a fallback that must be
  // positive, and it is capped to fit: 3000000000 becomes 2147483647.
  if (envelope.net_id) return envelope.net_id;
  const std::optional<std::int64_t> field = IntegerOf(envelope, "net_id");
  if (!field || *field <= 0) return std::nullopt;
  return static_cast<std::int32_t>(std::min<std::int64_t>(*field, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Opens a frame for the run and counts its engine, using "unnamed" when the event names none.
// EndRun closes the frame at the matching run_terminal.
void SummaryBuilder::State::StartRun(const RoutingTraceEnvelope& envelope, std::optional<std::uint64_t> observed_ns) {
  const std::string engine = TextOf(envelope, "engine").value_or("unnamed");
  AddOne(summary.engines_started, engine);
  frames.push_back(RunFrame{engine, observed_ns, IntegerOf(envelope, "grid_step_nm"), false});
  // A run started for a single net has its frame and count, but its fields stay out of the
  // settings, which describe the trace as a whole.
  if (envelope.net_id) return;
  for (const routing::TraceField& field : envelope.fields) {
    // The first value of a key stays.
    run_fields.emplace("run_started." + engine + "." + field.name, routing::TraceFieldText(field));
  }
}

// Closes the innermost run and books its time. Nested runs are not subtracted: an outer run from 0
// to 100 with an inner one from 20 to 50 adds 100 to the outer engine and 30 to the inner.
void SummaryBuilder::State::EndRun(std::optional<std::uint64_t> observed_ns) {
  // A run_terminal without an open run is ignored, since back and pop_back need a non-empty stack.
  if (frames.empty()) return;
  const RunFrame frame = std::move(frames.back());
  frames.pop_back();
  // The frame is already popped here, so a run with missing or backward times loses only its time
  // and the nesting stays right for the events that follow.
  if (!frame.started_ns || !observed_ns || *frame.started_ns > *observed_ns) return;
  const std::uint64_t elapsed = *observed_ns - *frame.started_ns;
  AddTo(summary.by_engine_ns, frame.engine, elapsed);
  // Time goes to a grid step only if a search finished directly in this run. One that finished in
  // a nested run marks the nested frame, not this one.
  if (frame.searched && frame.grid_step_nm) {
    std::uint64_t& total = summary.by_grid_step_ns[*frame.grid_step_nm];
    total = AddCapped(total, elapsed);
  }
}

// Folds one event into the summary. Events must come in trace order, because the engine an event
// counts under depends on the runs opened and closed before it.
void SummaryBuilder::State::Add(const RoutingTraceEnvelope& envelope, std::optional<std::uint64_t> observed_ns) {
  const std::string stage(routing::TraceStageName(envelope.stage));
  const std::string event(routing::TraceEventName(envelope.type));
  AddOne(summary.by_stage, stage);
  AddOne(summary.by_type, event);
  AddOne(summary.by_candidate, CandidateText(envelope.candidate_id));
  if (envelope.decision) AddOne(summary.by_decision, DecisionText(envelope.decision));

  // The order of these three steps matters: the run opens before the event is counted and closes
  // after it, so run_started and run_terminal both count under their own run's engine instead of
  // the one around it.
  if (envelope.type == TraceEvent::RunStarted) StartRun(envelope, observed_ns);
  AddOne(summary.by_engine, frames.empty() ? std::string("(outside)") : frames.back().engine);
  if (envelope.type == TraceEvent::RunTerminal) EndRun(observed_ns);

  const std::optional<std::int32_t> net_id = NetOf(envelope);
  // Stays null for an event without a net; the steps below then update only the trace-wide totals.
  NetTraceSummary* net = nullptr;
  if (net_id) {
    net = &summary.nets[*net_id];
    net->net_id = *net_id;
    Increment(net->events);
  }

  // Without an observed time the event still counts everywhere else; only the spans go without it.
  if (observed_ns) {
    summary.event_offsets = true;
    if (envelope.candidate_id) candidate_spans[CandidateText(envelope.candidate_id)].Observe(*observed_ns);
    if (net_id) net_spans[{envelope.candidate_id, *net_id}].Observe(*observed_ns);
  }

  // Rejections and failures overlap on purpose: a refused branch result with a reason enters both.
  // Without a reason it is only a failure, under "UNSPECIFIED".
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

// Updates the counters that belong to one event kind. Kinds that have no case here still count in
// the tallies and costs that Add keeps for each event.
void SummaryBuilder::State::ApplyKind(const RoutingTraceEnvelope& envelope, NetTraceSummary* net) {
  switch (envelope.type) {
    case TraceEvent::OrderCandidateStarted:
      Increment(summary.order_candidates);
      break;
    case TraceEvent::OrderSelected:
      // Clearing first means the latest selection replaces an earlier one whole, with no fields
      // left over from it.
      summary.order_selected.clear();
      summary.order_selected["decision"] = DecisionText(envelope.decision);
      // Written after the decision, so a field that is itself named "decision" takes its place.
      for (const routing::TraceField& field : envelope.fields) summary.order_selected[field.name] = routing::TraceFieldText(field);
      break;
    case TraceEvent::BranchSelected:
      Increment(summary.branches_selected);
      if (net) Increment(net->branches_selected);
      break;
    case TraceEvent::BranchResult:
      // An accepted branch with a reason code counts as rescued under that code and not among the
      // accepted ones. One plain acceptance, one with a reason and one refusal give 1 accepted, 1
      // rescued and 1 refused.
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
      // Dominated states are counted apart, so states_popped holds the others only; the two add up
      // to the number of state_popped events.
      Increment(envelope.decision == TraceDecision::Dominated ? summary.states_dominated : summary.states_popped);
      break;
    case TraceEvent::TransitionEvaluated:
      Increment(summary.transitions_evaluated);
      AddOne(summary.transitions_by_decision, DecisionText(envelope.decision));
      // Obstacles count as blockers only when the transition was turned down. An event with
      // several obstacle objects adds one for each.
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
      // The "valid" flag decides when it is present as a boolean. If it is missing or has another
      // type, an accepted decision stands for a valid run.
      const routing::TraceField* field = routing::FirstTraceField(envelope, "valid");
      const bool* flag = field ? std::get_if<bool>(&field->value) : nullptr;
      const bool valid = flag ? *flag : envelope.decision == TraceDecision::Accepted;
      if (valid) Increment(summary.validation_valid);
      break;
    }
    case TraceEvent::CertificateIssued:
      AddOne(summary.certificates_by_kind, ReasonKey(envelope));
      if (net) AddOne(net->certificates, ReasonKey(envelope));
      // Goes through the fields instead of using TextOf, because a certificate may name several
      // objects and TextOf would see only the first. They share the blocker tally with rejected
      // transitions.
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

// Books the end of one search. Add calls it for goal_reached and budget_reached only, so an event
// that is not a goal is a failed search.
void SummaryBuilder::State::FinishedSearch(const RoutingTraceEnvelope& envelope, NetTraceSummary* net,
                                           const std::optional<std::int32_t>& net_id) {
  // A search that reports no budget use still counts as a search, with 0 expansions.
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
    // The net pointer is set only when net_id has a value, so reading *net_id is valid here.
    // Finish uses these counts to find branches that were searched more than once.
    if (envelope.branch_id) Increment(branch_searches[{envelope.candidate_id, *net_id, *envelope.branch_id}]);
  }
  // The grid step comes from the innermost open run alone. A search outside a run, or in one
  // without a grid step, has no rung to count under.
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
  // The seed has its own place in the summary, so it gets no settings entry. Listing only the seed
  // therefore doesn't make rule_listing true.
  if (id == "policy.seed") {
    const std::optional<std::int64_t> value = IntegerOf(envelope, "set.value");
    if (value && *value >= 0) seed = static_cast<std::uint64_t>(*value);
    return;
  }
  if (id.empty()) return;
  std::string text;
  bool first = true;
  for (const routing::TraceField& field : envelope.fields) {
    // These fields identify or explain the rule rather than set it, so they stay out of the text.
    // A rule with the fields id, a, source and b becomes "a=...;b=...".
    if (field.name == "id" || field.name == "source" || field.name == "detail" || field.name == "history") continue;
    if (!first) text += ';';
    first = false;
    text += field.name + "=" + routing::TraceFieldText(field);
  }
  // The last listing of a rule wins, unlike run_fields, where the first value stays. A rule with
  // only skipped fields is kept with an empty text and still counts as listed.
  rule_texts[id] = std::move(text);
}

void SummaryBuilder::State::AddCosts(const RoutingTraceEnvelope& envelope) {
  const routing::TraceCost& cost = envelope.cost;
  // Returning before the lookup below keeps event kinds that never carry a cost out of
  // summary.costs, since the lookup would create an empty entry.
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
  // Both sizes are compared because an event may carry only one of them.
  if (cost.queue_size_after) summary.queue_peak = std::max(summary.queue_peak, *cost.queue_size_after);
}

// Settles what needs the whole trace, then moves the summary out. Call it once, after the last
// Add: the state is no longer usable for another summary.
TraceSummary SummaryBuilder::State::Finish(TraceReadResult read, std::string name) {
  summary.file = std::move(name);
  summary.seed = seed;
  summary.rule_listing = !rule_texts.empty();
  // One source or the other, never a mix: listed rules if there are any, otherwise the run_started
  // fields. The identity entries are added afterwards and replace entries with the same key.
  summary.settings = summary.rule_listing ? rule_texts : run_fields;
  if (read.header) {
    const TraceIdentity& identity = read.header->identity;
    summary.settings["identity.strategy"] = identity.strategy;
    summary.settings["identity.stages"] = JoinedStages(identity.stages);
    summary.settings["identity.rule_scripts"] = Joined(identity.rule_scripts, ",");
    summary.settings["identity.net_ids"] = NetIdsText(identity.net_ids);
    // Guards against a header whose two lists differ in length; ids beyond the shorter list get no
    // name.
    const std::size_t named = std::min(identity.net_ids.size(), identity.net_names.size());
    for (std::size_t index = 0; index < named; ++index) {
      // Uses find rather than indexing, so a net that no event mentioned is not added to the
      // summary just because the header names it.
      const auto found = summary.nets.find(identity.net_ids[index]);
      if (found != summary.nets.end()) found->second.name = identity.net_names[index];
    }
  }
  if (read.footer) {
    summary.terminal = read.footer->terminal;
    summary.elapsed_ns = read.footer->elapsed_ns;
  }
  // The first search of a branch is not extra: a branch searched 3 times adds 1 to searched_again
  // and 2 to extra_searches.
  for (const auto& [branch, count] : branch_searches) {
    if (count <= 1) continue;
    Increment(summary.searched_again);
    summary.extra_searches = AddCapped(summary.extra_searches, count - 1);
  }
  for (const auto& [key, span] : net_spans) {
    if (!span.first) continue;
    NetTraceSummary& net = summary.nets[key.second];
    net.net_id = key.second;
    // Adds up the net's time over the candidates. Seen from 10 to 40 under one candidate and from
    // 100 to 150 under another, the net gets 30 + 50 = 80, without the gap between them.
    net.elapsed_ns = AddCapped(net.elapsed_ns, span.Elapsed());
  }
  for (const auto& [candidate, span] : candidate_spans) {
    if (span.first) summary.by_candidate_ns[candidate] = span.Elapsed();
  }
  // The events are already folded into the totals, so they and their times are dropped before the
  // read result is kept. The calls to shrink_to_fit ask for the memory back, which clear alone
  // doesn't do.
  read.events.clear();
  read.events.shrink_to_fit();
  read.monotonic_ns.clear();
  read.monotonic_ns.shrink_to_fit();
  summary.read = std::move(read);
  // The summary is a member, not a local variable, so without std::move the return would copy it.
  return std::move(summary);
}

SummaryBuilder::SummaryBuilder() : state_(std::make_unique<State>()) {}
// Defined here, where State is complete, because the unique_ptr needs the full type to delete it.
SummaryBuilder::~SummaryBuilder() = default;

void SummaryBuilder::Add(const RoutingTraceEnvelope& envelope, std::optional<std::uint64_t> observed_ns) {
  state_->Add(envelope, observed_ns);
}

TraceSummary SummaryBuilder::Finish(TraceReadResult read, std::string name) {
  return state_->Finish(std::move(read), std::move(name));
}

TraceSource FileSource(std::filesystem::path path) {
  // The path is moved into the closure, so the source can be kept and run after the caller's path
  // is gone.
  return [path = std::move(path)](const TraceEventCallback& on_event, const TraceHeaderCallback& on_header) {
    return ScanTrace(path, on_event, on_header);
  };
}

TraceSource TextSource(std::string_view text) {
  // Captures only the view. The characters must stay alive and unchanged until the source has been
  // run for the last time.
  return [text](const TraceEventCallback& on_event, const TraceHeaderCallback& on_header) {
    return ScanTraceText(text, on_event, on_header);
  };
}

namespace {

// Folds each event into the builder as the source delivers it. No header callback is needed, as
// Finish takes the header from the read result.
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

// The most frequent failure code of the net, or an empty text when it has none. On a tie, the code
// that comes first in the tally wins.
std::string NetTraceSummary::DominantFailure() const {
  const auto top = Top(failures, 1);
  return top.empty() ? std::string() : top.front().first;
}

TraceSummary SummariseTrace(const std::filesystem::path& path) { return Summarise(FileSource(path), FileLabel(path)); }

TraceSummary SummariseTraceText(std::string_view text, std::string name) {
  return Summarise(TextSource(text), std::move(name));
}

}  // namespace router::trace
