#include "cluster/window/cluster_search.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "app/options/job_arguments.h"
#include "app/records/log_file.h"
#include "cluster/client/cluster_client.h"
#include "cluster/window/cluster_arguments.h"
#include "core/run_guarded.h"

namespace router::cluster {
namespace {

constexpr std::string_view kJson = "application/json";
constexpr std::int32_t kCallTimeoutMs = 30000;

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// An object or array without members counts as absent throughout.
const json::Members* FilledObject(const json::Value* value) {
  if (value == nullptr || value->Index() != json::kObjectIndex) return nullptr;
  const json::Members* members = std::get<json::kObjectIndex>(value->data).get();
  return members != nullptr && !members->empty() ? members : nullptr;
}

const json::Elements* FilledArray(const json::Value* value) {
  if (value == nullptr || value->Index() != json::kArrayIndex) return nullptr;
  const json::Elements* elements = std::get<json::kArrayIndex>(value->data).get();
  return elements != nullptr && !elements->empty() ? elements : nullptr;
}

// A readable document: the call completed with 200 and a JSON object with
// at least one member.
std::optional<json::Members> Document(const net::HttpResult& answer) {
  if (!answer.ok || answer.status != 200) return std::nullopt;
  const std::optional<json::Value> parsed = json::ParseDocument(answer.body, nullptr);
  if (!parsed) return std::nullopt;
  const json::Members* members = FilledObject(&*parsed);
  if (members == nullptr) return std::nullopt;
  return *members;
}

struct SearchJob {
  std::int64_t search_id = 0;
  std::string state;
  std::int64_t job_id = 0;
};

std::vector<SearchJob> JobsOf(const json::Members& status, std::int64_t search_id) {
  std::vector<SearchJob> jobs;
  const json::Elements* elements = FilledArray(json::Find(status, "jobs"));
  if (elements == nullptr) return jobs;
  for (const json::Value& element : *elements) {
    if (element.Index() != json::kObjectIndex) continue;
    const json::Members* members = std::get<json::kObjectIndex>(element.data).get();
    if (members == nullptr) continue;
    SearchJob job{json::IntegerField(*members, "search_id").value_or(0),
                  json::TextField(*members, "state").value_or(""), json::IntegerField(*members, "job_id").value_or(0)};
    if (job.search_id == search_id) jobs.push_back(std::move(job));
  }
  return jobs;
}

bool Ended(const std::string& state) { return state == "completed" || state == "failed" || state == "cancelled"; }

class Search {
 public:
  Search(const std::filesystem::path& board, const std::vector<std::string>& arguments,
         const app::ClusterSettings& cluster, std::mutex& mutex, ClusterProgress& progress,
         const std::atomic<bool>& cancel, const std::filesystem::path& log_path, const std::string& start_copper,
         const ClusterSearchOptions& options)
      : board_(board),
        arguments_(arguments),
        cluster_(cluster),
        mutex_(mutex),
        progress_(progress),
        cancel_(cancel),
        start_copper_(start_copper),
        options_(options),
        reach_(options.reach ? *options.reach : WindowClusterReach()) {
    if (!log_path.empty()) log_ = std::make_unique<app::SeparateLog>(log_path);
  }

  ClusterOutcome Run();

  ClusterOutcome Fail(const std::string& message) {
    outcome_.error = message;
    Show([&](ClusterProgress& p) {
      p.error = message;
      p.text = message;
      p.finished = true;
    });
    return outcome_;
  }

 private:
  void Say(const std::string& line) {
    app::LogInfo("[Cluster route] " + line);
    if (options_.record_line) options_.record_line(line);
    if (log_) {
      log_->Write(line);
      log_->Flush();
    }
  }

  template <typename Change>
  void Show(const Change& change) {
    const std::lock_guard lock(mutex_);
    change(progress_);
    if (progress_.text != last_logged_) {
      last_logged_ = progress_.text;
      Say(last_logged_);
    }
  }

  [[nodiscard]] std::int64_t Now() const { return options_.clock_ms ? options_.clock_ms() : SteadyMs(); }
  void Pause() const {
    if (options_.pause) {
      options_.pause(options_.poll_ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.poll_ms));
    }
  }

  net::HttpResult Call(std::string_view method, const std::string& path, std::string_view body = {}) const {
    return client_.Call(method, path, body, kJson, kCallTimeoutMs);
  }

