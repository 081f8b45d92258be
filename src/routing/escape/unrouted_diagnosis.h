#pragma once

// Why connections stay open, in words a designer can act on. A dead terminal
// is a pad that still needs a connection but that no track of its net's
// width and clearance can leave at all; it is described with the width,
// clearance and pad size that cannot get out and the nearest pad of another
// net. Every open connection, of a net-tree result or of the board's
// airwires, is explained by its pads, its length, the router's refusal code
// and the other nets whose copper lies across its straight line.
//
// All functions read only their arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/board_model.h"
#include "routing/model/routing_config.h"
#include "routing/tree/maze_tree_result.h"

namespace router::routing {

struct DeadTerminal {
  std::uint64_t footprint_index = 0;
  std::uint64_t pad_index = 0;
  std::string pad;  // "U3:7"
  std::int32_t net_id = 0;
  std::string net_name;
  std::int64_t width_nm = 0;      // the net's track width
  std::int64_t clearance_nm = 0;  // the net's clearance
  Point pad_size;                 // width in x, height in y, in the pad's own frame; a custom pad's polygon's
  bool has_nearest = false;
  std::string nearest_pad;  // of another net, on a layer the pad shares
  std::string nearest_net_name;
  // Between the two pads' outline boxes, or their copper outlines when either
  // is a custom pad (whose box may overlap another's copper-free).
  std::int64_t nearest_gap_nm = 0;
};

struct DeadTerminalReport {
  std::uint64_t bare_terminals = 0;          // examined, dead or not
  std::vector<DeadTerminal> dead_terminals;  // footprint order, then pad order
};

// One other net standing in the way of an open connection.
struct BlockingNet {
  std::int32_t net_id = 0;
  std::string name;
  // Copper pieces of the net in the connection's corridor, or the search
  // steps refused against it.
  std::uint64_t conductors = 0;
  std::optional<Point> refusal_point;  // absent when found geometrically
  std::string source;                  // the obstacle the search named
  Bounds bounds;                       // of the refused obstacles
};

struct UnroutedConnection {
  std::int32_t net_id = 0;
  std::string net_name;
  std::string from_pad;
  std::string to_pad;
  Point from;
  Point to;
  std::int64_t length_nm = 0;  // straight distance, truncated
  std::string code;            // the router's refusal code
  std::vector<BlockingNet> blockers;
  bool blockers_met = false;            // the blockers came from the search's own record
  std::uint64_t conductors_across = 0;  // other nets' pieces within the pitch of the line
  std::uint64_t near_from = 0;          // within the via reach of `from`
  std::uint64_t near_to = 0;
};

struct UnroutedDiagnosis {
  std::vector<UnroutedConnection> connections;  // shortest first
  // Board-wide totals per blocking net, most conductors first; only
  // `net_id`, `name` and `conductors` set.
  std::vector<BlockingNet> blockers;
};

// The bare terminals of the board whose pads no track of their net's width
// and clearance can leave on any enabled layer.
[[nodiscard]] DeadTerminalReport FindDeadTerminals(const Board& board, const RoutingConfig& config);

// "U3:7 SDA: no way out on the search grid for a 0.20 mm track at 0.15 mm
// clearance from a 0.30 x 1.10 mm pad; U3:8 (SCL) is 0.10 mm away" (the
// escape count is the grid's: copper routed off the grid may still leave)
[[nodiscard]] std::string DescribeDeadTerminal(const DeadTerminal& terminal);

// The failed branches of a tree result. `pitch_nm` is the half-width of the
// corridor around each connection's line; 0 or less means the
// configuration's trace width plus clearance.
[[nodiscard]] UnroutedDiagnosis DiagnoseUnrouted(const Board& board, const MazeTreeRouteResult& result,
                                                 const RoutingConfig& config, std::int64_t pitch_nm);

// Every airwire of the board, each with the code "ROUTING_NO_PATH".
[[nodiscard]] UnroutedDiagnosis DiagnoseBoardAirwires(const Board& board, const RoutingConfig& config,
                                                      std::int64_t pitch_nm);

}  // namespace router::routing
