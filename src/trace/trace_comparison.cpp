// The comparison of two traces: what the runs were given, where their
// decisions part, and how their counts differ.

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

#include "core/fnv1a.h"
#include "trace/jsonl_trace_writer.h"
#include "trace/trace_analysis.h"
#include "trace/trace_analysis_internal.h"

namespace router::trace {

using routing::RoutingTraceEnvelope;
using routing::TraceLevel;
using namespace analysis_detail;

namespace {

// Each trace is scanned once, feeding every event both to a summary and to a list of 64-bit tags.
// The summaries answer what the runs were given and how their counts differ; the tag lists, walked
// in step, give the first position where the events part. That position counts only events
// admitted at the compared level, so the walk and the later fetch must filter alike, and a source
// must yield the same events on both reads. The finished comparison is then only read when its
// lines are written.
constexpr int kLevelShift = 61;
// The mask is 2^61 - 1, so the hash cannot spill into the level. The three bits above it hold
// level values 0 to 7; a larger value would lose its high bits in the shift and come back as
// another level.
constexpr std::uint64_t kHashBits = (std::uint64_t{1} << kLevelShift) - 1;

// One trace read for comparison: its summary and one tag per event.
struct ScannedTrace {
  TraceSummary summary;
  // In trace order and for events of every level. The level to compare at depends on both headers,
  // so the filtering waits until both scans are done.
  std::vector<std::uint64_t> tags;
};

// The event's level in the top three bits, and the low bits of the hash of
// its semantic projection taken without sequence and revision: renumbering
// alone leaves a tag as it was.
std::uint64_t Tagged(const RoutingTraceEnvelope& envelope) {
  // The numbers are cleared on a copy because the envelope is const and the caller still works
  // with it.
  RoutingTraceEnvelope unnumbered = envelope;
  unnumbered.sequence = 0;
  unnumbered.revision = 0;
  const std::uint64_t hash = Fnv1a64(SemanticEventProjection(unnumbered));
  // Equal tags stand for equal events from here on: the level and 61 hash bits must match. A level
  // of value 2 gives 0x4000000000000000 plus the hash bits.
  return (static_cast<std::uint64_t>(envelope.level) << kLevelShift) | (hash & kHashBits);
}

// Undoes the packing in Tagged: the unsigned shift drops the hash bits and fills with zeros, so
// just the level's value is left.
TraceLevel LevelOfTag(std::uint64_t tag) { return static_cast<TraceLevel>(tag >> kLevelShift); }

// Summary and tags come from the same pass, so the trace is not read twice to get both. The
// builder can finish only after the source returns, because the read result it takes over exists
// only then.
ScannedTrace ScanForComparison(const TraceSource& source, std::string label) {
  SummaryBuilder builder;
  ScannedTrace scanned;
  TraceReadResult read = source(
      [&](const RoutingTraceEnvelope& envelope, std::optional<std::uint64_t> observed_ns) {
        builder.Add(envelope, observed_ns);
        scanned.tags.push_back(Tagged(envelope));
      },
      TraceHeaderCallback{});
  scanned.summary = builder.Finish(std::move(read), std::move(label));
  return scanned;
}

// The event at the position among the events the level admits.
std::optional<RoutingTraceEnvelope> EventAt(const TraceSource& source, TraceLevel level, std::uint64_t position) {
  std::optional<RoutingTraceEnvelope> found;
  std::uint64_t counter = 0;
  (void)source(
      [&](const RoutingTraceEnvelope& envelope, std::optional<std::uint64_t>) {
        // The callback returns nothing and so cannot stop the scan; later events are passed over
        // here. Without the test on found, the counter would stay at the position and each later
        // admitted event would replace the result.
        if (found || !routing::TraceLevelAdmits(level, envelope.level)) return;
        if (counter == position) {
          found = envelope;
        } else {
          ++counter;
        }
      },
      TraceHeaderCallback{});
  return found;
}

TraceDimension Dimension(std::string name, std::string a, std::string b) {
  TraceDimension dimension;
  dimension.name = std::move(name);
  // Tested before equality, so two traces that both lack the value are "unrecorded" and not
  // "same".
  if (a.empty() || b.empty()) {
    dimension.verdict = "unrecorded";
  } else {
    dimension.verdict = a == b ? "same" : "differs";
  }
  dimension.a = std::move(a);
  dimension.b = std::move(b);
  return dimension;
}

// The pointer leads into the summary and is valid only while that summary lives and keeps its
// header; it is null without a header.
const TraceIdentity* IdentityOf(const TraceSummary& summary) {
  return summary.read.header ? &summary.read.header->identity : nullptr;
}

std::string SourceDigest(const TraceSummary& summary) {
  const TraceIdentity* identity = IdentityOf(summary);
  return identity ? identity->source_sha256 : std::string();
}

std::string SourceText(const TraceSummary& summary) {
  const TraceIdentity* identity = IdentityOf(summary);
  // The text is empty exactly when the digest is, so an empty text still means "not recorded" to
  // UnrecordedBy.
  if (identity == nullptr || identity->source_sha256.empty()) return {};
  return identity->source_kind + " " + identity->source_name + " " + identity->source_sha256.substr(0, 16);
}

// "key=value" items separated by semicolons; a later key replaces.
std::map<std::string, std::string> SettingItems(std::string_view text) {
  std::map<std::string, std::string> items;
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    const std::string_view item = text.substr(0, end);
    if (!item.empty()) {
      const std::size_t equals = item.find('=');
      if (equals == std::string_view::npos) {
        items[std::string(item)] = std::string();
      } else {
        items[std::string(item.substr(0, equals))] = std::string(item.substr(equals + 1));
      }
    }
    // The last item has no semicolon after it. Going on would add 1 to npos, which wraps to 0,
    // removes nothing and repeats the loop forever.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return items;
}

// The items of two setting values that differ, one text per side.
std::pair<std::string, std::string> SettingsDifference(std::string_view a, std::string_view b) {
  const std::map<std::string, std::string> items_a = SettingItems(a);
  const std::map<std::string, std::string> items_b = SettingItems(b);
  std::map<std::string, std::pair<std::string, std::string>> both;
  for (const auto& [key, value] : items_a) both[key] = {value, "-"};
  for (const auto& [key, value] : items_b) {
    // An existing entry is left untouched by try_emplace, so a's value stays and only b's half is
    // filled in. A key new here gets the hyphen for a.
    const auto [entry, added] = both.try_emplace(key, std::pair<std::string, std::string>{"-", value});
    if (!added) entry->second.second = value;
  }
  std::pair<std::string, std::string> texts;
  for (const auto& [key, values] : both) {
    if (values.first == values.second) continue;
    if (!texts.first.empty()) texts.first += ", ";
    texts.first += key + " " + values.first;
    if (!texts.second.empty()) texts.second += ", ";
    texts.second += key + " " + values.second;
  }
  return texts;
}

TraceDimension ConfigurationDimension(const TraceSummary& a, const TraceSummary& b) {
  TraceDimension dimension;
  dimension.name = "configuration";
  // An empty settings map means nothing was recorded. Both texts stay empty on this path, so
  // UnrecordedBy has to look at the settings instead.
  if (a.settings.empty() || b.settings.empty()) {
    dimension.verdict = "unrecorded";
    return dimension;
  }
  std::map<std::string, std::pair<std::string, std::string>> both;
  for (const auto& [key, value] : a.settings) both[key] = {value, "(absent)"};
  for (const auto& [key, value] : b.settings) {
    const auto [entry, added] = both.try_emplace(key, std::pair<std::string, std::string>{"(absent)", value});
    if (!added) entry->second.second = value;
  }
  std::uint64_t differing = 0;
  for (const auto& [key, values] : both) {
    if (values.first == values.second) continue;
    // Only the first differing setting in byte order of the keys is spelled out, item by item; the
    // others are just counted.
    if (++differing == 1) {
      const auto [text_a, text_b] = SettingsDifference(values.first, values.second);
      dimension.a = key + " " + text_a;
      dimension.b = key + " " + text_b;
    }
  }
  if (differing == 0) {
    dimension.verdict = "same";
    // With no difference the merged map has as many keys as either side. Both texts are made
    // equal, since only a's is printed for "same".
    dimension.a = std::to_string(both.size()) + " setting(s)";
    if (!a.rule_listing) dimension.a += " (no rule listing: the run's own fields)";
    dimension.b = dimension.a;
    return dimension;
  }
  dimension.verdict = "differs";
  // The count goes to b's text alone because that is printed last: three differing settings end
  // the line with "(and 2 more)".
  if (differing > 1) dimension.b += " (and " + std::to_string(differing - 1) + " more)";
  return dimension;
}

TraceLevel LevelOf(const TraceSummary& summary) {
  // A trace without a header counts as Off here, while the level dimension reports it as
  // unrecorded.
  return summary.read.header ? summary.read.header->level : TraceLevel::Off;
}

std::vector<TraceDimension> Dimensions(const TraceSummary& a, const TraceSummary& b) {
  std::vector<TraceDimension> dimensions;
  // The verdict is taken on the full digests, and only then are the texts replaced by readable
  // ones with 16 digits. The same source under another name or kind is therefore still "same".
  TraceDimension input = Dimension("input", SourceDigest(a), SourceDigest(b));
  input.a = SourceText(a);
  input.b = SourceText(b);
  dimensions.push_back(std::move(input));
  dimensions.push_back(ConfigurationDimension(a, b));
  const auto engine = [](const TraceSummary& summary) {
    const TraceIdentity* identity = IdentityOf(summary);
    return identity ? identity->engine : std::string();
  };
  dimensions.push_back(Dimension("engine", engine(a), engine(b)));
  const auto seed = [](const TraceSummary& summary) {
    // A seed of 0 becomes "0" and counts as recorded; only a missing seed gives the empty text.
    return summary.seed ? std::to_string(*summary.seed) : std::string();
  };
  dimensions.push_back(Dimension("seed", seed(a), seed(b)));
  const auto level = [](const TraceSummary& summary) {
    // LevelText would answer "unknown" without a header, and two such traces would then be judged
    // "same"; the empty text makes them unrecorded.
    return summary.read.header ? LevelText(summary.read.header) : std::string();
  };
  dimensions.push_back(Dimension("level", level(a), level(b)));
  return dimensions;
}

// ---------------------------------------------------------------------------
// What differs between two events

template <typename Value>
std::string OptionalText(const std::optional<Value>& value) {
  return value ? std::to_string(*value) : std::string("-");
}

// A missing value differs from a recorded zero and is shown as "- / 0". The label brings its own
// trailing blank.
template <typename Value>
void CompareOptional(std::vector<std::string>& items, std::string_view label, const std::optional<Value>& a,
                     const std::optional<Value>& b) {
  if (a == b) return;
  items.push_back(std::string(label) + OptionalText(a) + " / " + OptionalText(b));
}

std::string OrHyphen(const std::string& text) { return text.empty() ? std::string("-") : text; }

void CompareCosts(std::vector<std::string>& items, const routing::TraceCost& a, const routing::TraceCost& b) {
  CompareOptional(items, "g_cost_nm ", a.g_cost_nm, b.g_cost_nm);
  CompareOptional(items, "h_cost_nm ", a.h_cost_nm, b.h_cost_nm);
  CompareOptional(items, "f_cost_nm ", a.f_cost_nm, b.f_cost_nm);
  CompareOptional(items, "via_cost_nm ", a.via_cost_nm, b.via_cost_nm);
  CompareOptional(items, "penalty_cost_nm ", a.penalty_cost_nm, b.penalty_cost_nm);
  CompareOptional(items, "length_delta_nm ", a.length_delta_nm, b.length_delta_nm);
  CompareOptional(items, "budget_used ", a.budget_used, b.budget_used);
  CompareOptional(items, "budget_limit ", a.budget_limit, b.budget_limit);
}

void CompareFields(std::vector<std::string>& items, const RoutingTraceEnvelope& a, const RoutingTraceEnvelope& b) {
  std::map<std::string, std::pair<std::string, std::string>> fields;
  // The merge by name makes the order of the fields irrelevant. A field that one event lacks keeps
  // an empty text there, so it is not told apart from a field whose text is empty; if a name
  // repeats, its last text counts.
  for (const routing::TraceField& field : a.fields) fields[field.name].first = routing::TraceFieldText(field);
  for (const routing::TraceField& field : b.fields) fields[field.name].second = routing::TraceFieldText(field);
  for (const auto& [name, texts] : fields) {
    if (texts.first == texts.second) continue;
    items.push_back(name + " " + OrHyphen(texts.first) + " / " + OrHyphen(texts.second));
  }
}

// The order of the checks matters, because only the first items are listed: type, net, branch and
// candidate come before costs and fields, and bulky parts are only named at the end.
std::string Differences(const RoutingTraceEnvelope& a, const RoutingTraceEnvelope& b) {
  std::vector<std::string> items;
  if (a.type != b.type) {
    items.push_back("type " + std::string(routing::TraceEventName(a.type)) + " / " +
                    std::string(routing::TraceEventName(b.type)));
  }
  CompareOptional(items, "net ", a.net_id, b.net_id);
  CompareOptional(items, "branch ", a.branch_id, b.branch_id);
  CompareOptional(items, "candidate ", a.candidate_id, b.candidate_id);
  if (a.decision != b.decision) items.push_back("decision " + DecisionText(a.decision) + " / " + DecisionText(b.decision));
  if (a.reason_code != b.reason_code) {
    items.push_back("reason " + OrHyphen(a.reason_code) + " / " + OrHyphen(b.reason_code));
  }
  CompareCosts(items, a.cost, b.cost);
  CompareFields(items, a, b);
  if (a.objects != b.objects) items.push_back("objects differ");
  if (a.geometry != b.geometry) items.push_back("geometry differs");
  if (a.shapes != b.shapes) {
    // These are counts, not contents: "3 / 3" means equally many shapes of which some differ.
    items.push_back("shapes " + std::to_string(a.shapes.size()) + " / " + std::to_string(b.shapes.size()));
  }
  // The tags can differ in something not compared here, the level for one, and then no item was
  // collected.
  if (items.empty()) return "the same event";
  constexpr std::size_t kListed = 6;
  std::string text;
  for (std::size_t index = 0; index < items.size() && index < kListed; ++index) {
    if (index > 0) text += "; ";
    text += items[index];
  }
  // Eight differences give the first six and "; and 2 more".
  if (items.size() > kListed) text += "; and " + std::to_string(items.size() - kListed) + " more";
  return text;
}

// ---------------------------------------------------------------------------
// Deltas and failing nets

void AddDelta(std::vector<TraceDelta>& deltas, std::string name, std::uint64_t a, std::uint64_t b) {
  if (a == b) return;
  // The clamp comes before the cast, which would turn a count above 2^63 - 1 negative. Equality
  // was tested on the unclamped counts.
  constexpr std::uint64_t kLargest = std::numeric_limits<std::int64_t>::max();
  deltas.push_back(TraceDelta{std::move(name), static_cast<std::int64_t>(std::min(a, kLargest)),
                              static_cast<std::int64_t>(std::min(b, kLargest))});
}

void AddCountDeltas(std::vector<TraceDelta>& deltas, std::string_view prefix, const TraceTally& a,
                    const TraceTally& b) {
  // A key missing on one side counts as 0 there, since the map creates its pairs zeroed: {X: 2}
  // against {Y: 1} gives X 2 -> 0 and Y 0 -> 1.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> both;
  for (const auto& [key, count] : a) both[key].first = count;
  for (const auto& [key, count] : b) both[key].second = count;
  for (const auto& [key, counts] : both) AddDelta(deltas, std::string(prefix) + key, counts.first, counts.second);
}

// Only refused branches and failures count. A net that has nothing but failed searches, rejections
// or certificates is not failing in this sense.
bool Failing(const NetTraceSummary& net) { return net.branches_refused != 0 || !net.failures.empty(); }

// One direction only, so Compare calls it twice with the sides swapped. A net that the other trace
// never mentions counts as not failing there. The ids come out ascending, as the map is ordered.
std::vector<std::int32_t> FailingOnlyIn(const TraceSummary& one, const TraceSummary& other) {
  std::vector<std::int32_t> ids;
  for (const auto& [id, net] : one.nets) {
    if (!Failing(net)) continue;
    const auto found = other.nets.find(id);
    if (found == other.nets.end() || !Failing(found->second)) ids.push_back(id);
  }
  return ids;
}

// The positions of the tags the level admits, walked in step.
class AdmittedTags {
 public:
  // Skipping at once sets up the invariant that Advance restores: the walker stands on an admitted
  // tag or at the end, even if the first tags are not admitted or the list is empty.
  AdmittedTags(const std::vector<std::uint64_t>& tags, TraceLevel level) : tags_(tags), level_(level) { Skip(); }
  [[nodiscard]] bool Done() const { return next_ == tags_.size(); }
  // Valid only while Done is false; the index is not checked.
  [[nodiscard]] std::uint64_t Tag() const { return tags_[next_]; }
  void Advance() {
    ++next_;
    Skip();
  }

