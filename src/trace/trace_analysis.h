#pragma once

// What the trace verbs make of routing traces: the summary of one trace (its
// inspection lines and its JSON document), the comparison of two traces and
// the replay of the copper a run proposed.
//
// Every analysis reads its traces through the reader's scanning sources and
// folds the events as they pass: no event is kept, so a trace of any length
// is analysed in memory that grows with its distinct keys (engines, codes,
// nets, ...), not with its events. The comparison keeps one 64-bit tag per
// event and reads a trace a second time only to fetch the event where two
// runs part.
//
// Nothing here fails: an unreadable or broken trace gives a result whose read
// result carries the reader's code and findings, built from what was read.
// Every function runs on the calling thread and shares nothing.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
#include "trace/jsonl_trace_reader.h"

namespace router::trace {

// ---------------------------------------------------------------------------
// Summary

// Counts by text key, in byte-wise key order.
using TraceTally = std::map<std::string, std::uint64_t>;

// The totals of one cost component of one event kind; min and max mean
// something once count is at least 1. The sum saturates at the 64-bit limits.
struct TraceCostTotals {
  std::uint64_t count = 0;
  std::int64_t sum = 0;
  std::int64_t min = 0;
  std::int64_t max = 0;
};

// The finished searches at one grid step.
struct TraceRungSummary {
  std::uint64_t searches = 0;
  std::uint64_t goals = 0;
  TraceTally failed_by_code;
  std::uint64_t expansions = 0;
};

struct NetTraceSummary {
  std::int32_t net_id = 0;
  std::string name;  // from the trace header; empty when it names no such net
  std::uint64_t events = 0;
  std::uint64_t branches_selected = 0;
  std::uint64_t branches_accepted = 0;
  std::uint64_t branches_refused = 0;
  TraceTally failures;
  TraceTally search_failures;
  TraceTally rejections;
  std::uint64_t searches = 0;
  std::uint64_t expansions = 0;
  TraceTally certificates;
  std::uint64_t elapsed_ns = 0;

