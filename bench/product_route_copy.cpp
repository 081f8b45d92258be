// Opens one KiCad board as the route-board verb does (the settings of its
// command line with the built-in routing defaults, its project rules and the
// rule scripts beside it), routes it with ProductState::Route, lays the run's
// copper and saves the routed copy, printing what each step said as
// `key: value` lines. For looking at the whole product road on one board;
// its copy is the verb's.
//
//   product_route_copy BOARD.kicad_pcb [COPY.kicad_pcb]
//
// Without COPY the copy goes where the window would suggest it
// (BOARD_routed.kicad_pcb); an existing file there is never replaced.

#include <chrono>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "app/options/board_options.h"
#include "app/product/product_state.h"
#include "app/verbs/route_board_settings.h"
#include "app/runs/run_scripts.h"
#include "kicad/kicad_reader.h"

int main(int argc, char** argv) {
  using namespace router;
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: product_route_copy BOARD.kicad_pcb [COPY.kicad_pcb]\n";
    return 2;
  }
  const std::filesystem::path board_path = argv[1];
  std::filesystem::path suggested = board_path;
  suggested.replace_extension("").concat("_routed.kicad_pcb");
  const std::filesystem::path copy = argc == 3 ? std::filesystem::path(argv[2]) : suggested;
  const std::vector<std::string> words{"--route-board", board_path.string(), "--output", copy.string()};
  const app::BoardCliOptions options = app::ParseBoardCommand(app::CliWords(words.begin(), words.end()), "");
  if (!options.accepted) {
    std::cerr << "error: " << options.refusal_code << ": " << options.refusal_message << "\n";
    return 2;
  }
  app::ProductState state;
  state.Settings() = options.settings;
  try {
    state.LoadNative(kicad::KicadReader{}.Read(board_path), board_path);
  } catch (const std::exception& failure) {
    state.Fail(board_path, failure.what());
    std::cerr << "error: " << state.Error() << "\n";
    return 3;
  }
  const app::RunScripts scripts = app::LoadRunScripts(options, state.BoardData());
  if (!scripts.error_text.empty()) {
    std::cerr << "error: RULE_SCRIPT_FAILED: " << scripts.error_text << "\n";
    return 3;
  }
  state.Settings().declarations = scripts.declarations;
  if (!app::ApplyRouteBoardSettings(options, state, std::cerr)) return 2;
  std::cout << "board: " << state.Path().string() << "\n";
  std::cout << "project: " << (state.BoardRules().project ? state.BoardRules().project_path.string() : "none")
            << "\n";
  std::cout << "open_connections_before: " << state.RemainingConnections() << "\n";

  state.BeginRun();
  app::ProductRun run = state.Route();
  state.FinishRun(std::move(run));
  const app::ProductRun& finished = *state.Run();
  std::cout << "route_seconds: " << std::chrono::duration<double>(finished.elapsed).count() << "\n";
  for (const std::string& code : finished.blocking_codes) std::cout << "blocking_code: " << code << "\n";
  if (const routing::MazeTreeRouteResult* selected = finished.Selected()) {
    // The run's kept copper's counts, the whole route's; the grid stage's alone without later stages.
    const std::uint64_t routed =
        finished.kept ? finished.kept->routed_connections : selected->branch_metrics.routed_connections;
    std::cout << "routed_connections: " << routed << "\n";
    std::cout << "unrouted_connections: " << finished.UnroutedConnections() << "\n";
  }
  if (finished.hand_off) {
    std::cout << "hand_off: " << finished.hand_off->connections_before << " -> "
              << finished.hand_off->connections_after << (finished.hand_off->kept ? " kept" : " not kept") << "\n";
  }
  if (finished.later_stages) {
    std::cout << "later_stages: " << finished.later_stages->connections_before << " -> "
              << finished.later_stages->connections_after << "\n";
  }
  if (finished.finishing) std::cout << "finishing_curved: " << finished.finishing->curved << "\n";
  std::cout << "dead_terminals: " << finished.dead_terminals.size() << "\n";

  const app::SaveResult saved = state.SaveTo(copy);
  std::cout << "save: " << saved.message << "\n";
  if (state.KeepRoute()) std::cout << "open_connections_after: " << state.RemainingConnections() << "\n";
  return saved.written ? 0 : 1;
}
