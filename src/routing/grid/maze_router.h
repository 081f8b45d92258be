#pragma once

// The grid maze router's two-terminal search: what a caller hands in besides
// the board, scope and configuration (the two terminal pads, via sites it
// forbids, copper the route may end on, discs the route must keep clear of),
// what the search hands back, and the pad exit stubs that escape planning and
// dead-terminal diagnosis read. Plain values; results own all their lists.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"
#include "routing/legality/routing_geometry.h"
#include "routing/model/routing_config.h"
#include "routing/model/routing_control.h"
#include "routing/model/routing_model.h"
#include "routing/model/routing_scope.h"
#include "routing/trace/routing_trace.h"

namespace router::routing {

// Stored as an unsigned 32-bit value; values past the list read "blocked".
enum class RouteRunStatus : std::uint32_t {
  Complete = 0,   // the copper was found and validated
  Partial = 1,    // only from callers that sum several searches
  Failed = 2,     // the search ran and found no valid copper
  Blocked = 3,    // the search did not start
  Cancelled = 4,  // the run's RoutingControl asked to stop
};

// "complete", "partial", "failed", "cancelled"; "blocked" for 3 and any other value.
[[nodiscard]] std::string_view RouteRunStatusName(RouteRunStatus status);

// A grid state without its cost.
struct RefusedCell {
  Point point;
  RoutingLayer layer = 0;

  friend bool operator==(const RefusedCell&, const RefusedCell&) = default;
};

struct MazeRouteResult {
  // One other net whose tracks or vias refused steps or terminal stubs.
  struct BlockingNet {
    std::int32_t net_id = 0;
    std::uint64_t refusals = 0;
    std::optional<Point> point;  // the first refused point charged to the net
    std::string kind;            // "via" or a kind beginning with "track"; empty when unknown
    Bounds bounds;               // of the first blocking copper; zeroed when unknown

    friend bool operator==(const BlockingNet&, const BlockingNet&) = default;
  };

  RouteRunStatus status = RouteRunStatus::Blocked;
  RoutePreview preview;  // segments and vias; kept even when validation fails
  // From here to `runtime`: the counters a net-tree branch reports.
  std::uint64_t routed_connections = 0;    // 1 when complete
  std::uint64_t unrouted_connections = 0;  // 1 when failed or cancelled
  std::uint64_t expansions = 0;            // stale queue entries not counted
  std::int64_t route_length_nm = 0;        // octilinear length; only when complete
  std::uint64_t via_count = 0;             // only when complete
  std::uint64_t fine_grid_retries = 0;
  std::uint64_t fine_grid_rescues = 0;
  std::uint64_t alternate_partner_retries = 0;
  std::uint64_t alternate_partner_rescues = 0;
  std::uint64_t connections_with_violations = 0;
  std::uint64_t budget_retries = 0;
  std::uint64_t budget_rescues = 0;
  std::uint64_t self_contact_retries = 0;
  std::uint64_t self_contact_rescues = 0;
  std::uint64_t search_box_widenings = 0;  // the attempt (0 to 3) that produced this result
  std::uint64_t runtime = 0;               // steady-clock nanoseconds
  std::vector<RefusedCell> expanded;       // in expansion order, every attempt's
  // Targets of steps refused by another net's via or track; only filled when
  // the refusal history is charged.
  std::vector<RefusedCell> refused;
  std::vector<BlockingNet> blocking_nets;
  std::vector<RoutingIssue> issues;  // empty when complete
  std::uint64_t seed = 0;

  // Status complete and no issue.
  [[nodiscard]] bool Complete() const;
};

// A pad of the board: footprint index, then pad index in that footprint.
struct MazeTerminalRef {
  std::uint64_t footprint_index = 0;
  std::uint64_t pad_index = 0;

  friend bool operator==(const MazeTerminalRef&, const MazeTerminalRef&) = default;
};

// With a layer, copper from `from` to `to` on that layer the search may end
// on; without one, the point `from` reached on any layer.
struct CopperGoal {
  Point from;
  Point to;
  std::optional<RoutingLayer> layer;

  friend bool operator==(const CopperGoal&, const CopperGoal&) = default;
};

// A disc the search keeps clear of: tracks (on `layer`, or on every layer
// without one) may not come strictly closer than `radius` to the centre, nor
// may via centres when `blocks_vias` is set.
struct SkeletonDisc {
  Point centre;
  std::int64_t radius = 0;
  bool blocks_tracks = false;
  bool blocks_vias = false;
  std::optional<RoutingLayer> layer;

  friend bool operator==(const SkeletonDisc&, const SkeletonDisc&) = default;
};

// One legal exit stub of a pad: from the pad centre to a grid point.
struct TerminalExit {
  RoutingLayer layer = 0;
  std::vector<Point> path;  // consecutive equal points removed

  friend bool operator==(const TerminalExit&, const TerminalExit&) = default;
};

struct TerminalEscapeCount {
  std::uint64_t footprint = 0;  // index in the board
  std::uint64_t pad = 0;        // index in its footprint
  std::int32_t net = 0;
  std::uint64_t exits = 0;

  friend bool operator==(const TerminalEscapeCount&, const TerminalEscapeCount&) = default;
};

// The exit stubs of one pad on every enabled layer it has copper on, in
// layer order and, per layer, in grid-state order. Empty when the indexes
// name no pad of the board.
[[nodiscard]] std::vector<TerminalExit> TerminalExits(const Board& board, const RoutingConfig& config,
                                                      const RoutingGeometry& geometry, std::uint64_t footprint_index,
                                                      std::uint64_t pad_index);

// For every pad whose net still has an airwire and whose copper group carries
// no track or via yet, in board order: how many exit stubs it has (0 listed
// too). Empty when the board has no airwire or its routing geometry is not
// valid.
[[nodiscard]] std::vector<TerminalEscapeCount> CountBareTerminalEscapes(const Board& board,
                                                                        const RoutingConfig& config);

// ---------------------------------------------------------------------------
// Two-terminal entry.
// ---------------------------------------------------------------------------

// Routes one connection between two pads of the scope's single net on the
// grid, with the net's own track width and via sizes when the rules give it
// any. With a search-box margin it tries boxes of one, two and four margins
// around the terminals and then no box, until a search completes or is
// cancelled; the result is the last attempt's, with `expansions` summed over
// all attempts, `expanded` the states of all attempts in order (so a caller
// learns every place the search read) and `search_box_widenings` the last
// attempt's number. Every
// input is read only; a legality cache or refusal history the configuration
// points to is used as it allows.
[[nodiscard]] MazeRouteResult RouteTwoTerminalNet(const Board& board, const RoutingScope& scope,
                                                  const RoutingConfig& config, const RoutingTraceContext& trace,
                                                  const RoutingControl* control,
                                                  std::span<const MazeTerminalRef> terminals,
                                                  std::span<const Point> forbidden_via_sites,
                                                  std::span<const CopperGoal> copper_goals,
                                                  std::span<const SkeletonDisc> skeleton_discs);

}  // namespace router::routing
