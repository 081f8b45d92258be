// The cluster server's record readers under arbitrary bytes, as a damaged
// store would hand them over. The first byte picks the reader, the rest is
// its text. Whatever reads, written and read again, writes the same text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/server/server_records.h"
#include "core/json.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;
namespace json = router::json;

constexpr const char* kTarget = "server records round trip";

template <typename Reader, typename Writer>
void RoundTrip(std::string_view text, Reader reader, Writer writer) {
  const auto first = reader(text);
  if (!first) return;
  const std::string written = writer(*first);
  const auto again = reader(written);
  Require(again.has_value(), kTarget, "a written record is refused");
  Require(writer(*again) == written, kTarget, "a record read back writes another text");
}

std::string StoredJob(const cluster::JobRecord& job) { return cluster::JobText(job, true, false); }

std::optional<cluster::SearchBoard> BoardFromText(std::string_view text) {
  const std::optional<json::Value> value = json::ParseDocument(text, nullptr);
  if (!value) return std::nullopt;
  return cluster::SearchBoardFrom(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      RoundTrip(text, cluster::AgentFrom, cluster::AgentText);
      break;
    case 1:
      RoundTrip(text, cluster::JobFrom, StoredJob);
      break;
    case 2:
      RoundTrip(text, cluster::AttemptFrom, cluster::AttemptText);
      break;
    case 3:
      RoundTrip(text, cluster::SearchFrom, cluster::SearchText);
      break;
    default:
      RoundTrip(text, BoardFromText, cluster::SearchBoardText);
      break;
  }
  return 0;
}
