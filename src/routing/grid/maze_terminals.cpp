// Terminals of the grid maze search: the result vocabulary, the legal stubs
// that lead from a pad centre onto the search lattice, the copper already
// joined to a pad, pad exits for escape planning, the board a found route is
// validated on, and the account of other nets' copper that stood in the way.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/aggregate_fields.h"
#include "core/int128.h"
#include "core/saturating.h"
#include "geometry/board_outline.h"
#include "routing/grid/maze_router.h"
#include "routing/grid/maze_search_internal.h"
#include "routing/legality/conductor_legality.h"
#include "routing/legality/distance_kernels.h"
#include "routing/legality/hole_rules.h"
#include "routing/legality/pad_escape.h"
#include "scrivel/lapwatch.h"

namespace router::routing {

namespace {

std::string Decimal(std::uint64_t value) {
  char buffer[24];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  static_cast<void>(error);
  return std::string(buffer, end);
}

std::string Decimal(std::int64_t value) {
  char buffer[24];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  static_cast<void>(error);
  return std::string(buffer, end);
}

// Floor division for a positive divisor.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && (a < 0)) --q;
  return q;
}

// Rings are counted in a signed 64-bit lattice distance.
constexpr std::uint64_t kLargestRing = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// |a - b| <= limit without overflowing.
bool WithinNm(std::int64_t a, std::int64_t b, std::int64_t limit) {
  const Int128 difference = static_cast<Int128>(a) - static_cast<Int128>(b);
  return difference <= limit && difference >= -limit;
}

bool IsMovableKind(std::string_view kind) { return kind == "via" || kind.starts_with("track"); }

// Stub order for equal cost: element by element by x, y and layer; a proper
// prefix is smaller.
bool PathLess(const std::vector<State>& a, const std::vector<State>& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), StateLess{});
}

// The targets a stub may aim at, in order: principal end, other end, sides.
std::vector<Point> EscapeTargets(const Terminal& terminal, const RoutingConfig& config) {
  std::vector<Point> targets;
  const Point centre = terminal.at;
  const std::int64_t half_width = config.trace_width / 2;
  const std::int64_t quantum = config.output_quantum;
  for (const bool other_end : {false, true}) {
    if (other_end && !config.smd_exit.either_end) continue;
    const std::optional<Point> escape =
        SmdPadEscapePoint(*terminal.footprint, *terminal.pad, centre, terminal.outline, half_width, other_end, quantum);
    if (escape) {
      if (IsSupportedRouteSegment(centre, *escape, config.angle_policy)) targets.push_back(*escape);
      continue;
    }
    if (!other_end) {
      // No principal direction: the stub starts at the centre itself.
      targets.push_back(centre);
      break;
    }
  }
  for (const Point side : SmdPadSideEscapePoints(*terminal.footprint, *terminal.pad, centre, terminal.outline,
                                                 config.smd_exit.side_exit_pads, half_width, quantum)) {
    if (IsSupportedRouteSegment(centre, side, config.angle_policy)) targets.push_back(side);
  }
  return targets;
}

// The target, moved along its escape axis onto the candidate's grid line when
// it lies within 2 nm of it and the moved point stays off the pad, so that a
// stub does not end in a jog of a nanometre or two.
Point CornerPoint(const Terminal& terminal, const SmdPadExit& exit, Point target, Point grid_point) {
  const Point centre = terminal.at;
  std::optional<Point> moved;
  if (target.x == centre.x && target.y != centre.y) {
    if (WithinNm(grid_point.y, target.y, 2) && grid_point.y != target.y) moved = Point{target.x, grid_point.y};
  } else if (target.y == centre.y && target.x != centre.x) {
    if (WithinNm(grid_point.x, target.x, 2) && grid_point.x != target.x) moved = Point{grid_point.x, target.y};
  }
  if (moved && !PointInOrOnPadOutline(exit, *moved)) return *moved;
  return target;
}

// A stub under construction: at most the centre, a corner, an elbow and the
// grid point, held in place so that the stubs refused, most of them, cost
// no allocation.
struct StubPoints {
  std::array<Point, 4> points{};
  std::size_t size = 0;

