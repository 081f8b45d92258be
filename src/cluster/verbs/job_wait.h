#pragma once

// What the submission verbs share: a client of the server named on the
// command line, posting one job, and watching jobs or a search until they
// end. A watch ends when everything has ended, on an interrupt, or when the
// server has answered no poll for a while; a job the server no longer
// knows counts as failed.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/client/cluster_client.h"
#include "cluster/protocol/job_messages.h"
#include "core/json.h"
#include "net/http_client.h"

namespace router::cluster {

// How long polls may go unanswered, one after another, before a watch
// gives up on the server.
inline constexpr std::int64_t kUnansweredPollLimitMs = 30000;
inline constexpr std::int64_t kPollPauseMs = 1000;
inline constexpr std::int32_t kVerbCallMs = 30000;

// A client of the server at `endpoint`, signed with this user's cluster
// token (QUORVEL_CLUSTER_TOKEN or "cluster.token"). Without a token every
// call fails with kNoTokenError; `token_error` then says why there is none
// (naming both places), and TokenReady says it.
[[nodiscard]] ClusterClient VerbClient(const net::Endpoint& endpoint, std::string* token_error = nullptr);

// True when VerbClient found a token; otherwise false after
// "error: CLUSTER_TOKEN: " and why on `err` (the verb then exits 3).
[[nodiscard]] bool TokenReady(const std::string& token_error, std::ostream& err);

// The words that follow a submission's transport failure when the request
// reached the server before the answer was lost: the job may be queued
// all the same, and a second submission would be a second job. Empty when
// the request never left (the server was not reached).
[[nodiscard]] std::string MayBeQueuedNote(const net::HttpResult& answer, const std::string& server);

// How a watch polls, pauses and tells the time; the verbs use the client,
// the wall clock and a real pause, tests their own.
struct Watch {
  std::function<net::HttpResult(std::string_view path)> get;
  std::function<std::int64_t()> now_ms;
  // Pauses about `ms`; may return early when the interrupt counter rose.
  std::function<void(std::int64_t ms)> pause;
  const std::atomic<std::int32_t>* interrupts = nullptr;
  std::string server;  // HOST:PORT, named when the server stops answering
};

// A watch over `client` on the process's interrupt counter.
[[nodiscard]] Watch ClientWatch(const ClusterClient& client);

// POST "/v1/jobs": the new job's id on 201 with an integer "job_id".
// Otherwise nothing, after "error: CLUSTER_SUBMIT: " and the server's
// answer (or the transport failure, or "no job id in " and a 201 body that
// names none) on `err`.
[[nodiscard]] std::optional<std::int64_t> PostJob(const ClusterClient& client, const SubmitRequest& request,
                                                  std::ostream& err);

// The state line of a job record: the state ("?" when absent), for a
// running job with an agent " on Agent <id>, <percent>%", and
// " (attempt <n>)" from the second attempt on.
[[nodiscard]] std::string JobStateLine(const json::Value& record);

struct JobsWaited {
  // The last record of each job that ended, by id.
  std::map<std::int64_t, json::Value> finished;
  bool interrupted = false;
  bool gave_up = false;  // the server stopped answering
};

// Polls the jobs once a round, printing "[Submit] Job <id>: <line>",
// stamped, whenever a job's state line changes, until every job has ended,
// the interrupt counter is not 0 at the start of a round, or no poll has
// been answered for kUnansweredPollLimitMs (then "error: CLUSTER_WAIT: "
// goes to `err`). A 404 ends the job as failed. A queued job that the
// server's status lists among the jobs no connected agent can run is said
// so, once. A watch ended by an interrupt says, for each job it leaves,
// that the job stays on the server and how to follow or cancel it.
[[nodiscard]] JobsWaited WaitForJobs(const Watch& watch, const std::vector<std::int64_t>& ids, std::ostream& out,
                                     std::ostream& err);

// Counts how long the answers have stayed away: Answered() at each
// answer, Exhausted() once none came for the limit.
class Patience {
 public:
  explicit Patience(const Watch& watch) : watch_(watch), last_answer_ms_(watch.now_ms()) {}
  void Answered() { last_answer_ms_ = watch_.now_ms(); }
  [[nodiscard]] bool Exhausted() const { return watch_.now_ms() - last_answer_ms_ >= kUnansweredPollLimitMs; }
  // "the server at HOST:PORT has answered no poll for 30 s".
  [[nodiscard]] std::string Why() const;

 private:
  const Watch& watch_;
  std::int64_t last_answer_ms_;
};

// The "result" object of a job record; null when there is none.
[[nodiscard]] const json::Members* ResultOf(const json::Value& record);

// The integer member `key` in decimal; "0" when absent or not an integer.
[[nodiscard]] std::string IntegerText(const json::Members& members, std::string_view key);

// Whether the counter of a watch is above 0.
[[nodiscard]] bool Interrupted(const Watch& watch);

}  // namespace router::cluster
