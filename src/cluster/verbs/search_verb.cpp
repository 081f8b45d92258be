/*
 * Reads the options, uploads the board, queues one search and polls its record until it says
 * "finished", then prints a summary and, when asked, saves the best board. One ClusterClient
 * carries the calls, from a --build upload during option reading to the fetch of the best job's
 * copper. The order matters: options and output path are judged before the board travels, and
 * interrupts are counted before the search is queued. The search belongs to the server, so ending
 * the watch does not end it.
 */
#include "cluster/verbs/search_verb.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "app/options/job_arguments.h"
#include "app/runs/board_checks.h"
#include "app/settings/app_config.h"
#include "cluster/protocol/log_stamp.h"
#include "cluster/verbs/cluster_verbs.h"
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

constexpr std::string_view kSearchUsage =
    "--submit-search HOST:PORT BOARD.kicad_pcb [--variants N] [--keep K] [--rounds R] [--continuations C] "
    "[--budget-min M] [--output FILE] [--no-wait] [routing flags]";

// The defaults are sent as they stand when the command names no others: a plain command asks for 4
// variants, keep 2, one round and one continuation.
struct SearchOptions {
  std::int64_t variants = 4;
  std::int64_t keep = 2;
  std::int64_t rounds = 1;
  std::int64_t continuations = 1;
  std::int64_t budget_ms = 0;
  RouteJobOptions jobs;
  std::vector<std::string> routing_flags;
};

std::string ReadSearchOptions(const app::CliWords& words, const ClusterClient& client, SearchOptions& options,
                              std::ostream& err) {
  // Words 0 to 2 are the verb, the endpoint and the board, so options start at index 3.
  Arguments args{words, 3};
  std::string error;
  while (error.empty() && args.More()) {
    const std::string_view name = args.Take();
    if (name == "--variants") {
      if (const auto n = args.Count(name, error, err)) options.variants = *n;
    } else if (name == "--keep") {
      if (const auto n = args.Count(name, error, err)) options.keep = *n;
    } else if (name == "--rounds") {
      if (const auto n = args.Integer(name, error)) options.rounds = *n;
    } else if (name == "--continuations") {
      if (const auto n = args.Count(name, error, err)) options.continuations = *n;
    } else if (name == "--budget-min") {
      if (const auto n = args.Integer(name, error)) {
        std::int64_t ms = 0;
        // Minutes become milliseconds, so 5 is sent as 300000. A count whose product does not fit
        // 64 bits, from about 1.5e14 minutes up, becomes the largest value instead of wrapping to
        // a small or negative budget.
        options.budget_ms = __builtin_mul_overflow(*n, 60000, &ms) ? std::numeric_limits<std::int64_t>::max() : ms;
      }
    } else if (!ReadRouteJobOption(name, args, error, client, options.jobs, err)) {
      // A name nobody here knows is kept, not refused. Its value is a word of its own, so it comes
      // round the loop next and is kept behind it in the same order; app::CheckRouteArguments
      // judges the whole list afterwards.
      options.routing_flags.emplace_back(name);
    }
  }
  return error;
}

// Nests what the route jobs need in `payload`, inside the search's own settings. The client's
// board and companions go in raw, as ready JSON, so the board has to be uploaded before this is
// called.
std::string SearchRequest(const SearchOptions& options, const ClusterClient& client, const std::string& note) {
  json::ObjectWriter payload;
  payload.Texts("arguments", options.routing_flags)
      .Raw("board", client.board_json)
      .Raw("companions", client.companions_json)
      // The search's jobs route under this user's routing settings.
      .Text("routing_defaults", app::CurrentAppConfig().routing);
  json::ObjectWriter request;
  request.Text("job_type", "route")
      .Raw("payload", payload.Str())
      .Integer("variants", options.variants)
      .Integer("keep", options.keep)
      .Integer("rounds", options.rounds)
      .Integer("continuations", options.continuations)
      .Integer("budget_ms", options.budget_ms)
      .Integer("max_attempts", options.jobs.max_attempts)
      .Texts("requires", options.jobs.requirements)
      .Integer("min_memory_mb", options.jobs.min_memory_mb)
      .Text("note", note);
  return request.Str();
}

// Null both when there is no "best" and when it is not an object, so callers treat the two alike.
// The pointer looks into `record` and must not outlive it.
const json::Members* BestOf(const json::Members& record) {
  const json::Value* best = json::Find(record, "best");
  return best ? ObjectMembersOf(*best) : nullptr;
}

// When neither field is set, the user interrupted the watch; that has been told on the output
// already, so it gets no error line.
struct SearchWaited {
  std::optional<json::Value> finished;  // the record that said "finished"
  std::string failure;                  // why the watch ended without one
};

