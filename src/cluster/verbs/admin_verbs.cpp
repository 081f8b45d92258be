/*
 * Runs the operator verbs of the command line. RunOperatorVerb picks a handler by the first word;
 * the verbs that ask a server parse the address with Server, make one request through Exchange,
 * and turn the answer into output with Document or Reason. Arguments are checked before the
 * exchange, so a malformed command sends nothing. RunAdmin prints the server's reply on `out` even
 * when it is a refusal, while the log and probe verbs put a refusal on `err`.
 */
#include "cluster/verbs/admin_verbs.h"

#include <array>
#include <filesystem>
#include <utility>

#include "app/settings/product_settings_store.h"
#include "cluster/client/cluster_client.h"
#include "cluster/jobs/agent_benchmark.h"
#include "cluster/protocol/log_stamp.h"
#include "cluster/update/release_feed.h"
#include "cluster/verbs/cluster_verbs.h"
#include "cluster/verbs/pinned_job_verb.h"
#include "cluster/verbs/release_verbs.h"
#include "cluster/verbs/verb_arguments.h"
#include "cluster/verbs/verb_output.h"
#include "cluster/worker/worker_files.h"
#include "net/endpoint.h"
#include "net/temporary_folder.h"

namespace router::cluster {
namespace {

constexpr int kUsage = 2;
// Also the exit code of a failed benchmark and of a probe in which some agent was not ready, so a
// script cannot tell these from a refusal by the code alone.
constexpr int kRefused = 3;
constexpr std::int32_t kAdminTimeoutMs = 30000;
constexpr std::int32_t kLogTimeoutMs = 10000;
// The server probes every paired agent before it answers.
constexpr std::int32_t kProbeTimeoutMs = 120000;

// Pairs a verb with the last segment of its agent path. --cluster-cancel has no row because its
// path names a job, not an agent.
struct AgentAction {
  std::string_view verb;
  std::string_view action;
};

constexpr std::array kAgentActions = {
    AgentAction{"--cluster-resume", "resume"},   AgentAction{"--cluster-drain", "drain"},
    AgentAction{"--cluster-forget", "forget"},   AgentAction{"--cluster-jobs-on", "jobs-on"},
    AgentAction{"--cluster-jobs-off", "jobs-off"},
};

// Whether a path exists depends on the verb alone, so any id serves for the question. Asking
// AdminPath keeps dispatch and path building on the same table: a new row there is dispatched
// without a change here.
bool IsAdminVerb(std::string_view verb) { return AdminPath(verb, 0).has_value(); }

// A missing address and one that does not parse both give nothing, which leaves the callers a
// single test for the usage error.
std::optional<net::Endpoint> Server(const app::CliWords& words) {
  return words.size() > 1 ? net::ParseEndpoint(words[1], "") : std::nullopt;
}

// One signed exchange; without a token nothing is sent and the result
// carries the token's error.
net::HttpResult Exchange(const net::Endpoint& server, const ClientToken& token, std::string_view method,
                         const std::string& path, std::int32_t timeout_ms) {
  if (token.token.empty()) {
    net::HttpResult none;
    none.error = token.error.empty() ? std::string(kNoTokenError) : token.error;
    return none;
  }
  ClusterClient client(server, token.token);
  client.token_source = TokenSource(app::DefaultSettingsFolder());
  return client.Call(method, path, "", "application/json", timeout_ms);
}

// What the server said, or why it said nothing, fit for a terminal.
std::string Reason(const net::HttpResult& answer) {
  // `ok` speaks of the exchange, not of the status: an answer with another status than 200 can
  // still have it set, and its body then holds the reason. The escaping applies to both texts.
  return ControlBytesEscaped(answer.ok ? answer.body : answer.error);
}

// The answer's document when the exchange completed with 200.
std::optional<json::Value> Document(const net::HttpResult& answer) {
  if (!answer.ok || answer.status != 200) return std::nullopt;
  // The parse error is dropped here; RunClusterLog shows the answer through Reason instead when no
  // document comes back.
  return json::ParseDocument(answer.body, nullptr);
}

}  // namespace

// For example "--cluster-drain" with id 7 gives "/v1/agents/7/drain". The id is not checked for
// existence or sign; it is only written in decimal.
std::optional<std::string> AdminPath(std::string_view verb, std::int64_t id) {
  if (verb == "--cluster-cancel") return JobsPath(id) + "/cancel";
  for (const AgentAction& row : kAgentActions) {
    if (row.verb == verb) return "/v1/agents/" + std::to_string(id) + "/" + std::string(row.action);
  }
  return std::nullopt;
}

std::string ProbeLine(const json::Members& report) {
  // With agent_id 7, reached "hello", ok false and detail "timed out" the line is "Paired Agent 7:
  // hello failed - timed out". A missing "ok" counts as false. Only the two texts need escaping,
  // the id being a number.
  std::string line = "Paired Agent " + std::to_string(json::IntegerField(report, "agent_id").value_or(0)) + ": " +
                     ControlBytesEscaped(json::TextField(report, "reached").value_or("?"));
  if (!json::FlagField(report, "ok").value_or(false)) line += " failed";
  return line + " - " + ControlBytesEscaped(json::TextField(report, "detail").value_or(""));
}

int RunAdmin(const app::CliWords& words, const ClientToken& token, std::ostream& out, std::ostream& err) {
  const std::optional<net::Endpoint> server = Server(words);
  // Exactly three words are needed: with a missing or an extra word the id stays empty, the path
  // after it too, and the command ends as a usage error before anything is sent.
  const std::optional<std::int64_t> id = words.size() == 3 ? Number(words[2]) : std::nullopt;
  const std::optional<std::string> path = id ? AdminPath(words[0], *id) : std::nullopt;
  if (!server || !path) {
    err << "error: CLI_USAGE: " << words[0] << " HOST:PORT ID\n";
    return kUsage;
  }
  const net::HttpResult answer = Exchange(*server, token, "POST", *path, kAdminTimeoutMs);
  // Printed before the status is looked at, so the operator sees the reply on success and refusal
  // alike.
  PrintLine(out, Reason(answer));
  if (!answer.ok || answer.status != 200) return kRefused;
  // A drained agent's worker process ends: resuming it later needs the
  // worker started again, which the server cannot do.
  if (words[0] == "--cluster-drain") {
    PrintLine(out, "note: Agent " + std::to_string(*id) +
                       " finishes the job in hand, takes no other, and its worker then stops; --cluster-resume " +
                       std::string(words[1]) + " " + std::to_string(*id) +
                       " lets it take jobs again once its worker is started again");
  }
  return 0;
}

int RunClusterLog(const app::CliWords& words, const ClientToken& token, std::ostream& out, std::ostream& err) {
  const std::optional<net::Endpoint> server = Server(words);
  const std::optional<std::int64_t> agent = words.size() == 3 ? Number(words[2]) : std::nullopt;
  if (!server || !agent) {
    err << "error: CLI_USAGE: --cluster-log HOST:PORT AGENT\n";
    return kUsage;
  }
  const net::HttpResult answer =
      Exchange(*server, token, "GET", "/v1/agents/" + std::to_string(*agent) + "/log", kLogTimeoutMs);
  const std::optional<json::Value> document = Document(answer);
  // The members are borrowed from `document`, which therefore has to stay alive until the lines
  // are printed.
  const json::Members* members = document ? ObjectMembersOf(*document) : nullptr;
  if (members == nullptr) {
    err << "error: CLUSTER_LOG: " << Reason(answer) << '\n';
    return kRefused;
  }
  // An object without "lines" prints nothing and still ends with 0.
  for (const std::string& line : json::TextsField(*members, "lines").value_or(std::vector<std::string>{})) {
    PrintLine(out, ControlBytesEscaped(line));
  }
  return 0;
}

int RunClusterProbe(const app::CliWords& words, const ClientToken& token, std::ostream& out, std::ostream& err) {
  const std::optional<net::Endpoint> server = Server(words);
  if (!server) {
    err << "error: CLI_USAGE: --cluster-probe HOST:PORT\n";
    return kUsage;
  }
  const net::HttpResult answer = Exchange(*server, token, "POST", "/v1/pairing/probe", kProbeTimeoutMs);
  if (!answer.ok || answer.status != 200) {
    err << "error: CLUSTER_PROBE: " << Reason(answer) << '\n';
    return kRefused;
  }
  const std::optional<json::Value> document = Document(answer);
  const json::Members* members = document ? ObjectMembersOf(*document) : nullptr;
  const json::Value* reports = members != nullptr ? json::Find(*members, "reports") : nullptr;
  std::size_t probed = 0;
  std::size_t ready = 0;
  // The last test is for a null array pointer: the index says only which kind of value is held,
  // and the loop below dereferences the pointer.
  if (reports != nullptr && reports->Index() == json::kArrayIndex && std::get<json::kArrayIndex>(reports->data)) {
    for (const json::Value& report : *std::get<json::kArrayIndex>(reports->data)) {
      const json::Members* fields = ObjectMembersOf(report);
      // An entry that is no object is neither printed nor counted, so it cannot change the totals.
      if (fields == nullptr) continue;
      PrintLine(out, ProbeLine(*fields));
      ++probed;
      if (json::FlagField(*fields, "ok").value_or(false)) ++ready;
    }
  }
  // Nothing probed is said, not left to an empty screen; an agent that
  // did not answer is a failed probe.
  if (probed == 0) {
    PrintLine(out, "probe_ready: no paired agents (agents are paired while the server runs with --pair)");
    return 0;
  }
  PrintLine(out, "probe_ready: " + std::to_string(ready) + " of " + std::to_string(probed));
  // Three agents probed and two ready print "probe_ready: 2 of 3" and return 3.
  return ready == probed ? 0 : kRefused;
}

int RunBenchmarkVerb(std::ostream& out, std::ostream& err) {
  std::string error;
  const std::optional<std::filesystem::path> folder = net::MakeTemporaryFolder("quorvel-benchmark-", &error);
  if (!folder) {
    err << "error: BENCHMARK: " << error << '\n';
    return kRefused;
  }
  const BenchmarkOutcome outcome = RunAgentBenchmark(*folder, nullptr);
  std::error_code ignored;  // a folder left behind is the system's to clean
  // Removed before the outcome is examined, so a failed benchmark leaves no folder either. The
  // error_code overload reports a failed removal there instead of throwing.
  std::filesystem::remove_all(*folder, ignored);
  if (!outcome.ok) {
    err << "error: BENCHMARK: " << outcome.error << '\n';
    return kRefused;
  }
  PrintLine(out, "benchmark: " + std::to_string(outcome.elapsed_ms) + " ms, score " + std::to_string(outcome.score) +
                     " (1000 = the reference), " + std::to_string(outcome.connections_left) +
                     " connection(s) left, copper " + outcome.digest.substr(0, 16));
  return 0;
}

std::optional<int> RunOperatorVerb(const app::CliWords& words, std::ostream& out, std::ostream& err) {
  const std::string_view verb = words.at(0);
  // A lambda, so the token is loaded only once a server verb is chosen; the benchmark, pinned-job
  // and release branches do not call it.
  const auto token = [] { return LoadClientToken(app::DefaultSettingsFolder()); };
  if (IsAdminVerb(verb)) return RunAdmin(words, token(), out, err);
  if (verb == "--cluster-log") return RunClusterLog(words, token(), out, err);
  if (verb == "--cluster-probe") return RunClusterProbe(words, token(), out, err);
  if (verb == "--benchmark") return RunBenchmarkVerb(out, err);
  // Reads the second word without a usage message of its own; the dispatcher's checks have to
  // guarantee that it is there.
  if (verb == "--execute-job") return RunExecuteJob(words.at(1));
  if (verb == "--release-keygen") return RunReleaseKeygen(words, out, err);
  if (verb == "--release-manifest") return RunReleaseManifest(words, out, err, update::ReleasePublicKey());
  if (verb == "--check-update") return RunCheckUpdate(words, out, err);
  // Nothing, rather than an exit code, lets the caller tell a verb that is not handled here from
  // one that ran.
  return std::nullopt;
}

}  // namespace router::cluster
