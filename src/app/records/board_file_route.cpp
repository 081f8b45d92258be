/*
 * Reads a board and its project rules, routes it under an optional deadline and saves a copy with
 * the added copper. The caller's adjustment comes after the project's options and before the
 * control is chained, so a control it sets still counts. A route that fails returns before the
 * save, with its time and stop flag filled in.
 */
#include "app/records/board_file_route.h"

#include "kicad/kicad_project.h"
#include "kicad/kicad_reader.h"
#include "pipeline/project_routing.h"
#include "routing/model/routing_control.h"

namespace router::app {

BoardFileRouteResult RouteBoardFile(const BoardFileRoute& request) {
  const Board board = kicad::KicadReader{}.Read(request.board);
  const kicad::ProjectReadResult project = kicad::ReadProjectRules(request.board);
  pipeline::CombinedRoutingOptions options;
  // Assigns only the base part; the combined route's own options keep their defaults.
  static_cast<pipeline::BoardRoutingOptions&>(options) =
      pipeline::OptionsUnderProject(board, project.rules.value_or(kicad::ProjectRules{}), false, false).options;
  if (request.adjust) request.adjust(options);

  // The deadline rides on a control of our own, a child of the caller's
  // when the options bring one, so the caller's cancel still reaches it.
  routing::RoutingControl control(options.control);
  // Started after reading, so neither deadline nor time includes it.
  const auto start = std::chrono::steady_clock::now();
  if (request.deadline.count() > 0) control.CancelAt(start + request.deadline);
  options.control = &control;

  BoardFileRouteResult result;
  result.routed = pipeline::RouteBoard(board, options);
  result.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.stopped = control.Cancelled();
  if (!result.routed.Routed()) return result;
  SaveRequest save;
  save.input = request.board;
  save.destination = request.copy;
  save.board = &board;
  save.copper = &result.routed.added.preview;
  save.stackup = result.routed.route.grid.config.stackup;
  result.written = Save(save);
  return result;
}

}  // namespace router::app
