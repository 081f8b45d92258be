// The pairing file reader under arbitrary bytes. A file that reads writes a
// text that reads back and writes the same text again (of the capabilities,
// only what their writer writes is kept: benchmark members without a score
// are dropped); a refusal always says why.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/pairing/pairing_file.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;

constexpr const char* kTarget = "pairing file round trip";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<cluster::PairingFile> pairing = cluster::PairingFileFromJson(text, error);
  if (!pairing) {
    Require(!error.empty(), kTarget, "a refused file has no error text");
    return 0;
  }
  Require(error.empty(), kTarget, "a read file wrote an error text");
  Require(!pairing->cluster_id.empty() && !pairing->token.empty(), kTarget, "a read file lacks its identity");
  const std::string written = cluster::ToJson(*pairing);
  const std::optional<cluster::PairingFile> again = cluster::PairingFileFromJson(written + "\n", error);
  Require(again.has_value(), kTarget, "a written file is refused");
  Require(cluster::ToJson(*again) == written, kTarget, "a file read back writes another text");
  Require(again->cluster_id == pairing->cluster_id && again->token == pairing->token &&
              again->agents.size() == pairing->agents.size(),
          kTarget, "a file read back lost its identity or agents");
  return 0;
}
