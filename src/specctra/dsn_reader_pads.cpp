// Footprints and pads from the placed images, the image keep-outs, the
// check that every pin of the network names a pad, and the result.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/saturating.h"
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

bool SameShape(const PadstackShape& a, const PadstackShape& b) {
  return a.kind == b.kind && a.width == b.width && a.height == b.height && a.centre_x == b.centre_x &&
         a.centre_y == b.centre_y && a.points == b.points;
}

Pad MakePad(const Board& board, const ImagePin& pin, const PadstackDefinition& padstack, const Placement& place,
            const SideNames& sides) {
  const PadstackShape& first = padstack.shapes.front();
  // The pad stands where its copper is: a shape drawn off the pin (a pad
  // whose copper stands off its hole) moves the pad by that offset, turned
  // with the pin, and the outline is kept about the new centre.
  const Point offset{first.centre_x, first.centre_y};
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
  for (const Point& point : first.points) {
    const Point about{SaturatingSub(point.x, offset.x), SaturatingSub(point.y, offset.y)};
    pad.shape_polygon.push_back(Point{place.front ? about.x : Negate(about.x), about.y});
  }
  // The pad model has no copper that changes from layer to layer: such a
  // pad is kept, flagged for the router.
  bool unsupported = false;
  for (const PadstackShape& shape : padstack.shapes) {
    if (!SameShape(shape, first)) unsupported = true;
  }
  pad.unsupported = unsupported;
  return pad;
}

}  // namespace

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
