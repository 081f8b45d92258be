/*
 * Builds one small routed design in memory and holds the exact session text it must turn into, so
 * the writer, publisher and reader tests share one expected result. DemoBoard, DemoContext and
 * DemoRoute return fresh values that a test may change, and Request ties the three into a write
 * request. A change to the route or the context means that kDemoSession and the counts the tests
 * check must change with it.
 */
#pragma once

// The small design of the session tests: "demo board" in um at resolution 10
// (100 nm per session step), F.Cu and B.Cu, the via padstack via800, and the
// route of the worked session text.

#include <string>

#include "core/board_model.h"
#include "routing/model/routing_model.h"
#include "specctra/dsn_import.h"
#include "specctra/ses_writer.h"

namespace router::specctra::test {

inline ImportContext DemoContext() {
  ImportContext context;
  context.design = "demo board";
  context.unit = EngineeringUnit::Um;
  context.resolution = 10;
  context.nanometres_per_unit = 1000;
  context.layer_map = {LayerMapEntry{"F.Cu", 0, 0, "F.Cu", true}, LayerMapEntry{"B.Cu", 1, 1, "B.Cu", true}};
  context.via = ViaTemplate{"via800", 800000, 0, {"F.Cu", "B.Cu"}};
  return context;
}

inline Board DemoBoard() {
  Board board;
  board.layers = {Layer{0, "F.Cu", true}, Layer{1, "B.Cu", true}};
  board.nets = {Net{0, ""}, Net{1, "GND"}};
  return board;
}

inline routing::RoutePreview DemoRoute() {
  routing::RoutePreview route;
  route.segments = {routing::RouteSegment{{0, 0}, {1000000, 0}, 0, 250000, 1},
                    routing::RouteSegment{{1000000, 0}, {1000000, -500000}, 0, 250000, 1}};
  // The three points lie on a circle of radius 500000 about (2000000, 1000000): the middle one is
  // off by (400000, -300000). The text states the same arc from its other end, 23000 -6000 to
  // 25000 -10000, and then the centre.
  route.arcs = {routing::RouteArc{{2500000, 1000000}, {2400000, 700000}, {2300000, 600000}, 1, 250000, 1}};
  route.vias = {routing::RouteVia{{1000000, -500000}, 800000, 400000, 1, 0, 1}};
  return route;
}

// The request keeps the addresses of the arguments, so all three must outlive it; a temporary
// passed here would leave a dangling pointer.
inline SessionWriteRequest Request(const Board& board, const ImportContext& context,
                                   const routing::RoutePreview& route) {
  SessionWriteRequest request;
  request.board = &board;
  request.context = &context;
  request.route = &route;
  request.complete = true;
  request.independently_valid = true;
  return request;
}

inline const char* kDemoSession =
    "(session \"demo board\"\n"
    "  (base_design \"demo board\")\n"
    "  (routes\n"
    "    (resolution um 10)\n"
    "    (parser\n"
    "      (string_quote \")\n"
    "      (space_in_quoted_tokens on)\n"
    "    )\n"
    "    (library_out\n"
    "      (padstack via800\n"
    "        (shape (circle F.Cu 8000))\n"
    "        (shape (circle B.Cu 8000))\n"
    "        (attach off)\n"
    "      )\n"
    "    )\n"
    "    (network_out\n"
    "      (net GND\n"
    "        (wire (path F.Cu 2500  0 0  10000 0  10000 5000))\n"
    "        (wire (qarc B.Cu 2500  23000 -6000  25000 -10000  20000 -10000))\n"
    "        (via via800 10000 5000)\n"
    "      )\n"
    "    )\n"
    "  )\n"
    ")\n";

}  // namespace router::specctra::test
