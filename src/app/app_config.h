#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace router::app {

// The application configuration (config.yml).
//
// Not built yet: the file itself. Until it is, every load answers the
// built-in configuration, held in memory only: no file is read, written or
// moved, and no notes are made.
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

// The configuration of the file at `path`; `create` asks for a missing file
// to be written from the built-in copy.
AppConfig LoadAppConfig(const std::filesystem::path& path, bool create);

// The process-wide configuration: a copy of the installed one (the built-in
// one when none was installed), and its replacement.
AppConfig CurrentAppConfig();
void SetAppConfig(AppConfig config);

}  // namespace router::app
