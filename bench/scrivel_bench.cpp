// Records per second through the logging core, synchronous and asynchronous,
// to a sink that does nothing and to a file sink; and the cost of a message at
// a disabled level, next to a bare atomic load for comparison.

#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "scrivel/core.h"
#include "scrivel/file_sink.h"

namespace {

// A folder for the file sinks of one run, removed afterwards.
class BenchFolder {
 public:
  BenchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scrivel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~BenchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

enum class Target { null_sink, file_buffered, file_flushed };

scrivel::Config bench_config(scrivel::Mode mode, Target target, const std::filesystem::path& folder) {
  scrivel::Config config;
  config.console.reset();
  config.read_environment = false;
  config.level = scrivel::Level::info;
  config.mode = mode;
  config.queue_bytes = 16u << 20;
  if (target == Target::null_sink) {
    config.sinks.push_back(std::make_shared<scrivel::CallbackSink>());
  } else {
    scrivel::FileSinkConfig file;
    file.path = folder / "bench.log";
    file.rotate_size = 64u << 20;  // bounds the disk a long run takes
    file.rotate_keep = 2;
    config.files.push_back(file);
  }
  // The library's default flushes after every record; programs that log in
  // bulk let the sink buffer instead.
  if (target != Target::file_flushed) config.flush_level = scrivel::Level::off;
  return config;
}

// Each iteration logs a batch and waits until all of it is written, so the
// asynchronous figures count delivery, not only the copy into the queue.
constexpr std::int64_t kBatch = 10000;

void log_records(benchmark::State& state, scrivel::Mode mode, Target target) {
  BenchFolder folder;
  scrivel::init(bench_config(mode, target, folder.path()));
  std::int64_t n = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t i = 0; i < kBatch; ++i, ++n) {
      scrivel::info("routed net {} in {} us with {} vias", n, n % 977, n % 13);
    }
    scrivel::flush();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  scrivel::shutdown();
}

void BM_SyncNullSink(benchmark::State& state) { log_records(state, scrivel::Mode::sync, Target::null_sink); }
void BM_SyncFileBuffered(benchmark::State& state) {
  log_records(state, scrivel::Mode::sync, Target::file_buffered);
}
void BM_SyncFileFlushedEachRecord(benchmark::State& state) {
  log_records(state, scrivel::Mode::sync, Target::file_flushed);
}
void BM_AsyncNullSink(benchmark::State& state) { log_records(state, scrivel::Mode::async, Target::null_sink); }
void BM_AsyncFileBuffered(benchmark::State& state) {
  log_records(state, scrivel::Mode::async, Target::file_buffered);
}
void BM_AsyncFileFlushedEachBatch(benchmark::State& state) {
  log_records(state, scrivel::Mode::async, Target::file_flushed);
}

BENCHMARK(BM_SyncNullSink)->UseManualTime();
BENCHMARK(BM_SyncFileBuffered)->UseManualTime();
BENCHMARK(BM_SyncFileFlushedEachRecord)->UseManualTime();
BENCHMARK(BM_AsyncNullSink)->UseManualTime();
BENCHMARK(BM_AsyncFileBuffered)->UseManualTime();
BENCHMARK(BM_AsyncFileFlushedEachBatch)->UseManualTime();

// Four threads logging at once into one core (submission rate; the final
// flush falls outside the timed loop).
BenchFolder* g_shared_folder = nullptr;

void BM_FourThreads(benchmark::State& state, scrivel::Mode mode) {
  if (state.thread_index() == 0) {
    g_shared_folder = new BenchFolder;
    scrivel::init(bench_config(mode, Target::file_buffered, g_shared_folder->path()));
  }
  std::int64_t n = 0;
  for (auto _ : state) {
    scrivel::info("thread {} record {}", state.thread_index(), n);
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    scrivel::flush();
    scrivel::shutdown();
    delete g_shared_folder;
    g_shared_folder = nullptr;
  }
}
BENCHMARK_CAPTURE(BM_FourThreads, sync_file, scrivel::Mode::sync)->Threads(4)->UseRealTime();
BENCHMARK_CAPTURE(BM_FourThreads, async_file, scrivel::Mode::async)->Threads(4)->UseRealTime();

// The disabled path: the front end reads the level mask once and returns
// before any argument is formatted. Compare with the bare load below.
void BM_DisabledLevel(benchmark::State& state) {
  scrivel::set_level(scrivel::Level::info);
  std::int64_t n = 0;
  for (auto _ : state) {
    scrivel::debug("never formatted {} {}", n, 3.5);
    benchmark::DoNotOptimize(n);
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DisabledLevel);

void BM_BareAtomicLoad(benchmark::State& state) {
  std::int64_t n = 0;
  for (auto _ : state) {
    const bool on = (scrivel::detail::g_level_mask.load(std::memory_order_relaxed) >> 1) & 1u;
    benchmark::DoNotOptimize(on);
    benchmark::DoNotOptimize(n);
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareAtomicLoad);

}  // namespace
