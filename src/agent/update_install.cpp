#include "agent/update_install.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

#include "cluster/protocol/log_stamp.h"
#include "cluster/update/internet_update.h"
#include "cluster/update/release_feed.h"
#include "core/json.h"
#include "core/platform.h"
#include "core/sha256.h"

namespace router::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNotAManifest = "updates/ready.json is not a manifest: ";
constexpr unsigned kProgramMode = 0755;
// A note is one small JSON object; anything far larger is not one.
constexpr std::uint64_t kNoteLimitBytes = 65536;

fs::path UpdatesFolder(const fs::path& state_dir) { return state_dir / "updates"; }

fs::path BrokenProgramPath(const fs::path& program, const fs::path& state_dir) {
  return UpdatesFolder(state_dir) / "broken" / program.filename();
}

void CreateFolderOf(const fs::path& path) {
  std::error_code ignored;
  fs::create_directories(path.parent_path(), ignored);  // a failure shows in the write that follows
}

platform::ReadResult ReadProgram(const fs::path& path,
                                 std::uint64_t limit_bytes = std::numeric_limits<std::uint64_t>::max()) {
  return platform::ReadRegularFileUpTo(path, limit_bytes);
}

// A staged file is read no further than its manifest's size: a larger one
// does not match anyway, and need not fill the memory first.
platform::ReadResult ReadStaged(const fs::path& path, const cluster::UpdateManifest& manifest) {
  return ReadProgram(path, static_cast<std::uint64_t>(std::max<std::int64_t>(manifest.size, 0)));
}

// Puts `bytes` at `path` through a temporary beside it and a rename, so a
// reader (or the next start) never meets half a program; then makes it
// executable. Empty on success, else the system's reason.
std::string PlaceProgram(const fs::path& path, std::string_view bytes) {
  CreateFolderOf(path);
  const platform::PublishResult published = platform::PublishReplacingFile(path, bytes);
  if (!published.Published()) return published.reason;
  if (const platform::WriteResult mode = platform::SetFileMode(path, kProgramMode); !mode.written) return mode.reason;
  return {};
}

// The staged bytes in a temporary beside the program, written, synced and
// read back against the manifest before anything is replaced. The path of
// the checked, executable temporary, or nothing with the reason.
std::optional<fs::path> CheckedTemporary(const fs::path& program, std::string_view bytes,
                                         const cluster::UpdateManifest& manifest, std::string& reason) {
  fs::path temporary = program;
  temporary += ".update-" + std::to_string(::getpid()) + ".partial";
  std::error_code ignored;
  fs::remove(temporary, ignored);  // what an interrupted install of this process id left
  platform::NewFile file;
  platform::WriteResult written = file.Create(temporary);
  if (written.written) {
    (void)file.Append(bytes);
    written = file.Finish();
  }
  if (!written.written) {
    fs::remove(temporary, ignored);
    reason = written.reason;
    return std::nullopt;
  }
  if (!cluster::update::Matches(temporary, manifest)) {
    fs::remove(temporary, ignored);
    reason = "the copy does not match the manifest's size and SHA-256";
    return std::nullopt;
  }
  if (const platform::WriteResult mode = platform::SetFileMode(temporary, kProgramMode); !mode.written) {
    fs::remove(temporary, ignored);
    reason = mode.reason;
    return std::nullopt;
  }
  return temporary;
}

}  // namespace

std::optional<cluster::UpdateManifest> ReadyNoteFromText(std::string_view text, std::string& error) {
  std::string parse_error;
  const std::optional<json::Value> document = json::ParseDocument(text, &parse_error);
  if (!document || document->Index() != json::kObjectIndex) {
    error = std::string(kNotAManifest) + (document ? std::string("not a JSON object") : "not JSON: " + parse_error);
    return std::nullopt;
  }
  const auto& members = std::get<json::kObjectIndex>(document->data);
  std::string detail;
  std::optional<cluster::UpdateManifest> manifest =
      cluster::UpdateManifestFromJson(members ? *members : json::Members{}, detail);
  if (!manifest) {
    error = std::string(kNotAManifest) + detail;
    return std::nullopt;
  }
  // The version names a folder and the url's last part a file inside it:
  // neither may lead out of the updates folder.
  if (!cluster::update::IsPlainName(manifest->version)) {
    error = std::string(kNotAManifest) + "its version \"" + cluster::ControlBytesEscaped(manifest->version) +
            "\" is not a plain folder name";
    return std::nullopt;
  }
  if (!cluster::update::StagedProgramPath(*manifest, fs::path("updates"))) {
    error = std::string(kNotAManifest) + "its url \"" + cluster::ControlBytesEscaped(manifest->url) +
            "\" does not end in a plain file name";
    return std::nullopt;
  }
  return manifest;
}

