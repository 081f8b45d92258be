#include "cluster/jobs/product_executor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/product/product_job.h"
#include "app/records/run_record.h"
#include "cluster/jobs/board_files.h"
#include "cluster/update/internet_update.h"
#include "cluster/worker/worker_files.h"
#include "core/run_guarded.h"
#include "routing/model/routing_control.h"

namespace router::app {

namespace {

using cluster::FailureKind;
using cluster::JobContext;
using cluster::JobOutcome;

constexpr const char* kPayloadRefusal = "the product job's payload lacks its board or inputs, or names a path";
constexpr std::chrono::milliseconds kTick{500};


// Progress and live copper while the work runs: one tick at once, then one
// every 500 ms until a stop is asked for (which also cuts a tick's wait
// short). The live copper goes up only when its revision changed and the
// period has passed since the last upload.
void Checkpoints(const std::stop_token& stop, const JobContext& context, std::int64_t payload_period_ms,
                 routing::RoutingControl& control) {
  const std::chrono::milliseconds period{
      LiveCopperPeriodMs(context.server_on_this_machine, payload_period_ms)};
  std::chrono::steady_clock::time_point last_upload{};
  std::uint64_t last_revision = 0;
  CopperCheckpoint checkpoint;
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    const routing::RoutingProgress progress = PassOnStopAndProgress(context, control);
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t revision = control.CopperRevision();
    if (context.upload_blob && revision != last_revision && now - last_upload >= period) {
      const std::optional<std::string> address = context.upload_blob(LiveCopperJson(control.CopperSnapshot()));
      if (address) checkpoint = CopperCheckpoint{*address, revision};
      last_revision = revision;
      last_upload = now;
    }
    if (context.log) context.log(ProgressRecordJson(progress, checkpoint));
    std::unique_lock lock(mutex);
    (void)wake.wait_for(lock, stop, kTick, [] { return false; });
  }
}

// A name from the payload for a file the job writes: one plain name, which
// the job places in its own folder.
std::optional<std::string> OutsideItsFolder(const std::string& name) {
  if (name.empty() || update::IsPlainName(name)) return std::nullopt;
  return "the job names a path outside its folder: " + name;
}

// The file's bytes stored as a blob; empty when there is no file or the
// upload failed.
std::string Uploaded(const JobContext& context, const std::filesystem::path& path) {
  if (!context.upload_blob) return {};
  const std::optional<std::string> bytes = cluster::ReadFile(path);
  if (!bytes) return {};
  return context.upload_blob(*bytes).value_or("");
}

JobOutcome RunProduct(const JobContext& context) {
  const json::Members* payload = cluster::ObjectMembersOf(context.payload);
  const std::optional<BoardEntry> board = payload != nullptr ? PayloadBoard(*payload) : std::nullopt;
  const json::Members* inputs_object = payload != nullptr ? ObjectMember(*payload, "inputs") : nullptr;
  if (!board || inputs_object == nullptr) {
    return FailedJob(FailureKind::Input, kPayloadRefusal);
  }
  ProductJobInputs inputs;
  std::string error;
  if (!ReadProductJobFields(*inputs_object, inputs, error)) {
    return FailedJob(FailureKind::Input, error.empty() ? kPayloadRefusal : error);
  }
  for (const std::string* named : {&inputs.trace_path, &inputs.profile_path}) {
    if (std::optional<std::string> refusal = OutsideItsFolder(*named)) {
      return FailedJob(FailureKind::Input, std::move(*refusal));
    }
  }
  const bool variants = json::FlagField(*payload, "variants").value_or(false);
  const std::optional<std::int64_t> step = variants ? std::nullopt : json::IntegerField(*payload, "step");
  if (step && (*step < 0 || *step >= static_cast<std::int64_t>(kDoing.size()))) {
    return FailedJob(FailureKind::Input, "the product job's step is no routing step: " + std::to_string(*step));
  }
  const bool stepping = step.has_value();
  const auto routing_step = static_cast<RoutingStep>(step.value_or(0));

  const FetchedBoard fetched = FetchBoardFiles(context, *payload, board->name, board->sha256);
  if (fetched.failure) return *fetched.failure;
  // What the job writes lands in a folder of its own beside the board's.
  const std::filesystem::path output = context.scratch / "output";
  std::filesystem::path trace_file;
  std::filesystem::path profile_base;
  if (!inputs.trace_path.empty() || !inputs.profile_path.empty()) {
    std::error_code failure;
    std::filesystem::create_directories(output, failure);
    if (failure) return FailedJob(FailureKind::Worker, "the job's folder could not be made: " + failure.message());
  }
  if (!inputs.trace_path.empty()) {
    trace_file = output / inputs.trace_path;
    inputs.trace_path = trace_file.string();
  }
  if (!inputs.profile_path.empty()) {
    profile_base = output / inputs.profile_path;
    inputs.profile_path = profile_base.string();
  }

  routing::RoutingControl control;
  // A stop asked for before the work starts reaches it before it starts.
  if (context.cancel.load()) control.Cancel();
  const std::int64_t payload_period = json::IntegerField(*payload, "checkpoint_ms").value_or(0);
  std::jthread checkpoints([&](const std::stop_token& stop) {
    (void)RunGuarded([&] { Checkpoints(stop, context, payload_period, control); });
  });

  // A step's or variants run's result: the board's address and one object.
  const auto answer = [&](std::string_view key, const std::string& object) {
    json::ObjectWriter writer;
    writer.Text("board_sha256", board->sha256).Raw(key, object);
    return SucceededJob(writer.Str());
  };
  JobOutcome outcome;
  if (variants) {
    const VariantTable table = RunProductVariantsJob(fetched.board, inputs, &control);
    checkpoints.request_stop();
    outcome = answer("variants", VariantTableJson(table));
  } else if (stepping) {
    const json::Value* run = json::Find(*payload, "run");
    const std::string run_text = run != nullptr ? json::Write(*run) : std::string();
    const std::string record = json::TextField(*payload, "record").value_or("");
    const AgentStepResult result =
        RunProductStepJob(fetched.board, inputs, routing_step, run_text, &control, record);
    checkpoints.request_stop();
    outcome = result.outcome
                  ? answer("step_outcome", StepOutcomeJson(*result.outcome))
                  : FailedJob(result.work_failed ? FailureKind::Worker : FailureKind::Input, result.error);
  } else {
    const AgentRouteResult result = RunProductJob(fetched.board, inputs, &control);
    checkpoints.request_stop();
    if (!result.run) {
      outcome = FailedJob(result.work_failed ? FailureKind::Worker : FailureKind::Input, result.error);
    } else {
      ProductJobFiles files;
      std::string trace_note = result.trace_note;
      if (!trace_file.empty() && result.trace_note.empty()) {
        files.trace_sha256 = Uploaded(context, trace_file);
        if (files.trace_sha256.empty()) trace_note = "the record was written on the agent but could not be sent back.";
      }
      if (!profile_base.empty()) {
        files.profile_txt_sha256 = Uploaded(context, profile_base.string() + ".txt");
        files.profile_csv_sha256 = Uploaded(context, profile_base.string() + ".csv");
      }
      outcome = SucceededJob(RouteResultJson(board->sha256, control.Cancelled(), trace_note, *result.run, files));
    }
  }
  checkpoints.join();
  return outcome;
}

}  // namespace

std::int64_t LiveCopperPeriodMs(bool server_on_this_machine, std::int64_t payload_ms) {
  if (server_on_this_machine) return payload_ms > 0 ? payload_ms : kLocalCopperPeriodMs;
  return std::max(payload_ms, kRemoteCopperFloorMs);
}

cluster::JobExecutor ProductJobExecutor() {
  return [](const JobContext& context) { return RunProduct(context); };
}

}  // namespace router::app
