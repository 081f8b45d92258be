#pragma once

// What the demo-board benchmarks share: the demo boards, a scratch folder
// per process for the stripped and routed boards, fixed-point figures for
// their tables, and the run of the registered benchmarks followed by the
// tables.

#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kicad_judge.h"

namespace router::bench {

// A KiCad demo board: its folder under the demos and its file's name.
struct DemoBoard {
  const char* folder;
  const char* name;
};

inline constexpr DemoBoard kDemoBoards[] = {
    {"ecc83", "ecc83-pp"},
    {"pic_programmer", "pic_programmer"},
    {"flat_hierarchy", "flat_hierarchy"},
    {"complex_hierarchy", "complex_hierarchy"},
    {"interf_u", "interf_u"},
    {"stickhub", "StickHub"},
    {"kit-dev-coldfire-xilinx_5213", "kit-dev-coldfire-xilinx_5213"},
    {"video", "video"},
};

// Strips the demo board of its copper (KiCad's strip script) into
// `folder`, setting `stripped`; why it cannot, or nothing. A copy stripped
// into `folder` before is taken as it is, so the runs of one benchmark
// strip each board once.
inline std::optional<std::string> StripDemoBoard(const DemoBoard& demo, const std::filesystem::path& folder,
                                                 std::filesystem::path& stripped) {
  if (const auto absent = test_support::KicadJudgeAbsent(true)) return absent;
  const std::filesystem::path copy = folder / (std::string(demo.name) + "-stripped.kicad_pcb");
  if (std::filesystem::exists(copy)) {
    stripped = copy;
    return std::nullopt;
  }
  const std::filesystem::path source =
      std::filesystem::path(test_support::kKicadDemos) / demo.folder / (std::string(demo.name) + ".kicad_pcb");
  if (!std::filesystem::exists(source)) return "the demo board " + source.string() + " is missing";
  if (test_support::RunKicadScript("strip_copper.py", {source.string(), copy.string()}).exit_code != 0) {
    return "KiCad could not strip " + source.string();
  }
  stripped = copy;
  return std::nullopt;
}

// Made empty on first use; `prefix` names it for the process.
inline std::filesystem::path DemoScratchFolder(const std::string& prefix) {
  static const std::filesystem::path folder = [&] {
    const std::filesystem::path made = std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()));
    std::filesystem::remove_all(made);
    std::filesystem::create_directories(made);
    return made;
  }();
  return folder;
}

inline std::string Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// What a forked child reported, and the most memory it held resident.
struct ForkedRun {
  std::string report;   // the child's text; empty when it reported nothing
  double peak_mb = 0;   // the child's maximum resident set
  std::string failure;  // why there is no report
};

// Runs `body` in a forked child, so the peak memory measured is that run's
// alone; the child's text comes back through a pipe. An exception in the
// child becomes the failure "failed: <what>".
inline ForkedRun RunInFork(const std::function<std::string()>& body) {
  ForkedRun run;
  int ends[2];
  if (pipe(ends) != 0) {
    run.failure = "no pipe";
    return run;
  }
  std::cout.flush();
  const pid_t child = fork();
  if (child == 0) {
    // A bench stopped half-way takes its routing child along.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(ends[0]);
    std::string text;
    int code = 0;
    try {
      text = body();
    } catch (const std::exception& error) {
      text = std::string("failed: ") + error.what() + "\n";
      code = 1;
    }
    for (std::size_t written = 0; written < text.size();) {
      const ssize_t put = write(ends[1], text.data() + written, text.size() - written);
      if (put <= 0) break;
      written += static_cast<std::size_t>(put);
    }
    _exit(code);
  }
  close(ends[1]);
  if (child < 0) {
    close(ends[0]);
    run.failure = "no child process";
    return run;
  }
  char buffer[4096];
  ssize_t got = 0;
  while ((got = read(ends[0], buffer, sizeof buffer)) > 0) run.report.append(buffer, static_cast<std::size_t>(got));
  close(ends[0]);
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  if (WIFSIGNALED(status)) {
    run.failure = "the routing child died of signal " + std::to_string(WTERMSIG(status));
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.failure = run.report.empty() ? "the routing child failed" : run.report.substr(0, run.report.size() - 1);
  } else if (run.report.empty()) {
    run.failure = "the routing child reported nothing";
  }
  return run;
}

// A child's run of the user's verb: its exit code and what else it
// reported, a line each, with the run's wall seconds and peak memory.
struct VerbRun {
  std::string failure;  // why there is no report
  int exit_code = -1;
  double wall_s = 0;
  double peak_mb = 0;
  std::vector<std::string> lines;
};

