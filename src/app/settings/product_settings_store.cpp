/*
 * Finds the settings folder from the environment, reads and writes settings.txt there, and clears
 * temporaries that ended writers left. Saving drops the lines that repeat the defaults, so a load
 * must start from a record that already holds those defaults. Failures come back as a report, a
 * false or a shorter list.
 */
#include "app/settings/product_settings_store.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "core/platform.h"
#include "net/child_process.h"

namespace router::app {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  // Unset and empty variables both come back empty, so the folder search passes over either.
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::filesystem::path DefaultSettingsFolder() {
  std::filesystem::path base;
  if (std::string appdata = Environment("APPDATA"); !appdata.empty()) {
    base = appdata;
  } else if (std::string xdg = Environment("XDG_CONFIG_HOME"); !xdg.empty()) {
    base = xdg;
  } else if (std::string home = Environment("HOME"); !home.empty()) {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return base / "Quorvel";
}

std::filesystem::path DefaultSettingsPath() {
  const std::filesystem::path folder = DefaultSettingsFolder();
  return folder.empty() ? folder : folder / "settings.txt";
}

SettingsLoadReport LoadProductSettings(const std::filesystem::path& path, ProductSettings& settings) {
  SettingsLoadReport report;
  if (path.empty()) return report;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // A failed status query counts as not found, with no error text.
  if (error || !std::filesystem::exists(status)) return report;
  report.found = true;
  std::ifstream in(path);
  // Opening a directory as a stream can succeed on some systems, so the file type is tested as
  // well.
  if (!in.is_open() || std::filesystem::is_directory(status)) {
    report.error = "the settings file could not be opened";
    return report;
  }
  ReadSettingsLines(in, settings, report);
  return report;
}

bool SaveProductSettings(const std::filesystem::path& path, const ProductSettings& settings,
                         std::string_view defaults) {
  if (path.empty()) return false;
  std::error_code error;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
  // An existing folder sets no error, so only a real failure stops the save here.
  if (error) return false;
  const std::string text = WithoutDefaults(ProductSettingsText(settings), defaults);
  return platform::PublishReplacingFile(path, text).Published();
}

std::vector<std::filesystem::path> RemoveLeftTemporaries(const std::filesystem::path& folder,
                                                         std::initializer_list<std::string_view> names) {
  std::vector<std::filesystem::path> removed;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return removed;
  // Paths are gathered first and removed later, so the walk never runs over a folder being
  // changed.
  std::vector<std::filesystem::path> left;
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::string file = entry.path().filename().string();
    for (const std::string_view name : names) {
      const std::optional<std::int64_t> owner = platform::TemporaryWriter(file, name);
      // A live process that has since taken the same pid keeps the file in place.
      if (owner && !net::ProcessAlive(*owner)) left.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting makes the returned order repeatable.
  std::sort(left.begin(), left.end());
  for (const std::filesystem::path& path : left) {
    if (platform::RemoveEntry(path).removed) removed.push_back(path);
  }
  return removed;
}

}  // namespace router::app