SearchWaited WatchSearch(const Watch& watch, std::int64_t id, std::ostream& out) {
  const std::string path = "/v1/searches/" + std::to_string(id);
  const std::string speaker = "[Search " + std::to_string(id) + "] ";
  // Starts empty, and a state line is never empty, so the first record read is always printed;
  // after that only a changed line is.
  std::string last;
  Patience patience(watch);
  for (;;) {
    // Tested at the top of each turn, so an interrupt that arrives during the pause is seen before
    // another request goes out.
    if (Interrupted(watch)) {
      // The search goes on without the watch; the user may want it back.
      PrintLine(out, Stamped(speaker + "stays on the server: --cluster-status " + watch.server +
                             " shows its jobs, and its best board is fetched with --cluster-fetch"));
      return {std::nullopt, {}};
    }
    const net::HttpResult answer = watch.get(path);
    // A reply with an error status still counts as an answer: patience is for a server that stays
    // silent.
    if (answer.ok) patience.Answered();
    // A 404 ends the watch at once. Other statuses, and a 200 whose body is not a JSON object, are
    // simply polled again.
    if (answer.ok && answer.status == 404) {
      return {std::nullopt, "CLUSTER_SEARCH: the server does not know search " + std::to_string(id)};
    }
    if (answer.ok && answer.status == 200) {
      std::optional<json::Value> record = json::ParseDocument(answer.body, nullptr);
      if (const json::Members* members = record ? ObjectMembersOf(*record) : nullptr) {
        const std::string line = SearchStateLine(*record);
        if (line != last) {
          PrintLine(out, Stamped(speaker + line));
          last = line;
        }
        // The whole record moves out because the report reads its totals and best board. `members`
        // points into it and must not be used after the move.
        if (json::TextField(*members, "state") == "finished") return {std::move(record), {}};
      }
    }
    if (patience.Exhausted()) return {std::nullopt, "CLUSTER_WAIT: " + patience.Why()};
    watch.pause(kPollPauseMs);
  }
}

// Queues the search; its id, or nothing after its error line.
std::optional<std::int64_t> PostSearch(const ClusterClient& client, const SearchOptions& options,
                                       const std::filesystem::path& board, std::ostream& err) {
  const net::HttpResult answer = client.Call("POST", "/v1/searches",
                                             SearchRequest(options, client, board.filename().string()),
                                             "application/json", kVerbCallMs);
  // Only 201 counts as queued. The error line carries the server's body when it answered and the
  // connection's error when it did not.
  if (!answer.ok || answer.status != 201) {
    err << "error: CLUSTER_SUBMIT: " << ForTerminal(answer.ok ? answer.body : answer.error)
        << MayBeQueuedNote(answer, client.server.Str()) << '\n';
    return std::nullopt;
  }
  const std::optional<json::Value> reply = json::ParseDocument(answer.body, nullptr);
  const json::Members* reply_members = reply ? ObjectMembersOf(*reply) : nullptr;
  const std::optional<std::int64_t> id = reply_members ? json::IntegerField(*reply_members, "search_id") : std::nullopt;
  // Without an id there is nothing to watch, so a 201 that lacks one fails as well.
  if (!id) err << "error: CLUSTER_SUBMIT: no search id in " << ForTerminal(answer.body) << '\n';
  return id;
}

// The copper of a job's copy as the server keeps it, or nothing.
std::optional<std::string> JobCopper(const ClusterClient& client, std::int64_t job_id) {
  const net::HttpResult job = client.Call("GET", JobsPath(job_id), {}, "application/json", kVerbCallMs);
  // A failed call, another status, unreadable JSON and a missing field all end as nothing, and the
  // caller has one error line for them.
  if (!job.ok || job.status != 200) return std::nullopt;
  const std::optional<json::Value> job_record = json::ParseDocument(job.body, nullptr);
  const json::Members* fields = job_record ? ResultOf(*job_record) : nullptr;
  if (fields == nullptr) return std::nullopt;
  std::optional<std::string> copper = json::TextField(*fields, "copy_copper");
  // "copy_copper" wins when the result holds both fields.
  if (!copper) copper = json::TextField(*fields, "copper");
  return copper;
}

