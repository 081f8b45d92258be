// The pinned job file a worker leaves for the build it starts, under
// arbitrary bytes. A text that reads as a job, written again the way the
// worker writes it, reads back as the same job; the result file written
// for any outcome reads back with the worker's reader.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/verbs/pinned_job_verb.h"
#include "cluster/worker/worker_files.h"
#include "core/json.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;

constexpr const char* kTarget = "pinned job round trip";

std::string Written(const router::cluster::PinnedJob& job) {
  return router::json::ObjectWriter()
      .Integer("job_id", job.job_id)
      .Integer("attempt", job.attempt)
      .Text("job_type", job.job_type)
      .Raw("payload", router::json::Write(job.payload))
      .Integer("threads", job.threads)
      .Text("server", job.server.Str())
      .Text("cache", job.cache.string())
      .Str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const std::optional<router::cluster::PinnedJob> job = router::cluster::PinnedJobFromText(text)) {
    const std::string written = Written(*job);
    const std::optional<router::cluster::PinnedJob> again = router::cluster::PinnedJobFromText(written);
    Require(again.has_value(), kTarget, "a job read from its file does not read back");
    Require(again->job_type == job->job_type && again->job_id == job->job_id && again->attempt == job->attempt &&
                again->threads == job->threads && again->server == job->server && again->cache == job->cache,
            kTarget, "the written job reads back differently");
    Require(router::json::Write(again->payload) == router::json::Write(job->payload), kTarget,
            "the payload does not survive the round trip");
    Require(Written(*again) == written, kTarget, "writing is not stable");
  }
  // Whatever an executor's error text holds, the worker reads the result back.
  router::cluster::JobOutcome outcome;
  outcome.error = std::string(text);
  const std::optional<router::cluster::PinnedResult> read =
      router::cluster::PinnedResultFromText(router::cluster::PinnedResultJson(outcome));
  Require(read.has_value() && !read->ok && read->error == outcome.error, kTarget,
          "a failed outcome does not read back from its result file");
  return 0;
}
