// The worker's readers of files other runs and programs leave in its state
// folder: the identity file, pending results, a pinned build's result and
// progress, and the operator's list of trusted builds. The first byte picks
// the reader, the rest is the file. What reads, written again, reads back
// the same.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/worker/worker_files.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;

constexpr const char* kTarget = "worker files round trip";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      const cluster::Identity identity = cluster::IdentityFromText(text);
      const cluster::Identity again = cluster::IdentityFromText(cluster::IdentityText(identity, {"127.0.0.1", 8888}));
      // A token without a cluster id is not written: it proves nothing alone.
      cluster::Identity expected = identity;
      if (expected.cluster_id.empty()) expected.token.clear();
      Require(again == expected, kTarget, "an identity read back differs");
      break;
    }
    case 1: {
      if (const std::optional<cluster::PendingRecord> record = cluster::PendingRecordFromText(text)) {
        const std::optional<cluster::PendingRecord> again =
            cluster::PendingRecordFromText(cluster::PendingRecordText(*record));
        Require(again.has_value() && *again == *record, kTarget, "a pending record read back differs");
      }
      break;
    }
    case 2:
      static_cast<void>(cluster::PinnedResultFromText(text));
      break;
    case 3: {
      const cluster::PinnedProgress progress = cluster::PinnedProgressFromText(text);
      const std::string written = std::to_string(progress.permille) + "\t" + progress.detail;
      const cluster::PinnedProgress again = cluster::PinnedProgressFromText(written);
      Require(again.permille == progress.permille && again.detail == progress.detail, kTarget,
              "progress read back differs");
      break;
    }
    default: {
      std::string listed;
      for (const std::string& build : cluster::TrustedBuildsFromText(text)) listed += build + "\n";
      Require(cluster::TrustedBuildsFromText(listed) == cluster::TrustedBuildsFromText(text), kTarget,
              "a list of trusted builds read back differs");
      break;
    }
  }
  return 0;
}
