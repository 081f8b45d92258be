// The reader of the note a worker leaves for the agent (updates/ready.json)
// under arbitrary bytes: whatever it accepts names a staged program inside
// the updates folder, and reads back the same once written; a refusal
// always says why, after the note's own prefix.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/update_install.h"
#include "cluster/protocol/capabilities.h"
#include "cluster/update/internet_update.h"
#include "fuzz_require.h"

namespace {

using router::fuzz::Require;
namespace agent = router::agent;
namespace cluster = router::cluster;

constexpr const char* kTarget = "ready note round trip";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const std::optional<cluster::UpdateManifest> read = agent::ReadyNoteFromText(text, error);
  if (!read) {
    Require(error.starts_with("updates/ready.json is not a manifest: "), kTarget, "a refusal without its prefix");
    return 0;
  }
  const std::optional<std::filesystem::path> staged =
      router::cluster::update::StagedProgramPath(*read, std::filesystem::path("updates"));
  Require(staged.has_value() && staged->parent_path().parent_path() == "updates", kTarget,
          "an accepted note names a file outside its version folder");
  const std::string written = cluster::ToJson(*read);
  std::string again_error;
  const std::optional<cluster::UpdateManifest> again = agent::ReadyNoteFromText(written, again_error);
  Require(again.has_value(), kTarget, "a written note is refused");
  Require(*again == *read, kTarget, "a note read back differs");
  return 0;
}
