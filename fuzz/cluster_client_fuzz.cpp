// The cluster client's readers of server answers under arbitrary bytes. The
// first byte picks the reader, the rest is the answer's body. A job record
// read, written and read again gives the same view; an id or address read
// is one the client may use as it stands.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/client/client_answers.h"
#include "cluster/protocol/cluster_mac.h"
#include "core/json.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;
namespace json = router::json;

constexpr const char* kTarget = "cluster client answers";

void JobRecord(std::string_view text) {
  const std::optional<cluster::JobView> view = cluster::JobViewFromRecord(text);
  if (!view) return;
  const std::string written = cluster::JobViewJson(*view);
  const std::optional<cluster::JobView> again = cluster::JobViewFromRecord(written);
  Require(again.has_value(), kTarget, "a written job view is refused");
  Require(cluster::JobViewJson(*again) == written, kTarget, "a job view read back writes another text");
  Require(cluster::JobEnded(*again) == cluster::JobEnded(*view), kTarget, "a job view read back ends otherwise");
}

void JobId(std::string_view text) {
  const std::optional<std::int64_t> id = cluster::JobIdFromAnswer(text);
  if (!id) return;
  Require(*id > 0, kTarget, "a job id read is not above 0");
  const std::string written = json::ObjectWriter().Integer("job_id", *id).Str();
  Require(cluster::JobIdFromAnswer(written) == id, kTarget, "a job id read back differs");
}

void BlobAddress(std::string_view text) {
  const std::optional<std::string> address = cluster::BlobAddressFromAnswer(text);
  if (!address) return;
  // The address becomes part of a path and a file name.
  Require(cluster::IsLowerHexadecimal(*address, 64), kTarget, "a blob address read is no address");
  const std::string written = json::ObjectWriter().Text("sha256", *address).Str();
  Require(cluster::BlobAddressFromAnswer(written) == address, kTarget, "a blob address read back differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: JobRecord(text); break;
    case 1: JobId(text); break;
    default: BlobAddress(text); break;
  }
  return 0;
}
