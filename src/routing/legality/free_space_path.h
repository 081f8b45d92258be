#pragma once

// A conductor path for one connection on one copper layer through the free
// space of a prepared routing geometry: the straight segment when it is
// legal, else (under the any-angle policy only) a shortest polyline over the
// corners of the obstacles near the two points, searched in windows of
// growing size. The geometry is only read; no state is kept between calls,
// so any number of threads may search one geometry at once.

#include <cstdint>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"

namespace router::routing {

struct FreeSpacePathOptions {
  // The windows to try, in order: each is the extra margin round the two
  // points as a percentage of the straight distance between them.
  std::vector<std::int32_t> window_percents;
  // How many obstacles one window may keep; the nearest are kept.
  std::uint64_t maximum_obstacles = 0;
  // Once cancelled, the search stops where it stands and says so: its
  // answer is then no answer to the question, only for a caller that no
  // longer needs one.
  const RoutingControl* stop = nullptr;
  // How many windows may be searched at once, each on a thread of its own,
  // where the widest keeps enough obstacles for that to pay and the
  // process's threads for it are not all taken: the path found is the one
  // the windows give searched in turn, and those after the one that finds
  // it are stopped. With more than one, a wide window's end side (what the
  // end reaches, which stops a search that cannot succeed) may also be
  // explored on a thread beside its search. The result's `legs` is then the
  // last window's own work, without the verdicts of the window before it or
  // of the end's side, and depends on whether threads were free: a caller
  // that budgets by it searches them in turn (1).
  std::uint64_t window_threads = 1;
};

struct FreeSpacePathResult {
  std::vector<Point> path;      // start first, end last; empty when none was found
  std::uint64_t obstacles = 0;  // kept in the last window searched
  std::uint64_t nodes = 0;      // of the last window searched, the two end points included
  std::uint64_t windows = 0;    // windows searched
  bool truncated = false;       // some searched window held more obstacles than it kept
  std::uint64_t legs = 0;       // segments classified, the straight one included: the search's work
  bool stopped = false;         // the options' stop ended it before it was done; no path then
  // Of those windows, the ones whose graph was searched: a window that keeps
  // the very obstacles of the one before it has that one's graph, so it is
  // not searched again, and the fields above stay what that search left.
  std::uint64_t windows_searched = 0;
};

// `radius` is the conductor's clearance radius (half its width plus the
// clearance it keeps); copper of `net` is no obstacle when the net is above
// 0. The straight segment is judged under `policy`; the corner search runs
// only for the any-angle policy. Each corner of a found path lies 1 nm
// outside the box of the obstacle it was taken from grown by the radius.
[[nodiscard]] FreeSpacePathResult FindFreeSpacePath(const RoutingGeometry& geometry, Point start, Point end,
                                                    RoutingLayer layer, std::int32_t net, std::int64_t radius,
                                                    AnglePolicy policy, const FreeSpacePathOptions& options);

namespace detail {

// FindFreeSpacePath without its indexes: every obstacle of the geometry
// examined for each window, every kept box for each corner, every node for
// each settled node's ways out. The tests' reference; the same result.
[[nodiscard]] FreeSpacePathResult FindFreeSpacePathByScan(const RoutingGeometry& geometry, Point start, Point end,
                                                          RoutingLayer layer, std::int32_t net, std::int64_t radius,
                                                          AnglePolicy policy, const FreeSpacePathOptions& options);

}  // namespace detail

// The note a caller appends to a refusal built on a failed search: empty
// unless the search cut its obstacle set, so that the refusal does not read
// as proof that no path exists. Begins with a blank.
[[nodiscard]] std::string BoundedBy(const FreeSpacePathResult& result);

}  // namespace router::routing
