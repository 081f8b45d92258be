// Footprints and pads from the placed images, the image keep-outs, the
// check that every pin of the network names a pad, and the result.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/saturating.h"
#include "geometry/board_outline.h"
#include "specctra/dsn_reading.h"

namespace router::specctra::reading {

namespace {

std::int64_t Negate(std::int64_t value) { return value == INT64_MIN ? INT64_MAX : -value; }

struct SideNames {
  std::string front;
  std::string back;

  // A back placement turns the outer layers over; inner layers keep their names.
  [[nodiscard]] std::string Swapped(const std::string& layer, bool on_front) const {
    if (on_front || front == back) return layer;
    if (layer == front) return back;
    if (layer == back) return front;
    return layer;
  }
};

// Twice the area of a polygon, by the shoelace sum.
long double DoubleArea(const std::vector<Point>& points) {
  long double sum = 0.0L;
  for (std::size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
    sum += static_cast<long double>(points[j].x) * static_cast<long double>(points[i].y) -
           static_cast<long double>(points[i].x) * static_cast<long double>(points[j].y);
  }
  return sum < 0 ? -sum : sum;
}

// Whether a polygon's box stands for it well enough: a round rectangle
// loses a few percent of its box to its corners, a pad drawn as another
// shape (a house, a half-moon) far more, and its box would then claim
// copper where there is none.
bool BoxStandsFor(const PadstackShape& shape) {
  const long double box = 2.0L * static_cast<long double>(shape.width) * static_cast<long double>(shape.height);
  return box <= 0.0L || DoubleArea(shape.points) >= 0.9L * box;
}

// The largest rectangle about the pin, of the proportions of the room the
// box leaves about it, that the polygon holds: the anchor of a pad read as
// its polygon. Nothing when the pin is not inside the polygon's box.
std::optional<Point> AnchorSize(const PadstackShape& shape) {
  std::int64_t min_x = shape.points.front().x, max_x = min_x, min_y = shape.points.front().y, max_y = min_y;
  for (const Point& point : shape.points) {
    min_x = std::min(min_x, point.x);
    max_x = std::max(max_x, point.x);
    min_y = std::min(min_y, point.y);
    max_y = std::max(max_y, point.y);
  }
  const std::int64_t room_x = std::min(-min_x, max_x);
  const std::int64_t room_y = std::min(-min_y, max_y);
  if (room_x <= 0 || room_y <= 0) return std::nullopt;
  const auto holds = [&](long double scale) {
    const auto hx = static_cast<std::int64_t>(scale * static_cast<long double>(room_x));
    const auto hy = static_cast<std::int64_t>(scale * static_cast<long double>(room_y));
    for (const Point corner : {Point{-hx, -hy}, Point{hx, -hy}, Point{hx, hy}, Point{-hx, hy}}) {
      if (!geometry::PointInOrOnPolygon(corner, shape.points)) return false;
    }
    return true;
  };
  long double low = 0.0L;
  long double high = 1.0L;
  if (holds(high)) low = high;
  for (int step = 0; step < 40 && high - low > 1e-9L; ++step) {
    const long double middle = (low + high) / 2.0L;
    (holds(middle) ? low : high) = middle;
  }
  const auto hx = static_cast<std::int64_t>(low * static_cast<long double>(room_x));
  const auto hy = static_cast<std::int64_t>(low * static_cast<long double>(room_y));
  if (hx <= 0 || hy <= 0) return std::nullopt;
  return Point{2 * hx, 2 * hy};
}

// The anchor of a pad read as its polygon; nothing for a pad read as its box.
std::optional<Point> DrawnAnchor(const PadstackShape& shape) {
  const bool off_pin = shape.centre_x != 0 || shape.centre_y != 0;
  if (shape.points.size() < 3 || !(off_pin || !BoxStandsFor(shape))) return std::nullopt;
  return AnchorSize(shape);
}

bool SameShape(const PadstackShape& a, const PadstackShape& b) {
  return a.kind == b.kind && a.width == b.width && a.height == b.height && a.centre_x == b.centre_x &&
         a.centre_y == b.centre_y && a.points == b.points;
}

Pad MakePad(const Board& board, const ImagePin& pin, const PadstackDefinition& padstack, const Placement& place,
            const SideNames& sides) {
  PadstackShape first = padstack.shapes.front();
  const bool off_pin = first.centre_x != 0 || first.centre_y != 0;
  // A rectangle drawn off its pin (copper that stands off its hole) is the
  // polygon of its corners.
  if (off_pin && first.kind == "rect") {
    const std::int64_t hx = first.width / 2;
    const std::int64_t hy = first.height / 2;
    const std::int64_t cx = first.centre_x;
    const std::int64_t cy = first.centre_y;
    first.points = {{cx - hx, cy - hy}, {cx + hx, cy - hy}, {cx + hx, cy + hy}, {cx - hx, cy + hy}};
  }
  // A polygon off its pin, or one its box does not stand for, is read as
  // drawn, about the pin, which stays the pad's centre: a track that ends
  // there ends on the copper, as the design's own tool drew it.
  const std::optional<Point> anchor = DrawnAnchor(first);
  // Otherwise the pad stands where its copper is: a circle or oval drawn off
  // its pin (or a polygon whose pin lies outside it) moves the pad by that
  // offset, turned with the pin, and the outline is kept about the new
  // centre.
  const Point offset = anchor ? Point{0, 0} : Point{first.centre_x, first.centre_y};
  Footprint pin_frame;  // only a frame: the pin's turn in its image
  pin_frame.rotation = pin.rotation;
  const Point turned = board.FootprintBoardPosition(pin_frame, offset);
  const Point centre{SaturatingAdd(pin.x, turned.x), SaturatingAdd(pin.y, turned.y)};
  Pad pad;
  pad.number = pin.id.substr(0, pin.id.find('@'));
  pad.type = padstack.shapes.size() == 1 ? "smd" : "thru_hole";
  pad.shape = first.kind;
  pad.size = Point{first.width, first.height};
  pad.position = Point{place.front ? centre.x : Negate(centre.x), centre.y};
  pad.rotation = place.front ? pin.rotation : Negate(pin.rotation);
  pad.drill = 0;
  pad.clearance = 0;
  pad.chamfer_ratio = 0;
  for (const PadstackShape& shape : padstack.shapes) pad.layers.push_back(sides.Swapped(shape.layer, place.front));
  if (first.kind != "rect" || anchor) {
    for (const Point& point : first.points) {
      const Point about{SaturatingSub(point.x, offset.x), SaturatingSub(point.y, offset.y)};
      pad.shape_polygon.push_back(Point{place.front ? about.x : Negate(about.x), about.y});
    }
  }
  if (anchor) {
    pad.shape = "custom";
    pad.size = *anchor;
    pad.polygon = pad.shape_polygon;
  }
  // The pad model has no copper that changes from layer to layer: such a
  // pad is kept, flagged for the router.
  bool unsupported = false;
  for (const PadstackShape& shape : padstack.shapes) {
    if (!SameShape(shape, padstack.shapes.front())) unsupported = true;
  }
  pad.unsupported = unsupported;
  return pad;
}

}  // namespace

bool PolygonReadAsDrawn(const PadstackShape& shape) { return DrawnAnchor(shape).has_value(); }

void BuildFootprints(Reading& reading) {
  SideNames sides;
  if (!reading.context.layer_map.empty()) {
    sides.front = reading.context.layer_map.front().dsn_name;
    sides.back = reading.context.layer_map.back().dsn_name;
  }
  std::set<std::string> placed;
  for (const Placement& place : reading.placements) {
    const auto image = reading.images.find(place.image);
    if (image == reading.images.end()) {
      reading.Block("pcb.placement.component", "DSN_ID_IMAGE_UNRESOLVED",
                    "component " + place.reference + " references undefined image " + place.image, place.location);
      continue;
    }
    if (!placed.insert(place.reference).second) {
      reading.Block("pcb.placement.component.place", "DSN_ID_COMPONENT_DUPLICATE",
                    "component reference " + place.reference + " is placed more than once", place.location);
      continue;
    }
    Footprint footprint;
    footprint.name = place.image;
    footprint.reference = place.reference;
    footprint.layer = place.front ? "F.Cu" : "B.Cu";
    footprint.position = Point{place.x, place.y};
    footprint.rotation = place.rotation;
    for (const ImagePin& pin : image->second.pins) {
      const auto padstack = reading.padstacks.find(pin.padstack);
      if (padstack == reading.padstacks.end()) {
        reading.Block("pcb.library.image.pin", "DSN_ID_PADSTACK_UNRESOLVED",
                      "pin " + place.reference + "-" + pin.id + " references undefined padstack " + pin.padstack,
                      pin.location);
        continue;
      }
      Pad pad = MakePad(reading.board, pin, padstack->second, place, sides);
      const std::string key = place.reference + "-" + pin.id;
      if (const auto net = reading.pin_map.find(key); net != reading.pin_map.end()) {
        pad.net = net->second.net;
        pad.net_name = net->second.name;
      }
      reading.pads_made.insert(key);
      footprint.pads.push_back(std::move(pad));
    }
    for (const KeepoutShape& shape : image->second.keepouts) {
      reading.board.keepouts.push_back(RoutingKeepout(sides.Swapped(shape.layer, place.front),
                                                      KeepoutPolygon(shape, reading.board, &footprint, place.front),
                                                      place.reference + " " + place.image));
    }
    reading.board.footprints.push_back(std::move(footprint));
  }
  const Node* placement = reading.root->Find("placement");
  reading.Record("pcb.placement.component", Disposition::Supported, "", "component placement mapped",
                 placement == nullptr ? reading.root->location : placement->location);
}

void CheckNetworkPins(Reading& reading) {
  // A net whose pin names no pad would let a route count as complete while
  // the netlist is not met.
  for (const std::string& reference : reading.pin_claims) {
    if (reading.pads_made.contains(reference)) continue;
    reading.Block("pcb.network.net.pins", "DSN_ID_PIN_UNRESOLVED",
                  "pin " + reference + " names no pad of a placed component", reading.pin_map.at(reference).location);
  }
}

void Publish(Reading& reading) {
  if (reading.result.report.Blocked()) return;
  reading.board.RebuildDerivedData();
  reading.result.board = std::move(reading.board);
  reading.result.context = std::move(reading.context);
}

}  // namespace router::specctra::reading
