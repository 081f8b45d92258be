// Routes one KiCad board with RouteBoardCombined under its own project rules
// and writes the copper the route adds as a routed copy, printing the stage
// seconds, the connection counts and the route's notes as `key: value`
// lines. For looking at one combined route and profiling it.
//
//   combined_route_copy BOARD.kicad_pcb COPY.kicad_pcb [rip-up]

#include <exception>
#include <iostream>
#include <string>

#include "kicad/kicad_project.h"
#include "kicad/kicad_reader.h"
#include "kicad/kicad_writer.h"
#include "pipeline/added_copper.h"
#include "pipeline/combined_route.h"
#include "pipeline/project_routing.h"

int main(int argc, char** argv) {
  using namespace router;
  if (argc < 3 || argc > 4 || (argc == 4 && std::string(argv[3]) != "rip-up")) {
    std::cerr << "usage: combined_route_copy BOARD.kicad_pcb COPY.kicad_pcb [rip-up]\n";
    return 2;
  }
  try {
    const Board board = kicad::KicadReader{}.Read(argv[1]);
    const kicad::ProjectReadResult project = kicad::ReadProjectRules(argv[1]);
    pipeline::CombinedRoutingOptions options;
    static_cast<pipeline::BoardRoutingOptions&>(options) =
        pipeline::OptionsUnderProject(board, project.rules.value_or(kicad::ProjectRules{}), false, false).options;
    options.rip_up = argc == 4;
    const pipeline::CombinedRoutingResult result = pipeline::RouteBoardCombined(board, options);
    for (const auto& [stage, seconds] : result.stage_seconds) std::cout << "seconds_" << stage << ": " << seconds << "\n";
    std::cout << "connections_wanted: " << result.connections_wanted << "\n"
              << "after_grid: " << result.after_grid << "\n"
              << "connections_final: " << result.connections_final << "\n"
              << "rip_up_kept: " << result.rip_up_kept << "/" << result.rip_up_steps << "\n";
    for (const std::string& note : result.notes) std::cout << "note: " << note << "\n";
    for (const std::string& code : result.grid.blocking_codes) std::cout << "refused: " << code << "\n";
    const pipeline::AddedCopperResult added =
        pipeline::AddedCopper(result.board, board, result.grid.config.stackup);
    const kicad::RoutedCopyResult written =
        kicad::WriteRoutedCopy(argv[1], argv[2], board, added.preview, result.grid.config.stackup);
    std::cout << "written: " << (written.written ? "yes" : written.code) << "\n";
    return written.written ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "failed: " << error.what() << "\n";
    return 1;
  }
}
