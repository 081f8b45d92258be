#pragma once

// The child's side of a job pinned to this build: the worker of another
// build leaves the job in a folder as "pinned-job.json" and starts this
// program with --execute-job and the folder. The job runs here with the
// executors every agent has; progress goes back through "progress.txt" and
// the outcome through "result.json". The exit code only says whether
// "result.json" was written (0) or not (3): a failed job is still 0.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/worker/worker.h"
#include "core/json.h"
#include "net/endpoint.h"

namespace router::cluster {

inline constexpr std::string_view kPinnedJobFileName = "pinned-job.json";
inline constexpr std::string_view kPinnedProgressFileName = "progress.txt";
inline constexpr std::string_view kPinnedResultFileName = "result.json";
inline constexpr std::string_view kPinnedJobMalformed = "the pinned job file is missing or malformed";

// What "pinned-job.json" holds. A member of the wrong type counts as
// missing.
struct PinnedJob {
  std::string job_type;          // required
  json::Value payload;           // required, any value
  net::Endpoint server;          // required: "HOST:PORT" with a host
  std::filesystem::path cache;   // the worker's blob cache; empty when absent
  std::int64_t job_id = 0;
  std::int64_t attempt = 0;
  std::int64_t threads = 1;
};

// Nothing unless the text is a JSON object with a text "job_type", a
// "payload" and a "server" that reads as HOST:PORT.
[[nodiscard]] std::optional<PinnedJob> PinnedJobFromText(std::string_view text);

// "result.json": {"ok","kind","error","result"}, the result text inserted
// verbatim on success and "{}" on failure; no line end.
[[nodiscard]] std::string PinnedResultJson(const JobOutcome& outcome);

// The progress reports of one run: at most one every 400 ms reaches
// "progress.txt" (the permille, a tab and the detail, replaced whole); the
// first always does. One thread reports at a time.
class PinnedProgressFile {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit PinnedProgressFile(std::filesystem::path folder, Clock clock = {});
  // A report that cannot be written is lost; the job goes on.
  void Report(std::int64_t permille, const std::string& detail);

 private:
  std::filesystem::path folder_;
  Clock clock_;
  std::chrono::steady_clock::time_point last_;
};

// Runs the job in `folder` with `executors` and writes "result.json";
// `token` signs the blob fetches from the job's server.
[[nodiscard]] int RunPinnedJob(const std::filesystem::path& folder, const ExecutorTable& executors,
                               std::string_view token);

// --execute-job DIR (the dispatcher has checked the word count): the
// agent's executors, the cluster token from the environment or the
// settings folder.
[[nodiscard]] int RunExecuteJob(std::string_view folder);

}  // namespace router::cluster
