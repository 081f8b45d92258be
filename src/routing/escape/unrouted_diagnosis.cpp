/*
 * Turns routing failures into reports a designer can read: pads with no exit on the search grid,
 * each with its nearest pad of another net, and open connections, each with the nets that stand in
 * its way. Both connection reports reduce copper to centreline pieces, tally those near a
 * connection's straight line per net, rank the tally into blockers and add it to a board-wide
 * total. Where the search recorded its own blocking nets, that record replaces the geometric
 * tally. Lengths are nanometres throughout and become millimetres only in text. Nothing is kept
 * between calls, so the entry points can be called in any order.
 */
#include "routing/escape/unrouted_diagnosis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ios>
#include <limits>
#include <locale>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/int128.h"
#include "geometry/board_outline.h"
#include "core/saturating.h"
#include "routing/escape/planar_distance.h"
#include "routing/grid/maze_router.h"
#include "routing/legality/pad_escape.h"
#include "routing/model/routing_model.h"

namespace router::routing {
namespace {

// Stands in for the via diameter when the configuration has none above zero: 600000 nm is 0.60 mm.
constexpr std::int64_t kDefaultViaReachNm = 600000;

// Takes the first net with this number and returns its name even when that is empty, so callers
// that print it must handle an empty name. A number the board lacks, say 12, gives "net 12".
std::string NetNameOf(const Board& board, std::int32_t net) {
  for (const Net& candidate : board.nets) {
    if (candidate.number == net) return candidate.name;
  }
  return "net " + std::to_string(net);
}

// Two decimals of a millimetre, whatever the process locale.
std::string Millimetres(std::int64_t length_nm) {
  // The classic locale keeps the decimal point a point and adds no digit grouping. 250000 nm gives
  // "0.25", while 4000 nm gives "0.00", so very small lengths vanish in the text.
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed;
  out.precision(2);
  out << static_cast<double>(length_nm) / 1000000.0;
  return out.str();
}

// Does no range check: both indexes must come from this board. For indexes taken from a route
// result use PadNameOf, which checks them.
std::string PadName(const Board& board, std::uint64_t footprint, std::uint64_t pad) {
  const Footprint& owner = board.footprints[footprint];
  return owner.reference + ":" + owner.pads[pad].number;
}

// Finds a pad from an airwire's end, which carries a position but no pad index. The match is exact
// to the nanometre and on the net, the first in footprint order wins, and an end that lies on no
// pad position gives "?".
std::string PadNameAt(const Board& board, std::int32_t net, Point at) {
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net == net && board.PadBoardPosition(footprint, pad) == at) return footprint.reference + ":" + pad.number;
    }
  }
  return "?";
}

// A route result may not match the board it is read against, so a bad footprint index gives "?"
// and a bad pad index keeps the reference, as in "U3:?".
std::string PadNameOf(const Board& board, const TreeTerminal& terminal) {
  if (terminal.footprint_index >= board.footprints.size()) return "?";
  const Footprint& footprint = board.footprints[terminal.footprint_index];
  if (terminal.pad_index >= footprint.pads.size()) return footprint.reference + ":?";
  return footprint.reference + ":" + footprint.pads[terminal.pad_index].number;
}

// The net's class value where it sets one, else the run's.
std::int64_t NetValue(const RoutingConfig& config, std::int32_t net, std::int64_t NetRule::*field,
                      std::int64_t fallback) {
  // Numbers of 0 or below are not looked up as nets and take the run's value at once. A rule value
  // of 0 or less counts as not set.
  if (net <= 0) return fallback;
  const std::int64_t value = config.RuleFor(net).*field;
  return value > 0 ? value : fallback;
}

// The gap between two boxes, 0 when they touch or overlap.
std::int64_t BoxGap(const Bounds& a, const Bounds& b) {
  // Along each axis at most one difference is positive, and it is the gap. Boxes spanning x 0 to
  // 100 and 130 to 200 give dx = 30; with dy = 40 the result is 50. The 128-bit subtraction keeps
  // far apart coordinates from overflowing.
  const Int128 dx = std::max<Int128>({Int128{a.min_x} - b.max_x, Int128{b.min_x} - a.max_x, 0});
  const Int128 dy = std::max<Int128>({Int128{a.min_y} - b.max_y, Int128{b.min_y} - a.max_y, 0});
  const double x = static_cast<double>(dx);
  const double y = static_cast<double>(dy);
  const double gap = std::sqrt(x * x + y * y);
  // The limit sits just below the largest 64-bit value, since rounding a larger double to an
  // integer would be undefined.
  return gap >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(std::llround(gap));
}

