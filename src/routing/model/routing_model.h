#pragma once

// The routing engine's vocabulary: the copper a stage proposes (segments,
// three-point arcs, vias), the coded issue it reports, the angle policy, and
// the stackup that maps layer indexes to KiCad layer names. Plain values,
// copied freely between threads. Lengths and coordinates are nanometres.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board_model.h"

namespace router::routing {

// An index into a RoutingStackup; 0 is its first layer. Wider indexes become
// layers only through MakeRoutingLayer.
using RoutingLayer = std::uint8_t;

// Throws std::out_of_range ("routing layer index N exceeds 255") for an index
// above 255.
[[nodiscard]] RoutingLayer MakeRoutingLayer(std::uint64_t index);

struct RouteSegment {
  Point start;
  Point end;
  RoutingLayer layer = 0;
  std::int64_t width = 0;
  std::int32_t net = 0;

  friend bool operator==(const RouteSegment&, const RouteSegment&) = default;
};

// A circular arc from `start` through `mid` to `end`.
struct RouteArc {
  Point start;
  Point mid;
  Point end;
  RoutingLayer layer = 0;
  std::int64_t width = 0;
  std::int32_t net = 0;

  friend bool operator==(const RouteArc&, const RouteArc&) = default;
};

// A via spanning the stackup from `top` to `bottom`.
struct RouteVia {
  Point position;
  std::int64_t diameter = 0;
  std::int64_t drill = 0;
  std::int32_t net = 0;
  RoutingLayer top = 0;
  RoutingLayer bottom = 0;

  friend bool operator==(const RouteVia&, const RouteVia&) = default;
};

struct RoutePreview {
  std::vector<RouteSegment> segments;
  std::vector<RouteArc> arcs;
  std::vector<RouteVia> vias;

  [[nodiscard]] bool Empty() const { return segments.empty() && arcs.empty() && vias.empty(); }

  // Element by element, order and direction included.
  friend bool operator==(const RoutePreview&, const RoutePreview&) = default;
};

// Which list of a RoutePreview an index points into. Validation findings name
// the conductors they concern with these, so later stages (violation
// mitigation above all) never have to read indexes back out of the detail
// text, where "3" may mean segment 3 or, after "via ", via 3.
enum class ConductorKind : std::int32_t {
  Segment = 0,  // RoutePreview::segments
  Arc = 1,      // RoutePreview::arcs
  Via = 2,      // RoutePreview::vias
};

struct ConductorRef {
  ConductorKind kind = ConductorKind::Segment;
  std::uint64_t index = 0;

  friend bool operator==(const ConductorRef&, const ConductorRef&) = default;
};

// One coded refusal, note or finding: `code` in upper case with underscores,
// `detail` a sentence for people. `conductors` names the preview items a
// finding concerns, in the order the detail names them (the item of the
// outer loop first); it is empty for issues that concern no preview item.
struct RoutingIssue {
  std::string code;
  std::string detail;
  std::vector<ConductorRef> conductors{};

  friend bool operator==(const RoutingIssue&, const RoutingIssue&) = default;
};

enum class AnglePolicy : std::int32_t { Orthogonal = 0, Octilinear = 1, AnyAngle = 2 };

// "orthogonal", "octilinear" or "any-angle"; unknown values read "orthogonal".
[[nodiscard]] std::string_view AnglePolicyName(AnglePolicy policy);
// Exact, case-sensitive; "any" is a short form of "any-angle".
[[nodiscard]] std::optional<AnglePolicy> AnglePolicyFromName(std::string_view name);

enum class RouteArcIssue : std::int32_t {
  None = 0,
  CoordinateOutOfRange = 1,
  WidthNonPositive = 2,
  PointsCoincident = 3,
  PointsCollinear = 4,
  RadiusBelowMinimum = 5,
  RadiusAboveMaximum = 6,
};

// "" for None, "ARC_..." otherwise, "ARC_UNKNOWN_ISSUE" for values off the list.
[[nodiscard]] std::string_view RouteArcIssueCode(RouteArcIssue issue);

struct RouteArcConstructionResult {
  RouteArc arc;  // the arguments as given, also when refused
  RouteArcIssue issue = RouteArcIssue::None;

