#pragma once

// One routing of a board as the benchmarks run it: read, route every net as
// a tree with the default configuration and policy on a given number of net
// workers, write the routed copy, and measure the run.

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "kicad/kicad_reader.h"
#include "kicad/kicad_writer.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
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
  std::uint64_t net_rounds = 0;        // parallel batches
  std::uint64_t nets_kept = 0;         // speculative net runs accepted
  std::uint64_t nets_recomputed = 0;   // speculative net runs routed again serially
  double wall_s = 0;                   // of the routing call alone
  double cpu_s = 0;                    // of the process during the routing call, every thread
};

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
                               std::uint64_t workers) {
  const Board board = kicad::KicadReader{}.Read(board_path);
  routing::RoutingConfig config;
  config.stackup = routing::RoutingStackupForBoard(board);
  config.net_workers = workers;
  const double cpu_before = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const routing::MazeTreeRouteResult result =
      routing::RouteAllNetTrees(board, config, routing::TreeRoutingPolicy{}, routing::RoutingTraceContext{}, nullptr);
  BoardRouting run;
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu_s = ProcessCpuSeconds() - cpu_before;
  for (const routing::NetTreeRouteRecord& record : result.nets) {
    run.routed_branches += record.routed_branches;
    run.all_branches += record.routed_branches + record.unrouted_branches;
  }
  run.status = std::string(routing::RouteRunStatusName(result.status));
  if (result.status == routing::RouteRunStatus::Blocked && !result.issues.empty()) {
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
  const kicad::RoutedCopyResult written =
      kicad::WriteRoutedCopy(board_path, copy_path, board, result.preview, config.stackup);
  if (!written.written) run.write_failure = written.code;
  return run;
}

}  // namespace router::bench
