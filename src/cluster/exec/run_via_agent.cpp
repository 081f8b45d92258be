#include "cluster/exec/run_via_agent.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/settings/app_config.h"
#include "cluster/client/board_upload.h"
#include "cluster/client/client_answers.h"
#include "cluster/client/cluster_client.h"
#include "cluster/exec/exec_job.h"
#include "cluster/exec/exec_plan.h"
#include "cluster/host/cluster_host.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/worker/worker_files.h"
#include "core/interrupts.h"
#include "core/json.h"
#include "core/platform.h"
#include "net/temporary_folder.h"

namespace router::cluster {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderPrefix = "pellmark-exec-";

std::int64_t SystemSteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Everything one call starts, gone on every way out: the host with its
// local agent stopped, the temporary folder removed.
struct Road {
  ClusterHost host;
  fs::path folder;

  Road() = default;
  Road(const Road&) = delete;
  Road& operator=(const Road&) = delete;
  ~Road() { Close(); }

  void Close() {
    host.Stop();
    if (!folder.empty()) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
      folder.clear();
    }
  }
};

// The companions' entries of an upload: a JSON array of {"name","sha256"}.
std::vector<ExecFile> CompanionsOf(const std::string& companions_json) {
  std::vector<ExecFile> files;
  const std::optional<json::Value> parsed = json::ParseDocument(companions_json, nullptr);
  if (!parsed || parsed->Index() != json::kArrayIndex) return files;
  for (const json::Value& element : *std::get<json::kArrayIndex>(parsed->data)) {
    const json::Members* members = cluster::ObjectMembersOf(element);
    if (members == nullptr) continue;
    std::optional<std::string> name = json::TextField(*members, "name");
    std::optional<std::string> sha256 = json::TextField(*members, "sha256");
    if (name && sha256) files.push_back(ExecFile{std::move(*name), std::move(*sha256)});
  }
  return files;
}

// The "stderr" text of a live report, when the report is an object with one.
std::optional<std::string> ReportedStderr(const std::string& report) {
  if (report.empty()) return std::nullopt;
  const std::optional<json::Value> parsed = json::ParseDocument(report, nullptr);
  if (!parsed) return std::nullopt;
  const json::Members* members = cluster::ObjectMembersOf(*parsed);
  if (members == nullptr) return std::nullopt;
  return json::TextField(*members, "stderr");
}

// The "error" text of a failed job's result, else the view's own error
// without the failure kind the server puts before it: the user reads what
// the agent said.
std::string JobError(const cluster::JobView& view) {
  if (const json::Members* members = cluster::ObjectMembersOf(view.result)) {
    if (std::optional<std::string> error = json::TextField(*members, "error")) return *error;
  }
  const std::size_t colon = view.error.find(": ");
  if (colon != std::string::npos && cluster::FailureKindFromName(std::string_view(view.error).substr(0, colon))) {
    return view.error.substr(colon + 2);
  }
  return view.error;
}

// Brings one output back: the blob (the client checks it against its
// address) published at the argument's path, never over a file that is
// there. An empty text when it landed, else the error line's text.
std::string FetchOutput(const cluster::ClusterClient& client, const std::string& argument, const std::string& sha256) {
  const std::optional<std::string> bytes = client.FetchBlob(sha256);
  if (!bytes) return argument + " could not be fetched from the agent";
  const fs::path path(argument);
  if (path.has_parent_path()) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
  }
  const platform::PublishResult published = platform::PublishNewFile(path, *bytes);
  if (published.Published()) return {};
  if (published.outcome == platform::PublishOutcome::DestinationExists) {
    return argument + ": the file appeared while the command ran on the agent; not overwritten";
  }
  return argument + ": " + published.reason;
}

// The project files of the command's inputs: a companion that came back
// may never take one's place.
std::vector<fs::path> InputCompanions(const ExecPlan& plan) {
  std::vector<fs::path> companions;
  for (const std::uint64_t index : plan.inputs) {
    for (const std::string& name : ExecOutputCompanionNames(fs::path(plan.arguments[index]).filename().string())) {
      companions.push_back(fs::path(plan.arguments[index]).parent_path() / name);
    }
  }
  return companions;
}

// Brings one project file of an output back beside it, as the verb writes
// it here: never over a file that is there. Empty when it landed, else why
// not, in the words the verb uses.
std::string FetchCompanion(const cluster::ClusterClient& client, const fs::path& path, const std::string& sha256,
                           const std::vector<fs::path>& input_companions) {
  for (const fs::path& input : input_companions) {
    if (platform::SamePath(path, input)) return "it would be the board's own project file";
  }
  const std::optional<std::string> bytes = client.FetchBlob(sha256);
  if (!bytes) return "it could not be fetched from the agent";
  const platform::PublishResult published = platform::PublishNewFile(path, *bytes);
  if (published.Published()) return {};
  if (published.outcome == platform::PublishOutcome::DestinationExists) {
    return "a file of that name is there already and was left as it is";
  }
  return published.reason.empty() ? std::string("it could not be written") : published.reason;
}

