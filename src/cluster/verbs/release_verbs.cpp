#include "cluster/verbs/release_verbs.h"

#include <filesystem>
#include <optional>
#include <string>

#include "cluster/protocol/capabilities.h"
#include "cluster/protocol/log_stamp.h"
#include "cluster/protocol/message_conventions.h"
#include "cluster/update/internet_update.h"
#include "cluster/update/release_feed.h"
#include "cluster/verbs/verb_arguments.h"
#include "cluster/verbs/verb_output.h"
#include "cluster/worker/worker_files.h"
#include "core/platform.h"
#include "core/sha256.h"
#include "net/machine_facts.h"

namespace router::cluster {
namespace {

constexpr int kUsage = 2;
constexpr int kRefused = 3;

// The options of --release-manifest, each kept at its last value.
struct ManifestOptions {
  std::string key;
  std::string platform;
  std::string version;
  std::string url;
  std::string file;
  std::string output;
};

// Every option takes the next word first, so an unknown option consumes
// one word too; the first problem ends the loop.
std::string ReadManifestOptions(const app::CliWords& words, ManifestOptions& options) {
  Arguments args{words};
  std::string error;
  while (error.empty() && args.More()) {
    const std::string_view name = args.Take();
    const std::optional<std::string_view> value = args.Value(name, error);
    if (!value) break;
    std::string* field = name == "--key"        ? &options.key
                         : name == "--platform" ? &options.platform
                         : name == "--version"  ? &options.version
                         : name == "--url"      ? &options.url
                         : name == "--file"     ? &options.file
                         : name == "--output"   ? &options.output
                                                : nullptr;
    if (field == nullptr) {
      error = "unknown flag " + std::string(name);
    } else {
      *field = std::string(*value);
    }
  }
  return error;
}

// The key text without the line end and blanks an editor may leave; a tab
// or anything in front stays and makes the key unreadable.
std::string_view KeyText(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  return text;
}

}  // namespace

int RunReleaseKeygen(const app::CliWords& words, std::ostream& out, std::ostream& err) {
  const std::filesystem::path key_file(std::string(words.at(1)));
  const auto exists = [&] {
    err << "error: RELEASE_KEY_EXISTS: " << key_file.string() << " is already a key; not overwritten\n";
    return kRefused;
  };
  if (platform::EntryExists(key_file)) return exists();
  std::string error;
  const std::optional<update::ReleaseKeyPair> pair = update::GenerateKeyPair(error);
  if (!pair) {
    err << "error: RELEASE_KEY: " << error << '\n';
    return kRefused;
  }
  if (key_file.has_parent_path()) {
    std::error_code ignored;  // a folder that could not be made shows when the file is written
    std::filesystem::create_directories(key_file.parent_path(), ignored);
  }
  const platform::PublishResult written = platform::PublishNewSecretFile(key_file, pair->signing_key + "\n");
  // Something that appeared since the check above is just as much a key.
  if (written.outcome == platform::PublishOutcome::DestinationExists) return exists();
  if (!written.Published()) {
    err << "error: RELEASE_KEY: " << key_file.string() << ": " << written.reason << '\n';
    return kRefused;
  }
  PrintLine(out, "release_key: " + key_file.string());
  PrintLine(out, "release_public_key: " + pair->public_key);
  return 0;
}

int RunReleaseManifest(const app::CliWords& words, std::ostream& out, std::ostream& err,
                       std::string_view public_key) {
  ManifestOptions options;
  std::string error = ReadManifestOptions(words, options);
  std::optional<std::string> key_text;
  std::optional<std::string> program;
  if (error.empty()) {
    if (!options.key.empty()) key_text = ReadFile(options.key);
    if (!options.file.empty()) program = ReadFile(options.file);
  }
  if (error.empty() && (!key_text || !program || options.platform.empty() || options.version.empty() ||
                        options.url.empty() || options.output.empty())) {
    error = "needs --key, --platform, --version, --url, --file and --output, the files readable";
  }
  // The manifest goes where it is told, but never over the key or the
  // program it describes.
  if (error.empty() && (platform::SamePath(options.output, options.key) ||
                        platform::SamePath(options.output, options.file))) {
    error = "--output names the key or the program file";
  }
  if (!error.empty()) {
    err << "error: CLI_USAGE: --release-manifest: " << error << '\n';
    return kUsage;
  }
  UpdateManifest manifest;
  manifest.version = options.version;
  manifest.platform = options.platform;
  manifest.url = options.url;
  manifest.sha256 = Sha256Hexadecimal(*program);
  manifest.size = static_cast<std::int64_t>(program->size());
  if (!update::SignManifest(manifest, KeyText(*key_text), error) ||
      !update::VerifyManifest(manifest, public_key, error)) {
    err << "error: RELEASE_SIGN: " << error << " (is the key the one this build trusts?)\n";
    return kRefused;
  }
  const platform::PublishResult written = platform::PublishReplacingFile(options.output, ToJson(manifest) + "\n");
  if (!written.Published()) {
    err << "error: RELEASE_MANIFEST_WRITE: " << options.output << ": " << written.reason << '\n';
    return kRefused;
  }
  PrintLine(out, "release_manifest: " + options.output + " " + manifest.platform + " " + manifest.version + " " +
                     std::to_string(manifest.size) + " bytes, signed");
  return 0;
}

int RunCheckUpdate(const app::CliWords& words, std::ostream& out, std::ostream& err) {
  std::string feed(update::kDefaultFeedTemplate);
  std::string platform_name = net::PlatformName();
  Arguments args{words};
  std::string error;
  while (error.empty() && args.More()) {
    const std::string_view name = args.Take();
    if (name == "--update-feed" || name == "--platform") {
      if (const std::optional<std::string_view> value = args.Value(name, error)) {
        (name == "--update-feed" ? feed : platform_name) = std::string(*value);
      }
    } else {
      error = "unknown flag " + std::string(name);
    }
  }
  if (!error.empty()) {
    err << "error: CLI_USAGE: --check-update [--update-feed URL] [--platform P]: " << error << '\n';
    return kUsage;
  }
  return CheckUpdateWithKey(feed, platform_name, update::ReleasePublicKey(), out);
}

int CheckUpdateWithKey(std::string_view feed, std::string_view platform_name, std::string_view public_key,
                       std::ostream& out) {
  PrintLine(out, "update_feed: " + ControlBytesEscaped(update::FeedUrlFor(feed, platform_name)));
  const update::FeedCheck check = update::CheckFeed(feed, platform_name, ClientVersion(), public_key);
  // The summary and the offer quote the feed, which is outside text.
  PrintLine(out, "update_check: " + ControlBytesEscaped(check.message));
  if (check.manifest) {
    PrintLine(out, "update_offered: " + ControlBytesEscaped(check.manifest->version) + " " +
                       ControlBytesEscaped(check.manifest->url) + " " + std::to_string(check.manifest->size) +
                       " bytes, signature verified");
  }
  // A build without a key, or a feed that could not be read or verified,
  // answered nothing: a script must not take it for "up to date".
  return check.read ? 0 : kRefused;
}

}  // namespace router::cluster