  // The most frequent failure code (on equal counts the first in byte
  // order); empty without failures.
  [[nodiscard]] std::string DominantFailure() const;
};

// One trace folded into counts, tallies and observed times. Sums saturate
// instead of wrapping.
struct TraceSummary {
  std::string file;      // the trace's name: a file's name, or the name given with a text
  TraceReadResult read;  // the outcome of the scan; its kept events are always empty
  std::string terminal;  // the footer's terminal, empty without a footer
  std::optional<std::uint64_t> seed;
  bool rule_listing = false;
  std::map<std::string, std::string> settings;  // what the run worked under; compared, not printed
  TraceTally engines_started;
  TraceTally by_engine;
  TraceTally by_stage;
  TraceTally by_type;
  TraceTally by_candidate;
  TraceTally by_decision;
  TraceTally rejections_by_code;
  std::map<std::string, TraceTally> rejections_by_stage;
  TraceTally failures_by_code;
  std::map<std::string, TraceTally> failures_by_stage;
  std::uint64_t searches = 0;
  std::uint64_t goals = 0;
  std::uint64_t failed = 0;
  TraceTally failed_by_code;
  std::uint64_t expansions = 0;
  std::map<std::int64_t, TraceRungSummary> by_grid_step_nm;
  std::uint64_t states_popped = 0;
  std::uint64_t states_dominated = 0;
  std::uint64_t queue_peak = 0;
  std::uint64_t transitions_evaluated = 0;
  TraceTally transitions_by_decision;
  std::uint64_t vias_considered = 0;
  TraceTally via_dispositions;
  std::uint64_t layer_changes = 0;
  std::uint64_t branches_selected = 0;
  std::uint64_t branches_accepted = 0;
  std::uint64_t branches_refused = 0;
  TraceTally rescued_by_code;
  std::uint64_t searched_again = 0;
  std::uint64_t extra_searches = 0;
  std::uint64_t order_candidates = 0;
  std::uint64_t feedback_iterations = 0;
  std::uint64_t cleanup_results = 0;
  std::uint64_t cleanup_accepted = 0;
  std::uint64_t shortcuts_evaluated = 0;
  std::uint64_t shortcuts_accepted = 0;
  std::uint64_t shortcut_dispositions = 0;
  std::map<std::string, std::string> order_selected;
  std::uint64_t validation_runs = 0;
  std::uint64_t validation_valid = 0;
  TraceTally findings_by_code;
  TraceTally certificates_by_kind;
  TraceTally blocker_objects;
  TraceTally blocker_nets;
  std::map<std::string, std::map<std::string, TraceCostTotals>> costs;  // event name, then component
  std::map<std::int32_t, NetTraceSummary> nets;
  bool event_offsets = false;
  std::optional<std::uint64_t> elapsed_ns;
  TraceTally by_engine_ns;
  TraceTally by_candidate_ns;
  std::map<std::int64_t, std::uint64_t> by_grid_step_ns;
};

// Summarises the trace file; the summary is named by the path's file name.
[[nodiscard]] TraceSummary SummariseTrace(const std::filesystem::path& path);
// Summarises a trace held as text, under the given name.
[[nodiscard]] TraceSummary SummariseTraceText(std::string_view text, std::string name);

// The inspection lines ("trace: ", "trace_outcome: ", ...), each ending in a
// line feed.
void WriteInspection(const TraceSummary& summary, std::ostream& out);
// The summary document ("quorvel-trace-summary", version 1): indented by two
// blanks per level, one member to a line, ending in a line feed.
[[nodiscard]] std::string SummaryJson(const TraceSummary& summary);

// ---------------------------------------------------------------------------
// Comparison

// One thing the two runs were given: "input", "configuration", "engine",
// "seed" or "level", judged "same", "differs" or "unrecorded".
struct TraceDimension {
  std::string name;
  std::string verdict;
  std::string a;  // what trace a recorded, empty when nothing
  std::string b;
};

// A count that differs; both clamped to the signed 64-bit range.
struct TraceDelta {
  std::string name;
  std::int64_t a = 0;
  std::int64_t b = 0;
};

// The first position where the two runs' decisions part.
struct TraceDivergence {
  std::uint64_t event_index = 0;  // in the tag lists filtered to the compared level
  std::optional<std::uint64_t> a_sequence;
  std::optional<std::uint64_t> b_sequence;
  std::string a;  // the event described, or "(the trace ends here)"
  std::string b;
  std::string detail;  // what differs, or "a ends first" / "b ends first"
};

struct TraceComparison {
  TraceSummary a;
  TraceSummary b;
  std::vector<TraceDimension> dimensions;  // input, configuration, engine, seed, level
  bool compatible = false;
  routing::TraceLevel level_compared = routing::TraceLevel::Off;
  bool identical = false;
  std::optional<TraceDivergence> divergence;  // set exactly when not identical
  std::vector<TraceDelta> deltas;             // largest difference first
  std::vector<std::int32_t> nets_failing_only_in_a;
  std::vector<std::int32_t> nets_failing_only_in_b;
};

// Compares two trace files, each named by its file name.
[[nodiscard]] TraceComparison CompareTraces(const std::filesystem::path& a, const std::filesystem::path& b);
// Compares two traces held as text, named "a" and "b".
[[nodiscard]] TraceComparison CompareTraceTexts(std::string_view a, std::string_view b);
// The "compare_" lines; `detailed` adds the verdict, the deltas and the nets
// after the compatibility line.
void WriteComparison(const TraceComparison& comparison, std::ostream& out, bool detailed);

// ---------------------------------------------------------------------------
// Replay

// The replayed copper of one scope: the run's own (no candidate id) or one
// candidate's.
struct CopperState {
  routing::RoutePreview copper;  // pieces in the order they were added
  std::optional<std::uint64_t> scope;
  std::optional<std::uint64_t> checkpoint;  // sequence of the last checkpoint whose copper was adopted
  std::uint64_t deltas = 0;                 // applied since that checkpoint, or since the start
  bool complete = true;                     // false once the trace dropped detail
};

// Rebuilds copper from preview checkpoints and deltas, one scope per
// candidate id, and checks each checkpoint against the deltas before it.
class TraceReplayer {
 public:
  struct ScopeState : CopperState {
    bool filled = false;  // copper arrived from a checkpoint with content or a delta
  };
  using ScopeKey = std::optional<std::uint64_t>;  // the candidate id; none for the run

  explicit TraceReplayer(routing::TraceLevel level);

