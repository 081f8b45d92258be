// The library section: padstacks, the structure's via padstack, and images
// with their pins and keep-outs.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/int128.h"
#include "core/saturating.h"
#include "specctra/dsn_reading.h"

namespace router::specctra::reading {

namespace {

constexpr const char* kShape = "pcb.library.padstack.shape";

// The sum of two 64-bit coordinates can overflow, so it is formed in 128 bits; the midpoint lies
// between the inputs, so the cast back loses nothing. An odd sum cannot be halved exactly: 0 and 5
// give 2, half a unit off.
std::int64_t Midpoint(std::int64_t a, std::int64_t b) { return static_cast<std::int64_t>((Int128{a} + b) / 2); }

// Absolute difference, so callers may pass corners in either order: 4 and -6 give 10. Two 64-bit
// values can lie further apart than 64 signed bits hold, hence the wide subtraction and the clamp.
std::int64_t Distance(std::int64_t a, std::int64_t b) {
  const Int128 difference = Int128{a} - b;
  return ClampToInt64(difference < 0 ? -difference : difference);
}

// One shape's geometry; false when it is refused (the finding is recorded).
bool ReadShapeGeometry(Reading& reading, const Node& geometry, PadstackShape& shape) {
  const Converter convert = reading.Convert();
  // Each branch below tests the head and the highest element it must have. A known head with too
  // few elements therefore falls through to the refusal at the end, just like an unknown head.
  const std::string_view head = geometry.Head();
  // Element 0 is the head and element 1 the layer, which the caller has already taken, so the
  // numbers start at element 2.
  const auto has = [&](std::size_t i) { return geometry.At(i) != nullptr; };
  if (head == "circle" && has(2)) {
    shape.kind = "circle";
    bool ok = convert.X(geometry.At(2), shape.width);
    // The centre is optional and is read only when both coordinates are present; otherwise it
    // keeps its initial value. The test of ok stops a failed diameter from being hidden by a good
    // centre.
    if (ok && has(4)) ok = convert.X(geometry.At(3), shape.centre_x) && convert.Y(geometry.At(4), shape.centre_y);
    if (!ok) {
      reading.Block(kShape, "DSN_NUM_INEXACT", "a circle diameter does not convert exactly", geometry.location);
      return false;
    }
    shape.height = shape.width;
    return true;
  }
  if (head == "rect" && has(5)) {
    std::int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!convert.X(geometry.At(2), x1) || !convert.Y(geometry.At(3), y1) || !convert.X(geometry.At(4), x2) ||
        !convert.Y(geometry.At(5), y2)) {
      reading.Block(kShape, "DSN_NUM_INEXACT", "a rect corner does not convert exactly", geometry.location);
      return false;
    }
    shape.kind = "rect";
    // The corners may come in any order, since the distance is absolute. Corners (-800, -300) and
    // (800, 300) give a width of 1600, a height of 600 and a centre of (0, 0).
    shape.width = Distance(x1, x2);
    shape.height = Distance(y1, y2);
    shape.centre_x = Midpoint(x1, x2);
    shape.centre_y = Midpoint(y1, y2);
    return true;
  }
  if (head == "path" && has(6)) {
    // Head, layer, stroke width and two points make exactly seven elements. The test of element 6
    // sets the lower bound and this one the upper.
    if (geometry.children.size() > 7) {
      reading.Block(kShape, "DSN_CAP_PAD_UNSUPPORTED", "an oval pad path has more than two points", geometry.location);
      return false;
    }
    std::int64_t w = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (!convert.X(geometry.At(2), w) || !convert.X(geometry.At(3), x1) || !convert.Y(geometry.At(4), y1) ||
        !convert.X(geometry.At(5), x2) || !convert.Y(geometry.At(6), y2)) {
      reading.Block(kShape, "DSN_NUM_INEXACT", "an oval pad does not convert exactly", geometry.location);
      return false;
    }
    shape.kind = "oval";
    // The stroke reaches half its width beyond each end, so the extent on an axis is the span of
    // the points plus the full stroke width. A stroke of 1000 from (-500, 0) to (500, 0) gives an
    // oval of 2000 by 1000.
    shape.width = ClampToInt64(Int128{w} + Distance(x1, x2));
    shape.height = ClampToInt64(Int128{w} + Distance(y1, y2));
    shape.centre_x = Midpoint(x1, x2);
    shape.centre_y = Midpoint(y1, y2);
    reading.Record("pcb.library.padstack.shape.path", Disposition::Supported, "", "oval pad encoded as a stroked path",
                   geometry.location);
    return true;
  }
  if (head == "polygon" && has(3)) {
    std::vector<Point> points;
    bool ok = true;
    // Coordinate pairs start at element 3; element 2 is not read. The bound on i + 1 keeps the
    // second half of a pair inside the list: nine elements give pairs at 3, 5 and 7, the three
    // points that are the minimum accepted below.
    for (std::size_t i = 3; i + 1 < geometry.children.size(); i += 2) {
      Point point;
      if (!convert.X(geometry.At(i), point.x) || !convert.Y(geometry.At(i + 1), point.y)) {
        ok = false;
        break;
      }
      points.push_back(point);
    }
    if (!ok || points.size() < 3) {
      reading.Block(kShape, "DSN_CAP_PAD_UNSUPPORTED", "a polygon pad is degenerate or does not convert exactly",
                    geometry.location);
      return false;
    }
    // Seeding from the first point needs a non-empty list, which the refusal of fewer than three
    // points guarantees.
    std::int64_t min_x = points.front().x, max_x = min_x, min_y = points.front().y, max_y = min_y;
    for (const Point& point : points) {
      min_x = std::min(min_x, point.x);
      max_x = std::max(max_x, point.x);
      min_y = std::min(min_y, point.y);
      max_y = std::max(max_y, point.y);
    }
    shape.kind = "roundrect";
    shape.width = Distance(max_x, min_x);
    shape.height = Distance(max_y, min_y);
    shape.centre_x = Midpoint(min_x, max_x);
    shape.centre_y = Midpoint(min_y, max_y);
    // The points are moved only after the bounding box is taken from them, and before
    // PolygonReadAsDrawn, which is given the completed shape. Its answer changes just the recorded
    // disposition here; box and points are kept in both cases.
    shape.points = std::move(points);
    if (PolygonReadAsDrawn(shape)) {
      reading.Record("pcb.library.padstack.shape.polygon", Disposition::Supported, "",
                     "polygon pad read as drawn about its pin", geometry.location);
    } else {
      reading.Record("pcb.library.padstack.shape.polygon", Disposition::ConservativeApproximation,
                     "DSN_CAP_PAD_BOUNDING_BOX", "round-rectangle polygon widened to its bounding box",
                     geometry.location);
    }
    return true;
  }
  reading.Block(kShape, "DSN_CAP_PAD_UNSUPPORTED", "padstack shape geometry is not admitted", geometry.location);
  return false;
}

// A padstack enters the map only with a name, a definition not already stored under that name, and
// at least one admitted shape. The first stored definition wins; a later one is blocked and does
// not replace it.
void ReadPadstacks(Reading& reading, const Node& library) {
  for (const Node* record : library.FindAll("padstack")) {
    PadstackDefinition padstack{AtomValue(record, 1), {}};
    if (padstack.name.empty()) {
      reading.Block("pcb.library.padstack", "DSN_ID_PADSTACK_UNRESOLVED", "a padstack has no identifier",
                    record->location);
      continue;
    }
    if (reading.padstacks.contains(padstack.name)) {
      reading.Block("pcb.library.padstack", "DSN_ID_PADSTACK_DUPLICATE",
                    "padstack " + padstack.name + " is defined more than once", record->location);
      continue;
    }
    CheckLists(reading, *record, "pcb.library.padstack", {"shape", "attach"}, {"attach"});
    for (const Node* shape_record : record->FindAll("shape")) {
      const Node* geometry = shape_record->At(1);
      if (geometry == nullptr || geometry->IsAtom()) {
        reading.Block(kShape, "DSN_CAP_PAD_UNSUPPORTED", "a padstack shape has no geometry", shape_record->location);
        continue;
      }
      PadstackShape shape;
      shape.layer = AtomValue(geometry, 1);
      // A refused shape drops out alone and the others of the padstack are still read. The finding
      // is already recorded, so the loss is reported even when the padstack itself is kept.
      if (!ReadShapeGeometry(reading, *geometry, shape)) continue;
      if (!reading.LayerMapped(shape.layer)) {
        // Copper on a layer the board does not have would be lost unseen.
        reading.Block(kShape, "DSN_CAP_PAD_UNSUPPORTED",
                      "padstack shape layer " + shape.layer + " is not a mapped signal layer", geometry->location);
        continue;
      }
      padstack.shapes.push_back(std::move(shape));
    }
    if (padstack.shapes.empty()) {
      reading.Block("pcb.library.padstack", "DSN_CAP_PAD_UNSUPPORTED",
                    "padstack " + padstack.name + " has no admitted shape", record->location);
      continue;
    }
    // The key is a separate copy because the definition that holds the name is moved into the map
    // in the same call.
    std::string name = padstack.name;
    reading.padstacks.emplace(std::move(name), std::move(padstack));
  }
}

// Fills in the diameter and layers of the via the context names, so it must follow ReadPadstacks.
// With no via name there is nothing to resolve and nothing is recorded.
void ResolveVia(Reading& reading, SourceLocation structure_location) {
  ViaTemplate& via = reading.context.via;
  if (via.name.empty()) return;
  constexpr const char* kVia = "pcb.structure.via";
  const auto found = reading.padstacks.find(via.name);
  if (found == reading.padstacks.end()) {
    reading.Block(kVia, "DSN_ID_PADSTACK_UNRESOLVED", "via padstack " + via.name + " is not defined in the library",
                  structure_location);
    return;
  }
  const std::vector<PadstackShape>& shapes = found->second.shapes;
  // The first circle sets the diameter that the others are measured against, whatever its position
  // among the shapes.
  const auto circle = std::find_if(shapes.begin(), shapes.end(), [](const PadstackShape& s) { return s.kind == "circle"; });
  if (circle == shapes.end()) {
    reading.Block(kVia, "DSN_CAP_VIA_UNSUPPORTED", "the via padstack is not circular on any layer", structure_location);
    return;
  }
  via.diameter_nm = circle->width;
  // One layer is appended for each shape, even one that fails the comparison, so the coverage test
  // below works on all the admitted shapes. A circle of 600 on one layer and 500 on another is
  // blocked here.
  for (const PadstackShape& shape : shapes) {
    via.layers.push_back(shape.layer);
    if (shape.kind != "circle" || shape.width != via.diameter_nm) {
      reading.Block(kVia, "DSN_CAP_VIA_UNSUPPORTED", "the via padstack is not the same circle on every layer",
                    structure_location);
    }
  }
  const std::vector<LayerMapEntry>& map = reading.context.layer_map;
  // Equal counts do not prove coverage, because a layer may carry two shapes. With signal layers A
  // and B and both circles on A the counts are 2 and 2, yet B is uncovered; the search by name
  // finds that.
  if (via.layers.size() == map.size()) {
    for (const LayerMapEntry& entry : map) {
      if (std::find(via.layers.begin(), via.layers.end(), entry.dsn_name) == via.layers.end()) {
        reading.Block(kVia, "DSN_CAP_VIA_SPAN_PARTIAL", "the via padstack does not cover signal layer " + entry.dsn_name,
                      structure_location);
      }
    }
  } else {
    reading.Block(kVia, "DSN_CAP_VIA_SPAN_PARTIAL",
                  "only a through via spanning every signal layer is admitted; this padstack covers " +
                      std::to_string(via.layers.size()) + " of " + std::to_string(map.size()),
                  structure_location);
  }
  reading.Record(kVia, Disposition::Supported, "", "one resolved circular through-via padstack", structure_location);
}

// Tally of rotated pins across all images of the library, so that they yield one record, placed at
// the first rotation, instead of one for each pin.
struct RotatedPins {
  std::uint64_t count = 0;
  SourceLocation first;
};

// Reads (pin PADSTACK [(rotate R)] ID X Y); false when the pin is left out.
bool ReadPin(Reading& reading, const Node& record, ImagePin& pin, RotatedPins& rotated) {
  constexpr const char* kPin = "pcb.library.image.pin";
  pin.padstack = AtomValue(&record, 1);
  pin.location = record.location;
  // The rotation is optional and shifts what follows it. Without it the identifier is element 2
  // and the position elements 3 and 4; with it they are elements 3, 4 and 5. An atom in element 2
  // is taken as the identifier.
  std::size_t id_at = 2;
  const Node* rotate = record.At(2);
  if (rotate != nullptr && !rotate->IsAtom() && rotate->Head() == "rotate") {
    switch (ReadAngle(AtomValue(rotate, 1), pin.rotation)) {
      case AngleStatus::Invalid:
        reading.Block(kPin, "DSN_NUM_INVALID_ANGLE", "a pin rotation does not parse", rotate->location);
        return false;
      case AngleStatus::Overflow:
        reading.Block(kPin, "DSN_NUM_OVERFLOW", "a pin rotation overflows", rotate->location);
        return false;
      case AngleStatus::Inexact:
        reading.Block(kPin, "DSN_PAD_ROTATION_INEXACT", "a pin rotation cannot be stated exactly in millidegrees",
                      rotate->location);
        return false;
      case AngleStatus::Ok:
        break;
    }
    // The old count is compared, so only the first rotation sets the location.
    if (rotated.count++ == 0) rotated.first = rotate->location;
    id_at = 3;
  }
  pin.id = AtomValue(&record, id_at);
  const Converter convert = reading.Convert();
  // The offsets follow id_at, so this must come after the rotation is handled. A pin that fails
  // here returns before the identifier check and gets one finding, not two.
  if (!convert.X(record.At(id_at + 1), pin.x) || !convert.Y(record.At(id_at + 2), pin.y)) {
    reading.Block(kPin, "DSN_NUM_INEXACT", "a pin position does not convert exactly", record.location);
    return false;
  }
  if (pin.id.empty() || pin.padstack.empty()) {
    reading.Block(kPin, "DSN_ID_PIN_UNRESOLVED", "a pin has no identifier or padstack", record.location);
    return false;
  }
  return true;
}

// An image is stored even when some of its pins or keep-outs were refused; those are left out and
// their findings stay in the report. Names must be present and unique among the images stored so
// far.
void ReadImages(Reading& reading, const Node& library) {
  RotatedPins rotated;
  for (const Node* record : library.FindAll("image")) {
    ImageDefinition image{AtomValue(record, 1), {}, {}};
    if (image.name.empty()) {
      reading.Block("pcb.library.image", "DSN_ID_IMAGE_UNRESOLVED", "an image has no identifier", record->location);
      continue;
    }
    if (reading.images.contains(image.name)) {
      reading.Block("pcb.library.image", "DSN_ID_IMAGE_DUPLICATE", "image " + image.name + " is defined more than once",
                    record->location);
      continue;
    }
    CheckLists(reading, *record, "pcb.library.image", {"outline", "pin", "keepout"}, {});
    // One record covers the image however many outlines it has, and it points at the image itself.
    if (record->Find("outline") != nullptr) {
      reading.Record("pcb.library.image.outline", Disposition::IgnoredMetadata, "",
                     "image drawing outline; not copper and not a routing obstacle", record->location);
    }
    for (const Node* pin_record : record->FindAll("pin")) {
      ImagePin pin;
      if (ReadPin(reading, *pin_record, pin, rotated)) image.pins.push_back(std::move(pin));
    }
    for (const Node* keepout : record->FindAll("keepout")) {
      KeepoutShape shape;
      if (!ReadAdmittedKeepout(reading, *keepout, "pcb.library.image.keepout", shape)) continue;
      // Both kinds of keep-out are kept in the image; the shape decides only how the reading is
      // described. A circle counts as an approximation because its enclosing square also blocks
      // the corners outside it.
      if (shape.circle) {
        reading.Record("pcb.library.image.keepout", Disposition::ConservativeApproximation,
                       "DSN_CAP_KEEPOUT_AS_OBSTACLE",
                       "image-local circular keepout blocked by the square that circumscribes it", keepout->location);
      } else {
        reading.Record("pcb.library.image.keepout", Disposition::Supported, "",
                       "image-local polygon keepout blocked by its polygon", keepout->location);
      }
      image.keepouts.push_back(std::move(shape));
    }
    std::string name = image.name;
    reading.images.emplace(std::move(name), std::move(image));
  }
  if (rotated.count > 0) {
    reading.Record("pcb.library.image.pin.rotate", Disposition::Supported, "",
                   std::to_string(rotated.count) + " pin(s) carry a rotation, applied exactly to the pad geometry",
                   rotated.first);
  }
}

}  // namespace

// Returns false only for a missing section; problems inside it are recorded and the walk goes on.
// Padstacks come first because the via is looked up among them.
bool ReadLibrary(Reading& reading) {
  const Node* library = reading.root->Find("library");
  if (library == nullptr) {
    reading.Block("pcb.library", "DSN_CAP_NO_LIBRARY", "the library section is missing", reading.root->location);
    return false;
  }
  CheckLists(reading, *library, "pcb.library", {"image", "padstack"}, {});
  ReadPadstacks(reading, *library);
  const Node* structure = reading.root->Find("structure");
  // Via findings point at the structure section, where the via is named, or at the root when there
  // is no such section.
  ResolveVia(reading, structure == nullptr ? reading.root->location : structure->location);
  ReadImages(reading, *library);
  return true;
}

}  // namespace router::specctra::reading