// Runs `body` in a forked child (RunInFork), timing it; the child's first
// line is "exit <code>", every further line something the caller asked it
// to report.
inline VerbRun RunVerbInFork(const std::function<std::string()>& body) {
  VerbRun run;
  const auto started = std::chrono::steady_clock::now();
  const ForkedRun forked = RunInFork(body);
  run.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  run.peak_mb = forked.peak_mb;
  if (!forked.failure.empty()) {
    run.failure = forked.failure;
    return run;
  }
  std::istringstream lines(forked.report);
  std::string line;
  std::getline(lines, line);
  if (!line.starts_with("exit ")) {
    run.failure = line;
    return run;
  }
  run.exit_code = std::stoi(line.substr(5));
  while (std::getline(lines, line)) run.lines.push_back(line);
  return run;
}

// Whether two files hold the same bytes.
inline bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  if (std::filesystem::file_size(a, error) != std::filesystem::file_size(b, error) || error) return false;
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  return std::equal(std::istreambuf_iterator<char>(first), std::istreambuf_iterator<char>(),
                    std::istreambuf_iterator<char>(second), std::istreambuf_iterator<char>());
}

// One board and plan's runs across the worker counts, for a table row: the
// first run that ran (whose counts the row shows), each count's wall
// seconds and peak memory as "a / b", whether every count wrote the same
// bytes, and the first run's notes, "- <name>: <note>" a line.
template <typename Run>
struct WorkerColumns {
  const Run* first = nullptr;
  std::string walls;
  std::string peaks;
  bool same = true;
  std::string notes;
};

// The runs of `runs` named `name_of(workers)` for each of `counts`. A run
// has `failure`, `wall_s`, `peak_mb`, `copy` and `notes`.
template <typename Run, typename Counts, typename NameOf>
WorkerColumns<Run> ColumnsOverWorkers(const Counts& counts, const std::map<std::string, Run>& runs,
                                      const NameOf& name_of) {
  WorkerColumns<Run> columns;
  for (const std::uint64_t workers : counts) {
    const std::string name = name_of(workers);
    const auto found = runs.find(name);
    if (!columns.walls.empty()) {
      columns.walls += " / ";
      columns.peaks += " / ";
    }
    if (found == runs.end()) {
      columns.walls += "-";
      columns.peaks += "-";
      continue;
    }
    const Run& run = found->second;
    columns.walls += run.failure.empty() ? Fixed(run.wall_s, 1) : "-";
    columns.peaks += Fixed(run.peak_mb, 0);
    if (columns.first == nullptr) {
      columns.first = &run;
      for (const std::string& note : run.notes) columns.notes += "- " + name + ": " + note + "\n";
    } else if (columns.first->failure.empty() && run.failure.empty()) {
      columns.same = columns.same && SameBytes(columns.first->copy, run.copy);
    }
  }
  return columns;
}

// One routed and judged run per benchmark iteration, timed by the run's
// own wall seconds; an exception becomes the run's failure.
template <typename Run, typename Route>
Run TimedRun(benchmark::State& state, const Route& route) {
  Run run;
  for (auto _ : state) {
    try {
      run = route();
    } catch (const std::exception& error) {
      run.failure = std::string("failed: ") + error.what();
    }
    state.SetIterationTime(run.wall_s);
  }
  return run;
}

// KiCad's verdict as the benchmark's counters; a failed run skips the
// benchmark with its failure instead.
inline void JudgedCounters(benchmark::State& state, const std::string& failure, const test_support::DrcReport& drc,
                           std::int64_t vias, double peak_mb) {
  if (!failure.empty()) {
    state.SkipWithError(failure.c_str());
    return;
  }
  state.counters["kicad_unconnected"] = static_cast<double>(drc.unconnected);
  state.counters["kicad_copper_violations"] = static_cast<double>(drc.copper_violations);
  state.counters["vias"] = static_cast<double>(vias);
  state.counters["peak_mb"] = peak_mb;
}

// Runs the registered benchmarks, prints the tables, and keeps the scratch
// folder when QUORVEL_KEEP_DEMO_ROUTING is set (removes it otherwise, when
// anything ran).
inline int RunDemoBenchmarks(int& argc, char** argv, const std::function<void()>& print_tables,
                             const std::function<std::filesystem::path()>& scratch,
                             const std::function<bool()>& ran) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  print_tables();
  benchmark::Shutdown();
  if (std::getenv("QUORVEL_KEEP_DEMO_ROUTING") != nullptr) {
    std::cout << "kept " << scratch().string() << "\n";
  } else if (ran()) {
    std::filesystem::remove_all(scratch());
  }
  return 0;
}

}  // namespace router::bench
