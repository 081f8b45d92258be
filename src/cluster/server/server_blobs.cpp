// Blobs, client versions and packages of the cluster server.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <system_error>

#include "cluster/protocol/message_conventions.h"
#include "cluster/server/cluster_server.h"
#include "core/json.h"
#include "core/platform.h"
#include "core/platform_folders.h"
#include "core/sha256.h"

namespace router::cluster {
namespace {

// A blob file holds at most what one request body can bring.
constexpr std::uint64_t kMaxBlobFileBytes = 1ull << 30;

constexpr std::string_view kPartialSuffix = ".partial";

// A new temporary's name beside the blob: its digest, this process's id,
// random text and ".partial", so that no two writers share one.
std::filesystem::path BlobTemporary(const std::filesystem::path& folder, std::string_view digest) {
  std::random_device random;
  const std::string name = std::string(digest) + "." + std::to_string(::getpid()) + "." +
                           std::to_string(random()) + std::string(kPartialSuffix);
  return folder / name;
}

Answer<std::string> NotStored(const std::string& reason) {
  return Answer<std::string>::Refused(500, "INTERNAL", "the blob was not stored: " + reason);
}

// Whether the file holds exactly the bytes of that address.
bool FileHolds(const std::filesystem::path& path, std::string_view digest, std::uint64_t size) {
  const platform::ReadResult read = platform::ReadRegularFileUpTo(path, size);
  return read.Read() && read.bytes.size() == size && Sha256Hexadecimal(read.bytes) == digest;
}

// The size of a regular file, or nothing when none stands there.
std::optional<std::uint64_t> FileSize(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

// When a stored blob was last uploaded, as its file keeps it across
// restarts: its modification time, which every upload sets. 0 when it
// cannot be read.
std::int64_t UploadedMs(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_time_type written = std::filesystem::last_write_time(path, error);
  if (error) return 0;
  const auto since_epoch = std::chrono::file_clock::to_sys(written).time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

// Dates the blob's file by an upload at `ms`. A file that cannot be dated
// keeps the time it was written at, which a restart then reads.
void DateUpload(const std::filesystem::path& path, std::int64_t ms) {
  const std::chrono::sys_time<std::chrono::milliseconds> at{std::chrono::milliseconds(ms)};
  std::error_code ignored;
  std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(at), ignored);
}

// Writes the bytes beside the destination, checks what reached the disk
// and moves it under the digest's name (over a damaged file when one
// stands there), the folder synced after; the reason when not stored. Two
// uploads of one blob may run at once: the second finds the first's file.
std::optional<std::string> WriteBlob(const std::filesystem::path& folder, const std::filesystem::path& destination,
                                     std::string_view digest, std::string_view bytes, bool replace) {
  std::error_code error;
  if (const std::string reason = platform::MakeOwnFolders(folder); !reason.empty()) {
    return "the blob folder cannot be made: " + reason;
  }
  const std::filesystem::path temporary = BlobTemporary(folder, digest);
  // Blobs hold the cluster's boards and results: readable by the server's
  // user alone.
  const platform::WriteResult written = platform::WriteNewPrivateFile(temporary, bytes);
  if (!written.written) return written.reason;
  // A short or damaged write never stands under an address it does not
  // match.
  if (!FileHolds(temporary, digest, bytes.size())) {
    std::filesystem::remove(temporary, error);
    return std::string("the written file does not hold the bytes sent");
  }
  const platform::PublishResult published =
      replace ? platform::PublishReplacing(temporary, destination) : platform::PublishNoReplace(temporary, destination);
  if (!published.Published()) {
    std::filesystem::remove(temporary, error);
    // Another upload of the same bytes stored it a moment earlier.
    if (published.outcome == platform::PublishOutcome::DestinationExists &&
        FileSize(destination) == bytes.size()) {
      return std::nullopt;
    }
    return published.reason;
  }
  // The rename itself must survive a power cut, not only the file's bytes.
  platform::SyncFolderOf(destination);
  return std::nullopt;
}

}  // namespace

void ClusterServer::CountBlobs() {
  if (settings.blobs_dir.empty()) return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(settings.blobs_dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(kPartialSuffix)) {
      std::filesystem::remove(entry.path(), error);
    } else if (IsBlobAddress(name)) {
      if (const std::optional<std::uint64_t> size = FileSize(entry.path())) {
        stored_blobs.insert_or_assign(name, StoredBlob{*size, UploadedMs(entry.path())});
        blob_bytes += *size;
      }
    }
  }
}

Answer<std::string> ClusterServer::PutBlob(std::string_view bytes, std::int64_t now_ms) {
  // Hashing, writing, syncing and reading back a large upload take
  // seconds: none of it happens under the lock, which every heartbeat
  // needs. The lock guards only the count against the quota.
  const std::string digest = Sha256Hexadecimal(bytes);
  const std::uint64_t size = bytes.size();
  const std::uint64_t quota = settings.blob_quota_bytes;

  if (settings.blobs_dir.empty()) {
    std::string copy(bytes);
    const Held lock(*this);
    if (const auto found = stored_blobs.find(digest); found != stored_blobs.end()) {
      found->second.uploaded_ms = now_ms;
      return Answer<std::string>::Of(digest);
    }
    if (size > quota || blob_bytes > quota - size) return Answer<std::string>::Refused(507, "BLOB_STORE_FULL");
    memory_blobs.emplace(digest, std::move(copy));
    stored_blobs.emplace(digest, StoredBlob{size, now_ms});
    blob_bytes += size;
    return Answer<std::string>::Of(digest);
  }

  const std::filesystem::path& folder = settings.blobs_dir;
  const std::filesystem::path destination = folder / digest;
  // A blob is stored once. A file under its name that is not its bytes
  // (a write that broke off, a damaged disk) is written again.
  std::optional<std::uint64_t> existing = FileSize(destination);
  const bool whole = existing && *existing == size && FileHolds(destination, digest, size);
  if (whole) DateUpload(destination, now_ms);
  {
    const Held lock(*this);
    const auto found = stored_blobs.find(digest);
    if (whole && found != stored_blobs.end()) {
      // Still there: the retention may have removed it since it was read.
      found->second.uploaded_ms = now_ms;
      return Answer<std::string>::Of(digest);
    }
    const std::uint64_t replaced = found == stored_blobs.end() ? 0 : found->second.size;
    const std::uint64_t held = blob_bytes - replaced + blob_bytes_reserved;
    if (size > quota || held > quota - size) return Answer<std::string>::Refused(507, "BLOB_STORE_FULL");
    blob_bytes_reserved += size;
  }
  const std::optional<std::string> refused = WriteBlob(folder, destination, digest, bytes, existing.has_value());
  if (!refused) DateUpload(destination, now_ms);
  const Held lock(*this);
  blob_bytes_reserved -= size;
  if (refused) return NotStored(*refused);
  const auto found = stored_blobs.find(digest);
  if (found != stored_blobs.end()) blob_bytes -= found->second.size;
  stored_blobs.insert_or_assign(digest, StoredBlob{size, now_ms});
  blob_bytes += size;
  return Answer<std::string>::Of(digest);
}

std::optional<std::string> ClusterServer::GetBlob(std::string_view sha256) const {
  // Only an address names a file: nothing else reaches the folder.
  if (!IsBlobAddress(sha256)) return std::nullopt;
  if (settings.blobs_dir.empty()) {
    const Held lock(*this);
    const auto found = memory_blobs.find(sha256);
    if (found == memory_blobs.end()) return std::nullopt;
    return found->second;
  }
  // Read without the lock: a blob file is only ever replaced whole.
  platform::ReadResult read = platform::ReadRegularFileUpTo(settings.blobs_dir / std::string(sha256), kMaxBlobFileBytes);
  if (!read.Read()) return std::nullopt;
  return std::move(read.bytes);
}

ClientVersions ClusterServer::Versions() const {
  return ClientVersions{settings.minimum_client_version, settings.preferred_client_version,
                        settings.supported_protocol_versions};
}

std::optional<UpdateManifest> ClusterServer::ManifestFor(std::string_view platform) const {
  const auto found = settings.packages.find(std::string(platform));
  if (found == settings.packages.end()) return std::nullopt;
  return found->second;
}

std::optional<UpdateManifest> ClusterServer::UpdateFor(std::string_view agent_version,
                                                       std::string_view platform) const {
  const std::optional<Version> agent = Version::Parse(agent_version);
  const std::optional<Version> preferred = Version::Parse(settings.preferred_client_version);
  if (!agent || !preferred) return std::nullopt;
  if (!(*agent < *preferred)) return std::nullopt;
  return ManifestFor(platform);
}

PackageFileRead ClusterServer::PackageFile(std::string_view file_name) const {
  for (const auto& [platform, path] : settings.package_files) {
    if (path.filename().string() != file_name) continue;
    platform::ReadResult read = platform::ReadRegularFileUpTo(path, kMaxBlobFileBytes);
    if (!read.Read()) {
      return PackageFileRead{PackageFileRead::Outcome::Unreadable, {},
                             read.reason.empty() ? std::string("the file is too large") : read.reason};
    }
    return PackageFileRead{PackageFileRead::Outcome::Read, std::move(read.bytes), {}};
  }
  return PackageFileRead{};
}

std::filesystem::path ManifestPathFor(const std::filesystem::path& program) {
  std::filesystem::path manifest = program;
  manifest += ".manifest.json";
  return manifest;
}

std::optional<UpdateManifest> BundledPackage(const std::filesystem::path& program, std::string_view platform,
                                             const ManifestVerifier& verify, std::string& note) {
  constexpr std::uint64_t kMaxManifestBytes = 65536;
  note = program.filename().string() + ": no signed manifest";
  const platform::ReadResult text = platform::ReadRegularFileUpTo(ManifestPathFor(program), kMaxManifestBytes);
  if (!text.Read()) return std::nullopt;
  const std::optional<json::Value> document = json::ParseDocument(text.bytes, nullptr);
  if (!document || document->Index() != json::kObjectIndex) return std::nullopt;
  const auto& members = std::get<json::kObjectIndex>(document->data);
  if (!members) return std::nullopt;
  std::string error;
  std::optional<UpdateManifest> manifest = UpdateManifestFromJson(*members, error);
  if (!manifest || manifest->platform != platform || !verify) return std::nullopt;
  std::string reason;
  if (!verify(*manifest, reason)) return std::nullopt;
  // The signature covers the manifest, not the file beside it: the program
  // must be the one the manifest describes.
  const platform::ReadResult bytes = platform::ReadRegularFileUpTo(program, kMaxBlobFileBytes);
  if (!bytes.Read() || manifest->size < 0 || bytes.bytes.size() != static_cast<std::uint64_t>(manifest->size) ||
      Sha256Hexadecimal(bytes.bytes) != manifest->sha256) {
    return std::nullopt;
  }
  note.clear();
  return manifest;
}

}  // namespace router::cluster
