#pragma once

// A cluster route started from the window: the cluster server runs a
// multi-round search that sends variants of the board to its agents, keeps
// the best boards of each round and continues from them. This is the
// window's whole side of it: the option list checked, the server found, the
// board uploaded, the search posted and watched once a second into a
// progress record the window reads, stopped when the window asks, and the
// best board's copper fetched at the end.
//
// The call blocks its thread until the search ends; every way of ending is
// the outcome's error text (empty on success), never an exception.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/product_settings.h"
#include "cluster/window/server_calls.h"

namespace router::cluster {

inline constexpr std::string_view kSearchStopped = "stopped; the search's jobs were cancelled on the server";

// The record the window reads under its mutex while the search runs.
struct ClusterProgress {
  std::string text;
  std::string server;
  std::int64_t search_id = 0;
  std::int32_t round = 0;
  std::int64_t jobs_total = 0;
  std::int64_t jobs_done = 0;
  std::int64_t jobs_running = 0;
  std::optional<std::int64_t> best_job_id;
  std::int64_t best_connections_left = -1;
  std::int64_t best_hard_findings = 0;
  std::vector<ClusterAgentProgress> agents;
  bool finished = false;
  std::string error;
};

struct ClusterOutcome {
  std::string error;
  std::string copper;  // the best board's copper text, as the server holds it
  std::int64_t best_job_id = 0;
  std::int64_t connections_left = 0;
  std::int64_t hard_findings = 0;
  std::string stop_reason;
};

// The waits of one search. The defaults are the window's; tests shorten or
// drive them.
struct ClusterSearchOptions {
  std::optional<ClusterReach> reach;  // empty: the window's
  std::int64_t poll_ms = 1000;
  // After an accepted stop, the agents have this long to finish the boards
  // they hold before the search's jobs are cancelled.
  std::int64_t stop_grace_ms = 120000;
  // Consecutive rounds without a readable search for this long end it.
  std::int64_t unanswered_limit_ms = 30000;
  std::function<std::int64_t()> clock_ms;  // the steady clock; empty: the system's
  std::function<void(std::int64_t ms)> pause;
  // Told each line the record gets, as it comes (a caller that keeps the
  // record itself passes no log path).
  std::function<void(std::string_view line)> record_line;
};

// `arguments` is the option list of ClusterArgumentsFor; `log_path` a log
// of its own for the search (empty: the program log only); `start_copper`
// the window's working copper as text (empty: none).
[[nodiscard]] ClusterOutcome RunClusterSearch(const std::filesystem::path& board,
                                              const std::vector<std::string>& arguments,
                                              const app::ClusterSettings& cluster, std::mutex& progress_mutex,
                                              ClusterProgress& progress, const std::atomic<bool>& cancel,
                                              const std::filesystem::path& log_path, const std::string& start_copper,
                                              const ClusterSearchOptions& options = {});

}  // namespace router::cluster
