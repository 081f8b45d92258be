#pragma once

// Distances that only report and rank (how near copper lies to a line), in
// floating point from the integer coordinates; the legality tests use the
// exact kernels instead.

#include <algorithm>
#include <cmath>

#include "core/board_model.h"

namespace router::routing {

// From p to the closed segment a-b: the projection clamped to the segment,
// or the distance to a when a and b coincide.
[[nodiscard]] inline double PointToSegmentDistance(Point p, Point a, Point b) {
  const double dx = static_cast<double>(b.x) - static_cast<double>(a.x);
  const double dy = static_cast<double>(b.y) - static_cast<double>(a.y);
  const double px = static_cast<double>(p.x) - static_cast<double>(a.x);
  const double py = static_cast<double>(p.y) - static_cast<double>(a.y);
  const double length = dx * dx + dy * dy;
  if (length <= 0) return std::hypot(px, py);
  const double t = std::clamp((px * dx + py * dy) / length, 0.0, 1.0);
  return std::hypot(px - t * dx, py - t * dy);
}

}  // namespace router::routing
