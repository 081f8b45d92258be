#pragma once

// The application configuration, config.yml: where it lives, how a file or
// a text is loaded, completed from the built-in copy, checked and repaired,
// and the configuration every part of a process reads.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings/product_settings.h"

namespace router::app {

// A loaded configuration. Loading never fails: whatever a file holds, this
// is usable, and `notes` say in sentences what was filled in, ignored, held
// to a limit, repaired or written.
struct AppConfig {
  std::filesystem::path path;  // the file behind it; empty when none
  std::string text;            // the completed document as the YAML emitter writes it
  std::string routing;         // the routing section as settings text
  std::int64_t heartbeat_ms = 500;
  std::int64_t checkpoint_ms = 2000;
  std::int64_t longest_queued_ms = 20000;
  std::vector<std::string> notes;
};

// Where the configuration file belongs: beside the program when the marker
// ".pellmark-build-tree" stands there, else beside settings.txt; empty when
// no place is known.
[[nodiscard]] std::filesystem::path DefaultConfigPath();

// DefaultConfigPath for the program at `program`.
[[nodiscard]] std::filesystem::path ConfigPathFor(const std::filesystem::path& program);

// A configuration file is a few kilobytes; anything this large is no
// configuration and is not read.
inline constexpr std::uint64_t kMaxConfigFileBytes = std::uint64_t{16} << 20;

// What loading a file found besides the configuration.
struct AppConfigLoad {
  AppConfig config;
  bool damaged = false;     // the file was read but is no configuration (not YAML, or not a map)
  bool unreadable = false;  // something is there but was not read (a folder, a device, too large, refused)
  std::string reason;       // why it is damaged or unreadable
};

// Loads the file at `path`. `create` lets the load repair: a missing file is
// written from the built-in copy, and a damaged one is moved aside to a new
// name (".damaged-" and the seconds since 1970) and written again. Without
// `create` the file is never moved or written. A file that cannot be read
// is left alone; the built-in copy serves this run. Only a regular file (or
// a link to one) is opened: a device or a pipe is never read.
[[nodiscard]] AppConfigLoad LoadAppConfigFile(const std::filesystem::path& path, bool create);

// LoadAppConfigFile's configuration.
[[nodiscard]] AppConfig LoadAppConfig(const std::filesystem::path& path, bool create);

// Reads a configuration text over `config` (whose timings are the fallbacks
// and whose notes are appended to). On failure `error` holds the reason and
// `config` is unchanged. A remote text keeps none of its path-valued routing
// keys: the built-in value stands for them.
[[nodiscard]] bool AppConfigFromText(std::string_view text, AppConfig& config, std::string& error,
                                     TextOrigin origin = TextOrigin::Local);

// Writes `text` to `path` (creating its folder) through a temporary that
// replaces the file; true on success.
[[nodiscard]] bool WriteAtomically(const std::filesystem::path& path, std::string_view text);

// The process-wide configuration: a copy of the installed one (the built-in
// one when none was installed), and its replacement.
[[nodiscard]] AppConfig CurrentAppConfig();
void SetAppConfig(AppConfig config);

// Settings made from the built-in defaults with a settings text read over them.
[[nodiscard]] ProductSettings ProductSettingsFromDefaults(std::string_view text);

// The settings a window or a board verb starts from under `config`.
[[nodiscard]] ProductSettings DefaultProductSettings(const AppConfig& config);

// The settings of the built-in copy, whatever configuration is current.
[[nodiscard]] ProductSettings BuiltInProductSettings();

}  // namespace router::app
