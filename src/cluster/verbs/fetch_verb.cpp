#include "cluster/verbs/fetch_verb.h"

#include <filesystem>
#include <optional>
#include <string>

#include "app/runs/board_checks.h"
#include "cluster/verbs/cluster_verbs.h"
#include "cluster/verbs/copy_exit.h"
#include "cluster/verbs/job_wait.h"
#include "cluster/verbs/remote_text.h"
#include "cluster/verbs/verb_arguments.h"
#include "cluster/worker/worker_files.h"
#include "core/json.h"
#include "core/sha256.h"
#include "net/endpoint.h"

namespace router::cluster {
namespace {

constexpr std::string_view kFetchUsage = "--cluster-fetch HOST:PORT JOB --source BOARD --output FILE";

// Why the source cannot carry the job's copper; empty when it is the board
// the job was routed from (or the result names none).
std::string SourceRefusal(const std::filesystem::path& source, const json::Members& result, std::int64_t job) {
  const std::optional<std::string> routed_from = json::TextField(result, "board_sha256");
  if (!routed_from) return {};
  const std::optional<std::string> bytes = ReadFile(source);
  if (!bytes) return "KICAD_READ_FAILED: cannot read " + source.string();
  if (Sha256Hexadecimal(*bytes) == *routed_from) return {};
  return "CLUSTER_FETCH_SOURCE: " + source.string() + " is not the board job " + std::to_string(job) +
         " was routed from (its SHA-256 differs from the result's board_sha256)";
}

}  // namespace

int RunFetch(const app::CliWords& words, std::ostream& out, std::ostream& err) {
  std::optional<net::Endpoint> endpoint;
  std::optional<std::int64_t> job;
  if (words.size() >= 3) {
    endpoint = net::ParseEndpoint(words[1], "");
    job = Number(words[2]);
  }
  std::string source;
  std::string output;
  Arguments args{words, 3};
  std::string error;
  while (error.empty() && args.More()) {
    const std::string_view name = args.Take();
    if (name == "--source") {
      if (const auto word = args.Value(name, error)) source = std::string(*word);
    } else if (name == "--output") {
      if (const auto word = args.Value(name, error)) output = std::string(*word);
    } else {
      error = "unknown --cluster-fetch option " + std::string(name);
    }
  }
  if (!endpoint || !job || source.empty() || output.empty() || !error.empty()) {
    err << "error: CLI_USAGE: " << kFetchUsage << (error.empty() ? "" : ": ") << error << '\n';
    return 2;
  }
  std::string token_error;
  const ClusterClient client = VerbClient(*endpoint, &token_error);
  if (!TokenReady(token_error, err)) return 3;
  const net::HttpResult answer = client.Call("GET", JobsPath(*job), {}, "application/json", kVerbCallMs);
  if (!answer.ok || answer.status != 200) {
    err << "error: CLUSTER_FETCH: " << ForTerminal(answer.ok ? answer.body : answer.error) << '\n';
    return 3;
  }
  const std::optional<json::Value> record = json::ParseDocument(answer.body, nullptr);
  const json::Members* members = record ? ObjectMembersOf(*record) : nullptr;
  const json::Members* fields = record ? ResultOf(*record) : nullptr;
  // The routed copy's own copper when the job gives it (as --route-board's
  // road finished it, in the copy's order), else the job's copper.
  std::optional<std::string> copper = fields ? json::TextField(*fields, "copy_copper") : std::nullopt;
  if (!copper && fields) copper = json::TextField(*fields, "copper");
  if (!copper) {
    const std::string state = members ? json::TextField(*members, "state").value_or("?") : "?";
    err << "error: CLUSTER_NO_RESULT: job " << *job << " has no copper (" << ForTerminal(state) << ")";
    // A finished job whose result the server gave up is not one that never
    // had copper.
    if (members != nullptr && json::IntegerField(*members, "trimmed_ms").value_or(0) > 0) {
      err << ": the server's retention removed its result (a finished job keeps it for 7 days after it ended, or "
             "1 hour after a client first read it)";
    }
    err << '\n';
    return 4;
  }
  std::string refusal = SourceRefusal(source, *fields, *job);
  if (refusal.empty()) refusal = app::SaveBoardWithCopper(source, output, *copper).refusal;
  if (!refusal.empty()) {
    err << "error: " << refusal << '\n';
    return RefusedCopyExit(refusal);
  }
  const std::optional<std::int64_t> left = json::IntegerField(*fields, "connections_left");
  out << "fetch_connections_left: " << left.value_or(-1) << '\n';
  out << "fetch_output: " << output << '\n';
  out.flush();
  // The copy is judged as the route that made it judged it; a result that
  // does not say is taken as it stands.
  return RouteResultExit(left && *left > 0 ? static_cast<std::uint64_t>(*left) : 0,
                         json::UnsignedField(*fields, "hard_findings").value_or(0));
}

}  // namespace router::cluster
