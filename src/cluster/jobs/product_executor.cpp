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

namespace router::cluster {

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
  app::CopperCheckpoint checkpoint;
  std::mutex mutex;
  std::condition_variable_any wake;
  while (!stop.stop_requested()) {
    const routing::RoutingProgress progress = PassOnStopAndProgress(context, control);
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t revision = control.CopperRevision();
    if (context.upload_blob && revision != last_revision && now - last_upload >= period) {
      const std::optional<std::string> address = context.upload_blob(app::LiveCopperJson(control.CopperSnapshot()));
      if (address) checkpoint = app::CopperCheckpoint{*address, revision};
      last_revision = revision;
      last_upload = now;
    }
    if (context.log) context.log(app::ProgressRecordJson(progress, checkpoint));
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

// What a product job's payload asks for.
struct ProductRequest {
  const json::Members* payload = nullptr;
  BoardEntry board;
  app::ProductJobInputs inputs;
  bool variants = false;
  std::optional<app::RoutingStep> step;  // a routing step's job; none: the whole route
};

// The payload read into its request; the failure when it asks for nothing
// this executor runs.
std::optional<JobOutcome> ReadRequest(const JobContext& context, ProductRequest& request) {
  request.payload = cluster::ObjectMembersOf(context.payload);
  const json::Members* payload = request.payload;
  const std::optional<BoardEntry> board = payload != nullptr ? PayloadBoard(*payload) : std::nullopt;
  const json::Members* inputs_object = payload != nullptr ? ObjectMember(*payload, "inputs") : nullptr;
  if (!board || inputs_object == nullptr) {
    return FailedJob(FailureKind::Input, kPayloadRefusal);
  }
  request.board = *board;
  std::string error;
  if (!app::ReadProductJobFields(*inputs_object, request.inputs, error)) {
    return FailedJob(FailureKind::Input, error.empty() ? kPayloadRefusal : error);
  }
  for (const std::string* named : {&request.inputs.trace_path, &request.inputs.profile_path}) {
    if (std::optional<std::string> refusal = OutsideItsFolder(*named)) {
      return FailedJob(FailureKind::Input, std::move(*refusal));
    }
  }
  request.variants = json::FlagField(*payload, "variants").value_or(false);
  const std::optional<std::int64_t> step = request.variants ? std::nullopt : json::IntegerField(*payload, "step");
  if (step && (*step < 0 || *step >= static_cast<std::int64_t>(app::kDoing.size()))) {
    return FailedJob(FailureKind::Input, "the product job's step is no routing step: " + std::to_string(*step));
  }
  if (step) request.step = static_cast<app::RoutingStep>(*step);
  return std::nullopt;
}

// The files the job writes besides its answer, in a folder of their own
// beside the board's; empty paths where none is asked for.
struct WrittenFiles {
  std::filesystem::path trace_file;
  std::filesystem::path profile_base;
};

// Points the request's trace and profile into the job's output folder,
// made when either is asked for; the failure when it cannot be made.
std::optional<JobOutcome> PlaceWrittenFiles(const JobContext& context, ProductRequest& request,
                                            WrittenFiles& files) {
  const std::filesystem::path output = context.scratch / "output";
  app::ProductJobInputs& inputs = request.inputs;
  if (!inputs.trace_path.empty() || !inputs.profile_path.empty()) {
    std::error_code failure;
    std::filesystem::create_directories(output, failure);
    if (failure) return FailedJob(FailureKind::Worker, "the job's folder could not be made: " + failure.message());
  }
  if (!inputs.trace_path.empty()) {
    files.trace_file = output / inputs.trace_path;
    inputs.trace_path = files.trace_file.string();
  }
  if (!inputs.profile_path.empty()) {
    files.profile_base = output / inputs.profile_path;
    inputs.profile_path = files.profile_base.string();
  }
  return std::nullopt;
}

// A step's or variants run's result: the board's address and one object.
JobOutcome BoardAnswer(const ProductRequest& request, std::string_view key, const std::string& object) {
  json::ObjectWriter writer;
  writer.Text("board_sha256", request.board.sha256).Raw(key, object);
  return SucceededJob(writer.Str());
}

// Each run below stops the checkpoints as soon as its work ends, before
// its answer is made.
JobOutcome RunVariants(const ProductRequest& request, const std::filesystem::path& board,
                       routing::RoutingControl& control, std::jthread& checkpoints) {
  const app::VariantTable table = app::RunProductVariantsJob(board, request.inputs, &control);
  checkpoints.request_stop();
  return BoardAnswer(request, "variants", app::VariantTableJson(table));
}

JobOutcome RunStep(const ProductRequest& request, const std::filesystem::path& board,
                   routing::RoutingControl& control, std::jthread& checkpoints) {
  const json::Value* run = json::Find(*request.payload, "run");
  const std::string run_text = run != nullptr ? json::Write(*run) : std::string();
  const std::string record = json::TextField(*request.payload, "record").value_or("");
  const app::AgentStepResult result =
      app::RunProductStepJob(board, request.inputs, *request.step, run_text, &control, record);
  checkpoints.request_stop();
  if (!result.outcome) return FailedJob(result.work_failed ? FailureKind::Worker : FailureKind::Input, result.error);
  return BoardAnswer(request, "step_outcome", app::StepOutcomeJson(*result.outcome));
}

JobOutcome RunRoute(const JobContext& context, const ProductRequest& request, const WrittenFiles& written,
                    const std::filesystem::path& board, routing::RoutingControl& control, std::jthread& checkpoints) {
  const app::AgentRouteResult result = app::RunProductJob(board, request.inputs, &control);
  checkpoints.request_stop();
  if (!result.run) return FailedJob(result.work_failed ? FailureKind::Worker : FailureKind::Input, result.error);
  app::ProductJobFiles files;
  std::string trace_note = result.trace_note;
  if (!written.trace_file.empty() && result.trace_note.empty()) {
    files.trace_sha256 = Uploaded(context, written.trace_file);
    if (files.trace_sha256.empty()) trace_note = "the record was written on the agent but could not be sent back.";
  }
  if (!written.profile_base.empty()) {
    files.profile_txt_sha256 = Uploaded(context, written.profile_base.string() + ".txt");
    files.profile_csv_sha256 = Uploaded(context, written.profile_base.string() + ".csv");
  }
  return SucceededJob(RouteResultJson(request.board.sha256, control.Cancelled(), trace_note, *result.run, files));
}

JobOutcome RunProduct(const JobContext& context) {
  ProductRequest request;
  if (std::optional<JobOutcome> refused = ReadRequest(context, request)) return std::move(*refused);
  const FetchedBoard fetched = FetchBoardFiles(context, *request.payload, request.board.name, request.board.sha256);
  if (fetched.failure) return *fetched.failure;
  WrittenFiles written;
  if (std::optional<JobOutcome> failed = PlaceWrittenFiles(context, request, written)) return std::move(*failed);

  routing::RoutingControl control;
  // A stop asked for before the work starts reaches it before it starts.
  if (context.cancel.load()) control.Cancel();
  const std::int64_t payload_period = json::IntegerField(*request.payload, "checkpoint_ms").value_or(0);
  std::jthread checkpoints([&](const std::stop_token& stop) {
    (void)RunGuarded([&] { Checkpoints(stop, context, payload_period, control); });
  });
  JobOutcome outcome;
  if (request.variants) {
    outcome = RunVariants(request, fetched.board, control, checkpoints);
  } else if (request.step) {
    outcome = RunStep(request, fetched.board, control, checkpoints);
  } else {
    outcome = RunRoute(context, request, written, fetched.board, control, checkpoints);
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

}  // namespace router::cluster