  // Appends the point unless it repeats the last one.
  void AppendDistinct(Point point) {
    if (size == 0 || !(points[size - 1] == point)) points[size++] = point;
  }
  [[nodiscard]] std::span<const Point> View() const { return {points.data(), size}; }
  friend bool operator==(const StubPoints& a, const StubPoints& b) {
    return std::equal(a.points.begin(), a.points.begin() + static_cast<std::ptrdiff_t>(a.size), b.points.begin(),
                      b.points.begin() + static_cast<std::ptrdiff_t>(b.size));
  }
};

// One stub segment's judgement: whether it passes, and the verdict a
// refusal is charged by.
struct JudgedSegment {
  bool passes = false;
  ConductorVerdict verdict;
};

// Judgements by segment ends (a.x, a.y, b.x, b.y). The stubs to the grid
// points round a target share their first legs, and every leg was judged
// again for each: most of the legs tried were ones already judged.
using SegmentJudgements = std::map<std::array<std::int64_t, 4>, JudgedSegment>;

struct StubContext {
  const Board& board;
  const Terminal& terminal;
  RoutingLayer layer;
  const RoutingConfig& config;
  const RoutingGeometry& geometry;
  std::int32_t net;
  std::int64_t reach;
  std::int64_t half_width;
  MovableBlockerTallies& tallies;
  // The net's vias: every segment of every stub is tested against them.
  std::vector<const Via*> net_vias;
  SegmentJudgements& judged;
  const SmdPadExit& exit;
};

// Whether the stub segment from `a` to `b` passes, judged once per pair of
// ends: every test reads only the context, which stays as it is.
const JudgedSegment& JudgeStubSegment(const StubContext& context, Point a, Point b) {
  const auto [entry, fresh] = context.judged.try_emplace(std::array<std::int64_t, 4>{a.x, a.y, b.x, b.y});
  JudgedSegment& judged = entry->second;
  if (!fresh) return judged;
  judged.verdict = ClassifyRoutingSegment(context.geometry, a, b, context.layer, context.net, context.reach,
                                          context.config.angle_policy);
  // Inside its own pad a stub may cross what the pad occupies, never the
  // edge or a keepout. Either way it may meet the net's vias only at their
  // centres: that test walks every via of the net, and most stubs are
  // refused before it would decide anything, so it comes last.
  judged.passes = (judged.verdict.Legal() ||
                   (SegmentWithinPad(context.terminal.outline, a, b, context.half_width) &&
                    SegmentObeysHardRules(context.geometry, a, b, context.layer, context.reach))) &&
                  SegmentContactsViasOnlyAtCentres(context.net_vias, a, b, context.half_width);
  return judged;
}

// The stub's cost when it is legal; the first refused segment is charged to
// its net when that net's copper could move.
std::optional<std::int64_t> StubCost(const StubContext& context, std::span<const Point> points,
                                     bool target_off_centre) {
  if (!SmdPadEscapePathIsLegal(context.exit, points)) return std::nullopt;
  if (target_off_centre) {
    for (std::size_t i = 2; i < points.size(); ++i) {
      if (PointInOrOnPadOutline(context.exit, points[i])) return std::nullopt;
    }
  }
  if (points.size() == 1) return 0;

  std::int64_t cost = 0;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    const Point a = points[i];
    const Point b = points[i + 1];
    const JudgedSegment& judged = JudgeStubSegment(context, a, b);
    if (!judged.passes) {
      // Each refused stub counts, though its segment was judged before.
      RecordMovableRefusal(context.tallies, judged.verdict, context.net, b);
      return std::nullopt;
    }
    cost = SaturatingAdd(cost, RouteSegmentLengthNm(a, b));
  }
  return cost;
}

using AccessMap = std::map<State, TerminalAccess, StateLess>;

