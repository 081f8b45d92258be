// The trace summary's two presentations: the summary JSON document and the
// inspection lines.

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "trace/trace_analysis.h"
#include "trace/trace_analysis_internal.h"

namespace router::trace {

using namespace analysis_detail;

// ---------------------------------------------------------------------------
// The summary document

namespace {

// Pretty-printed JSON, one member or element to a line, indented by two
// blanks per open container; with the summary's own groups of members.
class JsonText {
 public:
  // The writer puts its text into the caller's string, which SummaryJson reads back afterwards, so
  // that string has to outlive this object.
  explicit JsonText(std::string& out) : json_(out, json::StreamWriter::Layout::Indented) {}

  // The form without a key is for the document's root and for objects inside an array; the keyed
  // form is for members of an object. Callers balance the calls by hand: Open with Close,
  // OpenArray with CloseArray.
  void Open() { json_.Element().BeginObject(); }
  void Open(std::string_view key) { json_.Key(key).BeginObject(); }
  void OpenArray(std::string_view key) { json_.Key(key).BeginArray(); }
  void Close() { json_.EndObject(); }
  void CloseArray() { json_.EndArray(); }
  void Integer(std::string_view key, std::int64_t value) { json_.Key(key).Integer(value); }
  void Count(std::string_view key, std::uint64_t value) { json_.Key(key).Unsigned(value); }
  void Text(std::string_view key, std::string_view value) { json_.Key(key).Text(value); }
  void Flag(std::string_view key, bool value) { json_.Key(key).Flag(value); }
  void Null(std::string_view key) { json_.Key(key).Null(); }
  // An absent value is still written, as null, so a reader can tell "not known" from a count of 0
  // and finds the member either way.
  void OptionalCount(std::string_view key, const std::optional<std::uint64_t>& value) {
    if (value) {
      Count(key, *value);
    } else {
      Null(key);
    }
  }
  void TextElement(std::string_view value) { json_.Element().Text(value); }
  void CountElement(std::uint64_t value) { json_.Element().Unsigned(value); }
  // The names in the tally become member names, in the tally's own order. An empty tally gives an
  // empty object, not a missing member.
  void Counts(std::string_view key, const TraceTally& tally) {
    Open(key);
    for (const auto& [name, count] : tally) Count(name, count);
    Close();
  }
  // Members come in the order Top returns them, and names past the limit are dropped without a
  // mark. A reader that needs the ranking has to keep the order of the text, since JSON objects
  // carry none by themselves.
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
  json::StreamWriter json_;
};

// Stage "a" with method "b" and detail "c" becomes "a=b (c)"; with an empty detail it is just
// "a=b". The order of the stages is kept.
std::vector<std::string> StageTexts(const std::vector<TraceStageMethod>& stages) {
  std::vector<std::string> texts;
  for (const TraceStageMethod& stage : stages) {
    std::string text = stage.stage + "=" + stage.method;
    if (!stage.detail.empty()) text += " (" + stage.detail + ")";
    texts.push_back(std::move(text));
  }
  return texts;
}

// A trace may lack its header or its footer. Each member that depends on one has a fallback, so
// this object has the same members for a damaged trace as for a complete one.
void TraceMembers(JsonText& json, const TraceSummary& summary) {
  const TraceReadResult& read = summary.read;
  json.Open("trace");
  json.Text("file", summary.file);
  json.Text("outcome", read.code);
  json.Count("findings", read.findings.size());
  // Keeps the end of the copied range inside the vector: 12 findings list 10, 3 findings list 3,
  // none gives an empty array. The "findings" member above still holds the full number. The
  // explicit type lets min compare a size with a plain 10.
  const std::size_t listed = std::min<std::size_t>(read.findings.size(), 10);
  json.Texts("first_findings", std::vector<std::string>(read.findings.begin(), read.findings.begin() + listed));
  // Without a header this is 0, the same as a header whose minor is 0.
  json.Integer("schema_minor", read.header ? read.header->minor : 0);
  json.Text("level", LevelText(read.header));
  json.Count("events", read.event_count);
  // The footer is tested first because it is optional. Without one this says false and "dropped"
  // says 0; the "no footer" text in "health" is what tells that case from a complete trace.
  json.Flag("truncated", read.footer && read.footer->truncated);
  json.Count("dropped", read.footer ? read.footer->dropped : 0);
  // Both arms have to be of one type, hence the empty tally, which comes out as an empty object.
  json.Counts("dropped_by_type", read.footer ? read.footer->dropped_by_type : TraceTally{});
  json.Text("health", read.footer ? read.footer->trace_health : std::string("no footer"));
  // Comes from the read result and not from the footer, so it is written whether or not there is
  // one.
  json.Text("semantic_sha256", read.recomputed_sha256);
  json.Close();
}

// Unlike the "trace" object, this one loses members when there is no header: the identity has no
// fallback values. The seed, the terminal and the rule listing flag are held by the summary itself
// and are written regardless.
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
    // Just the number of nets is given here, not their ids.
    json.Count("nets_in_scope", identity.net_ids.size());
    json.Texts("rule_scripts", identity.rule_scripts);
  }
  json.OptionalCount("seed", summary.seed);
  json.Text("terminal", summary.terminal);
  json.Flag("rule_listing", summary.rule_listing);
  json.Close();
}

