/*
 * Judges a session file against the board of the design it was made for. RunSessionCheck reads the
 * bytes and hands them to JudgeSession, which parses them into a route, runs the routing validator
 * over it, then lays the same route on a copy of the board to count the connections still open.
 * Measured facts go to `out` as "key: value" lines, errors and the closing "outcome: " line to
 * `err`. The design's own board stays unchanged: whatever needs the session's copper or fresh
 * airwires works on a copy.
 */
#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/runs/board_checks.h"
#include "app/verbs/specctra_report_lines.h"
#include "app/product/specctra_rules.h"
#include "app/verbs/specctra_run.h"
#include "core/platform.h"
#include "core/sha256.h"
#include "routing/model/routing_scope.h"
#include "routing/validate/routing_validator.h"
#include "specctra/ses_reader.h"

namespace router::app {

namespace {

// The nets named by --poured, by number; the first name no net has, when
// one does not.
struct PouredNets {
  std::set<std::int32_t> numbers;
  std::string unknown;
};

// Nets numbered below 1 do not count as a match, so a name carried only by such a net ends up as
// unknown. Where several nets share a name, each of their numbers goes in.
PouredNets ResolvePoured(const Board& board, const std::vector<std::string>& names) {
  PouredNets poured;
  for (const std::string& name : names) {
    bool known = false;
    for (const Net& net : board.nets) {
      if (net.name != name || net.number < 1) continue;
      poured.numbers.insert(net.number);
      known = true;
    }
    if (!known && poured.unknown.empty()) poured.unknown = name;
  }
  return poured;
}

// With an empty set this is simply the number of airwires on the board.
std::uint64_t AirwiresOutside(const Board& board, const std::set<std::int32_t>& nets) {
  return static_cast<std::uint64_t>(std::count_if(board.airwires.begin(), board.airwires.end(),
                                                  [&](const Airwire& airwire) { return !nets.contains(airwire.net); }));
}

// A poured net's open connection is the pour's to make, as --route-dsn
// leaves it: the design carries no zone that could make it here.
bool PouredOpenConnection(const routing::RoutingIssue& finding, const std::set<std::int32_t>& poured) {
  if (finding.code != "ROUTING_TERMINALS_DISCONNECTED" || !finding.detail.starts_with("net ")) return false;
  std::int32_t net = 0;
  const std::string_view digits = std::string_view(finding.detail).substr(4);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), net);
  // The rest of the text must be one whole number: "net 12" gives 12, while "net 12 and 13" stops
  // before the end and stays an ordinary finding.
  return error == std::errc{} && end == digits.data() + digits.size() && poured.contains(net);
}

// The design's board with the session's copper laid on it; every via spans
// the whole stackup.
Board CheckedBoard(const Board& design, const routing::RoutePreview& copper, const routing::RoutingStackup& stackup) {
  Board board = design;
  routing::LayPreview(board, copper, stackup);
  // Must come after the copper is laid: JudgeSession compares this board's airwires with those of
  // a copy rebuilt the same way without the copper.
  board.RebuildDerivedData();
  return board;
}

}  // namespace

CliExit RunSessionCheck(const DsnRun& run, std::ostream& out, std::ostream& err) {
  const DsnCliOptions& options = *run.options;
  // Checked before it is read, and read once: a folder, pipe or device is
  // refused, a file over the parser's limit is not read at all.
  const specctra::ParseLimits limits = specctra::ParseLimits::Default();
  const platform::ReadResult file = platform::ReadRegularFileUpTo(options.session, limits.max_source_bytes);
  // Tested ahead of Read() so that the message can name the limit instead of the platform's
  // reason.
  if (file.outcome == platform::ReadOutcome::TooLarge) {
    err << "error: SES_IO_UNREADABLE: " << options.session.string() << ": the session file is larger than "
        << limits.max_source_bytes << " bytes\n";
    err << "outcome: INPUT_OR_PARSE: the session does not read\n";
    return CliExit::INPUT_OR_PARSE;
  }
  if (!file.Read()) {
    err << "error: SES_IO_UNREADABLE: " << options.session.string() << ": " << file.reason << '\n';
    err << "outcome: INPUT_OR_PARSE: the session does not read\n";
    return CliExit::INPUT_OR_PARSE;
  }
  const std::string& text = file.bytes;
  // A file that reads but holds no bytes is refused here, before any "session_input" line is
  // printed.
  if (text.empty()) {
    err << "error: SES_IO_UNREADABLE: the session file is empty or cannot be read\n";
    err << "outcome: INPUT_OR_PARSE: the session does not read\n";
    return CliExit::INPUT_OR_PARSE;
  }
  out << "session_input: " << options.session.filename().string() << '\n';
  return JudgeSession(run, text, out, err);
}