  [[nodiscard]] bool Valid() const { return issue == RouteArcIssue::None; }
};

// Checks, first failure wins: coordinates within +-2147483647, width >= 1,
// three distinct points, not collinear, radius within [1, 2147483647] nm
// (decided exactly, never in floating point). Never throws.
[[nodiscard]] RouteArcConstructionResult ConstructRouteArc(Point start, Point mid, Point end, RoutingLayer layer,
                                                           std::int64_t width, std::int32_t net);

// Axis-parallel: exact dx + dy; otherwise the Euclidean length rounded half
// away from zero.
[[nodiscard]] std::int64_t RouteSegmentLengthNm(Point a, Point b);
// Manhattan length, except an exact diagonal measures dx * 1.414214.
[[nodiscard]] std::int64_t RouteSegmentOctilinearLengthNm(Point a, Point b);

// The ordered copper layers the router may use, each with an enabled flag.
// Names compare byte for byte.
class RoutingStackup {
 public:
  // "F.Cu" then "B.Cu", both enabled.
  RoutingStackup();
  // Flags are fitted to the names: surplus dropped, missing ones enabled.
  RoutingStackup(std::vector<std::string> names, std::vector<bool> enabled);

  [[nodiscard]] std::uint64_t Count() const { return names_.size(); }
  [[nodiscard]] bool Contains(RoutingLayer layer) const { return layer < names_.size(); }
  // Empty for a layer past the end; the view lives as long as the stackup is unchanged.
  [[nodiscard]] std::string_view Name(RoutingLayer layer) const;
  [[nodiscard]] bool Enabled(RoutingLayer layer) const;
  [[nodiscard]] std::uint64_t EnabledCount() const;
  [[nodiscard]] RoutingLayer Front() const { return 0; }
  // Layer 0 for an empty stackup; throws as MakeRoutingLayer above 256 layers.
  [[nodiscard]] RoutingLayer Back() const;
  [[nodiscard]] const std::vector<std::string>& Names() const { return names_; }
  // The first layer named exactly `name`; throws as MakeRoutingLayer when it lies past 255.
  [[nodiscard]] std::optional<RoutingLayer> Find(std::string_view name) const;
  // 2 to 256 layers, one flag per name, no empty and no repeated name.
  [[nodiscard]] bool Valid() const;

 private:
  std::vector<std::string> names_;
  std::vector<bool> enabled_;
};

// The stackup's name for `layer`, or an empty view past its end.
[[nodiscard]] std::string_view LayerName(const RoutingStackup& stackup, RoutingLayer layer);

// The board's copper layers in board order, all enabled.
[[nodiscard]] RoutingStackup RoutingStackupForBoard(const Board& board);
// The names (not the flags) equal the board's copper layer names.
[[nodiscard]] bool RoutingStackupMatchesBoard(const RoutingStackup& stackup, const Board& board);

// Routed copper as board records, net names left empty: a segment becomes a
// track on the layer the stackup names (empty past its end); a via becomes a
// via through every stackup layer, which is all the legality tests need.
[[nodiscard]] Track TrackOf(const RouteSegment& segment, const RoutingStackup& stackup);
[[nodiscard]] Via ThroughViaOf(const RouteVia& via, const RoutingStackup& stackup);
// An arc as a board track arc on the layer the stackup names, net name empty.
[[nodiscard]] TrackArc AsTrackArc(const RouteArc& arc, const RoutingStackup& stackup);
// Lays a preview on a board, the one way every caller outside the engine's
// searches does: each segment appended as a track (TrackOf), each arc as a
// track arc (AsTrackArc), each via as a via through every stackup layer
// (ThroughViaOf: the copy's writer and every check take a via as through),
// each list in preview order after the board's own. Net names stay empty;
// derived data is left to the caller.
void LayPreview(Board& board, const RoutePreview& preview, const RoutingStackup& stackup);
// The preview's segments and vias only, its arcs left off; derived data is
// left to the caller. The shortening's working boards are laid this way: a
// finished route it is given may hold arcs, and its searches have always
// run without them (laying them would change what it shortens).
void LayRouteOnBoard(Board& board, const RoutingStackup& stackup, const RoutePreview& preview);

// The length of an arc along its circle through its three points, in nm;
// the chord when the points lie on a line.
[[nodiscard]] double ArcLengthNm(const RouteArc& arc);
// The length of the preview's copper, every segment and arc counted as it
// stands (a piece laid twice twice, as a board file holds it), rounded to
// whole nm.
[[nodiscard]] std::int64_t CopperLengthNm(const RoutePreview& preview);

struct RoutingConfig;

// A copy of the board with the whole route laid on it (segments, arcs, and
// vias through every stackup layer, net names empty) and its derived data
// rebuilt. The board's own copper stays first in each list.
[[nodiscard]] Board BoardWithRoute(const Board& board, const RoutingConfig& config, const RoutePreview& route);

}  // namespace router::routing
