/*
 * Sends the window's open board to the orchestrator as a "product" job, polls it until it ends,
 * and turns the returned JSON into a route, a step outcome or a variant table. The three public
 * runs share one path: SubmitAndWatch guards the upload, the submission and the poll loop, and
 * hands back either a result or an error text. Each run then picks its own part out of that
 * result. During polling, control flows both ways through the RoutingControl: its cancel flag
 * becomes a finish request to the agent, and the agent's progress and live copper are written into
 * it. Only a route has a further stage, in which the agent's trace and profile are fetched as
 * blobs and written to disk.
 */
#include "cluster/window/product_jobs.h"

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "app/records/run_record.h"
#include "app/settings/app_config.h"
#include "cluster/client/cluster_client.h"
#include "core/platform.h"
#include "core/run_guarded.h"

namespace router::cluster {
namespace {

// Bounds the client's job calls and the live copper fetch. The fetch runs inside the poll loop, so
// a slow one delays the next poll by up to this long.
constexpr std::int32_t kCallTimeoutMs = 30000;

// A steady clock, so that a change of the system time cannot stretch or cut short a wait. Only
// differences between two readings mean anything.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Null when the value is not an object. The pointer borrows from `value` and is valid only while
// that value lives.
const json::Members* MembersOf(const json::Value& value) {
  if (value.Index() != json::kObjectIndex) return nullptr;
  return std::get<json::kObjectIndex>(value.data).get();
}

// The poll loop of one submitted job.
class Watch {
 public:
  Watch(const AgentJobRoad& road, const cluster::ClusterClient& client, routing::RoutingControl& control, bool mirror)
      : road_(road), client_(client), control_(control), mirror_(mirror) {}

  // Returns with a result only for the state "completed"; every other exit sets the error. The
  // queue limit starts counting here, after the job was submitted.
  WatchedJob Run(std::int64_t job_id, std::int64_t longest_queued_ms) {
    WatchedJob watched;
    std::int64_t queued_since = Now();
    // Negative means that the last poll was answered, so the clock in use must not give negative
    // times.
    std::int64_t unanswered_since = -1;
    bool finish_accepted = false;
    for (;;) {
      // A cancelled run ends the agent's work early and still waits for
      // what the agent has; a refused request is asked again next round.
      if (control_.Cancelled() && !finish_accepted) finish_accepted = client_.FinishJob(job_id);
      cluster::CallFailure failure;
      const std::optional<cluster::JobView> view = client_.JobState(job_id, &failure);
      const std::int64_t now = Now();
      if (!view) {
        // A job the orchestrator no longer knows will never end.
        if (failure.status == 404) {
          watched.error = "the agent's job failed: the orchestrator no longer knows it";
          return watched;
        }
        // The gap is measured from the first missed poll, not the last good one. With a limit of
        // 30000 and a first miss at 1000, the watch ends at the first missed poll at or after
        // 31000; one answer in between starts the count afresh.
        if (unanswered_since < 0) unanswered_since = now;
        if (now - unanswered_since >= road_.unanswered_limit_ms) {
          watched.error = std::string(kOrchestratorStoppedAnswering);
          return watched;
        }
        Pause();
        continue;
      }
      unanswered_since = -1;
      // Tested before the agent's own state, so a result the orchestrator already holds is kept
      // even if the agent's process has ended since.
      if (view->state == "completed") {
        watched.result = view->result;
        return watched;
      }
      // Failed and cancelled jobs are left out so that they reach the branch below, which reports
      // the job's own error instead of the agent's end.
      if (view->state != "failed" && view->state != "cancelled" && road_.agent_gone) {
        if (std::string gone = road_.agent_gone(); !gone.empty()) {
          watched.error = "the agent's job failed: " + gone;
          return watched;
        }
      }
      if (view->state == "queued") {
        // With a limit of 5000 and a start at 1000, a poll at 6000 goes on and one at 6001 cancels
        // the job. Polls without an answer do not move the start, so a gap in the answers counts
        // as queued time.
        if (now - queued_since > longest_queued_ms) {
          (void)client_.CancelJob(job_id);
          watched.error = std::string(kNoAgentTookTheJob);
          return watched;
        }
      } else {
        // The limit counts the time the job stayed queued without a break.
        queued_since = now;
      }
      if (view->state == "failed" || view->state == "cancelled") {
        watched.error = "the agent's job " + view->state;
        // The agent's reason is added only when the result is an object; otherwise the text stops
        // at the state, as in "the agent's job failed".
        if (const json::Members* result = MembersOf(view->result)) {
          watched.error += ": " + json::TextField(*result, "error").value_or("");
        }
        return watched;
      }
      // Reached only by a job that is still alive; the report of a poll that ends the watch is not
      // shown.
      Progress(*view);
      Pause();
    }
  }

