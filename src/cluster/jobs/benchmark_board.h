#pragma once

// The built-in board of the agent benchmark and its project, compiled into
// the program from the files under benchmark/ (make_benchmark_board.py
// wrote them). Every agent of one build routes these same bytes, so their
// times and digests compare.

#include <span>
#include <string_view>

namespace router::cluster {

struct BenchmarkFile {
  std::string_view name;      // a plain file name
  std::string_view contents;  // the file's bytes
};

// "benchmark.kicad_pcb", then "benchmark.kicad_pro"; built once, read only.
[[nodiscard]] std::span<const BenchmarkFile> BenchmarkBoardFiles();

}  // namespace router::cluster
