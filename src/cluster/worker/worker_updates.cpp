// Leaving the current place: a program the server offers or the release
// feed stages, handed to the supervisor with exit 75, and a move to
// another server after a take.

#include <fmt/format.h>

#include <algorithm>

#include "cluster/protocol/capabilities.h"
#include "cluster/update/internet_update.h"
#include "cluster/update/release_feed.h"
#include "cluster/worker/worker_impl.h"
#include "core/sha256.h"

namespace router::cluster {
namespace {

// How long a manifest that failed is left alone, at first and at most: a
// broken package is not fetched again on every turn of the loop.
constexpr std::int64_t kFirstManifestBackoffMs = 60000;
constexpr std::int64_t kMaxManifestBackoffMs = 3600000;

}  // namespace

bool Worker::Impl::WriteReadyNote(const UpdateManifest& manifest) {
  const std::filesystem::path note = state_folder / "updates" / "ready.json";
  const std::string text = ToJson(manifest);
  // Exit 75 makes the supervisor look for this note; a note that is not
  // there as written would have it restart the worker into the same offer.
  if (!WriteFileAtomically(note, text)) return false;
  const std::optional<std::string> read_back = ReadFile(note);
  return read_back && *read_back == text;
}

bool Worker::Impl::ManifestBackedOff(const UpdateManifest& manifest) {
  const auto found = failed_manifests.find(ToJson(manifest));
  return found != failed_manifests.end() && Now() < found->second.first;
}

void Worker::Impl::ManifestFailed(const UpdateManifest& manifest) {
  auto [entry, inserted] = failed_manifests.try_emplace(ToJson(manifest), SteadyTime{}, kFirstManifestBackoffMs);
  if (!inserted) entry->second.second = std::min(entry->second.second * 2, kMaxManifestBackoffMs);
  entry->second.first = Now() + std::chrono::milliseconds(entry->second.second);
}

std::optional<int> Worker::Impl::FetchUpdate(const UpdateManifest& manifest) {
  {
    std::lock_guard state(state_mutex);
    agent_state = AgentState::Updating;
  }
  if (ManifestBackedOff(manifest)) return std::nullopt;
  const std::string key = settings.release_public_key.value_or(std::string(update::ReleasePublicKey()));
  std::string error;
  // Nothing is fetched for an offer that the release key did not sign,
  // whoever offers it.
  if (!update::VerifyOffer(manifest, key, error)) {
    Log(LogLevel::Error, "the update offered by the server is refused: " + error);
    ManifestFailed(manifest);
    return std::nullopt;
  }
  const std::filesystem::path updates = state_folder / "updates";
  const std::optional<std::filesystem::path> staged = update::StagedProgramPath(manifest, updates);
  if (!staged) {
    Log(LogLevel::Error, "the update could not be downloaded");
    ManifestFailed(manifest);
    return std::nullopt;
  }
  if (update::Matches(*staged, manifest)) {
    if (!WriteReadyNote(manifest)) {
      Log(LogLevel::Error, "version " + manifest.version + " is downloaded, but the note for the supervisor could not "
                                                           "be written");
      ManifestFailed(manifest);
      return std::nullopt;
    }
    Log(LogLevel::Info,
        "version " + manifest.version + " is already downloaded; exiting so the supervisor can install it");
    return kWorkerUpdateReady;
  }
  Log(LogLevel::Info, "downloading version " + manifest.version + " from " + manifest.url);
  const net::HttpResult answer = Call(Server(), "GET", manifest.url, "", "application/json", 300000, false);
  if (!answer.ok || answer.status != 200) {
    Log(LogLevel::Error, "the update could not be downloaded");
    ManifestFailed(manifest);
    return std::nullopt;
  }
  const update::ProgramWriteResult written = update::WriteVerifiedProgram(*staged, answer.body, manifest);
  if (written.outcome == update::ProgramWrite::Mismatch) {
    Log(LogLevel::Error, "the downloaded update does not match its manifest (SHA-256 or size); discarded");
    ManifestFailed(manifest);
    return std::nullopt;
  }
  if (written.outcome != update::ProgramWrite::Written) {
    Log(LogLevel::Error, "the update could not be staged: " + written.reason);
    ManifestFailed(manifest);
    return std::nullopt;
  }
  if (!WriteReadyNote(manifest)) {
    Log(LogLevel::Error,
        "version " + manifest.version + " is downloaded, but the note for the supervisor could not be written");
    ManifestFailed(manifest);
    return std::nullopt;
  }
  Log(LogLevel::Info, "version " + manifest.version + " verified at " + staged->string() +
                          "; exiting so the supervisor can install it");
  return kWorkerUpdateReady;
}

std::optional<int> Worker::Impl::CheckInternet() {
  if (!settings.auto_update || !settings.internet_updater) return std::nullopt;
  const SteadyTime now = Now();
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const std::int64_t interval = std::max<std::int64_t>(settings.update_interval_ms, 1);
  if (check_internet_now.exchange(false)) {
    internet_note.clear();
  } else if (next_internet_check == SteadyTime{}) {
    const double delay = (unit(random) * 0.5 + 0.5) * static_cast<double>(std::min<std::int64_t>(interval, 120000));
    next_internet_check = now + std::chrono::milliseconds(std::max<std::int64_t>(static_cast<std::int64_t>(delay), 1));
    return std::nullopt;
  } else if (now < next_internet_check) {
    return std::nullopt;
  }
  const double delay = (unit(random) * 0.4 + 0.8) * static_cast<double>(interval);
  next_internet_check = now + std::chrono::milliseconds(std::max<std::int64_t>(static_cast<std::int64_t>(delay), 1));
  const InternetUpdateResult result = settings.internet_updater(state_folder / "updates");
  if (result.manifest) {
    {
      std::lock_guard state(state_mutex);
      agent_state = AgentState::Updating;
    }
    if (WriteReadyNote(*result.manifest)) {
      Log(LogLevel::Info, "internet update: " + result.message + "; exiting so the supervisor can install it");
      return kWorkerUpdateReady;
    }
    Log(LogLevel::Error,
        "internet update: " + result.message + ", but the note for the supervisor could not be written");
    return std::nullopt;
  }
  if (result.message != internet_note) {
    Log(LogLevel::Info, "internet update: " + result.message);
    internet_note = result.message;
  }
  return std::nullopt;
}

void Worker::Impl::ApplyPendingMove() {
  std::optional<std::pair<net::Endpoint, std::string>> move;
  Identity saved;
  {
    std::lock_guard state(state_mutex);
    move.swap(pending_move);
    if (!move) return;
    // The take was signed with this worker's token, so the server it names
    // belongs to the same cluster: the token stays, or the worker could
    // prove itself to no one there.
    identity.cluster = move->second;
    saved = identity;
  }
  {
    std::lock_guard lock_server(server_mutex);
    server = move->first;
  }
  if (!settings.ephemeral) SaveIdentity(identity_path, saved, Server());
  register_again.store(true);
  Log(LogLevel::Info, "moved to " + move->first.Str());
}

}  // namespace router::cluster
