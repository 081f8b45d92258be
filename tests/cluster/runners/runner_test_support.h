#pragma once

// What the runner tests share: the rip-up stage run on a fixture board on
// which rounds of three and two transactions reach the runner, with the
// runner under test or without one, and the batches it was handed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../../net/scratch_folder.h"
#include "../../pipeline/rip_up_test_boards.h"
#include "pipeline/copper_text.h"
#include "pipeline/stages/rip_up_stage.h"

namespace router::cluster::test {

inline pipeline::CombinedRoutingResult ResultOn(const Board& board) {
  pipeline::CombinedRoutingResult result;
  result.board = board;
  result.grid.config = pipeline::testing::OneLayerConfig(board);
  result.connections_wanted = 2 * static_cast<std::uint64_t>(board.nets.size() / 2);
  return result;
}

inline pipeline::CombinedRoutingOptions RipUpOptions() {
  pipeline::CombinedRoutingOptions options;
  options.rip_up = true;
  options.rip_up_workers = 3;
  return options;
}

struct StageRun {
  std::string copper;
  std::uint64_t taken = 0;  // answers from the runner used
  std::uint64_t rounds = 0;
  std::uint64_t discarded = 0;  // answers made and thrown away after a kept one
};

inline StageRun RunStage(const Board& board, const pipeline::CombinedRoutingOptions& options) {
  pipeline::CombinedRoutingResult result = ResultOn(board);
  pipeline::RipUpWhatIsLeft(result, options, Board{});
  const pipeline::RipUpReport& report = pipeline::ReportOr(result.rip_up);
  return {pipeline::OrderedCopper(result.board), report.cluster_answers_taken, report.rounds,
          report.speculative_discarded};
}

// One batch as the stage handed it to a runner.
struct Batch {
  Board board;
  std::vector<pipeline::RipUpTransactionInput> inputs;
  routing::RoutingConfig config;
};

// The first batch of the stage on `board`, answered by nobody.
inline Batch FirstBatch(const Board& board) {
  std::vector<Batch> batches;
  pipeline::CombinedRoutingOptions options = RipUpOptions();
  options.transaction_runner = [&](const Board& at, const std::vector<pipeline::RipUpTransactionInput>& inputs,
                                   const routing::RoutingConfig& config, const pipeline::RunnerLimits&) {
    batches.push_back({at, inputs, config});
    return std::vector<std::optional<pipeline::RipUpTransactionOutcome>>(inputs.size());
  };
  static_cast<void>(RunStage(board, options));
  EXPECT_FALSE(batches.empty());
  return batches.empty() ? Batch{} : batches.front();
}

inline std::vector<std::string> FileNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace router::cluster::test
