#include "app/settings/bundled_config.h"

#include <array>
#include <cstddef>

// Made at build time from config.yml beside this file.
namespace router::app::bundled {
extern const char kFile0[];
extern const std::size_t kFile0_size;
}  // namespace router::app::bundled

namespace router::app {
std::span<const BundledFile> BundledConfigFiles() {
  // Built on first use, so a caller during another unit's start-up finds it.
  static const std::array<BundledFile, 1> kFiles = {
      BundledFile{"config.yml", std::span<const char>(bundled::kFile0, bundled::kFile0_size)},
  };
  return kFiles;
}

std::string_view BundledConfigText() {
  const std::span<const BundledFile> files = BundledConfigFiles();
  if (files.empty()) return {};
  return std::string_view(files.front().text.data(), files.front().text.size());
}

}  // namespace router::app