// The agent's "copy_project: <name>" line made to say why the file is not
// here; added at the end when the agent printed none.
void SayCompanionNotWritten(std::string& stdout_text, const std::string& name, const std::string& reason) {
  const std::string line = "copy_project: " + name + "\n";
  const std::string said = "copy_project: " + name + " not written: " + reason + "\n";
  std::size_t at = stdout_text.starts_with(line) ? 0 : stdout_text.find("\n" + line);
  if (at == std::string::npos) {
    stdout_text += said;
    return;
  }
  if (at != 0) ++at;
  stdout_text.replace(at, line.size(), said);
}

// Brings the outputs back with their project files. Only the files the
// command was sent to make come back, under the names it makes them with:
// an answer can never write over an input or anything else named on the
// command line. False when an output did not land; its error line is on
// `err`. A project file that did not land is said on its copy_project
// line, as the verb says it here.
bool FetchOutputs(const cluster::ClusterClient& client, const ExecPlan& plan, const ExecResult& result,
                  std::string& stdout_text, std::ostream& err) {
  const std::set<std::uint64_t> expected(plan.outputs.begin(), plan.outputs.end());
  const std::vector<fs::path> input_companions = InputCompanions(plan);
  bool all_landed = true;
  for (const ExecOutputBlob& output : result.outputs) {
    if (!expected.contains(output.index)) continue;
    const std::string& argument = plan.arguments[output.index];
    const std::string failed = FetchOutput(client, argument, output.sha256);
    if (!failed.empty()) {
      err << "error: EXEC_OUTPUT: " << failed << '\n';
      all_landed = false;
      continue;
    }
    const std::vector<std::string> names = ExecOutputCompanionNames(fs::path(argument).filename().string());
    for (const ExecFile& companion : output.companions) {
      if (std::find(names.begin(), names.end(), companion.name) == names.end()) continue;
      const fs::path path = fs::path(argument).parent_path() / companion.name;
      const std::string reason = FetchCompanion(client, path, companion.sha256, input_companions);
      if (!reason.empty()) SayCompanionNotWritten(stdout_text, companion.name, reason);
    }
  }
  return all_landed;
}

class Clock {
 public:
  explicit Clock(const AgentRoadOptions& options) : clock_(options.clock_ms) {}
  [[nodiscard]] std::int64_t Now() const { return clock_ ? clock_() : SystemSteadyMs(); }

 private:
  std::function<std::int64_t()> clock_;
};

// The road of one command, phase by phase. Each phase either hands on to
// the next or ends the road with its answer: an exit code, or nothing
// (run the command here) after the note that says why.
class AgentRoad {
 public:
  AgentRoad(const app::CliWords& words, const fs::path& program, std::ostream& out, std::ostream& err,
            const AgentRoadOptions& options)
      : words_(words),
        program_(program),
        out_(out),
        err_(err),
        options_(options),
        times_(options.times != nullptr ? *options.times : unused_times_),
        clock_(options) {}

  std::optional<int> Run() {
    if (Plan() && Start() && Upload() && Submit() && Watch() && Fetch()) Close();
    return answer_;
  }

 private:
  bool Plan();    // whether and what travels: the command's files and what keeps it here
  bool Start();   // the private orchestrator with its local agent
  bool Upload();  // the input files sent as blobs
  bool Submit();  // the one "exec" job
  bool Watch();   // the agent's standard error relayed until the job ends
  bool Fetch();   // the outputs brought back and published, the agent's texts passed on
  void Close();   // the orchestrator stopped and its folder removed

  // Ends the road: the command runs here, after the note's reason (none
  // when the command's own error here is the line the user needs).
  bool RunHere(std::string_view reason = {}) {
    if (!reason.empty()) err_ << kRunHereNote << reason << '\n';
    answer_.reset();
    return false;
  }
  bool Ended(int code) {
    answer_ = code;
    return false;
  }
  void PassInterrupts();
  [[nodiscard]] bool StillAnswering(const cluster::CallFailure& failure, std::int64_t now);
  void RelayStderr();
  [[nodiscard]] bool StillWaiting(std::int64_t now);
  void Pause() const { std::this_thread::sleep_for(std::chrono::milliseconds(options_.poll_ms)); }

  const app::CliWords& words_;
  const fs::path& program_;
  std::ostream& out_;
  std::ostream& err_;
  const AgentRoadOptions& options_;
  AgentRoadTimes unused_times_;
  AgentRoadTimes& times_;
  const Clock clock_;
  std::optional<int> answer_;