// Keeps the cheapest stub per grid state, the smaller path on equal cost, so
// that the order of discovery never decides.
void OfferAccess(AccessMap& accesses, std::vector<State> path, std::int64_t cost) {
  const State state = path.back();
  const auto found = accesses.find(state);
  if (found == accesses.end()) {
    accesses.emplace(state, TerminalAccess{state, std::move(path), cost});
    return;
  }
  TerminalAccess& stored = found->second;
  const auto new_cost = static_cast<std::uint64_t>(cost);
  const auto old_cost = static_cast<std::uint64_t>(stored.cost);
  if (new_cost < old_cost || (new_cost == old_cost && PathLess(path, stored.path))) {
    stored.path = std::move(path);
    stored.cost = cost;
  }
}

void TryGridPoint(const StubContext& context, AccessMap& accesses, Point target, Point grid_point) {
  const Point centre = context.terminal.at;
  const Point corner = CornerPoint(context.terminal, context.exit, target, grid_point);
  std::array<StubPoints, 2> stubs;
  std::size_t count = 0;
  for (const bool horizontal_first : {true, false}) {
    StubPoints stub;
    stub.AppendDistinct(centre);
    if (!(corner == centre)) stub.AppendDistinct(corner);
    const Point elbow = horizontal_first ? Point{grid_point.x, corner.y} : Point{corner.x, grid_point.y};
    stub.AppendDistinct(elbow);
    stub.AppendDistinct(grid_point);
    if (count == 1 && stubs[0] == stub) continue;
    stubs[count++] = stub;
  }
  const bool target_off_centre = !(target == centre);
  for (std::size_t k = 0; k < count; ++k) {
    const std::span<const Point> points = stubs[k].View();
    const std::optional<std::int64_t> cost = StubCost(context, points, target_off_centre);
    if (!cost) continue;
    std::vector<State> path;
    path.reserve(points.size());
    for (const Point point : points) path.push_back(State{point.x, point.y, context.layer});
    OfferAccess(accesses, std::move(path), *cost);
  }
}

// Returns false when the ring's square no longer fits the coordinate range,
// so that wider rings cannot add anything either.
bool TryRing(const StubContext& context, AccessMap& accesses, Point target, std::int64_t ring, std::int64_t step) {
  const AdjacentCoordinates xs = AdjacentGridCoordinates(target.x, step);
  const AdjacentCoordinates ys = AdjacentGridCoordinates(target.y, step);
  const Int128 spread = static_cast<Int128>(ring) * step;
  const Int128 x_min = static_cast<Int128>(xs.first) - spread;
  const Int128 x_max = static_cast<Int128>(xs.last) + spread;
  const Int128 y_min = static_cast<Int128>(ys.first) - spread;
  const Int128 y_max = static_cast<Int128>(ys.last) + spread;
  constexpr Int128 kLow = std::numeric_limits<std::int64_t>::min();
  constexpr Int128 kHigh = std::numeric_limits<std::int64_t>::max();
  if (x_min < kLow || y_min < kLow || x_max > kHigh || y_max > kHigh) return false;
  const auto columns = static_cast<std::int64_t>((x_max - x_min) / step);
  const auto rows = static_cast<std::int64_t>((y_max - y_min) / step);
  for (std::int64_t i = 0; i <= columns; ++i) {
    const auto x = static_cast<std::int64_t>(x_min + static_cast<Int128>(i) * step);
    const bool whole_column = ring == 0 || i == 0 || i == columns;
    for (std::int64_t j = 0; j <= rows; ++j) {
      if (!whole_column && j != 0 && j != rows) continue;
      TryGridPoint(context, accesses, target,
                   Point{x, static_cast<std::int64_t>(y_min + static_cast<Int128>(j) * step)});
    }
  }
  return true;
}