// The sign of the cross product of u (origin to u_end) and v (v_origin to v_end): 1 when v turns
// counter-clockwise from u with y pointing up, -1 when clockwise, 0 when parallel or when either
// has no length.
int CrossSign(Point origin, Point u_end, Point v_end, Point v_origin) {
  const long double ux = static_cast<long double>(Int128{u_end.x} - origin.x);
  const long double uy = static_cast<long double>(Int128{u_end.y} - origin.y);
  const long double vx = static_cast<long double>(Int128{v_end.x} - v_origin.x);
  const long double vy = static_cast<long double>(Int128{v_end.y} - v_origin.y);
  const long double cross = ux * vy - uy * vx;
  return cross > 0 ? 1 : (cross < 0 ? -1 : 0);
}

// Two segments meet when each has its ends on different sides of the other's line, and then the
// distance is 0. Otherwise the shortest distance touches an end of one of them, so four
// point-to-segment distances are enough. Collinear and zero-length segments have equal signs and
// take that second way, which still yields 0 where they overlap.
double SegmentToSegment(Point p1, Point p2, Point q1, Point q2) {
  const int s1 = CrossSign(p1, p2, q1, p1);
  const int s2 = CrossSign(p1, p2, q2, p1);
  const int t1 = CrossSign(q1, q2, p1, q1);
  const int t2 = CrossSign(q1, q2, p2, q1);
  if (s1 != s2 && t1 != t2) return 0;
  return std::min({PointToSegmentDistance(p1, q1, q2), PointToSegmentDistance(p2, q1, q2),
                   PointToSegmentDistance(q1, p1, p2), PointToSegmentDistance(q2, p1, p2)});
}

// The gap between two pads' copper outlines (a custom pad's polygon, else
// its corners), 0 when they touch, cross or one holds the other: two pads
// drawn as interlocking shapes (a solder jumper's triangles) have boxes
// that overlap while their copper stands apart.
std::int64_t OutlineGap(const std::vector<Point>& a, const std::vector<Point>& b) {
  // An outline of fewer than three points encloses no area and is reported as touching, with gap
  // 0.
  if (a.size() < 3 || b.size() < 3) return 0;
  // One vertex of each outline is enough to detect containment: if no edges cross, an outline lies
  // wholly inside or wholly outside the other. Crossing edges are caught by the loop below, where
  // their distance is 0. Without this test a pad inside another would report the distance to the
  // surrounding edge.
  if (geometry::PointInOrOnPolygon(a.front(), b) || geometry::PointInOrOnPolygon(b.front(), a)) return 0;
  double best = std::numeric_limits<double>::max();
  for (std::size_t i = 0; i < a.size(); ++i) {
    for (std::size_t j = 0; j < b.size(); ++j) {
      best = std::min(best, SegmentToSegment(a[i], a[(i + 1) % a.size()], b[j], b[(j + 1) % b.size()]));
    }
  }
  return best >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(std::llround(best));
}

// A pad's size in its own frame: a custom pad's is its polygon's extent, not
// its anchor's, which may be a small square inside the copper.
Point CopperSize(const Pad& pad) {
  // Fewer than three points make no polygon, so the plain pad size is used.
  if (pad.polygon.size() < 3) return pad.size;
  Bounds box;
  for (const Point point : pad.polygon) box.Include(point);
  return Point{SaturatingSub(box.max_x, box.min_x), SaturatingSub(box.max_y, box.min_y)};
}

// Drops the fraction instead of rounding: an offset of (1, 1) gives 1, and (3, 4) gives 5. The
// conversion to double comes before the subtraction, so extreme coordinates cannot overflow.
std::int64_t StraightLength(Point from, Point to) {
  const double dx = static_cast<double>(to.x) - static_cast<double>(from.x);
  const double dy = static_cast<double>(to.y) - static_cast<double>(from.y);
  const double length = std::sqrt(dx * dx + dy * dy);
  return length >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(length);
}

