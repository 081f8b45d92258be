#pragma once

// How a trace may leave a surface pad, and the contact tests the routers use
// wherever copper meets pads and vias. A trace leaves a surface pad from its
// centre straight along the pad's principal axis, away from the footprint's
// origin; the inward end and, on parts with few copper pads, the sides may be
// allowed too. Every test is exact; only the placement of an escape point
// along its direction uses extended precision.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/board_model.h"
#include "core/int128.h"
#include "routing/model/routing_model.h"
#include "routing/model/smd_exit_rule.h"

namespace router::routing {

// `outline` is the pad's four board corners as Board::PadBoardCorners gives
// them; `pad_center` the pad's board centre. The principal axis is the pad
// side along which the pad lies farther from the footprint origin; there is
// none for a pad that is not "smd", a "circle", a pad at the footprint origin
// or an outline of other than four points (nor for coordinates beyond
// +-2^61 nm, where the exact products would overflow). An escape point lies
// the distance plus 1 nm beyond the outline, each moved coordinate snapped
// outward to the grid when it is above 1; none when it would leave the
// coordinate range.

// The exit through the outward end of the principal axis (the inward end when
// `reverse` is set).
[[nodiscard]] std::optional<Point> SmdPadEscapePoint(const Footprint& footprint, const Pad& pad, Point pad_center,
                                                     const std::vector<Point>& outline, std::int64_t distance_nm,
                                                     bool reverse, std::int64_t grid_nm);

// Side exits, left of the principal direction first; empty unless allowed.
[[nodiscard]] std::vector<Point> SmdPadSideEscapePoints(const Footprint& footprint, const Pad& pad,
                                                        Point pad_center, const std::vector<Point>& outline,
                                                        std::uint64_t side_exit_pad_limit, std::int64_t distance_nm,
                                                        std::int64_t grid_nm);

// True when the footprint has 1 to `side_exit_pad_limit` copper pads (pads
// not "np_thru_hole").
[[nodiscard]] bool SmdSideExitsAllowed(const Footprint& footprint, std::uint64_t side_exit_pad_limit);

// The path starts at the pad centre and runs straight along an allowed exit
// direction until a point lies outside the outline.
[[nodiscard]] bool SmdPadEscapePathIsLegal(const Footprint& footprint, const Pad& pad, Point pad_center,
                                           const std::vector<Point>& outline, const std::vector<Point>& path,
                                           const SmdExitRule& rule);

// What SmdPadEscapePathIsLegal reads of a pad and its footprint, worked out
// once for a caller that tests many paths from one pad: finding the
// principal axis again for every path was most of each test.
struct SmdPadExit {
  bool any_path = true;  // no principal axis: every path is legal
  Point centre;
  const std::vector<Point>* outline = nullptr;  // borrowed from the caller
  Int128 axis_dx = 0;  // the principal direction, outward
  Int128 axis_dy = 0;
  bool either_end = true;
  bool sides = false;  // the rule's side exits, allowed on this footprint
  Bounds outline_box;  // of the outline's corners
};

[[nodiscard]] SmdPadExit PrepareSmdPadExit(const Footprint& footprint, const Pad& pad, Point pad_center,
                                           const std::vector<Point>& outline, const SmdExitRule& rule);
// SmdPadEscapePathIsLegal for the pad `exit` was prepared from; its outline
// must outlive it.
[[nodiscard]] bool SmdPadEscapePathIsLegal(const SmdPadExit& exit, std::span<const Point> path);
// geometry::PointInOrOnPolygon of the prepared outline.
[[nodiscard]] bool PointInOrOnPadOutline(const SmdPadExit& exit, Point point);

// A pad listing layers is on a layer named exactly or by "*.Cu"; a pad
// listing none is on its footprint's layer.
[[nodiscard]] bool PadOnLayer(const RoutingStackup& stackup, const Pad& pad, const Footprint& footprint,
                              RoutingLayer layer);
// The pad has copper on every enabled layer of the stackup: a through-hole
// pad, where a route of its net changes layer without a via.
[[nodiscard]] bool PadOnEveryEnabledLayer(const RoutingStackup& stackup, const Pad& pad, const Footprint& footprint);

// The point lies inside or on the size rectangle of a pad of `net` on `layer`.
[[nodiscard]] bool SameNetPadCopperAt(const Board& board, const RoutingStackup& stackup, Point point,
                                      RoutingLayer layer, int net);

// The board corners of a pad's size rectangle moved off its hole by the
// pad's drill offset, where its copper lies; none for a pad without offset.
[[nodiscard]] std::optional<std::array<Point, 4>> OffsetCopperCorners(const Board& board, const Footprint& footprint,
                                                                      const Pad& pad);

// Inside or on the four-corner outline, or an edge strictly closer than `radius_nm`.
[[nodiscard]] bool DiscTouchesPadOutline(const std::array<Point, 4>& corners, Point center, std::int64_t radius_nm);

// A segment that overlaps the via's disc must pass through its centre.
[[nodiscard]] bool ViaSegmentContactIsCentred(Point via_center, std::int64_t via_radius_nm, Point start, Point end,
                                              std::int64_t half_width_nm);

// The box a via and a track segment must overlap with area (OverlapWithArea)
// to touch at all: the box of `from`-`to` grown by the via's radius plus the
// track's half width, for the via's centre or the track as `from`-`to`, and
// tested against the box of the other. Where the boxes do not overlap,
// ViaSegmentContactIsCentred holds, so searches skip the exact test. Not
// valid when the two could never touch.
[[nodiscard]] Bounds ViaContactBox(Point from, Point to, std::int64_t via_radius_nm, std::int64_t half_width_nm);

// Every via of `net` the segment overlaps lies on the segment.
[[nodiscard]] bool SegmentContactsSameNetViasOnlyAtCentres(const Board& board, int net, Point start, Point end,
                                                           std::int64_t half_width_nm);
// The same for the vias of the net listed in `net_vias` (NetVias): a caller
// that tests many segments of one net reads the board's vias once.
[[nodiscard]] bool SegmentContactsViasOnlyAtCentres(std::span<const Via* const> net_vias, Point start, Point end,
                                                    std::int64_t half_width_nm);
// The board's vias of `net`, in board order.
[[nodiscard]] std::vector<const Via*> NetVias(const Board& board, int net);

}  // namespace router::routing
