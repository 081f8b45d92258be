// The readers of the LAN datagrams under arbitrary bytes: discovery queries
// and answers, agent answers to a listing, takes and take replies. The first
// byte picks the reader, the rest is the datagram. Whatever reads, written
// and read again, reads the same and writes the same text again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/lan/discovery.h"
#include "cluster/lan/lan_agent.h"
#include "core/json.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;
namespace json = router::json;

constexpr const char* kTarget = "LAN datagrams round trip";

// Gives back a copy of the document's members, so the result outlives the parsed document. Text
// that is no JSON, or JSON of another kind such as an array, gives nullopt.
std::optional<json::Members> MembersOf(std::string_view text) {
  const std::optional<json::Value> document = json::ParseDocument(text, nullptr);
  // The index is checked before std::get, which would throw on a value of another kind.
  if (!document || document->Index() != json::kObjectIndex) return std::nullopt;
  const auto& members = std::get<json::kObjectIndex>(document->data);
  // An object whose pointer is null counts as one with no members, not as a refusal.
  return members ? *members : json::Members{};
}

// For readers that take the datagram's text itself. A refused input ends the run quietly, but once
// the first read succeeds, a refusal of the written text is a failure.
template <typename Reader, typename Writer>
void TextRoundTrip(std::string_view text, Reader reader, Writer writer) {
  const auto first = reader(text);
  if (!first) return;
  const std::string written = writer(*first);
  const auto again = reader(written);
  Require(again.has_value(), kTarget, "a written datagram is refused");
  Require(*again == *first, kTarget, "a datagram read back differs");
  // Compares the text as well, which shows a difference that the equality of the two values would
  // not.
  Require(writer(*again) == written, kTarget, "a datagram read back writes another text");
}

// For readers that take parsed members: both the input and the written text pass through MembersOf
// first, so a writer must produce a JSON object.
template <typename Reader, typename Writer>
void MembersRoundTrip(std::string_view text, Reader reader, Writer writer) {
  const std::optional<json::Members> members = MembersOf(text);
  if (!members) return;
  const auto first = reader(*members);
  if (!first) return;
  const std::string written = writer(*first);
  const std::optional<json::Members> reparsed = MembersOf(written);
  Require(reparsed.has_value(), kTarget, "a written datagram is no object");
  const auto again = reader(*reparsed);
  Require(again.has_value(), kTarget, "a written datagram is refused");
  Require(*again == *first, kTarget, "a datagram read back differs");
  Require(writer(*again) == written, kTarget, "a datagram read back writes another text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // A first byte of 7 gives 7 % 5 = 2, the agent answer; the default is reached by remainder 4
  // alone.
  switch (data[0] % 5) {
    case 0:
      // ToJson accepts several types, so its bare name could not be deduced as the Writer; the
      // lambda settles which one is called.
      TextRoundTrip(text, cluster::DiscoveryQueryFromJson, [](const auto& q) { return cluster::ToJson(q); });
      break;
    case 1:
      TextRoundTrip(text, cluster::DiscoveryAnswerFromJson, [](const auto& a) { return cluster::ToJson(a); });
      break;
    case 2:
      MembersRoundTrip(text, cluster::LanAgentAnswerFromJson, cluster::LanAgentAnswer);
      break;
    case 3:
      MembersRoundTrip(
          text,
          [](const json::Members& members) {
            // Being part of the reader, TakeServer runs on the input's take and again on the
            // rewritten one; its result is dropped, so just a crash or an escaping exception would
            // show.
            std::optional<cluster::TakeRequest> request = cluster::TakeRequestFromJson(members);
            // The server a take names is read from the same members.
            if (request) (void)cluster::TakeServer(*request, "127.0.0.1");
            return request;
          },
          [](const cluster::TakeRequest& request) { return cluster::ToJson(request); });
      break;
    default:
      MembersRoundTrip(text, cluster::TakeReplyFromJson, cluster::TakeReply);
      break;
  }
  return 0;
}
