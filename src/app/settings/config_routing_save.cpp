#include "app/settings/config_routing_save.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <set>
#include <unordered_map>

#include "app/settings/bundled_config.h"
#include "core/platform.h"

namespace router::app {
namespace {

// Keys never written into the file: the board's own dimensions (its project
// states them) and the settings text's version line.
bool BoardOwn(std::string_view key) {
  static const std::set<std::string, std::less<>> kBoardOwn = {"clearance_mm", "defaults_version", "trace_width_mm",
                                                               "via_diameter_mm", "via_drill_mm"};
  return kBoardOwn.contains(key);
}

bool PlainYamlCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == ',' || c == '+' || c == '-';
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// Whether YAML reads `value` written bare as the same text: letters, digits
// and . _ , + - only, starting with a letter or a digit (or a sign before a
// digit), and none of the words YAML reads as null.
bool PlainYaml(std::string_view value) {
  if (value.empty() || value == "null" || value == "Null" || value == "NULL") return false;
  const char first = value.front();
  const bool good_start = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || Digit(first) ||
                          ((first == '-' || first == '+') && value.size() > 1 && Digit(value[1]));
  if (!good_start) return false;
  for (const char c : value) {
    if (!PlainYamlCharacter(c)) return false;
  }
  return true;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::size_t IndentOf(std::string_view line) { return std::min(line.find_first_not_of(" \t"), line.size()); }

// The line of `key` among `lines[first, last)`: the first that, after its
// indentation, is no comment and begins with the key and a colon.
std::optional<std::size_t> FindKeyLine(const std::vector<std::string>& lines, std::size_t first, std::size_t last,
                                       std::string_view key) {
  for (std::size_t i = first; i < last; ++i) {
    const std::string_view rest = std::string_view(lines[i]).substr(IndentOf(lines[i]));
    if (!rest.empty() && rest.front() != '#' && rest.starts_with(key) && rest.size() > key.size() &&
        rest[key.size()] == ':') {
      return i;
    }
  }
  return std::nullopt;
}

// The comment after a value, with the blanks before it: from the first blank
// followed by '#' after the colon, moved back over blanks but not past the
// character after the colon.
std::string TrailingComment(std::string_view line, std::size_t colon) {
  const std::size_t mark = line.find(" #", colon);
  if (mark == std::string_view::npos) return {};
  std::size_t start = mark;
  while (start > colon + 1 && line[start - 1] == ' ') --start;
  return std::string(line.substr(start));
}

void ApplyChange(std::vector<std::string>& lines, std::size_t first, std::size_t& last, const std::string& key,
                 const std::string& value) {
  if (const std::optional<std::size_t> found = FindKeyLine(lines, first, last, key)) {
    std::string& line = lines[*found];
    const std::size_t indent = IndentOf(line);
    const std::string comment = TrailingComment(line, indent + key.size());
    line = line.substr(0, indent) + key + ": " + YamlValue(value) + comment;
    return;
  }
  // A new member takes the indentation of the section's first member, so it
  // reads as one of them; two blanks in a section that has none yet.
  std::string indent = "  ";
  for (std::size_t i = first; i < last; ++i) {
    const std::string_view rest = std::string_view(lines[i]).substr(IndentOf(lines[i]));
    if (!rest.empty() && rest.front() != '#') {
      indent = lines[i].substr(0, IndentOf(lines[i]));
      break;
    }
  }
  std::size_t at = last;
  while (at > first && lines[at - 1].empty()) --at;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), indent + key + ": " + YamlValue(value));
  ++last;
}

// The new text must read as a configuration that holds every change; a file
// written otherwise would be found damaged and reset on the next start.
bool NewTextKeepsChanges(const std::string& text, const std::filesystem::path& path, const RoutingChangeList& changes,
                         std::string& error) {
  AppConfig reread;
  std::string reason;
  if (!AppConfigFromText(text, reread, reason)) {
    error = "the new text of " + path.string() + " would not read (" + reason + "); nothing was written";
    return false;
  }
  for (const auto& [key, value] : changes) {
    const std::optional<std::string> kept = SettingValueIn(reread.routing, key);
    if (!kept || !SameSettingValue(*kept, value)) {
      error = path.string() + " would not keep " + key + " = " + value + "; nothing was written";
      return false;
    }
  }
  return true;
}

}  // namespace

