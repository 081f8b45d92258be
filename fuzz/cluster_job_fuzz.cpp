// Job files of the shared-folder queue under arbitrary bytes. A text that
// reads as a job is written again, the written text reads as the same job,
// and writing that job gives the same text once more.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/folder/cluster_job.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;

constexpr const char* kTarget = "cluster job round trip";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<router::cluster::ClusterJob> job = router::cluster::ParseClusterJob(text);
  if (!job) return 0;
  // Every field read from a line holds no line feed, so it can be written.
  const std::optional<std::string> written = router::cluster::FormatClusterJob(*job);
  Require(written.has_value(), kTarget, "a job read from a file cannot be written");
  const std::optional<router::cluster::ClusterJob> again = router::cluster::ParseClusterJob(*written);
  Require(again.has_value() && *again == *job, kTarget, "the written job reads back differently");
  Require(router::cluster::FormatClusterJob(*again) == written, kTarget, "writing is not stable");
  return 0;
}
