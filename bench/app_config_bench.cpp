#include "app/settings/app_config.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

// A config.yml whose routing section holds `keys` members the built-in copy
// does not know, as a file grown by hand or by a script might: the time to
// read it should grow with its size, not faster.
std::string ManyKeys(std::int64_t keys) {
  std::string text = "version: 1\nrouting:\n";
  for (std::int64_t i = 0; i < keys; ++i) text += "  key_" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  return text;
}

void BM_ConfigOfManyKeys(benchmark::State& state) {
  const std::string text = ManyKeys(state.range(0));
  for (auto _ : state) {
    router::app::AppConfig config;
    std::string error;
    if (!router::app::AppConfigFromText(text, config, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(config);
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ConfigOfManyKeys)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