std::string YamlValue(std::string_view value) {
  if (value == "yes") return "true";
  if (value == "no") return "false";
  if (PlainYaml(value)) return std::string(value);
  std::string quoted = "\"";
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      std::array<char, 8> escape{};
      std::snprintf(escape.data(), escape.size(), "\\x%02X", byte);
      quoted += escape.data();
    } else {
      quoted += c;
    }
  }
  quoted += '"';
  return quoted;
}

RoutingChangeList RoutingChanges(const ProductSettings& settings, const AppConfig& config) {
  // The first value of each key, gathered in one pass: the routing section
  // holds whatever keys its file has.
  std::unordered_map<std::string, std::string> current;
  for (auto& [key, value] : SettingsPairs(config.routing)) current.emplace(std::move(key), std::move(value));
  AppConfig builtin;
  std::string ignored;
  (void)AppConfigFromText(BundledConfigText(), builtin, ignored);
  std::set<std::string, std::less<>> savable;
  for (const auto& pair : SettingsPairs(builtin.routing)) savable.insert(pair.first);

  RoutingChangeList changes;
  for (auto& [key, value] : SettingsPairs(WithoutDefaults(ProductSettingsText(settings), config.routing))) {
    if (!savable.contains(key) || BoardOwn(key)) continue;
    const auto standing = current.find(key);
    if (standing != current.end() && standing->second == value) continue;
    changes.emplace_back(std::move(key), std::move(value));
  }
  return changes;
}

bool WriteRoutingValues(const std::filesystem::path& path, const RoutingChangeList& changes, std::string& error) {
  if (changes.empty()) return true;
  if (path.empty()) {
    error = "this program has no configuration file to write";
    return false;
  }
  const platform::ReadResult read = platform::ReadFileUpTo(path, kMaxConfigFileBytes);
  if (!read.Read()) {
    error = "could not read " + path.string();
    return false;
  }
  std::vector<std::string> lines = SplitLines(read.bytes);

  std::size_t heading = 0;
  while (heading < lines.size() && !lines[heading].starts_with("routing:")) ++heading;
  if (heading == lines.size()) {
    lines.emplace_back();
    lines.emplace_back("routing:");
    heading = lines.size() - 1;
  }
  const std::size_t first = heading + 1;
  std::size_t last = first;
  while (last < lines.size()) {
    const std::string& line = lines[last];
    if (!line.empty() && line.front() != ' ' && line.front() != '\t' && line.front() != '#') break;
    ++last;
  }
  for (const auto& [key, value] : changes) ApplyChange(lines, first, last, key, value);

  std::string text;
  for (const std::string& line : lines) text += line + '\n';
  if (!NewTextKeepsChanges(text, path, changes, error)) return false;
  if (!WriteAtomically(path, text)) {
    error = "could not write " + path.string();
    return false;
  }
  return true;
}

bool SaveRoutingToConfig(const ProductSettings& settings, std::string& error) {
  const AppConfig config = CurrentAppConfig();
  const RoutingChangeList changes = RoutingChanges(settings, config);
  if (changes.empty()) return true;
  if (!WriteRoutingValues(config.path, changes, error)) return false;
  // The file is read again as written; one that no longer reads (changed by
  // someone else meanwhile) is left alone and the current configuration kept.
  AppConfigLoad reload = LoadAppConfigFile(config.path, false);
  if (reload.damaged || reload.config.path.empty()) {
    error = config.path.string() + " did not read back after the save";
    if (!reload.reason.empty()) error += " (" + reload.reason + ")";
    return false;
  }
  SetAppConfig(std::move(reload.config));
  return true;
}

}  // namespace router::app
