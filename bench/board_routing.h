#pragma once

// One routing of a board as the benchmarks run it: read, route every net as
// a tree on a given number of net workers, write the routed copy through the
// one Save (the board's project files beside it, as the board verbs write
// them), and measure the run. The board is routed with the default configuration and policy, or
// by the grid stage under the board's own project rules.

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "app/records/board_save.h"
#include "kicad/kicad_project.h"
#include "kicad/kicad_reader.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
#include "pipeline/board_routing.h"
#include "pipeline/project_routing.h"
#include "routing/tree/maze_tree_result.h"

namespace router::bench {

struct BoardRouting {
  std::string status;                 // the run's status name
  std::string blocked;                // the first issue's code when the router did not start
  std::string write_failure;          // the writer's code; empty when the copy was written
  std::uint64_t routed_branches = 0;
  std::uint64_t all_branches = 0;
  std::uint64_t vias = 0;
  std::uint64_t expansions = 0;
  std::uint64_t legality_queries = 0;  // step and via questions put to the legality cache
  std::uint64_t legality_fills = 0;    // of which the cache had to work out
  std::uint64_t net_rounds = 0;        // nets routed while searches ran ahead
  std::uint64_t nets_kept = 0;         // searches run ahead and used
  std::uint64_t nets_recomputed = 0;   // searches run ahead and thrown away
  std::uint64_t speculative_expansions_kept = 0;
  std::uint64_t speculative_expansions_discarded = 0;
  double wall_s = 0;                   // of the routing call alone
  double cpu_s = 0;                    // of the process during the routing call, every thread
  std::int64_t grid_nm = 0;            // the search grid's step
  std::string failed_branches;         // failed branches by code, "CODE:count,..."; empty for none
};

// Failed branches by code, "CODE:count,..." in code order.
inline std::string FailedBranchCodes(const routing::MazeTreeRouteResult& result) {
  std::map<std::string, std::uint64_t> counts;
  for (const routing::NetTreeRouteRecord& record : result.nets) {
    for (const routing::FailedBranch& branch : record.failed_branches) ++counts[branch.code];
  }
  std::string text;
  for (const auto& [code, count] : counts) text += (text.empty() ? "" : ",") + code + ":" + std::to_string(count);
  return text;
}

inline double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The process's peak resident set so far, in megabytes.
inline double PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Throws what the reader throws.
inline BoardRouting RouteBoard(const std::filesystem::path& board_path, const std::filesystem::path& copy_path,
                               std::uint64_t workers, bool board_rules = false) {
  const Board board = kicad::KicadReader{}.Read(board_path);
  routing::RoutingConfig config;
  config.stackup = routing::RoutingStackupForBoard(board);
  config.net_workers = workers;
  routing::MazeTreeRouteResult result;
  std::string refused;
  const double cpu_before = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  if (board_rules) {
    const kicad::ProjectReadResult project = kicad::ReadProjectRules(board_path);
    pipeline::ProjectRouting under =
        pipeline::OptionsUnderProject(board, project.rules.value_or(kicad::ProjectRules{}), false, false);
    under.options.net_workers = static_cast<std::int64_t>(workers);
    pipeline::BoardRoutingResult routed = pipeline::RouteNativeBoard(board, under.options);
    config = routed.config;
    if (routed.Routed()) {
      result = *routed.Selected();
    } else {
      refused = routed.blocking_codes.front();
    }
  } else {
    result =
        routing::RouteAllNetTrees(board, config, routing::TreeRoutingPolicy{}, routing::RoutingTraceContext{}, nullptr);
  }
  BoardRouting run;
  run.grid_nm = config.grid_step;
  run.failed_branches = FailedBranchCodes(result);
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu_s = ProcessCpuSeconds() - cpu_before;
  for (const routing::NetTreeRouteRecord& record : result.nets) {
    run.routed_branches += record.routed_branches;
    run.all_branches += record.routed_branches + record.unrouted_branches;
  }
  run.status = std::string(routing::RouteRunStatusName(result.status));
  if (!refused.empty()) {
    run.blocked = refused;
  } else if (result.status == routing::RouteRunStatus::Blocked && !result.issues.empty()) {
    run.blocked = result.issues.front().code;
  }
  run.vias = result.preview.vias.size();
  run.expansions = result.branch_metrics.expansions;
  run.legality_queries = result.cache_step_hits + result.cache_step_fills + result.cache_raster_hits +
                         result.cache_via_hits + result.cache_via_fills;
  run.legality_fills = result.cache_step_fills + result.cache_via_fills;
  run.net_rounds = result.net_rounds;
  run.nets_kept = result.net_rounds_used;
  run.nets_recomputed = result.net_rounds_recomputed;
  run.speculative_expansions_kept = result.speculative_expansions_kept;
  run.speculative_expansions_discarded = result.speculative_expansions_discarded;
  app::SaveRequest save;
  save.input = board_path;
  save.destination = copy_path;
  save.board = &board;
  save.copper = &result.preview;
  save.stackup = config.stackup;
  const app::SaveOutcome written = app::Save(save);
  if (!written.written) run.write_failure = written.code;
  return run;
}

}  // namespace router::bench