 private:
  void Skip() {
    while (next_ < tags_.size() && !routing::TraceLevelAdmits(level_, LevelOfTag(tags_[next_]))) ++next_;
  }
  // A reference, not a copy: the tag list must outlive the walker and must not change during the
  // walk.
  const std::vector<std::uint64_t>& tags_;
  TraceLevel level_;
  std::size_t next_ = 0;
};

TraceComparison Compare(const TraceSource& source_a, std::string label_a, const TraceSource& source_b,
                        std::string label_b) {
  ScannedTrace a = ScanForComparison(source_a, std::move(label_a));
  ScannedTrace b = ScanForComparison(source_b, std::move(label_b));
  TraceComparison comparison;
  // Only the summaries are moved out; the tag lists stay in a and b for the walk below. From here
  // on the summaries must be read through the comparison.
  comparison.a = std::move(a.summary);
  comparison.b = std::move(b.summary);

  comparison.dimensions = Dimensions(comparison.a, comparison.b);
  // An "unrecorded" dimension rules out compatibility just as a differing one does.
  comparison.compatible = std::all_of(comparison.dimensions.begin(), comparison.dimensions.end(),
                                      [](const TraceDimension& dimension) { return dimension.verdict == "same"; });

  const TraceLevel level_a = LevelOf(comparison.a);
  const TraceLevel level_b = LevelOf(comparison.b);
  // If a's level admits b's, b's is used, otherwise a's. Detail that only the more detailed trace
  // recorded is thus filtered out and does not count as a divergence.
  const TraceLevel level = routing::TraceLevelAdmits(level_a, level_b) ? level_b : level_a;
  comparison.level_compared = level;

  AdmittedTags tags_a(a.tags, level);
  AdmittedTags tags_b(b.tags, level);
  std::uint64_t position = 0;
  // Done is tested before Tag, which needs a current element. Admitted tags 7, 8, 9 against 7, 8,
  // 5 stop the loop at position 2, the index of the first unequal pair.
  while (!tags_a.Done() && !tags_b.Done() && tags_a.Tag() == tags_b.Tag()) {
    tags_a.Advance();
    tags_b.Advance();
    ++position;
  }
  // Both lists must be used up: if one is a prefix of the other, that is a divergence. Two traces
  // without any admitted event are identical.
  if (tags_a.Done() && tags_b.Done()) {
    comparison.identical = true;
  } else {
    // The tags cannot be turned back into events, so both traces are read again, with the level
    // and position of the walk.
    const std::optional<RoutingTraceEnvelope> event_a = EventAt(source_a, level, position);
    const std::optional<RoutingTraceEnvelope> event_b = EventAt(source_b, level, position);
    TraceDivergence divergence;
    divergence.event_index = position;
    constexpr std::string_view kEnds = "(the trace ends here)";
    divergence.a = event_a ? Describe(*event_a) : std::string(kEnds);
    divergence.b = event_b ? Describe(*event_b) : std::string(kEnds);
    // The sequence is the trace's own number. It can differ from the index, which skips events
    // that are not admitted, and between the two traces, since tags ignore numbering.
    if (event_a) divergence.a_sequence = event_a->sequence;
    if (event_b) divergence.b_sequence = event_b->sequence;
    if (event_a && event_b) {
      divergence.detail = Differences(*event_a, *event_b);
    } else {
      // Exactly one event was found on this branch: if it is a's, then b had no more admitted
      // events.
      divergence.detail = event_a ? "b ends first" : "a ends first";
    }
    comparison.divergence = std::move(divergence);
  }

  comparison.deltas = Deltas(comparison.a, comparison.b);
  comparison.nets_failing_only_in_a = FailingOnlyIn(comparison.a, comparison.b);
  comparison.nets_failing_only_in_b = FailingOnlyIn(comparison.b, comparison.a);
  return comparison;
}

void TraceLine(std::ostream& out, char letter, const TraceSummary& summary) {
  out << "compare_" << letter << ": " << summary.file << ' ' << summary.read.code << ' '
      << LevelText(summary.read.header) << ' ' << summary.read.event_count << " event(s)\n";
}

// The trace that lacks what an unrecorded dimension needs. A configuration
// keeps no texts when unrecorded, so its settings say which trace lacks them.
char UnrecordedBy(const TraceDimension& dimension, const TraceComparison& comparison) {
  if (dimension.name == "configuration") return comparison.a.settings.empty() ? 'a' : 'b';
  // When both traces lack the value, only a is named.
  return dimension.a.empty() ? 'a' : 'b';
}

void NetsLine(std::ostream& out, char letter, const std::vector<std::int32_t>& ids) {
  if (ids.empty()) return;
  constexpr std::size_t kListed = 30;
  out << "compare_nets_failing_only_in_" << letter << ':';
  for (std::size_t index = 0; index < ids.size() && index < kListed; ++index) out << ' ' << ids[index];
  // With 32 ids, 30 are printed, followed by " and 2 more".
  if (ids.size() > kListed) out << " and " << ids.size() - kListed << " more";
  out << '\n';
}

}  // namespace

std::vector<TraceDelta> analysis_detail::Deltas(const TraceSummary& a, const TraceSummary& b) {
  std::vector<TraceDelta> deltas;
  // The order of these calls is the order among equal differences, because the sort below is
  // stable; moving a line changes the output.
  AddDelta(deltas, "events", a.read.event_count, b.read.event_count);
  AddDelta(deltas, "branches_selected", a.branches_selected, b.branches_selected);
  AddDelta(deltas, "branches_accepted", a.branches_accepted, b.branches_accepted);
  AddDelta(deltas, "branches_refused", a.branches_refused, b.branches_refused);
  AddDelta(deltas, "searches", a.searches, b.searches);
  AddDelta(deltas, "searches_failed", a.failed, b.failed);
  AddDelta(deltas, "expansions", a.expansions, b.expansions);
  AddDelta(deltas, "transitions", a.transitions_evaluated, b.transitions_evaluated);
  AddDelta(deltas, "vias_considered", a.vias_considered, b.vias_considered);
  AddDelta(deltas, "layer_changes", a.layer_changes, b.layer_changes);
  AddDelta(deltas, "extra_searches", a.extra_searches, b.extra_searches);
  AddDelta(deltas, "validations_valid", a.validation_valid, b.validation_valid);
  AddCountDeltas(deltas, "failure.", a.failures_by_code, b.failures_by_code);
  AddCountDeltas(deltas, "search_failure.", a.failed_by_code, b.failed_by_code);
  AddCountDeltas(deltas, "rejection.", a.rejections_by_code, b.rejections_by_code);
  AddCountDeltas(deltas, "validation_finding.", a.findings_by_code, b.findings_by_code);
  AddCountDeltas(deltas, "certificate.", a.certificates_by_kind, b.certificates_by_kind);
  AddCountDeltas(deltas, "stage.", a.by_stage, b.by_stage);
  // Both counts lie in 0..2^63-1, so neither difference overflows.
  std::stable_sort(deltas.begin(), deltas.end(), [](const TraceDelta& left, const TraceDelta& right) {
    // Ranked by absolute difference, not by proportion: searches 10 -> 4 (6) comes before events
    // 100 -> 103 (3).
    return std::llabs(left.b - left.a) > std::llabs(right.b - right.a);
  });
  return deltas;
}

TraceComparison CompareTraces(const std::filesystem::path& a, const std::filesystem::path& b) {
  return Compare(FileSource(a), FileLabel(a), FileSource(b), FileLabel(b));
}

TraceComparison CompareTraceTexts(std::string_view a, std::string_view b) {
  return Compare(TextSource(a), "a", TextSource(b), "b");
}

void WriteComparison(const TraceComparison& comparison, std::ostream& out, bool detailed) {
  TraceLine(out, 'a', comparison.a);
  TraceLine(out, 'b', comparison.b);
  for (const TraceDimension& dimension : comparison.dimensions) {
    out << "compare_" << dimension.name << ": " << dimension.verdict;
    if (dimension.verdict == "same") {
      // Only a's text is shown. For the input, b may have recorded another name for the same
      // digest.
      out << " (" << dimension.a << ')';
    } else if (dimension.verdict == "differs") {
      out << " (" << dimension.a << " / " << dimension.b << ')';
    } else {
      out << " (not recorded by " << UnrecordedBy(dimension, comparison) << ')';
    }
    out << '\n';
  }
  out << "compare_compatible: " << (comparison.compatible ? "yes" : "no") << '\n';
  if (!detailed) return;

  out << "compare_level_compared: " << routing::TraceLevelName(comparison.level_compared) << '\n';
  if (comparison.identical) {
    out << "compare_verdict: identical at " << routing::TraceLevelName(comparison.level_compared) << '\n';
  } else if (comparison.divergence) {
    const TraceDivergence& divergence = *comparison.divergence;
    out << "compare_verdict: diverged at event " << divergence.event_index << '\n';
    out << "compare_divergence_a: ";
    // A trace that ended first has no event at this position and so no sequence to print.
    if (divergence.a_sequence) out << "sequence " << *divergence.a_sequence << ' ';
    out << divergence.a << '\n';
    out << "compare_divergence_b: ";
    if (divergence.b_sequence) out << "sequence " << *divergence.b_sequence << ' ';
    out << divergence.b << '\n';
    out << "compare_divergence_detail: " << divergence.detail << '\n';
  }
  constexpr std::size_t kDeltasListed = 20;
  for (std::size_t index = 0; index < comparison.deltas.size() && index < kDeltasListed; ++index) {
    const TraceDelta& delta = comparison.deltas[index];
    const std::int64_t difference = delta.b - delta.a;
    // The stream writes a minus sign but no plus, so the plus is added by hand: 4 -> 10 shows
    // "(+6)" and 10 -> 4 shows "(-6)".
    out << "compare_delta: " << delta.name << ' ' << delta.a << " -> " << delta.b << " ("
        << (difference > 0 ? "+" : "") << difference << ")\n";
  }
  // The deltas are sorted, so those left out are no larger than those listed; 27 deltas print 20
  // lines and a remainder of 7.
  if (comparison.deltas.size() > kDeltasListed) {
    out << "compare_deltas_more: " << comparison.deltas.size() - kDeltasListed << '\n';
  }
  NetsLine(out, 'a', comparison.nets_failing_only_in_a);
  NetsLine(out, 'b', comparison.nets_failing_only_in_b);
  // Printed only if both traces carry times. Elapsed time is not among the deltas and has no part
  // in the verdict.
  if (comparison.a.elapsed_ns && comparison.b.elapsed_ns) {
    out << "compare_observed_elapsed: " << Seconds(*comparison.a.elapsed_ns) << " s -> "
        << Seconds(*comparison.b.elapsed_ns) << " s (observational)\n";
  }
  if (!comparison.compatible) {
    out << "compare_note: incompatible (";
    bool first = true;
    for (const TraceDimension& dimension : comparison.dimensions) {
      // Names the unrecorded dimensions along with the differing ones, the same test that set the
      // compatible flag, so the list has at least one name.
      if (dimension.verdict == "same") continue;
      if (!first) out << ", ";
      first = false;
      out << dimension.name;
    }
    out << "): the deltas describe the two runs, they do not rank them\n";
  }
}

}  // namespace router::trace
