/*
 * Measures SHA-256 throughput along three paths: one update with the whole buffer, many short
 * updates, and the portable block function called directly. Each benchmark fills its buffer before
 * the timed loop, so generating the data is not timed, and reports bytes processed as iterations
 * times bytes per iteration.
 */
#include "core/sha256.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace {

std::string Bytes(std::size_t count) {
  std::string text(count, '\0');
  std::uint32_t x = 1;
  for (char& c : text) {
    // Unsigned arithmetic wraps modulo 2^32, so each run gets the same bytes: from x = 1 the first
    // step gives 1015568748, whose top byte is 60.
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return text;
}

// Streaming a large buffer in one Update: the compression function's speed.
void BM_Sha256Stream(benchmark::State& state) {
  const std::string data = Bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    router::Sha256 sha;
    sha.Update(data);
    benchmark::DoNotOptimize(sha.Hexadecimal());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sha256Stream)->Arg(64)->Arg(4096)->Arg(1 << 20);

// Small unaligned pieces, as a trace writer feeds its running digest.
void BM_Sha256SmallPieces(benchmark::State& state) {
  const std::string data = Bytes(1 << 20);
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    router::Sha256 sha;
    // std::min keeps the last piece inside the buffer: 1048576 bytes in pieces of 37 leave a final
    // 33.
    for (std::size_t at = 0; at < data.size(); at += piece) sha.Update(data.data() + at, std::min(piece, data.size() - at));
    benchmark::DoNotOptimize(sha.Hexadecimal());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Sha256SmallPieces)->Arg(37)->Arg(200);

// The portable block function alone, as it runs on CPUs without the SHA
// extensions.
void BM_Sha256PortableBlocks(benchmark::State& state) {
  const std::string data = Bytes(1 << 20);
  std::array<std::uint32_t, 8> words = {};
  for (auto _ : state) {
    // Whole blocks only, without padding: 1048576 / 64 = 16384.
    router::sha256_detail::CompressBlocksPortable(words, reinterpret_cast<const std::uint8_t*>(data.data()),
                                                  data.size() / 64);
    benchmark::DoNotOptimize(words);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_Sha256PortableBlocks);

}  // namespace
