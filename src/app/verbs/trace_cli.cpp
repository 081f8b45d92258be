/*
 * Turns the words of a trace command into options and then runs the chosen verb. Parsing stops at
 * the first refusal and stores it in the options; running prints that refusal or, once the trace
 * files are known to exist, hands over to the code of the verb. Reading and analysis are left to
 * the trace library, while the functions here choose what is printed and map the soundness of the
 * traces to an exit code.
 */
#include "app/verbs/trace_cli.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/platform.h"
#include "trace/jsonl_trace_reader.h"
#include "trace/trace_analysis.h"

namespace router::app {

namespace {

namespace fs = std::filesystem;

// The keys are views of string literals, which live as long as the program; a key made from a
// temporary string would dangle.
const std::map<std::string_view, TraceVerb>& TraceVerbs() {
  static const std::map<std::string_view, TraceVerb> verbs = {
      {"--trace-validate", TraceVerb::Validate}, {"--trace-inspect", TraceVerb::Inspect},
      {"--trace-summary", TraceVerb::Summary},   {"--trace-compare", TraceVerb::Compare},
      {"--trace-replay", TraceVerb::Replay},
  };
  return verbs;
}

// Keeps everything parsed so far, the verb above all: with the verb back at None the run step
// would return before printing the refusal.
TraceCliOptions Refuse(TraceCliOptions options, std::string code, std::string message) {
  options.ok = false;
  options.error_code = std::move(code);
  options.error_message = std::move(message);
  return options;
}

// Decimal digits only, within 64 bits: no sign, no blanks.
std::optional<std::uint64_t> SequenceNumber(std::string_view text) {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The largest accepted number is 18446744073709551615; one more is out of range and gives
  // nothing. Leading zeros pass, so "007" is 7.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The same path once "." and ".." are resolved in the text; the file system
// is not asked.
bool LexicallySame(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// An existing regular file (links followed); anything else is reported as
// not found.
bool Readable(const fs::path& path, std::ostream& err) {
  // With an error code given, a path that cannot be examined does not throw but ends in the same
  // line as a missing file.
  std::error_code error;
  if (fs::is_regular_file(fs::status(path, error)) && !error) return true;
  err << "error: TRACE_NOT_FOUND: " << path.string() << '\n';
  return false;
}

// A trace that exists but does not hold together gets a code of its own, apart from INPUT_OR_PARSE
// for one that is not there.
CliExit SoundOrInvalid(bool sound) { return sound ? CliExit::SUCCESS : CliExit::INTERNAL_INVALID; }

CliExit Validate(const fs::path& trace, const std::string& label, std::ostream& out) {
  // The event callback is empty because only the result of the scan is wanted: outcome, count,
  // digest and findings.
  const trace::TraceReadResult read =
      trace::ScanTrace(trace, [](const routing::RoutingTraceEnvelope&, std::optional<std::uint64_t>) {}, {});
  out << "trace: " << label << '\n';
  out << "trace_outcome: " << read.code << '\n';
  out << "trace_events: " << read.event_count << '\n';
  out << "trace_semantic_sha256: " << read.recomputed_sha256 << '\n';
  // The recorded digest is printed only when it differs from the recomputed one, so the line
  // itself signals a mismatch. A trace with no footer, or with no digest in it, prints nothing
  // here.
  if (read.footer && !read.footer->semantic_sha256.empty() && read.footer->semantic_sha256 != read.recomputed_sha256) {
    out << "trace_recorded_sha256: " << read.footer->semantic_sha256 << '\n';
  }
  out << "trace_findings: " << read.findings.size() << '\n';
  // The count above is the full one, but the list stops at 20: 35 findings print "trace_findings:
  // 35" and the first 20 of them.
  for (std::size_t index = 0; index < read.findings.size() && index < 20; ++index) {
    out << "trace_finding: " << read.findings[index] << '\n';
  }
  return SoundOrInvalid(read.Sound());
}

CliExit WriteSummary(const TraceCliOptions& options, const std::string& label, std::ostream& out,
                     std::ostream& err) {
  const trace::TraceSummary summary = trace::SummariseTrace(options.trace);
  const std::string document = trace::SummaryJson(summary);
  // Without an output file the JSON document is all that goes to the stream, with no report lines
  // around it, so it can be piped on as it is.
  if (options.output.empty()) {
    out << document;
    return SoundOrInvalid(summary.read.Sound());
  }
  // Another name of the trace itself (a link, another spelling) is refused
  // as the same path; the lexical test already ran when parsing.
  if (platform::SamePath(options.trace, options.output)) {
    err << "error: CLI_OUTPUT_IS_INPUT: the summary may not be written over the trace\n";
    return CliExit::USAGE;
  }
  const std::string path = options.output.string();
  if (platform::EntryExists(options.output)) {
    err << "error: CLI_OUTPUT_EXISTS: " << path << '\n';
    return CliExit::OUTPUT_CONFLICT;
  }
  // The publication itself never replaces anything, so a file that appears
  // after the check above is refused the same way.
  const platform::PublishResult published = platform::PublishNewFile(options.output, document);
  if (published.outcome == platform::PublishOutcome::DestinationExists) {
    err << "error: CLI_OUTPUT_EXISTS: " << path << '\n';
    return CliExit::OUTPUT_CONFLICT;
  }
  if (!published.Published()) {
    err << "error: SUMMARY_WRITE_IO: " << path << ": " << published.reason << '\n';
    return CliExit::OUTPUT_FAILURE;
  }
  out << "trace: " << label << '\n';
  out << "trace_outcome: " << summary.read.code << '\n';
  out << "summary_path: " << options.output.filename().string() << '\n';
  // An unsound trace still gets its summary written; the outcome line and the exit code are what
  // tell.
  return SoundOrInvalid(summary.read.Sound());
}

CliExit Compare(const TraceCliOptions& options, std::ostream& out, std::ostream& err) {
  const trace::TraceComparison comparison = trace::CompareTraces(options.trace, options.second_trace);
  const bool sound = comparison.a.read.Sound() && comparison.b.read.Sound();
  // The flag lifts incompatibility only. Two sound but incompatible traces end in
  // CAPABILITY_BLOCKED without it and SUCCESS with it, while one unsound trace gives
  // INTERNAL_INVALID either way.
  if (sound && (comparison.compatible || options.allow_incompatible)) {
    trace::WriteComparison(comparison, out, true);
    return CliExit::SUCCESS;
  }
  trace::WriteComparison(comparison, out, false);
  if (sound) {
    err << "error: COMPARE_INCOMPATIBLE: the runs differ in what they were given; --allow-incompatible shows "
           "their divergence and deltas\n";
    return CliExit::CAPABILITY_BLOCKED;
  }
  err << "error: COMPARE_TRACE_UNSOUND: only sound traces are compared; see --trace-validate\n";
  return CliExit::INTERNAL_INVALID;
}

CliExit Replay(const TraceCliOptions& options, const std::string& label, std::ostream& out) {
  const trace::ReplayResult result = trace::ReplayTrace(options.trace, options.at);
  trace::WriteReplay(result, label, out);
  // A sound trace still fails here when its replay found mismatches.
  return SoundOrInvalid(result.read.Sound() && result.mismatches.empty());
}

}  // namespace

// A first word that is no trace verb returns with verb None and ok still true, which is not a
// refusal. Options are judged from left to right before the traces are counted, so
// "--trace-validate --x" is refused for the option and not for the missing trace.
TraceCliOptions ParseTraceCommand(const CliWords& words) {
  TraceCliOptions options;
  if (words.empty()) return options;
  const auto found = TraceVerbs().find(words.front());
  if (found == TraceVerbs().end()) return options;
  options.verb = found->second;
  const std::string verb(words.front());
  const bool compare = options.verb == TraceVerb::Compare;
  const std::string missing = verb + (compare ? " requires two traces" : " requires a trace");
  if (words.size() == 1) return Refuse(std::move(options), "CLI_MISSING_INPUT", missing);

  std::vector<std::string_view> positional;
  for (std::size_t index = 1; index < words.size(); ++index) {
    const std::string_view word = words[index];
    const bool has_value = index + 1 < words.size();
    if (word == "--at") {
      if (options.verb != TraceVerb::Replay) {
        return Refuse(std::move(options), "CLI_UNKNOWN_OPTION", "--at belongs to --trace-replay");
      }
      // Advancing the index here consumes the value, so the loop does not take it for a trace;
      // has_value keeps the read inside the words. When "--at" is repeated, the last one counts.
      const std::optional<std::uint64_t> at = has_value ? SequenceNumber(words[++index]) : std::nullopt;
      if (!at) return Refuse(std::move(options), "CLI_BAD_NUMBER", "--at requires an event sequence number");
      options.at = at;
    } else if (word == "--allow-incompatible") {
      if (!compare) {
        return Refuse(std::move(options), "CLI_UNKNOWN_OPTION", "--allow-incompatible belongs to --trace-compare");
      }
      options.allow_incompatible = true;
    } else if (word == "--output") {
      if (options.verb != TraceVerb::Summary) {
        return Refuse(std::move(options), "CLI_UNEXPECTED_OUTPUT",
                      verb + " writes no file; --output belongs to --trace-summary");
      }
      if (!has_value) return Refuse(std::move(options), "CLI_MISSING_VALUE", "--output requires a path");
      // The next word is taken whatever it looks like: "--output --at" makes "--at" the path,
      // which the extension test below then refuses.
      options.output = fs::path(std::string(words[++index]));
    } else if (word.starts_with("--")) {
      // Only two dashes mark an option. A word such as "-a" counts as a trace path, and a trace
      // whose name starts with "--" has to be written as "./--name".
      return Refuse(std::move(options), "CLI_UNKNOWN_OPTION", "unrecognized option " + std::string(word));
    } else {
      positional.push_back(word);
    }
  }

  const std::size_t wanted = compare ? 2 : 1;
  if (positional.size() < wanted) return Refuse(std::move(options), "CLI_MISSING_INPUT", missing);
  // With "--trace-validate a b" one trace is wanted and two were given, so the message names
  // positional[1], "b".
  if (positional.size() > wanted) {
    return Refuse(std::move(options), "CLI_UNEXPECTED_ARGUMENT",
                  "unexpected argument " + std::string(positional[wanted]));
  }
  options.trace = fs::path(std::string(positional[0]));
  if (compare) options.second_trace = fs::path(std::string(positional[1]));

  if (!options.output.empty()) {
    // The comparison is case-sensitive: "run.JSON" is refused.
    if (options.output.extension() != ".json") {
      return Refuse(std::move(options), "CLI_OUTPUT_EXTENSION", "--output must end in .json");
    }
    // Catches "./run.json" against "run.json"; links are left to the run step, which may ask the
    // file system.
    if (LexicallySame(options.output, options.trace)) {
      return Refuse(std::move(options), "CLI_OUTPUT_IS_INPUT", "the summary may not be written over the trace");
    }
  }
  return options;
}

CliExit RunTraceCommand(const TraceCliOptions& options, std::ostream& out, std::ostream& err) {
  if (options.verb == TraceVerb::None) return CliExit::USAGE;
  // Must come before the paths are used, since a refused command may have none set.
  if (!options.ok) {
    err << "error: " << options.error_code << ": " << options.error_message << '\n';
    return CliExit::USAGE;
  }
  if (!Readable(options.trace, err)) return CliExit::INPUT_OR_PARSE;
  // The second trace is checked only after the first passed, so two missing files give one error
  // line, for the first.
  if (options.verb == TraceVerb::Compare && !Readable(options.second_trace, err)) return CliExit::INPUT_OR_PARSE;

  // Reports name the trace by its file name alone, without its folder.
  const std::string label = options.trace.filename().string();
  switch (options.verb) {
    case TraceVerb::Validate:
      return Validate(options.trace, label, out);
    case TraceVerb::Inspect: {
      const trace::TraceSummary summary = trace::SummariseTrace(options.trace);
      trace::WriteInspection(summary, out);
      return SoundOrInvalid(summary.read.Sound());
    }
    case TraceVerb::Summary:
      return WriteSummary(options, label, out, err);
    case TraceVerb::Compare:
      return Compare(options, out, err);
    case TraceVerb::Replay:
      return Replay(options, label, out);
    default:
      return CliExit::USAGE;
  }
}

}  // namespace router::app
