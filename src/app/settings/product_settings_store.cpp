#include "app/settings/product_settings_store.h"

#include <algorithm>
#include <charconv>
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
  if (error || !std::filesystem::exists(status)) return report;
  report.found = true;
  std::ifstream in(path);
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
  if (error) return false;
  const std::string text = WithoutDefaults(ProductSettingsText(settings), defaults);
  return platform::PublishReplacingFile(path, text).Published();
}

namespace {

// The process id of a temporary of `name`: "<name>.<pid>.<16 hex>.partial";
// none for any other file name.
std::optional<std::int64_t> TemporaryOwner(std::string_view file, std::string_view name) {
  constexpr std::string_view kEnd = ".partial";
  constexpr std::size_t kHexDigits = 16;
  if (file.size() <= name.size() + 1 + kHexDigits + kEnd.size()) return std::nullopt;
  if (file.substr(0, name.size()) != name || file[name.size()] != '.') return std::nullopt;
  if (file.substr(file.size() - kEnd.size()) != kEnd) return std::nullopt;
  const std::string_view middle = file.substr(name.size() + 1, file.size() - name.size() - 1 - kEnd.size());
  const std::size_t dot = middle.find('.');
  if (dot == std::string_view::npos || middle.size() - dot - 1 != kHexDigits) return std::nullopt;
  const std::string_view hex = middle.substr(dot + 1);
  if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return std::nullopt;
  }
  std::int64_t pid = 0;
  const std::string_view digits = middle.substr(0, dot);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() || pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace

std::vector<std::filesystem::path> RemoveLeftTemporaries(const std::filesystem::path& folder,
                                                         std::initializer_list<std::string_view> names) {
  std::vector<std::filesystem::path> removed;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return removed;
  std::vector<std::filesystem::path> left;
  for (const std::filesystem::directory_entry& entry : entries) {
    const std::string file = entry.path().filename().string();
    for (const std::string_view name : names) {
      const std::optional<std::int64_t> owner = TemporaryOwner(file, name);
      if (owner && !net::ProcessAlive(*owner)) left.push_back(entry.path());
    }
  }
  std::sort(left.begin(), left.end());
  for (const std::filesystem::path& path : left) {
    if (platform::RemoveEntry(path).removed) removed.push_back(path);
  }
  return removed;
}

}  // namespace router::app
