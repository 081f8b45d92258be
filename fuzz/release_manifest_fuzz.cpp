// The release feed reader under arbitrary bytes, checked against the
// repository's test release key. Whatever it accepts, written and read
// again, reads the same; whatever manifest the bytes hold, signed with the
// test key, reads back exactly when its url and fields pass the checks; a
// refusal always says why.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/protocol/capabilities.h"
#include "cluster/update/release_feed.h"
#include "core/json.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace cluster = router::cluster;
namespace json = router::json;
namespace update = router::cluster::update;

constexpr const char* kTarget = "release manifest round trip";
// The test pair of tests/data/update/test_release_key.txt; its seed is public.
constexpr std::string_view kTestSeed = "df91868958962d7ec56773b860b95021fbea94afa55af1f172cebd2346cf71ea";
constexpr std::string_view kTestPublicKey = "d312e33a5855e0a4d323b3d7595fa42c851279ed665cd99287e53df502aa91af";

// The manifest in the text, read without any check beyond the JSON types.
std::optional<cluster::UpdateManifest> AnyManifest(std::string_view text) {
  const std::optional<json::Value> document = json::ParseDocument(text, nullptr);
  if (!document || document->Index() != json::kObjectIndex) return std::nullopt;
  const auto& members = std::get<json::kObjectIndex>(document->data);
  std::string error;
  return cluster::UpdateManifestFromJson(members ? *members : json::Members{}, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<cluster::UpdateManifest> read = update::ReadFeed(text, kTestPublicKey, error);
  if (read) {
    const std::string written = cluster::ToJson(*read);
    const std::optional<cluster::UpdateManifest> again = update::ReadFeed(written, kTestPublicKey, error);
    Require(again.has_value(), kTarget, "a written feed is refused");
    Require(*again == *read, kTarget, "a feed read back differs");
    Require(cluster::ToJson(*again) == written, kTarget, "a feed read back writes another text");
  } else {
    Require(!error.empty(), kTarget, "a refused feed has no error text");
  }
  // No key at all refuses whatever the text holds.
  error.clear();
  Require(!update::ReadFeed(text, "", error).has_value(), kTarget, "a feed passed without a release key");

  std::optional<cluster::UpdateManifest> manifest = AnyManifest(text);
  if (!manifest) return 0;
  Require(update::SignManifest(*manifest, kTestSeed, error), kTarget, "the test key does not sign");
  const bool acceptable = manifest->url.starts_with("https://") && update::ManifestFieldsWellFormed(*manifest, error);
  const std::optional<cluster::UpdateManifest> signed_back =
      update::ReadFeed(cluster::ToJson(*manifest), kTestPublicKey, error);
  Require(signed_back.has_value() == acceptable, kTarget, "a signed manifest is refused or passes its checks wrongly");
  if (signed_back) Require(*signed_back == *manifest, kTarget, "a signed manifest reads back differently");
  return 0;
}