  app::AppConfig config_;
  ExecPlan plan_;
  std::int64_t phase_ = 0;  // when the phase being timed began
  Road road_;
  std::optional<cluster::ClusterClient> client_;
  ExecPayload payload_;
  std::int64_t job_ = 0;

  // Ctrl-C reaches the agent, whose route then stops and answers with what
  // it has, as it would here; a second one ends this process at once, as
  // it would here, and the road goes with it. Counted from the watch on;
  // declared after the road, so the road is closed with the handlers put
  // back.
  std::optional<platform::CountedInterrupts> interrupts_;
  std::int32_t interrupts_before_ = 0;
  std::int32_t interrupts_passed_ = 0;
  std::int64_t queued_since_ = 0;
  std::int64_t running_since_ = -1;
  std::int64_t unanswered_since_ = -1;
  std::string relayed_;
  cluster::JobView view_;
};

bool AgentRoad::Plan() {
  plan_ = PlanExec(words_);
  if (plan_.run_here) {
    // A command whose output has no folder fails here on it at once; its
    // own error is the line the user needs, and it comes first.
    return RunHere(plan_.reason == kOutputFolderMissing ? std::string_view() : std::string_view(plan_.reason));
  }
  // A profile's value is the stem of the two files the run writes, not a
  // file of its own, so nothing named by it could come back.
  for (std::size_t i = 0; i + 1 < plan_.arguments.size(); ++i) {
    if (plan_.arguments[i] == "--profile") return RunHere("a profile is written here");
  }
  // The agent takes a sent configuration without the scripts and would
  // route under other rules.
  if (!plan_.configured_rule_scripts.empty()) {
    return RunHere("the configuration names rule scripts, which are read here");
  }
  // What the verb would refuse here it would refuse on the agent too, but
  // only here can it see the files that stand in the way.
  if (plan_.refusal) {
    err_ << RefusalLine(*plan_.refusal);
    return Ended(static_cast<int>(plan_.refusal->exit));
  }
  config_ = app::CurrentAppConfig();
  // A command the agent would refuse is not worth an agent; an empty one
  // travels all the same, and the agent's refusal says why it runs here.
  if (plan_.arguments.empty()) return true;
  if (const std::optional<std::string> refusal = ExecCommandRefusal(plan_.arguments)) {
    return RunHere("the agent would refuse it: " + *refusal);
  }
  // What is left to refuse is a file the command names that is not there,
  // or is a folder: no file to send, and the command fails here on it with
  // its own error, which then comes first.
  return !ExecRefusalBeforeSending(plan_.arguments, plan_.inputs, plan_.outputs, config_.routing) || RunHere();
}

bool AgentRoad::Start() {
  phase_ = clock_.Now();
  std::string error;
  const std::optional<fs::path> folder = net::MakeTemporaryFolder(kFolderPrefix, &error);
  if (!folder) return RunHere("the orchestrator did not start: " + error);
  road_.folder = *folder;
  ClusterHostSettings settings;
  settings.http_port = 0;
  settings.state_dir = road_.folder;
  settings.discovery_port = 0;
  settings.local_agents = true;
  settings.agent_program = program_;
  settings.take_installed = false;
  settings.agent_jobs = 1;
  settings.pin_agents = false;
  settings.agent_benchmark = false;
  settings.private_host = true;
  settings.heartbeat_ms = config_.heartbeat_ms;
  const bool started = road_.host.Start(settings, error);
  if (!started || road_.host.local_agent_count == 0) {
    return RunHere("the orchestrator did not start: " +
                   (!started && !error.empty() ? error : road_.host.LocalAgentsNote()));
  }
  client_.emplace(net::Endpoint{"127.0.0.1", road_.host.listen_port}, road_.host.ClusterToken());
  times_.host_ms = clock_.Now() - phase_;
  return true;
}

bool AgentRoad::Upload() {
  phase_ = clock_.Now();
  payload_.arguments = plan_.arguments;
  for (const std::uint64_t index : plan_.inputs) {
    const fs::path input(plan_.arguments[index]);
    // The upload says its own error.
    const std::optional<cluster::BoardUpload> upload = cluster::UploadBoard(*client_, input, err_);
    if (!upload) return RunHere();
    payload_.inputs.push_back(ExecInput{index, ExecFile{input.filename().string(), upload->board_sha256},
                                        CompanionsOf(upload->companions_json)});
  }
  for (const std::uint64_t index : plan_.outputs) {
    payload_.outputs.push_back(ExecOutput{index, fs::path(plan_.arguments[index]).filename().string()});
  }
  payload_.config = config_.text;
  times_.upload_ms = clock_.Now() - phase_;
  return true;
}

bool AgentRoad::Submit() {
  const std::string verb = plan_.arguments.empty() ? std::string() : plan_.arguments.front();
  const std::optional<std::int64_t> job = client_->SubmitJob("exec", WriteExecPayload(payload_), verb, 0, 0);
  if (!job) return RunHere("the orchestrator did not take the job");
  job_ = *job;
  return true;
}

