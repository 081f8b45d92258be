#include "cluster/verbs/submit_verbs.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/options/cli_exit.h"
#include "app/options/job_arguments.h"
#include "app/runs/board_checks.h"
#include "app/settings/app_config.h"
#include "cluster/protocol/log_stamp.h"
#include "cluster/verbs/copy_exit.h"
#include "cluster/verbs/job_wait.h"
#include "cluster/verbs/remote_text.h"
#include "cluster/verbs/route_options.h"
#include "cluster/verbs/verb_arguments.h"
#include "cluster/verbs/verb_output.h"
#include "cluster/worker/worker_files.h"
#include "core/interrupts.h"
#include "net/endpoint.h"

namespace router::cluster {
namespace {

constexpr int kDone = 0;
constexpr int kUsage = 2;
constexpr int kRefused = 3;
constexpr int kNoResult = 4;

constexpr std::string_view kSubmitUsage =
    "--submit HOST:PORT BOARD.kicad_pcb [--variants N] [--mode full|grid] [--output FILE] [--no-wait] "
    "[routing flags]";

struct SubmitOptions {
  std::int64_t variants = 1;
  std::string mode = "full";
  RouteJobOptions jobs;
  std::vector<std::string> routing_flags;
};

// The options after the board; the first problem is the answer, empty when
// there is none. A --build is uploaded as soon as it is read.
std::string ReadSubmitOptions(const app::CliWords& words, const ClusterClient& client, SubmitOptions& options,
                              std::ostream& err) {
  Arguments args{words, 3};
  std::string error;
  while (error.empty() && args.More()) {
    const std::string_view name = args.Take();
    if (name == "--variants") {
      if (const auto n = args.Count(name, error, err)) options.variants = *n;
    } else if (name == "--mode") {
      if (const auto word = args.Value(name, error)) {
        if (*word == "full" || *word == "grid") {
          options.mode = std::string(*word);
        } else {
          error = "--mode is full or grid";
        }
      }
    } else if (!ReadRouteJobOption(name, args, error, client, options.jobs, err)) {
      options.routing_flags.emplace_back(name);
    }
  }
  return error;
}

std::string RoutePayload(const SubmitOptions& options, std::uint64_t variant, const ClusterClient& client) {
  json::ObjectWriter writer;
  writer.Text("mode", options.mode)
      .Integer("variant", static_cast<std::int64_t>(variant))
      .Texts("arguments", options.routing_flags)
      .Raw("board", client.board_json)
      .Raw("companions", client.companions_json)
      .Text("start_copper", "")
      // The job routes under this user's routing settings, not the agent's.
      .Text("routing_defaults", app::CurrentAppConfig().routing);
  return writer.Str();
}

std::string CountText(std::uint64_t count) { return std::to_string(count); }

// The "blocked: " lines of a variant whose route refused its board, as
// --route-board prints them: the job failed as its input's with those
// lines for its error. Nothing for any other failure.
std::optional<std::vector<std::string>> BlockedLinesOf(std::string_view error) {
  constexpr std::string_view kInput = "input: ";
  if (!error.starts_with(kInput)) return std::nullopt;
  error.remove_prefix(kInput.size());
  std::vector<std::string> lines;
  while (!error.empty()) {
    const std::size_t end = std::min(error.find('\n'), error.size());
    const std::string_view line = error.substr(0, end);
    if (!line.starts_with("blocked: ")) return std::nullopt;
    lines.emplace_back(line);
    error.remove_prefix(std::min(end + 1, error.size()));
  }
  if (lines.empty()) return std::nullopt;
  return lines;
}

}  // namespace

VariantScore ScoreVariant(std::int64_t job_id, std::uint64_t variant, const json::Value& record) {
  VariantScore score;
  score.job_id = job_id;
  score.variant = variant;
  const json::Members* fields = ResultOf(record);
  if (fields == nullptr) return score;
  score.has_result = true;
  score.hard_findings = json::UnsignedField(*fields, "hard_findings").value_or(UINT64_MAX);
  score.connections_left = json::UnsignedField(*fields, "connections_left").value_or(UINT64_MAX);
  // The routed copy's own copper when the job gives it, else the job's.
  score.copper = json::TextField(*fields, "copy_copper").value_or(json::TextField(*fields, "copper").value_or(""));
  return score;
}

std::optional<std::size_t> BestVariant(const std::vector<VariantScore>& variants) {
  std::optional<std::size_t> best;
  for (std::size_t index = 0; index < variants.size(); ++index) {
    const VariantScore& candidate = variants[index];
    if (!candidate.has_result) continue;
    if (!best) {
      best = index;
      continue;
    }
    const VariantScore& held = variants[*best];
    const auto key = [](const VariantScore& s) { return std::tie(s.hard_findings, s.connections_left, s.variant); };
    if (key(candidate) < key(held)) best = index;
  }
  return best;
}

int RunSubmit(const app::CliWords& words, std::ostream& out, std::ostream& err) {
  if (words.size() < 3) {
    err << "error: CLI_USAGE: " << kSubmitUsage << '\n';
    return kUsage;
  }
  const std::optional<net::Endpoint> endpoint = net::ParseEndpoint(words[1], "");
  if (!endpoint) {
    err << "error: CLI_BAD_ENDPOINT: --submit takes HOST:PORT, not " << words[1] << '\n';
    return kUsage;
  }
  std::string token_error;
  ClusterClient client = VerbClient(*endpoint, &token_error);
  const std::filesystem::path board = std::string(words[2]);
  SubmitOptions options;
  std::string error = ReadSubmitOptions(words, client, options, err);
  if (error.empty()) error = app::CheckRouteArguments(board, options.routing_flags);
  if (!error.empty()) {
    err << "error: CLI_USAGE: " << error << '\n';
    return kUsage;
  }
  if (const std::optional<int> refused = RefusedOutput(options.jobs, err)) return *refused;
  if (!TokenReady(token_error, err)) return kRefused;
  if (!client.UploadBoard(board, err)) return kRefused;

  const auto count = static_cast<std::uint64_t>(options.variants);
  // Counted from before the first job is queued: a Ctrl-C once a queued
  // line is on the screen ends the watch, not the process.
  const platform::CountedInterrupts handlers;
  std::vector<std::int64_t> ids;
  for (std::uint64_t variant = 0; variant < count; ++variant) {
    SubmitRequest request;
    request.job_type = "route";
    request.payload = *json::ParseDocument(RoutePayload(options, variant, client), nullptr);
    request.max_attempts = options.jobs.max_attempts;
    request.requirements = options.jobs.requirements;
    request.min_memory_mb = options.jobs.min_memory_mb;
    request.note = board.filename().string() + " variant " + std::to_string(variant);
    const std::optional<std::int64_t> id = PostJob(client, request, err);
    if (!id) return kRefused;
    ids.push_back(*id);
    PrintLine(out, Stamped("[Submit] Job " + std::to_string(*id) + " queued: " + request.note));
  }
  if (options.jobs.no_wait) return kDone;

  const JobsWaited waited = WaitForJobs(ClientWatch(client), ids, out, err);
  std::vector<VariantScore> scores;
  std::vector<std::string> blocked;  // the first blocked variant's lines
  for (std::size_t variant = 0; variant < ids.size(); ++variant) {
    const auto found = waited.finished.find(ids[variant]);
    if (found == waited.finished.end()) continue;
    VariantScore score = ScoreVariant(ids[variant], variant, found->second);
    const std::string head = "submit_job: " + std::to_string(ids[variant]) + " variant " + std::to_string(variant);
    if (score.has_result) {
      PrintLine(out, head + " connections_left " + CountText(score.connections_left));
    } else {
      const json::Members& members = *ObjectMembersOf(found->second);
      const std::string error = json::TextField(members, "error").value_or("");
      if (const std::optional<std::vector<std::string>> lines = BlockedLinesOf(error)) {
        PrintLine(out, head + " blocked");
        if (blocked.empty()) blocked = *lines;
      } else {
        PrintLine(out, head + " " + ForTerminal(json::TextField(members, "state").value_or("?")) + ": " +
                           ForTerminal(error));
      }
    }
    scores.push_back(std::move(score));
  }
  const std::optional<std::size_t> best = BestVariant(scores);
  if (!best && !blocked.empty()) {
    // The board cannot be routed as it is: what --route-board says of it,
    // with its code, and no copy.
    for (const std::string& line : blocked) err << ForTerminal(line) << '\n';
    return static_cast<int>(app::CliExit::CAPABILITY_BLOCKED);
  }
  if (!best) {
    err << "error: CLUSTER_NO_RESULT: no job completed\n";
    return kNoResult;
  }
  const VariantScore& chosen = scores[*best];
  PrintLine(out, "submit_best_variant: " + std::to_string(chosen.variant));
  PrintLine(out, "submit_connections_left: " + CountText(chosen.connections_left));
  PrintLine(out, "submit_hard_findings: " + CountText(chosen.hard_findings));
  if (options.jobs.output) {
    if (const std::string refusal = app::SaveBoardWithCopper(board, *options.jobs.output, chosen.copper).refusal;
        !refusal.empty()) {
      err << "error: " << refusal << '\n';
      return RefusedCopyExit(refusal);
    }
    PrintLine(out, "submit_output: " + *options.jobs.output);
  }
  // As the routing verb ends for the copy it writes: connections left are
  // an incomplete route.
  return RouteResultExit(chosen.connections_left, chosen.hard_findings);
}

int RunSubmitProbe(const app::CliWords& words, std::ostream& out, std::ostream& err) {
  const std::optional<net::Endpoint> endpoint = net::ParseEndpoint(words[1], "");
  if (!endpoint) {
    err << "error: CLI_BAD_ENDPOINT: " << words[1] << '\n';
    return kUsage;
  }
  std::int64_t count = 1;
  std::int64_t duration_ms = 2000;
  std::string fail;
  bool no_wait = false;
  Arguments args{words, 2};
  std::string error;
  while (error.empty() && args.More()) {
    const std::string_view name = args.Take();
    if (name == "--count") {
      if (const auto n = args.Integer(name, error)) count = *n;
    } else if (name == "--duration-ms") {
      if (const auto n = args.Integer(name, error)) duration_ms = *n;
    } else if (name == "--fail") {
      if (const auto word = args.Value(name, error)) fail = std::string(*word);
    } else if (name == "--no-wait") {
      no_wait = true;
    } else {
      error = "unknown --submit-probe option " + std::string(name);
    }
  }
  if (!error.empty()) {
    err << "error: CLI_USAGE: " << error << '\n';
    return kUsage;
  }
  std::string token_error;
  const ClusterClient client = VerbClient(*endpoint, &token_error);
  if (!TokenReady(token_error, err)) return kRefused;
  const platform::CountedInterrupts handlers;
  std::vector<std::int64_t> ids;
  for (std::int64_t index = 0; index < count; ++index) {
    json::ObjectWriter payload;
    payload.Integer("duration_ms", duration_ms).Integer("steps", 10).Integer("echo", index);
    if (!fail.empty()) payload.Text("fail", fail);
    SubmitRequest request;
    request.job_type = "probe";
    request.payload = *json::ParseDocument(payload.Str(), nullptr);
    request.note = "probe " + std::to_string(index);
    const std::optional<std::int64_t> id = PostJob(client, request, err);
    if (!id) return kRefused;
    ids.push_back(*id);
    // As --submit names its jobs: --cluster-status and --cluster-cancel
    // take these ids.
    PrintLine(out, Stamped("[Submit] Job " + std::to_string(*id) + " queued: " + request.note));
  }
  PrintLine(out, Stamped("[Submit] " + std::to_string(ids.size()) + " probe job(s) queued"));
  if (no_wait) return kDone;

  const JobsWaited waited = WaitForJobs(ClientWatch(client), ids, out, err);
  std::size_t completed = 0;
  for (const auto& [id, record] : waited.finished) {
    const std::optional<std::string> state = json::TextField(*ObjectMembersOf(record), "state");
    if (state == "completed") ++completed;
  }
  PrintLine(out, "probe_completed: " + std::to_string(completed) + " of " + std::to_string(ids.size()));
  return completed == ids.size() ? kDone : kNoResult;
}

}  // namespace router::cluster
