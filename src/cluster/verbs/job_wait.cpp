/*
 * Turns a client verb's endpoint into a client with a token, submits jobs through it, and polls
 * them until each has ended, the user interrupts or the server stays silent too long. ClientWatch
 * wraps the client in a Watch of callbacks, so WaitForJobs reaches the server, the pause and the
 * interrupt counter only through that object. The helpers that read a job's JSON record tolerate
 * missing fields, because records come from a remote server. Callers check the token error
 * VerbClient reports with TokenReady before they send anything.
 */
#include "cluster/verbs/job_wait.h"

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include "app/settings/product_settings_store.h"
#include "cluster/client/client_token.h"
#include "cluster/protocol/log_stamp.h"
#include "cluster/protocol/request_signing.h"
#include "cluster/verbs/cluster_verbs.h"
#include "cluster/verbs/remote_text.h"
#include "cluster/verbs/verb_output.h"
#include "cluster/worker/worker_files.h"
#include "core/interrupts.h"

namespace router::cluster {
namespace {

// A pause sleeps whole slices, so its length is rounded up: 120 ms would take three slices, 150
// ms.
constexpr std::int64_t kPauseSliceMs = 50;

// A state not named here, unknown ones included, counts as unfinished and keeps the job polled.
bool Ended(std::string_view state) { return state == "completed" || state == "cancelled" || state == "failed"; }

// What stands for the record of a job the server answered 404 for: a job it
// does not know will never end there.
json::Value ForgottenJob() {
  // Shaped like a server record, so that WaitForJobs prints and files it on the same path as a
  // real one; "failed" is what makes Ended accept it.
  auto members = std::make_shared<json::Members>();
  members->emplace_back("state", json::Value("failed"));
  members->emplace_back("error", json::Value("the server does not know the job"));
  return json::Value(std::move(members));
}

}  // namespace

// A token that cannot be loaded does not stop the client from being built; the failure is told
// only through token_error, which may be null when the caller does not care.
ClusterClient VerbClient(const net::Endpoint& endpoint, std::string* token_error) {
  const std::filesystem::path settings = app::DefaultSettingsFolder();
  ClientToken token = LoadClientToken(settings);
  // Must come before the token is moved into the client below. An empty token without an error of
  // its own is reported as kNoTokenError, and a usable token leaves the text empty.
  if (token_error != nullptr) {
    *token_error = token.token.empty() && token.error.empty() ? std::string(kNoTokenError) : token.error;
  }
  ClusterClient client(endpoint, std::move(token.token));
  client.token_source = TokenSource(settings);
  client.timeouts.job_ms = kVerbCallMs;
  return client;
}

bool TokenReady(const std::string& token_error, std::ostream& err) {
  if (token_error.empty()) return true;
  err << "error: CLUSTER_TOKEN: " << ForTerminal(token_error) << '\n';
  return false;
}

std::string MayBeQueuedNote(const net::HttpResult& answer, const std::string& server) {
  // With an answer in hand, even a refusal, there is no doubt to warn of.
  if (answer.ok) return {};
  // Sent, and no answer that could be read came back: the server may have
  // acted on it.
  const bool reached = answer.error.starts_with("no complete response") ||
                       answer.error.starts_with("an unreadable status line") ||
                       answer.error.starts_with(kUnsignedAnswerError);
  // The test goes by how the error text begins, so rewording those errors in the client would
  // silently drop this note. Other failures, where nothing shows that the request arrived, get
  // none.
  if (!reached) return {};
  return "; the server may have queued it all the same: --cluster-status " + server +
         " lists its jobs, so look there before submitting again";
}

Watch ClientWatch(const ClusterClient& client) {
  Watch watch;
  // Holds the client by reference: the client must outlive the returned Watch.
  watch.get = [&client](std::string_view path) {
    return client.Call("GET", path, {}, "application/json", kVerbCallMs);
  };
  watch.now_ms = [] { return WallClockMs(); };
  watch.interrupts = &platform::InterruptCounter();
  // The counter's pointer is copied into the lambda, since the local watch it is read from ends
  // with this function.
  watch.pause = [counter = watch.interrupts](std::int64_t ms) {
    // In slices, so that Ctrl-C ends the wait within a slice.
    for (std::int64_t waited = 0; waited < ms && counter->load() == 0; waited += kPauseSliceMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPauseSliceMs));
    }
  };
  watch.server = client.server.Str();
  return watch;
}