bool AgentRoad::Watch() {
  interrupts_.emplace();
  interrupts_before_ = platform::Interrupts();
  queued_since_ = clock_.Now();
  phase_ = queued_since_;
  for (;;) {
    PassInterrupts();
    // Looked at before the job is asked for: an agent that delivered its
    // result and then ended shows the job completed in this same round.
    const bool agent_gone = !road_.host.agent_process.Running();
    cluster::CallFailure failure;
    const std::optional<cluster::JobView> answer = client_->JobState(job_, &failure);
    const std::int64_t now = clock_.Now();
    if (!answer) {
      if (!StillAnswering(failure, now)) return false;
      Pause();
      continue;
    }
    unanswered_since_ = -1;
    view_ = *answer;
    RelayStderr();
    if (view_.state == "failed" || view_.state == "cancelled") {
      return RunHere("the agent's job " + view_.state + ": " + JobError(view_));
    }
    if (view_.state == "completed") break;
    if (!StillWaiting(now)) return false;
    if (agent_gone) return RunHere("the agent process has gone");
    Pause();
  }
  times_.run_ms = clock_.Now() - phase_;
  return true;
}

void AgentRoad::PassInterrupts() {
  const std::int32_t counted = platform::Interrupts() - interrupts_before_;
  if (counted >= 2) {
    road_.Close();
    platform::EndAsInterrupted();
  }
  if (counted > interrupts_passed_ && road_.host.agent_process.pid > 0) {
    ::kill(static_cast<pid_t>(road_.host.agent_process.pid), SIGINT);
    interrupts_passed_ = counted;
  }
}

// False (the road ended) when the orchestrator forgot the job, which will
// then never end, or has not answered for the limit.
bool AgentRoad::StillAnswering(const cluster::CallFailure& failure, std::int64_t now) {
  if (failure.status == 404) return RunHere("the agent's job failed: the orchestrator no longer knows it");
  if (unanswered_since_ < 0) unanswered_since_ = now;
  if (now - unanswered_since_ >= options_.unanswered_limit_ms) return RunHere("the orchestrator stopped answering");
  return true;
}

// Passes on what the live report adds to the standard error relayed so far.
void AgentRoad::RelayStderr() {
  const std::optional<std::string> reported = ReportedStderr(view_.report);
  if (!reported || reported->size() <= relayed_.size() || !reported->starts_with(relayed_)) return;
  err_ << std::string_view(*reported).substr(relayed_.size());
  err_.flush();
  relayed_ = *reported;
}

// The queue's clock for a job not yet ended: false (the road ended) when
// it has waited in the queue for the longest time.
bool AgentRoad::StillWaiting(std::int64_t now) {
  if (view_.state == "queued") {
    // A job given back to the queue waits its full time again.
    if (running_since_ >= 0) {
      running_since_ = -1;
      queued_since_ = now;
    }
    const std::int64_t longest =
        options_.longest_queued_ms > 0 ? options_.longest_queued_ms : config_.longest_queued_ms;
    if (now - queued_since_ < longest) return true;
    return RunHere("no agent took the job within " + std::to_string(longest) + " ms");
  }
  if (running_since_ < 0) {
    running_since_ = now;
    times_.queued_ms = now - phase_;
    phase_ = now;
    if (options_.on_job_running) options_.on_job_running(road_.host.agent_process.pid);
  }
  return true;
}

bool AgentRoad::Fetch() {
  const std::optional<ExecResult> result = ReadExecResult(view_.result);
  if (!result) return RunHere("the agent's result could not be read");
  phase_ = clock_.Now();
  std::string stdout_text = result->stdout_text;
  const bool outputs_failed = !FetchOutputs(*client_, plan_, *result, stdout_text, err_);
  times_.fetch_ms = clock_.Now() - phase_;
  out_ << stdout_text;
  if (result->stderr_text.starts_with(relayed_)) {
    err_ << std::string_view(result->stderr_text).substr(relayed_.size());
  } else {
    err_ << result->stderr_text;
  }
  // An output that did not come back is an output the user does not have,
  // whatever the agent made of the command.
  answer_ = outputs_failed ? static_cast<int>(app::CliExit::OUTPUT_FAILURE) : result->exit_code;
  return true;
}

void AgentRoad::Close() {
  phase_ = clock_.Now();
  road_.Close();
  times_.stop_ms = clock_.Now() - phase_;
}

}  // namespace

std::optional<int> RunViaAgent(const app::CliWords& words, const fs::path& program, std::ostream& out,
                               std::ostream& err, const AgentRoadOptions& options) {
  return AgentRoad(words, program, out, err, options).Run();
}

}  // namespace router::cluster
