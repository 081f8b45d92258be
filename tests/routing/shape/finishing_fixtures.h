#pragma once

// Routes and boards the finishing tests share: points in millimetres,
// segments of the default 0.25 mm width, polylines of one net, and a plain
// 50 x 40 mm board with two copper layers and nets A to C.

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "board_fixtures.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"

namespace router::routing::finishing_fixtures {

inline Point Mm(double x, double y) { return {std::llround(x * 1e6), std::llround(y * 1e6)}; }

inline RouteSegment Seg(Point a, Point b, std::int32_t net = 1, std::int64_t width = 250000) {
  return RouteSegment{a, b, 0, width, net};
}

inline std::vector<RouteSegment> Path(const std::vector<Point>& points, std::int32_t net = 1) {
  std::vector<RouteSegment> segments;
  for (std::size_t i = 1; i < points.size(); ++i) segments.push_back(Seg(points[i - 1], points[i], net));
  return segments;
}

inline RoutePreview Preview(std::vector<RouteSegment> segments) {
  RoutePreview preview;
  preview.segments = std::move(segments);
  return preview;
}

inline RoutingScope Scope(std::vector<std::int32_t> nets) { return RoutingScope{std::move(nets), {}}; }

inline Board Plain() {
  Board board = fixtures::EmptyBoard(50 * fixtures::kMm, 40 * fixtures::kMm);
  board.RebuildDerivedData();
  return board;
}

}  // namespace router::routing::finishing_fixtures