// Null when the record is no object, has no "result", or the result is no object. The pointer
// leads into the record, which must stay alive while it is used.
const json::Members* ResultOf(const json::Value& record) {
  const json::Members* members = ObjectMembersOf(record);
  const json::Value* result = members ? json::Find(*members, "result") : nullptr;
  return result ? ObjectMembersOf(*result) : nullptr;
}

std::string IntegerText(const json::Members& members, std::string_view key) {
  return std::to_string(json::IntegerField(members, key).value_or(0));
}

// A Watch without a counter can never be interrupted.
bool Interrupted(const Watch& watch) { return watch.interrupts != nullptr && watch.interrupts->load() != 0; }

std::string Patience::Why() const {
  return "the server at " + watch_.server + " has answered no poll for " +
         std::to_string(kUnansweredPollLimitMs / 1000) + " s";
}

std::optional<std::int64_t> PostJob(const ClusterClient& client, const SubmitRequest& request, std::ostream& err) {
  const net::HttpResult answer = client.Call("POST", "/v1/jobs", ToJson(request), "application/json", kVerbCallMs);
  if (!answer.ok || answer.status != 201) {
    err << "error: CLUSTER_SUBMIT: " << ForTerminal(answer.ok ? answer.body : answer.error)
        << MayBeQueuedNote(answer, client.server.Str()) << '\n';
    return std::nullopt;
  }
  // Reached only with status 201, so a missing id here is an unreadable success and not a refusal.
  if (const std::optional<std::int64_t> id = JobIdFromAnswer(answer.body)) return id;
  // A server that accepted something without naming it: the job may exist,
  // but nothing can follow it, so say so rather than end silently.
  err << "error: CLUSTER_SUBMIT: no job id in " << ForTerminal(answer.body) << '\n';
  return std::nullopt;
}

// For a running job on agent 3 at 437 permille in its second attempt the line reads "running on
// Agent 3, 43% (attempt 2)": the division drops the tenths, and a first attempt is not mentioned.
std::string JobStateLine(const json::Value& record) {
  const json::Members* members = ObjectMembersOf(record);
  if (members == nullptr) return "?";
  const std::string state = json::TextField(*members, "state").value_or("?");
  std::string line = ForTerminal(state);
  const std::optional<std::int64_t> agent = json::IntegerField(*members, "agent_id");
  if (state == "running" && agent) {
    const std::int64_t permille = json::IntegerField(*members, "progress_permille").value_or(0);
    line += " on Agent " + std::to_string(*agent) + ", " + std::to_string(permille / 10) + "%";
  }
  const std::optional<std::int64_t> attempts = json::IntegerField(*members, "attempts");
  if (attempts && *attempts > 1) line += " (attempt " + std::to_string(*attempts) + ")";
  return line;
}

namespace {

// The ids of the queued jobs that no connected agent can run, as the
// server's status lists them; empty when it does not answer.
std::set<std::int64_t> JobsNobodyCanRun(const Watch& watch) {
  std::set<std::int64_t> ids;
  const net::HttpResult answer = watch.get("/v1/status");
  if (!answer.ok || answer.status != 200) return ids;
  const std::optional<json::Value> status = json::ParseDocument(answer.body, nullptr);
  const json::Members* members = status ? ObjectMembersOf(*status) : nullptr;
  const json::Value* listed = members != nullptr ? json::Find(*members, "unassignable_jobs") : nullptr;
  // The index is checked before std::get, which throws on another alternative, and the array
  // pointer before it is followed.
  if (listed == nullptr || listed->Index() != json::kArrayIndex || !std::get<json::kArrayIndex>(listed->data)) {
    return ids;
  }
  for (const json::Value& element : *std::get<json::kArrayIndex>(listed->data)) {
    if (element.Index() == json::kIntegerIndex) ids.insert(std::get<json::kIntegerIndex>(element.data));
  }
  return ids;
}

// How often, in rounds, the server's status is asked while a job waits in
// the queue.
constexpr int kStatusEveryRounds = 5;

}  // namespace

