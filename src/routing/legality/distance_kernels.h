#pragma once

// Exact distance kernels of the legality tests: point, segment, box, disc and
// polygon questions answered in 128-bit differences and products, with
// 256-bit comparisons where a squared distance meets a product of squared
// lengths. No floating point. Every "closer than" is strict: a distance equal
// to the limit is not closer, and a limit of 0 or less is never undercut.
//
// A reach is half the copper's width plus the clearance it keeps; the
// two-object tests take one reach per object and add them.

#include <cstdint>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_model.h"

namespace router::routing {

// The region an axis-aligned square of half-size `reach` covers while its
// centre runs from `start` to `end`: a convex counter-clockwise polygon
// without repeated or collinear vertices, beginning at its smallest x
// (smallest y among equals). A rectangle for an axis-parallel run or a run of
// zero length, a hexagon otherwise; one point for zero reach and zero
// length, the two ends for zero reach.
[[nodiscard]] std::vector<Point> SweptSquareSegment(Point start, Point end, std::int64_t reach);
// The same polygon written into `polygon`, whose memory is reused: the
// legality tests of every step near the outline build one, and a new vector
// each time made the allocator a good part of their cost.
void SweptSquareSegmentInto(Point start, Point end, std::int64_t reach, std::vector<Point>& polygon);
// The same polygon found as the convex hull of the eight corners the square
// takes at the two ends: the reference the direct form is compared with.
void SweptSquareByHull(Point start, Point end, std::int64_t reach, std::vector<Point>& polygon);
// The same polygon in the calling thread's own vector, valid until the
// thread's next call.
[[nodiscard]] const std::vector<Point>& ThreadSweptSquareSegment(Point start, Point end, std::int64_t reach);

// The shared kernels of the legality module (conductor, arc, hole and pad
// tests build on them).
[[nodiscard]] bool PointCloserThanToSegment(Point p, Point s, Point t, std::int64_t distance);
// Closed segments that share a point are closer than any positive distance.
[[nodiscard]] bool SegmentsCloserThan(Point a0, Point a1, Point b0, Point b1, std::int64_t distance);
// False for an invalid box; an end inside the closed box is closer.
[[nodiscard]] bool SegmentCloserThanToBox(Point a, Point b, const Bounds& box, std::int64_t distance);

[[nodiscard]] bool SegmentsTooClose(Point a0, Point a1, std::int64_t reach_a, Point b0, Point b1, std::int64_t reach_b);
[[nodiscard]] bool ViaTooCloseToSegment(Point centre, std::int64_t reach_centre, Point s0, Point s1,
                                        std::int64_t reach_segment);
// True when the discs' centres are closer than the sum of their radii;
// touching discs do not overlap, and diameters summing to 0 or less never do.
[[nodiscard]] bool ViaBordersOverlap(Point p, std::int64_t diameter_p, Point q, std::int64_t diameter_q);

// Whether the segment has an end in or on the area (the outline less its
// holes) or comes closer than `distance` to an edge of the outline or of a
// hole; with neither end in the area it can reach the area only across such
// an edge. An outline of two or fewer points is no area; such holes cut nothing.
[[nodiscard]] bool SegmentCloserThanToArea(Point a, Point b, const std::vector<Point>& outline,
                                           const std::vector<std::vector<Point>>& holes, std::int64_t distance);
// Polygons of two or fewer points touch nothing. Crossing an edge counts.
[[nodiscard]] bool SegmentTouchesPolygon(Point a, Point b, const std::vector<Point>& polygon);
[[nodiscard]] bool BoxTouchesPolygon(const Bounds& box, const std::vector<Point>& polygon);

// True when the swept square of a-b with `reach` lies within the pad polygon.
[[nodiscard]] bool SegmentWithinPad(const std::vector<Point>& pad_polygon, Point a, Point b, std::int64_t reach);

// Orthogonal and octilinear admit axis-parallel and exact 45-degree runs and
// runs of zero length; any-angle admits every run but one of zero length;
// unknown policies admit nothing. The two-argument form is orthogonal.
[[nodiscard]] bool IsSupportedRouteSegment(Point start, Point end, AnglePolicy policy);
[[nodiscard]] bool IsSupportedRouteSegment(Point start, Point end);

}  // namespace router::routing