// The map yields nets in ascending number and the stable sort keeps that order among equal counts,
// so the ranking is repeatable: counts {3: 2, 5: 4, 8: 2} give nets 5, 3, 8. The refusal point,
// source and bounds stay empty because a tally knows only nets and counts.
std::vector<BlockingNet> SortedByConductors(const std::map<std::int32_t, std::uint64_t>& counts, const Board& board) {
  std::vector<BlockingNet> blockers;
  for (const auto& [net, count] : counts)
    blockers.push_back(BlockingNet{net, NetNameOf(board, net), count, {}, {}, {}});
  std::stable_sort(blockers.begin(), blockers.end(),
                   [](const BlockingNet& a, const BlockingNet& b) { return a.conductors > b.conductors; });
  return blockers;
}

// With a trace width of 200000 and a clearance of 150000, a pitch of 0 becomes 350000 nm. The
// addition saturates, so huge settings cannot wrap to a negative corridor.
std::int64_t CorridorPitch(const RoutingConfig& config, std::int64_t pitch_nm) {
  return pitch_nm > 0 ? pitch_nm : SaturatingAdd(config.trace_width, config.clearance);
}

// One straight run of copper by its centreline. It holds neither width nor layer, so copper on
// every layer counts and distances are measured to the centreline.
struct Piece {
  Point start;
  Point end;
  std::int32_t net = 0;
};

// Counts the pieces of other nets across the connection's line and near its
// ends into the connection and its per-net map.
void CountPieces(const std::vector<Piece>& pieces, double pitch, std::optional<double> via_reach,
                 UnroutedConnection& connection, std::map<std::int32_t, std::uint64_t>& across) {
  // The limits are inclusive: at a pitch of 350000 a parallel piece 300000 away counts and one
  // 400000 away does not. One piece may add to the corridor count and to both end counts, since
  // the three tests are independent.
  for (const Piece& piece : pieces) {
    if (piece.net == connection.net_id) continue;
    if (SegmentToSegment(connection.from, connection.to, piece.start, piece.end) <= pitch) {
      ++across[piece.net];
      ++connection.conductors_across;
    }
    // Without a via reach the end counts stay 0, which then means not measured rather than clear.
    if (!via_reach) continue;
    if (PointToSegmentDistance(connection.from, piece.start, piece.end) <= *via_reach) ++connection.near_from;
    if (PointToSegmentDistance(connection.to, piece.start, piece.end) <= *via_reach) ++connection.near_to;
  }
}

void AddCounts(std::map<std::int32_t, std::uint64_t>& total, const std::map<std::int32_t, std::uint64_t>& more) {
  for (const auto& [net, count] : more) total[net] += count;
}

}  // namespace