// The pad's place in the board, found from the terminal's borrowed pointers.
std::optional<std::pair<std::uint64_t, std::uint64_t>> PadIndexOf(const Board& board, const Terminal& terminal) {
  for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    if (&footprint != terminal.footprint) continue;
    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      if (&footprint.pads[p] == terminal.pad) return std::make_pair(f, p);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

bool PointInSameNetPad(const Board& board, std::int32_t net, Point point) {
  for (const Footprint& footprint : board.footprints) {
    for (const Pad& pad : footprint.pads) {
      if (pad.net == net && board.PadCopperContains(footprint, pad, point)) return true;
    }
  }
  return false;
}

bool SameNetViaAt(const Board& board, std::int32_t net, Point point) {
  return std::any_of(board.vias.begin(), board.vias.end(),
                     [&](const Via& via) { return via.net == net && via.position == point; });
}

// Which pads the validation copy keeps: every pad of another net, and the
// net's own pads only where they are terminals.
struct KeptPads {
  std::int32_t net = 0;
  std::span<const MazeTerminalRef> terminals;

  [[nodiscard]] bool operator()(const Pad& pad, std::uint64_t footprint, std::uint64_t index) const {
    return pad.net != net ||
           std::find(terminals.begin(), terminals.end(), MazeTerminalRef{footprint, index}) != terminals.end();
  }
};

// Writes `source` over `target` with only the pads `kept` keeps, each
// assigned into its place: a whole copy whose kept pads were then moved up
// over the dropped ones shifted every later pad of the footprint, and the
// next copy over it built the dropped pads afresh.
void CopyWithKeptPads(const Footprint& source, std::uint64_t index, const KeptPads& kept, Footprint& target) {
  std::size_t count = 0;
  for (std::uint64_t p = 0; p < source.pads.size(); ++p) count += kept(source.pads[p], index, p) ? 1 : 0;
  if (count == source.pads.size()) {
    target = source;
    return;
  }
  static_assert(AggregateFieldCount<Footprint>() == 12, "every member of a footprint is copied below");
  target.name = source.name;
  target.reference = source.reference;
  target.layer = source.layer;
  target.position = source.position;
  target.rotation = source.rotation;
  target.locked = source.locked;
  target.has_courtyard = source.has_courtyard;
  target.courtyard_usable = source.courtyard_usable;
  target.courtyard = source.courtyard;
  target.duplicate_pad_numbers_are_jumpers = source.duplicate_pad_numbers_are_jumpers;
  target.jumper_pad_groups = source.jumper_pad_groups;
  target.pads.resize(count);
  std::size_t next = 0;
  for (std::uint64_t p = 0; p < source.pads.size(); ++p) {
    if (kept(source.pads[p], index, p)) target.pads[next++] = source.pads[p];
  }
}

}  // namespace

std::string_view RouteRunStatusName(RouteRunStatus status) {
  switch (status) {
    case RouteRunStatus::Complete:
      return "complete";
    case RouteRunStatus::Partial:
      return "partial";
    case RouteRunStatus::Failed:
      return "failed";
    case RouteRunStatus::Cancelled:
      return "cancelled";
    case RouteRunStatus::Blocked:
      break;
  }
  return "blocked";
}

bool MazeRouteResult::Complete() const { return status == RouteRunStatus::Complete && issues.empty(); }

std::optional<Terminal> MakeTerminal(const Board& board, std::uint64_t footprint_index, std::uint64_t pad_index) {
  if (footprint_index >= board.footprints.size()) return std::nullopt;
  const Footprint& footprint = board.footprints[footprint_index];
  if (pad_index >= footprint.pads.size()) return std::nullopt;
  const Pad& pad = footprint.pads[pad_index];
  const std::array<Point, 4> corners = board.PadBoardCorners(footprint, pad);
  return Terminal{board.PadBoardPosition(footprint, pad), &pad, &footprint,
                  std::vector<Point>(corners.begin(), corners.end())};
}

bool IsMovableBlocker(const ConductorVerdict& verdict, std::int32_t net) {
  return verdict.code == ConductorLegality::Collides && verdict.net > 0 && verdict.net != net &&
         IsMovableKind(verdict.source);
}

bool RecordMovableRefusal(MovableBlockerTallies& tallies, const ConductorVerdict& verdict, std::int32_t net,
                          Point point) {
  if (!IsMovableBlocker(verdict, net)) return false;
  ++tallies.refusals[verdict.net];
  tallies.first_points.try_emplace(verdict.net, point);
  tallies.first_conductors.try_emplace(verdict.net, BlockingConductor{std::string(verdict.source), verdict.bounds});
  return true;
}

