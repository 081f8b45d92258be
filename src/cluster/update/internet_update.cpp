/*
 * Reads the release feed, decides whether it offers a newer version, and stages the offered
 * program in the updates folder. MakeInternetUpdater joins the two halves: CheckFeed yields a
 * manifest only for a newer version, and StageUpdate verifies that manifest itself before it
 * fetches anything. The download goes to a ".part" file beside the target, is compared with the
 * manifest, and only then gets its mode and final name from PublishProgram. WriteVerifiedProgram
 * ends the same way for bytes already in memory, but compares them before writing. Between calls
 * only the files on disk carry over.
 */
#include "cluster/update/internet_update.h"

#include <array>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "cluster/protocol/message_conventions.h"
#include "cluster/update/https_client.h"
#include "cluster/update/release_feed.h"
#include "core/platform.h"
#include "core/sha256.h"
#include "net/machine_facts.h"

namespace router::cluster::update {
namespace {

constexpr unsigned kProgramMode = 0755;

// For "a/b/agent" this gives "agent". A url ending in a slash gives an empty name, which
// StagedProgramPath then refuses; without any slash the whole text is the name.
std::string FileNameOfUrl(std::string_view url) {
  const std::size_t slash = url.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? url : url.substr(slash + 1));
}

// The size is compared first, so bytes of the wrong length are not hashed.
bool BytesMatch(std::string_view bytes, const cluster::UpdateManifest& manifest) {
  return static_cast<std::int64_t>(bytes.size()) == manifest.size && Sha256Hexadecimal(bytes) == manifest.sha256;
}

// Makes the checked temporary executable and moves it over `path`; the
// temporary is gone afterwards whatever happened.
ProgramWriteResult PublishProgram(const std::filesystem::path& temporary, const std::filesystem::path& path) {
  ProgramWriteResult result;
  // The mode is set before the rename, so the program is already executable when it appears at its
  // final path.
  if (const platform::WriteResult mode = platform::SetFileMode(temporary, kProgramMode); !mode.written) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    result.reason = "cannot make " + temporary.string() + " executable: " + mode.reason;
    return result;
  }
  if (const platform::PublishResult published = platform::PublishReplacing(temporary, path); !published.Published()) {
    result.reason = "cannot rename " + temporary.string() + ": " + published.reason;
    return result;
  }
  result.outcome = ProgramWrite::Written;
  return result;
}

std::string VersionWords(const cluster::UpdateManifest& manifest) { return "version " + manifest.version; }

}  // namespace

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 4 keeps the NUL in the set; built from the bare literal, the view would
  // stop before it and a NUL in a name would pass.
  return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::optional<std::filesystem::path> StagedProgramPath(const cluster::UpdateManifest& manifest,
                                                       const std::filesystem::path& updates_folder) {
  const std::string file_name = FileNameOfUrl(manifest.url);
  // Both names come from the manifest, and StageUpdate asks for this path before the signature is
  // checked. A version of ".." would otherwise lead out of the updates folder.
  if (!IsPlainName(manifest.version) || !IsPlainName(file_name)) return std::nullopt;
  return updates_folder / manifest.version / file_name;
}

