#pragma once

// The complete config.yml the programs carry inside themselves: written to
// disk when the file is missing or damaged, the schema a file on disk is
// completed and checked against, and the routing defaults when no file is
// available.

#include <span>
#include <string_view>

namespace router::app {

// One built-in file; both members refer to static data.
struct BundledFile {
  std::string_view name;
  std::span<const char> text;
};

// The built-in files: "config.yml" alone.
[[nodiscard]] std::span<const BundledFile> BundledConfigFiles();

// The text of the built-in config.yml; empty when there is none.
[[nodiscard]] std::string_view BundledConfigText();

}  // namespace router::app
