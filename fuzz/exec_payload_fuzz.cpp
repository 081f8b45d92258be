// The exec job's payload, as an agent reads it, and its result, as the
// sender reads it, under arbitrary bytes. A document that reads as either
// is written again, reads back as the same record, and writing that gives
// the same text once more; the command checks of a read payload never fail
// on its words.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/exec/exec_job.h"
#include "core/json.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;

constexpr const char* kTarget = "exec payload round trip";

std::optional<router::json::Value> Parsed(std::string_view text) { return router::json::ParseDocument(text, nullptr); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<router::json::Value> document = Parsed(text);
  if (!document) return 0;
  const router::cluster::ExecPayloadRead read = router::cluster::ReadExecPayload(*document);
  Require(read.payload.has_value() || !read.error.empty(), kTarget, "a refused payload gives no reason");
  if (read.payload) {
    (void)router::cluster::ExecCommandRefusal(read.payload->arguments);
    const std::string written = router::cluster::WriteExecPayload(*read.payload);
    const std::optional<router::json::Value> again = Parsed(written);
    Require(again.has_value(), kTarget, "a written payload is no JSON");
    const router::cluster::ExecPayloadRead back = router::cluster::ReadExecPayload(*again);
    Require(back.payload.has_value() && *back.payload == *read.payload, kTarget,
            "the written payload reads back differently");
    Require(router::cluster::WriteExecPayload(*back.payload) == written, kTarget, "writing a payload is not stable");
  }
  if (const std::optional<router::cluster::ExecResult> result = router::cluster::ReadExecResult(*document)) {
    const std::string written = router::cluster::WriteExecResult(*result);
    const std::optional<router::json::Value> again = Parsed(written);
    Require(again.has_value(), kTarget, "a written result is no JSON");
    const std::optional<router::cluster::ExecResult> back = router::cluster::ReadExecResult(*again);
    Require(back.has_value() && *back == *result, kTarget, "the written result reads back differently");
    Require(router::cluster::WriteExecResult(*back) == written, kTarget, "writing a result is not stable");
  }
  return 0;
}