void MergeMovableBlockerTallies(MovableBlockerTallies& into, const MovableBlockerTallies& from) {
  for (const auto& [net, count] : from.refusals) into.refusals[net] += count;
  for (const auto& [net, point] : from.first_points) into.first_points.try_emplace(net, point);
  for (const auto& [net, conductor] : from.first_conductors) into.first_conductors.try_emplace(net, conductor);
}

std::string RecordMovableBlockers(MazeRouteResult& result, const MovableBlockerTallies& tallies) {
  if (tallies.refusals.empty()) return {};
  std::vector<std::pair<std::int32_t, std::uint64_t>> counts(tallies.refusals.begin(), tallies.refusals.end());
  // Net numbers are distinct, so this order is total.
  std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  for (const auto& [net, count] : counts) {
    MazeRouteResult::BlockingNet blocking;
    blocking.net_id = net;
    blocking.refusals = count;
    if (const auto point = tallies.first_points.find(net); point != tallies.first_points.end()) {
      blocking.point = point->second;
    }
    if (const auto conductor = tallies.first_conductors.find(net); conductor != tallies.first_conductors.end()) {
      blocking.kind = conductor->second.kind;
      blocking.bounds = conductor->second.bounds;
    }
    result.blocking_nets.push_back(std::move(blocking));
  }
  std::string sentence = counts.size() == 1 ? "blocked by movable net " : "blocked by movable nets ";
  const std::size_t named = std::min<std::size_t>(counts.size(), 3);
  for (std::size_t i = 0; i < named; ++i) {
    if (i > 0) sentence += ", ";
    sentence += Decimal(static_cast<std::int64_t>(counts[i].first));
    sentence += " (";
    sentence += Decimal(counts[i].second);
    sentence += " refusals)";
  }
  if (counts.size() > 3) {
    sentence += " and ";
    sentence += Decimal(static_cast<std::uint64_t>(counts.size() - 3));
    sentence += " more";
  }
  return sentence;
}

Board BoardForTerminalValidation(const Board& board, std::int32_t net, std::span<const MazeTerminalRef> terminals) {
  if (terminals.empty()) return board;
  Board copy;
  FillBoardForTerminalValidation(board, net, terminals, copy);
  return copy;
}

void FillBoardForTerminalValidation(const Board& board, std::int32_t net, std::span<const MazeTerminalRef> terminals,
                                    Board& copy) {
  // Only the primary records are copied: RebuildOutlinesOnly below replaces
  // every derived field, and copying a large board's connectivity and pad
  // outlines only to throw them away was a good part of each search's
  // validation. Assigned over a board filled before, the lists keep their
  // storage, and so do the items' strings and lists.
  copy.version = board.version;
  copy.generator = board.generator;
  copy.layers = board.layers;
  copy.nets = board.nets;
  copy.graphics = board.graphics;
  copy.tracks = board.tracks;
  copy.track_arcs = board.track_arcs;
  copy.vias = board.vias;
  copy.keepouts = board.keepouts;
  copy.zones = board.zones;
  copy.nets_without_airwires = board.nets_without_airwires;
  copy.issues = board.issues;
  // The board's outlines line up with its pads only when it has one for
  // every pad; the kept pads take theirs from there.
  std::uint64_t pad_count = 0;
  for (const Footprint& footprint : board.footprints) pad_count += footprint.pads.size();
  const bool outlined = board.pad_outlines.size() == pad_count;
  std::vector<const Board::PadOutline*> known;
  if (outlined) known.reserve(pad_count);
  const KeptPads kept{net, terminals};
  copy.footprints.resize(board.footprints.size());
  std::uint64_t ordinal = 0;
  for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
    const std::vector<Pad>& pads = board.footprints[f].pads;
    if (outlined) {
      for (std::uint64_t p = 0; p < pads.size(); ++p) {
        if (kept(pads[p], f, p)) known.push_back(&board.pad_outlines[ordinal + p]);
      }
    }
    ordinal += pads.size();
    CopyWithKeptPads(board.footprints[f], f, kept, copy.footprints[f]);
  }
  // Validation joins the net's copper itself, so the copy's connectivity
  // would go unread: only the pad outlines follow the pads removed. Nor does
  // validation ask for a box, so the copy takes the board's as it stands:
  // walking every track for a box of its own was a third of the copy's cost.
  copy.RebuildOutlinesOnly(known, board.bounds);
}