std::optional<StagedUpdate> ReadyUpdate(const fs::path& state_dir, std::string_view public_key, std::string& error) {
  const fs::path note = UpdatesFolder(state_dir) / "ready.json";
  const platform::ReadResult read = platform::ReadRegularFileUpTo(note, kNoteLimitBytes);
  if (read.outcome == platform::ReadOutcome::OpenFailed) return std::nullopt;  // no update waiting
  if (!read.Read()) {
    error = std::string(kNotAManifest) + (read.reason.empty() ? "the note is too large" : read.reason);
    return std::nullopt;
  }
  std::optional<cluster::UpdateManifest> manifest = ReadyNoteFromText(read.bytes, error);
  if (!manifest) return std::nullopt;
  // The worker checked the signature before staging; the program is only
  // replaced by what the release key signed, whoever wrote the note.
  if (std::string why; !cluster::update::VerifyOffer(*manifest, public_key, why)) {
    error = "the downloaded update's manifest does not verify: " + why;
    return std::nullopt;
  }
  const fs::path staged = *cluster::update::StagedProgramPath(*manifest, UpdatesFolder(state_dir));
  const platform::ReadResult program = ReadStaged(staged, *manifest);
  if (program.outcome == platform::ReadOutcome::OpenFailed) {
    error = "the downloaded update is missing: " + staged.string();
    return std::nullopt;
  }
  if (!program.Read() || static_cast<std::int64_t>(program.bytes.size()) != manifest->size ||
      Sha256Hexadecimal(program.bytes) != manifest->sha256) {
    error = "the downloaded update does not match its manifest";
    return std::nullopt;
  }
  return StagedUpdate{staged, std::move(*manifest)};
}

fs::path PreviousProgramPath(const fs::path& program, const fs::path& state_dir) {
  return UpdatesFolder(state_dir) / "previous" / program.filename();
}

bool PreviousAvailable(const fs::path& program, const fs::path& state_dir) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(PreviousProgramPath(program, state_dir), error)) && !error;
}

bool InstallUpdate(const fs::path& program, const StagedUpdate& update, const fs::path& state_dir,
                   std::string& error) {
  const fs::path kept = PreviousProgramPath(program, state_dir);
  const platform::ReadResult staged = ReadStaged(update.program, update.manifest);
  if (!staged.Read()) {
    error = staged.outcome == platform::ReadOutcome::OpenFailed
                ? "the downloaded update is missing: " + update.program.string()
                : std::string("the downloaded update does not match its manifest");
    return false;
  }
  const platform::ReadResult current = ReadProgram(program);
  std::string reason = current.reason;
  if (current.Read()) reason = PlaceProgram(kept, current.bytes);
  if (!current.Read() || !reason.empty()) {
    error = "cannot keep the current binary in " + kept.parent_path().string() + ": " + reason;
    return false;
  }
  const std::string cannot_install = "cannot install the update over " + program.string() + ": ";
  constexpr std::string_view kWhose = " (the service's user must be able to write that file)";
  const std::optional<fs::path> temporary = CheckedTemporary(program, staged.bytes, update.manifest, reason);
  if (!temporary) {
    error = cannot_install + reason + std::string(kWhose);
    return false;
  }
  if (const platform::PublishResult published = platform::PublishReplacing(*temporary, program);
      !published.Published()) {
    error = cannot_install + published.reason + std::string(kWhose);
    // The rename leaves the program as it was; putting the kept copy back
    // also mends a program that something else broke meanwhile.
    (void)PlaceProgram(program, current.bytes);
    return false;
  }
  (void)platform::RemoveEntry(UpdatesFolder(state_dir) / "ready.json");
  return true;
}

bool RollBack(const fs::path& program, const fs::path& state_dir, std::string& error) {
  const fs::path kept = PreviousProgramPath(program, state_dir);
  const platform::ReadResult previous = ReadProgram(kept);
  if (!previous.Read()) {
    error = "cannot roll back: " + (previous.reason.empty() ? std::string("the kept program cannot be read")
                                                            : previous.reason);
    return false;
  }
  // The failing program is kept for inspection; not being able to is no
  // reason to keep running it.
  if (const platform::ReadResult failing = ReadProgram(program); failing.Read()) {
    (void)PlaceProgram(BrokenProgramPath(program, state_dir), failing.bytes);
  }
  if (const std::string reason = PlaceProgram(program, previous.bytes); !reason.empty()) {
    error = "cannot roll back: " + reason;
    return false;
  }
  (void)platform::RemoveEntry(kept);
  return true;
}

}  // namespace router::agent