 private:
  [[nodiscard]] std::int64_t Now() const { return road_.clock_ms ? road_.clock_ms() : SteadyMs(); }

  void Pause() const {
    if (road_.pause) {
      road_.pause(road_.poll_ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(road_.poll_ms));
    }
  }

  void Progress(const cluster::JobView& view) {
    routing::RoutingProgress progress;
    app::CopperCheckpoint checkpoint;
    std::string error;
    if (view.report.empty() || !app::ReadProgressRecord(view.report, progress, error, &checkpoint)) {
      // Without a readable record the job's permille stands in, as a count out of 1000. A negative
      // value is raised to 0 first, because the cast to unsigned would turn -1 into a huge count.
      control_.Publish(routing::RoutingStage::Routing, static_cast<std::uint64_t>(std::max<std::int64_t>(view.progress_permille, 0)),
                       1000, view.detail);
      return;
    }
    // Live copper is fetched only when the agent names a new blob; a
    // failed fetch is not tried again for that blob.
    if (!checkpoint.copper_sha256.empty() && checkpoint.copper_sha256 != fetched_copper_) {
      fetched_copper_ = checkpoint.copper_sha256;
      const net::HttpResult answer =
          client_.Call("GET", "/v1/blobs/" + fetched_copper_, "", "application/json", kCallTimeoutMs);
      routing::RoutingPreview copper;
      std::string reason;
      // The copper is read into a local preview and handed over only when all of it was readable,
      // so a failed fetch leaves the control's copper as it was.
      if (answer.ok && answer.status == 200 && app::ReadLiveCopper(answer.body, copper, reason)) {
        control_.ReplaceCopper(std::move(copper.segments), std::move(copper.vias));
      }
    }
    if (mirror_) {
      control_.Mirror(std::move(progress));
    } else {
      control_.Publish(progress.stage, progress.completed, progress.total, progress.detail);
    }
  }

