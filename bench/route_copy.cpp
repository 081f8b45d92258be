// Routes one board as net trees with the default configuration and policy
// on a given number of net workers, writes the routed copy and prints the
// run's figures as `key: value` lines. It is the building block for
// comparing the routed copies of two builds byte for byte
// (tools/compare_routed_copies.sh) and for profiling one routing run.
//
//   route_copy BOARD.kicad_pcb COPY.kicad_pcb [WORKERS] [rules]
//
// With "rules" the board is routed by the grid stage under its own project
// rules instead of the routing defaults.

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>

#include "board_routing.h"

int main(int argc, char** argv) {
  const bool rules = argc == 5 && std::string_view(argv[4]) == "rules";
  if (argc < 3 || argc > 5 || (argc == 5 && !rules)) {
    std::cerr << "usage: route_copy BOARD.kicad_pcb COPY.kicad_pcb [WORKERS] [rules]\n";
    return 2;
  }
  const std::uint64_t workers = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 1;
  try {
    const router::bench::BoardRouting run = router::bench::RouteBoard(argv[1], argv[2], workers, rules);
    std::cout << "workers: " << workers << "\n"
              << "status: " << run.status << "\n"
              << "branches_routed: " << run.routed_branches << "/" << run.all_branches << "\n"
              << "vias: " << run.vias << "\n"
              << "expansions: " << run.expansions << "\n"
              << "legality_queries: " << run.legality_queries << "\n"
              << "legality_fills: " << run.legality_fills << "\n"
              << "net_rounds: " << run.net_rounds << "\n"
              << "net_rounds_used: " << run.nets_kept << "\n"
              << "net_rounds_recomputed: " << run.nets_recomputed << "\n"
              << "speculative_expansions_kept: " << run.speculative_expansions_kept << "\n"
              << "speculative_expansions_discarded: " << run.speculative_expansions_discarded << "\n"
              << "wall_s: " << run.wall_s << "\n"
              << "cpu_s: " << run.cpu_s << "\n"
              << "peak_mb: " << router::bench::PeakMegabytes() << "\n"
              << "written: " << (run.write_failure.empty() ? "yes" : run.write_failure) << "\n";
    return run.write_failure.empty() ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "failed: " << error.what() << "\n";
    return 1;
  }
}
