/*
 * Turns one finished Specctra run into a JSON evidence text and publishes that text as a new file.
 * EvidenceReport walks the run once in a fixed order and hands its writer to WriteCapabilities and
 * WriteRoute for the two larger sections. A section without data stays an empty object or array,
 * so the top-level keys are the same for each run. The run's exit, route length and session result
 * are only read here, so they have to be set beforehand. PublishEvidenceReport then stores the
 * text and yields an exit code only when that fails.
 */
#include <vector>

#include "app/verbs/specctra_report_lines.h"
#include "app/verbs/specctra_run.h"
#include "core/json.h"
#include "core/platform.h"
#include "core/sha256.h"

namespace router::app {

namespace {

// The report's indented layout (two blanks a level, one member a line, an
// empty object or array as "{}" or "[]") under the names the report uses.
class JsonWriter {
 public:
  // The caller's string receives the output and has to outlive the writer, which is why
  // EvidenceReport declares it first.
  explicit JsonWriter(std::string& text) : json_(text, router::json::StreamWriter::Layout::Indented) {}

  void BeginObject() { json_.BeginObject(); }
  void EndObject() { json_.EndObject(); }
  void BeginArray() { json_.BeginArray(); }
  void EndArray() { json_.EndArray(); }
  // Writes the name alone; the next call has to open the object or array that is its value.
  void Key(std::string_view name) { json_.Key(name); }
  // An array element on a line of its own.
  void Element() { json_.Element(); }
  void Text(std::string_view name, std::string_view value) { json_.Key(name).Text(value); }
  void Number(std::string_view name, std::uint64_t value) { json_.Key(name).Unsigned(value); }
  void Signed(std::string_view name, std::int64_t value) { json_.Key(name).Integer(value); }
  // The value goes in without quotes, so it has to be valid JSON by itself; the callers here pass
  // true, false or null.
  void Literal(std::string_view name, std::string_view literal) { json_.Key(name).Raw(literal); }