  // Applies a checkpoint, a delta or a truncation notice; other events change
  // nothing. True when the event changed replayed copper.
  bool Apply(const routing::RoutingTraceEnvelope& envelope);
  bool ApplyCheckpoint(const routing::RoutingTraceEnvelope& envelope);
  bool ApplyDelta(const routing::RoutingTraceEnvelope& envelope);

  void MakeCurrent(ScopeKey scope);
  [[nodiscard]] const ScopeState* Scope(ScopeKey scope) const;
  ScopeState& ScopeFor(ScopeKey scope);
  [[nodiscard]] const CopperState& Current() const;

  [[nodiscard]] const std::vector<std::string>& Mismatches() const { return mismatches_; }
  [[nodiscard]] const std::vector<std::string>& Notes() const { return notes_; }
  [[nodiscard]] std::uint64_t CheckpointsApplied() const { return checkpoints_applied_; }
  [[nodiscard]] std::uint64_t DeltasApplied() const { return deltas_applied_; }

 private:
  bool decisions_ = false;  // the level records deltas at all
  bool truncated_ = false;
  std::map<ScopeKey, ScopeState> scopes_;
  std::optional<ScopeKey> current_;
  CopperState empty_;
  std::vector<std::string> mismatches_;
  std::vector<std::string> notes_;
  std::uint64_t checkpoints_applied_ = 0;
  std::uint64_t deltas_applied_ = 0;
};

struct ReplayResult {
  TraceReadResult read;  // of the whole trace
  CopperState state;     // of the scope current at the end
  std::optional<std::uint64_t> at;  // sequence of the last event replayed
  std::string at_event;             // that event described
  std::uint64_t events = 0;         // events replayed, of any kind
  std::uint64_t checkpoints = 0;
  std::uint64_t deltas = 0;
  std::vector<std::string> mismatches;
  std::vector<std::string> notes;
};

// Replays the trace up to and including the event numbered `at` (to the end
// without it).
[[nodiscard]] ReplayResult ReplayTrace(const std::filesystem::path& path, std::optional<std::uint64_t> at);
[[nodiscard]] ReplayResult ReplayTraceText(std::string_view text, std::optional<std::uint64_t> at);
// The "replay_" lines; `trace` names the trace as the user gave it.
void WriteReplay(const ReplayResult& result, std::string_view trace, std::ostream& out);

// Whether two previews hold the same pieces, in any order. A segment and the
// same segment drawn from its other end are different pieces.
[[nodiscard]] bool SameCopper(const routing::RoutePreview& a, const routing::RoutePreview& b);

// ---------------------------------------------------------------------------
// The building blocks of the analyses, open to their tests; callers outside
// this module use the functions above.
namespace analysis_detail {

// Folds events one at a time into a summary; finished once.
class SummaryBuilder {
 public:
  SummaryBuilder();
  ~SummaryBuilder();
  SummaryBuilder(const SummaryBuilder&) = delete;
  SummaryBuilder& operator=(const SummaryBuilder&) = delete;

  void Add(const routing::RoutingTraceEnvelope& envelope, std::optional<std::uint64_t> observed_ns);
  [[nodiscard]] TraceSummary Finish(TraceReadResult read, std::string name);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The largest entries, largest count first, equal counts in key order.
[[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> Top(const TraceTally& tally, std::uint64_t limit);
// Nets with refused branches, failures or certificates, worst first.
[[nodiscard]] std::vector<const NetTraceSummary*> FailingNets(const TraceSummary& summary, std::uint64_t limit);
// Nets that failed with the code (failures and certificates), most often first.
[[nodiscard]] std::vector<std::int32_t> NetsFailingWith(const TraceSummary& summary, std::string_view code,
                                                        std::uint64_t limit);
// The counts of two summaries that differ, largest difference first (equal
// differences in the fixed order of the counts).
[[nodiscard]] std::vector<TraceDelta> Deltas(const TraceSummary& a, const TraceSummary& b);
// The header's level name, "unknown" without a header.
[[nodiscard]] std::string LevelText(const std::optional<TraceHeaderRecord>& header);
// Nanoseconds as seconds with one truncated decimal: 1999999999 is "1.9".
[[nodiscard]] std::string Seconds(std::uint64_t nanoseconds);
// One line for an event: "stage/type", then its net, branch, candidate,
// decision and reason where present.
[[nodiscard]] std::string Describe(const routing::RoutingTraceEnvelope& envelope);

}  // namespace analysis_detail

}  // namespace router::trace