CliExit JudgeSession(const DsnRun& run, std::string_view text, std::ostream& out, std::ostream& err) {
  const DsnCliOptions& options = *run.options;
  // The run must come from a design that has been read: its options, board and context are
  // dereferenced straight away.
  const Board& board = *run.read.board;
  const specctra::ImportContext& context = *run.read.context;
  const specctra::ParseLimits limits = specctra::ParseLimits::Default();
  const PouredNets poured = ResolvePoured(board, options.poured_nets);
  // A misspelt name would leave its net out of the poured set, and that net's open connections
  // would then count against the session. So the check stops before it parses anything.
  if (!poured.unknown.empty()) {
    err << "blocked: ROUTING_POURED_NET_UNKNOWN: " << poured.unknown << '\n';
    err << "outcome: CAPABILITY_BLOCKED: --poured names a net the design does not have\n";
    return CliExit::CAPABILITY_BLOCKED;
  }
  out << "session_input_bytes: " << text.size() << '\n';
  out << "session_input_sha256: " << Sha256Hexadecimal(text) << '\n';
  specctra::SessionReadResult read = specctra::ReadSession(text, board, context, options.via_drill_nm, limits);
  // Diagnostics alone do not end the check. What decides is whether `read.route` holds a value,
  // and that is tested after the counts below are printed, so a failed read still reports them.
  for (const specctra::Diagnostic& diagnostic : read.diagnostics) {
    err << "error: " << diagnostic.code << " at line " << diagnostic.location.line << ": " << diagnostic.message
        << '\n';
  }
  out << "session_nets: " << read.nets << '\n';
  out << "session_wires: " << read.wires << '\n';
  out << "session_segments: " << read.segments << '\n';
  out << "session_vias: " << read.vias << '\n';
  if (read.via_diameter_nm) out << "session_via_diameter_nm: " << *read.via_diameter_nm << '\n';
  out << "session_wires_on_unknown_layers: " << read.wires_on_unknown_layers << '\n';
  out << "session_wires_on_unknown_nets: " << read.wires_on_unknown_nets << '\n';
  out << "session_arcs: " << read.arcs << '\n';
  out << "session_arcs_unread: " << read.arcs_unread << '\n';
  out << "session_wires_of_other_shapes: " << read.wires_of_other_shapes << '\n';
  out << "session_copper_unread: " << read.copper_unread << '\n';
  if (!read.route) {
    err << "outcome: INPUT_OR_PARSE: the session does not read\n";
    return CliExit::INPUT_OR_PARSE;
  }
  // Edits the route in place, so it has to run before the validator and CheckedBoard, which both
  // take this same route.
  const std::uint64_t repeated = DropRepeatedSegments(*read.route);
  out << "session_segments_repeated: " << repeated << '\n';

  pipeline::BoardRoutingOptions check;
  check.via_drill_nm = options.via_drill_nm;
  check.poured_nets = options.poured_nets;
  check.edge_clearance_nm = options.edge_clearance_nm;
  routing::RoutingConfig config = BuildRoutingConfig(board, context, check);
  // Set after BuildRoutingConfig, which returns the whole config, and before the validator
  // receives it.
  config.angle_policy = routing::AnglePolicy::AnyAngle;
  out << "check_angle_policy: any (a foreign session is judged on clearance, not on style)\n";
  out << "check_trace_width_nm: " << config.trace_width << '\n';
  out << "check_clearance_nm: " << config.clearance << '\n';
  out << "check_via_diameter_nm: " << config.via_diameter << '\n';
  ReportDsnRules(out, config, board, context);

  const routing::RoutingScope scope = routing::ResolveRoutingScope(board, EveryNet(board));
  const routing::RouteValidationReport validation = routing::ValidateRoutePreview(board, scope, config, *read.route);
  // Copper the judge could not read, or read only in part, is never judged
  // clean: what it would have shown is not known.
  const std::uint64_t unread = read.copper_unread;
  // Being sorted by code, the map gives the "check_violation: " lines the same order whatever
  // order the validator found them in.
  std::map<std::string, std::uint64_t> counts;
  std::uint64_t findings = 0;
  for (const routing::RoutingIssue& issue : validation.findings) {
    if (PouredOpenConnection(issue, poured.numbers)) continue;
    ++counts[issue.code];
    ++findings;
  }
  // Unread copper joins the printed total but not `findings`: two findings and one unread piece
  // print "check_violations: 3", while the outcome line names 2 rules and 1 piece apart.
  if (unread > 0) counts["SES_COPPER_UNREAD"] += unread;
  out << "check_violations: " << findings + unread << '\n';
  for (const auto& [code, count] : counts) out << "check_violation: " << code << " x" << count << '\n';

  // The baseline for the connections wanted: the design before any session copper, with its
  // airwires taken after the same rebuild as the checked board's.
  Board fresh = board;
  fresh.RebuildDerivedData();
  const Board checked = CheckedBoard(board, *read.route, config.stackup);
  const std::uint64_t wanted = AirwiresOutside(fresh, poured.numbers);
  const std::uint64_t left = AirwiresOutside(checked, poured.numbers);
  out << "check_connections_wanted: " << wanted << '\n';
  // Both counts are unsigned, so a plain subtraction would wrap when the session leaves more open
  // than before. 10 wanted and 3 left give 7 made; 10 wanted and 12 left give 0.
  out << "check_connections_made: " << (left > wanted ? 0 : wanted - left) << '\n';
  out << "check_connections_left: " << left << '\n';
  if (!poured.numbers.empty()) {
    // `left` leaves out the poured nets, so taking it from all airwires gives those of the poured
    // nets alone.
    out << "check_connections_poured: " << checked.airwires.size() - left << " left to the pours of";
    for (const std::string& name : options.poured_nets) out << ' ' << name;
    out << " (not judged: the design carries no zone)\n";
  }
  // Poured nets' open connections are in none of the three numbers, so they cannot fail the check.
  if (findings == 0 && unread == 0 && left == 0) return CliExit::SUCCESS;
  err << "outcome: ROUTE_INCOMPLETE: the session breaks " << findings << " rule(s), leaves " << left
      << " connection(s) open and holds " << unread << " piece(s) of copper the check could not read\n";
  return CliExit::ROUTE_INCOMPLETE;
}

}  // namespace router::app
