/*
 * Offers the two embedded files as named views over constant arrays, without copying their bytes.
 */
#include "cluster/jobs/benchmark_board.h"

#include <array>
#include <cstddef>

namespace router::cluster {

namespace benchmark_files {
// An array declared without a bound has no sizeof, so each length comes as its own constant.
extern const char kBoard[];
extern const std::size_t kBoard_size;
extern const char kProject[];
extern const std::size_t kProject_size;
}  // namespace benchmark_files

std::span<const BenchmarkFile> BenchmarkBoardFiles() {
  // Static, so the returned span stays valid after the call.
  static const std::array<BenchmarkFile, 2> kFiles = {{
      {"benchmark.kicad_pcb", {benchmark_files::kBoard, benchmark_files::kBoard_size}},
      {"benchmark.kicad_pro", {benchmark_files::kProject, benchmark_files::kProject_size}},
  }};
  return kFiles;
}

}  // namespace router::cluster
