#pragma once

// Updates from the internet: checking the release feed of this program's
// platform, and staging an offered program in an updates folder, verified
// against its signed manifest before it is published or made executable.
// Nothing is installed here: the worker writes the note for the supervisor
// and exits. Every outcome is a sentence in the result; nothing throws and
// nothing is logged here.
//
// A staged program lies at updates folder / version / file name, the file
// name being the last component of the manifest's url.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/protocol/capabilities.h"

namespace router::cluster {

// One call of the internet updater: a manifest only when a newer program
// now lies verified in the updates folder (the feed's manifest, signature
// included); the message is always set.
struct InternetUpdateResult {
  std::optional<UpdateManifest> manifest;
  std::string message;
};

// Given the updates folder, checks the feed and stages what it offers.
using InternetUpdater = std::function<InternetUpdateResult(const std::filesystem::path& updates_folder)>;

}  // namespace router::cluster

namespace router::cluster::update {

// The sizes an offered program file may have, in bytes.
inline constexpr std::int64_t kMinProgramBytes = 1;
inline constexpr std::int64_t kMaxProgramBytes = 536870912;
// The feed document is small; more is refused.
inline constexpr std::int64_t kMaxFeedBytes = 65536;
inline constexpr std::int64_t kFeedTimeoutMs = 60000;

struct FeedCheck {
  // Present only when the feed offers a newer version for this platform:
  // then the feed's verified manifest.
  std::optional<cluster::UpdateManifest> manifest;
  std::string message;
  // The feed was read and its manifest verified (up to date or offering).
  bool read = false;
};

// A name that is its own last path component, so that it cannot lead out
// of the folder it is joined to: not empty, not "." or "..", and holding no
// "/", "\", ":" or NUL.
[[nodiscard]] bool IsPlainName(std::string_view name);

// Where the manifest's program is staged: the updates folder, the version,
// and the text after the url's last "/" or "\". Nothing when the version
// or that file name is not a plain name.
[[nodiscard]] std::optional<std::filesystem::path> StagedProgramPath(const cluster::UpdateManifest& manifest,
                                                                     const std::filesystem::path& updates_folder);

// Whether `path` is a regular file (not a link) of exactly the manifest's
// size whose lower-case SHA-256 equals the manifest's "sha256" exactly.
[[nodiscard]] bool Matches(const std::filesystem::path& path, const cluster::UpdateManifest& manifest);

// Every check an offered manifest must pass before anything is fetched for
// it, whoever offers it (the feed or a cluster server): well-formed fields
// (ManifestFieldsWellFormed), then a signature that verifies under the
// release public key (VerifyManifest). False with their error text.
[[nodiscard]] bool VerifyOffer(const cluster::UpdateManifest& manifest, std::string_view public_key,
                               std::string& error);

// Fetches the feed (at most 64 KiB within 60 s), reads and verifies it, and
// compares it with this platform and version.
[[nodiscard]] FeedCheck CheckFeed(std::string_view feed_template, std::string_view platform,
                                  std::string_view current_version, std::string_view public_key);

// Stages one offered program: refused unless its size is in range, its
// names are plain and VerifyOffer passes; found in place when an earlier
// run staged it; otherwise downloaded over HTTPS (at most its size) into a
// temporary, checked for size and SHA-256, made executable (0755) and only
// then moved into place. A file that fails the check is deleted.
[[nodiscard]] cluster::InternetUpdateResult StageUpdate(const cluster::UpdateManifest& manifest,
                                                        std::string_view public_key,
                                                        const std::filesystem::path& updates_folder);

enum class ProgramWrite {
  Written,   // the program lies verified and executable at its path
  Mismatch,  // the bytes do not have the manifest's size and SHA-256; nothing written
  Failed,    // the file could not be written or published; nothing left behind
};

struct ProgramWriteResult {
  ProgramWrite outcome = ProgramWrite::Failed;
  std::string reason;  // for Failed: what could not be done, naming the file
};

// Writes a program whose bytes were fetched by other means (a cluster
// server's download) to `path`, replacing what is there: checked against
// the manifest's size and SHA-256 first, written to a temporary beside it
// (O_EXCL, mode 0600), synced, made executable (0755) and moved over it.
// The manifest must have passed VerifyOffer.
[[nodiscard]] ProgramWriteResult WriteVerifiedProgram(const std::filesystem::path& path, std::string_view bytes,
                                                      const cluster::UpdateManifest& manifest);

// The updater a worker keeps: each call checks the feed for this program's
// platform and version and stages what it offers newer. It owns copies of
// the feed template and the public key, nothing else.
[[nodiscard]] cluster::InternetUpdater MakeInternetUpdater(std::string feed_template, std::string public_key);

}  // namespace router::cluster::update