// Keeps the bare terminals whose escape count is zero and searches all pads of the board for the
// closest one of another net. The count of examined terminals includes those that do have exits.
DeadTerminalReport FindDeadTerminals(const Board& board, const RoutingConfig& config) {
  DeadTerminalReport report;
  const std::vector<TerminalEscapeCount> bare = CountBareTerminalEscapes(board, config);
  report.bare_terminals = bare.size();

  // The board's pad outlines form one flat list, footprint after footprint. This holds the index
  // of each footprint's first pad: with 2 and 3 pads the starts are 0 and 2, so pad 2 of the
  // second footprint is outline 4.
  std::vector<std::uint64_t> first_outline(board.footprints.size(), 0);
  for (std::size_t f = 1; f < board.footprints.size(); ++f) {
    first_outline[f] = first_outline[f - 1] + board.footprints[f - 1].pads.size();
  }
  const auto outline_of = [&](std::uint64_t f, std::uint64_t p) -> const Board::PadOutline* {
    const std::uint64_t index = first_outline[f] + p;
    // A missing or invalid outline gives null. A dead pad without one is still reported but has no
    // nearest pad, and another pad without one is passed over.
    if (index >= board.pad_outlines.size() || !board.pad_outlines[index].bounds.valid) return nullptr;
    return &board.pad_outlines[index];
  };
  const RoutingStackup& stackup = config.stackup;

  for (const TerminalEscapeCount& entry : bare) {
    if (entry.exits != 0) continue;
    const Footprint& footprint = board.footprints[entry.footprint];
    const Pad& pad = footprint.pads[entry.pad];
    DeadTerminal dead;
    dead.footprint_index = entry.footprint;
    dead.pad_index = entry.pad;
    dead.pad = PadName(board, entry.footprint, entry.pad);
    dead.net_id = pad.net;
    dead.net_name = NetNameOf(board, pad.net);
    dead.width_nm = NetValue(config, pad.net, &NetRule::width, config.trace_width);
    dead.clearance_nm = NetValue(config, pad.net, &NetRule::clearance, config.clearance);
    dead.pad_size = CopperSize(pad);

    const Board::PadOutline* outline = outline_of(entry.footprint, entry.pad);
    std::vector<RoutingLayer> layers;
    // Collects the layers the dead pad has copper on. Only pads sharing one of them are compared
    // below, so a close pad on the far side of the board is not named.
    for (std::uint64_t index = 0; outline && index < stackup.Count(); ++index) {
      const RoutingLayer layer = MakeRoutingLayer(index);
      if (PadOnLayer(stackup, pad, footprint, layer)) layers.push_back(layer);
    }
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (std::uint64_t f = 0; outline && !layers.empty() && f < board.footprints.size(); ++f) {
      const Footprint& other_footprint = board.footprints[f];
      for (std::uint64_t p = 0; p < other_footprint.pads.size(); ++p) {
        const Pad& other = other_footprint.pads[p];
        // Skips the pad itself and pads of its own net, which are not in its way.
        if ((f == entry.footprint && p == entry.pad) || other.net == pad.net) continue;
        const Board::PadOutline* other_outline = outline_of(f, p);
        if (!other_outline) continue;
        const bool shares = std::any_of(layers.begin(), layers.end(), [&](RoutingLayer layer) {
          return PadOnLayer(stackup, other, other_footprint, layer);
        });
        if (!shares) continue;
        // One custom pad in the pair is enough to need the outlines, as its box may cover space
        // that holds no copper.
        const std::int64_t gap =
            pad.polygon.size() >= 3 || other.polygon.size() >= 3
                ? OutlineGap(board.PadBoardPolygon(footprint, pad), board.PadBoardPolygon(other_footprint, other))
                : BoxGap(outline->bounds, other_outline->bounds);
        // Only a strictly smaller gap replaces the nearest pad, so the first in footprint and pad
        // order wins a tie.
        if (gap >= best) continue;
        best = gap;
        dead.has_nearest = true;
        dead.nearest_pad = PadName(board, f, p);
        dead.nearest_net_name = NetNameOf(board, other.net);
        dead.nearest_gap_nm = gap;
      }
    }
    report.dead_terminals.push_back(std::move(dead));
  }
  return report;
}

// An empty name of the pad's own net falls back to its number, while an empty name of the
// neighbour's net is worded as "no net". The neighbour clause is left out when no nearest pad was
// found.
std::string DescribeDeadTerminal(const DeadTerminal& terminal) {
  std::string text =
      terminal.pad + " " + (terminal.net_name.empty() ? "net " + std::to_string(terminal.net_id) : terminal.net_name);
  text += ": no way out on the search grid for a " + Millimetres(terminal.width_nm) + " mm track at " +
          Millimetres(terminal.clearance_nm) + " mm clearance from a " + Millimetres(terminal.pad_size.x) + " x " +
          Millimetres(terminal.pad_size.y) + " mm pad";
  if (terminal.has_nearest) {
    text += "; " + terminal.nearest_pad + " (" +
            (terminal.nearest_net_name.empty() ? std::string("no net") : terminal.nearest_net_name) + ") is " +
            Millimetres(terminal.nearest_gap_nm) + " mm away";
  }
  return text;
}

