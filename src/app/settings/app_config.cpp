#include "app/settings/app_config.h"

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "app/settings/bundled_config.h"
#include "app/settings/product_settings_store.h"
#include "core/platform.h"
#include "net/machine_facts.h"

namespace router::app {
namespace {

YAML::Node BundledNode() { return YAML::Load(std::string(BundledConfigText())); }

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text;
}

// A list the file's own content decides the length of (unknown keys,
// unreadable lines): a file of many keys would make one note, one line of a
// log or a terminal, as long as the file, so past the first few the rest
// are counted.
constexpr std::size_t kNamedInANote = 8;

std::string Listed(const std::vector<std::string>& names) {
  if (names.size() <= kNamedInANote) return Joined(names);
  const std::vector<std::string> first(names.begin(), names.begin() + kNamedInANote);
  return Joined(first) + " and " + std::to_string(names.size() - kNamedInANote) + " more";
}

// The members of a map by key, gathered in one pass; the first of a key
// that is there twice, as a lookup finds it. yaml-cpp looks a key up by
// walking the whole map, so completing a map of many keys one built-in key
// at a time would walk it once per built-in key.
std::unordered_map<std::string, YAML::Node> MembersByKey(const YAML::Node& map) {
  std::unordered_map<std::string, YAML::Node> members;
  members.reserve(map.size());
  for (auto member = map.begin(); member != map.end(); ++member) {
    members.emplace(member->first.as<std::string>(), member->second);
  }
  return members;
}

// Completes the map `target` from `source`: what is missing, null or of the
// wrong shape is copied in and named in `filled`; what `source` lacks is
// named in `unknown`.
void FillFrom(YAML::Node target, const YAML::Node& source, const std::string& prefix,
              std::vector<std::string>& filled, std::vector<std::string>& unknown) {
  const auto name_of = [&prefix](const std::string& key) { return prefix.empty() ? key : prefix + "." + key; };
  std::unordered_map<std::string, YAML::Node> existing = MembersByKey(target);
  std::unordered_set<std::string> known;
  for (auto member = source.begin(); member != source.end(); ++member) {
    const std::string key = member->first.as<std::string>();
    known.insert(key);
    const std::string name = name_of(key);
    const auto found = existing.find(key);
    if (found == existing.end()) {
      // Appended without a search: the key is known to be missing.
      target.force_insert(key, YAML::Clone(member->second));
      filled.push_back(name);
      continue;
    }
    // Assigning to the member's own handle replaces its value in the map.
    YAML::Node& value = found->second;
    if (value.IsNull()) {
      value = YAML::Clone(member->second);
      filled.push_back(name);
    } else if (member->second.IsMap()) {
      if (value.IsMap()) {
        FillFrom(value, member->second, name, filled, unknown);
      } else {
        value = YAML::Clone(member->second);
        filled.push_back(name + " (not a section)");
      }
    } else if (value.IsMap() || value.IsSequence()) {
      value = YAML::Clone(member->second);
      filled.push_back(name + " (a section where a value is due)");
    }
  }
  for (auto member = target.begin(); member != target.end(); ++member) {
    const std::string key = member->first.as<std::string>();
    if (!known.contains(key)) unknown.push_back(name_of(key));
  }
}

std::int32_t VersionOf(const YAML::Node& document) {
  const YAML::Node version = document["version"];
  if (!version.IsDefined() || !version.IsScalar()) return 0;
  return version.as<std::int32_t>(0);
}

// A key that can stand on a settings line as it is: no blank, no '=', no
// line end, nothing that could make the line mean another key.
bool PlainKey(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

// The routing section as settings text. A value loses its control bytes and
// a key that is no plain word is left out, so no member can add or redirect
// a line.
std::string RoutingText(const YAML::Node& routing) {
  std::string text = "defaults_version = " + std::to_string(ProductSettingsDefaultsVersion()) + "\n";
  for (auto member = routing.begin(); member != routing.end(); ++member) {
    if (!member->second.IsScalar()) continue;
    const std::string key = member->first.as<std::string>();
    if (!PlainKey(key)) continue;
    text += key + " = ";
    for (const char c : member->second.Scalar()) {
      if (static_cast<unsigned char>(c) >= 0x20) text += c;
    }
    text += '\n';
  }
  return text;
}

struct Timing {
  const char* key;
  std::int64_t AppConfig::*member;
  std::int64_t lowest;
  std::int64_t highest;
};

constexpr Timing kTimings[] = {
    {"heartbeat_ms", &AppConfig::heartbeat_ms, 50, 10000},
    {"checkpoint_ms", &AppConfig::checkpoint_ms, 100, 600000},
    {"longest_queued_ms", &AppConfig::longest_queued_ms, 1000, 600000},
};

// The document as the emitter writes it; false with the emitter's reason
// when it cannot.
bool Emitted(const YAML::Node& document, std::string& text, std::string& error) {
  YAML::Emitter emitter;
  emitter << document;
  if (!emitter.good()) {
    error = "the completed document cannot be written: " + emitter.GetLastError();
    return false;
  }
  text = emitter.c_str();
  return true;
}

// Completes the map `document` from the built-in copy, with a remote text's
// path values replaced by the built-in ones, and emits it; the notes of the
// completion are appended to `notes`.
bool Completed(YAML::Node document, const YAML::Node& builtin, TextOrigin origin, std::vector<std::string>& notes,
               std::string& text, std::string& error) {
  std::vector<std::string> filled;
  std::vector<std::string> unknown;
  FillFrom(document, builtin, "", filled, unknown);
  // The completion is named in full (it lists at most the built-in copy's
  // keys); what the file adds is not.
  if (!filled.empty()) notes.push_back("taken from the built-in copy: " + Joined(filled));
  if (!unknown.empty()) notes.push_back("not known, ignored: " + Listed(unknown));

  const std::int32_t file_version = VersionOf(document);
  const std::int32_t builtin_version = VersionOf(builtin);
  if (builtin_version < file_version) {
    notes.push_back("written by a later version (" + std::to_string(file_version) + ", this one reads " +
                    std::to_string(builtin_version) + "); what it does not know is ignored");
  }

  if (origin == TextOrigin::Remote) {
    // Paths name files of the machine that sent the text, never this one's.
    YAML::Node routing = document["routing"];
    const YAML::Node builtin_routing = builtin["routing"];
    std::unordered_map<std::string, YAML::Node> members = MembersByKey(routing);
    for (const std::string_view key : PathValuedSettingsKeys()) {
      const auto found = members.find(std::string(key));
      if (found != members.end()) found->second = YAML::Clone(builtin_routing[std::string(key)]);
    }
  }
  return Emitted(document, text, error);
}

// Writings of the completed document before it must read back unchanged.
constexpr int kReadBackRounds = 3;

// Completes and checks a parsed document and fills `config` from it; false
// with the reason when the document is not a map or its completed text
// would not read back as itself.
bool Settle(YAML::Node document, AppConfig& config, TextOrigin origin, std::string& error) {
  if (!document.IsMap()) {
    error = "not a YAML map";
    return false;
  }
  const YAML::Node builtin = BundledNode();
  std::vector<std::string> notes;
  std::string text;
  if (!Completed(document, builtin, origin, notes, text, error)) return false;

  // The values come from the completed text as read back, never from the
  // document as parsed: the emitter writes some bytes otherwise than the
  // parser gave them (invalid UTF-8 as U+FFFD, a lone carriage return at
  // the end as a line end), and the saved file, or the process the text is
  // sent to, must come to the very values this one uses. Such a byte is
  // settled by one more writing; a text that still changes is refused.
  YAML::Node saved;
  bool settled = false;
  for (int round = 0; round < kReadBackRounds && !settled; ++round) {
    std::string saved_text;
    try {
      saved = YAML::Load(text);
      std::vector<std::string> ignored;
      if (!saved.IsMap() || !Completed(saved, builtin, origin, ignored, saved_text, error)) saved_text.clear();
    } catch (const YAML::Exception&) {
      saved_text.clear();
    }
    if (saved_text.empty()) break;
    settled = saved_text == text;
    text = std::move(saved_text);
  }
  if (!settled) {
    error = "the completed document does not read back as it was written";
    return false;
  }
  // A saved file this large would not be read again.
  if (text.size() > kMaxConfigFileBytes) {
    error = "the completed document is more than " + std::to_string(kMaxConfigFileBytes) + " bytes";
    return false;
  }

  config.notes.insert(config.notes.end(), notes.begin(), notes.end());
  config.routing = RoutingText(saved["routing"]);

  const YAML::Node cluster = saved["cluster"];
  for (const Timing& timing : kTimings) {
    std::int64_t value = cluster[timing.key].as<std::int64_t>(config.*timing.member);
    if (value < timing.lowest || value > timing.highest) {
      config.notes.push_back(std::string("cluster.") + timing.key + " " + std::to_string(value) + " is outside " +
                             std::to_string(timing.lowest) + ".." + std::to_string(timing.highest) + "; held to it");
      value = value < timing.lowest ? timing.lowest : timing.highest;
    }
    config.*timing.member = value;
  }

  ProductSettings check;
  const SettingsLoadReport report = ReadProductSettingsText(config.routing, check, origin);
  if (!report.unreadable_lines.empty()) {
    config.notes.push_back("routing values not understood (the built-in default stands): " +
                           Listed(report.unreadable_lines));
  }
  config.text = std::move(text);
  return true;
}

// Settled once: the built-in copy is this program's own text, it always
// settles the same, and every load starts from it.
const AppConfig& BuiltInOnce() {
  static const AppConfig builtin = [] {
    AppConfig config;
    std::string error;
    (void)AppConfigFromText(BundledConfigText(), config, error);
    return config;
  }();
  return builtin;
}

AppConfig BuiltIn() { return BuiltInOnce(); }

// A name beside `file` that nothing holds yet: ".damaged-" and the seconds
// since 1970, then "-1", "-2", ... when taken. The move itself never
// replaces anything, so two damaged files never share a name.
bool MoveAside(const std::filesystem::path& file, std::filesystem::path& moved) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string stem = file.string() + ".damaged-" + std::to_string(seconds);
  constexpr int kNames = 100;
  for (int n = 0; n < kNames; ++n) {
    moved = n == 0 ? std::filesystem::path(stem) : std::filesystem::path(stem + "-" + std::to_string(n));
    const platform::PublishResult result = platform::PublishNoReplaceKeeping(file, moved);
    if (result.Published()) return true;
    if (result.outcome != platform::PublishOutcome::DestinationExists) return false;
  }
  return false;
}

std::string ReadFailureText(const platform::ReadResult& read) {
  if (read.outcome == platform::ReadOutcome::TooLarge) {
    return "more than " + std::to_string(kMaxConfigFileBytes) + " bytes";
  }
  return read.reason;
}

std::optional<AppConfig>& Current() {
  static std::optional<AppConfig> current;
  return current;
}

std::mutex& CurrentMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

std::filesystem::path ConfigPathFor(const std::filesystem::path& program) {
  // A program run from its build tree uses the configuration beside it.
  if (!program.empty() && platform::EntryExists(program.parent_path() / ".pellmark-build-tree")) {
    return program.parent_path() / "config.yml";
  }
  const std::filesystem::path settings = DefaultSettingsPath();
  if (!settings.empty()) return settings.parent_path() / "config.yml";
  return {};
}

std::filesystem::path DefaultConfigPath() { return ConfigPathFor(net::ExecutablePath()); }

bool AppConfigFromText(std::string_view text, AppConfig& config, std::string& error, TextOrigin origin) {
  try {
    AppConfig settled = config;
    if (!Settle(YAML::Load(std::string(text)), settled, origin, error)) return false;
    config = std::move(settled);
    return true;
  } catch (const YAML::Exception& exception) {
    error = exception.what();
    return false;
  }
}

bool WriteAtomically(const std::filesystem::path& path, std::string_view text) {
  std::error_code ignored;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
  return platform::PublishReplacingFile(path, text).Published();
}

AppConfigLoad LoadAppConfigFile(const std::filesystem::path& path, bool create) {
  AppConfigLoad load{BuiltIn(), false, false, {}};
  AppConfig& config = load.config;
  if (path.empty()) {
    config.notes.push_back("no place for a configuration file; the built-in copy is used");
    return load;
  }
  const std::string shown = path.string();
  if (!platform::EntryExists(path)) {
    if (!create) {
      config.notes.push_back(shown + " is not there; the built-in copy is used");
    } else if (WriteAtomically(path, BundledConfigText())) {
      config.path = path;
      config.notes.push_back("written from the built-in copy: " + shown);
    } else {
      config.notes.push_back("could not write " + shown + "; the built-in copy is used");
    }
    return load;
  }
  // A file that cannot be read says nothing about its content: it is left
  // alone, and only this run goes without it. A device would be read to the
  // size limit for nothing, and a pipe would hold the program waiting for a
  // writer, so neither is opened; a folder is left to fail its opening.
  std::error_code status_error;
  const std::filesystem::file_status status = std::filesystem::status(path, status_error);
  std::string unread;
  if (!status_error && !std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status)) {
    unread = "not a regular file";
  }
  platform::ReadResult read;
  if (unread.empty()) {
    read = platform::ReadFileUpTo(path, kMaxConfigFileBytes);
    if (!read.Read()) unread = ReadFailureText(read);
  }
  if (!unread.empty()) {
    load.unreadable = true;
    load.reason = unread;
    config.notes.push_back(shown + " could not be read (" + unread + "); the built-in copy is used");
    return load;
  }
  AppConfig from_file;
  std::string error;
  if (AppConfigFromText(read.bytes, from_file, error)) {
    from_file.path = path;
    load.config = std::move(from_file);
    return load;
  }
  load.damaged = true;
  load.reason = error;
  const std::string did_not_read = shown + " did not read (" + error + ")";
  std::filesystem::path moved;
  if (create && MoveAside(path, moved) && WriteAtomically(path, BundledConfigText())) {
    config.path = path;
    config.notes.push_back(did_not_read + "; kept as " + moved.filename().string() +
                           " and written again from the built-in copy");
  } else {
    config.notes.push_back(did_not_read + "; the built-in copy is used");
  }
  return load;
}

AppConfig LoadAppConfig(const std::filesystem::path& path, bool create) {
  return LoadAppConfigFile(path, create).config;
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

ProductSettings ProductSettingsFromDefaults(std::string_view text) {
  ProductSettings settings;
  (void)ReadProductSettingsText(std::string(text), settings);
  return settings;
}

ProductSettings DefaultProductSettings(const AppConfig& config) { return ProductSettingsFromDefaults(config.routing); }

ProductSettings BuiltInProductSettings() { return DefaultProductSettings(BuiltIn()); }

}  // namespace router::app
