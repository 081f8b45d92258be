#pragma once

// What the demo-board benchmarks share: a scratch folder per process for
// the stripped and routed boards, fixed-point figures for their tables, and
// the run of the registered benchmarks followed by the tables.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

namespace router::bench {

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
