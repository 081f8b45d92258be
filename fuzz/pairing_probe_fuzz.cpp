// The pairing probe's reading of what an agent answered, under arbitrary
// answers: the hello (any status, any body) and the capabilities. The first
// byte picks the step and whether an answer came at all, the next two the
// status; the rest is the body. Whatever the agent says, a probe that stops
// says why, in words that end in a reason, and one that goes on has read
// the expected machine, or capabilities that are written back the same as
// far as a pairing record keeps them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cluster/lan/pairing_probe.h"
#include "cluster/protocol/capabilities.h"
#include "core/json.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;

constexpr const char* kTarget = "pairing probe answers";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  router::net::HttpResult answer;
  answer.ok = (data[0] & 2) == 0;
  answer.status = answer.ok ? (data[1] << 8 | data[2]) % 600 : 0;
  if (answer.ok) {
    answer.body.assign(reinterpret_cast<const char*>(data) + 3, size - 3);
  } else {
    answer.error = "no complete response from 127.0.0.1:9";
  }
  cluster::ProbeReport report;
  const cluster::ProbeTarget agent{7, "machine-7", "127.0.0.1", 9};
  bool goes_on = false;
  if ((data[0] & 1) == 0) {
    if (!answer.ok) return 0;  // the probe stops before it reads a hello that never came
    goes_on = cluster::AcceptHello(answer, agent, "cluster-1", report);
    Require(report.reached == cluster::ProbeStep::Hello, kTarget, "the hello step was not recorded");
    if (goes_on) Require(report.answered_machine_id == agent.machine_id, kTarget, "another machine's hello was taken");
  } else {
    goes_on = cluster::AcceptCapabilities(answer, report);
    Require(report.reached == cluster::ProbeStep::Capabilities, kTarget, "the capabilities step was not recorded");
    if (goes_on) {
      Require(report.capabilities.has_value(), kTarget, "capabilities were taken but not kept");
      std::string error;
      const std::optional<router::json::Value> written =
          router::json::ParseDocument(cluster::CapabilitiesJson(*report.capabilities), nullptr);
      Require(written && written->Index() == router::json::kObjectIndex, kTarget, "capabilities write no object");
      const std::optional<cluster::Capabilities> again = cluster::CapabilitiesFromJson(
          *std::get<router::json::kObjectIndex>(written->data), error);
      // What a pairing record keeps of them (the benchmark is written only
      // with a score).
      Require(again && !cluster::CapabilitiesDiffer(*again, *report.capabilities), kTarget,
              "capabilities read back differ");
    }
  }
  if (!goes_on) {
    Require(!report.detail.empty(), kTarget, "a stopped probe gives no reason");
    // Only the agent's own words may end it so: its body, the machine id it
    // answered, which a mismatch ends with, or a key it gave twice, which
    // the reader's refusal ends with.
    const bool agents_words = answer.body.ends_with(": ") ||
                              report.answered_machine_id.find(": ") != std::string::npos ||
                              report.detail.find("duplicate key ") != std::string::npos;
    Require(!report.detail.ends_with(": ") || agents_words, kTarget,
            "a stopped probe's reason ends with nothing after its colon");
  }
  return 0;
}
