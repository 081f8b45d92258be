// The cluster's message readers and the request-signature header under
// arbitrary bytes. The first byte picks the reader, the rest is its text.
// Whatever reads, written and read again, reads and writes the same text
// again; a refusal always says why.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/protocol/agent_messages.h"
#include "cluster/protocol/capabilities.h"
#include "cluster/protocol/job_messages.h"
#include "cluster/protocol/request_signing.h"
#include "core/json.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;
namespace json = router::json;

constexpr const char* kTarget = "cluster messages round trip";

template <typename Reader>
void RoundTrip(std::string_view text, Reader reader) {
  std::string error;
  const auto first = reader(text, error);
  if (!first) {
    Require(!error.empty(), kTarget, "a refused message has no error text");
    return;
  }
  const std::string written = cluster::ToJson(*first);
  const auto again = reader(written, error);
  Require(again.has_value(), kTarget, "a written message is refused");
  Require(cluster::ToJson(*again) == written, kTarget, "a message read back writes another text");
}

// The nested objects travel inside other documents; read them the way a
// caller holding a whole document does.
template <typename Reader, typename Writer>
void NestedRoundTrip(std::string_view text, Reader reader, Writer writer) {
  std::string error;
  const std::optional<json::Value> document = json::ParseDocument(text, &error);
  if (!document || document->Index() != json::kObjectIndex) return;
  const auto first = reader(*std::get<json::kObjectIndex>(document->data), error);
  if (!first) {
    Require(!error.empty(), kTarget, "a refused object has no error text");
    return;
  }
  const std::string written = writer(*first);
  const std::optional<json::Value> reparsed = json::ParseDocument(written, &error);
  Require(reparsed.has_value() && reparsed->Index() == json::kObjectIndex, kTarget, "a written object is no object");
  const auto again = reader(*std::get<json::kObjectIndex>(reparsed->data), error);
  Require(again.has_value(), kTarget, "a written object is refused");
  Require(writer(*again) == written, kTarget, "an object read back writes another text");
}

void AuthHeader(std::string_view text) {
  const std::optional<cluster::RequestAuth> auth = cluster::ParseRequestAuth(text);
  if (!auth) return;
  const std::optional<cluster::RequestAuth> again = cluster::ParseRequestAuth(cluster::RequestAuthText(*auth));
  Require(again == auth, kTarget, "an auth header read back differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 15) {
    case 0: RoundTrip(text, cluster::AgentHelloFromJson); break;
    case 1: RoundTrip(text, cluster::WakeRequestFromJson); break;
    case 2: RoundTrip(text, cluster::RegisterRequestFromJson); break;
    case 3: RoundTrip(text, cluster::RegisterResponseFromJson); break;
    case 4: RoundTrip(text, cluster::HeartbeatFromJson); break;
    case 5: RoundTrip(text, cluster::HeartbeatResponseFromJson); break;
    case 6: RoundTrip(text, cluster::WorkRequestFromJson); break;
    case 7: RoundTrip(text, cluster::WorkAssignmentFromJson); break;
    case 8: RoundTrip(text, cluster::JobProgressFromJson); break;
    case 9: RoundTrip(text, cluster::JobResultFromJson); break;
    case 10: RoundTrip(text, cluster::JobFailureFromJson); break;
    case 11: RoundTrip(text, cluster::SubmitRequestFromJson); break;
    case 12: RoundTrip(text, cluster::AcknowledgementFromJson); break;
    case 13:
      NestedRoundTrip(text, cluster::CapabilitiesFromJson, cluster::CapabilitiesJson);
      NestedRoundTrip(text, cluster::UpdateManifestFromJson,
                      [](const cluster::UpdateManifest& manifest) { return cluster::ToJson(manifest); });
      break;
    default: AuthHeader(text); break;
  }
  return 0;
}
