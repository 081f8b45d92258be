// The Board tab's picture of the open board, every frame: zones, keepout
// areas, ratsnest, outline, copper, footprints (pads in their shapes, with
// their holes), the copper a running route publishes, the copper of the
// last run, the focus box and the hover tooltip; and the view transform
// the wheel, the middle button, fitting and focusing change. Only the frame
// thread runs it; copper of a running route is copied out of its control by
// the control's own accessors.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "geometry/board_outline.h"
#include "gui/board_canvas.h"
#include "gui/board_picture.h"
#include "gui/board_drawing.h"
#include "gui/compat.h"
#include "gui/item_notes.h"
#include "gui/widgets.h"
#include "gui/words.h"

namespace router::gui {

namespace {

constexpr float kLeastCanvas = 50.0F;
constexpr float kLeastScale = 0.02F;
constexpr float kMostScale = 500.0F;
constexpr float kWheelStep = 1.15F;
constexpr float kPickRadius = 20.0F;
constexpr float kHatchSpacing = 10.0F;
constexpr std::uint32_t kZoneFillAlpha = 55;
constexpr std::uint32_t kThroughHolePad = Rgba(210, 170, 65, 220);
constexpr std::uint32_t kHole = Rgba(25, 25, 28, 255);
// The edge of a hole with no plating: on the dark view a hole alone would
// not show.
constexpr std::uint32_t kNonPlatedHoleEdge = Rgba(200, 200, 190, 255);
constexpr std::uint32_t kBoardVia = Rgba(205, 165, 60, 230);
constexpr std::uint32_t kRoutedVia = Rgba(255, 225, 70, 250);
constexpr std::uint32_t kOutline = Rgba(235, 205, 65, 255);
constexpr std::uint32_t kOpenAirwire = Rgba(230, 90, 40, 230);
constexpr std::uint32_t kAirwire = Rgba(80, 185, 195, 110);
constexpr std::uint32_t kKeepoutHatch = Rgba(225, 70, 215, 120);
constexpr std::uint32_t kKeepoutEdge = Rgba(225, 70, 215, 230);
constexpr std::uint32_t kKeepoutAllowed = Rgba(225, 70, 215, 110);
constexpr std::uint32_t kFocusBox = Rgba(20, 120, 255, 255);

float Mm(std::int64_t nanometres) { return static_cast<float>(static_cast<double>(nanometres) / 1e6); }

std::uint32_t WithAlpha(std::uint32_t colour, std::uint32_t alpha) { return (colour & 0x00FFFFFFU) | (alpha << 24); }

// The board's frame on the screen for one frame.
struct View {
  ImVec2 origin;
  float scale = 1;
  ImVec2 pan;

