// Reading KiCad's largest demo board, video.kicad_pcb (7.4 MB): the whole
// read from disk to a board with derived data, and its s-expression parse
// alone. KiCad 6 itself loads the board in about 0.45 s.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kicad/kicad_reader.h"
#include "kicad/sexpr_parser.h"

namespace router::kicad {
namespace {

const char* const kVideoBoard = "/usr/share/kicad/demos/video/video.kicad_pcb";

void BM_ReadVideoBoard(benchmark::State& state) {
  if (!std::filesystem::exists(kVideoBoard)) {
    state.SkipWithError("video.kicad_pcb is missing: install the kicad-demos package");
    return;
  }
  std::size_t footprints = 0;
  for (auto _ : state) {
    const Board board = KicadReader{}.Read(kVideoBoard);
    footprints = board.footprints.size();
    benchmark::DoNotOptimize(board.footprints.data());
  }
  state.counters["footprints"] = static_cast<double>(footprints);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(std::filesystem::file_size(kVideoBoard)));
}
BENCHMARK(BM_ReadVideoBoard)->Unit(benchmark::kMillisecond);

void BM_ParseVideoBoardSExpression(benchmark::State& state) {
  std::ifstream in(kVideoBoard, std::ios::binary);
  if (!in) {
    state.SkipWithError("video.kicad_pcb is missing: install the kicad-demos package");
    return;
  }
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (auto _ : state) {
    const SExpression root = ParseSExpression(text);
    benchmark::DoNotOptimize(root.children.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseVideoBoardSExpression)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace router::kicad
