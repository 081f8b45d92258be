// The route and transaction executors' payload readers under arbitrary
// bytes. The first byte picks the executor, the rest is the JSON payload.
// Whatever the payload, a job either fails with a text and a kind of input
// or worker, or answers with a result whose members read back: a route's
// copper (here the job's start copper) with its SHA-256, a transaction's
// answer (here a refusal, the fetched board being empty).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/jobs/route_executor.h"
#include "core/json.h"
#include "core/sha256.h"
#include "fuzz_require.h"
#include "fuzz_scratch.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;
namespace json = router::json;

constexpr const char* kTarget = "route job payload";

// Every board and project file fetches as an empty file.
std::optional<std::filesystem::path> EmptyFile(const std::string&, const std::string& name,
                                               const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / name;
  std::ofstream(path, std::ios::binary | std::ios::trunc);
  return path;
}

cluster::RouteJobResult EchoCopper(const cluster::ClusterJob& job, const std::filesystem::path&,
                                   router::routing::RoutingControl*, const std::string&, std::int64_t, std::int64_t) {
  cluster::RouteJobResult result;
  result.copper = job.copper;
  result.connections_left = job.variant;
  return result;
}

const json::Members* MembersOf(const std::optional<json::Value>& value) {
  if (!value || value->Index() != json::kObjectIndex || !std::get<json::kObjectIndex>(value->data)) return nullptr;
  return std::get<json::kObjectIndex>(value->data).get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::optional<json::Value> payload = json::ParseDocument(text, nullptr);
  if (!payload) return 0;
  const bool route = data[0] % 2 == 0;
  std::atomic<bool> cancel{false};
  const cluster::JobContext context{
      1,
      1,
      route ? "route" : "transaction",
      *payload,
      1,
      router::fuzz::ScratchFolder("route_job"),
      [](std::int64_t, const std::string&) {},
      [](const std::string&) {},
      cancel,
      std::nullopt,
      EmptyFile,
      {},
      5000,
  };
  const cluster::JobOutcome outcome =
      route ? cluster::RouteJobExecutorWith(EchoCopper)(context) : cluster::TransactionJobExecutor()(context);
  if (!outcome.ok) {
    Require(!outcome.error.empty(), kTarget, "a failed job has no reason");
    Require(outcome.kind == cluster::FailureKind::Input || outcome.kind == cluster::FailureKind::Worker, kTarget,
            "a failed job has another kind than input or worker");
    return 0;
  }
  const std::optional<json::Value> result = json::ParseDocument(outcome.result, nullptr);
  const json::Members* members = MembersOf(result);
  Require(members != nullptr, kTarget, "a result is no JSON object");
  if (route) {
    const std::optional<std::string> copper = json::TextField(*members, "copper");
    Require(copper.has_value(), kTarget, "a route result has no copper");
    Require(json::TextField(*members, "copper_sha256") == router::Sha256Hexadecimal(*copper), kTarget,
            "a route result's copper_sha256 is not its copper's");
    Require(*copper == json::TextField(*MembersOf(payload), "start_copper").value_or(""), kTarget,
            "a route result's copper is not the route's");
  } else {
    const std::optional<std::string> answer = json::TextField(*members, "answer");
    Require(answer.has_value() && answer->starts_with("router-rip-up-refused "), kTarget,
            "a transaction on an empty board answered something other than a refusal");
  }
  return 0;
}