  [[nodiscard]] ImVec2 Screen(const Point& point) const {
    return ImVec2(origin.x + pan.x + scale * Mm(point.x), origin.y + pan.y + scale * Mm(point.y));
  }
  [[nodiscard]] Point Board(const ImVec2& screen) const {
    return Point{std::llround(static_cast<double>(screen.x - origin.x - pan.x) / scale * 1e6),
                 std::llround(static_cast<double>(screen.y - origin.y - pan.y) / scale * 1e6)};
  }
  [[nodiscard]] float Pixels(std::int64_t nanometres) const { return Mm(nanometres) * scale; }
};

// A keepout area of the list the view draws and names under the pointer.
struct ShownKeepout {
  const Keepout* area;
  bool from_rules;
};

std::uint64_t ZoneKey(const std::vector<Zone>& zones) {
  std::uint64_t key = zones.size();
  for (const Zone& zone : zones) {
    for (const std::vector<Point>& fill : zone.fills) {
      key = key * 1000003U + fill.size();
      if (!fill.empty()) {
        key = key * 31U + static_cast<std::uint64_t>(fill.front().x ^ fill.back().y);
      }
    }
  }
  return key;
}

void ClosedPolyline(ImDrawList* draw, const std::vector<ImVec2>& points, std::uint32_t colour, float thickness) {
  draw->AddPolyline(points.data(), static_cast<int>(points.size()), colour, ImDrawFlags_Closed, thickness);
}

std::vector<ImVec2> OnScreen(const View& view, const std::vector<Point>& points) {
  std::vector<ImVec2> screen;
  screen.reserve(points.size());
  for (const Point& point : points) screen.push_back(view.Screen(point));
  return screen;
}

// Whether a pad shows on the shown layer (all layers when it is empty).
bool PadOnLayer(const Pad& pad, const std::string& shown) {
  if (shown.empty()) return true;
  return std::any_of(pad.layers.begin(), pad.layers.end(), [&](const std::string& layer) {
    return layer == shown || layer == "*.Cu" || (layer == "F&B.Cu" && (shown == "F.Cu" || shown == "B.Cu"));
  });
}

// How much of a pad's shorter side rounds its corners, as the copper's own
// test reads the pad: half for an oval (a stadium), a rounded rectangle's
// ratio (half when the file gives none), nothing for any other shape.
float CornerFraction(const Pad& pad) {
  if (pad.shape == "oval") return 0.5F;
  if (pad.shape == "roundrect") {
    return pad.roundrect_ratio ? std::min(0.5F, static_cast<float>(*pad.roundrect_ratio) / 1e6F) : 0.5F;
  }
  return 0.0F;
}

// Straight pieces to a rounded corner of this many pixels: enough that the
// corner looks round, few for the small pads of a board seen whole.
int CornerSteps(float radius_pixels) { return std::clamp(static_cast<int>(radius_pixels / 2.0F), 2, 12); }

float Length(ImVec2 v) { return std::hypot(v.x, v.y); }

// A pad's hole, where the copper's quadrilateral `quad` gives the pad's
// sides on the screen: round, or an oval slot along them. A hole with no
// plating shows its edge.
void DrawPadHole(ImDrawList* draw, const View& view, ImVec2 centre, const std::array<ImVec2, 4>& quad, const Pad& pad) {
  const bool plated = pad.type != "np_thru_hole";
  const float width = std::max(2.0F, view.Pixels(pad.drill));
  const float height = pad.drill_height > 0 ? std::max(2.0F, view.Pixels(pad.drill_height)) : width;
  const ImVec2 along(quad[1].x - quad[0].x, quad[1].y - quad[0].y);
  const ImVec2 across(quad[3].x - quad[0].x, quad[3].y - quad[0].y);
  if (width == height || Length(along) <= 0.0F || Length(across) <= 0.0F) {
    draw->AddCircleFilled(centre, width / 2, kHole, 16);
    if (!plated) draw->AddCircle(centre, width / 2, kNonPlatedHoleEdge, 24, 1.5F);
    return;
  }
  const ImVec2 u(along.x / Length(along) * width / 2, along.y / Length(along) * width / 2);
  const ImVec2 v(across.x / Length(across) * height / 2, across.y / Length(across) * height / 2);
  const std::array<ImVec2, 4> slot{ImVec2(centre.x - u.x - v.x, centre.y - u.y - v.y),
                                   ImVec2(centre.x + u.x - v.x, centre.y + u.y - v.y),
                                   ImVec2(centre.x + u.x + v.x, centre.y + u.y + v.y),
                                   ImVec2(centre.x - u.x + v.x, centre.y - u.y + v.y)};
  const std::vector<ImVec2> outline = RoundedQuad(slot, 0.5F, CornerSteps(std::min(width, height) / 2));
  draw->AddConvexPolyFilled(outline.data(), static_cast<int>(outline.size()), kHole);
  if (!plated) ClosedPolyline(draw, outline, kNonPlatedHoleEdge, 1.5F);
}

// Whether a hole with no plating takes all of its pad, as a mounting hole
// does: then the pad has no copper to draw.
bool HoleTakesThePad(const Pad& pad) {
  if (pad.type != "np_thru_hole" || pad.drill <= 0) return false;
  const std::int64_t height = pad.drill_height > 0 ? pad.drill_height : pad.drill;
  return pad.size.x <= pad.drill && pad.size.y <= height;
}

// The route copper of a run: its segments as strokes, transparent on a
// layer not shown (they stay in the batch), and its vias, with their holes
// when `holes`.
void DrawRouteSegments(ImDrawList* draw, const View& view, const std::string& shown,
                       const std::vector<routing::RouteSegment>& segments, const routing::RoutingStackup& stackup) {
  std::vector<CanvasStroke> routed;
  routed.reserve(segments.size());
  for (const routing::RouteSegment& segment : segments) {
    const std::string_view layer = routing::LayerName(stackup, segment.layer);
    const ImVec2 a = view.Screen(segment.start);
    const ImVec2 b = view.Screen(segment.end);
    routed.push_back(CanvasStroke{CanvasPoint{a.x, a.y}, CanvasPoint{b.x, b.y},
                                  std::max(2.0F, view.Pixels(segment.width)),
                                  shown.empty() || shown == layer ? LayerColour(layer, false) : 0U});
  }
  DrawStrokes(draw, routed);
}

void DrawRouteVias(ImDrawList* draw, const View& view, const std::vector<routing::RouteVia>& vias, bool holes) {
  for (const routing::RouteVia& via : vias) {
    const ImVec2 at = view.Screen(via.position);
    draw->AddCircleFilled(at, std::max(3.0F, view.Pixels(via.diameter) / 2), kRoutedVia, 20);
    if (holes) draw->AddCircleFilled(at, std::max(1.0F, view.Pixels(via.drill) / 2), kHole, 16);
  }
}

// A filled polygon's triangles, each of its corners sent once: a large
// fill has as many corners as triangles, which were sent three times each.
void FillTriangles(ImDrawList* draw, const View& view, const std::vector<Point>& fill,
                   const std::vector<Triangle>& triangles, std::uint32_t colour) {
  // A triangle of a cache kept by a key that missed a change of the points.
  const auto valid = [&](const Triangle& triangle) {
    return triangle.a < fill.size() && triangle.b < fill.size() && triangle.c < fill.size();
  };
  const auto count = static_cast<std::size_t>(std::count_if(triangles.begin(), triangles.end(), valid));
  if (count == 0) return;
  // Beyond 16-bit indices, triangle by triangle.
  if (fill.size() >= 65536) {
    for (const Triangle& triangle : triangles) {
      if (!valid(triangle)) continue;
      draw->AddTriangleFilled(view.Screen(fill[triangle.a]), view.Screen(fill[triangle.b]),
                              view.Screen(fill[triangle.c]), colour);
    }
    return;
  }
  const ImVec2 white = draw->_Data->TexUvWhitePixel;
  draw->PrimReserve(static_cast<int>(count * 3), static_cast<int>(fill.size()));
  const ImDrawIdx first = static_cast<ImDrawIdx>(draw->_VtxCurrentIdx);
  for (const Point& point : fill) draw->PrimWriteVtx(view.Screen(point), white, colour);
  for (const Triangle& triangle : triangles) {
    if (!valid(triangle)) continue;
    draw->PrimWriteIdx(static_cast<ImDrawIdx>(first + triangle.a));
    draw->PrimWriteIdx(static_cast<ImDrawIdx>(first + triangle.b));
    draw->PrimWriteIdx(static_cast<ImDrawIdx>(first + triangle.c));
  }
}

// What the kept picture is drawn from, besides the canvas's own members.
struct PictureInputs {
  const Board& board;
  const app::ProductSettings& settings;
  const View& view;
  const std::string& shown;
  const std::vector<ShownKeepout>& keepouts;
  ImVec2 origin;
  ImVec2 far;
  const app::ProductRun* run;  // its copper shown; null for none
  const std::vector<std::vector<std::vector<Triangle>>>& zone_triangles;
  const std::set<std::int32_t>& unrouted_nets;
  bool only_unrouted;
  std::int32_t selected_footprint;
};

// 3.1-3.10 and 3.12: the board as it stands, without the running route's
// copper, the overlay, the focus box and the hover.
void DrawPicture(ImDrawList* draw, const PictureInputs& in) {
  const Board& board = in.board;
  const app::ProductSettings& settings = in.settings;
  const View& view = in.view;
  const std::string& shown = in.shown;
  const auto passes = [&](std::string_view layer) { return shown.empty() || shown == layer; };
  const ImVec2 board_origin = view.Screen(Point{0, 0});

  // 3.1 Background, then the canvas is the clip.
  draw->AddRectFilled(in.origin, in.far, kViewBackground);
  draw->PushClipRect(in.origin, in.far, true);

  // 3.2 Zones: the cached triangles (4), then the outlines.
  const ImDrawListFlags flags = draw->Flags;
  for (std::size_t z = 0; z < board.zones.size() && z < in.zone_triangles.size(); ++z) {
    const Zone& zone = board.zones[z];
    for (std::size_t f = 0; f < zone.fills.size() && f < in.zone_triangles[z].size(); ++f) {
      const std::vector<Point>& fill = zone.fills[f];
      if (fill.size() < 3) continue;
      std::string layer = f < zone.fill_layers.size() ? zone.fill_layers[f] : std::string();
      if (layer.empty() && !zone.layers.empty()) layer = zone.layers.front();
      if (!passes(layer)) continue;
      // Anti-aliased edges would draw every shared triangle edge twice.
      draw->Flags &= ~ImDrawListFlags_AntiAliasedFill;
      FillTriangles(draw, view, fill, in.zone_triangles[z][f], WithAlpha(LayerColour(layer, true), kZoneFillAlpha));
      draw->Flags = flags;
    }
    const bool zone_shown = shown.empty() || zone.layers.empty() ||
                            std::find(zone.layers.begin(), zone.layers.end(), shown) != zone.layers.end();
    if (zone.outline.size() >= 2 && zone_shown) {
      const std::uint32_t colour = zone.no_tracks || zone.no_vias ? Rgba(230, 150, 40, 220)
                                   : zone.fills.empty()          ? Rgba(120, 200, 220, 220)
                                                                 : Rgba(120, 200, 220, 90);
      ClosedPolyline(draw, OnScreen(view, zone.outline), colour, zone.fills.empty() ? 2.0F : 1.0F);
    }
  }

  // 3.3 Keepout areas: the board's, then the custom rules'.
  const float hatch_offset = std::fmod(board_origin.x + board_origin.y, kHatchSpacing);
  const CanvasRect clip{CanvasPoint{in.origin.x, in.origin.y}, CanvasPoint{in.far.x, in.far.y}};
  for (const ShownKeepout& shown_area : in.keepouts) {
    const Keepout& area = *shown_area.area;
    const std::vector<ImVec2> outline = OnScreen(view, area.outline);
    if (!area.no_tracks && !area.no_vias) {
      ClosedPolyline(draw, outline, kKeepoutAllowed, 1.0F);
      continue;
    }
    std::vector<CanvasPoint> polygon;
    polygon.reserve(outline.size());
    for (const ImVec2& point : outline) polygon.push_back(CanvasPoint{point.x, point.y});
    for (const CanvasSegment& line : HatchPolygon(polygon, kHatchSpacing, hatch_offset, clip)) {
      draw->AddLine(ImVec2(line.a.x, line.a.y), ImVec2(line.b.x, line.b.y), kKeepoutHatch, 1.0F);
    }
    ClosedPolyline(draw, outline, kKeepoutEdge, 1.5F);
  }

  // 3.5 Ratsnest.
  if (settings.view.show_airwires) {
    for (const Airwire& airwire : board.airwires) {
      if (in.unrouted_nets.count(airwire.net) != 0) {
        draw->AddLine(view.Screen(airwire.from), view.Screen(airwire.to), kOpenAirwire, 2.0F);
      } else if (!in.only_unrouted) {
        draw->AddLine(view.Screen(airwire.from), view.Screen(airwire.to), kAirwire, 1.0F);
      }
    }
  }

  // 3.6 Board outline.
  for (const Graphic& graphic : board.graphics) {
    if (graphic.layer != "Edge.Cuts" || graphic.points.size() < 2) continue;
    const float thickness = std::max(1.5F, view.Pixels(graphic.width));
    const std::vector<ImVec2> points = OnScreen(view, graphic.points);
    if (graphic.kind == GraphicKind::arc && points.size() >= 3) {
      DrawArcThrough(draw, points[0], points[1], points[2], kOutline, thickness);
    } else if (graphic.kind == GraphicKind::rect) {
      const ImVec2 low(std::min(points[0].x, points[1].x), std::min(points[0].y, points[1].y));
      const ImVec2 high(std::max(points[0].x, points[1].x), std::max(points[0].y, points[1].y));
      draw->AddRect(low, high, kOutline, 0.0F, ImDrawFlags_None, thickness);
    } else {
      for (std::size_t i = 0; i + 1 < points.size(); ++i) draw->AddLine(points[i], points[i + 1], kOutline, thickness);
    }
  }

  // 3.7-3.9 The board's copper.
  std::vector<CanvasStroke> strokes;
  strokes.reserve(board.tracks.size());
  for (const Track& track : board.tracks) {
    if (!passes(track.layer)) continue;
    const ImVec2 a = view.Screen(track.start);
    const ImVec2 b = view.Screen(track.end);
    strokes.push_back(CanvasStroke{CanvasPoint{a.x, a.y}, CanvasPoint{b.x, b.y}, std::max(1.0F, view.Pixels(track.width)),
                                   BoardCopperColour(track.layer)});
  }
  DrawStrokes(draw, strokes);
  for (const TrackArc& arc : board.track_arcs) {
    if (!passes(arc.layer)) continue;
    const float thickness = std::max(1.0F, view.Pixels(arc.width));
    const std::uint32_t colour = BoardCopperColour(arc.layer);
    DrawArcThrough(draw, view.Screen(arc.start), view.Screen(arc.mid), view.Screen(arc.end), colour, thickness);
    draw->AddCircleFilled(view.Screen(arc.start), thickness / 2, colour);
    draw->AddCircleFilled(view.Screen(arc.end), thickness / 2, colour);
  }
  for (const Via& via : board.vias) {
    draw->AddCircleFilled(view.Screen(via.position), std::max(2.0F, view.Pixels(via.diameter) / 2), kBoardVia, 20);
    draw->AddCircleFilled(view.Screen(via.position), std::max(1.0F, view.Pixels(via.drill) / 2), kHole, 16);
  }

  // 3.10 Footprints (5).
  for (std::size_t i = 0; i < board.footprints.size(); ++i) {
    const Footprint& footprint = board.footprints[i];
    std::vector<ImVec2> points;
    ImVec2 anchor(FLT_MAX, FLT_MAX);
    const auto include = [&](const ImVec2& point) {
      points.push_back(point);
      anchor = ImVec2(std::min(anchor.x, point.x), std::min(anchor.y, point.y));
    };
    for (const Pad& pad : footprint.pads) {
      const ImVec2 centre = view.Screen(board.PadBoardPosition(footprint, pad));
      const std::array<Point, 4> corners = board.PadBoardCorners(footprint, pad);
      std::array<ImVec2, 4> quad{};
      for (std::size_t c = 0; c < 4; ++c) {
        quad[c] = view.Screen(corners[c]);
        include(quad[c]);
      }
      // A hole goes through every layer, whichever is shown.
      if (PadOnLayer(pad, shown) && !HoleTakesThePad(pad)) {
        const std::uint32_t colour = pad.type == "thru_hole" || pad.type == "np_thru_hole"
                                         ? kThroughHolePad
                                         : LayerColour(footprint.layer, true);
        if (!pad.polygon.empty()) {
          draw->AddConvexPolyFilled(quad.data(), 4, colour);
          const std::vector<ImVec2> polygon = OnScreen(view, board.PadBoardPolygon(footprint, pad));
          ClosedPolyline(draw, polygon, colour, 1.5F);
          for (const ImVec2& point : polygon) include(point);
        } else if (pad.shape == "circle") {
          draw->AddCircleFilled(centre, std::max(1.5F, view.Pixels(std::max(pad.size.x, pad.size.y)) / 2), colour, 20);
        } else if (const float fraction = CornerFraction(pad); fraction > 0.0F) {
          const float shorter = std::min(Length(ImVec2(quad[1].x - quad[0].x, quad[1].y - quad[0].y)),
                                         Length(ImVec2(quad[3].x - quad[0].x, quad[3].y - quad[0].y)));
          const std::vector<ImVec2> outline = RoundedQuad(quad, fraction, CornerSteps(fraction * shorter));
          draw->AddConvexPolyFilled(outline.data(), static_cast<int>(outline.size()), colour);
        } else {
          draw->AddConvexPolyFilled(quad.data(), 4, colour);
        }
      }
      if (pad.drill > 0) DrawPadHole(draw, view, centre, quad, pad);
    }
    const ImVec2 position = view.Screen(footprint.position);
    if (footprint.pads.empty()) {
      points = {ImVec2(position.x - 4, position.y - 4), ImVec2(position.x + 4, position.y - 4),
                ImVec2(position.x + 4, position.y + 4), ImVec2(position.x - 4, position.y + 4)};
      anchor = ImVec2(position.x - 4, position.y - 4);
    }
    const std::vector<ImVec2> hull = ConvexHull(points);
    if (hull.size() > 2) {
      const bool selected = static_cast<std::int32_t>(i) == in.selected_footprint;
      ClosedPolyline(draw, hull, selected ? Rgba(255, 255, 255, 255) : LayerColour(footprint.layer, false),
                     selected ? 2.5F : 1.0F);
    }
    if (footprint.locked) draw->AddCircleFilled(anchor, 3.5F, Rgba(255, 130, 40, 255));
    if (view.scale > 2.5F && !footprint.reference.empty()) {
      draw->AddText(ImVec2(anchor.x, anchor.y - ImGui::GetTextLineHeight()), Rgba(230, 230, 230, 230),
                    footprint.reference.c_str());
    }
  }

  // 3.12 The copper of the last run.
  if (in.run != nullptr) {
    if (const routing::RoutePreview* copper = in.run->Copper()) {
      const routing::RoutingStackup& stackup = in.run->config.stackup;
      DrawRouteSegments(draw, view, shown, copper->segments, stackup);
      for (const routing::RouteArc& arc : copper->arcs) {
        const std::string_view layer = routing::LayerName(stackup, arc.layer);
        if (!passes(layer)) continue;
        const float thickness = std::max(2.0F, view.Pixels(arc.width));
        const std::uint32_t colour = LayerColour(layer, false);
        DrawArcThrough(draw, view.Screen(arc.start), view.Screen(arc.mid), view.Screen(arc.end), colour, thickness);
        draw->AddCircleFilled(view.Screen(arc.start), thickness / 2, colour);
        draw->AddCircleFilled(view.Screen(arc.end), thickness / 2, colour);
      }
      DrawRouteVias(draw, view, copper->vias, true);
    }
  }
  draw->PopClipRect();
}

std::uint64_t Digest(const std::set<std::int32_t>& nets) {
  std::uint64_t digest = nets.size();
  for (const std::int32_t net : nets) digest = digest * 1000003U + static_cast<std::uint32_t>(net);
  return digest;
}

}  // namespace

const routing::RoutingPreview& BoardCanvas::LiveCopper(const routing::RoutingControl& control) {
  if (const std::uint64_t revision = control.CopperRevision(); revision != live_copper_revision) {
    live_copper = control.CopperSnapshot();
    live_copper_revision = revision;
  }
  return live_copper;
}

void BoardCanvas::DrawBoardView() {
  const Board& board = product_state.BoardData();
  const app::ProductSettings& settings = Settings();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImGuiIO& io = ImGui::GetIO();

  // 1. The canvas and its input.
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 room = ImGui::GetContentRegionAvail();
  const ImVec2 size(std::max(room.x, kLeastCanvas), std::max(room.y, kLeastCanvas));
  ui::InvisibleButton("board-canvas", size, ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonMiddle);
  const bool hovered = ImGui::IsItemHovered();

  const auto centre_on = [&](const Bounds& box) {
    const ImVec2 centre(Mm(box.min_x + (box.max_x - box.min_x) / 2), Mm(box.min_y + (box.max_y - box.min_y) / 2));
    view_pan = {size.x / 2 - view_scale * centre.x, size.y / 2 - view_scale * centre.y};
  };
  if (focus_pending && focus_bounds && focus_bounds->valid) {
    const float width = Mm(focus_bounds->max_x - focus_bounds->min_x);
    const float height = Mm(focus_bounds->max_y - focus_bounds->min_y);
    view_scale = std::clamp(std::min(size.y / std::max(10.0F, 3 * height), size.x / std::max(10.0F, 3 * width)),
                            kLeastScale, kMostScale);
    centre_on(*focus_bounds);
    focus_pending = false;
    fit_requested = false;
  } else if (fit_requested && board.bounds.valid) {
    const float width = Mm(board.bounds.max_x - board.bounds.min_x);
    const float height = Mm(board.bounds.max_y - board.bounds.min_y);
    view_scale = 0.9F * std::min(size.y / std::max(1.0F, height), size.x / std::max(1.0F, width));
    centre_on(board.bounds);
    fit_requested = false;
  }
  const bool panning = ImGui::IsMouseDragging(ImGuiMouseButton_Middle);
  if (hovered) {
    if (panning) {
      view_pan[0] += io.MouseDelta.x;
      view_pan[1] += io.MouseDelta.y;
    }
    if (io.MouseWheel != 0.0F) {
      const float scaled =
          std::clamp(view_scale * std::pow(kWheelStep, io.MouseWheel), kLeastScale, kMostScale);
      const ImVec2 mouse(io.MousePos.x - origin.x, io.MousePos.y - origin.y);
      view_pan[0] = mouse.x - (mouse.x - view_pan[0]) * scaled / view_scale;
      view_pan[1] = mouse.y - (mouse.y - view_pan[1]) * scaled / view_scale;
      view_scale = scaled;
    }
  }
  const View view{origin, view_scale, ImVec2(view_pan[0], view_pan[1])};
  const ImVec2 board_origin = view.Screen(Point{0, 0});
  NoteBoardTransform(NotedBoardTransform{true, board_origin.x, board_origin.y, static_cast<double>(view_scale) / 1e6});

  // 2. The layer shown.
  std::string shown;
  for (const Layer& layer : board.layers) {
    if (layer.copper && layer.name == settings.view.layer) shown = layer.name;
  }

  // The keepout areas shown (3.3), which the hover names too.
  std::vector<ShownKeepout> keepouts;
  if (settings.view.show_keepouts) {
    const auto take = [&](const std::vector<Keepout>& list, bool from_rules) {
      for (const Keepout& area : list) {
        if (area.outline.size() < 3) continue;
        if (!shown.empty() && std::find(area.layers.begin(), area.layers.end(), shown) == area.layers.end()) continue;
        keepouts.push_back(ShownKeepout{&area, from_rules});
      }
    };
    take(board.keepouts, false);
    if (!settings.ignore_custom_rules) take(product_state.RuleSet().keepouts, true);
  }

  // 3.2 The zones' triangles, made again only when the fills change (4).
  const std::uint64_t zones_key = ZoneKey(board.zones);
  if (zones_key != zone_triangles_key || zone_triangles.size() != board.zones.size()) {
    zone_triangles.assign(board.zones.size(), {});
    for (std::size_t z = 0; z < board.zones.size(); ++z) {
      for (const std::vector<Point>& fill : board.zones[z].fills) zone_triangles[z].push_back(TriangulatePolygon(fill));
    }
    zone_triangles_key = zones_key;
  }

  // 3.1-3.10, 3.12: the picture of what stands still, kept while nothing
  // it is drawn from changes, else drawn now (into the kept picture when
  // the window keeps one).
  const ImVec2 far(origin.x + size.x, origin.y + size.y);
  const std::optional<app::ProductRun>& held_run = product_state.Run();
  const bool running = product_state.Running();
  const app::ProductRun* shown_run =
      held_run && held_run->Routed() && settings.view.show_routed ? &*held_run : nullptr;
  const PictureInputs inputs{board,      settings, view,           shown,
                             keepouts,   origin,   far,            shown_run,
                             zone_triangles, unrouted_nets, show_only_unrouted, selected_footprint};
  if (board_picture.Enabled() && io.DisplayFramebufferScale.x == 1.0F && io.DisplayFramebufferScale.y == 1.0F) {
    BoardPictureKey key;
    key.board_revision = board_revision;
    key.origin_x = origin.x;
    key.origin_y = origin.y;
    key.width = size.x;
    key.height = size.y;
    key.scale = view_scale;
    key.pan_x = view_pan[0];
    key.pan_y = view_pan[1];
    key.shown_layer = shown;
    key.airwires = settings.view.show_airwires;
    key.keepouts = settings.view.show_keepouts;
    key.routed = settings.view.show_routed;
    key.custom_rules = !settings.ignore_custom_rules;
    key.only_unrouted = show_only_unrouted;
    key.running = running;
    key.selected_footprint = selected_footprint;
    key.unrouted_nets = Digest(unrouted_nets);
    key.rules_revision = product_state.RulesRevision();
    key.zones = zones_key;
    key.display_width = io.DisplaySize.x;
    key.display_height = io.DisplaySize.y;
    if (!board_picture.Holds(key)) {
      // The pixels whose centres lie on the canvas, which its background
      // covers.
      const ImVec2 low(std::round(origin.x), std::round(origin.y));
      const ImVec2 high(std::round(far.x), std::round(far.y));
      DrawPicture(board_picture.Begin(key, low, high, io.DisplaySize, draw->Flags), inputs);
    }
    board_picture.DrawImage(draw);
  } else {
    DrawPicture(draw, inputs);
  }
  draw->PushClipRect(origin, far, true);

  // 3.4 The density analysis.
  const std::shared_ptr<const DensityView> density = settings.view.show_density ? RequestDensityView() : nullptr;

  // 3.10 The footprint nearest the pointer (5.10).
  std::int32_t nearest = -1;
  float nearest_distance = FLT_MAX;
  for (std::size_t i = 0; i < board.footprints.size(); ++i) {
    const ImVec2 position = view.Screen(board.footprints[i].position);
    const float distance = std::hypot(io.MousePos.x - position.x, io.MousePos.y - position.y);
    if (distance < nearest_distance) {
      nearest_distance = distance;
      nearest = static_cast<std::int32_t>(i);
    }
  }

  // 3.11 Copper of the running route (the last run's has none meanwhile).
  if (running && settings.view.show_routed) {
    const routing::RoutingStackup stackup = routing::RoutingStackupForBoard(board);
    if (shown_attempt) {
      if (attempt_copper_key != shown_attempt) {
        attempt_copper = route_control->AttemptBoard(*shown_attempt);
        attempt_copper_key = shown_attempt;
      }
      DrawRouteSegments(draw, view, shown, attempt_copper.segments, stackup);
      DrawRouteVias(draw, view, attempt_copper.vias, false);
    } else {
      const routing::RoutingPreview& copper = LiveCopper(*route_control);
      DrawRouteSegments(draw, view, shown, copper.segments, stackup);
      DrawRouteVias(draw, view, copper.vias, false);
    }
  }

  // 3.13 Hover (6): the pick, then the lines of what lies under the pointer.
  std::vector<std::string> lines;
  if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
    selected_footprint = nearest >= 0 && nearest_distance <= kPickRadius ? nearest : -1;
  }
  draw->PopClipRect();
  if (hovered && !panning) {
    const Point under = view.Board(io.MousePos);
    std::vector<std::string> copper_layers;
    for (const Layer& layer : board.layers) {
      if (layer.copper) copper_layers.push_back(layer.name);
    }
    for (const ShownKeepout& shown_area : keepouts) {
      if (geometry::PointInOrOnPolygon(under, shown_area.area->outline)) {
        lines.push_back(KeepoutLabel(*shown_area.area, shown_area.from_rules, copper_layers));
      }
    }
  }

  // 3.14 The pressure overlay, whose hover lines follow the keepouts'.
  if (density) DrawPressureOverlay(*density, origin, size, lines);
  if (!hovered || panning) lines.clear();

  // 3.15 The focus box.
  if (focus_bounds && focus_bounds->valid) {
    draw->AddRect(view.Screen(Point{focus_bounds->min_x, focus_bounds->min_y}),
                  view.Screen(Point{focus_bounds->max_x, focus_bounds->max_y}), kFocusBox, 0.0F, ImDrawFlags_None, 2.5F);
  }

  // 3.16 The tooltip, once its lines have stood for the short delay.
  if (lines != tooltip_lines) {
    tooltip_lines = std::move(lines);
    tooltip_since = ImGui::GetTime();
  }
  if (!tooltip_lines.empty() && ImGui::GetTime() - tooltip_since >= compat::kShortHoverDelaySeconds) {
    ImGui::BeginTooltip();
    for (const std::string& line : tooltip_lines) ImGui::TextUnformatted(line.c_str());
    ui::EndTooltip();
  }
}

}  // namespace router::gui