// The lines of a finished search and its best board's copy when one was
// asked for; the exit code, judged as the routing verb judges its copy.
int ReportFinished(const ClusterClient& client, const json::Members& record, const SearchOptions& options,
                   const std::filesystem::path& board, std::ostream& out, std::ostream& err) {
  PrintLine(out, "search_stop_reason: " + ForTerminal(json::TextField(record, "stop_reason").value_or("?")));
  PrintLine(out, "search_jobs_total: " + IntegerText(record, "jobs_total"));
  const json::Members* best = BestOf(record);
  // A search can finish without a best board; its stop reason and job total are printed even then.
  if (best == nullptr) {
    err << "error: CLUSTER_NO_RESULT: the search kept no board\n";
    return 4;
  }
  const std::int64_t best_job = json::IntegerField(*best, "job_id").value_or(0);
  PrintLine(out, "search_best_job: " + std::to_string(best_job));
  PrintLine(out, "search_connections_left: " + IntegerText(*best, "connections_left"));
  PrintLine(out, "search_hard_findings: " + IntegerText(*best, "hard_findings"));
  // As the routing verb ends for the copy it writes.
  const int judged = RouteResultExit(json::UnsignedField(*best, "connections_left").value_or(0),
                                     json::UnsignedField(*best, "hard_findings").value_or(0));
  // Without --output the exit code still judges the best board, by the counts in the search
  // record, where a missing count reads as 0.
  if (!options.jobs.output) return judged;

  // A second call, made only when a copy is wanted: the copper is read from the best job's own
  // record.
  const std::optional<std::string> copper = JobCopper(client, best_job);
  if (!copper) {
    err << "error: CLUSTER_NO_RESULT: the best job's copper could not be read\n";
    return 4;
  }
  // The copy combines the user's local board file with the fetched copper, so that file is needed
  // again after the search.
  if (const std::string refusal = app::SaveBoardWithCopper(board, *options.jobs.output, *copper).refusal;
      !refusal.empty()) {
    err << "error: " << refusal << '\n';
    // The exit code is worked out from the refusal's text, so rewording a refusal can change it.
    return RefusedCopyExit(refusal);
  }
  PrintLine(out, "search_output: " + *options.jobs.output);
  return judged;
}

}  // namespace

// The watch compares these lines to decide when to print, so a field added here also makes it
// print more often. Round 2 with best job 17, 3 connections left and no hard findings reads
// "<state>, round 2, best Job 17 with 3 left, 0 hard".
std::string SearchStateLine(const json::Value& record) {
  const json::Members* members = ObjectMembersOf(record);
  if (members == nullptr) return "?";
  std::string line = ForTerminal(json::TextField(*members, "state").value_or("?")) + ", round " +
                     IntegerText(*members, "round");
  if (const json::Members* best = BestOf(*members)) {
    line += ", best Job " + IntegerText(*best, "job_id") + " with " + IntegerText(*best, "connections_left") + " left, " +
            IntegerText(*best, "hard_findings") + " hard";
  }
  return line;
}

int RunSubmitSearch(const app::CliWords& words, std::ostream& out, std::ostream& err) {
  if (words.size() < 3) {
    err << "error: CLI_USAGE: " << kSearchUsage << '\n';
    return 2;
  }
  const std::optional<net::Endpoint> endpoint = net::ParseEndpoint(words[1], "");
  if (!endpoint) {
    err << "error: CLI_BAD_ENDPOINT: --submit-search takes HOST:PORT, not " << words[1] << '\n';
    return 2;
  }
  std::string token_error;
  // Made before the options are read because --build uploads through it. A token problem waits in
  // `token_error`, so a usage mistake is reported first, with code 2.
  ClusterClient client = VerbClient(*endpoint, &token_error);
  const std::filesystem::path board = std::string(words[2]);
  SearchOptions options;
  std::string error = ReadSearchOptions(words, client, options, err);
  if (error.empty()) error = app::CheckRouteArguments(board, options.routing_flags);
  if (!error.empty()) {
    err << "error: CLI_USAGE: " << error << '\n';
    return 2;
  }
  // Asked now because a long search whose copy has nowhere to go would be found out only at its
  // end.
  if (const std::optional<int> refused = RefusedOutput(options.jobs, err)) return *refused;
  if (!TokenReady(token_error, err)) return 3;
  if (!client.UploadBoard(board, err)) return 3;
  // Counted from before the search is queued: a Ctrl-C once its queued
  // line is on the screen ends the watch, not the process.
  const platform::CountedInterrupts handlers;
  const std::optional<std::int64_t> id = PostSearch(client, options, board, err);
  if (!id) return 3;
  // Shows the values asked for, not ones the server sent back: with the defaults, "[Search 12]
  // queued: 4 variant(s), keep 2, 1 round(s)".
  PrintLine(out, Stamped("[Search " + std::to_string(*id) + "] queued: " + std::to_string(options.variants) +
                         " variant(s), keep " + std::to_string(options.keep) + ", " + std::to_string(options.rounds) +
                         " round(s)"));
  // This 0 says only that the search was queued, nothing about its boards.
  if (options.jobs.no_wait) return 0;

  const SearchWaited waited = WatchSearch(ClientWatch(client), *id, out);
  if (!waited.finished) {
    // The search goes on on the server; only the watch ends.
    if (!waited.failure.empty()) err << "error: " << waited.failure << '\n';
    // An interrupted watch ends with 4 too, only without an error line.
    return 4;
  }
  // WatchSearch sets `finished` only after finding the record's members, so this pointer is not
  // null.
  return ReportFinished(client, *ObjectMembersOf(*waited.finished), options, board, out, err);
}

}  // namespace router::cluster