// Joins the board's tracks with the segments of the result's preview, so copper laid by this run
// can be named as a blocker too. Each failed branch is then resolved through its net's intent to
// two terminals and becomes one connection.
UnroutedDiagnosis DiagnoseUnrouted(const Board& board, const MazeTreeRouteResult& result, const RoutingConfig& config,
                                   std::int64_t pitch_nm) {
  const double pitch = static_cast<double>(CorridorPitch(config, pitch_nm));
  const double via_reach = static_cast<double>(config.via_diameter > 0 ? config.via_diameter : kDefaultViaReachNm);
  std::vector<Piece> pieces;
  for (const Track& track : board.tracks) pieces.push_back({track.start, track.end, track.net});
  for (const RouteSegment& segment : result.preview.segments)
    pieces.push_back({segment.start, segment.end, segment.net});

  UnroutedDiagnosis diagnosis;
  std::map<std::int32_t, std::uint64_t> board_wide;
  for (const NetTreeRouteRecord& record : result.nets) {
    const NetTreeIntent& intent = record.intent;
    for (const FailedBranch& failed : record.failed_branches) {
      // Failed branches refer to the intent by index, first to a branch and then to its two
      // terminals. One that points outside either list is left out of the report.
      if (failed.branch_index >= intent.branches.size()) continue;
      const TreeBranch& branch = intent.branches[failed.branch_index];
      if (branch.first_terminal >= intent.terminals.size() || branch.second_terminal >= intent.terminals.size()) {
        continue;
      }
      const TreeTerminal& first = intent.terminals[branch.first_terminal];
      const TreeTerminal& second = intent.terminals[branch.second_terminal];
      UnroutedConnection connection;
      connection.net_id = intent.net_id;
      connection.net_name = NetNameOf(board, intent.net_id);
      connection.from_pad = PadNameOf(board, first);
      connection.to_pad = PadNameOf(board, second);
      connection.from = first.position;
      connection.to = second.position;
      connection.length_nm = StraightLength(connection.from, connection.to);
      connection.code = failed.code;
      std::map<std::int32_t, std::uint64_t> across;
      // Runs even when the search named its own blockers, because the corridor and end counts are
      // filled here in both cases.
      CountPieces(pieces, pitch, via_reach, connection, across);
      if (failed.blocked_by.empty()) {
        connection.blockers = SortedByConductors(across, board);
        AddCounts(board_wide, across);
      } else {
        // The search met these nets itself; its order stands.
        connection.blockers_met = true;
        for (const MazeRouteResult::BlockingNet& met : failed.blocked_by) {
          connection.blockers.push_back(
              BlockingNet{met.net_id, NetNameOf(board, met.net_id), met.refusals, met.point, met.kind, met.bounds});
          // These totals add search refusals, while the geometric case adds copper pieces, so a
          // board-wide count may hold both kinds.
          board_wide[met.net_id] += met.refusals;
        }
      }
      diagnosis.connections.push_back(std::move(connection));
    }
  }
  std::stable_sort(diagnosis.connections.begin(), diagnosis.connections.end(),
                   [](const UnroutedConnection& a, const UnroutedConnection& b) {
                     // Equal lengths are ordered by net number and then by the first pad's name,
                     // compared as text, so "U1:10" comes before "U1:2".
                     return std::tie(a.length_nm, a.net_id, a.from_pad) < std::tie(b.length_nm, b.net_id, b.from_pad);
                   });
  diagnosis.blockers = SortedByConductors(board_wide, board);
  return diagnosis;
}

// Explains the board's airwires without a route result. With no search record, the blockers are
// always the geometric tally over existing tracks, and the counts near the ends stay 0 because no
// via reach is passed.
UnroutedDiagnosis DiagnoseBoardAirwires(const Board& board, const RoutingConfig& config, std::int64_t pitch_nm) {
  const double pitch = static_cast<double>(CorridorPitch(config, pitch_nm));
  std::vector<Piece> pieces;
  for (const Track& track : board.tracks) pieces.push_back({track.start, track.end, track.net});

  UnroutedDiagnosis diagnosis;
  std::map<std::int32_t, std::uint64_t> board_wide;
  for (const Airwire& airwire : board.airwires) {
    UnroutedConnection connection;
    connection.net_id = airwire.net;
    connection.net_name = NetNameOf(board, airwire.net);
    connection.from = airwire.from;
    connection.to = airwire.to;
    connection.from_pad = PadNameAt(board, airwire.net, airwire.from);
    connection.to_pad = PadNameAt(board, airwire.net, airwire.to);
    connection.length_nm = StraightLength(connection.from, connection.to);
    connection.code = "ROUTING_NO_PATH";
    std::map<std::int32_t, std::uint64_t> across;
    CountPieces(pieces, pitch, std::nullopt, connection, across);
    connection.blockers = SortedByConductors(across, board);
    AddCounts(board_wide, across);
    diagnosis.connections.push_back(std::move(connection));
  }
  std::stable_sort(diagnosis.connections.begin(), diagnosis.connections.end(),
                   [](const UnroutedConnection& a, const UnroutedConnection& b) {
                     // Airwires equal in length and net keep the board's order, since the sort is
                     // stable.
                     return std::tie(a.length_nm, a.net_id) < std::tie(b.length_nm, b.net_id);
                   });
  diagnosis.blockers = SortedByConductors(board_wide, board);
  return diagnosis;
}

}  // namespace router::routing
