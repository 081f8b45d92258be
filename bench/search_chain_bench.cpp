// How much searching ahead on helper threads could ever speed up the routing
// of KiCad's demo boards, whatever the number of helpers. Each stripped board
// is opened as the route-board verb opens it (its command line with the
// built-in settings, its project rules and rule scripts) and its grid stage
// is routed on one net worker with the verb's options, logging when every
// search ran, where it read and when copper changed; the table gives the
// serial run, the part of it spent in the searches a helper could have run,
// and the chain: the shortest run in which every such search starts the
// moment the last copper near where it read is laid, while everything else
// the routing thread does stays serial. The serial run divided by the chain
// bounds the speed-up of any number of net workers, since a helper's answer
// is only taken when no copper laid before it in the serial order comes near
// what it read. The lead columns give the chain again with later nets'
// searches foreseen only so many turns ahead, which is what routing later
// nets ahead on copies of the board can reach; the last two, with each
// search held back as well to the copper its own net laid before it (which
// its goals name), then to the search before it in its net too.
//
//   search_chain_bench --benchmark_filter='interf_u|video'

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/options/board_options.h"
#include "app/product/product_state.h"
#include "app/runs/run_scripts.h"
#include "app/verbs/route_board_settings.h"
#include "demo_bench_support.h"
#include "kicad/kicad_reader.h"
#include "pipeline/board_routing.h"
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
  // With each search held back to what its own turn laid before it, then to
  // the search before it in its turn as well (OwnTurn::Copper, Searches):
  // the chain without a lead and with the longest.
  struct OwnTurnChain {
    double alone_s = 0;
    double ahead_s = 0;
  };
  std::vector<OwnTurnChain> own_turn_chains;
};

std::map<std::string, ChainRow>& Rows() {
  static std::map<std::string, ChainRow> rows;
  return rows;
}

fs::path ScratchFolder() { return bench::DemoScratchFolder("quorvel-search-chain-"); }

// The options the verb's grid stage routes `stripped` with on one net
// worker, with the board opened into `product`; why not, when the verb would
// refuse the board or its settings.
std::optional<std::string> VerbGridOptions(const fs::path& stripped, app::ProductState& product,
                                           std::optional<pipeline::BoardRoutingOptions>& options) {
  const std::vector<std::string> words{"--here", "--route-board", stripped.string(), "--net-workers", "1"};
  const app::BoardCliOptions cli = app::ParseBoardCommand(app::CliWords(words.begin(), words.end()), "");
  if (!cli.accepted) return cli.refusal_code + ": " + cli.refusal_message;
  product.Settings() = cli.settings;
  try {
    product.LoadNative(kicad::KicadReader{}.Read(stripped), stripped);
  } catch (const std::exception& failure) {
    return std::string("the board could not be read: ") + failure.what();
  }
  const app::RunScripts scripts = app::LoadRunScripts(cli, product.BoardData());
  if (!scripts.error_text.empty()) return "RULE_SCRIPT_FAILED: " + scripts.error_text;
  product.Settings().declarations = scripts.declarations;
  std::ostringstream said;
  if (!app::ApplyRouteBoardSettings(cli, product, said)) return said.str();
  // The grid stage's options are the combined route's (GridStageOptions adds
  // only the joins of a grid array's escape stubs, which no demo board has).
  options.emplace(product.CombinedStages(product.NativeRoutingOptions()));
  // A settings file where the bench runs may name other workers; the log is
  // kept only by a run on one.
  options->net_workers = 1;
  return std::nullopt;
}

void BoundDemoBoard(benchmark::State& state, DemoBoard demo) {
  ChainRow& row = Rows()[demo.name];
  fs::path stripped;
  if (const auto why = bench::StripDemoBoard(demo, ScratchFolder(), stripped)) {
    row.skipped = *why;
    state.SkipWithError(row.skipped.c_str());
    return;
  }
  std::optional<pipeline::BoardRoutingOptions> options;
  app::ProductState product;
  if (const auto why = VerbGridOptions(stripped, product, options)) {
    row.skipped = *why;
    state.SkipWithError(row.skipped.c_str());
    return;
  }
  for (auto _ : state) {
    routing::SearchChainLog log;
    options->search_chain = &log;
    const pipeline::BoardRoutingResult result = pipeline::RouteNativeBoard(product.BoardData(), *options);
    benchmark::DoNotOptimize(result.Routed());
    row.bound = routing::BoundSearchChain(log);
    row.lead_chain_s.clear();
    row.own_turn_chains.clear();
    for (const std::size_t lead : kLeads) row.lead_chain_s.push_back(routing::BoundSearchChain(log, lead).chain_s);
    const std::size_t longest = kLeads[std::size(kLeads) - 1];
    for (const routing::OwnTurn own : {routing::OwnTurn::Copper, routing::OwnTurn::Searches}) {
      row.own_turn_chains.push_back({routing::BoundSearchChain(log, std::nullopt, own).chain_s,
                                     routing::BoundSearchChain(log, longest, own).chain_s});
    }
    state.SetIterationTime(row.bound.run_s);
  }
  state.counters["searches"] = static_cast<double>(row.bound.searches);
  state.counters["chain_s"] = row.bound.chain_s;
  state.counters["speed_up_bound"] = row.bound.SpeedUp();
}

void PrintTable() {
  // The lead columns: the chain when a search can start no earlier than
  // the turn of the net that many before its own (0: its own turn), as
  // routing later nets ahead would have to foresee them. The last two: the
  // chain when a search also waits for the copper its own turn laid before
  // it, which its goals name, then for the search before it in its turn as
  // well, each alone and with the longest lead.
  std::cout << "\n| board | searches | of which read no copper laid before them | expansions | serial wall s "
               "| in searches s | routing thread's own s | chain s | speed-up bound | chain s, foreseen 0 / 1 / 4 "
               "turns ahead | chain s after the turn's own copper, alone / 4 turns ahead "
               "| chain s after the turn's own searches, alone / 4 turns ahead |\n"
               "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const DemoBoard& demo : kDemoBoards) {
    const auto found = Rows().find(demo.name);
    if (found == Rows().end()) continue;
    const ChainRow& row = found->second;
    if (!row.skipped.empty()) {
      std::cout << "| " << demo.name << " | skipped: " << row.skipped << " | | | | | | | | | | |\n";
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
    for (const ChainRow::OwnTurnChain& chain : row.own_turn_chains) {
      std::cout << " | " << bench::Fixed(chain.alone_s, 2) << " / " << bench::Fixed(chain.ahead_s, 2);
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
