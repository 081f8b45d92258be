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

namespace router::app {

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

}  // namespace router::app