// Writes the totals over all searches first and then the same kind of numbers per grid step, as an
// object nested inside "search".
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
    // JSON member names are text, so the step goes out in decimal digits; a reader has to turn it
    // back into a number to compare steps.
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

// Writes two levels: the stage, then the codes counted in it. The caller picks the key because
// rejections and failures share this form.
void ByStage(JsonText& json, std::string_view key, const std::map<std::string, TraceTally>& by_stage) {
  json.Open(key);
  for (const auto& [stage, codes] : by_stage) json.Counts(stage, codes);
  json.Close();
}

// Each group is opened and closed here in full, so the groups become direct members of the object
// the caller has open. Moving one changes just the order of the text, but a Close left out would
// nest the groups after it.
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
  // A plain number, unlike the "dispositions" of the vias above, which is an object of counts by
  // name.
  json.Count("shortcut_dispositions", summary.shortcut_dispositions);
  json.Open("order_selected");
  // The values here are words and not counts, which is why this map is written by hand and not
  // through Counts.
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
  // Capped at 25 names; objects and nets blocking less often do not appear, so these counts need
  // not add up to a total.
  json.TopCounts("objects", summary.blocker_objects, 25);
  json.TopCounts("nets", summary.blocker_nets, 25);
  json.Close();

  // Three levels: the event, its cost component, then the totals of that component.
  json.Open("costs");
  for (const auto& [event, components] : summary.costs) {
    json.Open(event);
    for (const auto& [component, totals] : components) {
      json.Open(component);
      json.Count("count", totals.count);
      // The sum and the extremes are written as signed numbers, so a negative cost keeps its sign;
      // the count beside them is unsigned.
      json.Integer("sum", totals.sum);
      json.Integer("min", totals.min);
      json.Integer("max", totals.max);
      json.Close();
    }
    json.Close();
  }
  json.Close();
}

// The member is named "nets" in all cases, so an object can take one such call. Ids {7, -1} are
// written as 7 and 0; a bare cast would turn -1 into 18446744073709551615.
void NetIds(JsonText& json, const std::vector<std::int32_t>& ids) {
  json.OpenArray("nets");
  // The document counts nets as unsigned numbers; a negative id shows as 0.
  for (const std::int32_t id : ids) json.CountElement(id < 0 ? 0 : static_cast<std::uint64_t>(id));
  json.CloseArray();
}

// The stage in which the code counts most; on equal counts the first stage.
std::string StageOfMost(const std::map<std::string, TraceTally>& by_stage, const std::string& code) {
  std::string stage;
  // Starting from 0 with a strict comparison settles ties and absences: for counts a 3, b 5, c 5
  // the answer is b, and a code found in no stage leaves the stage text empty.
  std::uint64_t most = 0;
  for (const auto& [name, codes] : by_stage) {
    // Not every stage has counted the code, so it is looked up with find; the tallies are const
    // and could not take an inserted entry.
    const auto found = codes.find(code);
    if (found != codes.end() && found->second > most) {
      stage = name;
      most = found->second;
    }
  }
  return stage;
}

