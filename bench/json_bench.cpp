/*
 * Times JSON parsing and writing over text generated in memory before the timed loops. Document
 * builds an array of records from a fixed seed, so the parse and the write benchmark work on
 * identical text in every run. The third benchmark parses one flat object instead, with its member
 * count as the argument. All three report throughput in bytes of that source text.
 */
#include "core/json.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

// About 1 MB shaped like the system's records: an array of objects with
// integer and text members, a nested object and a short array of numbers
// and texts with escapes.
std::string Document() {
  router::json::Elements records;
  std::uint64_t x = 88172645463325252ull;
  // Xorshift generator: the state must start nonzero, since zero maps to itself. The order of the
  // calls below fixes the document's content.
  const auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::size_t size = 0;
  for (int i = 0; size < 1000000; ++i) {
    auto position = std::make_shared<router::json::Members>();
    // The remainder, 0 to 399999999, shifts to -200000000 to 199999999, so negative numbers occur
    // too.
    position->emplace_back("x_nm", static_cast<std::int64_t>(next() % 400000000) - 200000000);
    position->emplace_back("y_nm", static_cast<std::int64_t>(next() % 400000000) - 200000000);
    position->emplace_back("layer", "F.Cu");
    auto points = std::make_shared<router::json::Elements>();
    for (int p = 0; p < 6; ++p) points->emplace_back(static_cast<std::int64_t>(next() % 1000000));
    points->emplace_back("pad \"" + std::to_string(i) + "\"\tnote");
    auto record = std::make_shared<router::json::Members>();
    record->emplace_back("id", i);
    record->emplace_back("net", "Net-(U" + std::to_string(i % 97) + "-Pad" + std::to_string(i % 13) + ")");
    record->emplace_back("width_nm", 250000);
    record->emplace_back("locked", i % 3 == 0);
    // The full 64-bit value can exceed the signed range, hence Unsigned.
    record->emplace_back("hash", router::json::Value::Unsigned(next()));
    record->emplace_back("at", position);
    record->emplace_back("points", points);
    router::json::Value value(record);
    // The extra byte stands for the comma between records. The loop ends after the record that
    // brings the sum to 1000000; the wrapper around the array is not counted.
    size += router::json::Write(value).size() + 1;
    records.push_back(std::move(value));
  }
  auto top = std::make_shared<router::json::Members>();
  top->emplace_back("format", "quorvel-bench");
  top->emplace_back("records", std::make_shared<router::json::Elements>(std::move(records)));
  return router::json::Write(router::json::Value(top));
}

void BM_JsonParse(benchmark::State& state) {
  const std::string text = Document();
  for (auto _ : state) {
    std::string error;
    auto value = router::json::ParseDocument(text, &error);
    if (!value) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);

void BM_JsonWrite(benchmark::State& state) {
  const std::string text = Document();
  const auto value = router::json::ParseDocument(text, nullptr);
  for (auto _ : state) {
    std::string written = router::json::Write(*value);
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);

// One object with many members: the duplicate-key search at its largest.
void BM_JsonParseWideObject(benchmark::State& state) {
  router::json::ObjectWriter writer;
  // 100003 is prime, so indices below it give distinct names in scattered order: i = 12 gives
  // member_95028, i = 13 gives 102947 - 100003, member_2944.
  for (int i = 0; i < state.range(0); ++i) writer.Integer("member_" + std::to_string(i * 7919 % 100003), i);
  const std::string text = writer.Str();
  for (auto _ : state) {
    auto value = router::json::ParseDocument(text, nullptr);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_JsonParseWideObject)->Arg(10000);

}  // namespace