JobsWaited WaitForJobs(const Watch& watch, const std::vector<std::int64_t>& ids, std::ostream& out,
                       std::ostream& err) {
  JobsWaited waited;
  std::map<std::int64_t, std::string> printed;
  std::map<std::int64_t, std::string> states;
  std::set<std::int64_t> said_unrunnable;
  Patience patience(watch);
  // Ends by comparing counts, and finished holds one entry per id, so the ids must be distinct. An
  // empty list returns at once without a request.
  for (int round = 0; waited.finished.size() < ids.size(); ++round) {
    if (Interrupted(watch)) {
      waited.interrupted = true;
      // The jobs go on without the watch; the user may want them back.
      for (const std::int64_t id : ids) {
        if (waited.finished.contains(id)) continue;
        // No entry means that no readable state has come for this job yet.
        const auto state = states.find(id);
        const std::string where = state == states.end() ? std::string("on the server")
                                                        : ForTerminal(state->second) + " on the server";
        PrintLine(out, Stamped("[Submit] Job " + std::to_string(id) + " stays " + where + ": --cluster-status " +
                               watch.server + " shows it, --cluster-cancel " + watch.server + " " +
                               std::to_string(id) + " cancels it"));
      }
      break;
    }
    bool queued = false;
    for (const std::int64_t id : ids) {
      if (waited.finished.contains(id)) continue;
      const net::HttpResult answer = watch.get(JobsPath(id));
      // A failed call leaves the patience running; the job is simply asked again next round.
      if (!answer.ok) continue;
      // An answer of whatever status shows the server is there, so this comes before the status
      // and body are looked at.
      patience.Answered();
      std::optional<json::Value> record;
      if (answer.status == 404) {
        record = ForgottenJob();
      } else if (answer.status == 200) {
        record = json::ParseDocument(answer.body, nullptr);
      }
      // Another status, or a body that is no JSON object, says nothing about the job; it stays
      // unfinished.
      if (!record || ObjectMembersOf(*record) == nullptr) continue;
      const std::string line = JobStateLine(*record);
      auto [last, first] = printed.try_emplace(id, line);
      // Prints only when the text changes: 431 and then 438 permille both read 43%, so the second
      // poll stays silent.
      if (first || last->second != line) {
        last->second = line;
        PrintLine(out, Stamped("[Submit] Job " + std::to_string(id) + ": " + line));
      }
      const std::optional<std::string> state = json::TextField(*ObjectMembersOf(*record), "state");
      if (state) states[id] = *state;
      if (state == "queued") queued = true;
      // Moves the record away, so it must remain the last use of it in the round; the state was
      // copied out before.
      if (state && Ended(*state)) waited.finished.emplace(id, std::move(*record));
    }
    // Leaves before the status request, the patience check and the pause, none of which matter
    // once the last job has ended.
    if (waited.finished.size() == ids.size()) break;
    // A job that waits for an agent nobody connected has is no silent
    // wait: the server knows, and says so in its status.
    if (queued && round % kStatusEveryRounds == 0) {
      // Asked in rounds 0, 5, 10 and so on, and only if a job was seen queued in that same round.
      for (const std::int64_t id : JobsNobodyCanRun(watch)) {
        const auto state = states.find(id);
        // The server may list other clients' jobs, which have no entry in states. The insert
        // stands last so that a job is marked as told only when its line is really printed, once
        // per wait.
        if (state == states.end() || state->second != "queued" || !said_unrunnable.insert(id).second) continue;
        PrintLine(out, Stamped("[Submit] Job " + std::to_string(id) +
                               ": no connected agent can run it; it waits until one that can connects "
                               "(--cluster-status " + watch.server + " lists the agents)"));
      }
    }
    // Checked after the polls, so an answer in this round counts before the wait is given up.
    if (patience.Exhausted()) {
      waited.gave_up = true;
      err << "error: CLUSTER_WAIT: " << patience.Why() << "; " << (ids.size() - waited.finished.size())
          << " job(s) left unfinished\n";
      break;
    }
    watch.pause(kPollPauseMs);
  }
  // After an interrupt or a lost server, finished still holds the records of the jobs that had
  // ended by then.
  return waited;
}

}  // namespace router::cluster