// Reduces each stage to its most frequent code and that code's count, where ByStage would write
// the whole tally.
void TopByStage(JsonText& json, std::string_view key, const std::map<std::string, TraceTally>& by_stage) {
  json.Open(key);
  for (const auto& [stage, codes] : by_stage) {
    // Calling front() on the empty result for an empty tally would be undefined. The stage is left
    // out entirely, not written with an empty code.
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
  // The caller names the first member of each entry, so failures can say "code" and certificates
  // "kind" while the rest of the entry stays the same.
  json.OpenArray(key);
  for (const auto& [code, count] : Top(tally, 10)) {
    json.Open();
    json.Text(code_key, code);
    json.Count("count", count);
    // The tally holds totals without nets, so the nets are looked up in the whole summary, at most
    // ten for a code.
    NetIds(json, NetsFailingWith(summary, code, 10));
    json.Close();
  }
  json.CloseArray();
}

// Gathers the short ranked lists a reader would look at first. Failures and certificates share
// DominantCodes; rejections are written out here because their entries name a stage in place of
// nets.
void DominantMembers(JsonText& json, const TraceSummary& summary) {
  json.Open("dominant");
  DominantCodes(json, "failures", "code", summary.failures_by_code, summary);
  DominantCodes(json, "certificates", "kind", summary.certificates_by_kind, summary);
  json.OpenArray("rejections");
  for (const auto& [code, count] : Top(summary.rejections_by_code, 10)) {
    json.Open();
    json.Text("code", code);
    json.Count("count", count);
    // The count above is the total over all stages; the stage named here is merely the one with
    // the largest share of it.
    json.Text("stage", StageOfMost(summary.rejections_by_stage, code));
    json.Close();
  }
  json.CloseArray();
  json.OpenArray("failing_nets");
  // At most 20 nets. Compared with the entries NetMembers writes, these add the dominant failure
  // and leave out the rejections and the number of searches.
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

// Has no limit, unlike the ranked lists: each net of the summary gets an entry, so the size of the
// document grows with the board's nets.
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

// Durations are written in this object and nowhere else in the document, so leaving out this one
// member removes them from a comparison of two runs.
void ObservedMembers(JsonText& json, const TraceSummary& summary) {
  const std::optional<TraceFooterRecord>& footer = summary.read.footer;
  json.Open("observed");
  json.Flag("observational", true);
  json.OptionalCount("elapsed_ns", summary.elapsed_ns);
  // Two things can be missing, the footer and the size inside it; either way the result is 0,
  // while a missing elapsed time above is written as null.
  json.Count("bytes", footer && footer->bytes ? *footer->bytes : 0);
  json.Flag("event_offsets", summary.event_offsets);
  json.Counts("by_engine_ns", summary.by_engine_ns);
  json.Counts("by_candidate_ns", summary.by_candidate_ns);
  json.Open("by_grid_step_ns");
  for (const auto& [step, elapsed] : summary.by_grid_step_ns) json.Count(std::to_string(step), elapsed);
  json.Close();
  // Nanoseconds are put in a tally as if they were counts, so that the ranking of TopCounts can
  // pick the 20 slowest nets.
  TraceTally slowest;
  for (const auto& [id, net] : summary.nets) {
    // Nets without a measured time are skipped; otherwise they could fill up the list with zeros
    // when fewer than 20 nets have one. The key is the id in decimal, not the net's name.
    if (net.elapsed_ns != 0) slowest[std::to_string(id)] = net.elapsed_ns;
  }
  json.TopCounts("slowest_nets_ns", slowest, 20);
  json.Close();
}

}  // namespace

// The order of the calls below is the order of the members in the document. The helpers write
// named members, so they have to run between the root's Open and Close.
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
  // Appended straight to the string the writer fills, which is possible here because the root
  // object is closed and nothing more is written through it.
  document += '\n';
  return document;
}

// ---------------------------------------------------------------------------
// The inspection lines

