#pragma once

// The files of a board job: the board and the project files beside it,
// fetched by their blob addresses into the folder "board" of the job's
// scratch folder. Every name comes from the job's payload, so each must be
// one plain file name: nothing a job names lands outside its folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/worker/worker.h"
#include "core/json.h"
#include "routing/model/routing_control.h"

namespace router::cluster {

// The board's path in the job's folder, or the outcome that ends the job:
// a companion entry that is no object with a plain "name" and a "sha256"
// (input, "a companion file is named badly", no later entry looked at), a
// board or companion that could not be fetched (worker). `name` must
// already be a plain file name. "companions" that is missing, no array or
// empty fetches the board alone.
struct FetchedBoard {
  std::filesystem::path board;
  std::optional<cluster::JobOutcome> failure;
};
[[nodiscard]] FetchedBoard FetchBoardFiles(const cluster::JobContext& context, const json::Members& payload,
                                           const std::string& name, const std::string& sha256);

// A failed outcome of the given kind.
[[nodiscard]] cluster::JobOutcome FailedJob(cluster::FailureKind kind, std::string error);

// A succeeded outcome whose result is the JSON text `result`.
[[nodiscard]] cluster::JobOutcome SucceededJob(std::string result);

// The member `key` of an object when it is an object itself; null else.
[[nodiscard]] const json::Members* ObjectMember(const json::Members& members, std::string_view key);

// The board a board job's payload names: "board", an object with a plain
// file "name" and its blob address "sha256"; nothing when any is missing
// or the name is a path.
struct BoardEntry {
  std::string name;
  std::string sha256;
};
[[nodiscard]] std::optional<BoardEntry> PayloadBoard(const json::Members& payload);

// One tick of a board job's watcher: the job's stop flag passed on to the
// route's control, and the control's progress reported; that progress.
routing::RoutingProgress PassOnStopAndProgress(const cluster::JobContext& context, routing::RoutingControl& control);

}  // namespace router::cluster
