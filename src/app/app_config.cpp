#include "app/app_config.h"

#include <mutex>
#include <optional>

#include "net/process.h"

namespace router::app {
namespace {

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
  std::error_code error;
  if (std::filesystem::exists(program.parent_path() / ".pellmark-build-tree", error)) {
    return program.parent_path() / "config.yml";
  }
  return {};
}

AppConfig LoadAppConfig(const std::filesystem::path& path, bool create) {
  (void)path;
  (void)create;
  return BuiltIn();
}

AppConfig CurrentAppConfig() {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  if (!Current()) Current() = BuiltIn();
  return *Current();
}

void SetAppConfig(AppConfig config) {
  std::lock_guard<std::mutex> lock(CurrentMutex());
  Current() = std::move(config);
}

}  // namespace router::app
