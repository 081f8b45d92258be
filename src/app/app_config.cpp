/*
 * Supplies the application configuration and keeps one process-wide copy behind a mutex. Loading
 * starts from the built-in values and adds at most a note about the file, so the caller gets a
 * usable configuration whatever the disk holds. Loading does not install its result: that takes a
 * call to SetAppConfig, after which CurrentAppConfig hands out copies of it.
 */
#include "app/app_config.h"

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform.h"
#include "net/process.h"

namespace router::app {
namespace {

// Built on first use. The reference is to shared state, so hold CurrentMutex for as long as it is
// used.
std::optional<AppConfig>& Current() {
  static std::optional<AppConfig> current;
  return current;
}

std::mutex& CurrentMutex() {
  static std::mutex mutex;
  return mutex;
}

AppConfig BuiltIn() { return AppConfig{}; }

}  // namespace

std::filesystem::path DefaultConfigPath() {
  // A program run from its build tree uses the configuration beside it.
  const std::filesystem::path program = router::net::ExecutablePath();
  if (program.empty()) return {};
  // With an error code passed in, a failed lookup counts as no marker instead of throwing.
  std::error_code error;
  if (std::filesystem::exists(program.parent_path() / ".pellmark-build-tree", error)) {
    return program.parent_path() / "config.yml";
  }
  // LoadAppConfig answers an empty path with the built-in values and no note.
  return {};
}

AppConfig LoadAppConfig(const std::filesystem::path& path, bool create) {
  AppConfig config = BuiltIn();
  if (path.empty()) return config;
  const platform::ReadResult read = platform::ReadFileUpTo(path, kMaxConfigFileBytes);
  // A missing file that would be written from the built-in copy is no news.
  if (create && read.outcome == platform::ReadOutcome::OpenFailed && read.error_number == ENOENT) return config;
  const std::string shown = path.string();
  constexpr std::string_view kFallback = "; the built-in configuration is used";
  switch (read.outcome) {
    case platform::ReadOutcome::Read:
      config.notes.push_back(shown + " is not read: this build has no configuration file reader yet" +
                             std::string(kFallback));
      break;
    case platform::ReadOutcome::OpenFailed:
    case platform::ReadOutcome::ReadFailed:
      config.notes.push_back(shown + " cannot be read: " + read.reason + std::string(kFallback));
      break;
    case platform::ReadOutcome::TooLarge:
      config.notes.push_back(shown + " cannot be read: more than " + std::to_string(kMaxConfigFileBytes) + " bytes" +
                             std::string(kFallback));
      break;
  }
  return config;
}

AppConfig CurrentAppConfig() {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  if (!Current()) Current() = BuiltIn();
  // The copy is made before the lock is released, so a later SetAppConfig cannot change what the
  // caller holds.
  return *Current();
}

void SetAppConfig(AppConfig config) {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  Current() = std::move(config);
}

}  // namespace router::app