void WriteInspection(const TraceSummary& summary, std::ostream& out) {
  // The lines below start with a fixed "trace_..." label. Some are printed for any trace, others
  // just when there is something to list, so a reader should look for the label and not count
  // lines.
  const TraceReadResult& read = summary.read;
  const std::optional<TraceHeaderRecord>& header = read.header;
  const std::optional<TraceFooterRecord>& footer = read.footer;

  out << "trace: " << summary.file << '\n';
  out << "trace_outcome: " << read.code << '\n';
  out << "trace_findings: " << read.findings.size() << '\n';
  // Shows at most three findings, while the line before gives their full number; the JSON document
  // lists up to ten.
  for (std::size_t index = 0; index < read.findings.size() && index < 3; ++index) {
    out << "trace_finding: " << read.findings[index] << '\n';
  }
  // The "1." is fixed text; just the minor number comes from the header, and it is 0 without one.
  out << "trace_level: " << LevelText(header) << " (schema 1." << (header ? header->minor : 0) << ")\n";
  out << "trace_events: " << read.event_count;
  // A size that is not known is left out of the line, where the JSON document writes 0.
  if (footer && footer->bytes) out << " in " << *footer->bytes << " bytes";
  if (footer && footer->truncated) out << ", truncated with " << footer->dropped << " dropped";
  out << '\n';
  if (header) {
    const TraceIdentity& identity = header->identity;
    // Prints the first 16 characters of the hash, enough to recognise a source by eye. A shorter
    // or empty hash is printed as it is, since substr stops at the end of the text.
    out << "trace_source: " << identity.source_kind << ' ' << identity.source_name << " sha256 "
        << identity.source_sha256.substr(0, 16) << '\n';
    out << "trace_run: " << identity.engine << ", " << identity.strategy << ", seed "
        << (summary.seed ? std::to_string(*summary.seed) : std::string("not listed")) << ", "
        << identity.net_ids.size() << " net(s)\n";
  }
  out << "trace_terminal: " << (summary.terminal.empty() ? std::string("none") : summary.terminal) << '\n';

  // The label is printed even when no stage was counted, which leaves a line with nothing after
  // the colon.
  out << "trace_stages:";
  for (const auto& [stage, count] : Top(summary.by_stage, 6)) out << ' ' << stage << ' ' << count;
  out << '\n';

  // The rescued branches are kept by code, so their number is the sum of that tally.
  out << "trace_branches: " << summary.branches_selected << " selected, " << summary.branches_accepted
      << " accepted, " << summary.branches_refused << " refused, " << Total(summary.rescued_by_code)
      << " rescued\n";
  out << "trace_search: " << summary.searches << " search(es), " << summary.failed << " without a path, "
      << summary.expansions << " expansion(s)\n";
  // With a single grid step there is nothing to compare, so the breakdown is printed from two
  // steps on.
  if (summary.by_grid_step_nm.size() > 1) {
    out << "trace_search_by_grid_step:";
    // Walks the map backwards, so the steps come in the opposite order to the "by_grid_step_nm"
    // object of the JSON document.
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
  // The list is made inside the condition, so an empty one prints no label at all.
  if (const std::vector<const NetTraceSummary*> failing = FailingNets(summary, 5); !failing.empty()) {
    out << "trace_failing_nets:";
    for (const NetTraceSummary* net : failing) {
      out << ' ' << net->net_id;
      if (!net->name.empty()) out << ' ' << net->name;
      out << " refused " << net->branches_refused;
      // The net's dominant failure is preferred; without one, its most frequent certificate
      // explains it, and with neither the parentheses are left out. The test for empty
      // certificates also guards the front() call.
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
  // The line stays open after the number of findings, so that the three most frequent codes can
  // follow on it, each behind "; ". The parts need not add up to the total printed before them.
  out << "trace_validation: " << summary.validation_runs << " run(s), " << summary.validation_valid << " valid, "
      << Total(summary.findings_by_code) << " finding(s)";
  for (const auto& [code, count] : Top(summary.findings_by_code, 3)) out << "; " << code << ' ' << count;
  out << '\n';
  if (!summary.certificates_by_kind.empty()) {
    out << "trace_certificates: " << Total(summary.certificates_by_kind);
    for (const auto& [kind, count] : Top(summary.certificates_by_kind, 4)) out << "; " << kind << ' ' << count;
    out << '\n';
  }
  // No line is printed when the time is not known, so a printed 0 would be a measured one.
  if (summary.elapsed_ns) out << "trace_observed: " << Seconds(*summary.elapsed_ns) << " s (observational)\n";
}

}  // namespace router::trace
