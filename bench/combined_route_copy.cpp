// Routes one KiCad board with RouteBoardCombined under its own project rules
// and writes the copper the route adds as a routed copy, printing the stage
// seconds, the connection counts and the route's notes as `key: value`
// lines. For looking at one combined route and profiling it.
//
//   combined_route_copy BOARD.kicad_pcb COPY.kicad_pcb [rip-up] [WORD...]
//
// Further words: "deadline=SECONDS" stops the route then and writes the best
// board it has; "no-hand-off", "no-shove" switch those stages off;
// "fanouts" switches on the grid-array fanouts and escapes, the fine-pitch
// fanouts and the plane fanouts; "workers=N" sets the net workers.

#include <charconv>
#include <chrono>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "pipeline/board_file_route.h"
#include "pipeline/open_connections.h"

namespace {

bool ParseCount(std::string_view text, std::uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace router;
  const char* usage =
      "usage: combined_route_copy BOARD.kicad_pcb COPY.kicad_pcb [rip-up] [deadline=SECONDS] [no-hand-off] "
      "[no-shove] [fanouts] [workers=N] [rip-up-workers=N] [whole-net-limit=N] [local-runs]\n";
  if (argc < 3) {
    std::cerr << usage;
    return 2;
  }
  pipeline::BoardFileRoute request{argv[1], argv[2], {}, {}};
  bool rip_up = false, hand_off = true, shove = true, fanouts = false;
  std::uint64_t workers = 0, rip_up_workers = 0, whole_net_limit = 0;
  bool local_runs = false;
  for (int i = 3; i < argc; ++i) {
    const std::string_view word = argv[i];
    std::uint64_t value = 0;
    if (word == "rip-up") {
      rip_up = true;
    } else if (word == "no-hand-off") {
      hand_off = false;
    } else if (word == "no-shove") {
      shove = false;
    } else if (word == "fanouts") {
      fanouts = true;
    } else if (word.starts_with("deadline=") && ParseCount(word.substr(9), value)) {
      request.deadline = std::chrono::seconds(value);
    } else if (word.starts_with("workers=") && ParseCount(word.substr(8), value)) {
      workers = value;
    } else if (word.starts_with("rip-up-workers=") && ParseCount(word.substr(15), value)) {
      rip_up_workers = value;
    } else if (word.starts_with("whole-net-limit=") && ParseCount(word.substr(16), value)) {
      whole_net_limit = value;
    } else if (word == "local-runs") {
      local_runs = true;
    } else {
      std::cerr << "unknown word " << word << "\n" << usage;
      return 2;
    }
  }
  request.adjust = [&](pipeline::CombinedRoutingOptions& options) {
    options.rip_up = rip_up;
    options.hand_over_residue = hand_off;
    options.shove = shove;
    if (fanouts) {
      options.fanout_grid_arrays = options.escape_grid_arrays = options.fanout_fine_pitch = true;
      options.fanout_poured = true;
    }
    if (workers != 0) options.net_workers = static_cast<std::int64_t>(workers);
    if (rip_up_workers != 0) options.rip_up_workers = rip_up_workers;
    if (whole_net_limit != 0) options.whole_net_limit = whole_net_limit;
    if (local_runs) options.local_runs = true;
  };
  try {
    const pipeline::BoardFileRouteResult routed = pipeline::RouteBoardFile(request);
    const pipeline::CombinedRoutingResult& result = routed.route;
    for (const auto& [stage, seconds] : result.stage_seconds) std::cout << "seconds_" << stage << ": " << seconds << "\n";
    std::cout << "wall_s: " << routed.wall_s << "\n"
              << "stopped: " << (routed.stopped ? "yes" : "no") << "\n"
              << "connections_wanted: " << result.connections_wanted << "\n"
              << "after_grid: " << result.after_grid << "\n"
              << "connections_final: " << result.connections_final << "\n"
              << "vias: " << routed.added.preview.vias.size() << "\n"
              << "rip_up_kept: " << result.rip_up_kept << "/" << result.rip_up_steps << "\n"
              << "rip_up_rounds: " << result.rip_up_rounds << " on " << result.rip_up_worker_count
              << " worker(s), speculative used " << result.speculative_used << ", discarded "
              << result.speculative_discarded << ", searched again " << result.searched_again << "\n"
              << "shove: " << result.shove_placed << " placed of " << result.shove_attempt_count << " tried, "
              << result.shove_search_legs << " search legs\n";
    for (const std::string& note : result.notes) std::cout << "note: " << note << "\n";
    if (result.grid.Routed()) {
      for (const std::string& line : pipeline::OpenConnectionLines(pipeline::ReportOpenConnections(result, 5))) {
        std::cout << line << "\n";
      }
    }
    for (const std::string& code : result.grid.blocking_codes) std::cout << "refused: " << code << "\n";
    std::cout << "written: " << (routed.written.written ? "yes" : routed.written.code) << "\n";
    return routed.written.written ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "failed: " << error.what() << "\n";
    return 1;
  }
}