  // The phases of Run; each gives the failure's text when the search
  // ends there.
  std::optional<std::string> Resolve();  // the server found, the variants and continuations counted
  std::optional<std::string> Upload();   // the board and its project files sent
  std::optional<std::string> Post();     // the search queued
  std::optional<std::string> Watch();    // its rounds shown until it finished
  std::optional<std::string> Fetch();    // its best board's copper read back
  void ShowRound(const std::string& state, const std::optional<json::Members>& status);

  void SummaryLine();
  // The request's members in their order.
  [[nodiscard]] std::string Request(std::int32_t variants, std::int32_t continuations) const;
  // Says each newly ended job of the search once; its error texts join
  // the gathered ones.
  void ReportEnded(const std::vector<SearchJob>& jobs);
  // True when the search must end now (the stop gave up).
  bool StopHandling();

  const std::filesystem::path& board_;
  const std::vector<std::string>& arguments_;
  const app::ClusterSettings& cluster_;
  std::mutex& mutex_;
  ClusterProgress& progress_;
  const std::atomic<bool>& cancel_;
  const std::string& start_copper_;
  const ClusterSearchOptions& options_;
  const ClusterReach reach_;
  std::unique_ptr<app::SeparateLog> log_;
  cluster::ClusterClient client_;
  ClusterOutcome outcome_;
  std::string last_logged_;
  std::optional<net::Endpoint> endpoint_;
  std::int32_t variants_ = 0;
  std::int32_t continuations_ = 0;
  std::int64_t search_id_ = 0;
  std::optional<json::Members> search_;  // the search's last record
  std::set<std::int64_t> reported_;
  std::vector<std::string> errors_;
  bool stopping_ = false;
  std::optional<std::int64_t> stop_time_;
};

void Search::SummaryLine() {
  std::string line = "cluster route of " + board_.filename().string() + ": " + std::to_string(cluster_.variants) +
                     " variant(s), keep " + std::to_string(cluster_.keep) + ", " + std::to_string(cluster_.rounds) +
                     " round(s), " + std::to_string(cluster_.continuations) + " continuation(s) per board";
  if (cluster_.budget_minutes > 0) line += ", budget " + std::to_string(cluster_.budget_minutes) + " min";
  if (cluster_.rip_up) {
    line += ", rip-up " + std::to_string(cluster_.rip_up_depth) + "/" + std::to_string(cluster_.rip_up_branching) +
            "/" + std::to_string(cluster_.rip_up_capacity);
  } else {
    line += ", no rip-up";
  }
  line += "; server " + cluster_.server;
  Say(line);
}

std::string Search::Request(std::int32_t variants, std::int32_t continuations) const {
  json::ObjectWriter payload;
  payload.Texts("arguments", arguments_).Raw("board", client_.board_json).Raw("companions", client_.companions_json);
  if (!start_copper_.empty()) payload.Text("start_copper", start_copper_);
  json::ObjectWriter request;
  request.Text("job_type", "route")
      .Raw("payload", payload.Str())
      .Integer("variants", variants)
      .Integer("keep", std::max<std::int32_t>(cluster_.keep, 1))
      .Integer("rounds", std::max<std::int32_t>(cluster_.rounds, 0))
      .Integer("continuations", continuations)
      .Integer("budget_ms", static_cast<std::int64_t>(std::max<std::int32_t>(cluster_.budget_minutes, 0)) * 60000)
      .Integer("max_attempts", 0)
      .Raw("requires", "[]")
      .Integer("min_memory_mb", 0)
      .Text("note", board_.filename().string());
  return request.Str();
}

void Search::ReportEnded(const std::vector<SearchJob>& jobs) {
  for (const SearchJob& job : jobs) {
    if (!Ended(job.state) || reported_.contains(job.job_id)) continue;
    reported_.insert(job.job_id);
    const std::optional<json::Members> document = Document(Call("GET", cluster::JobPath(job.job_id)));
    const json::Members* result = document ? FilledObject(json::Find(*document, "result")) : nullptr;
    std::string line = "job " + std::to_string(job.job_id) + " " + EscapedServerText(job.state);
    if (result != nullptr) {
      const std::string error = EscapedServerText(json::TextField(*result, "error").value_or(""));
      if (!error.empty()) {
        line += ": " + error;
        if (std::find(errors_.begin(), errors_.end(), error) == errors_.end()) errors_.push_back(error);
      } else if (const std::optional<std::int64_t> left = json::IntegerField(*result, "connections_left")) {
        line += ": " + std::to_string(*left) + " connection(s) left, " +
                std::to_string(json::IntegerField(*result, "hard_findings").value_or(0)) + " hard finding(s)";
      }
    }
    Say(line);
  }
}

bool Search::StopHandling() {
  if (cancel_.load() && !stopping_) {
    const std::int64_t asked = Now();
    const net::HttpResult answer = Call("POST", "/v1/searches/" + std::to_string(search_id_) + "/stop");
    Show([](ClusterProgress& p) { p.text = "stopping: the agents finish with the boards they have"; });
    if (answer.ok && answer.status == 200) stop_time_ = asked;
    stopping_ = true;
  }
  if (!stopping_) return false;
  if (stop_time_ && Now() - *stop_time_ <= options_.stop_grace_ms) return false;
  const net::HttpResult answer = Call("GET", "/v1/status");
  if (answer.ok) {
    const std::optional<json::Value> parsed = json::ParseDocument(answer.body, nullptr);
    if (const json::Members* status = parsed ? FilledObject(&*parsed) : nullptr) {
      for (const SearchJob& job : JobsOf(*status, search_id_)) {
        if (job.state == "queued" || job.state == "running") {
          (void)Call("POST", cluster::JobPath(job.job_id) + "/cancel");
        }
      }
    }
  }
  return true;
}

ClusterOutcome Search::Run() {
  SummaryLine();
  const std::string refusal = app::CheckRouteArguments(board_, arguments_);
  if (!refusal.empty()) return Fail("the routing settings cannot be sent as they are: " + refusal);
  std::optional<std::string> failed = Resolve();
  if (!failed) failed = Upload();
  if (!failed) failed = Post();
  if (!failed) failed = Watch();
  if (!failed) failed = Fetch();
  return failed ? Fail(*failed) : outcome_;
}

std::optional<std::string> Search::Resolve() {
  Show([](ClusterProgress& p) { p.text = "finding the server"; });
  std::string found;
  endpoint_ = ResolveClusterServer(cluster_.server, found, cluster_.name, reach_);
  if (!endpoint_) return found;
  variants_ = cluster_.variants;
  continuations_ = cluster_.continuations;
  if (variants_ >= 1 && continuations_ >= 1) return std::nullopt;
  const auto count = static_cast<std::int32_t>(ClusterAgents(*endpoint_, reach_).size());
  if (variants_ < 1) {
    variants_ = std::max(count, 1);
    Say("variants: one per agent, " + std::to_string(variants_));
  }
  if (continuations_ < 1) {
    continuations_ = ContinuationsFor(cluster_, count);
    Say("continuations per kept board: " + std::to_string(continuations_) + " for " + std::to_string(count) +
        " agent(s)");
  }
  return std::nullopt;
}

std::optional<std::string> Search::Upload() {
  const std::string server = endpoint_->Str();
  Show([&](ClusterProgress& p) {
    p.server = server;
    p.text = "uploading the board to " + server;
  });
  client_ = cluster::ClusterClient(*endpoint_, reach_.token);
  client_.timeouts.job_ms = kCallTimeoutMs;
  std::ostringstream upload_errors;
  if (client_.UploadBoard(board_, upload_errors)) return std::nullopt;
  std::string said = upload_errors.str();
  while (!said.empty() && said.back() == '\n') said.pop_back();
  return "the board could not be uploaded: " + said;
}

std::optional<std::string> Search::Post() {
  const net::HttpResult posted = Call("POST", "/v1/searches", Request(variants_, continuations_));
  if (!posted.ok) return "the server refused the search: " + posted.error;
  if (posted.status != 201) return "the server refused the search: " + EscapedServerText(posted.body);
  const std::optional<json::Value> answer = json::ParseDocument(posted.body, nullptr);
  const json::Members* answer_members =
      answer && answer->Index() == json::kObjectIndex ? std::get<json::kObjectIndex>(answer->data).get() : nullptr;
  const std::optional<std::int64_t> id =
      answer_members != nullptr ? json::IntegerField(*answer_members, "search_id") : std::nullopt;
  if (!id) return std::string("no search id in the server's answer");
  search_id_ = *id;
  Show([&](ClusterProgress& p) {
    p.search_id = search_id_;
    p.text = "queued: " + std::to_string(variants_) + " variant(s)";
  });
  return std::nullopt;
}

std::optional<std::string> Search::Watch() {
  const std::string search_path = "/v1/searches/" + std::to_string(search_id_);
  std::int64_t unanswered_since = -1;
  for (;;) {
    if (StopHandling()) return std::string(kSearchStopped);
    search_ = Document(Call("GET", search_path));
    const std::optional<json::Members> status = Document(Call("GET", "/v1/status"));
    if (!search_) {
      // A server that no longer answers would be polled for ever.
      const std::int64_t now = Now();
      if (unanswered_since < 0) unanswered_since = now;
      if (now - unanswered_since >= options_.unanswered_limit_ms) {
        return std::string("the cluster server stopped answering");
      }
      Pause();
      continue;
    }
    unanswered_since = -1;
    const std::string state = EscapedServerText(json::TextField(*search_, "state").value_or("?"));
    ShowRound(state, status);
    if (state == "finished") return std::nullopt;
    Pause();
  }
}

void Search::ShowRound(const std::string& state, const std::optional<json::Members>& status) {
  const auto round = static_cast<std::int32_t>(json::IntegerField(*search_, "round").value_or(0));
  const std::int64_t total = json::IntegerField(*search_, "jobs_total").value_or(0);
  const json::Members* best = FilledObject(json::Find(*search_, "best"));
  std::vector<ClusterAgentProgress> rows;
  std::int64_t done = 0;
  std::int64_t running = 0;
  if (status) {
    rows = AgentsFrom(*status);
    const std::vector<SearchJob> jobs = JobsOf(*status, search_id_);
    ReportEnded(jobs);
    for (const SearchJob& job : jobs) {
      if (Ended(job.state)) ++done;
      if (job.state == "running") ++running;
    }
  }
  Show([&](ClusterProgress& p) {
    p.round = round;
    p.jobs_total = total;
    p.jobs_done = done;
    p.jobs_running = running;
    if (best != nullptr) {
      p.best_job_id = json::IntegerField(*best, "job_id");
      p.best_connections_left = json::IntegerField(*best, "connections_left").value_or(-1);
      p.best_hard_findings = json::IntegerField(*best, "hard_findings").value_or(0);
    }
    p.agents = std::move(rows);
    p.text = state + ", round " + std::to_string(round) + ": " + std::to_string(done) + " of " +
             std::to_string(total) + " job(s) done, " + std::to_string(running) + " running";
  });
}

std::optional<std::string> Search::Fetch() {
  outcome_.stop_reason = EscapedServerText(json::TextField(*search_, "stop_reason").value_or(""));
  const json::Members* best = FilledObject(json::Find(*search_, "best"));
  if (best == nullptr) {
    std::string message = "the search kept no board (" + outcome_.stop_reason + ")";
    for (const std::string& error : errors_) message += "; " + error;
    return message;
  }
  outcome_.best_job_id = json::IntegerField(*best, "job_id").value_or(0);
  outcome_.connections_left = json::IntegerField(*best, "connections_left").value_or(0);
  outcome_.hard_findings = json::IntegerField(*best, "hard_findings").value_or(0);
  Show([&](ClusterProgress& p) {
    p.text = "fetching the best board (job " + std::to_string(outcome_.best_job_id) + ")";
  });
  const std::optional<json::Members> job = Document(Call("GET", cluster::JobPath(outcome_.best_job_id)));
  const json::Members* result = job ? FilledObject(json::Find(*job, "result")) : nullptr;
  const std::optional<std::string> copper = result != nullptr ? json::TextField(*result, "copper") : std::nullopt;
  if (!copper) return std::string("the best job's copper could not be read from the server");
  outcome_.copper = *copper;
  Show([&](ClusterProgress& p) {
    p.text = "finished: job " + std::to_string(outcome_.best_job_id) + ", " + std::to_string(outcome_.connections_left) +
             " connection(s) left, " + std::to_string(outcome_.hard_findings) + " hard finding(s) (" +
             outcome_.stop_reason + ")";
    p.finished = true;
  });
  return std::nullopt;
}

}  // namespace

ClusterOutcome RunClusterSearch(const std::filesystem::path& board, const std::vector<std::string>& arguments,
                                const app::ClusterSettings& cluster, std::mutex& progress_mutex,
                                ClusterProgress& progress, const std::atomic<bool>& cancel,
                                const std::filesystem::path& log_path, const std::string& start_copper,
                                const ClusterSearchOptions& options) {
  std::unique_ptr<Search> search;
  ClusterOutcome outcome;
  // Whatever escapes a step becomes the route's failure, never the
  // window's exception.
  const GuardedOutcome guarded = RunGuarded([&] {
    search = std::make_unique<Search>(board, arguments, cluster, progress_mutex, progress, cancel, log_path,
                                      start_copper, options);
    outcome = search->Run();
  });
  if (!guarded.failed) return outcome;
  const std::string message = "cluster route failed: " + guarded.message;
  if (search) return search->Fail(message);
  ClusterOutcome failed;
  failed.error = message;
  const std::lock_guard lock(progress_mutex);
  progress.error = message;
  progress.text = message;
  progress.finished = true;
  return failed;
}

}  // namespace router::cluster