  // The road, the client and the control are held by reference and must outlive the watch.
  const AgentJobRoad& road_;
  const cluster::ClusterClient& client_;
  routing::RoutingControl& control_;
  const bool mirror_;
  std::string fetched_copper_;
};

// The order matters: the payload is built from the client's board and companion JSON, read after
// the upload has succeeded, and the watch needs the id that the submission returns.
WatchedJob SubmitAndWatchUnguarded(const AgentJobRoad& road, const app::ProductState& state,
                                   std::string_view extra_members, routing::RoutingControl& control, bool mirror) {
  WatchedJob watched;
  cluster::ClusterClient client(road.endpoint, road.token);
  client.timeouts.job_ms = kCallTimeoutMs;
  std::ostringstream upload_errors;
  if (!client.UploadBoard(state.Path(), upload_errors)) {
    // The upload reports its errors as lines; the trailing line ends are dropped so the text can
    // close a one-line message.
    std::string said = upload_errors.str();
    while (!said.empty() && said.back() == '\n') said.pop_back();
    watched.error = "the board could not be sent to the agent: " + said;
    return watched;
  }
  const app::AppConfig config = app::CurrentAppConfig();
  const std::int64_t checkpoint_ms = road.checkpoint_ms > 0 ? road.checkpoint_ms : config.checkpoint_ms;
  const std::int64_t longest_queued_ms = road.longest_queued_ms > 0 ? road.longest_queued_ms : config.longest_queued_ms;
  const std::string payload = app::ProductJobPayload(client.board_json, client.companions_json,
                                                     app::ProductJobInputsFor(state), checkpoint_ms, extra_members);
  const std::optional<std::int64_t> job =
      client.SubmitJob("product", payload, state.Path().filename().string(), 0, 0);
  if (!job) {
    watched.error = "the orchestrator did not take the job";
    return watched;
  }
  Watch watch(road, client, control, mirror);
  return watch.Run(*job, longest_queued_ms);
}

// Counts the plain name too: the names tried are the path itself, then "-2" up to "-99".
constexpr int kMostNumberedNames = 99;

// `path` with "-N" put before `extension` (or before its last extension
// when `path` does not end in `extension`); N = 1 leaves it as it is.
std::filesystem::path Numbered(const std::string& path, std::string_view extension, int number) {
  if (number <= 1) return path;
  std::string stem = path;
  std::string tail;
  // "a.rtrace.jsonl" with the extension ".rtrace.jsonl" and number 2 gives "a-2.rtrace.jsonl",
  // where splitting at the last dot would give "a.rtrace-2.jsonl". A path without any extension
  // gets the number at its end.
  if (path.size() > extension.size() && path.ends_with(extension)) {
    stem = path.substr(0, path.size() - extension.size());
    tail = std::string(extension);
  } else {
    const std::filesystem::path as_path(path);
    tail = as_path.extension().string();
    stem = path.substr(0, path.size() - tail.size());
  }
  return stem + "-" + std::to_string(number) + tail;
}

// Publishes the bytes at `path`, or at the first numbered name that is
// free; the path it landed at, or nothing with the reason.
std::optional<std::filesystem::path> PublishUnderFreeName(const std::string& path, std::string_view extension,
                                                          const std::string& bytes, std::string& reason) {
  for (int number = 1; number <= kMostNumberedNames; ++number) {
    const std::filesystem::path destination = Numbered(path, extension, number);
    // The publish call itself tells whether the name is taken, so no separate check for existence
    // can go stale before the write.
    const platform::PublishResult published = platform::PublishNewFile(destination, bytes);
    if (published.Published()) return destination;
    // Only a taken name is worth another number; any other failure ends the search at once with
    // its reason.
    if (published.outcome != platform::PublishOutcome::DestinationExists) {
      reason = destination.string() + ": " + published.reason;
      return std::nullopt;
    }
  }
  reason = Numbered(path, extension, kMostNumberedNames).string() + " and the names before it are taken";
  return std::nullopt;
}

// The trace and profile an agent wrote for a route come back as blobs and
// land beside the paths the window's settings name, as a route here would
// write them, never over an existing file. Sets the route's published trace
// and, when a file named did not land, its trace note.
void PublishJobFiles(const AgentJobRoad& road, const app::ProductState& state, app::AgentRouteResult& result) {
  const app::ProductJobInputs inputs = app::ProductJobInputsFor(state);
  const cluster::ClusterClient client(road.endpoint, road.token);
  std::string refusal;
  const auto publish = [&](const std::string& sha256, const std::string& path,
                           std::string_view extension) -> std::optional<std::filesystem::path> {
    // No blob or no configured path means there is nothing to publish, which is not a failure and
    // leaves no note.
    if (sha256.empty() || path.empty()) return std::nullopt;
    const std::optional<std::string> bytes = client.FetchBlob(sha256);
    std::string reason;
    std::optional<std::filesystem::path> landed;
    if (!bytes) {
      reason = path + ": the agent's copy could not be fetched";
    } else {
      landed = PublishUnderFreeName(path, extension, *bytes, reason);
    }
    // Only the first failure is kept; the remaining files are still tried.
    if (!landed && refusal.empty()) refusal = "the agent's trace or profile could not be written: " + reason;
    return landed;
  };
  if (std::optional<std::filesystem::path> trace = publish(result.files.trace_sha256, inputs.trace_path, ".rtrace.jsonl")) {
    result.trace_published = std::move(*trace);
  }
  // The base path is checked here because, once ".txt" or ".csv" is appended, it would no longer
  // look empty to the lambda.
  if (!inputs.profile_path.empty()) {
    (void)publish(result.files.profile_txt_sha256, inputs.profile_path + ".txt", ".txt");
    (void)publish(result.files.profile_csv_sha256, inputs.profile_path + ".csv", ".csv");
  }
  // A note the result already carries takes precedence over a publishing failure.
  if (!refusal.empty() && result.trace_note.empty()) result.trace_note = refusal;
}

}  // namespace

WatchedJob SubmitAndWatch(const AgentJobRoad& road, const app::ProductState& state, std::string_view extra_members,
                          routing::RoutingControl& control, bool mirror) {
  WatchedJob watched;
  // The canvas's run threads get a text whatever goes wrong here.
  const GuardedOutcome guarded =
      RunGuarded([&] { watched = SubmitAndWatchUnguarded(road, state, extra_members, control, mirror); });
  if (guarded.failed) {
    // Starts from an empty value so that a failure carries an error and no result.
    watched = WatchedJob{};
    watched.error = "the agent's job could not be watched: " + guarded.message;
  }
  return watched;
}

app::AgentRouteResult RunProductRoute(const AgentJobRoad& road, const app::ProductState& state,
                                      routing::RoutingControl& control) {
  control.SetPhase("Routing on this machine's agent");
  const WatchedJob watched = SubmitAndWatch(road, state, {}, control, true);
  if (!watched.result) {
    app::AgentRouteResult result;
    result.error = watched.error;
    return result;
  }
  app::AgentRouteResult result = app::ReadRouteResult(*watched.result, state);
  // Files are fetched only when the answer could be read as a run.
  if (result.run) PublishJobFiles(road, state, result);
  return result;
}

app::AgentStepResult RunProductStep(const AgentJobRoad& road, const app::ProductState& state, app::RoutingStep step,
                                    routing::RoutingControl& control, std::string_view record) {
  // The pointer made from this borrows the run held by the state; it is null when the board has
  // none yet.
  const std::optional<app::ProductRun>& run = state.Run();
  const WatchedJob watched =
      SubmitAndWatch(road, state, app::StepJobMembers(step, record, run ? &*run : nullptr), control, false);
  app::AgentStepResult result;
  if (!watched.result) {
    result.error = watched.error;
    return result;
  }
  const json::Members* members = MembersOf(*watched.result);
  const json::Value* outcome = members != nullptr ? json::Find(*members, "step_outcome") : nullptr;
  const json::Members* outcome_members = outcome != nullptr ? MembersOf(*outcome) : nullptr;
  // One test covers three cases: a result that is not an object, a missing "step_outcome", and one
  // that is not an object itself.
  if (outcome_members == nullptr) {
    result.error = "the agent returned no step";
    return result;
  }
  std::string refusal;
  result.outcome = app::ReadStepOutcome(*outcome_members, state, refusal);
  if (!result.outcome) result.error = refusal;
  return result;
}

app::VariantTable RunProductVariants(const AgentJobRoad& road, const app::ProductState& state,
                                     routing::RoutingControl& control) {
  const WatchedJob watched = SubmitAndWatch(road, state, app::kVariantsJobMembers, control, false);
  app::VariantTable table;
  if (!watched.result) {
    table.error = watched.error;
    return table;
  }
  const json::Members* members = MembersOf(*watched.result);
  const json::Value* variants = members != nullptr ? json::Find(*members, "variants") : nullptr;
  if (variants == nullptr) {
    table.error = "the agent returned no variants";
    return table;
  }
  // The value is passed on whatever its JSON type; judging its shape is left to the reader.
  return app::ReadVariantTable(*variants);
}

}  // namespace router::cluster