 private:
  router::json::StreamWriter json_;
};

void WriteCapabilities(JsonWriter& json, const specctra::CapabilityReport& report) {
  json.Key("capabilities");
  json.BeginArray();
  for (const specctra::CapabilityRecord& record : report.records) {
    json.Element();
    json.BeginObject();
    json.Text("construct", record.construct);
    json.Text("disposition", specctra::DispositionName(record.disposition));
    json.Text("code", record.code);
    json.Text("detail", record.detail);
    json.Number("count", record.count);
    json.Number("line", record.location.line);
    json.Number("column", record.location.column);
    json.EndObject();
  }
  json.EndArray();
}

void WriteRoute(JsonWriter& json, const DsnRun& run) {
  const DsnRoutingResult& result = run.routing;
  json.Key("route");
  json.BeginObject();
  // Without a routed, combined result the object stays empty, which a reader can tell from a route
  // that connected nothing. The test also guards the access to the grid result below.
  if (run.route_ran && result.Routed() && result.combined) {
    const routing::MazeTreeRouteResult& grid = result.grid->Selected();
    const std::uint64_t total = grid.routed_nets + grid.unrouted_nets;
    const std::uint64_t open =
        result.board ? OpenNetLines(*run.read.board, *result.board).size() : std::uint64_t{0};
    // The open nets are counted over the whole board and the total over the grid's nets, so the
    // cap keeps the subtraction from wrapping. A total of 10 with 3 open gives 7 routed and 3
    // unrouted; with 12 open it gives 0 and 10.
    const std::uint64_t unrouted = std::min(open, total);
    json.Number("routed_nets", total - unrouted);
    json.Number("unrouted_nets", unrouted);
    json.Number("routed_branches", result.connections_routed);
    json.Number("unrouted_branches",
                result.connections_wanted - std::min(result.connections_wanted, result.connections_routed));
    json.Text("stage", result.stage);
    // This is the grid stage's own count, while routed_branches above is the count for the whole
    // result.
    json.Number("grid_routed_branches", grid.branch_metrics.routed_connections);
    json.Signed("length_nm", run.route_length_nm);
    json.Number("segments", result.route.segments.size());
    json.Number("arcs", result.route.arcs.size());
    json.Number("vias", result.route.vias.size());
    json.Signed("trace_width_nm", result.config.trace_width);
    json.Signed("clearance_nm", result.config.clearance);
    json.Signed("via_diameter_nm", result.config.via_diameter);
    json.Signed("via_drill_nm", result.config.via_drill);
  }
  json.EndObject();
}

}  // namespace

std::string EvidenceReport(const DsnRun& run) {
  std::string text;
  JsonWriter json(text);
  json.BeginObject();
  json.Text("schema", "quorvel-specctra-evidence/v1");
  json.Key("input");
  json.BeginObject();
  json.Text("name", run.design_name);
  json.Number("bytes", run.design_bytes);
  json.Text("sha256", run.design_sha256);
  json.EndObject();

  // Without an import context the base design is an empty text and the other profile keys are left
  // out.
  const std::optional<specctra::ImportContext>& context = run.read.context;
  json.Key("profile");
  json.BeginObject();
  json.Text("base_design", context ? context->design : std::string());
  if (context) {
    json.Text("unit", specctra::EngineeringUnitName(context->unit));
    json.Signed("declared_resolution", context->resolution);
    json.Signed("nanometres_per_unit", context->nanometres_per_unit);
    json.Text("host_cad", context->host_cad);
    json.Text("host_version", context->host_version);
  }
  json.EndObject();

  json.Key("inventory");
  json.BeginObject();
  if (run.read.board) {
    json.Number("layers", run.read.board->layers.size());
    json.Number("components", run.read.board->footprints.size());
    json.Number("nets", context ? context->net_names.size() : 0);
  }
  json.EndObject();
  WriteCapabilities(json, run.read.report.capabilities);
  WriteRoute(json, run);

  json.Key("internal_validation");
  json.BeginObject();
  if (run.route_ran && run.routing.Routed()) {
    json.Number("issues", run.routing.validation.findings.size());
    json.Literal("valid", run.routing.validation.findings.empty() ? "true" : "false");
    json.Literal("complete", run.routing.Complete() ? "true" : "false");
  }
  json.EndObject();

  json.Key("session");
  json.BeginObject();
  const specctra::SessionWriteResult& session = run.session;
  // Any other outcome leaves the object empty. The digest is taken from the file as it now stands
  // on disk, while the counts and the size come from the writer's result.
  if (session.outcome == specctra::SessionOutcome::Written) {
    json.Text("name", session.path.filename().string());
    // A file that can no longer be read gives no digest rather than the
    // digest of nothing.
    const platform::ReadResult back = platform::ReadFileUpTo(session.path, UINT64_MAX);
    if (back.Read()) json.Text("sha256", Sha256Hexadecimal(back.bytes));
    json.Number("wires", session.wires);
    json.Number("wire_points", session.wire_points);
    json.Number("vias", session.vias);
    json.Number("bytes", session.bytes);
  }
  json.EndObject();
  json.Literal("external_validation", "null");
  json.Key("outcome");
  json.BeginObject();
  json.Text("category", CliExitName(run.exit));
  json.Signed("exit", static_cast<std::int64_t>(run.exit));
  json.EndObject();
  json.EndObject();
  text += '\n';
  return text;
}

// An empty result means the report was published, so the caller can keep the exit it already has.
// An existing destination is told apart from other failures and gets its own exit code.
std::optional<CliExit> PublishEvidenceReport(const std::filesystem::path& path, const std::string& text,
                                             std::ostream& out, std::ostream& err) {
  const std::string name = path.filename().string();
  const platform::PublishResult published = platform::PublishNewFile(path, text);
  if (published.outcome == platform::PublishOutcome::DestinationExists) {
    err << "error: report destination already exists: " << name << '\n';
    return CliExit::OUTPUT_CONFLICT;
  }
  if (!published.Published()) {
    err << "error: EVIDENCE_REPORT_WRITE: " << path.string() << ": " << published.reason << '\n';
    return CliExit::OUTPUT_FAILURE;
  }
  out << "report_path: " << name << '\n';
  return std::nullopt;
}

}  // namespace router::app