AdjacentCoordinates AdjacentGridCoordinates(std::int64_t coordinate, std::int64_t step_nm) {
  const std::int64_t step = std::max<std::int64_t>(step_nm, 1);
  if (coordinate % step == 0) return AdjacentCoordinates{coordinate, coordinate, 1};
  const std::int64_t below = ClampToInt64(static_cast<Int128>(FloorDiv(coordinate, step)) * step);
  return AdjacentCoordinates{below, SaturatingAdd(below, step), 2};
}

std::vector<TerminalAccess> BuildTerminalAccesses(const Board& board, const Terminal& terminal, RoutingLayer layer,
                                                  const RoutingConfig& config, const RoutingGeometry& geometry,
                                                  std::int32_t net, std::int64_t reach,
                                                  MovableBlockerTallies& tallies) {
  LAPWATCH_ZONE("BuildTerminalAccesses");
  if (terminal.pad == nullptr || terminal.footprint == nullptr) return {};
  const std::int64_t step = std::max<std::int64_t>(config.grid_step, 1);
  const std::vector<Point> targets = EscapeTargets(terminal, config);
  SegmentJudgements judged;
  const SmdPadExit exit =
      PrepareSmdPadExit(*terminal.footprint, *terminal.pad, terminal.at, terminal.outline, config.smd_exit);
  const StubContext context{board, terminal, layer, config, geometry, net, reach, config.trace_width / 2,
                            tallies, NetVias(board, net), judged, exit};

  AccessMap accesses;
  const std::uint64_t rings = std::min<std::uint64_t>(config.terminal_access_rings, kLargestRing);
  for (std::uint64_t ring = 0; ring <= rings; ++ring) {
    bool fits = false;
    for (const Point target : targets) {
      fits = TryRing(context, accesses, target, static_cast<std::int64_t>(ring), step) || fits;
    }
    if (!accesses.empty() || !fits) break;
  }

  std::vector<TerminalAccess> result;
  result.reserve(accesses.size());
  for (auto& entry : accesses) result.push_back(std::move(entry.second));
  return result;
}

std::optional<RoutingLayer> FirstAllowedLayer(const Terminal& terminal, const RoutingConfig& config) {
  if (terminal.pad == nullptr || terminal.footprint == nullptr) return std::nullopt;
  const RoutingStackup& stackup = config.stackup;
  for (std::uint64_t index = 0; index < stackup.Count(); ++index) {
    const RoutingLayer layer = MakeRoutingLayer(index);
    if (stackup.Enabled(layer) && PadOnLayer(stackup, *terminal.pad, *terminal.footprint, layer)) return layer;
  }
  return std::nullopt;
}

ComponentCopper ComponentCopperOf(const Board& board, const Terminal& terminal, std::int32_t net,
                                  const RoutingConfig& config) {
  ComponentCopper copper;
  if (terminal.pad == nullptr || terminal.footprint == nullptr) return copper;
  if (board.footprints.empty() || board.pad_components.empty()) return copper;
  const auto place = PadIndexOf(board, terminal);
  if (!place) return copper;
  const auto group_entry = board.pad_components.find(*place);
  if (group_entry == board.pad_components.end() || group_entry->second == Board::kNoComponent) return copper;
  const std::uint64_t group = group_entry->second;

  // Derived lists may lag behind edited copper: a track without an entry
  // belongs to no group.
  std::vector<std::size_t> pad_tracks;
  for (std::size_t i = 0; i < board.tracks.size(); ++i) {
    if (board.tracks[i].net == net && i < board.track_components.size() && board.track_components[i] == group) {
      pad_tracks.push_back(i);
    }
  }

  const std::int64_t step = config.grid_step;
  const auto is_free_end = [&](std::size_t own, Point end) {
    for (const std::size_t other : pad_tracks) {
      if (other == own) continue;
      if (board.tracks[other].start == end || board.tracks[other].end == end) return false;
    }
    return !SameNetViaAt(board, net, end) && !PointInSameNetPad(board, net, end);
  };

  for (const std::size_t i : pad_tracks) {
    const Track& track = board.tracks[i];
    const std::optional<RoutingLayer> layer = config.stackup.Find(track.layer);
    if (!layer || !config.stackup.Enabled(*layer)) continue;
    copper.segments.push_back(ComponentSegment{track.start, track.end, *layer});
    for (const Point end : {track.start, track.end}) {
      if (step <= 0 || end.x % step != 0 || end.y % step != 0) continue;
      if (!is_free_end(i, end)) continue;
      const State state{end.x, end.y, *layer};
      copper.accesses.push_back(TerminalAccess{state, {state}, 0});
    }
  }
  return copper;
}

