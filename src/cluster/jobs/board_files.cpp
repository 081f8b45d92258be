/*
 * Shared steps of the jobs that work on a board: reading the board's entry from a payload,
 * fetching its files, relaying stop and progress, and forming outcomes. A job reads the entry with
 * PayloadBoard, which checks the name and address, and then hands both to FetchBoardFiles, which
 * does not check them again. Failures are sorted by whose fault they are: Input for a bad payload,
 * Worker for something this agent could not do.
 */
#include "cluster/jobs/board_files.h"

#include <system_error>
#include <utility>

#include "cluster/update/internet_update.h"
#include "cluster/worker/worker_files.h"
#include "core/sha256.h"

namespace router::cluster {

cluster::JobOutcome FailedJob(cluster::FailureKind kind, std::string error) {
  cluster::JobOutcome outcome;
  outcome.ok = false;
  outcome.kind = kind;
  outcome.error = std::move(error);
  return outcome;
}

cluster::JobOutcome SucceededJob(std::string result) {
  cluster::JobOutcome outcome;
  outcome.ok = true;
  outcome.result = std::move(result);
  return outcome;
}

const json::Members* ObjectMember(const json::Members& members, std::string_view key) {
  const json::Value* value = json::Find(members, key);
  return value != nullptr ? cluster::ObjectMembersOf(*value) : nullptr;
}

std::optional<BoardEntry> PayloadBoard(const json::Members& payload) {
  const json::Members* board = ObjectMember(payload, "board");
  if (board == nullptr) return std::nullopt;
  std::optional<std::string> name = json::TextField(*board, "name");
  std::optional<std::string> sha256 = json::TextField(*board, "sha256");
  // An address that is none is the payload's fault, not something another
  // agent could fetch.
  if (!name || !sha256 || !update::IsPlainName(*name) || !IsLowerHexadecimal(*sha256, 64)) return std::nullopt;
  return BoardEntry{std::move(*name), std::move(*sha256)};
}

routing::RoutingProgress PassOnStopAndProgress(const cluster::JobContext& context, routing::RoutingControl& control) {
  // The stop is passed on before the snapshot and even when no progress callback is set, so
  // cancelling does not depend on anyone listening.
  if (context.cancel.load()) control.Cancel();
  routing::RoutingProgress progress = control.Snapshot();
  if (context.progress) {
    // The phase is reported when there is one, otherwise the detail text.
    context.progress(static_cast<std::int64_t>(progress.PerMille()),
                     progress.phase.empty() ? progress.detail : progress.phase);
  }
  return progress;
}

FetchedBoard FetchBoardFiles(const cluster::JobContext& context, const json::Members& payload,
                             const std::string& name, const std::string& sha256) {
  FetchedBoard fetched;
  const std::filesystem::path folder = context.scratch / "board";
  std::error_code ignored;
  // An error is not looked at here; the outcome rests on whether the fetches succeed.
  std::filesystem::create_directories(folder, ignored);
  // A context without a fetch callback is treated like a failed fetch, which ends the job as a
  // Worker failure.
  const std::optional<std::filesystem::path> board =
      context.fetch_blob ? context.fetch_blob(sha256, name, folder) : std::nullopt;
  if (!board) {
    fetched.failure = FailedJob(cluster::FailureKind::Worker, "the board could not be fetched");
    return fetched;
  }
  // Set before the companions are handled, so a later failure returns with both `board` and
  // `failure` filled. Callers must test `failure` first.
  fetched.board = *board;
  const json::Value* companions = json::Find(payload, "companions");
  if (companions == nullptr || companions->Index() != json::kArrayIndex) return fetched;
  const auto& elements = std::get<json::kArrayIndex>(companions->data);
  if (!elements) return fetched;
  for (const json::Value& element : *elements) {
    // An element that is no object gives null here and leaves both fields empty, so the one test
    // below catches it together with missing fields.
    const json::Members* entry = cluster::ObjectMembersOf(element);
    const std::optional<std::string> file = entry ? json::TextField(*entry, "name") : std::nullopt;
    const std::optional<std::string> address = entry ? json::TextField(*entry, "sha256") : std::nullopt;
    // A companion under the board's own name would replace the board.
    if (!file || !address || !update::IsPlainName(*file) || *file == name) {
      fetched.failure = FailedJob(cluster::FailureKind::Input, "a companion file is named badly");
      return fetched;
    }
    // An address of 63 digits, or one with a capital letter, is turned away before any fetch is
    // tried.
    if (!IsLowerHexadecimal(*address, 64)) {
      fetched.failure = FailedJob(cluster::FailureKind::Input, "a companion file is named by no blob address");
      return fetched;
    }
    // The callback needs no test here, since without one the board's fetch has already failed.
    // Companions are fetched in list order, and those fetched before a failure stay in the folder.
    if (!context.fetch_blob(*address, *file, folder)) {
      fetched.failure =
          FailedJob(cluster::FailureKind::Worker, "the project file " + *file + " could not be fetched");
      return fetched;
    }
  }
  return fetched;
}

}  // namespace router::cluster
