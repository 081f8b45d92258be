#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace router::app {

// The application configuration (config.yml).
//
// Not built yet: reading the file. Until it is, every load answers the
// built-in configuration, held in memory only: no file is parsed, written or
// moved. A file that is there but ignored gets a note saying so, naming
// the path and, when it cannot be read at all, the system's reason.
struct AppConfig {
  std::filesystem::path path;
  std::string text;
  std::string routing;  // the routing section as settings text
  std::int64_t heartbeat_ms = 500;
  std::int64_t checkpoint_ms = 2000;
  std::int64_t longest_queued_ms = 20000;
  std::vector<std::string> notes;
};

// Where the configuration file belongs; empty when no place is known.
std::filesystem::path DefaultConfigPath();

// A configuration file is a few kilobytes; anything this large is no
// configuration and is not read.
inline constexpr std::uint64_t kMaxConfigFileBytes = std::uint64_t{16} << 20;

// The configuration of the file at `path`; `create` asks for a missing file
// to be written from the built-in copy.
AppConfig LoadAppConfig(const std::filesystem::path& path, bool create);

// The process-wide configuration: a copy of the installed one (the built-in
// one when none was installed), and its replacement.
AppConfig CurrentAppConfig();
void SetAppConfig(AppConfig config);

}  // namespace router::app