bool Matches(const std::filesystem::path& path, const cluster::UpdateManifest& manifest) {
  std::error_code error;
  // symlink_status looks at the entry itself; status would follow a link and describe the file
  // behind it.
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return false;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  // A negative size is ruled out before the cast, which would turn -1 into the largest uintmax_t.
  if (error || manifest.size < 0 || size != static_cast<std::uintmax_t>(manifest.size)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  Sha256 digest;
  std::vector<char> chunk(1 << 20);
  std::uintmax_t hashed = 0;
  while (file) {
    file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    // The last read usually comes up short and sets the stream's fail bit although it delivered
    // bytes, so the count decides, not the stream. A file of 2.5 MiB gives 1 MiB, 1 MiB and 0.5
    // MiB, then the loop ends; one of exactly 2 MiB needs a third read that gives 0.
    const std::streamsize count = file.gcount();
    if (count <= 0) break;
    digest.Update(chunk.data(), static_cast<std::uint64_t>(count));
    hashed += static_cast<std::uintmax_t>(count);
  }
  // A file that changed length while it was read does not match.
  return !file.bad() && hashed == size && digest.Hexadecimal() == manifest.sha256;
}

bool VerifyOffer(const cluster::UpdateManifest& manifest, std::string_view public_key, std::string& error) {
  return ManifestFieldsWellFormed(manifest, error) && VerifyManifest(manifest, public_key, error);
}

// The result has three forms: a return before the version comparison leaves `read` false, an
// up-to-date answer sets `read` without a manifest, and an offer sets both.
FeedCheck CheckFeed(std::string_view feed_template, std::string_view platform, std::string_view current_version,
                    std::string_view public_key) {
  FeedCheck check;
  // Nothing a feed says could be verified: it is not asked at all.
  if (public_key.empty()) {
    check.message = "this program carries no release key, so it asks no release feed";
    return check;
  }
  const std::string url = FeedUrlFor(feed_template, platform);
  std::string body;
  const HttpsResult fetched = HttpsGet(url, body, kMaxFeedBytes, kFeedTimeoutMs, nullptr);
  if (!fetched.ok) {
    check.message = "the release feed could not be read: " + fetched.error;
    return check;
  }
  std::string error;
  std::optional<cluster::UpdateManifest> manifest = ReadFeed(body, public_key, error);
  if (!manifest) {
    check.message = "the release feed was refused: " + error;
    return check;
  }
  if (manifest->platform != platform) {
    check.message = "the release feed is for " + manifest->platform + ", not " + std::string(platform);
    return check;
  }
  const std::optional<cluster::Version> current = cluster::Version::Parse(current_version);
  const std::optional<cluster::Version> offered = cluster::Version::Parse(manifest->version);
  // A version that does not parse, on either side, cannot be compared and counts as no offer. So
  // does an equal or older one, which means the feed cannot move a program back to an earlier
  // version.
  if (!current || !offered || !(*offered > *current)) {
    check.message = "up to date: the release feed offers " + manifest->version + ", this is " +
                    std::string(current_version);
    check.read = true;
    return check;
  }
  check.read = true;
  check.message =
      "the release feed offers " + manifest->version + " (this is " + std::string(current_version) + ")";
  // Moved only now, because the message above still reads the manifest's version.
  check.manifest = std::move(manifest);
  return check;
}

cluster::InternetUpdateResult StageUpdate(const cluster::UpdateManifest& manifest, std::string_view public_key,
                                          const std::filesystem::path& updates_folder) {
  cluster::InternetUpdateResult result;
  // This also bounds the download, which takes manifest.size as its limit: 0 and 536870913 are
  // both refused here.
  if (manifest.size < kMinProgramBytes || manifest.size > kMaxProgramBytes) {
    result.message = "the offered program's size is out of range";
    return result;
  }
  const std::optional<std::filesystem::path> target = StagedProgramPath(manifest, updates_folder);
  if (!target) {
    result.message = "the update could not be downloaded";
    return result;
  }
  // A manifest that does not verify names nothing to fetch, whoever offered it.
  if (std::string error; !VerifyOffer(manifest, public_key, error)) {
    result.message = "the offered program was refused: " + error;
    return result;
  }
  const std::string verified = VersionWords(manifest) + " downloaded from " + manifest.url + " and verified";
  // The file is hashed anew on each call, so one cut short or changed since it was staged is not
  // mistaken for the program and is downloaded again.
  if (Matches(*target, manifest)) {
    // Staged by an earlier run, which published it executable; a copy put
    // there by other means is made so now that its digest is verified.
    if (const platform::WriteResult mode = platform::SetFileMode(*target, kProgramMode); !mode.written) {
      result.message = VersionWords(manifest) + " could not be downloaded: cannot make " + target->string() +
                       " executable: " + mode.reason;
      return result;
    }
    result.manifest = manifest;
    result.message = verified;
    return result;
  }
  std::filesystem::path temporary;
  // With the exact size as the limit, a longer body already fails during the transfer; a shorter
  // one completes and is caught by Matches below.
  const HttpsResult downloaded = HttpsDownloadToTemporary(manifest.url, *target, manifest.size, nullptr, temporary);
  if (!downloaded.ok) {
    result.message = VersionWords(manifest) + " could not be downloaded: " + downloaded.error;
    return result;
  }
  // Reads the temporary back from disk, so what is checked is the file that will be published, not
  // the bytes as they arrived.
  if (!Matches(temporary, manifest)) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    // What stood at the target did not match either (checked above).
    std::filesystem::remove(*target, ignored);
    result.message = VersionWords(manifest) + " did not match its signed SHA-256 and size; discarded";
    return result;
  }
  if (const ProgramWriteResult published = PublishProgram(temporary, *target);
      published.outcome != ProgramWrite::Written) {
    result.message = VersionWords(manifest) + " could not be downloaded: " + published.reason;
    return result;
  }
  result.manifest = manifest;
  result.message = verified;
  return result;
}

ProgramWriteResult WriteVerifiedProgram(const std::filesystem::path& path, std::string_view bytes,
                                        const cluster::UpdateManifest& manifest) {
  // The outcome starts as Failed, so the failing returns below only need to add a reason.
  ProgramWriteResult result;
  // Compared in memory before the disk is touched: a mismatch leaves the program at `path` as it
  // was.
  if (!BytesMatch(bytes, manifest)) {
    result.outcome = ProgramWrite::Mismatch;
    return result;
  }
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);  // a failure shows in the create below
  std::filesystem::path temporary = path;
  temporary += ".part";
  std::filesystem::remove(temporary, ignored);  // a leftover of an interrupted run
  platform::NewFile file;
  platform::WriteResult written = file.Create(temporary);
  if (written.written) {
    (void)file.Append(bytes);
    written = file.Finish();
    if (!written.written) std::filesystem::remove(temporary, ignored);
  }
  // `written` holds the result of the last step taken, Create or Finish, so its reason belongs to
  // the one that failed.
  if (!written.written) {
    result.reason = "cannot write " + temporary.string() + ": " + written.reason;
    return result;
  }
  return PublishProgram(temporary, path);
}

cluster::InternetUpdater MakeInternetUpdater(std::string feed_template, std::string public_key) {
  return [feed_template = std::move(feed_template),
          public_key = std::move(public_key)](const std::filesystem::path& updates_folder) {
    // The feed is read again on each call and no earlier answer is remembered. When it offers the
    // same version twice, StageUpdate finds the staged file and skips the download.
    FeedCheck check = CheckFeed(feed_template, net::PlatformName(), cluster::ClientVersion(), public_key);
    if (!check.manifest) return cluster::InternetUpdateResult{std::nullopt, std::move(check.message)};
    return StageUpdate(*check.manifest, public_key, updates_folder);
  };
}

}  // namespace router::cluster::update
