// The payloads of shared-folder transaction and route jobs, and the answers
// that echo their job's digest, under arbitrary bytes. A text that reads as
// a payload is written again and reads back as the same payload, and
// writing that gives the same text once more; an answer reads back whole.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/runners/job_payload.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;

constexpr const char* kTarget = "folder job payload round trip";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const std::optional<router::cluster::TransactionPayload> payload =
          router::cluster::ParseTransactionPayload(text)) {
    // A fingerprint read from its line holds no line feed, so it can be written.
    const std::optional<std::string> written = router::cluster::FormatTransactionPayload(*payload);
    Require(written.has_value(), kTarget, "a payload read from a job cannot be written");
    const std::optional<router::cluster::TransactionPayload> again = router::cluster::ParseTransactionPayload(*written);
    Require(again.has_value() && *again == *payload, kTarget, "the written payload reads back differently");
    Require(router::cluster::FormatTransactionPayload(*again) == written, kTarget, "writing is not stable");
  }
  if (const std::optional<std::string> defaults = router::cluster::ParseRouteJobPayload(text)) {
    const std::string written = router::cluster::FormatRouteJobPayload(*defaults);
    Require(router::cluster::ParseRouteJobPayload(written) == defaults, kTarget,
            "the written route payload reads back differently");
  }
  // An answer is read back from what EchoAnswer wrote, whatever its text.
  const std::string digest = router::cluster::JobDigest({});
  if (const std::optional<std::string> answer = router::cluster::EchoedAnswer(digest, text)) {
    Require(router::cluster::EchoAnswer(digest, *answer) == text, kTarget, "an echoed answer has a second spelling");
  }
  Require(router::cluster::EchoedAnswer(digest, router::cluster::EchoAnswer(digest, text)) == text, kTarget,
          "an echoed answer does not read back");
  return 0;
}
