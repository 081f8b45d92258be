// How much searching ahead on helper threads could ever speed up the routing
// of KiCad's demo boards, whatever the number of helpers. Each stripped board
// is routed as net trees with the default configuration and policy on one
// net worker, logging when every search ran, where it read and when copper
// changed; the table gives the serial run, the part of it spent in the
// searches a helper could have run, and the chain: the shortest run in which
// every such search starts the moment the last copper near where it read is
// laid, while everything else the routing thread does stays serial. The
// serial run divided by the chain bounds the speed-up of any number of net
// workers, since a helper's answer is only taken when no copper laid before
// it in the serial order comes near what it read. The last column gives the
// chain again with later nets' searches foreseen only so many turns ahead,
// which is what routing later nets ahead on copies of the board can reach.
//
//   search_chain_bench --benchmark_filter='interf_u|video'

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "demo_bench_support.h"
#include "kicad/kicad_reader.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_model.h"
#include "routing/trace/routing_trace.h"
#include "routing/tree/maze_tree_result.h"
#include "routing/tree/search_chain.h"

namespace router {
namespace {

namespace fs = std::filesystem;

using bench::DemoBoard;
using bench::kDemoBoards;

// How far ahead of the routing thread later nets' searches are foreseen in
// the table's further columns, in turns.
constexpr std::size_t kLeads[] = {0, 1, 4};

struct ChainRow {
  std::string skipped;
  routing::SearchChainBound bound;
  std::vector<double> lead_chain_s;  // by kLeads
};

std::map<std::string, ChainRow>& Rows() {
  static std::map<std::string, ChainRow> rows;
  return rows;
}

fs::path ScratchFolder() { return bench::DemoScratchFolder("quorvel-search-chain-"); }

void BoundDemoBoard(benchmark::State& state, DemoBoard demo) {
  ChainRow& row = Rows()[demo.name];
  fs::path stripped;
  if (const auto why = bench::StripDemoBoard(demo, ScratchFolder(), stripped)) {
    row.skipped = *why;
    state.SkipWithError(row.skipped.c_str());
    return;
  }
  const Board board = kicad::KicadReader{}.Read(stripped);
  for (auto _ : state) {
    routing::SearchChainLog log;
    routing::RoutingConfig config;
    config.stackup = routing::RoutingStackupForBoard(board);
    config.net_workers = 1;
    config.search_chain = &log;
    const routing::MazeTreeRouteResult result = routing::RouteAllNetTrees(
        board, config, routing::TreeRoutingPolicy{}, routing::RoutingTraceContext{}, nullptr);
    benchmark::DoNotOptimize(result.status);
    row.bound = routing::BoundSearchChain(log);
    row.lead_chain_s.clear();
    for (const std::size_t lead : kLeads) row.lead_chain_s.push_back(routing::BoundSearchChain(log, lead).chain_s);
    state.SetIterationTime(row.bound.run_s);
  }
  state.counters["searches"] = static_cast<double>(row.bound.searches);
  state.counters["chain_s"] = row.bound.chain_s;
  state.counters["speed_up_bound"] = row.bound.SpeedUp();
}

void PrintTable() {
  // The lead columns: the chain when a search can start no earlier than
  // the turn of the net that many before its own (0: its own turn), as
  // routing later nets ahead would have to foresee them.
  std::cout << "\n| board | searches | of which read no copper laid before them | expansions | serial wall s "
               "| in searches s | routing thread's own s | chain s | speed-up bound | chain s, foreseen 0 / 1 / 4 "
               "turns ahead |\n"
               "|---|---|---|---|---|---|---|---|---|---|\n";
  for (const DemoBoard& demo : kDemoBoards) {
    const auto found = Rows().find(demo.name);
    if (found == Rows().end()) continue;
    const ChainRow& row = found->second;
    if (!row.skipped.empty()) {
      std::cout << "| " << demo.name << " | skipped: " << row.skipped << " | | | | | | | | |\n";
      continue;
    }
    const routing::SearchChainBound& b = row.bound;
    std::cout << "| " << demo.name << " | " << b.searches << " | " << b.independent_searches << " | " << b.expansions
              << " | " << bench::Fixed(b.run_s, 2) << " | " << bench::Fixed(b.search_s, 2) << " | "
              << bench::Fixed(b.run_s - b.search_s, 2) << " | " << bench::Fixed(b.chain_s, 2) << " | "
              << bench::Fixed(b.SpeedUp(), 2) << "× | ";
    for (std::size_t i = 0; i < row.lead_chain_s.size(); ++i) {
      std::cout << (i == 0 ? "" : " / ") << bench::Fixed(row.lead_chain_s[i], 2);
    }
    std::cout << " |\n";
  }
}

}  // namespace
}  // namespace router

int main(int argc, char** argv) {
  using namespace router;
  for (const DemoBoard& demo : kDemoBoards) {
    const std::string name = std::string("SearchChain/") + demo.name;
    benchmark::RegisterBenchmark(name.c_str(), BoundDemoBoard, demo)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kSecond);
  }
  return bench::RunDemoBenchmarks(argc, argv, PrintTable, ScratchFolder, [] { return !Rows().empty(); });
}
