// config.yml under arbitrary bytes, as a file the programs load. A file that
// loads is saved as its completed text; the saved file loads back to the
// same configuration (routing section, timings and text) with nothing left
// to fill in, and a text sent to another process (remote) does the same.
// A file that does not load says why, is left as it was, and the built-in
// copy serves.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "app/settings/app_config.h"
#include "fuzz_require.h"
#include "fuzz_scratch.h"

namespace {

using router::app::AppConfig;
using router::fuzz::Require;

constexpr const char* kTarget = "config round trip";

const std::filesystem::path& FilePath() {
  static const std::filesystem::path path = router::fuzz::ScratchFolder("app_config") / "config.yml";
  return path;
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool SameConfiguration(const AppConfig& a, const AppConfig& b) {
  return a.text == b.text && a.routing == b.routing && a.heartbeat_ms == b.heartbeat_ms &&
         a.checkpoint_ms == b.checkpoint_ms && a.longest_queued_ms == b.longest_queued_ms;
}

bool FilledSomething(const AppConfig& config) {
  for (const std::string& note : config.notes) {
    if (note.starts_with("taken from the built-in copy")) return true;
  }
  return false;
}

// The text read over a constructed configuration, then its saved text read
// the same way.
void CheckText(std::string_view text, router::app::TextOrigin origin) {
  AppConfig first;
  first.heartbeat_ms = 777;
  first.notes = {"earlier"};
  const AppConfig before = first;
  std::string error;
  if (!router::app::AppConfigFromText(text, first, error, origin)) {
    Require(!error.empty(), kTarget, "a refused text has no reason");
    Require(SameConfiguration(first, before) && first.notes == before.notes, kTarget,
            "a refused text changed the configuration");
    return;
  }
  AppConfig second;
  second.heartbeat_ms = 777;
  Require(router::app::AppConfigFromText(first.text, second, error, origin), kTarget, "the saved text is refused");
  Require(SameConfiguration(first, second), kTarget, "the saved text reads back to another configuration");
  Require(!FilledSomething(second), kTarget, "the saved text is not complete");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path& path = FilePath();
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }

  const router::app::AppConfigLoad load = router::app::LoadAppConfigFile(path, false);
  if (load.damaged) {
    Require(!load.reason.empty(), kTarget, "a damaged file has no reason");
    Require(FileBytes(path) == bytes, kTarget, "a damaged file was changed");
    Require(load.config.path.empty(), kTarget, "a damaged file stands behind the configuration");
  } else {
    Require(load.config.path == path, kTarget, "a loaded file is not behind its configuration");
    Require(FileBytes(path) == bytes, kTarget, "loading changed the file");
    // The text the program would save, read back in memory: the file
    // itself was read above, and the writer has tests of its own.
    router::app::AppConfig again;
    std::string error;
    Require(router::app::AppConfigFromText(load.config.text, again, error, router::app::TextOrigin::Local), kTarget,
            "the saved text is refused");
    Require(SameConfiguration(load.config, again), kTarget, "the saved text loads as another configuration");
    Require(!FilledSomething(again), kTarget, "the saved text is not complete");
  }
  CheckText(bytes, router::app::TextOrigin::Remote);
  return 0;
}
