/*
 * Takes a parsed Specctra command from its options to an exit code. RunDsnCommand settles help and
 * refused command lines first, then loads the design once, digests and parses that same text, and
 * prints what was read before it routes or checks anything. A DsnRun carries the options, the
 * parsed design, the exit and its reason from stage to stage. Closing turns that record into the
 * outcome lines and the optional evidence report; a session check returns its own result instead.
 */
#include "app/verbs/dsn_cli.h"

#include <utility>

#include "app/options/dsn_help.h"
#include "app/verbs/specctra_report_lines.h"
#include "app/verbs/specctra_run.h"
#include "core/sha256.h"
#include "specctra/dsn_reader.h"

namespace router::app {

namespace {

// Needs both run.read.board and run.read.context, which are dereferenced without a test;
// RunDsnCommand calls it only once both are known to be set.
void PrintInventory(const DsnRun& run, std::ostream& out) {
  const Board& board = *run.read.board;
  const specctra::ImportContext& context = *run.read.context;
  out << "dsn_layers: " << board.layers.size() << '\n';
  out << "dsn_components: " << board.footprints.size() << '\n';
  out << "dsn_nets: " << context.net_names.size() << '\n';
  out << "dsn_track_width_nm: " << context.track_width_nm << '\n';
  for (const specctra::ClassRule& rule : context.class_rules) {
    // A class is listed only when it sets a value that differs from the design's default. With a
    // default width of 200000 nm, a class at 200000 or with no width has none of its own; one at
    // 250000 is printed, with the default filled in for a missing clearance.
    const bool own_width = rule.width_nm && *rule.width_nm != context.track_width_nm;
    const bool own_clearance = rule.clearance_nm && *rule.clearance_nm != context.clearance_nm;
    if (!own_width && !own_clearance) continue;
    out << "dsn_class_rule: " << rule.name << ": " << rule.nets.size() << " net(s) at width "
        << rule.width_nm.value_or(context.track_width_nm) << " nm, clearance "
        << rule.clearance_nm.value_or(context.clearance_nm) << " nm\n";
  }
  out << "dsn_clearance_nm: " << context.clearance_nm << '\n';
  out << "dsn_via_padstack: " << context.via.name << '\n';
  out << "dsn_via_diameter_nm: " << context.via.diameter_nm << '\n';
}

// The outcome line is printed before the report is tried, so a report that cannot be published
// changes the returned exit but not the line.
CliExit Closing(DsnRun& run, std::ostream& out, std::ostream& err) {
  out << "outcome: " << CliExitName(run.exit) << '\n';
  // Standard output may go to a file or nowhere: an end other than success
  // is said where the user sees it, with its reason.
  if (run.exit != CliExit::SUCCESS) {
    err << "outcome: " << CliExitName(run.exit);
    if (!run.reason.empty()) err << ": " << run.reason;
    err << '\n';
  }
  if (!run.options->report.empty()) {
    const std::string text = EvidenceReport(run);
    if (const std::optional<CliExit> failed = PublishEvidenceReport(run.options->report, text, out, err)) {
      return *failed;
    }
  }
  return run.exit;
}

}  // namespace

CliExit RunDsnCommand(const DsnCliOptions& options, std::ostream& out, std::ostream& err) {
  if (options.mode == DsnMode::None) return CliExit::USAGE;
  // Help comes before the test of options.ok, so a request for it is answered even when the rest
  // of the line was refused. A verb without help text falls through to that test.
  if (options.help) {
    // Asked for, the list is the answer: standard output, success, with the
    // defaults of the configuration in use.
    DsnCliOptions bare;
    // Only the configured defaults are carried over, so flags typed beside the help request do not
    // show up as defaults.
    bare.routing_defaults = options.routing_defaults;
    const BoardCliOptions defaults = ParseDsnRoutingFlags(bare);
    if (const std::optional<std::string> text = DsnVerbHelp(options.verb_word, defaults.settings)) {
      out << *text;
      return CliExit::SUCCESS;
    }
  }
  if (!options.ok) {
    err << "error: " << options.code << ": " << options.message << '\n';
    err << "outcome: USAGE: the command line was refused\n";
    return CliExit::USAGE;
  }
  specctra::ReadRequest request;
  request.path = options.input;
  request.limits = specctra::ParseLimits::Default();
  request.max_capability_records = 256;
  // Checked, then read once: the digest and the design come from the same
  // bytes, and a folder, pipe, device or oversized file is never read.
  const specctra::DsnReader reader;
  specctra::DesignFile file = reader.Load(request);
  if (file.refusal) {
    const specctra::Diagnostic& refusal = file.refusal->report.diagnostics.front();
    err << "error: " << refusal.code << ": " << options.input.string() << ": " << refusal.message << '\n';
    err << "outcome: INPUT_OR_PARSE: the design does not read\n";
    return CliExit::INPUT_OR_PARSE;
  }
  // Stops before the digest and the first dsn_ line, so an empty design leaves standard output
  // empty.
  if (file.text.empty()) {
    err << "error: DSN_IO_UNREADABLE: input file is empty or cannot be read\n";
    err << "outcome: INPUT_OR_PARSE: the design does not read\n";
    return CliExit::INPUT_OR_PARSE;
  }
  DsnRun run;
  run.options = &options;
  run.design_bytes = file.text.size();
  run.design_sha256 = Sha256Hexadecimal(file.text);
  run.design_name = file.source_name;
  run.read = reader.Parse(file.text, file.source_name, request.limits, request.max_capability_records);

  const specctra::ImportReport& report = run.read.report;
  out << "dsn_input: " << run.design_name << '\n';
  out << "dsn_input_bytes: " << run.design_bytes << '\n';
  out << "dsn_input_sha256: " << run.design_sha256 << '\n';
  // The context can be missing after a failed parse; the line is still printed, with an empty
  // name.
  out << "dsn_base_design: " << (run.read.context ? run.read.context->design : std::string()) << '\n';
  for (const specctra::Diagnostic& diagnostic : report.diagnostics) {
    err << "error: " << specctra::DiagnosticText(diagnostic) << '\n';
  }
  const specctra::CapabilityReport& capabilities = report.capabilities;
  out << "dsn_supported: " << capabilities.CountWith(specctra::Disposition::Supported) << '\n';
  out << "dsn_approximated: " << capabilities.CountWith(specctra::Disposition::ConservativeApproximation) << '\n';
  out << "dsn_ignored: " << capabilities.CountWith(specctra::Disposition::IgnoredMetadata) << '\n';
  out << "dsn_blocking: " << capabilities.CountWith(specctra::Disposition::Blocking) << '\n';
  for (const specctra::CapabilityRecord& record : capabilities.records) {
    if (record.disposition != specctra::Disposition::Blocking) continue;
    err << "blocked: " << specctra::BlockingText(record) << '\n';
  }
  out << "dsn_routable: " << (run.read.board ? "yes" : "no") << '\n';
  // The diagnostics tell the two failures apart: with none, the design was read but holds blocking
  // records; with at least one, it was not read properly.
  if (!run.read.board || !run.read.context) {
    run.exit = report.diagnostics.empty() ? CliExit::CAPABILITY_BLOCKED : CliExit::INPUT_OR_PARSE;
    run.reason = report.diagnostics.empty() ? "the design holds what the router cannot honour (the blocked: lines)"
                                            : "the design does not read (the error: lines)";
    return Closing(run, out, err);
  }
  PrintInventory(run, out);
  // A board can exist beside diagnostics. Its inventory is shown, but it is neither routed nor
  // checked against a session.
  if (!report.diagnostics.empty()) {
    run.exit = CliExit::INPUT_OR_PARSE;
    run.reason = "the design does not read (the error: lines)";
    return Closing(run, out, err);
  }
  switch (options.mode) {
    case DsnMode::CheckSession:
      return RunSessionCheck(run, out, err);
    case DsnMode::Route:
      // Set before the route runs, so the report Closing builds finds it set even when the route
      // fails.
      run.route_ran = true;
      run.exit = RunDsnRoute(run, out, err);
      return Closing(run, out, err);
    default:
      run.exit = CliExit::SUCCESS;
      return Closing(run, out, err);
  }
}

}  // namespace router::app