std::vector<TerminalExit> TerminalExits(const Board& board, const RoutingConfig& config,
                                        const RoutingGeometry& geometry, std::uint64_t footprint_index,
                                        std::uint64_t pad_index) {
  const std::optional<Terminal> terminal = MakeTerminal(board, footprint_index, pad_index);
  if (!terminal) return {};
  const std::int64_t reach = SaturatingAdd(config.trace_width / 2, config.clearance);
  const std::int32_t net = terminal->pad->net;
  const RoutingStackup& stackup = config.stackup;

  std::vector<TerminalExit> exits;
  for (std::uint64_t index = 0; index < stackup.Count(); ++index) {
    const RoutingLayer layer = MakeRoutingLayer(index);
    if (!stackup.Enabled(layer) || !PadOnLayer(stackup, *terminal->pad, *terminal->footprint, layer)) continue;
    MovableBlockerTallies tallies;
    for (const TerminalAccess& access :
         BuildTerminalAccesses(board, *terminal, layer, config, geometry, net, reach, tallies)) {
      TerminalExit exit{layer, {}};
      for (const State& state : access.path) {
        const Point point{state.x, state.y};
        if (exit.path.empty() || !(exit.path.back() == point)) exit.path.push_back(point);
      }
      exits.push_back(std::move(exit));
    }
  }
  return exits;
}

std::vector<TerminalEscapeCount> CountBareTerminalEscapes(const Board& board, const RoutingConfig& config) {
  LAPWATCH_ZONE("CountBareTerminalEscapes");
  std::set<std::int32_t> nets_with_airwires;
  for (const Airwire& airwire : board.airwires) nets_with_airwires.insert(airwire.net);
  if (nets_with_airwires.empty()) return {};

  std::set<std::pair<std::int32_t, std::uint64_t>> groups_with_copper;
  for (std::size_t i = 0; i < board.tracks.size() && i < board.track_components.size(); ++i) {
    groups_with_copper.emplace(board.tracks[i].net, board.track_components[i]);
  }
  for (std::size_t i = 0; i < board.vias.size() && i < board.via_components.size(); ++i) {
    groups_with_copper.emplace(board.vias[i].net, board.via_components[i]);
  }

  const RoutingGeometry geometry = BuildRoutingGeometry(board, config);
  if (!geometry.Valid()) return {};

  std::vector<TerminalEscapeCount> counts;
  for (std::uint64_t f = 0; f < board.footprints.size(); ++f) {
    const Footprint& footprint = board.footprints[f];
    for (std::uint64_t p = 0; p < footprint.pads.size(); ++p) {
      const std::int32_t net = footprint.pads[p].net;
      if (!nets_with_airwires.contains(net)) continue;
      const auto group = board.pad_components.find({f, p});
      if (group == board.pad_components.end() || group->second == Board::kNoComponent) continue;
      if (groups_with_copper.contains({net, group->second})) continue;
      const std::vector<TerminalExit> exits = TerminalExits(board, config.ForNet(net), geometry, f, p);
      counts.push_back(TerminalEscapeCount{f, p, net, exits.size()});
    }
  }
  return counts;
}

}  // namespace router::routing
