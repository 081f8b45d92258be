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

#include "app/options/board_options.h"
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

namespace router::app {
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

}  // namespace

std::optional<int> RunViaAgent(const CliWords& words, const fs::path& program, std::ostream& out, std::ostream& err,
                               const AgentRoadOptions& options) {
  AgentRoadTimes unused_times;
  AgentRoadTimes& times = options.times != nullptr ? *options.times : unused_times;
  const Clock clock(options);
  const ExecPlan plan = PlanExec(words);
  if (plan.run_here) {
    // A command whose output has no folder fails here on it at once; its
    // own error is the line the user needs, and it comes first.
    if (plan.reason != kOutputFolderMissing) err << kRunHereNote << plan.reason << '\n';
    return std::nullopt;
  }
  // A profile's value is the stem of the two files the run writes, not a
  // file of its own, so nothing named by it could come back.
  for (std::size_t i = 0; i + 1 < plan.arguments.size(); ++i) {
    if (plan.arguments[i] == "--profile") {
      err << kRunHereNote << "a profile is written here\n";
      return std::nullopt;
    }
  }
  // Rule scripts that this machine's configuration names are files here;
  // the agent takes a sent configuration without them and would route
  // under other rules.
  {
    const CliWords probe = {"--route-board", "board.kicad_pcb"};
    if (!ParseBoardCommand(probe, CurrentAppConfig().routing).rule_scripts.empty()) {
      err << kRunHereNote << "the configuration names rule scripts, which are read here\n";
      return std::nullopt;
    }
  }
  // What the verb would refuse here it would refuse on the agent too, but
  // only here can it see the files that stand in the way.
  if (plan.refusal) {
    err << RefusalLine(*plan.refusal);
    return static_cast<int>(plan.refusal->exit);
  }
  const AppConfig config = CurrentAppConfig();
  // A command the agent would refuse is not worth an agent; an empty one
  // travels all the same, and the agent's refusal says why it runs here.
  if (!plan.arguments.empty()) {
    if (const std::optional<std::string> refusal = ExecCommandRefusal(plan.arguments)) {
      err << kRunHereNote << "the agent would refuse it: " << *refusal << '\n';
      return std::nullopt;
    }
    // What is left to refuse is a file the command names that is not
    // there, or is a folder: no file to send, and the command fails here
    // on it with its own error, which then comes first.
    if (ExecRefusalBeforeSending(plan.arguments, plan.inputs, plan.outputs, config.routing)) return std::nullopt;
  }

  std::int64_t phase = clock.Now();
  Road road;
  std::string error;
  const std::optional<fs::path> folder = net::MakeTemporaryFolder(kFolderPrefix, &error);
  if (!folder) {
    err << kRunHereNote << "the orchestrator did not start: " << error << '\n';
    return std::nullopt;
  }
  road.folder = *folder;
  ClusterHostSettings settings;
  settings.http_port = 0;
  settings.state_dir = road.folder;
  settings.discovery_port = 0;
  settings.local_agents = true;
  settings.agent_program = program;
  settings.take_installed = false;
  settings.agent_jobs = 1;
  settings.pin_agents = false;
  settings.agent_benchmark = false;
  settings.private_host = true;
  settings.heartbeat_ms = config.heartbeat_ms;
  const bool started = road.host.Start(settings, error);
  if (!started || road.host.local_agent_count == 0) {
    err << kRunHereNote << "the orchestrator did not start: "
        << (!started && !error.empty() ? error : road.host.LocalAgentsNote()) << '\n';
    return std::nullopt;
  }
  const cluster::ClusterClient client(net::Endpoint{"127.0.0.1", road.host.listen_port}, road.host.ClusterToken());
  times.host_ms = clock.Now() - phase;

  phase = clock.Now();
  ExecPayload payload;
  payload.arguments = plan.arguments;
  for (const std::uint64_t index : plan.inputs) {
    const fs::path input(plan.arguments[index]);
    const std::optional<cluster::BoardUpload> upload = cluster::UploadBoard(client, input, err);
    if (!upload) return std::nullopt;
    payload.inputs.push_back(ExecInput{index, ExecFile{input.filename().string(), upload->board_sha256},
                                       CompanionsOf(upload->companions_json)});
  }
  for (const std::uint64_t index : plan.outputs) {
    payload.outputs.push_back(ExecOutput{index, fs::path(plan.arguments[index]).filename().string()});
  }
  payload.config = config.text;
  times.upload_ms = clock.Now() - phase;

  const std::string verb = plan.arguments.empty() ? std::string() : plan.arguments.front();
  const std::optional<std::int64_t> job = client.SubmitJob("exec", WriteExecPayload(payload), verb, 0, 0);
  if (!job) {
    err << kRunHereNote << "the orchestrator did not take the job\n";
    return std::nullopt;
  }

  // Ctrl-C reaches the agent, whose route then stops and answers with what
  // it has, as it would here; a second one ends this process at once, as
  // it would here, and the road goes with it.
  const platform::CountedInterrupts interrupts;
  const std::int32_t interrupts_before = platform::Interrupts();
  std::int32_t interrupts_passed = 0;
  const std::int64_t longest_queued =
      options.longest_queued_ms > 0 ? options.longest_queued_ms : config.longest_queued_ms;
  std::string relayed;
  std::int64_t queued_since = clock.Now();
  std::int64_t running_since = -1;
  std::int64_t unanswered_since = -1;
  phase = queued_since;
  cluster::JobView view;
  for (;;) {
    const std::int32_t counted = platform::Interrupts() - interrupts_before;
    if (counted >= 2) {
      road.Close();
      platform::EndAsInterrupted();
    }
    if (counted > interrupts_passed && road.host.agent_process.pid > 0) {
      ::kill(static_cast<pid_t>(road.host.agent_process.pid), SIGINT);
      interrupts_passed = counted;
    }
    // Looked at before the job is asked for: an agent that delivered its
    // result and then ended shows the job completed in this same round.
    const bool agent_gone = !road.host.agent_process.Running();
    cluster::CallFailure failure;
    const std::optional<cluster::JobView> answer = client.JobState(*job, &failure);
    const std::int64_t now = clock.Now();
    if (!answer) {
      // The orchestrator forgot the job: it will never end.
      if (failure.status == 404) {
        err << kRunHereNote << "the agent's job failed: the orchestrator no longer knows it\n";
        return std::nullopt;
      }
      if (unanswered_since < 0) unanswered_since = now;
      if (now - unanswered_since >= options.unanswered_limit_ms) {
        err << kRunHereNote << "the orchestrator stopped answering\n";
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(options.poll_ms));
      continue;
    }
    unanswered_since = -1;
    view = *answer;
    if (const std::optional<std::string> reported = ReportedStderr(view.report)) {
      if (reported->size() > relayed.size() && reported->starts_with(relayed)) {
        err << std::string_view(*reported).substr(relayed.size());
        err.flush();
        relayed = *reported;
      }
    }
    if (view.state == "failed" || view.state == "cancelled") {
      err << kRunHereNote << "the agent's job " << view.state << ": " << JobError(view) << '\n';
      return std::nullopt;
    }
    if (view.state == "completed") break;
    if (view.state == "queued") {
      // A job given back to the queue waits its full time again.
      if (running_since >= 0) {
        running_since = -1;
        queued_since = now;
      }
      if (now - queued_since >= longest_queued) {
        err << kRunHereNote << "no agent took the job within " << longest_queued << " ms\n";
        return std::nullopt;
      }
    } else if (running_since < 0) {
      running_since = now;
      times.queued_ms = now - phase;
      phase = now;
      if (options.on_job_running) options.on_job_running(road.host.agent_process.pid);
    }
    if (agent_gone) {
      err << kRunHereNote << "the agent process has gone\n";
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options.poll_ms));
  }
  times.run_ms = clock.Now() - phase;

  const std::optional<ExecResult> result = ReadExecResult(view.result);
  if (!result) {
    err << kRunHereNote << "the agent's result could not be read\n";
    return std::nullopt;
  }
  phase = clock.Now();
  std::string stdout_text = result->stdout_text;
  const bool outputs_failed = !FetchOutputs(client, plan, *result, stdout_text, err);
  times.fetch_ms = clock.Now() - phase;
  out << stdout_text;
  if (result->stderr_text.starts_with(relayed)) {
    err << std::string_view(result->stderr_text).substr(relayed.size());
  } else {
    err << result->stderr_text;
  }
  phase = clock.Now();
  road.Close();
  times.stop_ms = clock.Now() - phase;
  // An output that did not come back is an output the user does not have,
  // whatever the agent made of the command.
  if (outputs_failed) return static_cast<int>(CliExit::OUTPUT_FAILURE);
  return result->exit_code;
}

}  // namespace router::app
